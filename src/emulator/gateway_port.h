// The port a name in the port field or on the command line stands for,
// opened for the gateway: the built-in simulated gateway for "SIM", any
// other name a serial port. The window and the command line both open their
// port here.
#pragma once
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/serial_link.h"
#include "emulator/sim_port.h"
#include "os/serial_port.h"

namespace corvalen::emu {

// Opens `name`. `boot_ms` gets how long the board behind it may need after
// the open before it listens: 0 for SIM, which nothing resets; kGatewayBootMs
// for a serial port, whose opening resets an Arduino. SIM answers as the
// emulator of `adapter` does, all three in front of the same bus.
PortOpenResult OpenGatewayPort(const std::string& name, SimGateway& sim, Clock& clock,
                               const std::string& lock_folder, std::unique_ptr<BytePort>* port, int* boot_ms,
                               Adapter adapter = Adapter::kGateway);

}  // namespace corvalen::emu
