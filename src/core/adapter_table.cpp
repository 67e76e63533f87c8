#include "core/adapter_table.h"

#include <cctype>

#include "core/adapters.h"
#include "core/connection.h"
#include "core/ds2482_master.h"
#include "core/ds2490_master.h"
#include "core/framed_gateway.h"
#include "core/gateway.h"
#include "core/gateway_start.h"

namespace corvalen {
namespace {

// A serial adapter's start-up that gives what answered as an AdapterInfo.
template <Adapter kId, BusResult<AdapterInfo> (*kStart)(SerialLink&)>
BusResult<BusConnection> StartSerialAdapter(Connection& connection, AdapterStartUp&) {
  BusResult<AdapterInfo> info = kStart(connection.serial());
  if (!info.ok()) return BusResult<BusConnection>::Failed(info.result(), info.reason());
  return BusConnection{kId, info.value().description, info.value().slower_because};
}

// A USB adapter's start-up on the connection's USB port.
template <Adapter kId, BusResult<AdapterInfo> (*kStart)(UsbPort&, Clock&)>
BusResult<BusConnection> StartUsbAdapter(Connection& connection, AdapterStartUp& start_up) {
  if (!connection.usb()) return BusResult<BusConnection>::Failed(OpResult::kSendFailed, "no USB device is open");
  BusResult<AdapterInfo> info = kStart(*connection.usb(), connection.clock());
  if (!info.ok()) return BusResult<BusConnection>::Failed(info.result(), info.reason());
  start_up.answered = true;
  connection.set_adapter(kId);
  return BusConnection{kId, info.value().description, info.value().slower_because};
}

template <class Master>
std::unique_ptr<BusMaster> OnUsb(UsbPort& port, Clock& clock, const std::atomic<bool>* stop) {
  return std::make_unique<Master>(port, clock, stop);
}

// The DS2480B's start-up, with the chips' overdrive wanted as asked.
BusResult<BusConnection> StartDs2480bAdapter(Connection& connection, AdapterStartUp& start_up) {
  BusResult<BusConnection> started = StartSerialAdapter<Adapter::kDs2480b, StartDs2480b>(connection, start_up);
  if (started.ok()) connection.serial().adapter_overdrive = {.wanted = start_up.overdrive};
  return started;
}

// The DS2482's start-up: Device Reset, the -800's channel the port names,
// and the configuration (Ds2482Master::Start). The chip keeps them for every
// master made on the connection afterwards.
BusResult<BusConnection> StartDs2482Adapter(Connection& connection, AdapterStartUp& start_up) {
  I2cPort* port = connection.i2c();
  if (!port) return BusResult<BusConnection>::Failed(OpResult::kSendFailed, "a DS2482 is on an I2C bus, not a serial line");
  Ds2482Master master(*port, connection.clock(), connection.i2c_channel());
  if (const OpResult r = master.Start(); r != OpResult::kOk) {
    // Anything but a port that took nothing is an answer of some device.
    start_up.answered = r != OpResult::kSendFailed;
    return BusResult<BusConnection>::Failed(r, master.cause());
  }
  start_up.answered = true;
  connection.set_adapter(Adapter::kDs2482);
  const int channel = connection.i2c_channel();
  return BusConnection{Adapter::kDs2482,
                       channel < 0 ? "DS2482 at " + port->where()
                                   : "DS2482-800 at " + port->where() + ", channel " + std::to_string(channel),
                       {}};
}

std::unique_ptr<BusMaster> OnI2cDs2482(I2cPort& port, Clock& clock, const std::atomic<bool>* stop) {
  return std::make_unique<Ds2482Master>(port, clock, -1, stop);
}

template <class Master>
std::unique_ptr<BusMaster> OnSerial(SerialLink& link, const std::atomic<bool>* stop) {
  return std::make_unique<Master>(link, stop);
}

constexpr AdapterEntry kTable[] = {
    {.id = Adapter::kGateway,
     .words = {"gateway"},
     .name = "gateway",
     .help = "the gateway's packets, as designed",
     .opens = AdapterOpening::kSerialPort,
     .boots = true,
     .start = StartGatewayAdapter,
     .on_serial = OnSerial<Gateway>},
    {.id = Adapter::kDs2480b,
     .words = {"ds2480b", "ds9097u"},
     .name = "DS2480B",
     .help = "a DS9097U or a USB adapter built on the DS2480B",
     .opens = AdapterOpening::kSerialPort,
     .boots = false,
     .start = StartDs2480bAdapter,
     .on_serial = OnSerial<Ds2480bMaster>},
    {.id = Adapter::kPassive,
     .words = {"passive", "ds9097"},
     .name = "passive adapter",
     .help = "a DS9097-style UART adapter",
     .opens = AdapterOpening::kSerialPort,
     .boots = false,
     .start = StartSerialAdapter<Adapter::kPassive, StartPassive>,
     .on_serial = OnSerial<PassiveMaster>},
    {.id = Adapter::kDs2490,
     .words = {"ds2490", "ds9490r"},
     .name = "DS2490",
     .help = "a DS9490R USB adapter (its port usb, usb:BUS:DEV or its serial)",
     .opens = AdapterOpening::kUsbDevice,
     .boots = false,
     .start = StartUsbAdapter<Adapter::kDs2490, StartDs2490>,
     .on_usb = OnUsb<Ds2490Master>},
    {.id = Adapter::kDs2482,
     .words = {"ds2482"},
     .name = "DS2482",
     .help = "a DS2482-100 or -800 I2C bridge on Linux (--port the bus, i2c-1, @1B for another address, :N for a -800's channel)",
     .opens = AdapterOpening::kI2cBus,
     .boots = false,
     .start = StartDs2482Adapter,
     .on_i2c = OnI2cDs2482},
    // The gateway once its framed mode is taken: the gateway's start-up
    // brings it up, nobody names it.
    {.id = Adapter::kFramedGateway,
     .words = {},
     .name = "gateway",
     .help = {},
     .opens = AdapterOpening::kSerialPort,
     .boots = true,
     .start = StartGatewayAdapter,
     .on_serial = OnSerial<FramedGateway>},
};

std::string Lower(std::string_view text) {
  std::string t;
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

constexpr std::string_view kAutoWord = "auto";

}  // namespace

std::span<const AdapterEntry> AdapterTable() { return kTable; }

const AdapterEntry& AdapterRow(Adapter adapter) {
  for (const AdapterEntry& row : kTable)
    if (row.id == adapter) return row;
  return kTable[0];
}

std::vector<Adapter> NamedAdapters(AdapterOpening opening) {
  std::vector<Adapter> ids;
  for (const AdapterEntry& row : kTable)
    if (row.named() && row.opens == opening) ids.push_back(row.id);
  return ids;
}

std::optional<AdapterChoice> ParseAdapterChoice(std::string_view text) {
  const std::string t = Lower(text);
  if (t == kAutoWord) return AdapterChoice::kAuto;
  for (const AdapterEntry& row : kTable)
    for (std::string_view word : row.words)
      if (!word.empty() && t == word) return AdapterChoice{row.id};
  return std::nullopt;
}

std::vector<std::string> AdapterWords() {
  std::vector<std::string> words;
  for (const AdapterEntry& row : kTable)
    if (row.named()) words.emplace_back(row.words[0]);
  for (const AdapterEntry& row : kTable)
    for (size_t i = 1; i < row.words.size(); ++i)
      if (!row.words[i].empty()) words.emplace_back(row.words[i]);
  words.emplace_back(kAutoWord);
  return words;
}

std::string AdapterChoicesText() {
  std::string text;
  for (const AdapterEntry& row : kTable) {
    if (!row.named()) continue;
    if (!text.empty()) text += ", ";
    text += row.words[0];
  }
  return text + " or " + std::string(kAutoWord);
}

std::string AdapterName(Adapter adapter) { return std::string(AdapterRow(adapter).name); }

std::string AdapterWord(Adapter adapter) {
  const AdapterEntry& row = AdapterRow(adapter);
  return std::string(row.named() ? row.words[0] : AdapterRow(Adapter::kGateway).words[0]);
}

std::optional<GatewayMode> ParseGatewayMode(std::string_view text) {
  if (text == "spec") return GatewayMode::kSpec;
  if (text == "auto") return GatewayMode::kAuto;
  if (text == "fast") return GatewayMode::kFast;
  return std::nullopt;
}

std::unique_ptr<BusMaster> NewBusMaster(SerialLink& link, const std::atomic<bool>* stop) {
  const AdapterEntry& row = AdapterRow(link.adapter);
  return (row.on_serial ? row : AdapterRow(Adapter::kGateway)).on_serial(link, stop);
}

}  // namespace corvalen
