#include "cli/ports_command.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "cli/command_io.h"
#include "core/adapter_table.h"
#include "core/ds2482_master.h"
#include "core/ds2490_master.h"
#include "core/search.h"
#include "emulator/gateway_port.h"
#include "jobs/connect.h"
#include "os/i2c_device.h"
#include "os/serial_port.h"
#if CORVALEN_USB
#include "os/usb_port.h"
#endif

namespace corvalen::cli {
namespace {

constexpr uint8_t kIdChipFamily = 0x81;  // a DS9490R's own ID chip: its serial number
constexpr char kDs2490Word[] = "ds2490";
constexpr char kDs2482Word[] = "ds2482";
constexpr char kI2cNodePrefix[] = "/dev/i2c-";
constexpr char kI2cBusPrefix[] = "i2c-";

struct UsbSerialCodes {
  const char* vendor;
  const char* product;  // nullptr: any of the vendor's
  const char* chip;
};

// The USB-serial chips and boards a gateway or an adapter is usually on.
constexpr UsbSerialCodes kUsbSerialChips[] = {
    {"0403", "6001", "FTDI FT232R"},      {"0403", "6015", "FTDI FT-X"},
    {"0403", "6010", "FTDI FT2232"},      {"0403", "6014", "FTDI FT232H"},
    {"0403", nullptr, "FTDI"},            {"1a86", "7523", "CH340"},
    {"1a86", "5523", "CH341"},            {"1a86", "55d4", "CH9102"},
    {"10c4", "ea60", "CP210x"},           {"067b", "2303", "PL2303"},
    {"067b", "23a3", "PL2303GC"},         {"2341", "0043", "Arduino Uno (ATmega16U2)"},
    {"2341", "0001", "Arduino Uno (ATmega8U2)"}, {"2341", "0042", "Arduino Mega 2560 (ATmega16U2)"},
    {"2a03", "0043", "Arduino Uno (ATmega16U2)"}, {"2341", nullptr, "Arduino"},
};

// How a port opens, as the list says it.
const char* OpeningWord(AdapterOpening opening) {
  switch (opening) {
    case AdapterOpening::kSerialPort: return "serial";
    case AdapterOpening::kUsbDevice: return "usb";
    case AdapterOpening::kI2cBus: return "i2c";
  }
  return "";
}

// One port in the list, with how it opens (the adapter table's openings):
// the serial ports from the system's list, each DS2490 libusb finds and
// each i2c-dev bus.
struct PortEntry {
  std::string port;  // the name to give --port
  AdapterOpening how = AdapterOpening::kSerialPort;
  SerialPortInfo info;
  std::string chip;     // UsbSerialChip's
  std::string adapter;  // the --adapter word of a port only one adapter opens
  std::string serial;   // a DS2490's: the code of the ID chip on its bus
  std::string bus_name; // an I2C bus's adapter, as sysfs names it
  int address = ds2482::kDefaultAddress;  // where --probe looks for a DS2482 on an I2C bus
  std::string answers;  // --probe's: what answered, "nothing", or why the port could not be tried
};

// What the port is, in words: the system's friendly name, else the chip
// known by its codes and the device's own strings ("CH340, QinHeng USB Serial").
std::string Description(const PortEntry& e) {
  if (e.how == AdapterOpening::kUsbDevice) return e.serial.empty() ? "DS2490" : "DS2490, serial " + e.serial;
  if (e.how == AdapterOpening::kI2cBus) return e.bus_name;
  if (!e.info.description.empty()) return e.info.description;
  std::string strings = e.info.manufacturer;
  if (!e.info.product.empty()) strings += (strings.empty() ? "" : " ") + e.info.product;
  if (e.chip.empty() || strings.empty()) return e.chip + strings;
  return e.chip + ", " + strings;
}

std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : Json(text); }

// What answers on `name`, touching no chip: the auto search's reset and
// read slot at most.
std::string Probe(const Options& o, const std::string& name, Clock& clock) {
  emu::SimGateway sim;
  std::unique_ptr<BytePort> port;
  int boot_ms = 0;
  if (PortOpenResult r = emu::OpenGatewayPort(name, sim, clock, kLockFolder, &port, &boot_ms); !r.ok()) {
    return "not tried: " + r.Reason();
  }
  SerialLink link(clock);
  const int64_t opened_at = clock.NowUs();
  link.Attach(std::move(port));
  const BusChoice choice{AdapterChoice::kAuto, GatewayMode::kSpec, o.fast_baud, o.overdrive};
  const BusResult<BusConnection> started =
      StartBus(link, choice, opened_at, o.boot_wait_ms >= 0 ? o.boot_wait_ms : boot_ms);
  return started.ok() ? started.value().description : "nothing";
}

// A DS2490's serial and, for --probe, whether it starts: the device opened
// and started, and its bus searched for the ID chip (a search reads no
// chip's memory). A device that cannot be opened keeps no serial.
void LookAtDs2490(PortEntry& e, Clock& clock) {
#if CORVALEN_USB
  const std::optional<UsbPlace> place = ParseUsbPlace(e.port);
  SystemStatus status;
  std::unique_ptr<UsbPort> port = place ? OpenDs2490Port(*place, &status) : nullptr;
  if (!port) {
    e.answers = "not tried: " + status.Text();
    return;
  }
  if (!StartDs2490(*port, clock).ok()) {
    e.answers = "nothing";
    return;
  }
  e.answers = "DS2490";
  Ds2490Master bus(*port, clock);
  SearchState state;
  // A search that fails part way leaves the serial unknown.
  (void)SearchAll(bus, state, nullptr, [&](OpResult r, const SearchState& s) {
    if (r == OpResult::kOk && s.search_code[0] == kIdChipFamily) {
      e.serial = RomOwfsName(s.search_code);
      return false;
    }
    return true;
  });
#else
  (void)clock;
  e.answers = "not tried: this build has no USB support";
#endif
}

// Whether a DS2482 answers at `address` on the bus `node`: a Device Reset
// and the status it leaves, which touches no chip on its 1-Wire side.
std::string ProbeI2cBus(const std::string& node, int address) {
  Result<std::unique_ptr<I2cPort>> opened = OpenI2cDevice(node, address);
  if (!opened.ok()) return "not tried: " + opened.reason();
  I2cPort& port = *opened.value();
  const uint8_t reset = ds2482::kDeviceReset;
  uint8_t status = 0;
  if (!port.Write(&reset, 1) || !port.Read(&status, 1)) return "nothing";
  if ((status & ds2482::kStatusRst) == 0 || (status & ds2482::kStatus1wb) != 0) return "nothing";
  char at[16];
  std::snprintf(at, sizeof at, "%02Xh", address);
  return std::string("DS2482 at ") + at;
}

PortEntry UsbEntry(const std::string& port) {
  PortEntry e;
  e.port = port;
  e.how = AdapterOpening::kUsbDevice;
  e.adapter = kDs2490Word;
  return e;
}

PortEntry I2cEntry(const I2cBusInfo& bus) {
  PortEntry e;
  e.port = bus.node;
  e.how = AdapterOpening::kI2cBus;
  e.adapter = kDs2482Word;
  e.info.device = bus.node;
  e.bus_name = bus.name;
  return e;
}

}  // namespace

std::string UsbSerialChip(const std::string& vendor_id, const std::string& product_id) {
  for (const UsbSerialCodes& c : kUsbSerialChips) {
    if (vendor_id == c.vendor && (!c.product || product_id == c.product)) return c.chip;
  }
  return {};
}

int DoPorts(const Options& o, Console& con, Clock& clock) {
  std::vector<PortEntry> entries;
  if (!o.ports.empty()) {
    // The port named by --port alone (not $CORVALEN_PORT, which would hide
    // the others): a pty, SIM, or a device the list does not show.
    const std::optional<UsbPlace> usb = ParseUsbPlace(o.port);
    if (usb && !usb->serial) {
      entries.push_back(UsbEntry(o.port));
    } else if (const Result<I2cPortName> i2c = ParseI2cPortName(o.port);
               i2c.ok() && (o.port.rfind(kI2cNodePrefix, 0) == 0 || o.port.rfind(kI2cBusPrefix, 0) == 0)) {
      PortEntry e = I2cEntry({i2c.value().node, {}});
      e.port = o.port;
      e.address = i2c.value().address;
      entries.push_back(e);
    } else {
      PortEntry e;
      e.port = o.port;
      e.info.device = o.port;
      entries.push_back(e);
    }
  } else {
    for (const SerialPortInfo& info : DescribeSerialPorts()) {
      PortEntry e;
      e.port = info.by_id.empty() ? info.device : info.by_id;
      e.info = info;
      e.chip = UsbSerialChip(info.vendor_id, info.product_id);
      entries.push_back(std::move(e));
    }
#if CORVALEN_USB
    std::vector<UsbPlace> places;
    if (const SystemStatus s = FindDs2490s(&places); !s.ok()) con.Step("looking for a DS2490: " + s.Text());
    for (const UsbPlace& at : places) {
      entries.push_back(UsbEntry("usb:" + std::to_string(at.bus) + ":" + std::to_string(at.address)));
    }
#endif
    for (const I2cBusInfo& bus : DescribeI2cBuses()) entries.push_back(I2cEntry(bus));
  }
  for (PortEntry& e : entries) {
    if (e.how == AdapterOpening::kUsbDevice) {
      con.Step("looking at " + e.port);
      LookAtDs2490(e, clock);
    } else if (o.probe) {
      con.Step("probing " + e.port);
      e.answers = e.how == AdapterOpening::kI2cBus ? ProbeI2cBus(e.info.device, e.address) : Probe(o, e.port, clock);
    }
    if (!o.probe) e.answers.clear();
  }
  if (o.json) {
    std::string json = kJsonHead + std::string("\"ports\": [");
    for (size_t i = 0; i < entries.size(); ++i) {
      const PortEntry& e = entries[i];
      json += std::string(i ? ", " : "") + "{\"port\": " + Json(e.port) + ", \"device\": " + JsonOrNull(e.info.device) +
              ", \"by_id\": " + JsonOrNull(e.info.by_id) + ", \"how\": " + Json(OpeningWord(e.how)) +
              ", \"adapter\": " + JsonOrNull(e.adapter) + ", \"serial\": " + JsonOrNull(e.serial) +
              ", \"vendor\": " + JsonOrNull(e.info.vendor_id) + ", \"product\": " + JsonOrNull(e.info.product_id) +
              ", \"description\": " + JsonOrNull(Description(e)) + ", \"answers\": " + JsonOrNull(e.answers) + "}";
    }
    con.Result(json + "]}");
    return kExitOk;
  }
  if (entries.empty()) con.Note("no port found (a gateway's USB cable plugged in? SIM is the built-in one)");
  for (const PortEntry& e : entries) {
    std::string line = e.port;
    if (!e.info.by_id.empty()) line += " -> " + e.info.device;
    if (!e.adapter.empty()) line += "  " + e.adapter;
    if (!e.info.vendor_id.empty()) line += "  USB " + e.info.vendor_id + ":" + e.info.product_id;
    if (const std::string said = Description(e); !said.empty()) line += "  " + said;
    if (o.probe) line += "  answers: " + e.answers;
    con.Result(line);
  }
  return kExitOk;
}

}  // namespace corvalen::cli
