// The adapters this tool drives, one row each, as a programmer table or a
// list of registered bus masters: the words a user types for it, the name
// it is shown by, how its port is opened, its start-up and its bus master.
// Parsing --adapter, the names in messages, the help, the auto order, the
// simulated ports and the test suites' lists of masters all come from here.
// An adapter is added with its master's file and one row (and its id in
// adapter_id.h).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/adapter_id.h"
#include "core/bus_master.h"
#include "core/clock.h"
#include "core/device_ports.h"
#include "core/serial_link.h"

namespace corvalen {

class Connection;

// How a gateway is spoken to: its packets alone (what it was made for, and
// the window's way unless asked otherwise), its framed mode when it answers
// the probe for it (auto), or the framed mode or nothing (fast).
enum class GatewayMode { kSpec, kAuto, kFast };
// "spec", "auto", "fast"; empty for anything else.
std::optional<GatewayMode> ParseGatewayMode(std::string_view text);

// What answered, once started.
struct BusConnection {
  Adapter adapter = Adapter::kGateway;
  std::string description;     // "gateway", "DS2480B at 115200 baud", "passive adapter"
  std::string slower_because;  // why a faster rate was not taken, when it was tried
  bool framed = false;         // the gateway's framed mode
};

// What a start-up is given: the gateway's mode, when the port was opened on
// the connection's clock, and how long the board behind it may need after
// that before it listens (an Arduino resets when its port opens).
struct AdapterStartUp {
  GatewayMode mode = GatewayMode::kSpec;
  int fast_baud = 1000000;  // the framed mode's rate
  bool overdrive = true;    // overdrive where the chip and the master have it (framed mode, DS2480B)
  int64_t opened_at_us = 0;
  int boot_ms = 0;
  // Auto is looking: the start-up first makes sure its adapter is there,
  // with nothing another adapter would take amiss.
  bool looking = false;
  // Set by a start-up once its adapter answered, whatever failed after
  // that: auto then looks no further.
  bool answered = false;
};

struct AdapterEntry {
  Adapter id;
  // What a user types, in any case, the first one shown; none for a mode of
  // another row's adapter that nobody names (the gateway's framed mode).
  std::array<std::string_view, 2> words;
  std::string_view name;  // "DS2480B", "passive adapter", "gateway"
  std::string_view help;  // what it is, for --adapter's help
  AdapterOpening opens;
  // A board that may reset when its port opens and needs its boot time.
  bool boots;
  // Brings the adapter up on the connection's open port: what answered,
  // with the connection set for it, or why not.
  BusResult<BusConnection> (*start)(Connection& connection, AdapterStartUp& start_up);
  // Its bus master, on the kind of port it opens (the others are null).
  std::unique_ptr<BusMaster> (*on_serial)(SerialLink& link, const std::atomic<bool>* stop);
  std::unique_ptr<BusMaster> (*on_usb)(UsbPort& port, Clock& clock, const std::atomic<bool>* stop);
  std::unique_ptr<BusMaster> (*on_i2c)(I2cPort& port, Clock& clock, const std::atomic<bool>* stop);

  bool named() const { return !words[0].empty(); }
};

// Every row, in the order auto tries them.
std::span<const AdapterEntry> AdapterTable();
// The row of `adapter`.
const AdapterEntry& AdapterRow(Adapter adapter);
// The adapters a user may name that open as `opening` does, in the table's order.
std::vector<Adapter> NamedAdapters(AdapterOpening opening);

// A row's word or "auto", in any case; empty for anything else.
std::optional<AdapterChoice> ParseAdapterChoice(std::string_view text);
// Every word ParseAdapterChoice takes, the first of each row's first, then
// the aliases, then "auto".
std::vector<std::string> AdapterWords();
// The words a user types for each, for help and refusals: "gateway,
// ds2480b, passive or auto".
std::string AdapterChoicesText();
// "gateway", "DS2480B", "passive adapter".
std::string AdapterName(Adapter adapter);
// The word a user types for `adapter`: "ds2480b".
std::string AdapterWord(Adapter adapter);

// The bus master for what `link` talks to (link.adapter), for a caller that
// holds a serial link alone. `stop` as for every master.
std::unique_ptr<BusMaster> NewBusMaster(SerialLink& link, const std::atomic<bool>* stop = nullptr);

}  // namespace corvalen
