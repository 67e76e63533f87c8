// What the Qt binding's files share: the design's fonts and colours on Qt,
// the holder every control's widget is kept in, and the form that owns the
// controls made on it.
#pragma once
#include <QDialog>
#include <QFont>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/controls.h"
#include "ui/qt/qt_controls.h"

class QMenuBar;

namespace corvalen {

QFont FontOf(const ui::Font& font);
inline QString Q(const std::string& text) { return QString::fromStdString(text); }
// A colour as a style sheet names it (the system's button face and window
// text as the palette's).
QString ColorName(uint32_t rgb);

// What every control of this set holds: its widget, and the set whose
// OnException takes what escapes the window code's handlers (given when its
// form takes the control).
class QtWidgetHolder {
 public:
  explicit QtWidgetHolder(QWidget* widget) : widget_(widget) {}
  virtual ~QtWidgetHolder() = default;
  QWidget* widget() const { return widget_; }
  // Where controls put on this one go.
  virtual QWidget* client() const { return widget_; }
  const QtControlSet* set = nullptr;

 protected:
  template <class F>
  void Guard(F&& handler) const {
    if (set) set->Guard(std::forward<F>(handler));
    else handler();
  }

 private:
  QWidget* widget_;
};

// The properties every control has, on its widget. The widget belongs to its
// Qt parent (the form's dialog deletes it), never to this.
template <class Interface, class Widget>
class QtControl : public Interface, public QtWidgetHolder {
 public:
  explicit QtControl(Widget* w) : QtWidgetHolder(w), w_(w) {}
  ui::Bounds GetBounds() const override {
    const QRect r = w_->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
  }
  void SetBounds(const ui::Bounds& b) override { w_->setGeometry(b.left, b.top, b.width, b.height); }
  bool Enabled() const override { return w_->isEnabled(); }
  void SetEnabled(bool enabled) override { w_->setEnabled(enabled); }
  bool Visible() const override { return w_->isVisible(); }

 protected:
  Widget* w_;
};

class FormDialog;
class QtMenu;

// A form: a top-level dialog whose client area is a widget of its own, under
// the menu bar once there is one.
class QtForm : public QtControl<ui::Form, QDialog> {
 public:
  QtForm(std::unique_ptr<FormDialog> dialog, const QtControlSet& set);
  ~QtForm() override;
  QWidget* client() const override { return client_; }
  // The client area, on the screen.
  ui::Bounds GetBounds() const override;
  void SetBounds(const ui::Bounds& b) override;
  std::string Caption() const override;
  void SetCaption(const std::string& caption) override;
  void Show() override;
  void Hide() override;
  void CentreOnScreen() override;
  void Repaint() override;
  ui::Menu& AddMenu(const std::string& caption) override;
  std::vector<std::string> MenuCaptions() const override;
  void SetDefaultButton(ui::Button* button) override;
  void Close() override;
  void PressEnter() override;

  // The form owns the controls made on it, and their menus.
  template <class T>
  T* Own(std::unique_ptr<T> control) {
    T* raw = control.get();
    static_cast<QtWidgetHolder*>(raw)->set = set;
    controls_.push_back(std::move(control));
    return raw;
  }
  ui::Menu* OwnMenu(std::unique_ptr<QtMenu> menu);

 private:
  int BarHeight() const;

  std::unique_ptr<FormDialog> dialog_;
  QWidget* client_ = nullptr;
  QMenuBar* bar_ = nullptr;
  std::vector<std::unique_ptr<ui::Control>> controls_;
  std::vector<std::unique_ptr<QtMenu>> menus_;
};

QtForm& FormOf(ui::Form& form);
// Where the controls put on `parent` go: a form's client area, a panel, a sheet.
QWidget* ClientOf(const ui::Control& parent);

}  // namespace corvalen
