// The DS2482-100 and DS2482-800 I2C 1-Wire masters (a Raspberry Pi's usual
// 1-Wire adapter) as a bus master over an I2C device: Device Reset, Write
// Configuration (active pull-up always; the strong pull-up for a copy's
// programming time), 1-Wire Reset with its presence and short bits, single
// bits, bytes, the search's triplet, and the -800's channel select. Every
// 1-Wire command leaves the chip busy (1WB) for its time on the wire: the
// master polls the status register until it is idle, and gives up after a
// time-out on its clock. A status that no working DS2482 gives, or a
// register that does not read back as written, is a fault of the adapter,
// never bus data.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bus_master.h"
#include "core/clock.h"
#include "core/device_ports.h"
#include "core/result.h"

namespace corvalen {

namespace ds2482 {
// Function commands; each but Device Reset takes one parameter byte.
constexpr uint8_t kDeviceReset = 0xF0;
constexpr uint8_t kSetReadPointer = 0xE1;
constexpr uint8_t kWriteConfiguration = 0xD2;
constexpr uint8_t kChannelSelect = 0xC3;  // the -800 only
constexpr uint8_t k1WireReset = 0xB4;
constexpr uint8_t k1WireSingleBit = 0x87;
constexpr uint8_t k1WireWriteByte = 0xA5;
constexpr uint8_t k1WireReadByte = 0x96;
constexpr uint8_t k1WireTriplet = 0x78;
constexpr uint8_t kBitParameter = 0x80;  // Single Bit's bit, Triplet's direction

// Set Read Pointer's register codes.
constexpr uint8_t kStatusRegister = 0xF0;
constexpr uint8_t kReadDataRegister = 0xE1;
constexpr uint8_t kChannelRegister = 0xD2;  // the -800 only
constexpr uint8_t kConfigurationRegister = 0xC3;

// The status register.
constexpr uint8_t kStatus1wb = 0x01;  // 1-Wire busy
constexpr uint8_t kStatusPpd = 0x02;  // presence pulse detected
constexpr uint8_t kStatusSd = 0x04;   // short detected
constexpr uint8_t kStatusLl = 0x08;   // logic level of the line
constexpr uint8_t kStatusRst = 0x10;  // the device has been reset
constexpr uint8_t kStatusSbr = 0x20;  // single bit result
constexpr uint8_t kStatusTsb = 0x40;  // triplet's second bit
constexpr uint8_t kStatusDir = 0x80;  // triplet's direction taken

// The configuration register's low nibble; it is written with its
// complement in the high nibble and reads back with a high nibble of 0.
constexpr uint8_t kConfigApu = 0x01;  // active pull-up
constexpr uint8_t kConfigPpm = 0x02;  // presence pulse masking (the early -100)
constexpr uint8_t kConfigSpu = 0x04;  // strong pull-up after the next byte or bit
constexpr uint8_t kConfig1ws = 0x08;  // overdrive speed
constexpr uint8_t ConfigByte(uint8_t config) { return static_cast<uint8_t>((~config & 0x0F) << 4 | (config & 0x0F)); }

// The -800's channels: the code Channel Select takes, and what the channel
// register reads back once it is selected.
constexpr int kChannels = 8;
constexpr uint8_t kChannelCodes[kChannels] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
constexpr uint8_t kChannelReadBack[kChannels] = {0xB8, 0xB1, 0xAA, 0xA3, 0x9C, 0x95, 0x8E, 0x87};

// Addresses: 0011 then the AD pins (AD0 and AD1 on the -100, AD0 to AD2 on
// the -800).
constexpr int kDefaultAddress = 0x18;
constexpr int kFirstAddress = 0x18;
constexpr int kLastAddress = 0x1F;

// Bus time of each 1-Wire command at standard speed: the master waits it
// before it polls.
constexpr int64_t kResetUs = 1148;
constexpr int64_t kSlotUs = 70;
}  // namespace ds2482

// What --port names for a DS2482: the i2c-dev node, the chip's address and,
// on a -800, the channel.
struct I2cPortName {
  std::string node;                     // "/dev/i2c-1"
  int address = ds2482::kDefaultAddress;
  int channel = -1;                     // -1: none selected (a -100, or a -800's channel 0)
};
// "/dev/i2c-1", "/dev/i2c-1@1B" (the address in hex, 18 to 1F, "0x" or
// "h" allowed), "/dev/i2c-1:3" (a -800's channel, 0 to 7) and both
// ("/dev/i2c-1@1A:7"); "i2c-1" for "/dev/i2c-1"; anything else is refused
// with its reason.
Result<I2cPortName> ParseI2cPortName(std::string_view text);

class Ds2482Master : public BusMaster {
 public:
  // `clock` times the busy polls; `channel` is the -800's channel to
  // select at Start (-1 for none).
  Ds2482Master(I2cPort& port, Clock& clock, int channel = -1, const std::atomic<bool>* stop = nullptr)
      : BusMaster(stop), port_(port), clock_(clock), channel_(channel) {}
  std::string name() const override { return "DS2482"; }

  // Device Reset (the status must show RST), the channel when one was
  // asked for (read back as the -800 gives it), and the configuration with
  // the active pull-up (read back). kOk, or the failure with cause().
  OpResult Start();

  OpResult Reset(int pace_ms = kPacketPauseMs) override;
  OpResult WriteByte(uint8_t b, int pace_ms = kPacketPauseMs) override;
  OpResult ReadByte(uint8_t* b, int pace_ms = kPacketPauseMs) override;
  OpResult WriteBit(bool bit, int pace_ms = kPacketPauseMs) override;
  OpResult ReadBit(bool* bit) override;
  // The strong pull-up set in the configuration, the byte, then the
  // programming time from the end of its last slot; a configuration
  // without it then ends the pull-up.
  OpResult WriteByteAndProgram(uint8_t b, int programming_ms) override;
  // The chip's own Triplet command: it always writes the way it took.
  OpResult Triplet(bool preferred, bool only_preferred, bool* id, bool* cmp, bool* taken) override;

  // How long a 1-Wire command may keep the chip busy before the master
  // gives up on it.
  static constexpr int64_t kBusyTimeoutUs = 50'000;
  // Between two polls of a chip still busy.
  static constexpr int64_t kPollUs = 20;

 private:
  // One I2C write of `n` bytes; kSendFailed with the port's cause.
  OpResult Send(const uint8_t* data, int n);
  OpResult Send(uint8_t command) { return Send(&command, 1); }
  OpResult Send(uint8_t command, uint8_t parameter) {
    const uint8_t bytes[] = {command, parameter};
    return Send(bytes, 2);
  }
  // One byte read from the register the read pointer names.
  OpResult ReadRegister(uint8_t* value);
  // Waits `bus_us` (the command's time on the wire), then polls the status
  // until 1WB clears: the status in `*status`.
  OpResult WaitIdle(int64_t bus_us, uint8_t* status);
  OpResult Configure(uint8_t config);
  OpResult PortFailed(const char* doing);

  I2cPort& port_;
  Clock& clock_;
  int channel_;
  uint8_t config_ = ds2482::kConfigApu;
};

}  // namespace corvalen
