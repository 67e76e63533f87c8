// The control set's suite on its Qt binding.
#include "control_set_suite.h"
#include "ui/qt/qt_controls.h"
#include "test_support.h"

namespace corvalen::test {
namespace {

void Type(ui::RichEdit& view, const Keystroke& key) { TypeTestKey(view, key.vk, key.ch); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Qt, ControlSets,
                         ::testing::Values(ControlSetKind{"Qt", [] { return std::make_unique<QtControlSet>(); }, Type}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace corvalen::test
