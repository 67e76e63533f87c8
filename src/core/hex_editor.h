// In-place hex editing of a dump view: overwrite only, the hex text and the
// display character of a byte kept in step, the caret led over blanks, the
// gap and the line ends. Works on any EditTarget, so no window is needed;
// the window maps its key codes to EditKey at its edge.
#pragma once
#include <cstdint>

#include "core/edit_target.h"

namespace corvalen {

// The keys the editor gives a meaning to; every other key is kOther.
enum class EditKey { kOther, kBackspace, kLeft, kUp, kRight, kDown, kDelete };

constexpr uint8_t kEraseMark = '.';
constexpr int kCarriageReturn = 13;
constexpr int kBackspaceChar = 8;
// A typed character that Windows-1251 cannot hold.
constexpr int kNoCp1251Char = -1;

constexpr int kHexEndColumn = 29;   // behind a line's last hex digit
constexpr int kCharEndColumn = 44;  // behind a line's last display character

// A caret position with its column and line in the 46-position layout.
struct Caret {
  int position;
  int column;
  int line;
  static Caret At(int position);
};

class HexEditor {
 public:
  // Set from a Backspace key-down until the next key-down: the character of
  // that key press then erases instead of typing.
  bool erase_pending = false;

  // One edit at the caret with character ch.
  void ApplyEditKey(EditTarget& view, const Caret& at, uint8_t ch);

  // Key-down; returns the arrow the view should then carry out itself, or
  // kOther for nothing.
  EditKey KeyDown(EditTarget& view, EditKey key, int last_line);

  // A typed character (Windows-1251 byte, or kNoCp1251Char). Never lets the
  // view insert it; returns true when the caret must then advance one
  // position, as one Right-arrow key press would.
  bool KeyPress(EditTarget& view, int ch, int last_line);
};

}  // namespace corvalen
