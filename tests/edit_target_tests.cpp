// The edit target suite on the plain string and on the Qt binding's dump
// view.
#include "edit_target_suite.h"
#include "ui/qt/qt_controls.h"

namespace corvalen::test {

INSTANTIATE_TEST_SUITE_P(Qt, EditTargets,
                         ::testing::Values(PlainText(),
                                           DumpViewOf("QtView", [] { return std::make_unique<QtControlSet>(); })),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace corvalen::test
