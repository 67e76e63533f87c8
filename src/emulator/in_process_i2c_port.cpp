#include "emulator/in_process_i2c_port.h"

namespace corvalen::emu {
namespace {

// The codes and words Linux's i2c-dev gives.
constexpr int kNoSuchDeviceOrAddress = 6;  // ENXIO: a byte not acknowledged
constexpr int kNoSuchDevice = 19;          // ENODEV: the device is gone

}  // namespace

bool InProcessI2cPort::Answered(I2cAnswer answer) {
  switch (answer) {
    case I2cAnswer::kAck: return true;
    case I2cAnswer::kNack: return Failed(PortFailure::kOther, kNoSuchDeviceOrAddress, "No such device or address");
    case I2cAnswer::kGone: return Failed(PortFailure::kGone, kNoSuchDevice, "No such device");
  }
  return false;
}

bool InProcessI2cPort::Write(const uint8_t* data, int n) {
  const int64_t start = clock_.NowUs();
  const I2cAnswer answer = chip_.Write(data, n, start);
  clock_.SleepUntilUs(start + (n + 1) * kI2cByteUs);
  return Answered(answer);
}

bool InProcessI2cPort::Read(uint8_t* data, int n) {
  const int64_t start = clock_.NowUs();
  const I2cAnswer answer = chip_.Read(data, n, start);
  clock_.SleepUntilUs(start + (n + 1) * kI2cByteUs);
  return Answered(answer);
}

}  // namespace corvalen::emu
