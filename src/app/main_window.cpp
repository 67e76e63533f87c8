// TForm1: start-up, the serial link's handlers and the About box.
#include "app/main_window.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "app/dump_files.h"
#include "app/jpeg_picture.h"
#include "app/settings.h"
#include "app/progress_window.h"
#include "app/about_box.h"
#include "app/window_texts.h"
#include "core/chips.h"
#include "core/ds2482_master.h"
#include "core/ds2490_master.h"
#include "core/framed_gateway.h"
#include "jobs/connect.h"
#include "emulator/ds2490_port.h"
#include "emulator/gateway_port.h"
#include "emulator/in_process_i2c_port.h"
#include "emulator/sim_port.h"
#include "os/data_files.h"
#include "os/i2c_device.h"
#if CORVALEN_USB
#include "os/usb_port.h"
#endif

corvalen::chip target_chip;
corvalen::TForm1* Form1 = nullptr;

namespace corvalen {
namespace {

std::string OpenFailureText(PortOpenStep step) {
  switch (step) {
    case PortOpenStep::kGetSettings: return Tr("port.get_settings_failed");
    case PortOpenStep::kSetSettings: return Tr("port.set_settings_failed");
    default: return Tr("port.open_failed");
  }
}

// The system's reason, with the usual way out when it is the permissions.
std::string OpenFailureDetails(const PortOpenResult& r, const std::string& name) {
  std::string details = name + ": " + r.Reason();
  if (const std::string advice = r.Advice(); !advice.empty()) details += "\n\n" + advice;
  return details;
}

// The absolute form of a UTF-8 path, as UTF-8.
std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute =
      std::filesystem::absolute(std::u8string(path.begin(), path.end()), error);
  if (error) return path;
  const std::u8string text = absolute.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

// The DS2490 or DS2482 `name` names (SIM: the built-in one on the simulated
// bus), attached to the connection; else why not, in the words the command
// line uses.
Result<void> TForm1::OpenDevicePort(AdapterOpening opening, const std::string& name) {
  const bool sim = name == emu::kSimPortName;
  if (opening == AdapterOpening::kUsbDevice) {
    if (sim) {
      link.Attach(std::unique_ptr<UsbPort>(std::make_unique<emu::Ds2490Port>(sim_.ds2490, link.clock())));
      return {};
    }
    const std::optional<UsbPlace> place = ParseUsbPlace(name);
    if (!place) return Result<void>::Failed("a DS2490's port is usb, usb:BUS:DEV or its serial (the code of the adapter's ID chip)");
#if CORVALEN_USB
    SystemStatus status;
    std::unique_ptr<UsbPort> port = OpenDs2490Port(*place, &status);
    if (!port) return Result<void>::Failed(status.Text());
    link.Attach(std::move(port));
    return {};
#elif defined(_WIN32)
    return Result<void>::Failed("the Windows programs do not drive a DS2490 yet (ds2490:SIM works)");
#else
    return Result<void>::Failed("this build has no USB support for a DS2490");
#endif
  }
  if (sim) {
    link.Attach(std::make_unique<emu::InProcessI2cPort>(sim_.ds2482, link.clock()));
    return {};
  }
  const Result<I2cPortName> parsed = ParseI2cPortName(name);
  if (!parsed.ok()) return Result<void>::Failed(parsed.reason());
  Result<std::unique_ptr<I2cPort>> device = OpenI2cDevice(parsed.value().node, parsed.value().address);
  if (!device.ok()) return Result<void>::Failed(device.reason());
  link.Attach(std::move(device).value(), parsed.value().channel);
  return {};
}

void ReportException(Desktop& desktop, const std::exception* e) {
  MessageRequest box(kTitleError, e ? e->what() : "");
  if (auto* file = dynamic_cast<const FileError*>(e)) {
    box.details = file->reason();
    // The reason stays in a log line too, whatever happens to the box.
    std::fprintf(stderr, "corvalen: %s: %s\n", e->what(), file->reason().c_str());
  }
  desktop.ShowMessage(box);
}

TForm1::TForm1(ui::ControlSet& controls, Clock& clock, emu::SimGateway& sim, Desktop& desktop,
               std::string program_folder)
    : link(clock), picture_program_folder(std::move(program_folder)), controls_(controls), sim_(sim),
      desktop_(desktop) {
  form = controls_.NewForm({"Corvalen", 402, 588, true, {ui::Face::kSansSerif, 11, false}, true});
  BuildControls();
  BuildMenus();
  port_opener = [this](const std::string& name, Adapter adapter, std::unique_ptr<BytePort>* port, int* boot_ms) {
    return emu::OpenGatewayPort(name, sim_, link.clock(), lock_folder, port, boot_ms, adapter);
  };
  FitToControls();

  // The chip first: the controls' state follows what it has.
  target_chip = WindowChip(*ChipForFamily(ds2430::kFamilyCode));
  SetConnected(false);
  reset_page = 0;
  ResetDataViews();
  ResetRegisterViews();
  LoadPicture();
  StringGrid1->SetCell(0, 0, "Index");
  StringGrid1->SetCell(1, 0, "ROM Number");
  form->CentreOnScreen();
  // Closing the window stops an operation that runs: nobody is left to see it.
  form->OnClose = [this] { StopOperation(StopReason::kClosing); };
}

TForm1::~TForm1() {
  StopOperation(StopReason::kClosing);
  EndProgress();
}

MbResult TForm1::ShowMessageBox(const std::string& text, const std::string& title, MbButtons buttons,
                                MbIcon icon, const std::string& details) {
  return desktop_.ShowMessage({title, text, buttons, icon, details});
}

void TForm1::ReportException(const std::exception* e) {
  // A box shown while an operation runs would leave it running on unseen
  // behind it: it ends now, as a failure that this box reports.
  StopOperation(StopReason::kError);
  corvalen::ReportException(desktop_, e);
}

void TForm1::StopOperation() { StopOperation(StopReason::kDisconnect); }

void TForm1::StopOperation(StopReason why) {
  if (!running_) return;
  stop_reason_ = std::max(stop_reason_, why);
  running_->Stop();
}

void TForm1::Guarded(const std::function<void()>& handler) {
  // During an operation clicks and keys wait in the queue; a press that comes
  // another way (an accessibility tool's) is not acted on at all.
  if (running_) return;
  try {
    handler();
  } catch (const std::exception& e) {
    ReportException(&e);
  } catch (...) {
    ReportException(nullptr);
  }
}

std::function<void()> TForm1::GuardedHandler(void (TForm1::*handler)()) {
  return [this, handler] { Guarded([this, handler] { (this->*handler)(); }); };
}

void TForm1::LoadPicture() {
  const std::string found = FindDataFile(kPictureFile, picture_program_folder);
  if (found.empty()) {
    ShowMessageBox(Tr("picture.missing", {kMakerWebHost}), kTitleError);
    Image1->Clear();
    return;
  }
  const ui::Bounds shown = Image1->GetBounds();
  const Result<Image> picture = DecodeJpegFile(found, shown.width, shown.height);
  if (picture.ok()) {
    Image1->SetImage(picture.value().width, picture.value().height, picture.value().rgb);
  } else {
    // A damaged picture only costs the picture.
    Image1->Clear();
    const std::string path = AbsolutePath(found);
    const std::string& why = picture.reason();
    std::fprintf(stderr, "corvalen: cannot show %s: %s\n", path.c_str(), why.c_str());
    ShowMessageBox(Tr("picture.unreadable", {path}), kTitleError,
                   MbButtons::kOk, MbIcon::kNone, why);
  }
}

// ---- Serial link --------------------------------------------------------

void TForm1::SetConnected(bool connected) {
  connected_ = connected;
  Button1->SetEnabled(connected);
  Button2->SetEnabled(connected);
  Button3->SetEnabled(!connected);
  for (ui::Button* b : {Button4, Button5, Button6, Button7, Button8}) b->SetEnabled(connected);
  const std::pair<ui::CheckBox*, void (TForm1::*)()> boxes[] = {
      {CheckBox1, &TForm1::CheckBox1Click}, {CheckBox2, &TForm1::CheckBox2Click}, {CheckBox3, &TForm1::CheckBox3Click}};
  for (auto [c, handler] : boxes) {
    c->SetEnabled(connected);
    if (!connected && c->Checked()) {
      // Unchecking runs its click handler, as the design's check box does.
      c->SetChecked(false);
      (this->*handler)();
    }
  }
  ShowChipControls();
}

void TForm1::OpenPort() {
  std::unique_ptr<BytePort> port;
  // "ds2480b:COM3" or "COM3 (DS2480B)" names an adapter; a port alone is the
  // gateway's, whose connection is exactly as designed.
  AdapterPort field = SplitAdapterPort(ComboBox1->Caption());
  GatewayMode mode = gateway_mode;
  // "fast:COM3": the gateway's framed mode, when it answers the probe.
  if (field.choice == AdapterChoice::kGateway && field.port.rfind("fast:", 0) == 0) {
    field.port.erase(0, 5);
    mode = GatewayMode::kAuto;
  }
  const std::string& name = field.port;
  // SIM answers as the adapter named does; auto finds the gateway there.
  const Adapter sim_adapter = field.choice.automatic ? Adapter::kGateway : field.choice.adapter;
  const int64_t opened_at = link.clock().NowUs();
  int boot_ms = 0;
  // A USB or I2C adapter asked for, or auto on a port that names a USB device.
  const AdapterOpening opening =
      field.choice.automatic
          ? (name != emu::kSimPortName && ParseUsbPlace(name) ? AdapterOpening::kUsbDevice : AdapterOpening::kSerialPort)
          : AdapterRow(field.choice.adapter).opens;
  if (opening != AdapterOpening::kSerialPort) {
    if (const Result<void> attached = OpenDevicePort(opening, name); !attached.ok()) {
      std::fprintf(stderr, "corvalen: cannot open port %s: %s\n", name.c_str(), attached.reason().c_str());
      ShowMessageBox(Tr("port.open_failed"), kTitleError, MbButtons::kOk, MbIcon::kNone,
                     name + ": " + attached.reason());
      return;
    }
  } else {
    const PortOpenResult opened = port_opener(name, sim_adapter, &port, &boot_ms);
    if (!opened.ok()) {
      std::fprintf(stderr, "corvalen: cannot open port %s: %s\n", name.c_str(), opened.Reason().c_str());
      ShowMessageBox(OpenFailureText(opened.step), kTitleError, MbButtons::kOk, MbIcon::kNone,
                     OpenFailureDetails(opened, name));
      return;
    }
    link.Attach(std::move(port));
  }
  SetConnected(true);
  // "vpp:COM3": the adapter's 12 V programming supply is fitted.
  link.serial().vpp = field.vpp;
  if (field.choice != AdapterChoice::kGateway || mode != GatewayMode::kSpec) {
    const bool boots = field.choice.automatic || AdapterRow(field.choice.adapter).boots;
    BusChoice choice;
    choice.adapter = field.choice;
    choice.mode = name == emu::kSimPortName ? GatewayMode::kSpec : mode;
    choice.vpp = field.vpp;
    const BusResult<BusConnection> started = StartBus(link, choice, opened_at, boots ? boot_ms : 0);
    if (!started.ok()) {
      const std::string failed = StartFailureText(field.choice, name, started.reason());
      std::fprintf(stderr, "corvalen: %s\n", failed.c_str());
      ShowMessageBox(Tr("port.adapter_setup_failed"), kTitleError, MbButtons::kOk, MbIcon::kNone, failed);
      ClosePort();
      return;
    }
    const BusConnection& connection = started.value();
    std::fprintf(stderr, "corvalen: %s on %s%s%s\n", connection.description.c_str(), name.c_str(),
                 connection.slower_because.empty() ? "" : ": ", connection.slower_because.c_str());
    return;
  }
  Gateway gw(link.serial());
  if (gw.SendSetup() != OpResult::kOk) {
    // The port's own reason under Show Details, as for every other failure.
    const IoError cause = link.PortError();
    if (!cause.empty()) std::fprintf(stderr, "corvalen: setting up the gateway: %s\n", cause.text.c_str());
    ShowMessageBox(Tr("port.gateway_setup_failed"), kTitleError, MbButtons::kOk, MbIcon::kNone, cause.text);
    ClosePort();
    return;
  }
  // Opening the port may have reset the gateway board: the first operation
  // waits until it can have booted.
  if (boot_ms > 0) link.serial().HoldOffUntil(opened_at + int64_t{boot_ms} * 1000);
}

void TForm1::ClosePort() {
  StopOperation(StopReason::kDisconnect);
  LeaveFramedMode(link.serial());
  link.Close();
  SetConnected(false);
}

void TForm1::ComboBox1Change() {
  if (PortInUse()) ClosePort();
}

void TForm1::Exit1Click() {
  if (PortInUse()) ClosePort();
  form->Close();
}

void TForm1::About1Click() {
  if (!AboutBox) return;
  if (!AboutBox->form->Visible()) AboutBox->form->CentreOnScreen();
  AboutBox->form->Show();
}

}  // namespace corvalen
