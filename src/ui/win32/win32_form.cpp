// The Windows binding's forms: the window class, the form's window
// procedure (commands, notifications, colours, the cursor, closing), the
// keys a form takes before its controls, and the message loops.
#include "ui/win32/win32_form.h"

#include <deque>
#include <mutex>

namespace corvalen {
namespace win32ui {
namespace {

constexpr wchar_t kFormClass[] = L"CorvalenForm";

std::wstring FaceName(ui::Face face) { return face == ui::Face::kFixed ? L"Courier New" : L"MS Sans Serif"; }

// The calls of Windows 10 (1607) and later that per-monitor DPI needs,
// looked up once: on an older system every window has the screen's DPI.
struct DpiCalls {
  UINT(WINAPI* for_window)(HWND) = nullptr;
  BOOL(WINAPI* adjust_for_dpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
  DpiCalls() {
    if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
      for_window = reinterpret_cast<decltype(for_window)>(
          reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
      adjust_for_dpi = reinterpret_cast<decltype(adjust_for_dpi)>(
          reinterpret_cast<void*>(GetProcAddress(user, "AdjustWindowRectExForDpi")));
    }
  }
};

const DpiCalls& Dpi() {
  static const DpiCalls calls;
  return calls;
}

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kDesignDpi;
}

}  // namespace

int DpiOf(HWND h) {
  if (Dpi().for_window && h) {
    if (const UINT dpi = Dpi().for_window(h); dpi > 0) return static_cast<int>(dpi);
  }
  return ScreenDpi();
}

int LayoutDpi(HWND h) {
  HWND root = h ? GetAncestor(h, GA_ROOT) : nullptr;
  wchar_t kind[32] = {};
  if (root && GetClassNameW(root, kind, 32) && lstrcmpW(kind, kFormClass) == 0) {
    if (auto* form = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(root, GWLP_USERDATA))) return form->dpi();
  }
  return DpiOf(h);
}

RECT FrameAround(RECT client, DWORD style, bool menu, DWORD ex_style, int dpi) {
  if (Dpi().adjust_for_dpi) Dpi().adjust_for_dpi(&client, style, menu, ex_style, static_cast<UINT>(dpi));
  else AdjustWindowRectEx(&client, style, menu, ex_style);
  return client;
}

HFONT MakeFont(const ui::Font& font, int dpi) {
  // The design's heights are whole point sizes at 96 DPI (8 pt is 11
  // pixels, 10 pt is 13); at another DPI the font is that point size there,
  // as Windows sizes it (8 pt is 13 pixels at 120 DPI, where 11 pixels
  // scaled would make 14 and its text wider than the design's place for it).
  // A height that is no whole point size is scaled as it stands.
  const int points = MulDiv(font.pixels, kPointsPerInch, kDesignDpi);
  const int height = MulDiv(points, kDesignDpi, kPointsPerInch) == font.pixels ? MulDiv(points, dpi, kPointsPerInch)
                                                                               : ToPixels(font.pixels, dpi);
  return CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, font.underline, FALSE, DEFAULT_CHARSET,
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
        form->Guard([&] { form->Notified(*header); });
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
    case WM_DPICHANGED:
      if (form) form->Guard([&] { form->DpiChanged(HIWORD(w), *reinterpret_cast<const RECT*>(l)); });
      return 0;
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
  HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, kFormClass, Widen(style.title).c_str(), window_style, CW_USEDEFAULT,
                              CW_USEDEFAULT, style.client_width, style.client_height, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return nullptr;
  // Sized once it exists, for the DPI of the monitor it came up on.
  const int dpi = DpiOf(hwnd);
  const RECT r = FrameAround({0, 0, ToPixels(style.client_width, dpi), ToPixels(style.client_height, dpi)},
                             window_style, FALSE, WS_EX_DLGMODALFRAME, dpi);
  SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (style.main_window) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_APPWINDOW);
  return std::make_unique<Win32Form>(hwnd, window_style, style.font, *this, style.main_window);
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

// Posted work waits in a queue of its own; a message to a window of the
// set's, which no form owns, tells the event loop to do it.
struct Win32ControlSet::Posted {
  static constexpr UINT kWork = WM_APP + 1;
  static constexpr wchar_t kClass[] = L"CorvalenPostedWork";

  explicit Posted(Win32ControlSet& set) : set(set) {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &Posted::Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kClass;
      return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Posted() { DestroyWindow(window); }

  // The work queued so far, one piece at a time: a piece may run a modal
  // loop that does the pieces after it.
  void DoQueued() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty()) return;
        work = std::move(queue.front());
        queue.pop_front();
      }
      set.Guard(work);
    }
  }
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* posted = reinterpret_cast<Posted*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == kWork && posted) {
      posted->DoQueued();
      return 0;
    }
    return DefWindowProcW(hwnd, message, w, l);
  }

  Win32ControlSet& set;
  HWND window = nullptr;
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
};

Win32ControlSet::Win32ControlSet() : posted_(std::make_unique<Posted>(*this)) {}
Win32ControlSet::~Win32ControlSet() = default;

void Win32ControlSet::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(posted_->mutex);
    posted_->queue.push_back(std::move(work));
  }
  PostMessageW(posted_->window, Posted::kWork, 0, 0);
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
