// A DS2490 USB 1-Wire bridge (the chip inside a DS9490R) in front of the
// simulated bus, at the level of its USB endpoints: the vendor control
// requests on endpoint 0 (control, communication and mode commands), the
// 1-Wire data-out FIFO behind bulk endpoint EP2, the data-in FIFO behind
// bulk endpoint EP3, and the status packet on interrupt endpoint EP1 (16
// state registers, then a result byte per command that reported one).
// Communication commands with the IM bit run at once, the others wait in
// the command buffer for a start or resume. Every time slot has its time on
// the bus; the device reads as busy (not idle) until the bus time of what
// it was given has passed, as the real one does while it drives the wire.
// The USB plumbing around it (descriptors, URBs) is the server's.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "emulator/onewire_bus.h"

namespace corvalen::emu {

namespace ds2490 {

constexpr uint16_t kVendorId = 0x04FA;
constexpr uint16_t kProductId = 0x2490;

// bRequest of the vendor requests (bmRequestType 40h).
constexpr uint8_t kControlCommand = 0x00;
constexpr uint8_t kCommCommand = 0x01;
constexpr uint8_t kModeCommand = 0x02;

// Control commands (wValue).
constexpr uint16_t kCtlResetDevice = 0x0000;
constexpr uint16_t kCtlStartExe = 0x0001;
constexpr uint16_t kCtlResumeExe = 0x0002;
constexpr uint16_t kCtlHaltExeIdle = 0x0003;
constexpr uint16_t kCtlHaltExeDone = 0x0004;
constexpr uint16_t kCtlFlushCommCmds = 0x0007;
constexpr uint16_t kCtlFlushRcvBuffer = 0x0008;  // EP3's data-in FIFO
constexpr uint16_t kCtlFlushXmtBuffer = 0x0009;  // EP2's data-out FIFO

// Mode commands (wValue; the setting in wIndex).
constexpr uint16_t kModPulseEnable = 0x0000;
constexpr uint16_t kModSpeedChangeEnable = 0x0001;
constexpr uint16_t kMod1WireSpeed = 0x0002;
constexpr uint16_t kModStrongPullupDuration = 0x0003;
constexpr uint16_t kModPulldownSlewRate = 0x0004;
constexpr uint16_t kModProgPulseDuration = 0x0005;
constexpr uint16_t kModWrite1LowTime = 0x0006;
constexpr uint16_t kModDsoW0Recovery = 0x0007;

// Communication commands: the code in wValue's bits 7-4 (and fixed low
// bits), and its option bits.
constexpr uint16_t kCommSetDuration = 0x0012;
constexpr uint16_t kCommBitIo = 0x0020;
constexpr uint16_t kCommPulse = 0x0030;
constexpr uint16_t kComm1WireReset = 0x0042;
constexpr uint16_t kCommByteIo = 0x0052;
constexpr uint16_t kCommMatchAccess = 0x0064;
constexpr uint16_t kCommBlockIo = 0x0074;
constexpr uint16_t kCommReadStraight = 0x0080;
constexpr uint16_t kCommSearchAccess = 0x00F4;
constexpr uint16_t kCommIm = 0x0001;    // run at once
constexpr uint16_t kCommType = 0x0008;  // the command's own bit: SE, D, SM, TYPE...
constexpr uint16_t kCommRst = 0x0100;   // a 1-Wire reset first
constexpr uint16_t kCommIcp = 0x0200;
constexpr uint16_t kCommNtf = 0x0400;   // a result even when all went well
constexpr uint16_t kCommF = 0x0800;     // flush the buffers on an error
constexpr uint16_t kCommSpu = 0x1000;   // a strong pull-up after the command
constexpr uint16_t kCommRts = 0x4000;   // search: the discrepancy bits after the codes
// Read Straight's own places for those bits (its code has no room in wValue's high byte).
constexpr uint16_t kReadStraightNtf = 0x0008;
constexpr uint16_t kReadStraightRst = 0x0002;

// Status packet: register offsets and flags.
constexpr int kStatusRegisters = 16;
constexpr int kMaxResults = 16;  // result bytes in one status packet
constexpr int kStatusEnableFlags = 0;
constexpr int kStatusSpeed = 1;
constexpr int kStatusPullupDuration = 2;
constexpr int kStatusProgDuration = 3;
constexpr int kStatusSlewRate = 4;
constexpr int kStatusWrite1LowTime = 5;
constexpr int kStatusDsoW0Recovery = 6;
constexpr int kStatusDeviceFlags = 8;
constexpr int kStatusCommByte1 = 9;
constexpr int kStatusCommByte2 = 10;
constexpr int kStatusCommBuffer = 11;
constexpr int kStatusDataOut = 12;
constexpr int kStatusDataIn = 13;
constexpr uint8_t kEnableSpue = 0x01;   // strong pull-up enabled
constexpr uint8_t kEnablePrge = 0x02;   // programming pulse enabled
constexpr uint8_t kEnableSpce = 0x04;   // speed change enabled
constexpr uint8_t kFlagSpua = 0x01;     // strong pull-up active
constexpr uint8_t kFlagPmod = 0x08;     // powered from outside too
constexpr uint8_t kFlagHalt = 0x10;
constexpr uint8_t kFlagIdle = 0x20;
// Pulse enable's bits in the mode command's wIndex.
constexpr uint8_t kPulseEnablePrge = 0x01;
constexpr uint8_t kPulseEnableSpue = 0x02;

// Result bytes.
constexpr uint8_t kResultNoPresence = 0x01;   // NRS
constexpr uint8_t kResultShort = 0x02;        // SH
constexpr uint8_t kResultAlarmPresence = 0x04;  // APP
constexpr uint8_t kResultNoProgramVoltage = 0x08;  // VPP: a 12 V pulse asked for, no 12 V there
constexpr uint8_t kResultEndOfSearch = 0x80;  // EOS: the search found fewer devices than asked

// Bus speeds (mode command 1-Wire speed, a reset's wIndex with SE).
constexpr uint8_t kSpeedRegular = 0;
constexpr uint8_t kSpeedFlexible = 1;
constexpr uint8_t kSpeedOverdrive = 2;

constexpr int kFifoSize = 128;  // each data FIFO
constexpr int kCommBufferSize = 16;  // communication commands waiting

}  // namespace ds2490

struct Ds2490Faults {
  bool shorted = false;  // the bus is held low
};

class Ds2490Emulator {
 public:
  explicit Ds2490Emulator(OneWireBus& bus);

  // A vendor request (bmRequestType 40h) at `now_us`; false when the
  // device stalls it (a request or command it does not know, a full
  // command buffer).
  bool Control(uint8_t request, uint16_t value, uint16_t index, int64_t now_us);
  // EP2: bytes into the data-out FIFO; returns how many it had room for.
  int BulkOut(const uint8_t* data, int n);
  // EP3: up to `max` bytes from the data-in FIFO (none while it is empty).
  std::vector<uint8_t> BulkIn(int max);
  // EP1: the 16 state registers and the result bytes not read yet (up to
  // 16 of them; the rest come with the next packet).
  std::vector<uint8_t> Status(int64_t now_us);

  bool idle(int64_t now_us) const { return now_us >= busy_until_us_; }
  bool pulling_up(int64_t now_us) const;
  int data_in() const { return static_cast<int>(in_.size()); }
  int data_out() const { return static_cast<int>(out_.size()); }

  OneWireBus& bus;
  Ds2490Faults faults;

 private:
  struct Command {
    uint16_t value;
    uint16_t index;
  };
  void PowerUp();
  void RunQueued(int64_t now_us);
  void Run(const Command& c, int64_t now_us);
  // Each returns when the bus is done; `t` is when the command starts.
  int64_t Reset(int64_t t, bool* present);
  bool Slot(bool bit, int64_t t);
  uint8_t ByteSlots(uint8_t b, int64_t* t);
  int64_t Search(const Command& c, int64_t t);
  void StartPullup(int64_t t);
  void Result(uint8_t r) { results_.push_back(r); }
  int64_t SlotUs() const;
  int64_t ResetUs() const;

  uint8_t regs_[ds2490::kStatusRegisters] = {};
  std::deque<Command> queue_;
  std::deque<uint8_t> out_;  // EP2 to the wire
  std::deque<uint8_t> in_;   // the wire to EP3
  std::vector<uint8_t> results_;
  bool halted_ = false;
  int64_t busy_until_us_ = 0;
  int64_t pullup_until_us_ = -1;  // -1: none; INT64_MAX: until a halt
};

}  // namespace corvalen::emu
