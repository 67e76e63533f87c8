// The Windows binding's pictures: the pixels given, as a 24-bit bitmap
// shown by a static control.
#include "ui/win32/win32_form.h"

namespace corvalen {

using namespace win32ui;

namespace {

// Top row first, three bytes a pixel in Windows' order (blue, green, red),
// each row a whole number of 32-bit words.
HBITMAP BitmapOf(int width, int height, const std::vector<uint8_t>& rgb) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  const size_t w = static_cast<size_t>(width);
  const size_t stride = (w * 3 + 3) & ~size_t{3};
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    BYTE* row = static_cast<BYTE*>(bits) + y * stride;
    const uint8_t* from = rgb.data() + y * w * 3;
    for (size_t x = 0; x < w; ++x) {
      row[x * 3] = from[x * 3 + 2];
      row[x * 3 + 1] = from[x * 3 + 1];
      row[x * 3 + 2] = from[x * 3];
    }
  }
  return bitmap;
}

class Win32Picture : public Win32Control<ui::Picture> {
 public:
  using Win32Control::Win32Control;
  ~Win32Picture() override {
    if (bitmap_) DeleteObject(bitmap_);
  }
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  void Clear() override { Show(nullptr); }
  bool Empty() const override { return bitmap_ == nullptr; }

 protected:
  void ShowImage(int width, int height, const std::vector<uint8_t>& rgb) override {
    Show(BitmapOf(width, height, rgb));
  }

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

}  // namespace

ui::Picture* Win32ControlSet::NewPicture(ui::Form& form, ui::Parent& parent, const ui::Bounds& b) {
  const POINT origin = OriginOf(parent);
  HWND h = FormOf(form).NewChild(L"STATIC", "", SS_BITMAP, origin, b);
  return Adopt(form, parent, std::make_unique<Win32Picture>(h, origin));
}

}  // namespace corvalen
