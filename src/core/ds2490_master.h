// The DS2490 USB 1-Wire bridge (the chip inside a DS9490R) as a bus master
// over its USB endpoints: communication commands as vendor requests on
// endpoint 0, each run at once (IM), data through the bulk endpoints EP2
// (to the wire) and EP3 (from it), and the status packet on the interrupt
// endpoint EP1 polled until the device is idle again, its result bytes
// turned into causes. Bytes and blocks go 64 at a time; a search pass is
// the device's own Search Access; a copy's programming time is held under
// the strong pull-up, timed by the device and waited out here.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adapters.h"
#include "core/bus_master.h"
#include "core/clock.h"
#include "core/device_ports.h"
#include "core/onewire.h"

namespace corvalen {

namespace ds2490 {
constexpr uint16_t kVendorId = 0x04FA;
constexpr uint16_t kProductId = 0x2490;
constexpr int kInterface = 0;
// Alternate setting 3: EP1 polled every millisecond, 64-byte bulk packets.
constexpr int kAltSetting = 3;
constexpr uint8_t kEp1Status = 0x81;
constexpr uint8_t kEp2DataOut = 0x02;
constexpr uint8_t kEp3DataIn = 0x83;

// bRequest of the vendor requests.
constexpr uint8_t kControlCommand = 0x00;
constexpr uint8_t kCommCommand = 0x01;
constexpr uint8_t kModeCommand = 0x02;
// Control commands (wValue).
constexpr uint16_t kCtlResetDevice = 0x0000;
constexpr uint16_t kCtlFlushCommCmds = 0x0007;
constexpr uint16_t kCtlFlushRcvBuffer = 0x0008;
constexpr uint16_t kCtlFlushXmtBuffer = 0x0009;
// Mode commands (wValue; the setting in wIndex).
constexpr uint16_t kModPulseEnable = 0x0000;
constexpr uint16_t kModSpeedChangeEnable = 0x0001;
constexpr uint16_t kMod1WireSpeed = 0x0002;
constexpr uint16_t kModStrongPullupDuration = 0x0003;
constexpr uint16_t kModPulldownSlewRate = 0x0004;
constexpr uint16_t kModWrite1LowTime = 0x0006;
constexpr uint16_t kModDsoW0Recovery = 0x0007;
constexpr uint16_t kPulseEnableSpue = 0x0002;
// Communication commands and their option bits.
constexpr uint16_t kCommBitIo = 0x0020;
constexpr uint16_t kComm1WireReset = 0x0042;
constexpr uint16_t kCommByteIo = 0x0052;
constexpr uint16_t kCommBlockIo = 0x0074;
constexpr uint16_t kCommSearchAccess = 0x00F4;
constexpr uint16_t kCommIm = 0x0001;
constexpr uint16_t kCommD = 0x0008;   // bit I/O: the bit to write
constexpr uint16_t kCommSe = 0x0008;  // reset: the speed in wIndex
constexpr uint16_t kCommSm = 0x0008;  // search: codes only, no access after
constexpr uint16_t kCommRst = 0x0100;
constexpr uint16_t kCommNtf = 0x0400;
constexpr uint16_t kCommF = 0x0800;
constexpr uint16_t kCommSpu = 0x1000;
constexpr uint16_t kCommRts = 0x4000;
// Settings: flexible speed with the timing for a long line.
constexpr uint16_t kSpeedFlexible = 1;
constexpr uint16_t kSlew1p37VPerUs = 3;
constexpr uint16_t kWrite1Low10Us = 2;
constexpr uint16_t kDsoW0Recovery8Us = 5;
constexpr int kPullupUnitMs = 16;  // the strong pull-up's duration register counts 16 ms

// The status packet: 16 registers, then one result byte per reported command.
constexpr int kStatusRegisters = 16;
constexpr int kStatusPacketMax = 32;
constexpr int kStatusEnableFlags = 0;
constexpr int kStatusSpeed = 1;
constexpr int kStatusPullupDuration = 2;
constexpr int kStatusSlewRate = 4;
constexpr int kStatusWrite1LowTime = 5;
constexpr int kStatusDsoW0Recovery = 6;
constexpr int kStatusDeviceFlags = 8;
constexpr int kStatusDataIn = 13;
constexpr uint8_t kEnableSpue = 0x01;
constexpr uint8_t kEnableSpce = 0x04;
constexpr uint8_t kFlagSpua = 0x01;
constexpr uint8_t kFlagIdle = 0x20;
// Result bits.
constexpr uint8_t kResultNoPresence = 0x01;    // NRS
constexpr uint8_t kResultShort = 0x02;         // SH
constexpr uint8_t kResultAlarmPresence = 0x04; // APP
constexpr uint8_t kResultNoProgramVoltage = 0x08;  // VPP
constexpr uint8_t kResultCompare = 0x10;       // CMP
constexpr uint8_t kResultCrc = 0x20;           // CRCE
constexpr uint8_t kResultReadback = 0x40;      // RDP
constexpr uint8_t kResultEndOfSearch = 0x80;   // EOS

constexpr int kMaxBlock = 64;  // bytes one block I/O moves
constexpr int kFifoSize = 128;
}  // namespace ds2490

// Where a DS2490 is to be found: the first one, one bus and address, or
// the one whose bus holds a code (a DS9490R's own ID chip, family 81h, is
// its serial number).
struct UsbPlace {
  int bus = -1;  // -1: the first DS2490, or the one with `serial`
  int address = -1;
  std::optional<RomCode> serial;
};
// "usb" or "usb:BUS:DEV" (any case, as lsusb numbers them), or a code in
// any form ParseRomCodeAnyForm reads; nothing for anything else.
std::optional<UsbPlace> ParseUsbPlace(std::string_view text);

class Ds2490Master : public BusMaster {
 public:
  Ds2490Master(UsbPort& port, Clock& clock, const std::atomic<bool>* stop = nullptr)
      : BusMaster(stop), port_(port), clock_(clock) {}
  std::string name() const override { return "DS2490"; }

  // A reset; the result byte says whether anyone answered or the line is short.
  OpResult Reset(int pace_ms = kPacketPauseMs) override;
  OpResult WriteByte(uint8_t b, int pace_ms = kPacketPauseMs) override;
  OpResult ReadByte(uint8_t* b, int pace_ms = kPacketPauseMs) override;
  OpResult WriteBit(bool bit, int pace_ms = kPacketPauseMs) override;
  OpResult ReadBit(bool* bit) override;
  // Up to 64 bytes a block I/O; `after_each` hears each once its block is back.
  OpResult WriteBlock(const uint8_t* data, int n, int pace_ms = kPacketPauseMs,
                      const AfterEach& after_each = nullptr) override;
  OpResult ReadBlock(uint8_t* data, int n, int pace_ms = kPacketPauseMs,
                     const AfterEach& after_each = nullptr) override;
  // Byte I/O with SPU: the strong pull-up after the byte, for the device's
  // duration (whole 16 ms units covering `programming_ms`), waited out.
  OpResult WriteByteAndProgram(uint8_t b, int programming_ms) override;
  int BlockBytes() const override { return ds2490::kMaxBlock; }
  // Search Access for one code: the path is `preferred`, the code comes
  // back with the discrepancy bits.
  bool AcceleratesSearch() const override { return true; }
  OpResult AcceleratedSearchPass(uint64_t preferred, uint64_t* taken, uint64_t* flagged) override;

  // Search Access for several codes: up to seven a call, which with the
  // last pass's discrepancies fill one 64-byte packet of EP3.
  int CodesPerSearch() const override { return kCodesPerSearch; }
  OpResult SearchCodes(uint64_t preferred, std::vector<uint64_t>* codes, int* last_zero, bool* nobody) override;

  // Whether the last reset was answered by a device with its alarm flag set.
  bool alarm() const { return alarm_; }

  // What the start-up needs: a vendor request, the status packet (the 16
  // registers, result bytes dropped) once the device is idle.
  OpResult Control(uint8_t request, uint16_t value, uint16_t index);
  OpResult ReadRegisters(uint8_t registers[ds2490::kStatusRegisters]);

 private:
  static constexpr int kCodesPerSearch = 7;
  // Sends a communication command and waits until the device is idle,
  // `wire_us` being the bus time it needs; its result bits in `*result`.
  OpResult Command(uint16_t value, uint16_t index, int64_t wire_us, uint8_t* result);
  // Polls EP1 until idle (and, with `pullup`, until the strong pull-up is
  // off), gathering result bytes.
  OpResult WaitIdle(int64_t deadline_us, bool pullup, uint8_t* result, uint8_t* registers = nullptr);
  // Turns a command's result bits into the step's result.
  OpResult Outcome(uint8_t result, const char* what);
  OpResult PortFault(const char* what);
  void DropLeftovers();
  OpResult Send(const uint8_t* data, int n);
  OpResult Receive(uint8_t* data, int n);
  OpResult Block(const uint8_t* out, uint8_t* in, int n, const AfterEach& after_each);

  UsbPort& port_;
  Clock& clock_;
  int pullup_units_ = -1;  // the duration last set; -1: not yet
  bool alarm_ = false;
};

// Brings a DS2490 up: a device reset, the strong pull-up enabled, speed
// changes allowed, flexible speed with a long line's slew rate, write-1 low
// time and sample offset; then its status, which must hold what was set.
// Where it is; otherwise the failure, with the port's own cause where the
// port failed.
BusResult<AdapterInfo> StartDs2490(UsbPort& port, Clock& clock);

}  // namespace corvalen
