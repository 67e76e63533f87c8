// The serial 1-Wire adapters people already own, as bus masters over a
// serial link: the DS2480B (inside DS9097U-style serial adapters and most
// USB 1-Wire adapters built on a USB-serial chip), and the passive UART
// adapter of Maxim's application note (DS9097 style: TX and RX joined to
// the bus through a diode and a resistor, one UART byte a time slot). Each
// keeps its own pace: the gateway's pauses are not theirs, only the chips'
// programming times are. Every answer of the adapter is checked, and one
// that no working adapter gives is a fault of the adapter or its wiring,
// never bus data; an answer that does not come (all or some of it) is lost
// as a gateway's reply is, kNoReply (kBadReply for a part).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bus_master.h"
#include "core/serial_link.h"

namespace corvalen {

namespace ds2480b {
// Command mode: a communication command has bit 7 and bit 0 set, the
// function in bits 6-5 and the 1-Wire speed in bits 3-2.
constexpr uint8_t kDataMode = 0xE1;
constexpr uint8_t kCommandMode = 0xE3;  // in data mode; sent twice it is a data byte
constexpr uint8_t kPulseTermination = 0xF1;
constexpr uint8_t kCommunication = 0x81;
constexpr uint8_t kSingleBit = 0x00;
constexpr uint8_t kSearchAcceleratorOff = 0x20;
constexpr uint8_t kSearchAcceleratorOn = 0x30;
constexpr uint8_t kReset = 0x40;
constexpr uint8_t kBitOne = 0x10;        // single bit: a write-1 (read) slot
constexpr uint8_t kStrongPullup = 0x02;  // single bit: a strong pull-up follows the slot
constexpr uint8_t kSpeedFlexible = 0x04; // standard speed, with the slew rate and timing configured
constexpr uint8_t kSpeedOverdrive = 0x08;
constexpr uint8_t kSpeedMask = 0x0C;
// The reset's answer: bits 7-6 set, bit 5 the 12 V supply, bits 4-2 the
// chip's revision, bits 1-0 what the bus did.
constexpr uint8_t kResetAnswerTop = 0xC0;
constexpr uint8_t kResetResultMask = 0x03;
constexpr uint8_t kResetVpp = 0x20;  // 12 V is at the Vpp pin
constexpr uint8_t kResetShorted = 0x00;
constexpr uint8_t kResetPresence = 0x01;
constexpr uint8_t kResetAlarm = 0x02;  // a device with its alarm flag answered
constexpr uint8_t kResetNoPresence = 0x03;
// Configuration: bit 7 clear, bit 0 set, the parameter in bits 6-4 (000
// reads the one named in bits 3-1), its value code in bits 3-1; the answer
// is the command with bit 0 clear, or the value code read.
constexpr uint8_t kConfig = 0x01;
constexpr uint8_t kPullDownSlewRate = 0x10;  // PDSRC
constexpr uint8_t kStrongPullupDuration = 0x30;  // SPUD
constexpr uint8_t kWrite1LowTime = 0x40;     // W1LT
constexpr uint8_t kSampleOffset = 0x50;      // DSO/W0RT
constexpr uint8_t kBaudRate = 0x70;          // RBR
constexpr uint8_t kSlew1p37VPerUs = 0x06;    // the datasheet's choice for a long line
constexpr uint8_t kWrite1Low10Us = 0x04;
constexpr uint8_t kSampleOffset8Us = 0x0A;
constexpr uint8_t kDurationInfinite = 0x0E;  // until a pulse termination
// The pulse command (function 11): bit 4 puts the 12 V programming pulse on
// the line from the Vpp pin instead of the strong pull-up, for the
// programming pulse duration (PPD) configured; the answer is the command
// with bits 1-0 clear.
constexpr uint8_t kPulse = 0x60 | 0x0C;
constexpr uint8_t kPulse12V = 0x10;
constexpr uint8_t kProgramPulseDuration = 0x20;  // PPD
// PPD's value codes: 32 us doubled by each, 7 until a pulse termination.
constexpr int kShortestPpdUs = 32;
constexpr int kLongestPpdCode = 6;
constexpr uint8_t kRate9600 = 0x00;
constexpr uint8_t kRate115200 = 0x06;
// The first byte after power-up or a break: a reset at 9600 baud by which
// the adapter measures the host's rate. It is not answered.
constexpr uint8_t kTimingByte = kCommunication | kReset;
constexpr int kPowerUpBaud = 9600;
constexpr int kFastBaud = 115200;
// Search accelerator: 16 bytes a pass, each carrying four bit positions,
// two bits each (a flag below, the way above).
constexpr int kSearchBytes = 16;
// What a host may send in one go: the adapter holds one byte while it
// works on another, the serial chip a few dozen.
constexpr int kMaxChunk = 64;
}  // namespace ds2480b

namespace passive {
constexpr int kSlotBaud = 115200;  // one UART byte is one time slot
constexpr int kResetBaud = 9600;   // one UART byte is a reset and the presence it sees
constexpr uint8_t kOneSlot = 0xFF; // a write-1 or read slot; the echo's bit 0 is the bit read
constexpr uint8_t kZeroSlot = 0x00;
constexpr uint8_t kResetByte = 0xF0;
constexpr int kMaxChunk = 64;  // slots in one write
}  // namespace passive

// What the adapter answered as what it is, when a start-up succeeds.
struct AdapterInfo {
  std::string description;  // "DS2480B at 115200 baud", "passive adapter"
  // Why a faster rate was not taken, when it was tried and refused.
  std::string slower_because;
};

// Brings a DS2480B up the datasheet's way: DTR and RTS up (a DS9097U is
// powered from them), a break, the timing byte at 9600 baud, then the
// configuration for a long line (pull-down slew rate, write-1 low time,
// data sample offset) and a strong pull-up that lasts until it is ended,
// then 115200 baud when both the adapter and the serial chip take it (else
// it stays at 9600). What answered, with the link set for the adapter; else
// kNoReply when nothing answered, kAdapterFault when something answered as
// no DS2480B does, kSendFailed when the port failed, each with its cause.
BusResult<AdapterInfo> StartDs2480b(SerialLink& link);

// Sets the line up for a passive adapter (115200 8N1, DTR and RTS up for a
// wiring that takes its power from them) and sends one reset, whose echo
// must come back: what answered, with the link set for the adapter, else
// the failure and its cause.
BusResult<AdapterInfo> StartPassive(SerialLink& link);

class Ds2480bMaster : public BusMaster {
 public:
  explicit Ds2480bMaster(SerialLink& link, const std::atomic<bool>* stop = nullptr)
      : BusMaster(stop), link_(link) {}
  std::string name() const override { return "DS2480B"; }

  OpResult Reset(int pace_ms = kPacketPauseMs) override;
  OpResult WriteByte(uint8_t b, int pace_ms = kPacketPauseMs) override;
  OpResult ReadByte(uint8_t* b, int pace_ms = kPacketPauseMs) override;
  OpResult WriteBit(bool bit, int pace_ms = kPacketPauseMs) override;
  OpResult ReadBit(bool* bit) override;
  OpResult WriteBlock(const uint8_t* data, int n, int pace_ms = kPacketPauseMs,
                      const AfterEach& after_each = nullptr) override;
  OpResult ReadBlock(uint8_t* data, int n, int pace_ms = kPacketPauseMs,
                     const AfterEach& after_each = nullptr) override;
  // The byte's eight slots as single bits, the last with the strong pull-up
  // after it, held until the programming time has passed.
  OpResult WriteByteAndProgram(uint8_t b, int programming_ms) override;
  int BlockBytes() const override { return ds2480b::kMaxChunk / 2; }
  bool AcceleratesSearch() const override { return true; }
  // The search runs at standard speed, its reset bringing every chip there.
  OpResult AcceleratedSearchPass(uint64_t preferred, uint64_t* taken, uint64_t* flagged) override;
  // A DS2431, DS2433 or DS28EC20 goes to overdrive when the link wants it
  // (link.adapter_overdrive): a standard reset, Overdrive Match ROM, the
  // code at overdrive and, the first time, a Read ROM there that must give
  // the chip's own code before any data moves; a chip that fails it stays
  // at standard speed for the link's life. Until Sync the transaction's
  // resets stay at overdrive; any other reset is of standard length and
  // brings every chip back.
  OpResult ResetSelect(const uint8_t rom[8]) override;
  OpResult Sync() override;
  // RunsOverdrive stays false: a chip that answers only at overdrive (the
  // DS28E05) is not reached yet, and is refused before the wire.
  // With --vpp: the Vpp pin's 12 V pulse, its duration the shortest PPD
  // code that is at least `us` (512 us for an EPROM's 500). Once a reset's
  // answer has said that no 12 V is at the pin, it is refused, --vpp or not.
  bool CanProgramPulse() const override { return link_.vpp && vpp_at_pin_ != VppAtPin::kAbsent; }
  std::string PulseRefusal() const override;
  OpResult ProgramPulse(int us) override;

  // Whether the last reset was answered by a device with its alarm flag set.
  bool alarm() const { return alarm_; }
  // Configuration and other commands in command mode, with their answers,
  // awaited `grace_us` past their time (negative: the usual grace).
  OpResult SendCommands(const uint8_t* commands, int n, uint8_t* answers, int answer_count, int64_t grace_us = -1);

 private:
  enum class Mode { kUnknown, kCommand, kData };
  // Appends what switches the adapter to `mode`.
  void Switch(Mode mode, std::vector<uint8_t>& out);
  // Appends data bytes, each E3 doubled.
  static void AppendData(const uint8_t* data, int n, std::vector<uint8_t>& out);
  // Sends `out` and reads `answers` bytes; `slots` the 1-Wire slots they
  // take, for the time-out, with `grace_us` more (negative: the usual grace).
  OpResult Exchange(const std::vector<uint8_t>& out, uint8_t* in, int answers, int slots, int64_t grace_us = -1);
  OpResult ResetAnswer(uint8_t answer);
  OpResult SingleBit(bool bit, bool* read, bool strong_pullup = false);
  // Data bytes through the adapter, in chunks; `in` gets what the bus read.
  OpResult DataBytes(const uint8_t* data, int n, uint8_t* in, const AfterEach& after_each);
  // The speed bits of the next communication command: overdrive while the
  // chip at overdrive is spoken to. Data bytes go at the last one's speed.
  uint8_t Speed() const;
  // Overdrive Match ROM for `rom`, its self-test the first time: kOk with
  // the chip at overdrive, or a refusal that leaves it at standard speed.
  OpResult SelectAtOverdrive(const uint8_t rom[8], bool tested);

  SerialLink& link_;
  Mode mode_ = Mode::kUnknown;
  bool alarm_ = false;
  bool overdrive_open_ = false;  // a transaction has selected the chip at overdrive
  int ppd_code_ = -1;  // as last configured; -1: not yet
  enum class VppAtPin { kUnknown, kPresent, kAbsent };
  VppAtPin vpp_at_pin_ = VppAtPin::kUnknown;  // as the last reset's answer said
};

class PassiveMaster : public BusMaster {
 public:
  explicit PassiveMaster(SerialLink& link, const std::atomic<bool>* stop = nullptr) : BusMaster(stop), link_(link) {}
  std::string name() const override { return "passive adapter"; }

  OpResult Reset(int pace_ms = kPacketPauseMs) override;
  OpResult WriteByte(uint8_t b, int pace_ms = kPacketPauseMs) override;
  OpResult ReadByte(uint8_t* b, int pace_ms = kPacketPauseMs) override;
  OpResult WriteBit(bool bit, int pace_ms = kPacketPauseMs) override;
  OpResult ReadBit(bool* bit) override;
  OpResult WriteBlock(const uint8_t* data, int n, int pace_ms = kPacketPauseMs,
                      const AfterEach& after_each = nullptr) override;
  OpResult ReadBlock(uint8_t* data, int n, int pace_ms = kPacketPauseMs,
                     const AfterEach& after_each = nullptr) override;
  // The byte's slots, then the programming time with the bus left high
  // through the adapter's resistor: a passive adapter has no strong pull-up.
  OpResult WriteByteAndProgram(uint8_t b, int programming_ms) override;
  // The search a pass at a time as the DS2480B's accelerator runs it, each
  // bit's direction slot sent with the next bit's two read slots: one
  // exchange a bit, where three would go bit by bit.
  bool AcceleratesSearch() const override { return true; }
  OpResult AcceleratedSearchPass(uint64_t preferred, uint64_t* taken, uint64_t* flagged) override;

 private:
  // `n` slots of the bits in `bits` (LSB of each byte first, `bit_count`
  // bits), the bits read back into `read`.
  OpResult Slots(const uint8_t* bits, int bit_count, uint8_t* read);
  // Slots given one a byte (0 or 1), read back one a byte.
  OpResult SlotList(const std::vector<uint8_t>& bits, std::vector<uint8_t>* read);
  OpResult Bytes(const uint8_t* data, int n, uint8_t* in, const AfterEach& after_each);

  SerialLink& link_;
};

// The bit a passive adapter's slot read, from its echo: a write-0 slot
// comes back 00, a write-1 or read slot FF, or with its low bits held down
// by a device sending a 0 (FE, FC ... 80, a run of zeros from bit 0 that
// ends before bit 7). -1 for any other echo, which no wire gives.
int PassiveSlotBit(uint8_t sent, uint8_t echo);

}  // namespace corvalen
