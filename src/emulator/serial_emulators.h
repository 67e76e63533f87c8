// The emulators of the adapters on a serial line, all in front of one bus:
// the gateway's (which holds the bus), a DS2480B's and a passive adapter's.
// The built-in SIM port, the pty simulator and the tests pick the one that
// answers by the adapter's id; an adapter added to the table that opens a
// serial line adds its emulator here.
#pragma once
#include "core/adapter_id.h"
#include "emulator/ds2480b_emulator.h"
#include "emulator/gateway_emulator.h"
#include "emulator/passive_emulator.h"

namespace corvalen::emu {

struct SerialEmulators {
  GatewayEmulator gateway;
  Ds2480bEmulator ds2480b{gateway.bus};
  PassiveAdapterEmulator passive{gateway.bus};

  // The one that answers as `adapter` does (the gateway's for both its modes).
  LineDevice& For(Adapter adapter);
};

}  // namespace corvalen::emu
