// The small interface a dump view offers to the layout and editor rules.
// Positions count a line break as two (CR LF); text is Windows-1251 bytes
// with "\r\n" for a line break. A position between the CR and the LF is
// taken as the one behind the break, for the caret and for a selection's end.
// Positions past the end are the end.
#pragma once
#include <string>

namespace corvalen {

class EditTarget {
 public:
  virtual ~EditTarget() = default;
  virtual std::string Text() const = 0;
  virtual int SelStart() const = 0;
  virtual void SetSelStart(int pos) = 0;  // collapses the selection
  virtual int SelLength() const = 0;
  virtual void SetSelLength(int len) = 0;
  virtual std::string SelText() const = 0;
  virtual void SetSelText(const std::string& text) = 0;  // caret ends behind it
};

// An edit target over a plain string, for the rules that need no window.
class TextEditTarget : public EditTarget {
 public:
  explicit TextEditTarget(std::string text = {}) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  int SelStart() const override { return start_; }
  void SetSelStart(int pos) override;
  int SelLength() const override { return length_; }
  void SetSelLength(int len) override;
  std::string SelText() const override { return text_.substr(start_, length_); }
  void SetSelText(const std::string& text) override;

 private:
  int Snap(int pos) const;

  std::string text_;
  int start_ = 0;
  int length_ = 0;
};

}  // namespace corvalen
