#include "emulator/serial_emulators.h"

namespace corvalen::emu {

LineDevice& SerialEmulators::For(Adapter adapter) {
  switch (adapter) {
    case Adapter::kDs2480b: return ds2480b;
    case Adapter::kPassive: return passive;
    case Adapter::kGateway:
    case Adapter::kFramedGateway:
    case Adapter::kDs2490:
    case Adapter::kDs2482: break;  // no serial line: the gateway's answers there
  }
  return gateway;
}

}  // namespace corvalen::emu
