// The Windows binding's pictures: a JPEG decoded by the Windows Imaging
// Component, shown by a static control.
#include "ui/win32/win32_form.h"

#include <wincodec.h>

#include <cstdio>

#include "core/picture_size.h"
#include "os/file_io.h"

namespace corvalen {

using namespace win32ui;

namespace {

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

}  // namespace

ui::Picture* Win32ControlSet::NewPicture(ui::Form& form, ui::Parent& parent, const ui::Bounds& b) {
  const POINT origin = OriginOf(parent);
  HWND h = FormOf(form).NewChild(L"STATIC", "", SS_BITMAP, origin, b);
  return Adopt(form, parent, std::make_unique<Win32Picture>(h, origin));
}

}  // namespace corvalen
