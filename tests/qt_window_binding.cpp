// The window tests on Qt's widgets.
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "ui/qt/qt_controls.h"
#include "test_keys.h"
#include "test_support.h"

namespace corvalen::test {

std::unique_ptr<ui::ControlSet> NewTestControlSet() { return std::make_unique<QtControlSet>(); }

// A keystroke as Qt delivers it: a key press event with its text.
void TypeTestKey(ui::RichEdit& view, int vk, char32_t ch, bool shift) {
  int qt_key = vk;
  switch (vk) {
    case vk::kBack: qt_key = Qt::Key_Backspace; break;
    case vk::kLeft: qt_key = Qt::Key_Left; break;
    case vk::kUp: qt_key = Qt::Key_Up; break;
    case vk::kRight: qt_key = Qt::Key_Right; break;
    case vk::kDown: qt_key = Qt::Key_Down; break;
    case vk::kDelete: qt_key = Qt::Key_Delete; break;
    case 0xBA: qt_key = static_cast<int>(ch); break;  // a letter of another script
    default: break;
  }
  const QString text = ch ? QString::fromUcs4(&ch, 1) : QString();
  QKeyEvent press(QEvent::KeyPress, qt_key, shift ? Qt::ShiftModifier : Qt::NoModifier, text);
  QApplication::sendEvent(QtControlSet::WidgetOf(view), &press);
}

void PressTestTab(ui::Control& control, bool back, bool where_focus_is) {
  QWidget* w = QtControlSet::WidgetOf(control);
  if (!where_focus_is) w->setFocus(Qt::TabFocusReason);
  QWidget* at = w->window()->focusWidget();
  if (!at) at = w;
  QKeyEvent press(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
  QApplication::sendEvent(at, &press);
}

bool HasTestFocus(const ui::Control& control) {
  QWidget* w = QtControlSet::WidgetOf(control);
  QWidget* focus = w->window()->focusWidget();
  return focus && (focus == w || w->isAncestorOf(focus));
}

void ActivateTestForm(ui::Form& form) {
  QWidget* w = QtControlSet::WidgetOf(form)->window();
  w->raise();
  w->activateWindow();
  ProcessTestEvents();
}

bool IsTestActiveForm(const ui::Form& form) {
  // The platform keeps the stacking; the active window is what Qt knows.
  return QApplication::activeWindow() == QtControlSet::WidgetOf(form)->window();
}

void ProcessTestEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace corvalen::test
