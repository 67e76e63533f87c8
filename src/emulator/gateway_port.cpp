#include "emulator/gateway_port.h"

#include "core/gateway.h"

namespace corvalen::emu {

PortOpenResult OpenGatewayPort(const std::string& name, SimGateway& sim, Clock& clock,
                               const std::string& lock_folder, std::unique_ptr<BytePort>* port, int* boot_ms,
                               Adapter adapter) {
  if (name == kSimPortName) {
    *port = std::make_unique<SimPort>(sim.For(adapter), clock);
    *boot_ms = 0;
    return {};
  }
  *boot_ms = kGatewayBootMs;
  return OpenSerialPort(name, port, lock_folder);
}

}  // namespace corvalen::emu
