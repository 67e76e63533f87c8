#include "cli/ports_command.h"

#include <memory>
#include <vector>

#include "cli/command_io.h"
#include "core/adapter_table.h"
#include "emulator/gateway_port.h"
#include "jobs/connect.h"
#include "os/serial_port.h"

namespace corvalen::cli {
namespace {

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

// One port in the list, with how it opens (the adapter table's openings).
// The serial ports come from the system's list; the adapters that open a USB
// device or an I2C bus (NamedAdapters of those openings) join the list as
// entries of their own once the os layer lists their devices.
struct PortEntry {
  std::string port;  // the name to give --port
  AdapterOpening how = AdapterOpening::kSerialPort;
  SerialPortInfo info;
  std::string chip;     // UsbSerialChip's
  std::string answers;  // --probe's: what answered, "nothing", or why the port could not be tried
};

// What the port is, in words: the system's friendly name, else the chip
// known by its codes and the device's own strings ("CH340, QinHeng USB Serial").
std::string Description(const PortEntry& e) {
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
    PortEntry e;
    e.port = o.port;
    e.info.device = o.port;
    entries.push_back(e);
  } else {
    for (const SerialPortInfo& info : DescribeSerialPorts()) {
      PortEntry e;
      e.port = info.by_id.empty() ? info.device : info.by_id;
      e.info = info;
      e.chip = UsbSerialChip(info.vendor_id, info.product_id);
      entries.push_back(std::move(e));
    }
  }
  if (o.probe) {
    for (PortEntry& e : entries) {
      con.Step("probing " + e.port);
      e.answers = Probe(o, e.port, clock);
    }
  }
  if (o.json) {
    std::string json = kJsonHead + std::string("\"ports\": [");
    for (size_t i = 0; i < entries.size(); ++i) {
      const PortEntry& e = entries[i];
      json += std::string(i ? ", " : "") + "{\"port\": " + Json(e.port) + ", \"device\": " + JsonOrNull(e.info.device) +
              ", \"by_id\": " + JsonOrNull(e.info.by_id) + ", \"how\": " + Json(OpeningWord(e.how)) +
              ", \"vendor\": " + JsonOrNull(e.info.vendor_id) + ", \"product\": " + JsonOrNull(e.info.product_id) +
              ", \"description\": " + JsonOrNull(Description(e)) + ", \"answers\": " + JsonOrNull(e.answers) + "}";
    }
    con.Result(json + "]}");
    return kExitOk;
  }
  if (entries.empty()) con.Note("no serial port found (a gateway's USB cable plugged in? SIM is the built-in one)");
  for (const PortEntry& e : entries) {
    std::string line = e.port;
    if (!e.info.by_id.empty()) line += " -> " + e.info.device;
    if (!e.info.vendor_id.empty()) line += "  USB " + e.info.vendor_id + ":" + e.info.product_id;
    if (const std::string said = Description(e); !said.empty()) line += "  " + said;
    if (o.probe) line += "  answers: " + e.answers;
    con.Result(line);
  }
  return kExitOk;
}

}  // namespace corvalen::cli
