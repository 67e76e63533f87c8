// The Windows binding's dump view, on the system's rich-edit control.
#include "ui/win32/win32_form.h"

#include <richedit.h>

#include <algorithm>
#include <iterator>

#include "core/cp1251.h"
#include "core/hex_editor.h"

namespace corvalen {

using namespace win32ui;

namespace {

// The dump view. The control counts a line break as one position ('\r'),
// the view's callers as two (CR LF): positions are mapped both ways. Its
// window procedure is ours first: keys go to the handlers and never type.
class Win32RichEdit : public Win32Control<ui::RichEdit> {
 public:
  Win32RichEdit(HWND hwnd, POINT origin) : Win32Control(hwnd, origin) {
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

  std::string Text() const override {
    std::string out;
    for (wchar_t c : Wide()) {
      if (c == L'\r') out += "\r\n";
      else out += static_cast<char>(UnicodeToCp1251(c).value_or('?'));
    }
    return out;
  }
  int SelStart() const override { return ViewPos(Selection().cpMin); }
  void SetSelStart(int pos) override {
    const LONG at = ControlPos(pos);
    Select(at, at);
  }
  int SelLength() const override {
    const CHARRANGE r = Selection();
    return ViewPos(r.cpMax) - ViewPos(r.cpMin);
  }
  void SetSelLength(int len) override {
    const int start = SelStart();
    Select(ControlPos(start), ControlPos(start + std::max(len, 0)));
  }
  std::string SelText() const override {
    const std::string text = Text();
    const int start = SelStart();
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(SelLength()));
  }
  void SetSelText(const std::string& text) override {
    CallWindowProcW(old_proc_, hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(ControlText(text).c_str()));
  }
  void Clear() override { CallWindowProcW(old_proc_, hwnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"")); }
  void Append(const std::string& text) override {
    const LONG end = static_cast<LONG>(Wide().size());
    Select(end, end);
    SetSelText(text);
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
  // Windows-1251 text with "\r\n" breaks as the control takes it.
  static std::wstring ControlText(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
      const uint8_t b = static_cast<uint8_t>(text[i]);
      if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        out += L'\r';
        ++i;
      } else {
        out += static_cast<wchar_t>(Cp1251ToUnicode(b));
      }
    }
    return out;
  }
  CHARRANGE Selection() const {
    CHARRANGE r{};
    CallWindowProcW(old_proc_, hwnd_, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
    return r;
  }
  void Select(LONG from, LONG to) {
    CHARRANGE r{from, to};
    CallWindowProcW(old_proc_, hwnd_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
  }
  // A control position as the view counts it: each break before it is two.
  int ViewPos(LONG at) const {
    const std::wstring text = Wide();
    const size_t end = std::min<size_t>(static_cast<size_t>(std::max<LONG>(at, 0)), text.size());
    return static_cast<int>(end + static_cast<size_t>(std::count(text.begin(), text.begin() + end, L'\r')));
  }
  // A view position in the control: one inside a break stands behind it,
  // one past the end at the end.
  LONG ControlPos(int pos) const {
    const std::wstring text = Wide();
    LONG at = 0;
    for (int left = std::max(pos, 0); left > 0 && at < static_cast<LONG>(text.size()); ++at) {
      left -= text[static_cast<size_t>(at)] == L'\r' ? 2 : 1;
    }
    return at;
  }

  // A key down through OnKeyDown; an arrow it leaves moves the caret: the
  // user's own arrow with the keys held (Shift+Right selects), an arrow the
  // handler put in its place or the advance after a typed character as the
  // plain key, whatever is held (the control reads Shift from the thread's
  // key state, which is cleared for it).
  void KeyDown(WPARAM vk, LPARAM l, bool plain = false) {
    int key = static_cast<int>(vk);
    if (OnKeyDown) OnKeyDown(*this, key);
    if (key < VK_LEFT || key > VK_DOWN) return;
    if (!plain && key == static_cast<int>(vk)) {
      CallWindowProcW(old_proc_, hwnd_, WM_KEYDOWN, static_cast<WPARAM>(key), l);
      return;
    }
    BYTE held[256] = {};
    const bool saved = GetKeyboardState(held) != FALSE;
    BYTE plain_keys[256];
    std::copy(std::begin(held), std::end(held), std::begin(plain_keys));
    for (int k : {VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_MENU, VK_LMENU, VK_RMENU})
      plain_keys[k] &= 0x7F;
    if (saved) SetKeyboardState(plain_keys);
    CallWindowProcW(old_proc_, hwnd_, WM_KEYDOWN, static_cast<WPARAM>(key), 1);
    if (saved) SetKeyboardState(held);
  }
  void KeyPress(WPARAM ch) {
    if (ch == '\t') return;  // Tab moves the focus (TakeFormKey); it never types
    int key = ch == VK_BACK ? kBackspaceChar : static_cast<int>(UnicodeToCp1251(static_cast<char32_t>(ch)).value_or(kNoCp1251Char));
    if (ch < 0x20) key = static_cast<int>(ch);  // control characters as typed
    advance_pending_ = false;
    if (OnKeyPress) OnKeyPress(*this, key);
    if (advance_pending_) {
      advance_pending_ = false;
      KeyDown(VK_RIGHT, 0, true);
    }
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* view = static_cast<Win32RichEdit*>(GetPropW(hwnd, kViewProperty));
    if (!view) return DefWindowProcW(hwnd, message, w, l);
    switch (message) {
      case WM_KEYDOWN:
        view->KeyDown(w, l);
        return 0;
      case WM_CHAR:
        view->KeyPress(w);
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

  WNDPROC old_proc_ = nullptr;
};

}  // namespace

ui::RichEdit* Win32ControlSet::NewRichEdit(ui::Form& form, ui::Parent& parent, const ui::Bounds& b,
                                           const ui::Font& font) {
  static const bool loaded = LoadLibraryW(L"msftedit.dll") != nullptr;
  (void)loaded;
  const POINT origin = OriginOf(parent);
  HFONT f = FormOf(form).KeepFont(MakeFont(font));
  HWND h = FormOf(form).NewChild(MSFTEDIT_CLASS, "",
                                 ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL | ES_NOOLEDRAGDROP | WS_VSCROLL |
                                     WS_BORDER | WS_TABSTOP,
                                 origin, b, f);
  SendMessageW(h, EM_SETUNDOLIMIT, 0, 0);
  SendMessageW(h, EM_SETTEXTMODE, TM_PLAINTEXT, 0);
  return Adopt(form, parent, std::make_unique<Win32RichEdit>(h, origin));
}

}  // namespace corvalen
