// What the files of the Windows binding share: a control's window and
// where it stands (Win32Holder, Win32Control), a page's sheet, the form that
// owns its controls with its menus, and the helpers every control uses.
// Each kind of control has a file of its own beside this one.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/win32/win32_controls.h"
#include "win32/text.h"

namespace corvalen::win32ui {

using win32::Narrow;
using win32::Widen;

// The design lays its windows out in the pixels of a 96-DPI screen; every
// position, size and font is scaled here by the DPI of the monitor a form
// stands on (the programs are per-monitor DPI aware), and read back in the
// design's pixels. A form moved to a monitor of another DPI lays itself out
// again (WM_DPICHANGED).
constexpr int kDesignDpi = 96;
// The DPI a window is shown at, as the system has it for that window.
int DpiOf(HWND h);
// The DPI the form of `h` (any window on it) is laid out at.
int LayoutDpi(HWND h);
inline int ToPixels(int design, int dpi) { return MulDiv(design, dpi, kDesignDpi); }
constexpr int kPointsPerInch = 72;
inline int ToDesign(int pixels, int dpi) { return MulDiv(pixels, kDesignDpi, dpi); }
// A rectangle's edges scaled, each once: what meets in the design meets on
// the screen, and a control at the design's edge stays inside it.
inline RECT ToPixels(const ui::Bounds& b, POINT origin, int dpi) {
  return {ToPixels(origin.x + b.left, dpi), ToPixels(origin.y + b.top, dpi),
          ToPixels(origin.x + b.left + b.width, dpi), ToPixels(origin.y + b.top + b.height, dpi)};
}
// A window's size for a client area of `client`, its frame as at `dpi`.
RECT FrameAround(RECT client, DWORD style, bool menu, DWORD ex_style, int dpi);

// A font of the design's, as the system makes it at `dpi`.
HFONT MakeFont(const ui::Font& font, int dpi);
// A window's text, in UTF-8.
std::string WindowText(HWND h);

inline COLORREF Ref(uint32_t rgb) {
  if (rgb == ui::kSystemButtonFace) return GetSysColor(COLOR_BTNFACE);
  if (rgb == ui::kSystemWindowText) return GetSysColor(COLOR_WINDOWTEXT);
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A press on the form's behalf, as its notification tells the form.
inline void SendClicked(HWND control) {
  SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
               reinterpret_cast<LPARAM>(control));
}


class Win32Sheet;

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
  // One sent as WM_NOTIFY, with what it carries (NM_RCLICK's point).
  virtual void Notified(const NMHDR& header) { Notify(static_cast<int>(header.code)); }
  // Colours of its own, set on `dc`: the brush for its background, or null
  // for the system's.
  virtual HBRUSH Colors(HDC /*dc*/) { return nullptr; }
  // Where a control put on this one stands in the form's client area.
  virtual POINT ChildOrigin() const = 0;
  // The cursor over the control (WM_SETCURSOR): true when it set its own.
  virtual bool SetCursorOver() { return false; }
  // Where it stands, in the design's pixels, and put there: what a form
  // moved to another DPI keeps of each control.
  virtual ui::Bounds Placed() const = 0;
  virtual void Place(const ui::Bounds& bounds) = 0;
  // Its form has been laid out at another DPI, its fonts made anew: what
  // depends on pixels beyond its place (a row height, a picture) follows.
  virtual void Rescaled() {}
  // The page's sheet this control stands on (itself for a sheet), if any:
  // what is put on it shows with that page only.
  virtual Win32Sheet* Sheet() { return sheet_; }
  void SetSheet(Win32Sheet* sheet) { sheet_ = sheet; }

 protected:
  HWND hwnd_;
  POINT origin_;
  Win32Sheet* sheet_ = nullptr;
};

template <class Interface>
class Win32Control : public Interface, public Win32Holder {
 public:
  using Win32Holder::Win32Holder;
  ui::Bounds GetBounds() const override {
    const RECT r = PixelRect();
    const int dpi = LayoutDpi(hwnd_);
    const int left = ToDesign(r.left, dpi), top = ToDesign(r.top, dpi);
    return {left - origin_.x, top - origin_.y, ToDesign(r.right, dpi) - left, ToDesign(r.bottom, dpi) - top};
  }
  void SetBounds(const ui::Bounds& b) override {
    const RECT r = ToPixels(b, origin_, LayoutDpi(hwnd_));
    // Painted afresh where it lands: the bits of where it stood may be stale
    // (a label whose caption has just changed).
    SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
  ui::Bounds Placed() const override { return this->GetBounds(); }
  void Place(const ui::Bounds& b) override { this->SetBounds(b); }
  // Where the window stands in its parent's client area, in the screen's pixels.
  RECT PixelRect() const {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(hwnd_), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  // A size in the screen's pixels, where it stands (a label fitted to its text).
  void SetPixelSize(int width, int height) {
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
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
    const int dpi = LayoutDpi(hwnd_);
    return {0, 0, ToDesign(r.right - r.left, dpi), ToDesign(r.bottom - r.top, dpi)};
  }
  void SetBounds(const ui::Bounds&) override {}
  // Its place follows its tab control's.
  void Place(const ui::Bounds&) override {}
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

class Win32MenuItem : public ui::MenuItem {
 public:
  Win32MenuItem(HMENU menu, UINT id, const Win32ControlSet& set) : menu_(menu), id_(id), set_(set) {}
  std::string Caption() const override {
    wchar_t text[256] = {};
    GetMenuStringW(menu_, id_, text, 256, MF_BYCOMMAND);
    return Narrow(text, wcslen(text));
  }
  bool Enabled() const override { return !(GetMenuState(menu_, id_, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)); }
  void SetEnabled(bool enabled) override { EnableMenuItem(menu_, id_, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED)); }
  void Click() override {
    if (Enabled() && OnClick) set_.Guard(OnClick);
  }
  UINT id() const { return id_; }

 private:
  HMENU menu_;
  UINT id_;
  const Win32ControlSet& set_;
};

class Win32Menu : public ui::Menu {
 public:
  // `next_id` gives each item a command number of the form's; `owner` is
  // the form's window, which a popup menu's choice goes to.
  Win32Menu(HMENU menu, HWND owner, std::function<UINT()> next_id, bool popup, const Win32ControlSet& set)
      : menu_(menu), owner_(owner), next_id_(std::move(next_id)), popup_(popup), set_(set) {}
  ~Win32Menu() override {
    if (popup_) DestroyMenu(menu_);  // a menu bar's menus go with its window
  }
  ui::MenuItem* AddItem(const std::string& caption) override {
    const UINT id = next_id_();
    AppendMenuW(menu_, MF_STRING, id, Widen(caption).c_str());
    items_.push_back(std::make_unique<Win32MenuItem>(menu_, id, set_));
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
  const Win32ControlSet& set_;
  std::vector<std::unique_ptr<Win32MenuItem>> items_;
};

class Win32Form : public Win32Control<ui::Form> {
 public:
  Win32Form(HWND hwnd, DWORD style, const ui::Font& font, Win32ControlSet& set, bool main_window)
      : Win32Control(hwnd, {0, 0}), style_(style), dpi_(DpiOf(hwnd)), set_(set), main_window_(main_window) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    font_ = KeepFont(font);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  // The DPI its controls are laid out at.
  int dpi() const { return dpi_; }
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
    set_.Guard(std::forward<F>(handler));
  }
  // The control of this form behind a window, or null.
  Win32Holder* HolderOf(HWND control) {
    auto c = by_id_.find(GetDlgCtrlID(control));
    return c == by_id_.end() ? nullptr : c->second;
  }
  ~Win32Form() override {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);  // and every control on it
    for (const auto& kept : fonts_) DeleteObject(kept.second);
  }
  // The client area, on the screen.
  ui::Bounds GetBounds() const override {
    RECT r{};
    GetClientRect(hwnd_, &r);
    POINT at{0, 0};
    ClientToScreen(hwnd_, &at);
    return {ToDesign(at.x, dpi_), ToDesign(at.y, dpi_), ToDesign(r.right, dpi_), ToDesign(r.bottom, dpi_)};  // from 0
  }
  void SetBounds(const ui::Bounds& b) override {
    // The client area is as large as its controls' edges reach, wherever on
    // the screen it stands.
    const int left = ToPixels(b.left, dpi_), top = ToPixels(b.top, dpi_);
    const RECT client{left, top, left + ToPixels(b.width, dpi_), top + ToPixels(b.height, dpi_)};
    const RECT r = FrameAround(client, style_, bar_ != nullptr, WS_EX_DLGMODALFRAME, dpi_);
    MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    // The frame's metrics at a DPI other than the system's (the menu bar's
    // height above all) may differ from what the frame was reckoned with:
    // the client area is measured and the window corrected.
    RECT got{};
    GetClientRect(hwnd_, &got);
    const int dx = (client.right - client.left) - got.right, dy = (client.bottom - client.top) - got.bottom;
    if (dx != 0 || dy != 0) {
      MoveWindow(hwnd_, r.left, r.top, r.right - r.left + dx, r.bottom - r.top + dy, TRUE);
    }
  }
  // The form has moved to a monitor of another DPI (WM_DPICHANGED): its
  // fonts are made anew, every control is put where the design has it at
  // the new DPI, and the window takes the place the system suggests.
  void DpiChanged(int dpi, const RECT& suggested) {
    if (dpi == dpi_ || dpi <= 0) return;
    std::vector<std::pair<Win32Holder*, ui::Bounds>> places;
    for (const auto& [id, holder] : by_id_) places.emplace_back(holder, holder->Placed());
    dpi_ = dpi;
    std::map<HFONT, HFONT> remade;
    for (auto& [design, font] : fonts_) {
      HFONT made = MakeFont(design, dpi_);
      remade[font] = made;
      std::swap(font, made);
    }
    auto refont = [&remade](HWND h) {
      auto f = remade.find(reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)));
      if (f != remade.end()) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(f->second), TRUE);
    };
    refont(hwnd_);
    for (const auto& [id, holder] : by_id_) refont(holder->hwnd());
    font_ = remade.count(font_) ? remade[font_] : font_;
    for (const auto& [old, made] : remade) DeleteObject(old);
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    for (const auto& [holder, place] : places) holder->Place(place);
    for (const auto& [holder, place] : places) holder->Rescaled();
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
  POINT ChildOrigin() const override { return {0, 0}; }
  // Shown, or brought in front and made active when it is shown already.
  void Show() override {
    ShowWindow(hwnd_, SW_SHOW);
    SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(hwnd_);
  }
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
    menus_.push_back(std::make_unique<Win32Menu>(menu, hwnd_, [this] { return static_cast<UINT>(next_id_++); }, false, set_));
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
        std::make_unique<Win32Menu>(CreatePopupMenu(), hwnd_, [this] { return static_cast<UINT>(next_id_++); }, true, set_));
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
    const RECT r = ToPixels(b, origin, dpi_);
    HWND h = CreateWindowExW(0, window_class, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                             r.right - r.left, r.bottom - r.top, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font : font_), FALSE);
    return h;
  }
  // A font of the design's at the form's DPI, kept (and made anew) with the form.
  HFONT KeepFont(const ui::Font& font) {
    fonts_.emplace_back(font, MakeFont(font, dpi_));
    return fonts_.back().second;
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
  void Notified(const NMHDR& header) {
    if (auto c = by_id_.find(static_cast<int>(header.idFrom)); c != by_id_.end()) c->second->Notified(header);
  }
  HBRUSH Colors(HWND control, HDC dc) {
    auto c = by_id_.find(GetDlgCtrlID(control));
    return c == by_id_.end() ? nullptr : c->second->Colors(dc);
  }

 private:
  DWORD style_;
  int dpi_;
  HFONT font_ = nullptr;
  std::vector<std::pair<ui::Font, HFONT>> fonts_;
  int next_id_ = 100;
  HMENU bar_ = nullptr;
  std::vector<std::unique_ptr<Win32Menu>> menus_;
  std::vector<std::unique_ptr<ui::Control>> controls_;
  std::map<int, Win32Holder*> by_id_;
  Win32ControlSet& set_;
  bool main_window_;
  ui::Button* default_button_ = nullptr;
};

inline Win32Form& FormOf(ui::Form& form) { return static_cast<Win32Form&>(form); }

// Where `parent`'s client area stands in its form's.
inline POINT OriginOf(ui::Parent& parent) { return dynamic_cast<Win32Holder&>(parent).ChildOrigin(); }

// Takes a new control into its form, on the sheet its parent stands on.
template <class T>
T* Adopt(ui::Form& form, ui::Parent& parent, std::unique_ptr<T> control) {
  if (Win32Sheet* sheet = dynamic_cast<Win32Holder&>(parent).Sheet()) {
    control->SetSheet(sheet);
    sheet->Add(control->hwnd());
  }
  return FormOf(form).Own(std::move(control));
}

}  // namespace corvalen::win32ui
