// The window tests on the Windows controls.
#include <windows.h>

#include "test_support.h"
#include "winui/win32_controls.h"

namespace corvalen::test {

std::unique_ptr<ui::ControlSet> NewTestControlSet() { return std::make_unique<Win32ControlSet>(); }

void ProcessTestEvents() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace corvalen::test
