#include "core/edit_target.h"

#include <algorithm>

namespace corvalen {

void TextEditTarget::SetSelStart(int pos) {
  start_ = std::clamp(pos, 0, static_cast<int>(text_.size()));
  length_ = 0;
}

void TextEditTarget::SetSelLength(int len) {
  length_ = std::clamp(len, 0, static_cast<int>(text_.size()) - start_);
}

void TextEditTarget::SetSelText(const std::string& text) {
  text_.replace(start_, length_, text);
  start_ += static_cast<int>(text.size());
  length_ = 0;
}

}  // namespace corvalen
