// The control set's suite, and the edit target suite on the plain string
// and the dump view, on the Windows controls, under Wine.
#include <windows.h>

#include <utility>

#include "control_set_suite.h"
#include "edit_target_suite.h"
#include "ui/win32/win32_controls.h"

namespace corvalen::test {
namespace {

// A keystroke as the message loop delivers it: WM_KEYDOWN, then the WM_CHAR
// that TranslateMessage makes of a key that types.
void Type(ui::RichEdit& view, const Keystroke& key) {
  HWND h = static_cast<HWND>(Win32ControlSet::HandleOf(view));
  SendMessageW(h, WM_KEYDOWN, static_cast<WPARAM>(key.vk), 1);
  if (key.ch) SendMessageW(h, WM_CHAR, static_cast<WPARAM>(key.ch), 1);
  SendMessageW(h, WM_KEYUP, static_cast<WPARAM>(key.vk), 0xC0000001);
}

}  // namespace

// A read-only edit the design gives no colours is painted in the window's
// colours, as Qt paints it, not in the grey Windows gives read-only edits;
// colours given are kept.
TEST(Win32Edits, AReadOnlyEditKeepsTheWindowsColours) {
  Win32ControlSet set;
  ui::FormStyle style;
  style.title = "edits";
  style.client_width = 200;
  style.client_height = 100;
  std::unique_ptr<ui::Form> form = set.NewForm(style);
  ui::Edit* plain = set.NewEdit(*form, *form, "DS2430", {8, 8, 81, 24}, {});
  ui::Edit* coloured = set.NewEdit(*form, *form, "0", {8, 40, 49, 21}, {});
  plain->SetReadOnly(true);
  coloured->SetReadOnly(true);
  coloured->SetColors(0x000000, 0xC0C0C0);
  HWND parent = static_cast<HWND>(Win32ControlSet::HandleOf(*form));
  HDC dc = GetDC(parent);
  auto brush_colour = [&](ui::Edit* edit) {
    HWND h = static_cast<HWND>(Win32ControlSet::HandleOf(*edit));
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)));
    LOGBRUSH b{};
    EXPECT_NE(brush, nullptr);
    if (brush) GetObjectW(brush, sizeof b, &b);
    return std::make_pair(b.lbColor, GetBkColor(dc));
  };
  EXPECT_EQ(brush_colour(plain), std::make_pair(GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOW)));
  EXPECT_EQ(brush_colour(coloured), std::make_pair(RGB(0xC0, 0xC0, 0xC0), RGB(0xC0, 0xC0, 0xC0)));
  ReleaseDC(parent, dc);
}

INSTANTIATE_TEST_SUITE_P(Win32, ControlSets,
                         ::testing::Values(ControlSetKind{"Win32", [] { return std::make_unique<Win32ControlSet>(); }, Type}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Win32, EditTargets,
                         ::testing::Values(PlainText(), DumpViewOf("Win32View", [] {
                                             return std::make_unique<Win32ControlSet>();
                                           })),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace corvalen::test
