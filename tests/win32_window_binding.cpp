// The window tests on the Windows controls.
#include <windows.h>

#include "test_support.h"
#include "winui/win32_controls.h"

namespace corvalen::test {

std::unique_ptr<ui::ControlSet> NewTestControlSet() { return std::make_unique<Win32ControlSet>(); }

// A keystroke as the system delivers it: key down, the character, key up.
void TypeTestKey(ui::RichEdit& view, int vk, char32_t ch) {
  HWND h = static_cast<HWND>(Win32ControlSet::HandleOf(view));
  SendMessageW(h, WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
  if (ch) SendMessageW(h, WM_CHAR, static_cast<WPARAM>(ch), 1);
  SendMessageW(h, WM_KEYUP, static_cast<WPARAM>(vk), 0xC0000001);
}

void ProcessTestEvents() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace corvalen::test
