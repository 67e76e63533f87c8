// The window's forms on the Windows controls at the DPI the Wine prefix is
// set to (tests/win32_dpi_tests.sh runs this at 96, 120 and 144): each form
// and control is where the design puts it, scaled by the DPI; none reaches
// out of its form, nor over the edge of the frame it stands in; every
// caption fits its control, and no label touches the control beside it.
// The run at 96 DPI writes the layout it saw, which the others are compared
// with. The installer's Components page, at the same DPI, shows each
// section's name whole.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "test_support.h"
#include "ui/win32/win32_controls.h"

namespace corvalen::test {
namespace {

struct Placed {
  std::string what;  // class, caption and order: the same control at every DPI
  RECT rect;         // in its form's client area, in pixels
  std::string caption;  // for the messages
};

std::string ClassOf(HWND h) {
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  std::string out;
  for (const wchar_t* c = name; *c; ++c) out.push_back(static_cast<char>(*c));
  return out;
}

int Env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Where the run at 96 DPI leaves what it saw.
std::string LayoutFile(const std::string& name) {
  const char* folder = std::getenv("CORVALEN_DPI_LAYOUTS");
  return std::string(folder && *folder ? folder : ".") + "/" + name + ".txt";
}

std::vector<Placed> ChildrenOf(HWND form) {
  std::vector<Placed> out;
  for (HWND c = GetWindow(form, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r{};
    GetWindowRect(c, &r);
    MapWindowPoints(HWND_DESKTOP, form, reinterpret_cast<POINT*>(&r), 2);
    out.push_back({ClassOf(c) + " #" + std::to_string(GetDlgCtrlID(c)), r, {}});
    wchar_t text[64] = {};
    GetWindowTextW(c, text, 64);
    for (const wchar_t* t = text; *t; ++t) out.back().caption.push_back(*t < 128 ? static_cast<char>(*t) : '?');
  }
  return out;
}

// Whether the label's text reaches past its right edge, where it is cut:
// painted as it paints itself, but wider, it shows ink beyond that edge.
bool InkPastRightEdge(HWND h) {
  RECT area{};
  GetClientRect(h, &area);
  const int width = area.right, height = area.bottom;
  if (width <= 0 || height <= 0) return false;
  const int wider = width + 2 * height;
  RECT window{};
  GetWindowRect(h, &window);
  const int frame = (window.right - window.left) - width;
  SetWindowPos(h, nullptr, 0, 0, wider + frame, window.bottom - window.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = wider;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(h);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bitmap);
  RECT all{0, 0, wider, height};
  FillRect(mem, &all, GetSysColorBrush(COLOR_BTNFACE));
  SendMessageW(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
  GdiFlush();
  const auto* pixels = static_cast<const uint32_t*>(bits);
  const uint32_t background = pixels[wider - 1] & 0xFFFFFF;  // far past any text
  bool ink = false;
  for (int y = 0; y < height && !ink; ++y) {
    for (int x = width; x < wider && !ink; ++x) ink = (pixels[y * wider + x] & 0xFFFFFF) != background;
  }
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  ReleaseDC(h, screen);
  SetWindowPos(h, nullptr, 0, 0, window.right - window.left, window.bottom - window.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return ink;
}

// The text's extent in the control's own font.
SIZE TextSize(HWND h) {
  wchar_t text[512] = {};
  const int n = GetWindowTextW(h, text, 512);
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)));
  SIZE size{};
  // Without the mnemonic's ampersand, which is not drawn.
  std::wstring shown;
  for (int i = 0; i < n; ++i) {
    if (text[i] == L'&' && i + 1 < n) ++i;
    shown.push_back(text[i]);
  }
  GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return size;
}

bool Overlap(LONG a0, LONG a1, LONG b0, LONG b1) { return a0 < b1 && b0 < a1; }

// A frame others stand in, an etched panel: the edge it draws inside its
// rectangle; -1 for any other control.
int FrameEdge(HWND h) {
  if (ClassOf(h) != "Static" || GetWindowTextLengthW(h) > 0) return -1;
  const LONG type = GetWindowLongW(h, GWL_STYLE) & SS_TYPEMASK;
  if (type == SS_ETCHEDFRAME) return GetSystemMetrics(SM_CXEDGE);
  return -1;
}

class WindowAtDpi : public FormTest {
 protected:
  void SetUp() override {
    ui::Control& main = *form->form;
    form->form->Show();
    Settle();
    dpi = GetDpiForWindow(static_cast<HWND>(Win32ControlSet::HandleOf(main)));
    ASSERT_EQ(dpi, Env("CORVALEN_EXPECT_DPI", 96)) << "the prefix's LogPixels";
  }
  // One form's layout checked, and written at 96 DPI or compared with that.
  void Check(const std::string& name, ui::Form& f) {
    HWND h = static_cast<HWND>(Win32ControlSet::HandleOf(f));
    f.Show();
    Settle();
    RECT client{};
    GetClientRect(h, &client);
    const double scale = dpi / 96.0;
    std::vector<Placed> placed = ChildrenOf(h);
    placed.insert(placed.begin(), {"client", client, {}});
    for (const Placed& p : placed) {
      if (p.what == "client") continue;
      HWND c = GetDlgItem(h, std::atoi(p.what.substr(p.what.find('#') + 1).c_str()));
      // Inside the form: nothing is cut off by its edge.
      EXPECT_GE(p.rect.left, 0) << name << ": " << p.what << " " << p.caption;
      EXPECT_GE(p.rect.top, 0) << name << ": " << p.what << " " << p.caption;
      EXPECT_LE(p.rect.right, client.right) << name << ": " << p.what << " " << p.caption;
      EXPECT_LE(p.rect.bottom, client.bottom) << name << ": " << p.what << " " << p.caption;
      // A caption fits its control.
      const std::string kind = p.what.substr(0, p.what.find(' '));
      const LONG style = GetWindowLongW(c, GWL_STYLE);
      const bool text_static = kind == "Static" && (style & SS_TYPEMASK) <= SS_RIGHT;
      if ((kind == "Button" || text_static) && GetWindowTextLengthW(c) > 0) {
        RECT area{};
        GetClientRect(c, &area);
        const SIZE text = TextSize(c);
        int room = area.right;
        if ((style & BS_TYPEMASK) == BS_AUTOCHECKBOX) room -= MulDiv(13 + 4, dpi, 96);  // the box and its gap
        EXPECT_LE(text.cx, room) << name << ": " << p.what << " " << p.caption << " is clipped";
        EXPECT_LE(text.cy, area.bottom) << name << ": " << p.what << " " << p.caption << " is clipped";
        if (text_static && (style & SS_NOTIFY)) {
          EXPECT_FALSE(InkPastRightEdge(c)) << name << ": " << p.what << " " << p.caption << " is cut at its right edge";
        }
      }
    }
    // What stands in a frame stays inside its edge, which is drawn over
    // what reaches onto it; a label keeps a pixel from the control beside it.
    for (const Placed& p : placed) {
      if (p.what == "client") continue;
      HWND c = GetDlgItem(h, std::atoi(p.what.substr(p.what.find('#') + 1).c_str()));
      if (!IsWindowVisible(c) || FrameEdge(c) >= 0) continue;
      for (const Placed& q : placed) {
        if (&q == &p || q.what == "client") continue;
        HWND o = GetDlgItem(h, std::atoi(q.what.substr(q.what.find('#') + 1).c_str()));
        if (!IsWindowVisible(o)) continue;
        const RECT& a = p.rect;
        const RECT& b = q.rect;
        const int edge = FrameEdge(o);
        if (edge >= 0) {
          if (a.left >= b.left && a.top >= b.top && a.left < b.right && a.top < b.bottom) {
            EXPECT_LE(a.right, b.right - edge) << name << ": " << p.what << " " << p.caption << " reaches the frame's edge";
            EXPECT_LE(a.bottom, b.bottom - edge) << name << ": " << p.what << " " << p.caption << " reaches the frame's edge";
          }
          continue;
        }
        const bool label = ClassOf(c) == "Static" && (GetWindowLongW(c, GWL_STYLE) & SS_NOTIFY);
        if (!label || ClassOf(o) == "SysTabControl32") continue;
        if (Overlap(a.top, a.bottom, b.top, b.bottom)) {
          EXPECT_FALSE(Overlap(a.left, a.right + 1, b.left, b.right + 1))
              << name << ": " << p.what << " " << p.caption << " (" << a.left << ".." << a.right << ") touches "
              << q.what << " " << q.caption << " (" << b.left << ".." << b.right << ")";
        }
      }
    }
    const std::string file = LayoutFile(name);
    if (dpi == 96) {
      std::ofstream out(file);
      for (const Placed& p : placed) {
        out << p.what << ' ' << p.rect.left << ' ' << p.rect.top << ' ' << p.rect.right << ' ' << p.rect.bottom << '\n';
      }
      return;
    }
    // Where it stands at 96 DPI, scaled: within a pixel and a half (each
    // edge is rounded once in the design's scaling, once by the control),
    // and 1 % for what stands on a page, whose area under the tabs is the
    // tab control's to size for its font.
    std::ifstream in(file);
    ASSERT_TRUE(in) << file << ": the run at 96 DPI writes it";
    std::map<std::string, RECT> at96;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind, id;
      RECT r{};
      words >> kind;
      if (kind != "client") words >> id;
      words >> r.left >> r.top >> r.right >> r.bottom;
      at96[kind == "client" ? kind : kind + " " + id] = r;
    }
    ASSERT_EQ(at96.size(), placed.size()) << name << ": the same controls at every DPI";
    for (const Placed& p : placed) {
      ASSERT_TRUE(at96.count(p.what)) << p.what;
      const RECT& r = at96[p.what];
      const double tolerance = 1.5 + 0.01 * std::max(r.right, r.bottom) * scale;
      EXPECT_NEAR(p.rect.left, r.left * scale, tolerance) << name << ": " << p.what << " " << p.caption;
      EXPECT_NEAR(p.rect.top, r.top * scale, tolerance) << name << ": " << p.what << " " << p.caption;
      // A label as large as its text has the size of the text in the font
      // made for the DPI, which a font's hinting keeps from scaling exactly:
      // that it fits is checked above.
      HWND c = p.what == "client" ? nullptr : GetDlgItem(h, std::atoi(p.what.substr(p.what.find('#') + 1).c_str()));
      if (c && p.what.rfind("Static", 0) == 0 && (GetWindowLongW(c, GWL_STYLE) & SS_NOTIFY)) continue;
      EXPECT_NEAR(p.rect.right, r.right * scale, tolerance) << name << ": " << p.what << " " << p.caption;
      EXPECT_NEAR(p.rect.bottom, r.bottom * scale, tolerance) << name << ": " << p.what << " " << p.caption;
    }
  }
  int dpi = 96;
};

TEST_F(WindowAtDpi, TheMainWindowIsLaidOutForTheDpi) {
  Check("main", *form->form);
  // With the EPROM modes chosen, whose labels are longer.
  Connect();
  form->CheckBox2->Click();
  form->CheckBox3->Click();
  Settle();
  ASSERT_TRUE(form->CheckBox2->Checked() && form->CheckBox3->Checked());
  Check("main-eprom", *form->form);
  form->CheckBox2->Click();
  form->CheckBox3->Click();
  // The ROM list's rows and titles scale with it.
  Scan();
  HWND list = FindWindowExW(static_cast<HWND>(Win32ControlSet::HandleOf(*form->form)), nullptr, WC_LISTVIEWW, nullptr);
  ASSERT_TRUE(list);
  RECT row{};
  row.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)));
  if (dpi == 96) {
    std::ofstream(LayoutFile("row")) << row.bottom - row.top;
  } else {
    std::ifstream in(LayoutFile("row"));
    int height = 0;
    ASSERT_TRUE(in >> height);
    EXPECT_NEAR(row.bottom - row.top, height * dpi / 96.0, 1.5);
  }
}

TEST_F(WindowAtDpi, TheAboutBoxIsLaidOutForTheDpi) { Check("about", *about->form); }

TEST_F(WindowAtDpi, TheProgressWindowIsLaidOutForTheDpi) {
  TLBar progress(*controls);
  Check("progress", *progress.form);
}

// The installer's wizard, run as a user runs it (CORVALEN_SETUP_EXE), taken
// to its Components page: each section's name shows whole in the list.
HWND WizardOf(DWORD process) {
  struct Find {
    DWORD process;
    HWND found;
  } find{process, nullptr};
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* f = reinterpret_cast<Find*>(l);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (owner != f->process || !IsWindowVisible(h) || !GetDlgItem(h, IDOK)) return TRUE;
        f->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.found;
}

HWND VisibleTreeIn(HWND wizard) {
  HWND found = nullptr;
  EnumChildWindows(
      wizard,
      [](HWND h, LPARAM l) -> BOOL {
        if (ClassOf(h) != "SysTreeView32" || !IsWindowVisible(h)) return TRUE;
        *reinterpret_cast<HWND*>(l) = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST(InstallerAtDpi, TheComponentsPageShowsEachSectionWhole) {
  const char* setup = std::getenv("CORVALEN_SETUP_EXE");
  if (!setup || !*setup) GTEST_SKIP() << "CORVALEN_SETUP_EXE names no installer";
  std::wstring command = L"\"";
  for (const char* c = setup; *c; ++c) command.push_back(static_cast<wchar_t>(*c));
  command += L"\" /CurrentUser";
  STARTUPINFOW start{};
  start.cb = sizeof(start);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process))
      << setup;
  // Through the licence and the install mode, by their default buttons.
  HWND tree = nullptr;
  for (int waited = 0; waited < 30000 && !tree; waited += 100) {
    Sleep(100);
    HWND wizard = WizardOf(process.dwProcessId);
    if (!wizard) continue;
    tree = VisibleTreeIn(wizard);
    HWND next = GetDlgItem(wizard, IDOK);
    if (!tree && waited % 1000 == 0 && IsWindowEnabled(next)) {
      PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(next));
    }
  }
  if (tree) {
    Sleep(300);  // the page drawn
    RECT client{};
    GetClientRect(tree, &client);
    // The item's rectangle is asked for in the installer's own memory.
    void* remote = VirtualAllocEx(process.hProcess, nullptr, sizeof(RECT), MEM_COMMIT, PAGE_READWRITE);
    int items = 0;
    for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
         item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
      RECT text{};
      *reinterpret_cast<HTREEITEM*>(&text) = item;
      WriteProcessMemory(process.hProcess, remote, &text, sizeof(text), nullptr);
      ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(remote)));
      ReadProcessMemory(process.hProcess, remote, &text, sizeof(text), nullptr);
      EXPECT_LE(text.right, client.right) << "section " << items << "'s name is cut: it ends at " << text.right
                                          << " in a list " << client.right << " wide";
      ++items;
    }
    EXPECT_EQ(items, 2) << "the programs and the PATH";
    VirtualFreeEx(process.hProcess, remote, 0, MEM_RELEASE);
  }
  TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_TRUE(tree) << "the installer showed no Components page";
}

}  // namespace
}  // namespace corvalen::test
