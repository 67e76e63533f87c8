// The control set on Qt widgets: a form is a dialog, a panel a sunken box
// frame, and the design's fonts as ui/qt/fonts.h gives them.
#pragma once
#include <functional>
#include <memory>
#include <utility>

#include "ui/controls.h"

class QObject;
class QWidget;

namespace corvalen {

class QtControlSet : public ui::ControlSet {
 public:
  QtControlSet();
  ~QtControlSet() override;
  std::unique_ptr<ui::Form> NewForm(const ui::FormStyle& style) override;
  using ui::ControlSet::NewPanel;
  ui::Panel* NewPanel(ui::Form& form, ui::Parent& parent, const ui::Bounds& bounds, ui::Bevel bevel) override;
  ui::Label* NewStaticText(ui::Form& form, ui::Parent& parent, const ui::Bounds& bounds) override;
  ui::Button* NewButton(ui::Form& form, ui::Parent& parent, const std::string& caption,
                        const ui::Bounds& bounds) override;
  ui::Label* NewLabel(ui::Form& form, ui::Parent& parent, const std::string& caption, int left, int top,
                      const ui::Font& font) override;
  ui::ProgressBar* NewProgressBar(ui::Form& form, ui::Parent& parent, const ui::Bounds& bounds) override;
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

  // The widget behind a control of this set.
  static QWidget* WidgetOf(const ui::Control& control);

 private:
  std::unique_ptr<QObject> poster_;
};

}  // namespace corvalen
