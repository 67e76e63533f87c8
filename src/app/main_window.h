// TForm1: the main window. Its handlers read the controls, call the core
// transactions and rules, put the results back and show the messages. The
// class is spread over files by concern: main_window.cpp (start-up and the
// serial link), main_window_controls.cpp (building the window),
// main_window_devices.cpp (the device operations), main_window_views.cpp
// (dump views and editing) and main_window_files.cpp (dump files).
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/operation_context.h"
#include "jobs/connect.h"
#include "core/chip_memory.h"
#include "core/chips.h"
#include "core/ds2430.h"
#include "core/hex_editor.h"
#include "core/search.h"
#include "core/connection.h"
#include "os/serial_port.h"
#include "ui/controls.h"
#include "ui/desktop.h"

namespace corvalen {

namespace emu {
class SimGateway;
}
class TLBar;

using TRichEdit = ui::RichEdit;

// The target device type: the selected device's chip, the DS2430 until a
// device of another family is selected.
struct chip {
  std::string name;
  int32_t spare = 0;
  int32_t data_size = 0;
  // Its row of the chip table.
  const ChipDescription* description = nullptr;
  // What the register view holds: the DS2430's application register, the
  // registers after the data memory, an add-only chip's status memory; its
  // size 0 when the chip has none of these (the view is then disabled).
  std::string register_label;
  int32_t register_start = 0;  // the address of its first byte, as the view shows it
  int32_t register_size = 0;
  bool register_writable = false;
  bool status_register = false;  // the DS2430's status byte, in the status field
};

// The window's description of a chip of the table.
chip WindowChip(const ChipDescription& description);

// One tab sheet's dump set.
struct Page {
  TRichEdit* data = nullptr;      // data memory view
  TRichEdit* reg = nullptr;       // application register view
  ui::Edit* status = nullptr;     // status register field
};

// Opens a port by name; `boot_ms` gets how long its board may need to boot.
// Opens the port `name` for what `adapter` says answers on it (SIM answers
// as that adapter's emulator).
using PortOpener =
    std::function<PortOpenResult(const std::string& name, Adapter adapter, std::unique_ptr<BytePort>*, int* boot_ms)>;

// A device operation: the transaction that runs on the gateway thread with
// nothing but its context, what the window does with what the transaction
// posts, the message that reports it done, and what puts things back when it
// fails.
struct DeviceOperation {
  OperationContext::Transaction transaction;
  ByteSink on_byte;                                   // each byte read
  std::function<void(const SearchState&)> on_search;  // the search after each code found
  std::string completed;
  std::function<void()> undo;
  // What the transaction found to say in its own words, written on the
  // gateway thread and read once it has ended: a message in place of
  // `completed` or of the result's own, and the details under it.
  struct Note {
    std::string message;
    std::string details;
  };
  std::shared_ptr<Note> note;
  // No box on success: a step that another operation follows.
  bool quiet = false;
};

class TForm1 {
 public:
  // `controls` builds the window; `clock` paces every operation; `sim`
  // serves the port name "SIM"; `desktop` shows the boxes and dialogs. The
  // connection diagram is looked for from `program_folder` (see
  // FindDataFile).
  TForm1(ui::ControlSet& controls, Clock& clock, emu::SimGateway& sim, Desktop& desktop,
         std::string program_folder = {});
  ~TForm1();

  // Shows the error report for an exception that escaped a handler, after
  // stopping a device operation that runs.
  void ReportException(const std::exception* e);
  // Asks a device operation that runs to stop before its next packet and
  // waits until its link is back; it then ends as a failure. Nothing when
  // none runs. Closing the port or the window does this first.
  void StopOperation();

  // Serial link (port opening goes through `port_opener`, replaceable in tests).
  void OpenPort();
  void ClosePort();
  void Button3Click() { OpenPort(); }
  void Button4Click() { ClosePort(); }
  void ComboBox1Change();
  void Exit1Click();

  // Device operations.
  void Button5Click();
  void Select1Click();
  void Button1Click();
  void Button2Click();
  void Button6Click();
  void Button7Click();
  void Button8Click();
  void CheckBox1Click();
  void CheckBox2Click();
  void CheckBox3Click();

  // Dump views and editing.
  void ResetDataViews();
  void ResetRegisterViews();
  void RichEdit1KeyDown(TRichEdit* sender, EditKey& key);
  void RichEdit1KeyPress(TRichEdit* sender, int& key);

  // Dump files and the About box.
  void Open1Click();
  void Save1Click();
  void Saveas1Click();
  void OpenApplicationRegister1Click();
  void SaveApplicationRegister1Click();
  void SaveApplicationRegisterAs1Click();
  void About1Click();

  const Page& ActivePage() const;

  // The window, and its controls by their design names.
  std::unique_ptr<ui::Form> form;
  ui::Panel* Panel1;
  ui::Button *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button7, *Button8;
  ui::ComboBox* ComboBox1;
  ui::Edit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6;
  ui::Picture* Image1;
  ui::Label *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9,
      *Label10, *Label11, *Label12, *Label13, *Label14;
  ui::CheckBox *CheckBox1, *CheckBox2, *CheckBox3;
  ui::StringGrid* StringGrid1;
  ui::Menu* PopupMenu1;
  ui::MenuItem* Select1;
  ui::PageControl* PageControl1;
  TRichEdit *RichEdit1, *RichEdit2, *RichEdit3, *RichEdit4, *RichEdit5, *RichEdit6;
  ui::Panel *Panel2, *Panel3;
  ui::Label *StaticText1, *StaticText2;
  ui::Menu *File1, *Help1;
  ui::MenuItem *Open1, *Save1, *Saveas1, *OpenApplicationRegister1, *SaveApplicationRegister1,
      *SaveApplicationRegisterAs1, *Exit1, *About1;
  std::array<Page, 3> pages;

  // State the window owns.
  Connection link;
  PortOpener port_opener;
  std::string lock_folder = kLockFolder;  // where the ports' UUCP lock files go
  std::string dev_folder = "/dev";         // where the port list finds adapters
  // Where a write's backup goes; empty: CORVALEN_BACKUP_DIR, else the user's
  // data folder, as for the command line.
  std::string backup_folder;
  // How the gateway is spoken to: its packets alone unless asked otherwise.
  GatewayMode gateway_mode = GatewayMode::kSpec;
  HexEditor editor;
  int32_t found_count = 0;
  // The field shows FF FF ... until a code is chosen, and so does this; no
  // device operation runs before rom_selected.
  RomCode selected_rom = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  bool rom_selected = false;
  int reset_page = 0;
  std::string data_file_name;
  std::string register_file_name;
  // Each dialog opens with the name last chosen in it, for either kind of file.
  std::string last_open_name;
  std::string last_save_name;
  std::string picture_program_folder;

 private:
  // main_window_controls.cpp
  void BuildControls();
  void BuildConnectionRow(ui::Parent& p);
  // Attaches the DS2490 or DS2482 a port field names; why not, when not.
  Result<void> OpenDevicePort(AdapterOpening opening, const std::string& name);
  void BuildDeviceRows(ui::Parent& p);
  void BuildRomList(ui::Parent& p);
  void BuildPages(ui::Parent& p);
  void BuildStatusLines();
  void ConnectHandlers();
  void BuildMenus();
  // Auto-size: the client area takes the size of what it holds.
  void FitToControls();
  std::vector<std::string> PortNames() const;

  // Why the window stopped the operation that runs; of several, the later in
  // this order counts. An error report or the window closing has said all
  // there is to say; a Disconnect has not.
  enum class StopReason { kNone, kDisconnect, kError, kClosing };

  // main_window.cpp
  void StopOperation(StopReason why);
  // A port is open, or lent to the operation that runs.
  bool PortInUse() const { return link.IsOpen() || running_; }
  MbResult ShowMessageBox(const std::string& text, const std::string& title, MbButtons buttons = MbButtons::kOk,
                          MbIcon icon = MbIcon::kNone, const std::string& details = {});
  void LoadPicture();
  void SetConnected(bool connected);
  bool connected_ = false;  // the device controls are in the connected state
  // Runs a handler; an exception is shown in a message box and the loop goes on.
  void Guarded(const std::function<void()>& handler);
  std::function<void()> GuardedHandler(void (TForm1::*handler)());

  // main_window_devices.cpp
  // Shows a new progress window, lends the link to the transaction's context
  // with copies of the selected ROM code and the chip's size, runs it off
  // this thread, then reports: on success the progress window goes before
  // the message; on a failure `undo` runs, the message shows over the
  // progress window, then the progress window goes and the port closes.
  // True when it succeeded.
  bool RunDeviceOperation(const DeviceOperation& op);
  void StartProgress();
  void EndProgress();
  bool DeviceSelected();
  void AddFoundRom(const RomCode& code);
  // The bytes of a view, or nothing after telling the user which is not hex.
  // `first_address` is the address the view's first byte stands for.
  std::optional<std::vector<uint8_t>> ViewBytes(TRichEdit* view, int count, int first_address = 0);
  bool AskLock();
  // The chip's own read and write of the data memory or the register view,
  // for every chip but the DS2430 (whose transactions are its own).
  void ReadChipRange(TRichEdit* view, int start, int size);
  void WriteChipRange(TRichEdit* view, int start, int size);
  // Asks before a write that would set a protection byte the chip (`now`)
  // does not hold; false when the user cancels (the write does not go).
  bool AskProtection(int start, const std::vector<uint8_t>& now, const std::vector<uint8_t>& bytes,
                     ProtectionConsent* consent);
  // Keeps what the chip held before a write, as the command line does (in
  // backup_folder); the file's path, or
  // nothing after telling the user why it could not be written.
  std::optional<std::string> SaveBackup(const ChipDescription& chip, int start, const std::vector<uint8_t>& bytes);
  // Enables what the selected chip has (when connected) and labels the
  // register view by what it holds.
  void ShowChipControls();

  // main_window_views.cpp
  void ResetViews(bool data);
  void ConnectViewKeys(TRichEdit* view);
  int LastLine(TRichEdit* view) const;

  // main_window_files.cpp
  void OpenDump(bool data);
  void SaveDump(bool data, bool ask_name);
  void WriteDump(bool data, const std::string& path);
  void ShowFileName(bool data);
  bool RegisterFileRefused(bool data);

  ui::ControlSet& controls_;
  emu::SimGateway& sim_;
  Desktop& desktop_;
  // The progress window while an operation runs (LBar names it meanwhile).
  std::unique_ptr<TLBar> progress_;
  OperationContext* running_ = nullptr;  // the device operation under way, if any
  StopReason stop_reason_ = StopReason::kNone;
};

// An address as a dump view's line begins with it: four hex digits.
std::string AddressText(int address);

// Puts a view's whole text back (a read that failed leaves no mixed dump).
void RestoreView(TRichEdit* view, const std::string& text);

// The error report for an exception that escaped a handler, on `desktop`.
void ReportException(Desktop& desktop, const std::exception* e);

}  // namespace corvalen

extern corvalen::chip target_chip;
extern corvalen::TForm1* Form1;
