// In-place hex editing of a dump view: overwrite only, the hex text and the
// display character of a byte kept in step, the caret led over blanks, the
// gap and the line ends. Works on any EditTarget, so no window is needed.
#pragma once
#include <cstdint>

#include "core/edit_target.h"

namespace corvalen {

// Windows virtual key codes the editor acts on.
constexpr int kVkBack = 8;
constexpr int kVkReturn = 13;
constexpr int kVkLeft = 37;
constexpr int kVkUp = 38;
constexpr int kVkRight = 39;
constexpr int kVkDown = 40;
constexpr int kVkDelete = 46;

constexpr uint8_t kEraseMark = '.';
constexpr uint8_t kCarriageReturn = 13;
// A typed character that Windows-1251 cannot hold.
constexpr int kNoCp1251Char = -1;

constexpr int kHexEndColumn = 29;   // behind a line's last hex digit
constexpr int kCharEndColumn = 44;  // behind a line's last display character

class HexEditor {
 public:
  // Set from a Backspace key-down until the next key-down: the character of
  // that key press then erases instead of typing.
  bool erase_pending = false;

  // One edit at caret position a (column c, line n) with character ch.
  void ApplyEditKey(EditTarget& view, int a, int c, int n, uint8_t ch);

  // Key-down of virtual key `key`; returns the key the view should then carry
  // out itself (an arrow), or 0 for none.
  int KeyDown(EditTarget& view, int key, int last_line);

  // A typed character (Windows-1251 byte, or kNoCp1251Char). Never lets the
  // view insert it; returns true when the caret must then advance one position
  // through a queued Right-arrow key.
  bool KeyPress(EditTarget& view, int ch, int last_line);
};

}  // namespace corvalen
