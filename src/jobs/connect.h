// Starting what is at the far end of a newly opened port, the same for
// every front end: the adapter asked for, by its row of the adapter table,
// or each adapter that opens as the port does, tried in the table's order
// (the gateway first, with exactly its own packets). The adapter is chosen
// once, here; every bus master made on the connection afterwards is the
// one for it.
#pragma once
#include <cstdint>
#include <string>

#include "core/adapter_table.h"
#include "core/adapters.h"
#include "core/connection.h"
#include "core/gateway_start.h"
#include "core/serial_link.h"

namespace corvalen {

// What StartBus is asked for.
struct BusChoice {
  AdapterChoice adapter = AdapterChoice::kGateway;
  GatewayMode mode = GatewayMode::kSpec;
  int fast_baud = 1000000;  // the framed mode's rate
  bool overdrive = true;    // overdrive where the chip and the master have it (framed mode, DS2480B)
  bool vpp = false;         // the adapter's 12 V programming supply is fitted
};

// A port field's text split into the adapter it names and the port:
// "ds2480b:COM3", "passive:/dev/ttyUSB0", "auto:SIM" (a word ParseAdapterChoice
// takes, then a colon), or "COM3 (DS2480B)" as a list shows it; anything
// else is the gateway's port as it stands. A leading "vpp:" ("vpp:COM3",
// "vpp:ds2480b:COM3") says the adapter's 12 V programming supply is fitted.
struct AdapterPort {
  AdapterChoice choice = AdapterChoice::kGateway;
  std::string port;
  bool vpp = false;
};
AdapterPort SplitAdapterPort(const std::string& field);

// Starts `choice` on `connection`, whose port was opened at `opened_at_us`
// on its clock and whose board may need `boot_ms` after that before it
// listens (an Arduino resets when its port opens): see the rows' start-ups
// (gateway_start.h, adapters.h). kAuto tries every adapter that opens as the
// port does, in the table's order, until one answers; a port that takes no
// bytes ends the search. What answered; else the failure, with its cause in
// words that keep the port's own reason ("no DS2480B answered", "the set-up
// packet could not be sent: Input/output error").
BusResult<BusConnection> StartBus(Connection& connection, const BusChoice& choice, int64_t opened_at_us,
                                  int boot_ms);
// The same on a serial link alone.
BusResult<BusConnection> StartBus(SerialLink& link, const BusChoice& choice, int64_t opened_at_us, int boot_ms);

// A start that failed, in words: what was started on which port, then why
// ("setting up the DS2480B on COM7: no DS2480B answered", "looking for an
// adapter on COM7: ...").
std::string StartFailureText(AdapterChoice choice, const std::string& port, const std::string& why);

}  // namespace corvalen
