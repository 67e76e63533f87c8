// Takes the Windows guide's every-chip screenshots: the real window on the
// Windows controls (run it under Wine on an X server), a DS2431 and a
// DS28EC20 on the built-in gateway, each picture the window's own pixels as
// a BMP (convert them to PNG afterwards).
//   xvfb-run -a build-windows/wine-run-windows build-windows/win32_screenshots.exe Z:/tmp/shots
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/main_window.h"
#include "core/dump_layout.h"
#include "core/onewire.h"
#include "emulator/sim_port.h"
#include "os/real_clock.h"
#include "ui/desktop.h"
#include "ui/win32/win32_controls.h"

using namespace corvalen;

namespace {

void Settle() {
  for (int i = 0; i < 50; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

// The window with its frame, as the screen shows it, into a 24-bit BMP.
void Shoot(ui::Form& form, const std::string& path) {
  Settle();
  HWND window = static_cast<HWND>(Win32ControlSet::HandleOf(form));
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  const int stride = (w * 3 + 3) / 4 * 4;
  std::string pixels(static_cast<size_t>(stride) * h, '\0');
  GetDIBits(memory, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info, sizeof info, 1, out);
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    std::fclose(out);
    std::printf("%s\n", path.c_str());
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

RomCode FamilyRom(uint8_t family, uint64_t serial) {
  RomCode code = emu::MakeRom(serial);
  code[0] = family;
  code[7] = Crc8(code.data(), 7);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  SetCurrentDirectoryA(CORVALEN_ASSETS);  // the diagram, as in a build folder
  RealClock clock;
  emu::SimGateway sim;
  ScriptedDesktop desktop;  // the boxes answer themselves
  Win32ControlSet controls;
  TForm1 form(controls, clock, sim, desktop);
  Form1 = &form;
  form.backup_folder = folder + "/backups";  // not the user's own
  form.form->Show();
  sim.gateway.bus.devices.clear();
  sim.gateway.bus.AddChip(FamilyRom(0x2D, 0x2431A5));
  sim.gateway.bus.AddChip(FamilyRom(0x43, 0x28EC20));
  form.ComboBox1->SetCaption("SIM");
  form.Button3Click();
  form.Button5Click();
  form.StringGrid1->SetRow(1);
  form.Select1Click();
  const char text[] = "A DS2431 in the window: 128 bytes, its registers below.";
  for (int k = 0; text[k]; ++k) PutByte(*form.RichEdit1, 16 + k, static_cast<uint8_t>(text[k]));
  form.Button2Click();
  form.PageControl1->SetActivePage(1);
  form.Button1Click();
  form.Button6Click();
  form.RichEdit2->SetSelStart(0);
  Shoot(*form.form, folder + "/windows-ds2431.bmp");

  form.StringGrid1->SetRow(2);
  form.Select1Click();
  form.PageControl1->SetActivePage(0);
  const char more[] = "2560 bytes of a DS28EC20, scrolled to its end.";
  const int end = target_chip.data_size - static_cast<int>(sizeof more) + 1;
  for (int k = 0; more[k]; ++k) PutByte(*form.RichEdit1, end + k, static_cast<uint8_t>(more[k]));
  form.Button2Click();
  form.Button6Click();
  form.RichEdit4->SetSelStart(0);
  // The view's end: its last line at the foot of the box.
  form.RichEdit1->SetSelStart(DumpLayout::HexPos(target_chip.data_size - 1));
  HWND data_view = static_cast<HWND>(Win32ControlSet::HandleOf(*form.RichEdit1));
  SendMessageW(data_view, EM_SCROLLCARET, 0, 0);
  RedrawWindow(static_cast<HWND>(Win32ControlSet::HandleOf(*form.form)), nullptr, nullptr,
               RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Shoot(*form.form, folder + "/windows-ds28ec20.bmp");
  form.ClosePort();
  Form1 = nullptr;
  return 0;
}
