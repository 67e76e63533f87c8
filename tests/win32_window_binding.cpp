// The window tests on the Windows controls.
#include <windows.h>

#include "test_support.h"
#include "ui/win32/win32_controls.h"

namespace corvalen::test {

std::unique_ptr<ui::ControlSet> NewTestControlSet() { return std::make_unique<Win32ControlSet>(); }

// With Shift held or let go, as the thread's key state tells the controls.
void HoldShift(bool down) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_SHIFT] = keys[VK_LSHIFT] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}

// A keystroke as the system delivers it: key down, the character, key up.
void TypeTestKey(ui::RichEdit& view, int vk, char32_t ch, bool shift) {
  HWND h = static_cast<HWND>(Win32ControlSet::HandleOf(view));
  if (shift) HoldShift(true);
  SendMessageW(h, WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
  if (ch) SendMessageW(h, WM_CHAR, static_cast<WPARAM>(ch), 1);
  SendMessageW(h, WM_KEYUP, static_cast<WPARAM>(vk), 0xC0000001);
  if (shift) HoldShift(false);
}

// The program's loop takes the form's keys before the controls see them.
void ProcessTestEvents() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (Win32ControlSet::TakeFormKey(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void PressTestTab(ui::Control& control, bool back, bool where_focus_is) {
  if (!where_focus_is) SetFocus(static_cast<HWND>(Win32ControlSet::HandleOf(control)));
  if (back) HoldShift(true);
  PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 1);
  ProcessTestEvents();
  if (back) HoldShift(false);
}

bool HasTestFocus(const ui::Control& control) {
  HWND h = static_cast<HWND>(Win32ControlSet::HandleOf(control));
  HWND focus = GetFocus();
  return focus && (focus == h || IsChild(h, focus));
}

namespace {

// Whether `h` is the active window, in front of the program's others.
bool InFront(HWND h) {
  if (GetForegroundWindow() != h || GetActiveWindow() != h) return false;
  for (HWND above = GetWindow(h, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
    DWORD process = 0;
    GetWindowThreadProcessId(above, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(above)) return false;
  }
  return true;
}

// Wine hears of a change of the X focus a moment later: the events of up
// to two seconds are handled until `h` is in front.
bool SettlesInFront(HWND h) {
  for (int waited = 0; waited < 2000; waited += 10) {
    ProcessTestEvents();
    if (InFront(h)) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

void ActivateTestForm(ui::Form& form) {
  HWND h = static_cast<HWND>(Win32ControlSet::HandleOf(form));
  // As a click on it: in front, then active.
  SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(h);
  SettlesInFront(h);
}

bool IsTestActiveForm(const ui::Form& form) {
  return SettlesInFront(static_cast<HWND>(Win32ControlSet::HandleOf(form)));
}

}  // namespace corvalen::test
