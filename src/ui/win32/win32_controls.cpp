#include "ui/win32/win32_controls.h"

#include "ui/mnemonics.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <wincodec.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <map>

#include "core/cp1251.h"
#include "core/hex_editor.h"
#include "core/picture_size.h"
#include "os/file_io.h"
#include "win32/text.h"

namespace corvalen {
namespace {

using win32::Narrow;
using win32::Widen;

constexpr wchar_t kFormClass[] = L"CorvalenForm";

std::wstring FaceName(ui::Face face) { return face == ui::Face::kFixed ? L"Courier New" : L"MS Sans Serif"; }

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

// What every control of this set holds: its window, and where its parent's
// client area stands in the form's (a panel's controls are the form's
// children, moved by the panel's place).
class Win32Holder {
 public:
  Win32Holder(HWND hwnd, POINT origin) : hwnd_(hwnd), origin_(origin) {}
  virtual ~Win32Holder() = default;
  HWND hwnd() const { return hwnd_; }
  POINT origin() const { return origin_; }
  // A notification the control sent its form (BN_CLICKED, CBN_...).
  virtual void Notify(int /*code*/) {}
  // Colours of its own, set on `dc`: the brush for its background, or null
  // for the system's.
  virtual HBRUSH Colors(HDC /*dc*/) { return nullptr; }
  // Where a control put on this one stands in the form's client area.
  virtual POINT ChildOrigin() const = 0;
  // The page's sheet this control stands on (itself for a sheet), if any:
  // what is put on it shows with that page only.
  virtual class Win32Sheet* Sheet() { return sheet_; }
  void SetSheet(class Win32Sheet* sheet) { sheet_ = sheet; }

 protected:
  HWND hwnd_;
  POINT origin_;
  class Win32Sheet* sheet_ = nullptr;
};

template <class Interface>
class Win32Control : public Interface, public Win32Holder {
 public:
  using Win32Holder::Win32Holder;
  ui::Bounds GetBounds() const override {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(hwnd_), reinterpret_cast<POINT*>(&r), 2);
    return {r.left - origin_.x, r.top - origin_.y, r.right - r.left, r.bottom - r.top};
  }
  void SetBounds(const ui::Bounds& b) override {
    // Painted afresh where it lands: the bits of where it stood may be stale
    // (a label whose caption has just changed).
    SetWindowPos(hwnd_, nullptr, origin_.x + b.left, origin_.y + b.top, b.width, b.height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
  bool Enabled() const override { return IsWindowEnabled(hwnd_); }
  void SetEnabled(bool enabled) override { EnableWindow(hwnd_, enabled); }
  bool Visible() const override { return IsWindowVisible(hwnd_); }
  std::string Caption() const override { return WindowText(hwnd_); }
  void SetCaption(const std::string& caption) override { SetWindowTextW(hwnd_, Widen(caption).c_str()); }
  POINT ChildOrigin() const override {
    const ui::Bounds b = this->GetBounds();
    return {origin_.x + b.left, origin_.y + b.top};
  }
};

// A page's sheet: no window of its own, but the area of its tab control
// that the page's controls stand on; they show while its page is active.
class Win32Sheet : public Win32Control<ui::Control> {
 public:
  Win32Sheet(HWND tabs, POINT area, bool active) : Win32Control(tabs, area), active_(active) {}
  ui::Bounds GetBounds() const override {
    RECT r{};
    GetClientRect(hwnd_, &r);
    TabCtrl_AdjustRect(hwnd_, FALSE, &r);
    return {0, 0, r.right - r.left, r.bottom - r.top};
  }
  void SetBounds(const ui::Bounds&) override {}
  bool Visible() const override { return active_ && IsWindowVisible(hwnd_); }
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  POINT ChildOrigin() const override { return origin_; }
  Win32Sheet* Sheet() override { return this; }
  void Add(HWND control) {
    windows_.push_back(control);
    if (!active_) ShowWindow(control, SW_HIDE);
  }
  void Show(bool active) {
    active_ = active;
    for (HWND w : windows_) ShowWindow(w, active ? SW_SHOWNA : SW_HIDE);
  }

 private:
  bool active_;
  std::vector<HWND> windows_;
};

class Win32PageControl : public Win32Control<ui::PageControl> {
 public:
  using Win32Control::Win32Control;
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  ui::Parent& AddSheet(const std::string& caption) override {
    std::wstring text = Widen(caption);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    const int index = PageCount();
    SendMessageW(hwnd_, TCM_INSERTITEMW, index, reinterpret_cast<LPARAM>(&item));
    if (index == 0) SendMessageW(hwnd_, TCM_SETCURSEL, 0, 0);
    RECT area{};
    GetClientRect(hwnd_, &area);
    TabCtrl_AdjustRect(hwnd_, FALSE, &area);
    const POINT at = ChildOrigin();
    sheets_.push_back(std::make_unique<Win32Sheet>(hwnd_, POINT{at.x + area.left, at.y + area.top}, index == ActivePage()));
    return *sheets_.back();
  }
  int PageCount() const override { return static_cast<int>(SendMessageW(hwnd_, TCM_GETITEMCOUNT, 0, 0)); }
  std::string PageCaption(int index) const override {
    wchar_t text[256] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 256;
    SendMessageW(hwnd_, TCM_GETITEMW, index, reinterpret_cast<LPARAM>(&item));
    return Narrow(text, wcslen(text));
  }
  int ActivePage() const override { return static_cast<int>(SendMessageW(hwnd_, TCM_GETCURSEL, 0, 0)); }
  void SetActivePage(int index) override {
    if (index < 0 || index >= PageCount()) return;
    SendMessageW(hwnd_, TCM_SETCURSEL, index, 0);  // sends no TCN_SELCHANGE
    ShowSheets();
  }
  void ChoosePage(int index) override {
    if (index == ActivePage() || index < 0 || index >= PageCount()) return;
    SetActivePage(index);
    if (OnChange) OnChange();
  }
  void Notify(int code) override {
    if (code != TCN_SELCHANGE) return;
    ShowSheets();
    if (OnChange) OnChange();
  }

 private:
  void ShowSheets() {
    const int active = ActivePage();
    for (size_t i = 0; i < sheets_.size(); ++i) sheets_[i]->Show(static_cast<int>(i) == active);
  }
  std::vector<std::unique_ptr<Win32Sheet>> sheets_;
};

// A press on the form's behalf, as its notification tells the form.
void SendClicked(HWND control) {
  SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
               reinterpret_cast<LPARAM>(control));
}

class Win32Button : public Win32Control<ui::Button> {
 public:
  using Win32Control::Win32Control;
  std::string Caption() const override { return ui::UnescapeMnemonics(WindowText(hwnd_)); }
  void SetCaption(const std::string& caption) override { Win32Control::SetCaption(ui::EscapeMnemonics(caption)); }
  void Notify(int code) override {
    if (code == BN_CLICKED && OnClick) OnClick();
  }
  // The notification a press sends its form.
  void Click() override {
    if (IsWindowEnabled(hwnd_)) SendClicked(hwnd_);
  }
};

class Win32CheckBox : public Win32Control<ui::CheckBox> {
 public:
  using Win32Control::Win32Control;
  std::string Caption() const override { return ui::UnescapeMnemonics(WindowText(hwnd_)); }
  void SetCaption(const std::string& caption) override { Win32Control::SetCaption(ui::EscapeMnemonics(caption)); }
  bool Checked() const override { return SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED; }
  void SetChecked(bool checked) override {
    SendMessageW(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  // The control toggles itself on a user's click; a press from here does so too.
  void Click() override {
    if (!IsWindowEnabled(hwnd_)) return;
    SetChecked(!Checked());
    SendClicked(hwnd_);
  }
  void Notify(int code) override {
    if (code == BN_CLICKED && OnClick) OnClick();
  }
};

COLORREF Ref(uint32_t rgb) {
  if (rgb == ui::kSystemButtonFace) return GetSysColor(COLOR_BTNFACE);
  if (rgb == ui::kSystemWindowText) return GetSysColor(COLOR_WINDOWTEXT);
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

class Win32Edit : public Win32Control<ui::Edit> {
 public:
  using Win32Control::Win32Control;
  ~Win32Edit() override {
    if (brush_) DeleteObject(brush_);
  }
  bool ReadOnly() const override { return (GetWindowLongW(hwnd_, GWL_STYLE) & ES_READONLY) != 0; }
  void SetReadOnly(bool read_only) override { SendMessageW(hwnd_, EM_SETREADONLY, read_only, 0); }
  void SetColors(uint32_t text, uint32_t background) override {
    if (brush_) DeleteObject(brush_);
    text_ = Ref(text);
    background_ = Ref(background);
    brush_ = CreateSolidBrush(background_);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
  HBRUSH Colors(HDC dc) override {
    if (!brush_) {
      // Windows paints a read-only edit in the dialog's grey; the design
      // gives such an edit the window's colours, as any other edit.
      if (!ReadOnly()) return nullptr;
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      return GetSysColorBrush(COLOR_WINDOW);
    }
    SetTextColor(dc, text_);
    SetBkColor(dc, background_);
    return brush_;
  }

 private:
  HBRUSH brush_ = nullptr;
  COLORREF text_ = 0, background_ = 0;
};

class Win32ComboBox : public Win32Control<ui::ComboBox> {
 public:
  Win32ComboBox(HWND hwnd, POINT origin, int height) : Win32Control(hwnd, origin) { FieldHeight(height); }
  std::vector<std::string> Items() const override {
    std::vector<std::string> items;
    const int n = static_cast<int>(SendMessageW(hwnd_, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) items.push_back(Item(i));
    return items;
  }
  void SetItems(const std::vector<std::string>& items) override {
    const std::string text = Caption();
    SendMessageW(hwnd_, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) SendMessageW(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
    SetCaption(text);
  }
  void Choose(int index) override {
    if (index < 0 || index >= static_cast<int>(SendMessageW(hwnd_, CB_GETCOUNT, 0, 0))) return;
    SendMessageW(hwnd_, CB_SETCURSEL, index, 0);
    if (OnChange) OnChange();
  }
  void DropDown() override {
    SendMessageW(hwnd_, CB_SHOWDROPDOWN, TRUE, 0);  // tells the form: CBN_DROPDOWN
    SendMessageW(hwnd_, CB_SHOWDROPDOWN, FALSE, 0);
  }
  void SetBounds(const ui::Bounds& b) override {
    Win32Control::SetBounds({b.left, b.top, b.width, b.height + kListHeight});
    FieldHeight(b.height);
  }
  void Notify(int code) override {
    if (code == CBN_DROPDOWN && OnDropDown) OnDropDown();
    if (code == CBN_EDITCHANGE && OnChange) OnChange();
    if (code == CBN_SELCHANGE) {
      // The field takes the item's text only after this notification.
      const int index = static_cast<int>(SendMessageW(hwnd_, CB_GETCURSEL, 0, 0));
      if (index >= 0) SetWindowTextW(hwnd_, Widen(Item(index)).c_str());
      if (OnChange) OnChange();
    }
  }
  static constexpr int kListHeight = 160;

 private:
  std::string Item(int i) const {
    const LRESULT n = SendMessageW(hwnd_, CB_GETLBTEXTLEN, i, 0);
    std::wstring text(static_cast<size_t>(std::max<LRESULT>(n, 0)) + 1, L'\0');
    SendMessageW(hwnd_, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    return Narrow(text.c_str(), wcslen(text.c_str()));
  }
  // The closed box `height` high: its field is set, its borders stay.
  void FieldHeight(int height) {
    // The borders depend on the system's metrics, and what the control
    // reports back need not be what it was given: set, measure, correct.
    int field = static_cast<int>(SendMessageW(hwnd_, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
    for (int tries = 0; tries < 4; ++tries) {
      RECT r{};
      GetWindowRect(hwnd_, &r);
      const int off = height - (r.bottom - r.top);
      if (off == 0 || field + off < 1) return;
      field += off;
      SendMessageW(hwnd_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
    }
  }
};

class Win32Label : public Win32Control<ui::Label> {
 public:
  Win32Label(HWND hwnd, POINT origin, HFONT font, bool fits_text)
      : Win32Control(hwnd, origin), font_(font), fits_text_(fits_text) {}
  void SetCaption(const std::string& caption) override {
    Win32Control::SetCaption(caption);
    if (fits_text_) FitToText();
  }
  void SetTextColor(uint32_t rgb) override {
    color_ = Ref(rgb);
    has_color_ = true;
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
  void SetHandCursor() override { hand_ = true; }
  // The cursor over the label (WM_SETCURSOR): the mouse has moved over it.
  bool SetCursorOver() {
    if (OnMouseMove) OnMouseMove();
    if (!hand_) return false;
    SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
    return true;
  }
  void Notify(int code) override {
    if (code == STN_CLICKED) Click();
  }
  HBRUSH Colors(HDC dc) override {
    if (!has_color_) return nullptr;
    ::SetTextColor(dc, color_);
    SetBkMode(dc, TRANSPARENT);
    return GetSysColorBrush(COLOR_BTNFACE);
  }
  // As wide and high as its text in its font.
  void FitToText() {
    const std::wstring text = Widen(WindowText(hwnd_));
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, font_);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    const ui::Bounds b = GetBounds();
    SetBounds({b.left, b.top, static_cast<int>(size.cx), static_cast<int>(metrics.tmHeight)});
  }

 private:
  HFONT font_;
  bool fits_text_;
  bool has_color_ = false;
  bool hand_ = false;
  COLORREF color_ = 0;
};

class Win32Panel : public Win32Control<ui::Panel> {
 public:
  using Win32Control::Win32Control;
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
};

class Win32ProgressBar : public Win32Control<ui::ProgressBar> {
 public:
  using Win32Control::Win32Control;
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  void SetRange(int low, int high) override { SendMessageW(hwnd_, PBM_SETRANGE32, low, high); }
  int Position() const override { return static_cast<int>(SendMessageW(hwnd_, PBM_GETPOS, 0, 0)); }
  void SetPosition(int position) override {
    const int low = static_cast<int>(SendMessageW(hwnd_, PBM_GETRANGE, TRUE, 0));
    const int high = static_cast<int>(SendMessageW(hwnd_, PBM_GETRANGE, FALSE, 0));
    SendMessageW(hwnd_, PBM_SETPOS, std::clamp(position, low, high), 0);
  }
};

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

// The grid on a list view in report mode: its header is the title row, its
// items the data rows, made `row_height` high by a small image list.
class Win32StringGrid : public Win32Control<ui::StringGrid> {
 public:
  Win32StringGrid(HWND hwnd, POINT origin, int columns, int row_height) : Win32Control(hwnd, origin) {
    SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // Rows are as high as the small images (or the font): the grid lines
    // may add to that, so one row is measured and the images corrected.
    SetImageHeight(row_height);
    SetRowCount(2);
    if (const int off = RowHeight() - row_height; off != 0 && row_height - off > 0) SetImageHeight(row_height - off);
    SetRowCount(0);
    for (int c = 0; c < columns; ++c) {
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH;
      column.cx = 64;
      column.pszText = const_cast<wchar_t*>(L"");
      SendMessageW(hwnd, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
    }
  }
  ~Win32StringGrid() override {
    if (images_) ImageList_Destroy(images_);
  }
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  int RowCount() const override { return Items() + 1; }
  void SetRowCount(int rows) override {
    const int wanted = std::max(rows - 1, 0);
    while (Items() > wanted) SendMessageW(hwnd_, LVM_DELETEITEM, Items() - 1, 0);
    while (Items() < wanted) {
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = Items();
      item.pszText = const_cast<wchar_t*>(L"");
      SendMessageW(hwnd_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
  }
  std::string Cell(int column, int row) const override {
    wchar_t text[512] = {};
    if (row == 0) {
      LVCOLUMNW c{};
      c.mask = LVCF_TEXT;
      c.pszText = text;
      c.cchTextMax = 512;
      SendMessageW(hwnd_, LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&c));
    } else {
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = text;
      item.cchTextMax = 512;
      SendMessageW(hwnd_, LVM_GETITEMTEXTW, row - 1, reinterpret_cast<LPARAM>(&item));
    }
    return Narrow(text, wcslen(text));
  }
  void SetCell(int column, int row, const std::string& text) override {
    std::wstring wide = Widen(text);
    if (row == 0) {
      LVCOLUMNW c{};
      c.mask = LVCF_TEXT;
      c.pszText = wide.data();
      SendMessageW(hwnd_, LVM_SETCOLUMNW, column, reinterpret_cast<LPARAM>(&c));
    } else if (row <= Items()) {
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = wide.data();
      SendMessageW(hwnd_, LVM_SETITEMTEXTW, row - 1, reinterpret_cast<LPARAM>(&item));
    }
  }
  void SetColumnWidth(int column, int width) override { SendMessageW(hwnd_, LVM_SETCOLUMNWIDTH, column, width); }
  int Row() const override { return static_cast<int>(SendMessageW(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)) + 1; }
  void SetRow(int row) override {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    if (row < 1 || row > Items()) {
      SendMessageW(hwnd_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
      return;
    }
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(hwnd_, LVM_SETITEMSTATE, row - 1, reinterpret_cast<LPARAM>(&state));
    SendMessageW(hwnd_, LVM_ENSUREVISIBLE, row - 1, FALSE);
  }
  int RowAtY(int y) const override {
    LVHITTESTINFO hit{};
    hit.pt = {5, y + DataTop()};
    const int item = static_cast<int>(SendMessageW(hwnd_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    return item < 0 ? -1 : item + 1;
  }
  void RightClick(int row) override {
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(hwnd_, LVM_GETITEMRECT, row - 1, reinterpret_cast<LPARAM>(&r));
    ContextAt({5, (r.top + r.bottom) / 2});
  }
  void Notify(int code) override {
    if (code != NM_RCLICK) return;
    const DWORD at = GetMessagePos();
    POINT p{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    ScreenToClient(hwnd_, &p);
    ContextAt(p);
  }

 private:
  int Items() const { return static_cast<int>(SendMessageW(hwnd_, LVM_GETITEMCOUNT, 0, 0)); }
  // Where the data rows begin in the client area: the top of the first row
  // in view, under the title row.
  int DataTop() const {
    RECT r{};
    if (Items() > 0) {
      r.left = LVIR_BOUNDS;
      SendMessageW(hwnd_, LVM_GETITEMRECT, SendMessageW(hwnd_, LVM_GETTOPINDEX, 0, 0), reinterpret_cast<LPARAM>(&r));
      return r.top;
    }
    GetWindowRect(reinterpret_cast<HWND>(SendMessageW(hwnd_, LVM_GETHEADER, 0, 0)), &r);
    return r.bottom - r.top;
  }
  // A right click at `p` in the list's client area.
  void ContextAt(POINT p) {
    const int row = RowAtY(p.y - DataTop());
    if (row > 0) SetRow(row);
    ClientToScreen(hwnd_, &p);
    if (OnContextMenu) OnContextMenu(std::max(row, 0), p.x, p.y);
  }

  void SetImageHeight(int height) {
    HIMAGELIST old = images_;
    images_ = ImageList_Create(1, height, ILC_COLOR, 1, 1);
    SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images_));
    if (old) ImageList_Destroy(old);
  }
  int RowHeight() const {
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(hwnd_, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    return r.bottom - r.top;
  }

  HIMAGELIST images_ = nullptr;
};

// Releases a COM object when it goes out of scope.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

std::string Failed(const char* step, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(step) + " (" + code + ")";
}

// A JPEG's bytes through the Windows Imaging Component: its size checked
// before any decoding, scaled down as libjpeg would while decoding, into a
// 24-bit bitmap (which a static control shows as it is).
std::string DecodeJpeg(const std::vector<uint8_t>& bytes, int fit_width, int fit_height, HBITMAP* out) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct Uninitialize {
    bool on;
    ~Uninitialize() {
      if (on) CoUninitialize();
    }
  } uninitialize{SUCCEEDED(init)};
  Com<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return Failed("no picture decoder on this system", hr);
  Com<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(&stream)) ||
      FAILED(hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())))) {
    return Failed("cannot read the picture", hr);
  }
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(hr = factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder))) {
    return Failed("not a picture", hr);
  }
  GUID format{};
  if (FAILED(decoder->GetContainerFormat(&format)) || format != GUID_ContainerFormatJpeg) return "not a JPEG picture";
  Com<IWICBitmapFrameDecode> frame;
  UINT width = 0, height = 0;
  if (FAILED(hr = decoder->GetFrame(0, &frame)) || FAILED(hr = frame->GetSize(&width, &height))) {
    return Failed("a damaged JPEG picture", hr);
  }
  if (std::string refused = PictureSizeRefusal(width, height); !refused.empty()) return refused;
  const unsigned denom = ScaleDenominator(width, height, fit_width, fit_height);
  const UINT w = (width + denom - 1) / denom, h = (height + denom - 1) / denom;
  Com<IWICBitmapScaler> scaler;
  IWICBitmapSource* source = frame.p;
  if (denom > 1) {
    if (FAILED(hr = factory->CreateBitmapScaler(&scaler)) ||
        FAILED(hr = scaler->Initialize(frame.p, w, h, WICBitmapInterpolationModeFant))) {
      return Failed("cannot scale the picture", hr);
    }
    source = scaler.p;
  }
  // Read as 32-bit pixels, which every decoder gives, and kept as 24-bit
  // ones: a static control copies a 32-bit bitmap for its alpha.
  Com<IWICFormatConverter> converter;
  if (FAILED(hr = factory->CreateFormatConverter(&converter)) ||
      FAILED(hr = converter->Initialize(source, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom))) {
    return Failed("cannot convert the picture", hr);
  }
  std::vector<BYTE> pixels(static_cast<size_t>(w) * h * 4);
  if (FAILED(hr = converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data()))) {
    return Failed("a damaged JPEG picture", hr);
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = static_cast<LONG>(w);
  info.bmiHeader.biHeight = -static_cast<LONG>(h);  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return "no memory for the picture";
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};  // rows of whole 32-bit words
  for (UINT y = 0; y < h; ++y) {
    BYTE* row = static_cast<BYTE*>(bits) + y * stride;
    const BYTE* from = pixels.data() + static_cast<size_t>(y) * w * 4;
    for (UINT x = 0; x < w; ++x) {
      row[x * 3] = from[x * 4];
      row[x * 3 + 1] = from[x * 4 + 1];
      row[x * 3 + 2] = from[x * 4 + 2];
    }
  }
  *out = bitmap;
  return {};
}

class Win32Picture : public Win32Control<ui::Picture> {
 public:
  using Win32Control::Win32Control;
  ~Win32Picture() override {
    if (bitmap_) DeleteObject(bitmap_);
  }
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  std::string LoadJpegFile(const std::string& path) override {
    Clear();
    std::vector<uint8_t> bytes;
    constexpr size_t kMostBytes = 64u << 20;
    if (FileStatus s = ReadFileStart(path, kMostBytes, &bytes); !s.ok()) return s.Reason();
    const ui::Bounds b = GetBounds();
    HBITMAP bitmap = nullptr;
    if (std::string why = DecodeJpeg(bytes, b.width, b.height, &bitmap); !why.empty()) return why;
    Show(bitmap);
    return {};
  }
  void Clear() override { Show(nullptr); }
  bool Empty() const override { return bitmap_ == nullptr; }

 private:
  // The control takes the bitmap's size; it keeps its own.
  void Show(HBITMAP bitmap) {
    const ui::Bounds b = GetBounds();
    SendMessageW(hwnd_, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    SetBounds(b);
    if (bitmap_) DeleteObject(bitmap_);
    bitmap_ = bitmap;
  }
  HBITMAP bitmap_ = nullptr;
};

class Win32MenuItem : public ui::MenuItem {
 public:
  Win32MenuItem(HMENU menu, UINT id) : menu_(menu), id_(id) {}
  std::string Caption() const override {
    wchar_t text[256] = {};
    GetMenuStringW(menu_, id_, text, 256, MF_BYCOMMAND);
    return Narrow(text, wcslen(text));
  }
  bool Enabled() const override { return !(GetMenuState(menu_, id_, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)); }
  void SetEnabled(bool enabled) override { EnableMenuItem(menu_, id_, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED)); }
  void Click() override {
    if (Enabled() && OnClick) OnClick();
  }
  UINT id() const { return id_; }

 private:
  HMENU menu_;
  UINT id_;
};

class Win32Menu : public ui::Menu {
 public:
  // `next_id` gives each item a command number of the form's; `owner` is
  // the form's window, which a popup menu's choice goes to.
  Win32Menu(HMENU menu, HWND owner, std::function<UINT()> next_id, bool popup)
      : menu_(menu), owner_(owner), next_id_(std::move(next_id)), popup_(popup) {}
  ~Win32Menu() override {
    if (popup_) DestroyMenu(menu_);  // a menu bar's menus go with its window
  }
  ui::MenuItem* AddItem(const std::string& caption) override {
    const UINT id = next_id_();
    AppendMenuW(menu_, MF_STRING, id, Widen(caption).c_str());
    items_.push_back(std::make_unique<Win32MenuItem>(menu_, id));
    return items_.back().get();
  }
  void AddSeparator() override { AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr); }
  std::vector<std::string> Captions() const override {
    std::vector<std::string> captions;
    const int n = GetMenuItemCount(menu_);
    for (int i = 0; i < n; ++i) {
      wchar_t text[256] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_FTYPE | MIIM_STRING;
      info.dwTypeData = text;
      info.cch = 256;
      GetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &info);
      captions.push_back(info.fType & MFT_SEPARATOR ? "-" : Narrow(text, wcslen(text)));
    }
    return captions;
  }
  void Popup(int x, int y) override {
    const UINT id = static_cast<UINT>(
        TrackPopupMenuEx(menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, owner_, nullptr));
    if (Win32MenuItem* item = Item(id)) item->Click();
  }
  Win32MenuItem* Item(UINT id) {
    for (auto& item : items_) {
      if (item->id() == id) return item.get();
    }
    return nullptr;
  }

 private:
  HMENU menu_;
  HWND owner_;
  std::function<UINT()> next_id_;
  bool popup_;
  std::vector<std::unique_ptr<Win32MenuItem>> items_;
};

class Win32Form : public Win32Control<ui::Form> {
 public:
  Win32Form(HWND hwnd, DWORD style, HFONT font, ui::ControlSet& set, bool main_window)
      : Win32Control(hwnd, {0, 0}), style_(style), font_(font), set_(set), main_window_(main_window) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  void SetDefaultButton(ui::Button* button) override {
    default_button_ = button;
    SendMessageW(static_cast<HWND>(Win32ControlSet::HandleOf(*button)), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  }
  void Close() override { SendMessageW(hwnd_, WM_CLOSE, 0, 0); }
  void PressEnter() override {
    if (default_button_) default_button_->Click();
  }
  bool HasDefaultButton() const { return default_button_ != nullptr; }
  // The user closes the form: it hides, and the program's main window ends
  // the event loop.
  void Closing() {
    if (OnClose) OnClose();
    ShowWindow(hwnd_, SW_HIDE);
    if (main_window_) PostQuitMessage(0);
  }
  // Runs a handler of the window code's; what escapes it is shown, and the
  // event loop goes on.
  template <class F>
  void Guard(F&& handler) {
    try {
      handler();
    } catch (const std::exception& e) {
      if (set_.OnException) set_.OnException(&e);
    } catch (...) {
      if (set_.OnException) set_.OnException(nullptr);
    }
  }
  Win32Label* LabelOf(HWND control) {
    auto c = by_id_.find(GetDlgCtrlID(control));
    return c == by_id_.end() ? nullptr : dynamic_cast<Win32Label*>(c->second);
  }
  ~Win32Form() override {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);  // and every control on it
    for (HFONT f : fonts_) DeleteObject(f);
    DeleteObject(font_);
  }
  // The client area, on the screen.
  ui::Bounds GetBounds() const override {
    RECT r{};
    GetClientRect(hwnd_, &r);
    POINT at{0, 0};
    ClientToScreen(hwnd_, &at);
    return {at.x, at.y, r.right, r.bottom};
  }
  void SetBounds(const ui::Bounds& b) override {
    RECT r{b.left, b.top, b.left + b.width, b.top + b.height};
    AdjustWindowRectEx(&r, style_, bar_ != nullptr, WS_EX_DLGMODALFRAME);
    MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  }
  POINT ChildOrigin() const override { return {0, 0}; }
  void Show() override { ShowWindow(hwnd_, SW_SHOW); }
  void Hide() override { ShowWindow(hwnd_, SW_HIDE); }
  void CentreOnScreen() override {
    RECT work{}, r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(hwnd_, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(hwnd_, nullptr, (work.left + work.right - w) / 2, (work.top + work.bottom - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void Repaint() override { RedrawWindow(hwnd_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN); }
  ui::Menu& AddMenu(const std::string& caption) override {
    const ui::Bounds client = GetBounds();
    if (!bar_) bar_ = CreateMenu();
    HMENU menu = CreatePopupMenu();
    AppendMenuW(bar_, MF_POPUP, reinterpret_cast<UINT_PTR>(menu), Widen(caption).c_str());
    SetMenu(hwnd_, bar_);
    DrawMenuBar(hwnd_);
    SetBounds(client);  // the bar stands above the client area, which keeps its size
    menus_.push_back(std::make_unique<Win32Menu>(menu, hwnd_, [this] { return static_cast<UINT>(next_id_++); }, false));
    return *menus_.back();
  }
  std::vector<std::string> MenuCaptions() const override {
    std::vector<std::string> captions;
    for (int i = 0; bar_ && i < GetMenuItemCount(bar_); ++i) {
      wchar_t text[256] = {};
      GetMenuStringW(bar_, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
      captions.push_back(Narrow(text, wcslen(text)));
    }
    return captions;
  }
  ui::Menu* NewPopupMenu() {
    menus_.push_back(
        std::make_unique<Win32Menu>(CreatePopupMenu(), hwnd_, [this] { return static_cast<UINT>(next_id_++); }, true));
    return menus_.back().get();
  }
  // A menu item chosen from the menu bar.
  void MenuCommand(UINT id) {
    for (auto& menu : menus_) {
      if (Win32MenuItem* item = menu->Item(id)) {
        item->Click();
        return;
      }
    }
  }

  // A control window on this form, at `bounds` within `parent`.
  HWND NewChild(const wchar_t* window_class, const std::string& text, DWORD style, POINT origin,
                const ui::Bounds& b, HFONT font = nullptr) {
    const int id = next_id_++;
    HWND h = CreateWindowExW(0, window_class, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, origin.x + b.left,
                             origin.y + b.top, b.width, b.height, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font : font_), FALSE);
    return h;
  }
  HFONT KeepFont(HFONT font) {
    fonts_.push_back(font);
    return font;
  }
  template <class T>
  T* Own(std::unique_ptr<T> control) {
    T* raw = control.get();
    by_id_[GetDlgCtrlID(raw->hwnd())] = raw;
    controls_.push_back(std::move(control));
    return raw;
  }
  // A control's notification, to the control.
  void Command(int id, int code) {
    if (auto c = by_id_.find(id); c != by_id_.end()) c->second->Notify(code);
  }
  HBRUSH Colors(HWND control, HDC dc) {
    auto c = by_id_.find(GetDlgCtrlID(control));
    return c == by_id_.end() ? nullptr : c->second->Colors(dc);
  }

 private:
  DWORD style_;
  HFONT font_;
  std::vector<HFONT> fonts_;
  int next_id_ = 100;
  HMENU bar_ = nullptr;
  std::vector<std::unique_ptr<Win32Menu>> menus_;
  std::vector<std::unique_ptr<ui::Control>> controls_;
  std::map<int, Win32Holder*> by_id_;
  ui::ControlSet& set_;
  bool main_window_;
  ui::Button* default_button_ = nullptr;
};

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
        if (Win32Label* label = form->LabelOf(reinterpret_cast<HWND>(w))) {
          bool set = false;
          form->Guard([&] { set = label->SetCursorOver(); });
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

Win32Form& FormOf(ui::Form& form) { return static_cast<Win32Form&>(form); }

// Where `parent`'s client area stands in its form's.
POINT OriginOf(ui::Parent& parent) { return dynamic_cast<Win32Holder&>(parent).ChildOrigin(); }

// Takes a new control into its form, on the sheet its parent stands on.
template <class T>
T* Adopt(ui::Form& form, ui::Parent& parent, std::unique_ptr<T> control) {
  if (Win32Sheet* sheet = dynamic_cast<Win32Holder&>(parent).Sheet()) {
    control->SetSheet(sheet);
    sheet->Add(control->hwnd());
  }
  return FormOf(form).Own(std::move(control));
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

ui::Panel* Win32ControlSet::NewPanel(ui::Form& form, ui::Parent& parent, const ui::Bounds& b, ui::Bevel bevel) {
  const POINT origin = OriginOf(parent);
  const DWORD style = bevel == ui::Bevel::kEtched ? SS_ETCHEDFRAME : bevel == ui::Bevel::kSunken ? SS_SUNKEN : 0;
  HWND h = FormOf(form).NewChild(L"STATIC", "", style, origin, b);
  // A panel without an edge has nothing to paint, and never hides what stands on it.
  if (bevel == ui::Bevel::kNone) ShowWindow(h, SW_HIDE);
  return Adopt(form, parent, std::make_unique<Win32Panel>(h, origin));
}

ui::Label* Win32ControlSet::NewStaticText(ui::Form& form, ui::Parent& parent, const ui::Bounds& b) {
  const POINT origin = OriginOf(parent);
  HWND h = FormOf(form).NewChild(L"STATIC", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_SUNKEN, origin, b);
  return Adopt(form, parent, std::make_unique<Win32Label>(h, origin, nullptr, false));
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

ui::Button* Win32ControlSet::NewButton(ui::Form& form, ui::Parent& parent, const std::string& caption,
                                       const ui::Bounds& b) {
  const POINT origin = OriginOf(parent);
  HWND h = FormOf(form).NewChild(L"BUTTON", ui::EscapeMnemonics(caption), BS_PUSHBUTTON | WS_TABSTOP, origin, b);
  return Adopt(form, parent, std::make_unique<Win32Button>(h, origin));
}

ui::Label* Win32ControlSet::NewLabel(ui::Form& form, ui::Parent& parent, const std::string& caption, int left,
                                     int top, const ui::Font& font) {
  const POINT origin = OriginOf(parent);
  HFONT f = FormOf(form).KeepFont(MakeFont(font));
  HWND h = FormOf(form).NewChild(L"STATIC", caption, SS_LEFT | SS_NOPREFIX | SS_NOTIFY, origin, {left, top, 1, 1}, f);
  auto label = std::make_unique<Win32Label>(h, origin, f, true);
  label->FitToText();
  return Adopt(form, parent, std::move(label));
}

ui::ProgressBar* Win32ControlSet::NewProgressBar(ui::Form& form, ui::Parent& parent, const ui::Bounds& b) {
  const POINT origin = OriginOf(parent);
  HWND h = FormOf(form).NewChild(PROGRESS_CLASSW, "", 0, origin, b);
  SendMessageW(h, PBM_SETRANGE32, 0, 100);
  return Adopt(form, parent, std::make_unique<Win32ProgressBar>(h, origin));
}

ui::CheckBox* Win32ControlSet::NewCheckBox(ui::Form& form, ui::Parent& parent, const std::string& caption,
                                           const ui::Bounds& b) {
  const POINT origin = OriginOf(parent);
  HWND h = FormOf(form).NewChild(L"BUTTON", ui::EscapeMnemonics(caption), BS_AUTOCHECKBOX | WS_TABSTOP, origin, b);
  return Adopt(form, parent, std::make_unique<Win32CheckBox>(h, origin));
}

ui::Edit* Win32ControlSet::NewEdit(ui::Form& form, ui::Parent& parent, const std::string& text,
                                   const ui::Bounds& b, const ui::Font& font) {
  const POINT origin = OriginOf(parent);
  HFONT f = FormOf(form).KeepFont(MakeFont(font));
  HWND h = FormOf(form).NewChild(L"EDIT", text, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, origin, b, f);
  return Adopt(form, parent, std::make_unique<Win32Edit>(h, origin));
}

ui::ComboBox* Win32ControlSet::NewComboBox(ui::Form& form, ui::Parent& parent, const ui::Bounds& b,
                                           const ui::Font& font) {
  const POINT origin = OriginOf(parent);
  HFONT f = FormOf(form).KeepFont(MakeFont(font));
  HWND h = FormOf(form).NewChild(L"COMBOBOX", "", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, origin,
                                 {b.left, b.top, b.width, b.height + Win32ComboBox::kListHeight}, f);
  return Adopt(form, parent, std::make_unique<Win32ComboBox>(h, origin, b.height));
}

ui::PageControl* Win32ControlSet::NewPageControl(ui::Form& form, ui::Parent& parent, const ui::Bounds& b) {
  const POINT origin = OriginOf(parent);
  HWND h = FormOf(form).NewChild(WC_TABCONTROLW, "", WS_CLIPSIBLINGS | WS_TABSTOP, origin, b);
  // Beneath its sheets' controls, which are its siblings.
  SetWindowPos(h, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return Adopt(form, parent, std::make_unique<Win32PageControl>(h, origin));
}

ui::Menu* Win32ControlSet::NewPopupMenu(ui::Form& form) { return FormOf(form).NewPopupMenu(); }

ui::Picture* Win32ControlSet::NewPicture(ui::Form& form, ui::Parent& parent, const ui::Bounds& b) {
  const POINT origin = OriginOf(parent);
  HWND h = FormOf(form).NewChild(L"STATIC", "", SS_BITMAP, origin, b);
  return Adopt(form, parent, std::make_unique<Win32Picture>(h, origin));
}

ui::StringGrid* Win32ControlSet::NewStringGrid(ui::Form& form, ui::Parent& parent, const ui::Bounds& b, int columns,
                                               int row_height, const ui::Font& font) {
  const POINT origin = OriginOf(parent);
  HFONT f = FormOf(form).KeepFont(MakeFont(font));
  HWND h = FormOf(form).NewChild(WC_LISTVIEWW, "",
                                 LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_BORDER |
                                     WS_VSCROLL | WS_TABSTOP,
                                 origin, b, f);
  return Adopt(form, parent, std::make_unique<Win32StringGrid>(h, origin, columns, row_height));
}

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
