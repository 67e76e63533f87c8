// The DS2490 emulator attached in-process as a USB port, for the simulated
// adapter and fast tests: vendor requests go to its control commands, EP2
// and EP3 to its FIFOs, EP1 to its status packet, one per millisecond on
// the port's clock as the alternate setting's polling interval gives it.
// EP3 with nothing in its FIFO times out at once (the device would NAK
// until the host gave up). Faults of the USB side: the device gone
// (unplugged) once a number of bytes have gone through EP2, from then on
// every call fails as a vanished device does; the next transfer stalled;
// the next read of EP3 timed out.
#pragma once
#include <cstdint>
#include <limits>
#include <string>

#include "core/clock.h"
#include "core/device_ports.h"
#include "emulator/ds2490_emulator.h"

namespace corvalen::emu {

struct Ds2490PortFaults {
  // EP2 bytes after which the device is gone (its cable pulled).
  int64_t gone_after_bytes = std::numeric_limits<int64_t>::max();
  bool stall_next = false;  // the next transfer on any endpoint stalls
  bool ep3_times_out = false;  // the next read of EP3 times out, its bytes left in the FIFO
};

class Ds2490Port : public UsbPort {
 public:
  Ds2490Port(Ds2490Emulator& adapter, Clock& clock) : adapter_(adapter), clock_(clock) {}
  std::string where() const override { return "DS2490 (simulated)"; }

  bool VendorOut(uint8_t request, uint16_t value, uint16_t index, int timeout_ms) override;
  bool VendorIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, int max, int* got,
                int timeout_ms) override;
  bool BulkOut(uint8_t endpoint, const uint8_t* data, int n, int timeout_ms) override;
  bool BulkIn(uint8_t endpoint, uint8_t* data, int max, int* got, int timeout_ms) override;
  bool InterruptIn(uint8_t endpoint, uint8_t* data, int max, int* got, int timeout_ms) override;
  bool ClearHalt(uint8_t endpoint) override;

  Ds2490PortFaults faults;
  int64_t bytes_out() const { return bytes_out_; }

 private:
  // False (with the failure recorded) when a fault ends the call.
  bool Faulted();

  Ds2490Emulator& adapter_;
  Clock& clock_;
  int64_t bytes_out_ = 0;
  int64_t next_status_us_ = 0;
  bool gone_ = false;
};

}  // namespace corvalen::emu
