// The Windows binding's simple controls: page controls with their sheets,
// buttons, check boxes, edits, combo boxes, labels, panels and progress bars.
#include "ui/win32/win32_form.h"

#include <algorithm>

#include "ui/mnemonics.h"

namespace corvalen {

using namespace win32ui;

namespace {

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
    const int dpi = LayoutDpi(hwnd_);
    sheets_.push_back(std::make_unique<Win32Sheet>(
        hwnd_, POINT{at.x + ToDesign(area.left, dpi), at.y + ToDesign(area.top, dpi)}, index == ActivePage()));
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
  void Notify(int code) override {
    if (code != static_cast<int>(TCN_SELCHANGE)) return;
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
  Win32ComboBox(HWND hwnd, POINT origin, int height) : Win32Control(hwnd, origin), height_(height) {
    FieldHeight(height);
  }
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
  void SetBounds(const ui::Bounds& b) override {
    Win32Control::SetBounds({b.left, b.top, b.width, b.height + kListHeight});
    height_ = b.height;
    FieldHeight(b.height);
  }
  void Rescaled() override { FieldHeight(height_); }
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
  // The closed box `design_height` high: its field is set, its borders stay.
  void FieldHeight(int design_height) {
    const int height = ToPixels(design_height, LayoutDpi(hwnd_));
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
  int height_;
};

class Win32Label : public Win32Control<ui::Label> {
 public:
  Win32Label(HWND hwnd, POINT origin, bool fits_text) : Win32Control(hwnd, origin), fits_text_(fits_text) {}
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
  bool SetCursorOver() override {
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
  void Rescaled() override {
    if (fits_text_) FitToText();
  }
  // A label fitted to its text is moved, and keeps its text's size: the
  // size in design units, scaled back, may come out a pixel short of it.
  void SetBounds(const ui::Bounds& b) override {
    Win32Control::SetBounds(b);
    if (fits_text_) FitToText();
  }
  // As wide and high as its text in its font, to the screen's pixel, and
  // wide enough for the text's ink as it is drawn, which may pass the
  // advances its extent sums.
  void FitToText() {
    const std::wstring text = Widen(WindowText(hwnd_));
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int ink = InkWidth(dc, text, static_cast<int>(size.cx), static_cast<int>(metrics.tmHeight));
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    SetPixelSize(std::max(static_cast<int>(size.cx), ink), static_cast<int>(metrics.tmHeight));
  }
  // How far from the left the text's ink reaches, drawn as the label draws
  // it in the font selected into `dc`, on a bitmap with room to its right.
  static int InkWidth(HDC dc, const std::wstring& text, int width, int height) {
    const int room = width + height;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = room;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!mem || !bitmap || !bits || room <= 0 || height <= 0) {
      if (bitmap) DeleteObject(bitmap);
      if (mem) DeleteDC(mem);
      return 0;
    }
    HGDIOBJ old_bitmap = SelectObject(mem, bitmap);
    HGDIOBJ old_font = SelectObject(mem, GetCurrentObject(dc, OBJ_FONT));
    RECT area{0, 0, room, height};
    FillRect(mem, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ::SetTextColor(mem, RGB(0, 0, 0));
    SetBkMode(mem, TRANSPARENT);
    DrawTextW(mem, text.c_str(), static_cast<int>(text.size()), &area, DT_LEFT | DT_NOPREFIX | DT_SINGLELINE | DT_NOCLIP);
    GdiFlush();
    const auto* pixels = static_cast<const uint32_t*>(bits);
    int reach = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = room - 1; x >= reach; --x) {
        if ((pixels[y * room + x] & 0xFFFFFF) != 0xFFFFFF) {
          reach = x + 1;
          break;
        }
      }
    }
    SelectObject(mem, old_font);
    SelectObject(mem, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(mem);
    return reach;
  }

 private:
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

}  // namespace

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
  return Adopt(form, parent, std::make_unique<Win32Label>(h, origin, false));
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
  HFONT f = FormOf(form).KeepFont(font);
  HWND h = FormOf(form).NewChild(L"STATIC", caption, SS_LEFT | SS_NOPREFIX | SS_NOTIFY, origin, {left, top, 1, 1}, f);
  auto label = std::make_unique<Win32Label>(h, origin, true);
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
  HFONT f = FormOf(form).KeepFont(font);
  HWND h = FormOf(form).NewChild(L"EDIT", text, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, origin, b, f);
  return Adopt(form, parent, std::make_unique<Win32Edit>(h, origin));
}

ui::ComboBox* Win32ControlSet::NewComboBox(ui::Form& form, ui::Parent& parent, const ui::Bounds& b,
                                           const ui::Font& font) {
  const POINT origin = OriginOf(parent);
  HFONT f = FormOf(form).KeepFont(font);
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

}  // namespace corvalen
