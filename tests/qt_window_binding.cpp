// The window tests on Qt's widgets.
#include <QCoreApplication>

#include "platform/qt_controls.h"
#include "test_support.h"

namespace corvalen::test {

std::unique_ptr<ui::ControlSet> NewTestControlSet() { return std::make_unique<QtControlSet>(); }

void ProcessTestEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace corvalen::test
