#include "cli/session.h"

#include <algorithm>
#include <iterator>

#include "cli/command_io.h"
#include "core/byte_trace.h"
#include "core/ds2482_master.h"
#include "core/framed_gateway.h"
#include "core/hex_text.h"
#include "core/ds2490_master.h"
#include "emulator/ds2490_port.h"
#include "emulator/gateway_port.h"
#include "emulator/in_process_i2c_port.h"
#include "os/i2c_device.h"
#include "os/serial_port.h"
#if CORVALEN_USB
#include "os/usb_port.h"
#endif

namespace corvalen::cli {
namespace {

bool IsDs2430(const RomCode& rom) { return rom[0] == ds2430::kFamilyCode; }

// A code that fails its CRC may be a chip's own or noise's, so no command
// addresses it; it is named wherever the search passes it over.
constexpr const char* kBadCodeText = "failed its ROM CRC (noise on the bus, a bad contact or a faulty chip)";

std::string ResultText(OpResult r) {
  switch (r) {
    case OpResult::kSendFailed: return "a packet could not be sent (is the gateway still plugged in?)";
    case OpResult::kNoReply: return "no reply from the gateway";
    case OpResult::kBadReply: return "a garbled reply (more than one byte answered a read)";
    case OpResult::kTwoOnes: return "no device answered (both search bits read 1)";
    case OpResult::kBadCrc: return "a ROM code failed its CRC (noise on the bus, or a bad contact)";
    case OpResult::kBusChanged: return "the bus changed during the search (a device left or arrived); scan again";
    case OpResult::kBadCrc16: return "a CRC16 from the chip was wrong (noise on the bus)";
    case OpResult::kBadCrc8: return "a CRC8 from the chip was wrong (noise on the bus)";
    case OpResult::kReadsDiffer: return "two reads of the same bytes differed (noise on the bus)";
    case OpResult::kScratchpadMismatch: return "the scratchpad did not hold what was sent (noise on the bus)";
    case OpResult::kWriteProtected: return "the chip kept its bytes: the page is write-protected or in EPROM mode";
    case OpResult::kCopyRefused: return "the chip refused the copy";
    case OpResult::kNeedsConsent: return "the write would set protection, which cannot be undone; it needs consent";
    case OpResult::kReadOnlyChip: return "programming the chip needs a 12 V pulse this adapter was not said to give (--vpp)";
    case OpResult::kOutOfRange: return "the range lies outside the chip's memory";
    case OpResult::kNeedsOverdrive: return "the chip answers only at overdrive, which this adapter does not run";
    case OpResult::kStopped: return "stopped before its next packet";
    case OpResult::kNoPresence: return "no device answered the reset";
    case OpResult::kShorted: return "the 1-Wire bus is shorted";
    case OpResult::kAdapterFault: return "the adapter answered as no working adapter does";
    case OpResult::kBitsOnlyClear: return "an EPROM byte would need a bit set again: its bits only go from 1 to 0";
    case OpResult::kNotProgrammed: return "an EPROM byte did not program under its 12 V pulse";
    case OpResult::kOk: break;
  }
  return "done";
}

// The hint towards the serial adapters that are no gateway, from the adapter
// table: "a DS2480B or a passive adapter needs --adapter ds2480b or
// --adapter passive, or --adapter auto to look for one".
std::string OtherAdaptersHint() {
  std::string names, options;
  for (Adapter adapter : NamedAdapters(AdapterOpening::kSerialPort)) {
    if (AdapterRow(adapter).boots) continue;
    names += (names.empty() ? "a " : " or a ") + AdapterName(adapter);
    options += (options.empty() ? "--adapter " : " or --adapter ") + AdapterWord(adapter);
  }
  return names + " needs " + options + ", or --adapter auto to look for one";
}

std::string StepText(PortOpenStep step) {
  switch (step) {
    case PortOpenStep::kGetSettings: return "reading the settings of";
    case PortOpenStep::kSetSettings: return "setting up";
    case PortOpenStep::kOpen:
    case PortOpenStep::kOk: break;
  }
  return "opening";
}

}  // namespace

// The DS2490 of --port: the simulated one behind SIM, else the one the port
// names through libusb.
int Session::OpenUsb() {
  if (options_->port == emu::kSimPortName) {
    link_.Attach(std::unique_ptr<UsbPort>(std::make_unique<emu::Ds2490Port>(sim_.ds2490, link_.clock())));
    return kExitOk;
  }
  const std::optional<UsbPlace> place = ParseUsbPlace(options_->port);
  if (!place) {
    console_.Error("opening port " + options_->port + ": a DS2490's port is usb, usb:BUS:DEV or its serial (" +
                   "the code of the adapter's ID chip)");
    return kExitLink;
  }
#if CORVALEN_USB
  SystemStatus status;
  std::unique_ptr<UsbPort> port = OpenDs2490Port(*place, &status);
  if (!port) {
    console_.Error("opening port " + options_->port + ": " + status.Text());
    return kExitLink;
  }
  link_.Attach(std::move(port));
  return kExitOk;
#else
  console_.Error("opening port " + options_->port + ": this build has no USB support");
  return kExitLink;
#endif
}

Session::Session(const Options& options, Console& console, Clock& clock)
    : options_(&options), console_(console), link_(clock), bus_(link_.NewMaster()) {}

Session::~Session() { LeaveFramedMode(link_.serial()); }

int Session::Open() {
  if (preparing_) return kExitPrepared;
  if (open_) return kExitOk;
  shallow_idle_ = std::make_unique<ShallowIdle>();
  std::unique_ptr<BytePort> port;
  const int64_t opened_at = link_.clock().NowUs();
  int board_boot_ms = 0;
  const AdapterChoice choice = options_->adapter;
  // A USB adapter asked for, or auto on a port that names a USB device.
  const bool sim = options_->port == emu::kSimPortName;
  const bool usb = choice.automatic ? !sim && ParseUsbPlace(options_->port).has_value()
                                    : AdapterRow(choice.adapter).opens == AdapterOpening::kUsbDevice;
  if (usb) {
    if (const int rc = OpenUsb(); rc != kExitOk) return rc;
  } else if (!choice.automatic && AdapterRow(choice.adapter).opens == AdapterOpening::kI2cBus) {
    if (const int rc = OpenI2c(); rc != kExitOk) return rc;
  } else {
    // SIM answers as the adapter asked for does; auto finds the gateway there.
    const Adapter sim_adapter = choice.automatic ? Adapter::kGateway : choice.adapter;
    if (PortOpenResult r = emu::OpenGatewayPort(options_->port, sim_, link_.clock(), kLockFolder, &port,
                                                &board_boot_ms, sim_adapter);
        !r.ok()) {
      // COM3 on Linux is /dev/ttyS2: the message names what was opened.
      std::string shown = options_->port;
      if (ComPortNumber(shown)) {
        const std::string device = PortDevicePath(shown);
        if (!device.empty() && device[0] == '/') shown += " (" + device + ")";
      }
      console_.Error(StepText(r.step) + " port " + shown + ": " + r.Reason());
      if (const std::string advice = r.Advice(); !advice.empty()) console_.Error(advice);
      return kExitLink;
    }
    if (console_.verbose() >= 2) {
      port = std::make_unique<TracingPort>(std::move(port), link_.clock(),
                                           [this](const std::string& line) { console_.Trace(line); });
    }
    link_.Attach(std::move(port));
  }
  console_.Step("opened port " + options_->port);
  open_ = true;
  // Only a board that boots (the gateway's Arduino) needs its boot time;
  // auto tries the gateway first.
  const bool boots = choice.automatic || AdapterRow(choice.adapter).boots;
  board_boot_ms_ = boots ? board_boot_ms : 0;
  opened_at_us_ = opened_at;
  const int boot_ms = options_->boot_wait_ms >= 0 ? options_->boot_wait_ms : board_boot_ms_;
  BusChoice bus_choice{choice, options_->gateway_mode, options_->fast_baud, options_->overdrive, options_->vpp};
  // The built-in gateway has no framed mode to probe for.
  if (options_->port == emu::kSimPortName && bus_choice.mode == GatewayMode::kAuto) bus_choice.mode = GatewayMode::kSpec;
  console_.Step(choice.automatic ? "looking for an adapter" : "starting the " + AdapterName(choice.adapter));
  BusResult<BusConnection> started = StartBus(link_, bus_choice, opened_at, boot_ms);
  bus_ = link_.NewMaster();
  if (!started.ok()) {
    last_cause_ = StartFailureText(choice, options_->port, started.reason());
    console_.Error(last_cause_);
    link_lost_ = true;
    return kExitLink;
  }
  connection_ = std::move(started).value();
  // The board's boot is the gateway's alone: an adapter that auto found
  // has none, whatever its probe brought back.
  if (!AdapterRow(connection_.adapter).boots) board_boot_ms_ = 0;
  if (choice == AdapterChoice::kAuto) console_.Note("found a " + connection_.description + " on " + options_->port);
  else if (connection_.framed) console_.Note(connection_.description + " on " + options_->port);
  if (!connection_.slower_because.empty())
    console_.Note(connection_.description + ": " + connection_.slower_because);
  return kExitOk;
}

int Session::OpenI2c() {
  const std::string& text = options_->port;
  if (text == emu::kSimPortName) {
    link_.Attach(std::make_unique<emu::InProcessI2cPort>(sim_.ds2482, link_.clock()));
    return kExitOk;
  }
  const Result<I2cPortName> name = ParseI2cPortName(text);
  if (!name.ok()) {
    console_.Error("opening port " + text + ": " + name.reason());
    return kExitLink;
  }
  Result<std::unique_ptr<I2cPort>> device = OpenI2cDevice(name.value().node, name.value().address);
  if (!device.ok()) {
    console_.Error("opening port " + text + ": " + device.reason());
    return kExitLink;
  }
  link_.Attach(std::move(device).value(), name.value().channel);
  return kExitOk;
}

int Session::Input(const Options& o, std::vector<uint8_t>* bytes) {
  if (auto had = inputs_.find(&o); had != inputs_.end()) {
    *bytes = had->second;
    return kExitOk;
  }
  if (int rc = LoadInput(o, console_, bytes); rc != kExitOk) return rc;
  inputs_[&o] = *bytes;
  return kExitOk;
}

int Session::Scan(std::vector<RomCode>* found, std::vector<RomCode>* bad) {
  SearchState search;
  found->clear();
  bad->clear();
  auto progress = [this, found, bad](int percent) {
    console_.Progress("scanning, device " + std::to_string(found->size() + bad->size() + 1), percent);
  };
  // The search goes on past a code that fails its CRC: its branch is walked
  // all the same, and the devices after it are good ones.
  const OpResult r = SearchAll(*bus_, search, progress, [found, bad](OpResult pass, const SearchState& state) {
    if (pass == OpResult::kBadCrc) bad->push_back(state.search_code);
    if (pass != OpResult::kOk) return pass == OpResult::kBadCrc;
    found->push_back(state.search_code);
    return true;
  });
  // An empty bus reads as two ones on the very first bit: no device, not a
  // fault. Later, a device went away in the middle of its code.
  const bool empty = r == OpResult::kTwoOnes && found->empty() && search.two_ones_at == 0;
  if (r == OpResult::kTwoOnes && !empty) {
    console_.Error("scanning: a device stopped answering at bit " + std::to_string(search.two_ones_at) +
                   " of its code (a bad contact?)");
    return kExitLink;
  }
  if (r == OpResult::kBusChanged) {
    console_.Error("scanning: " + RomHex(search.search_code) + " answered twice: " + ResultText(r));
    return kExitLink;
  }
  if (r != OpResult::kOk && !empty) return Failed("scanning", r);
  console_.EndProgress();
  for (const RomCode& code : *bad)
    console_.Error("scanning: " + RomHex(code) + " " + kBadCodeText + "; passed over");
  if (auto* ds2480b = dynamic_cast<Ds2480bMaster*>(bus_.get()); ds2480b && ds2480b->alarm())
    console_.Note("the DS2480B saw an alarming presence pulse: a device on the bus has its alarm flag set");
  // A boot loader answers every byte: its answers read as ones, and the
  // search of a bus full of chips as an empty bus.
  if (HeardBootLoader()) return Failed("scanning", OpResult::kBadReply);
  // What echoes every packet (a passive adapter) answers a read packet with
  // its own byte, which reads as ones: an empty bus only a gateway can tell.
  if (empty && link_.adapter() == Adapter::kGateway && options_->port != emu::kSimPortName &&
      AnswersAGatewayReset(link_.serial())) {
    last_cause_ = "what is on " + options_->port + " echoes the packets it is sent, as no gateway does";
    console_.Error("scanning: " + last_cause_);
    console_.Error("nothing answered as a gateway does: " + OtherAdaptersHint());
    link_lost_ = true;
    return kExitLink;
  }
  return kExitOk;
}

int Session::Found(std::vector<RomCode>* found) {
  if (!found_) {
    std::vector<RomCode> codes, bad;
    if (int rc = Scan(&codes, &bad); rc != kExitOk) return rc;
    found_ = std::move(codes);
    bad_codes_ = std::move(bad);
  }
  *found = *found_;
  return kExitOk;
}

bool Session::HeardBootLoader() {
  // The gateway answers nothing but reads, so a byte dropped before a read
  // packet was never asked for.
  // Noise long after the boot time is another matter.
  const int64_t boot_window_us = (int64_t{board_boot_ms_} + 2000) * 1000;
  return options_->boot_wait_ms == 0 && board_boot_ms_ > 0 && link_.serial().discarded_bytes > 0 &&
         link_.clock().NowUs() - opened_at_us_ < boot_window_us;
}

std::string DeviceText(const RomCode& rom) {
  const ChipDescription* chip = ChipForFamily(rom[0]);
  return RomHex(rom) + "  " + (chip ? std::string(chip->name) : "unknown family " + HexText(rom[0]));
}

namespace {

std::string Listing(const std::vector<RomCode>& found) {
  std::string list;
  for (const RomCode& r : found) list += "\n  " + DeviceText(r);
  return list;
}

}  // namespace

int Session::DevicesOf(const ChipDescription* chip, std::vector<Device>* devices, const ChipDescription** chosen) {
  std::vector<RomCode> found;
  if (int rc = Found(&found); rc != kExitOk) return rc;
  if (!chip) {
    std::vector<const ChipDescription*> kinds;
    for (const RomCode& rom : found) {
      const ChipDescription* c = ChipForFamily(rom[0]);
      if (c && std::find(kinds.begin(), kinds.end(), c) == kinds.end()) kinds.push_back(c);
    }
    if (kinds.size() > 1) {
      console_.Error("the bus holds " + std::to_string(kinds.size()) +
                     " kinds of chip; name the one to write with --chip:" + Listing(found));
      return kExitNoDevice;
    }
    chip = kinds.empty() ? nullptr : kinds[0];
  }
  *chosen = chip;
  devices->clear();
  for (const RomCode& rom : found) {
    const Device d = DeviceOf(rom);
    if (chip && d.chip == chip) {
      devices->push_back(d);
    } else if (chip && d.chip) {
      console_.Result(RomHex(rom) + " skipped: a " + d.chip->name + ", not a " + chip->name);
    } else if (chip) {
      console_.Result(RomHex(rom) + " skipped: family " + HexText(rom[0]) + " is not a " + chip->name);
    }
  }
  if (!chip) {
    console_.Error(found.empty() ? "no device on the bus" : "no memory chip on the bus; found:" + Listing(found));
    return kExitNoDevice;
  }
  return kExitOk;
}

int Session::CheckRom(const std::string& ds2430_command) {
  if (!options_->rom) return kExitOk;
  const RomCode& rom = *options_->rom;
  const ChipDescription* chip = ChipForFamily(rom[0]);
  if (ds2430_command.empty()) {
    if (chip) return kExitOk;
    console_.Error("device " + RomHex(rom) + " is of family " + HexText(rom[0]) + ", no memory chip this tool knows");
    return kExitNoDevice;
  }
  if (IsDs2430(rom)) return kExitOk;
  console_.Error("device " + RomHex(rom) + " is no DS2430 " +
                 (chip ? std::string("but a ") + chip->name + ": " + ds2430_command + " works on the DS2430 only"
                       : "(family " + HexText(rom[0]) + ", not 14)"));
  return kExitNoDevice;
}

int Session::Choose(Device* device) {
  if (int rc = CheckRom(); rc != kExitOk) return rc;
  const Kind kind{[](const RomCode& r) { return ChipForFamily(r[0]) != nullptr; }, "memory chip", "memory chips", "",
                  "is no memory chip this tool knows"};
  if (int rc = ChooseAmong(kind, &device->rom); rc != kExitOk) return rc;
  *device = DeviceOf(device->rom);
  return kExitOk;
}

int Session::ChooseDs2430(RomCode* rom, const std::string& command) {
  if (int rc = CheckRom(command); rc != kExitOk) return rc;
  const std::string only = "(" + command + " works on the DS2430 only)";
  return ChooseAmong({IsDs2430, "DS2430", "DS2430 devices", " " + only, "is no DS2430 " + only}, rom);
}

int Session::ChooseAmong(const Kind& kind, RomCode* rom) {
  // A chip named by a good code is confirmed by one search pass that
  // follows its code, whatever else is on the bus; the whole search comes
  // only to say what is there instead.
  // The steps of a run share that pass as they share the search.
  if (options_->rom && !options_->index && !found_ && RomCrcValid(*options_->rom) && kind.fits(*options_->rom)) {
    bool present = named_rom_answered_;
    if (!present) {
      if (const OpResult r = SearchFor(*bus_, *options_->rom, &present); r != OpResult::kOk)
        return Failed("scanning", r);
    }
    if (present) {
      named_rom_answered_ = true;
      *rom = *options_->rom;
      return kExitOk;
    }
  }
  std::vector<RomCode> found;
  if (int rc = Found(&found); rc != kExitOk) return rc;
  const std::string list = Listing(found);
  if (options_->index) {
    if (int rc = ByIndex(found, rom); rc != kExitOk) return rc;
    if (kind.fits(*rom)) return kExitOk;
    console_.Error("device " + std::to_string(*options_->index) + ", " + DeviceText(*rom) + ", " + kind.not_one);
    return kExitNoDevice;
  }
  if (options_->rom) {
    if (std::find(found.begin(), found.end(), *options_->rom) != found.end()) {
      *rom = *options_->rom;
      return kExitOk;
    }
    if (std::find(bad_codes_.begin(), bad_codes_.end(), *options_->rom) != bad_codes_.end()) {
      console_.Error("device " + RomHex(*options_->rom) + " " + kBadCodeText + ": it is not used");
      return kExitNoDevice;
    }
    console_.Error("device " + RomHex(*options_->rom) + " is not on the bus" +
                   (found.empty() ? std::string(" (no device answered)") : "; found:" + list));
    return kExitNoDevice;
  }
  std::vector<RomCode> fitting;
  std::copy_if(found.begin(), found.end(), std::back_inserter(fitting), kind.fits);
  if (fitting.size() == 1) {
    *rom = fitting[0];
    return kExitOk;
  }
  console_.Error(found.empty()     ? "no device on the bus"
                 : fitting.empty() ? "no " + kind.one + " on the bus" + kind.note + "; found:" + list
                                   : std::to_string(fitting.size()) + " " + kind.several +
                                         " on the bus; name one with --rom:" + list);
  return kExitNoDevice;
}

int Session::ByIndex(const std::vector<RomCode>& found, RomCode* rom) {
  const size_t n = static_cast<size_t>(*options_->index);
  if (n <= found.size()) {
    *rom = found[n - 1];
    return kExitOk;
  }
  console_.Error("no device " + std::to_string(n) + ": the bus holds " + std::to_string(found.size()) +
                 (found.empty() ? std::string() : ":" + Listing(found)));
  return kExitNoDevice;
}

bool Session::StillThere(const RomCode& rom) {
  bool present = false;
  return SearchFor(*bus_, rom, &present) != OpResult::kOk || present;
}

int Session::ConfirmAnswered(const RomCode& rom, const std::vector<uint8_t>& bytes, const std::string& step) {
  NoteRead(bytes);
  return ConfirmReads(rom, step);
}

void Session::NoteRead(const std::vector<uint8_t>& bytes) {
  if (!bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; }))
    unconfirmed_ = true;
}

int Session::ConfirmReads(const RomCode& rom, const std::string& step) {
  if (!unconfirmed_) return kExitOk;
  unconfirmed_ = false;
  if (StillThere(rom)) return kExitOk;
  last_cause_ = "the chip has gone: it no longer answers the search, so its FF bytes are an empty bus's";
  console_.Error(step + ": " + last_cause_);
  return kExitNoDevice;
}

int Session::Failed(const std::string& step, OpResult r) {
  const IoError cause = link_.PortError();
  if (HeardBootLoader() && r != OpResult::kSendFailed) {
    last_cause_ = "the gateway sent " + std::to_string(link_.serial().discarded_bytes) +
                  " bytes nobody asked for, as a board's boot loader does for a second or so after its "
                  "port opens (an Arduino resets then): its answers are no data. Leave out --boot-wait 0, "
                  "or give the board its time with --boot-wait 1500";
    console_.Error(step + ": " + last_cause_);
    link_lost_ = true;
    return kExitLink;
  }
  // An adapter's own words say more than the result's.
  const std::string& said = bus_->cause();
  last_cause_ = (said.empty() || r == OpResult::kStopped ? ResultText(r) : said) +
                (cause.empty() ? "" : " (" + cause.text + ")");
  console_.Error(step + ": " + last_cause_);
  // The packets went out and nothing ever answered them: most likely no
  // gateway is there at all.
  if (r == OpResult::kNoReply && link_.adapter() == Adapter::kGateway && link_.serial().replies == 0 &&
      options_->port != emu::kSimPortName)
    console_.Error("nothing answered as a gateway does: " + OtherAdaptersHint());
  if (r == OpResult::kSendFailed || r == OpResult::kNoReply || r == OpResult::kBadReply ||
      r == OpResult::kAdapterFault)
    link_lost_ = true;
  return r == OpResult::kTwoOnes || r == OpResult::kNoPresence ? kExitNoDevice : kExitLink;
}

namespace {
constexpr const char* kGoneText = "the chip has gone: it no longer answers the search";
}  // namespace

bool Session::LeftTheBus(const RomCode& rom, OpResult r) {
  switch (r) {
    case OpResult::kTwoOnes:
    case OpResult::kNoPresence:
    case OpResult::kBadCrc16:
    case OpResult::kBadCrc8:
    case OpResult::kReadsDiffer:
    case OpResult::kScratchpadMismatch:
    case OpResult::kWriteProtected:
    case OpResult::kCopyRefused: break;
    default: return false;  // the link's, or refused before the bus
  }
  return !StillThere(rom);
}

int Session::ConfirmPresent(const RomCode& rom, const std::string& step) {
  if (StillThere(rom)) return kExitOk;
  last_cause_ = kGoneText;
  console_.Error(step + ": " + last_cause_);
  return kExitNoDevice;
}

int Session::Gone(const std::string& step, const ChipDescription& chip, OpResult r, const ChipFault& fault) {
  last_cause_ = kGoneText;
  if (r == OpResult::kCopyRefused)
    last_cause_ += ", and did not confirm the copy to " + FaultPlace(chip, fault) + " (its bytes may have landed)";
  console_.Error(step + ": " + last_cause_);
  return kExitNoDevice;
}

int Session::WriteFailed(const RomCode& rom, const ChipDescription& chip, const WriteOutcome& w) {
  const std::string step = RomHex(rom) + ": " + w.StepText();
  if (w.ChipLayer()) return ChipFailed(step, rom, chip, w.result, w.fault);
  if (LeftTheBus(rom, w.result)) return Gone(step, chip, w.result, w.fault);
  return Failed(step, w.result);
}

int Session::ChipFailed(const std::string& step, const RomCode& rom, const ChipDescription& chip, OpResult r,
                        const ChipFault& fault) {
  // What a chip that left gives (ones for its bytes, its CRCs and its
  // answer to a copy) reads as noise or a refusal: the search tells.
  if (LeftTheBus(rom, r)) return Gone(step, chip, r, fault);
  std::string text = FaultText(chip, r, fault);
  if (text.empty()) return Failed(step, r);
  if (r == OpResult::kReadOnlyChip) text += ": " + bus_->PulseRefusal();
  last_cause_ = text;
  console_.Error(step + ": " + text);
  switch (r) {
    case OpResult::kCopyRefused:
      return fault.unconfirmed ? kExitLink : kExitVerify;  // an answer that noise spoilt, or a refusal
    case OpResult::kWriteProtected: return kExitVerify;
    case OpResult::kNeedsConsent:
    case OpResult::kBitsOnlyClear:
    case OpResult::kReadOnlyChip:
    case OpResult::kNeedsOverdrive: return kExitRefused;
    case OpResult::kNotProgrammed: return kExitVerify;
    case OpResult::kOutOfRange: return kExitUsage;
    default: return kExitLink;  // a CRC or a read back that noise spoilt
  }
}

bool Session::Ask(const std::string& question) {
  const bool held = shallow_idle_ != nullptr;
  shallow_idle_.reset();
  const bool yes = console_.Ask(question);
  if (held) shallow_idle_ = std::make_unique<ShallowIdle>();
  return yes;
}

ProgressSink Session::Progress(const std::string& what) {
  return [this, what](int percent) { console_.Progress(what, percent); };
}

}  // namespace corvalen::cli
