// The dump view as the editor sees it, over the text a toolkit's editor
// holds. A toolkit's multi-line editor holds Unicode text with one position
// for a line break; the layout and editor rules work on Windows-1251 bytes
// with "\r\n" breaks and two positions for each. Cp1251View maps one onto
// the other, once, for every binding.
#pragma once
#include <string>

#include "core/edit_target.h"

namespace corvalen {

// A multi-line text as an editor control holds it: UTF-8, '\n' for a line
// break, positions counting characters (a break is one). Positions past the
// end are the end.
class TextView {
 public:
  virtual ~TextView() = default;
  virtual std::string Utf8Text() const = 0;
  virtual void SetUtf8Text(const std::string& text) = 0;  // caret at the start
  virtual int SelectionStart() const = 0;
  virtual int SelectionEnd() const = 0;
  // From `start` to `end` (start <= end), the caret at `end`.
  virtual void Select(int start, int end) = 0;
  // The selection replaced by `text`, the caret behind it.
  virtual void ReplaceSelection(const std::string& text) = 0;
};

// A TextView's text as Windows-1251 bytes with "\r\n" breaks, positions
// counting a break as two (as EditTarget says). A character Windows-1251
// lacks reads as '?'.
class Cp1251View : public EditTarget {
 public:
  explicit Cp1251View(TextView& text) : text_(text) {}
  std::string Text() const override;
  int SelStart() const override;
  void SetSelStart(int pos) override;
  int SelLength() const override;
  void SetSelLength(int len) override;
  std::string SelText() const override;
  void SetSelText(const std::string& text) override;
  // Windows-1251 text ("\r\n" for a break) appended at the end.
  void Append(const std::string& text);
  void Clear();
  int Length() const { return static_cast<int>(Text().size()); }

 private:
  TextView& text_;
};

// Windows-1251 bytes ("\r\n" breaks) as UTF-8 ('\n' breaks) and back.
std::string Cp1251ToUtf8(const std::string& bytes);
std::string Utf8ToCp1251(const std::string& text);

// What a typed character gives the editor's key-press rules: a control
// character (Backspace, Enter) as itself, any other as its Windows-1251
// byte, kNoCp1251Char when it has none (or `code_point` is negative: a key
// whose text is no single character).
int TypedCp1251(long code_point);

}  // namespace corvalen
