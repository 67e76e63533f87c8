// The user's actions on the Windows binding's controls, as the controls
// tell their form of them: the same notifications, with what they carry.
#include <windows.h>
#include <commctrl.h>

#include "ui/win32/win32_controls.h"
#include "ui_testing.h"

namespace corvalen::ui::testing {
namespace {

HWND HandleOf(const Control& control) { return static_cast<HWND>(Win32ControlSet::HandleOf(control)); }

void Tell(HWND control, NMHDR* header, UINT code) {
  header->hwndFrom = control;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  header->code = code;
  SendMessageW(GetParent(control), WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

}  // namespace

void Choose(ComboBox& combo, int index) {
  HWND h = HandleOf(combo);
  if (index < 0 || index >= static_cast<int>(SendMessageW(h, CB_GETCOUNT, 0, 0))) return;
  SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageW(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), CBN_SELCHANGE), reinterpret_cast<LPARAM>(h));
}

void DropDown(ComboBox& combo) {
  HWND h = HandleOf(combo);
  SendMessageW(h, CB_SHOWDROPDOWN, TRUE, 0);  // the control tells its form: CBN_DROPDOWN
  SendMessageW(h, CB_SHOWDROPDOWN, FALSE, 0);
}

void ChoosePage(PageControl& pages, int index) {
  HWND h = HandleOf(pages);
  const int count = static_cast<int>(SendMessageW(h, TCM_GETITEMCOUNT, 0, 0));
  if (index < 0 || index >= count || index == static_cast<int>(SendMessageW(h, TCM_GETCURSEL, 0, 0))) return;
  SendMessageW(h, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  NMHDR header{};
  Tell(h, &header, TCN_SELCHANGE);
}

void RightClick(StringGrid& grid, int row) {
  HWND h = HandleOf(grid);
  RECT r{};
  r.left = LVIR_BOUNDS;
  SendMessageW(h, LVM_GETITEMRECT, static_cast<WPARAM>(row - 1), reinterpret_cast<LPARAM>(&r));
  NMITEMACTIVATE click{};
  click.iItem = row - 1;
  click.ptAction = {5, (r.top + r.bottom) / 2};
  Tell(h, &click.hdr, NM_RCLICK);
}

}  // namespace corvalen::ui::testing
