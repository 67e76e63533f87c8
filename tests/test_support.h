// A main window on a virtual clock with the built-in simulated gateway, on a
// scripted desktop (message boxes and dialogs recorded and answered), built
// with the control set of the test program's binding: the same window tests
// run on Qt's and on the Windows controls.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dump_files.h"
#include "app/main_window.h"
#include "app/progress_window.h"
#include "app/about_box.h"
#include "emulator/sim_port.h"
#include "os/real_clock.h"
#include "temp_folder.h"
#include "ui/controls.h"
#include "ui/desktop.h"

namespace corvalen::test {

using Texts = std::vector<std::string>;

// The binding of the test program: each program links one definition.
std::unique_ptr<ui::ControlSet> NewTestControlSet();
// Handles what the window system has queued, user input included (a posted
// caret advance, a repaint).
void ProcessTestEvents();
// Delivers a keystroke to a view as the system would: its virtual key code,
// and the character it types (0 for none), with Shift held or not.
void TypeTestKey(ui::RichEdit& view, int vk, char32_t ch, bool shift = false);
// Tab (Shift+Tab with `back`) pressed on `control`, given the focus first;
// with `where_focus_is`, on whatever has the focus in its window.
void PressTestTab(ui::Control& control, bool back, bool where_focus_is = false);
// Whether `control` (or a part of it, as a combo box's edit) has its
// window's focus.
bool HasTestFocus(const ui::Control& control);
// `form` brought in front and made the active window, as a click on it
// would; and whether it is the active window, in front of the others.
void ActivateTestForm(ui::Form& form);
bool IsTestActiveForm(const ui::Form& form);

struct Box {
  std::string text;
  std::string title;
  MbButtons buttons;
  MbIcon icon;
  bool progress_shown;  // a progress window was on screen behind it
  bool port_open;
  std::string details;
  int progress_position;  // the bar behind the box, -1 when none
};

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#ifdef CORVALEN_ASSETS
// The connection diagram with its frame header claiming another size.
inline std::string DiagramClaiming(int width, int height) {
  std::ifstream asset(std::string(CORVALEN_ASSETS) + "/DS2430.jpg", std::ios::binary);
  std::string jpeg{std::istreambuf_iterator<char>(asset), {}};
  const size_t sof = jpeg.find("\xFF\xC0");
  if (sof == std::string::npos || sof + 9 > jpeg.size()) return {};
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width);
  return jpeg;
}
#endif

// Runs the test in a fresh folder, which holds the connection diagram unless
// `with_picture` is false.
class FormTest : public ::testing::Test {
 public:
  // `real_time`: pauses and polls take real time (for a pty), else virtual.
  explicit FormTest(bool with_picture = true, bool real_time = false);
  ~FormTest() override;

  // The window's actions as a user takes them, and what the user then sees.
  // Tests go through these unless the controls themselves are under test.
  void Connect(const std::string& port = "SIM");  // types the port name, presses Connect
  void Disconnect();
  bool Connected() const { return form->link.IsOpen(); }
  void Scan();
  // Selects row `r` of the ROM list ("Select ROM").
  void SelectRow(int r);
  // Scans the bus and selects the device in row `r`; forgets the boxes shown.
  void ScanAndSelect(int r = 1);
  // A mode left empty stays as its check box stands.
  void ReadData(std::optional<bool> eeprom = std::nullopt);
  void WriteData(std::optional<bool> copy = std::nullopt);
  void ReadRegister();
  void WriteRegister(std::optional<bool> lock = std::nullopt);
  void ReadStatus();
  void ShowPage(int index);
  // Sets a check box as a click would (its handler runs on a change).
  static void SetCheck(ui::CheckBox* box, bool checked);
  // A page's views and field; -1 is the active page.
  TRichEdit& DataView(int page = -1);
  TRichEdit& RegisterView(int page = -1);
  std::string Status(int page = -1) const;
  std::string Found() const;     // the device count field
  std::string Selected() const;  // the selected ROM field
  int GridRows() const;          // rows of the ROM list, the title row included
  std::string GridCell(int row, int column) const;
  emu::GatewayEmulator& gateway() { return sim.gateway; }
  // Replaces the simulated bus with devices of these serial numbers.
  std::vector<emu::Ds2430Device*> UseDevices(const std::vector<uint64_t>& serials);
  Texts BoxTexts() const;
  // The web addresses opened, in order.
  Texts Addresses() const;
  // Records a call of the desktop's as the user sees it (in boxes, dialogs).
  void Record(const ScriptedDesktop::Call& call);
  // Processes posted events (the caret advance after a typed character).
  static void Settle() { ProcessTestEvents(); }
  // A file in the test's folder.
  std::string PathOf(const std::string& name) const { return dir / name; }

  TempFolder dir;
  std::filesystem::path old_dir;
  VirtualClock clock;
  RealClock real_clock;
  emu::SimGateway sim;
  ScriptedDesktop desktop;
  std::unique_ptr<ui::ControlSet> controls;
  std::vector<Box> boxes;
  std::deque<MbResult>& answers = desktop.answers;  // answers to questions, OK when empty
  // The file dialogs shown, each with the name it opened on.
  std::vector<std::pair<FileDialogKind, std::string>> dialogs;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<TAboutBox> about;
};

}  // namespace corvalen::test
