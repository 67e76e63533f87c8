// The Windows binding's dump view, on the system's rich-edit control.
#include "ui/win32/win32_form.h"

#include <richedit.h>

#include <algorithm>
#include <iterator>

#include "core/hex_editor.h"

namespace corvalen {

using namespace win32ui;

namespace {

// The dump view. The control's text holds a break as '\r', one position,
// as TextView counts it. Its window procedure is ours first: keys go to the
// handlers and never type.
class Win32RichEdit : public Win32Control<ui::RichEdit> {
 public:
  Win32RichEdit(HWND hwnd, POINT origin, const Win32ControlSet& set) : Win32Control(hwnd, origin), set_(set) {
    SetPropW(hwnd, kViewProperty, this);
    old_proc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32RichEdit::Proc)));
  }
  ~Win32RichEdit() override {
    if (IsWindow(hwnd_)) {
      SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old_proc_));
      RemovePropW(hwnd_, kViewProperty);
    }
  }
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}

  std::string Utf8Text() const override {
    std::wstring text = Wide();
    std::replace(text.begin(), text.end(), L'\r', L'\n');
    return Narrow(text.data(), text.size());
  }
  void SetUtf8Text(const std::string& text) override {
    CallWindowProcW(old_proc_, hwnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(ControlText(text).c_str()));
  }
  int SelectionStart() const override { return static_cast<int>(Selection().cpMin); }
  int SelectionEnd() const override { return static_cast<int>(Selection().cpMax); }
  void Select(int start, int end) override {
    // Past the end the control would take in its own final paragraph mark.
    const LONG last = static_cast<LONG>(Wide().size());
    CHARRANGE r{std::clamp<LONG>(start, 0, last), std::clamp<LONG>(end, 0, last)};
    CallWindowProcW(old_proc_, hwnd_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
  }
  void ReplaceSelection(const std::string& text) override {
    CallWindowProcW(old_proc_, hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(ControlText(text).c_str()));
  }
  void SetBackgroundColor(uint32_t rgb) override { SendMessageW(hwnd_, EM_SETBKGNDCOLOR, 0, Ref(rgb)); }

 private:
  static constexpr wchar_t kViewProperty[] = L"CorvalenDumpView";

  // The control's text, a break as '\r'.
  std::wstring Wide() const {
    GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, 1200};
    const LRESULT n = CallWindowProcW(old_proc_, hwnd_, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GETTEXTEX get{static_cast<DWORD>(text.size() * sizeof(wchar_t)), GT_DEFAULT, 1200, nullptr, nullptr};
    const LRESULT got = CallWindowProcW(old_proc_, hwnd_, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(got, 0)));
    return text;
  }
  // UTF-8 text as the control takes it: a break as '\r'.
  static std::wstring ControlText(const std::string& text) {
    std::wstring out = Widen(text);
    std::replace(out.begin(), out.end(), L'\n', L'\r');
    return out;
  }
  CHARRANGE Selection() const {
    CHARRANGE r{};
    CallWindowProcW(old_proc_, hwnd_, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
    return r;
  }

  // A key down through OnKeyDown; an arrow it leaves moves the caret: the
  // user's own arrow with the keys held (Shift+Right selects), an arrow the
  // handler put in its place or the advance after a typed character as the
  // plain key, whatever is held (the control reads Shift from the thread's
  // key state, which is cleared for it).
  void KeyDown(WPARAM vk, LPARAM l, bool plain = false) {
    const EditKey pressed = EditKeyOf(vk);
    const EditKey key = KeyWentDown(pressed);
    const WPARAM arrow = ArrowOf(key);
    if (!arrow) return;
    if (!plain && key == pressed) {
      CallWindowProcW(old_proc_, hwnd_, WM_KEYDOWN, arrow, l);
      return;
    }
    BYTE held[256] = {};
    const bool saved = GetKeyboardState(held) != FALSE;
    BYTE plain_keys[256];
    std::copy(std::begin(held), std::end(held), std::begin(plain_keys));
    for (int k : {VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_MENU, VK_LMENU, VK_RMENU})
      plain_keys[k] &= 0x7F;
    if (saved) SetKeyboardState(plain_keys);
    CallWindowProcW(old_proc_, hwnd_, WM_KEYDOWN, arrow, 1);
    if (saved) SetKeyboardState(held);
  }
  // A virtual key as the editor names keys, and an arrow's key back.
  static EditKey EditKeyOf(WPARAM vk) {
    switch (vk) {
      case VK_BACK: return EditKey::kBackspace;
      case VK_LEFT: return EditKey::kLeft;
      case VK_UP: return EditKey::kUp;
      case VK_RIGHT: return EditKey::kRight;
      case VK_DOWN: return EditKey::kDown;
      case VK_DELETE: return EditKey::kDelete;
      default: return EditKey::kOther;
    }
  }
  static WPARAM ArrowOf(EditKey key) {
    switch (key) {
      case EditKey::kLeft: return VK_LEFT;
      case EditKey::kUp: return VK_UP;
      case EditKey::kRight: return VK_RIGHT;
      case EditKey::kDown: return VK_DOWN;
      default: return 0;
    }
  }
  void KeyPress(WPARAM ch) {
    if (ch == '\t') return;  // Tab moves the focus (TakeFormKey); it never types
    // Half of a character beyond the 16-bit range is no character to take.
    const bool surrogate = ch >= 0xD800 && ch <= 0xDFFF;
    if (CharacterTyped(surrogate ? -1 : static_cast<long>(ch))) KeyDown(VK_RIGHT, 0, true);
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* view = static_cast<Win32RichEdit*>(GetPropW(hwnd, kViewProperty));
    if (!view) return DefWindowProcW(hwnd, message, w, l);
    switch (message) {
      case WM_KEYDOWN:
        view->Guard([&] { view->KeyDown(w, l); });
        return 0;
      case WM_CHAR:
        view->Guard([&] { view->KeyPress(w); });
        return 0;
      case WM_PASTE:
      case WM_CUT:
      case WM_CLEAR:
      case WM_UNDO:
      case EM_UNDO:
      case EM_REDO:
      case WM_IME_CHAR:
      case WM_IME_COMPOSITION:
        return 0;  // the text changes only through the view's calls
      default:
        break;
    }
    return CallWindowProcW(view->old_proc_, hwnd, message, w, l);
  }

  // What escapes the window code's key handlers goes to the set's OnException.
  template <class F>
  void Guard(F&& handler) {
    set_.Guard(std::forward<F>(handler));
  }

  WNDPROC old_proc_ = nullptr;
  const Win32ControlSet& set_;
};

}  // namespace

ui::RichEdit* Win32ControlSet::NewRichEdit(ui::Form& form, ui::Parent& parent, const ui::Bounds& b,
                                           const ui::Font& font) {
  static const bool loaded = LoadLibraryW(L"msftedit.dll") != nullptr;
  (void)loaded;
  const POINT origin = OriginOf(parent);
  HFONT f = FormOf(form).KeepFont(font);
  HWND h = FormOf(form).NewChild(MSFTEDIT_CLASS, "",
                                 ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL | ES_NOOLEDRAGDROP | WS_VSCROLL |
                                     WS_BORDER | WS_TABSTOP,
                                 origin, b, f);
  SendMessageW(h, EM_SETUNDOLIMIT, 0, 0);
  SendMessageW(h, EM_SETTEXTMODE, TM_PLAINTEXT, 0);
  return Adopt(form, parent, std::make_unique<Win32RichEdit>(h, origin, *this));
}

}  // namespace corvalen
