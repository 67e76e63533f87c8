// The Qt widgets behind the window's controls, for the tests of what only
// the Qt binding does (its fonts, its key events, its clipboard).
#pragma once
#include <QString>
#include <QStringList>
#include <ostream>

#include "ui/qt/qt_controls.h"
#include "ui/qt/qt_rich_edit.h"
#include "ui/qt/qt_grid.h"
#include "ui/controls.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '{' << l.join(" | ").toStdString() << '}'; }

namespace corvalen::test {

template <class Widget = QWidget>
Widget* QtOf(const ui::Control* control) {
  return dynamic_cast<Widget*>(QtControlSet::WidgetOf(*control));
}
template <class Widget = QWidget>
Widget* QtOf(const ui::Form& form) {
  return dynamic_cast<Widget*>(QtControlSet::WidgetOf(form));
}
// The Qt view behind a dump view.
inline corvalen::QtDumpView* QtView(const ui::RichEdit* view) { return QtOf<corvalen::QtDumpView>(view); }

}  // namespace corvalen::test
