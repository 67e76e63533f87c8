// The edit target suite on the plain string, on core's Windows-1251 view
// of a UTF-8 string and on the Qt binding's dump view.
#include "edit_target_suite.h"
#include "ui/qt/qt_controls.h"

namespace corvalen::test {

INSTANTIATE_TEST_SUITE_P(Qt, EditTargets,
                         ::testing::Values(PlainText(), Cp1251OverUtf8(),
                                           DumpViewOf("QtView", [] { return std::make_unique<QtControlSet>(); })),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace corvalen::test
