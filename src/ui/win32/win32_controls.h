// The control set on the Windows controls themselves: a form is a window of
// our own class, buttons and labels are BUTTON and STATIC, a panel an etched
// STATIC frame whose controls stand on the form at its offset (so that their
// notifications reach the form), the progress bar the common controls' own,
// a dump view the rich-edit control.
// Every call comes from the thread that made the form, Post from any.
#pragma once
#include <functional>
#include <memory>
#include <utility>

#include "ui/controls.h"

namespace corvalen {

class Win32ControlSet : public ui::ControlSet {
 public:
  Win32ControlSet();
  ~Win32ControlSet() override;
  std::unique_ptr<ui::Form> NewForm(const ui::FormStyle& style) override;
  using ui::ControlSet::NewPanel;
  ui::Panel* NewPanel(ui::Form& form, ui::Parent& parent, const ui::Bounds& bounds, ui::Bevel bevel) override;
  ui::Label* NewStaticText(ui::Form& form, ui::Parent& parent, const ui::Bounds& bounds) override;
  ui::Button* NewButton(ui::Form& form, ui::Parent& parent, const std::string& caption,
                        const ui::Bounds& bounds) override;
  ui::Label* NewLabel(ui::Form& form, ui::Parent& parent, const std::string& caption, int left, int top,
                      const ui::Font& font) override;
  ui::ProgressBar* NewProgressBar(ui::Form& form, ui::Parent& parent, const ui::Bounds& bounds) override;
  // The system's rich-edit control (Msftedit.dll's RICHEDIT50W).
  ui::RichEdit* NewRichEdit(ui::Form& form, ui::Parent& parent, const ui::Bounds& bounds,
                            const ui::Font& font) override;
  ui::CheckBox* NewCheckBox(ui::Form& form, ui::Parent& parent, const std::string& caption,
                            const ui::Bounds& bounds) override;
  ui::Edit* NewEdit(ui::Form& form, ui::Parent& parent, const std::string& text, const ui::Bounds& bounds,
                    const ui::Font& font) override;
  ui::ComboBox* NewComboBox(ui::Form& form, ui::Parent& parent, const ui::Bounds& bounds,
                            const ui::Font& font) override;
  ui::PageControl* NewPageControl(ui::Form& form, ui::Parent& parent, const ui::Bounds& bounds) override;
  ui::StringGrid* NewStringGrid(ui::Form& form, ui::Parent& parent, const ui::Bounds& bounds, int columns,
                                int row_height, const ui::Font& font) override;
  ui::Picture* NewPicture(ui::Form& form, ui::Parent& parent, const ui::Bounds& bounds) override;
  ui::Menu* NewPopupMenu(ui::Form& form) override;
  void ProcessEvents() override;
  int Run() override;
  void Post(std::function<void()> work) override;
  // Runs a handler of the window code's, giving what escapes it to OnException.
  template <class F>
  void Guard(F&& handler) const {
    Guarded(std::forward<F>(handler));
  }
  // The keys a form takes before its controls, as on any Windows form: Tab
  // and Shift+Tab move the focus among the controls, Enter presses the
  // default button. True when `msg` (MSG*) was such a key and is done with;
  // every loop that takes input from the queue asks first.
  static bool TakeFormKey(const void* msg);

  // The window handle (HWND) behind a control of this set.
  static void* HandleOf(const ui::Control& control);

 private:
  struct Posted;
  std::unique_ptr<Posted> posted_;
};

}  // namespace corvalen
