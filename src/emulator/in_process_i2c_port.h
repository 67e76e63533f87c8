// A DS2482 emulator attached in-process as an I2C device, for the SIM port
// and the fast tests: each call is one transaction at the port's clock,
// which it moves on by the transaction's time on a 100 kHz I2C bus. A byte
// the chip does not acknowledge fails the call as Linux's i2c-dev does
// (ENXIO), a chip that is gone as an unplugged one does (ENODEV, kGone).
#pragma once
#include <string>

#include "core/clock.h"
#include "core/device_ports.h"
#include "emulator/ds2482_emulator.h"

namespace corvalen::emu {

class InProcessI2cPort : public I2cPort {
 public:
  InProcessI2cPort(Ds2482Emulator& chip, Clock& clock, std::string where = "the simulated I2C bus at 18h")
      : chip_(chip), clock_(clock), where_(std::move(where)) {}
  bool Write(const uint8_t* data, int n) override;
  bool Read(uint8_t* data, int n) override;
  std::string where() const override { return where_; }

  // A transaction's time on the bus: the address and each byte, nine clocks each at 100 kHz.
  static constexpr int64_t kI2cByteUs = 90;

 private:
  bool Answered(I2cAnswer answer);

  Ds2482Emulator& chip_;
  Clock& clock_;
  std::string where_;
};

}  // namespace corvalen::emu
