// Starting what is at the far end of a newly opened port, the same for
// every front end: the gateway with exactly its own set-up packet and boot
// time, a DS2480B or a passive adapter their own way, or whichever of the
// three answers, tried in a safe order. The adapter is chosen once, here;
// every bus master made on the link afterwards is the one for it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/adapters.h"
#include "core/serial_link.h"

namespace corvalen {

// How a gateway is spoken to: its packets alone (what it was made for, and
// the window's way unless asked otherwise), its framed mode when it answers
// the probe for it (auto), or the framed mode or nothing (fast).
enum class GatewayMode { kSpec, kAuto, kFast };
// "spec", "auto", "fast"; empty for anything else.
std::optional<GatewayMode> ParseGatewayMode(std::string_view text);

// What StartBus is asked for.
struct BusChoice {
  AdapterChoice adapter = AdapterChoice::kGateway;
  GatewayMode mode = GatewayMode::kSpec;
  int fast_baud = 1000000;  // the framed mode's rate
  bool overdrive = true;    // overdrive where the chip and the master have it (framed mode, DS2480B)
};

// "gateway", "DS2480B", "passive adapter".
std::string AdapterName(Adapter adapter);

// A port field's text split into the adapter it names and the port:
// "ds2480b:COM3", "passive:/dev/ttyUSB0", "auto:SIM" (a word ParseAdapterChoice
// takes, then a colon), or "COM3 (DS2480B)" as a list shows it; anything
// else is the gateway's port as it stands.
struct AdapterPort {
  AdapterChoice choice = AdapterChoice::kGateway;
  std::string port;
};
AdapterPort SplitAdapterPort(const std::string& field);

// What answered, once started.
struct BusConnection {
  Adapter adapter = Adapter::kGateway;
  std::string description;     // "gateway", "DS2480B at 115200 baud", "passive adapter"
  std::string slower_because;  // why a faster rate was not taken, when it was tried
  bool framed = false;         // the gateway's framed mode
};

// Starts `choice` on `link`, whose port was opened at `opened_at_us` on the
// link's clock and whose board may need `boot_ms` after that before it
// listens (an Arduino resets when its port opens). The gateway gets its
// set-up packet, and its next packet waits out the boot time; in the auto
// and fast modes the board's boot is then waited for and the framed mode
// probed for with packets alone, then taken at `fast_baud` when answered
// (and required in the fast mode, where a gateway that answers FF FF twice
// is refused; a probe garbled twice goes on in the packets, saying so in
// `slower_because`). kAuto sends the gateway the same, waits
// for the board, then one reset and one read byte, which only a gateway
// answers with one byte and nothing else; then tries a DS2480B, then a
// passive adapter. kOk with `*connection` filled; else the failure, with
// `*why` in words ("no DS2480B answered").
OpResult StartBus(SerialLink& link, const BusChoice& choice, int64_t opened_at_us, int boot_ms,
                  BusConnection* connection, std::string* why);

// A start that failed, in words: what was started on which port, then why
// ("setting up the DS2480B on COM7: no DS2480B answered", "looking for an
// adapter on COM7: ...").
std::string StartFailureText(AdapterChoice choice, const std::string& port, const std::string& why);

// Whether what is on `link` answers a gateway's bus reset, which no gateway
// does: it echoes what it is sent (a passive adapter, a loop-back).
bool AnswersAGatewayReset(SerialLink& link);

}  // namespace corvalen
