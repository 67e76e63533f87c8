#include "core/edit_target.h"

#include <algorithm>

namespace corvalen {

int TextEditTarget::Snap(int pos) const {
  pos = std::clamp(pos, 0, static_cast<int>(text_.size()));
  // Between the CR and the LF of a break is no place for the caret: it moves
  // on behind the break, as the rich-edit control does.
  if (pos > 0 && pos < static_cast<int>(text_.size()) && text_[pos - 1] == '\r' && text_[pos] == '\n')
    ++pos;
  return pos;
}

void TextEditTarget::SetSelStart(int pos) {
  start_ = Snap(pos);
  length_ = 0;
}

void TextEditTarget::SetSelLength(int len) { length_ = Snap(start_ + std::max(len, 0)) - start_; }

void TextEditTarget::SetSelText(const std::string& text) {
  text_.replace(start_, length_, text);
  start_ += static_cast<int>(text.size());
  length_ = 0;
}

}  // namespace corvalen
