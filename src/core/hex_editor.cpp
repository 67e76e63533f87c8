#include "core/hex_editor.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/dump_layout.h"

namespace corvalen {
namespace {

bool IsHexColumn(int c) {
  return c >= kHexColumn && c < kHexEndColumn && (c - kHexColumn) % 3 != 2;
}
bool IsCharColumn(int c) { return c >= kCharColumn && c < kCharEndColumn; }

bool IsHexAlphabet(uint8_t ch) {
  return ch < 0x80 && std::strchr("0123456789abcdefABCDEF", ch) != nullptr && ch != 0;
}

// A line feed, a carriage return or a NUL would not stay one position in a
// view (they break the line or end the text), so the character column shows
// them by the display rule; the hex text still carries their code.
uint8_t StorableChar(uint8_t ch) {
  if (ch == 0x00 || ch == 0x0A || ch == 0x0D) return DisplayChar(ch);
  return ch;
}

void Replace(EditTarget& view, int pos, int len, const std::string& text) {
  view.SetSelStart(pos);
  view.SetSelLength(len);
  view.SetSelText(text);
}

int NextLine(int n, int last_line) { return n >= last_line ? 0 : n + 1; }
int PreviousLine(int n, int last_line) { return n == 0 ? last_line : n - 1; }

}  // namespace

Caret Caret::At(int position) { return {position, position % kLinePitch, position / kLinePitch}; }

void HexEditor::ApplyEditKey(EditTarget& view, const Caret& at, uint8_t ch) {
  const int a = at.position;
  const int c = at.column;
  const int line_start = kLinePitch * at.line;
  if (IsHexColumn(c)) {
    if (!IsHexAlphabet(ch) && ch != kEraseMark && !erase_pending) return;
    if (ch == kEraseMark || erase_pending) ch = 'F';
    const int j = (c - kHexColumn) / 3;
    Replace(view, a, 1, std::string(1, static_cast<char>(std::toupper(ch))));
    view.SetSelStart(line_start + kHexColumn + 3 * j);
    view.SetSelLength(2);
    auto v = ParseHexPair(view.SelText());
    Replace(view, line_start + kCharColumn + j, 1,
            std::string(1, static_cast<char>(DisplayChar(v.value_or(0xFF)))));
    view.SetSelStart(a);
  } else if (IsCharColumn(c)) {
    if (ch == kEraseMark || erase_pending) ch = 0xFF;
    const int j = c - kCharColumn;
    Replace(view, a, 1, std::string(1, static_cast<char>(StorableChar(ch))));
    Replace(view, line_start + kHexColumn + 3 * j, 2, HexText(ch));
    view.SetSelStart(a);
  }
}

EditKey HexEditor::KeyDown(EditTarget& view, EditKey key, int last_line) {
  const Caret at = Caret::At(view.SelStart());
  const int a = at.position, c = at.column, n = at.line;
  erase_pending = false;
  switch (key) {
    case EditKey::kBackspace: {
      int target = a;
      if (c == kHexColumn) target = kLinePitch * PreviousLine(n, last_line) + kHexEndColumn;
      if (c == kCharColumn) target = kLinePitch * PreviousLine(n, last_line) + kCharEndColumn;
      view.SetSelStart(target);
      erase_pending = true;
      return (c == kHexColumn || c == kCharColumn) ? EditKey::kOther : EditKey::kLeft;
    }
    case EditKey::kLeft:
    case EditKey::kUp:
    case EditKey::kRight:
    case EditKey::kDown:
      return key;
    case EditKey::kDelete: {
      ApplyEditKey(view, at, kEraseMark);
      int target = a;
      // One position before the next area's start: the Right arrow that
      // follows lands on it.
      if (c == kHexEndColumn) target = kLinePitch * NextLine(n, last_line) + kHexColumn - 1;
      if (c == kCharEndColumn) target = kLinePitch * NextLine(n, last_line) + kCharColumn - 1;
      view.SetSelStart(target);
      return EditKey::kRight;
    }
    case EditKey::kOther:
      break;
  }
  return EditKey::kOther;
}

bool HexEditor::KeyPress(EditTarget& view, int ch, int last_line) {
  const Caret at = Caret::At(view.SelStart());
  const int c = at.column, n = at.line;
  if (ch == kCarriageReturn) return false;
  // A character Windows-1251 cannot hold is refused; the caret still moves.
  if (ch != kNoCp1251Char) ApplyEditKey(view, at, static_cast<uint8_t>(ch));
  if (erase_pending) return false;
  if (c == kHexEndColumn) view.SetSelStart(kLinePitch * NextLine(n, last_line) + kHexColumn - 1);
  if (c == kCharEndColumn) view.SetSelStart(kLinePitch * NextLine(n, last_line) + kCharColumn - 1);
  return true;
}

}  // namespace corvalen
