// The Windows binding's forms: the window class, the form's window
// procedure (commands, notifications, colours, the cursor, closing), the
// keys a form takes before its controls, and the message loops.
#include "ui/win32/win32_form.h"

namespace corvalen {
namespace win32ui {
namespace {

constexpr wchar_t kFormClass[] = L"CorvalenForm";

std::wstring FaceName(ui::Face face) { return face == ui::Face::kFixed ? L"Courier New" : L"MS Sans Serif"; }

}  // namespace

HFONT MakeFont(const ui::Font& font) {
  return CreateFontW(-font.pixels, 0, 0, 0, FW_NORMAL, FALSE, font.underline, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     (font.face == ui::Face::kFixed ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS),
                     FaceName(font.face).c_str());
}

std::string WindowText(HWND h) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(h, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

}  // namespace win32ui

using namespace win32ui;

namespace {

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  auto* form = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      if (form && l != 0) form->Guard([&] { form->Command(LOWORD(w), HIWORD(w)); });
      if (form && l == 0 && HIWORD(w) == 0) form->Guard([&] { form->MenuCommand(LOWORD(w)); });
      return 0;
    case WM_NOTIFY:
      if (form) {
        const auto* header = reinterpret_cast<const NMHDR*>(l);
        form->Guard([&] { form->Command(static_cast<int>(header->idFrom), static_cast<int>(header->code)); });
      }
      return 0;
    case WM_SETCURSOR:
      if (form && reinterpret_cast<HWND>(w) != hwnd) {
        if (Win32Holder* control = form->HolderOf(reinterpret_cast<HWND>(w))) {
          bool set = false;
          form->Guard([&] { set = control->SetCursorOver(); });
          if (set) return TRUE;
        }
      }
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      if (form) {
        if (HBRUSH brush = form->Colors(reinterpret_cast<HWND>(l), reinterpret_cast<HDC>(w))) {
          return reinterpret_cast<LRESULT>(brush);
        }
      }
      break;
    case WM_CLOSE:
      // Closing hides: the form lives as long as its owner keeps it.
      if (form) form->Guard([&] { form->Closing(); });
      else ShowWindow(hwnd, SW_HIDE);
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, message, w, l);
}

void RegisterOnce() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW c{};
    c.cbSize = sizeof(c);
    c.lpfnWndProc = FormProc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = kFormClass;
    return RegisterClassExW(&c) != 0;
  }();
  (void)registered;
}

}  // namespace

void* Win32ControlSet::HandleOf(const ui::Control& control) {
  const auto* holder = dynamic_cast<const Win32Holder*>(&control);
  return holder ? holder->hwnd() : nullptr;
}

std::unique_ptr<ui::Form> Win32ControlSet::NewForm(const ui::FormStyle& style) {
  RegisterOnce();
  const DWORD window_style = WS_POPUP | WS_CAPTION | (style.close_button ? WS_SYSMENU : 0) |
                             (style.main_window ? WS_MINIMIZEBOX | WS_SYSMENU : 0);
  RECT r{0, 0, style.client_width, style.client_height};
  AdjustWindowRectEx(&r, window_style, FALSE, WS_EX_DLGMODALFRAME);
  HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, kFormClass, Widen(style.title).c_str(), window_style, CW_USEDEFAULT,
                              CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return nullptr;
  HFONT font = MakeFont(style.font);
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (style.main_window) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_APPWINDOW);
  return std::make_unique<Win32Form>(hwnd, window_style, font, *this, style.main_window);
}

void Win32ControlSet::ProcessEvents() {
  // Painting, timers, messages sent or posted to the windows; clicks and
  // keys stay queued.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool Win32ControlSet::TakeFormKey(const void* message) {
  const MSG& msg = *static_cast<const MSG*>(message);
  if (msg.message != WM_KEYDOWN || !msg.hwnd) return false;
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  auto* form = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(root, GWLP_USERDATA));
  if (!form) return false;
  // Enter presses the default button of a form that has one, unless the
  // focus is on another button.
  if (msg.wParam == VK_RETURN) {
    wchar_t kind[16] = {};
    GetClassNameW(msg.hwnd, kind, 16);
    if (!form->HasDefaultButton() || (msg.hwnd != root && lstrcmpiW(kind, L"BUTTON") == 0)) return false;
    form->Guard([&] { form->PressEnter(); });
    return true;
  }
  // Tab moves the focus and never reaches a control as a character (a view
  // would type it into a byte). Ctrl+Tab is the tab control's own.
  if (msg.wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0) {
    HWND from = GetFocus();
    if (!from || GetAncestor(from, GA_ROOT) != root) from = nullptr;
    if (HWND next = GetNextDlgTabItem(root, from, GetKeyState(VK_SHIFT) < 0)) SetFocus(next);
    return true;
  }
  return false;
}

int Win32ControlSet::Run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (TakeFormKey(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

ui::Menu* Win32ControlSet::NewPopupMenu(ui::Form& form) { return FormOf(form).NewPopupMenu(); }

}  // namespace corvalen
