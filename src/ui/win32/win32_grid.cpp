// The Windows binding's grid, on a list view in report mode.
#include "ui/win32/win32_form.h"

#include <algorithm>

namespace corvalen {

using namespace win32ui;

namespace {

// The grid on a list view in report mode: its header is the title row, its
// items the data rows, made `row_height` high by a small image list.
class Win32StringGrid : public Win32Control<ui::StringGrid> {
 public:
  Win32StringGrid(HWND hwnd, POINT origin, int columns, int row_height)
      : Win32Control(hwnd, origin), row_height_(row_height) {
    SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    FitRows();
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
  void SetColumnWidth(int column, int width) override {
    widths_.resize(std::max<size_t>(widths_.size(), static_cast<size_t>(column) + 1), -1);
    widths_[static_cast<size_t>(column)] = width;
    SendMessageW(hwnd_, LVM_SETCOLUMNWIDTH, column, ToPixels(width, LayoutDpi(hwnd_)));
  }
  void Rescaled() override {
    FitRows();
    for (size_t c = 0; c < widths_.size(); ++c) {
      if (widths_[c] >= 0) SetColumnWidth(static_cast<int>(c), widths_[c]);
    }
  }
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
  // A right click: the list view says where, in its client area.
  void Notified(const NMHDR& header) override {
    if (header.code != NM_RCLICK) return;
    ContextAt(reinterpret_cast<const NMITEMACTIVATE&>(header).ptAction);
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

  // Rows are as high as the small images (or the font): the grid lines may
  // add to that, so one row is measured and the images corrected.
  void FitRows() {
    const int wanted = ToPixels(row_height_, LayoutDpi(hwnd_));
    const int rows = RowCount();
    SetImageHeight(wanted);
    SetRowCount(std::max(rows, 2));
    if (const int off = RowHeight() - wanted; off != 0 && wanted - off > 0) SetImageHeight(wanted - off);
    SetRowCount(rows);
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

  int row_height_;           // in the design's pixels
  std::vector<int> widths_;  // the columns' widths, as the window code set them
  HIMAGELIST images_ = nullptr;
};

}  // namespace

ui::StringGrid* Win32ControlSet::NewStringGrid(ui::Form& form, ui::Parent& parent, const ui::Bounds& b, int columns,
                                               int row_height, const ui::Font& font) {
  const POINT origin = OriginOf(parent);
  HFONT f = FormOf(form).KeepFont(font);
  HWND h = FormOf(form).NewChild(WC_LISTVIEWW, "",
                                 LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_BORDER |
                                     WS_VSCROLL | WS_TABSTOP,
                                 origin, b, f);
  return Adopt(form, parent, std::make_unique<Win32StringGrid>(h, origin, columns, row_height));
}

}  // namespace corvalen
