// A device on the simulated bus, as far as every 1-Wire chip behaves alike:
// it is driven one time slot at a time (a byte is eight slots, least
// significant bit first, as on the wire), answers the ROM commands (Read,
// Match, Skip and Search ROM) with its code, can leave the bus, and times a
// copy's programming, which any activity on the bus cuts short. What a chip
// does after it has been selected is its own: the memory function commands.
#pragma once
#include <cstdint>

#include "core/onewire.h"

namespace corvalen::emu {

class OneWireDevice {
 public:
  explicit OneWireDevice(const RomCode& rom) : rom_(rom) {}
  virtual ~OneWireDevice() = default;

  // A reset's low begins as a time slot does, and a chip on the wire takes
  // it for one until the line stays low too long: `low_began_a_slot` says
  // the bit it sampled then was none (a byte the master finished is not cut
  // short by the reset that follows it). A reset of standard length brings
  // a chip at overdrive back to standard speed; `overdrive_reset` is the
  // short reset only a chip at overdrive takes.
  void Reset(int64_t now_us, bool low_began_a_slot = false, bool overdrive_reset = false);
  // Whether the chip has overdrive, and is at overdrive speed now.
  virtual bool has_overdrive() const { return false; }
  // A chip that speaks only at overdrive: always at overdrive speed, deaf
  // and without a presence pulse after a reset of standard length.
  virtual bool overdrive_only() const { return false; }
  bool overdrive() const { return overdrive_ || overdrive_only(); }
  // A time slot, as the chip sees it on the wire. At the master's falling
  // edge the chip decides whether it holds the line low (it is sending a 0);
  // SlotBegin returns the level it leaves (true: released). At its sampling
  // point it takes the bus level, which it stores when it is listening.
  bool SlotBegin(int64_t now_us);
  void SlotSample(bool level, int64_t now_us);

  // A programming pulse of `us` microseconds at `volts` on the line, which
  // only an EPROM takes; at 5 V it is a strong pull-up and nothing more.
  virtual void ProgramPulse(int64_t us, double volts, int64_t now_us) { (void)us, (void)volts, (void)now_us; }

  // Completes a copy whose programming time has passed by `now_us`.
  void Settle(int64_t now_us);
  bool present() const { return leave_after_slots_ < 0 || slots_seen_ < leave_after_slots_; }
  void LeaveAfterSlots(int count) { leave_after_slots_ = count; slots_seen_ = 0; }
  // The chip is taken off the bus at `now_us` and loses its power: a copy
  // whose programming time has passed is done, one still programming is
  // lost, and whatever it was doing on the bus is forgotten. Once back on a
  // bus it waits for a reset, with its memory as it was, and stays.
  void PowerOff(int64_t now_us);

  const RomCode& rom() const { return rom_; }
  // Search ROM commands this chip has heard (a search pass each): how often
  // a job searched the bus.
  int searches_heard() const { return searches_heard_; }
  // A new code for the same chip and contents (one whose CRC fails, say).
  void SetRom(const RomCode& rom) { rom_ = rom; }

 protected:
  // Match, Skip: the chip is selected and its function command comes next.
  virtual void OnSelected() = 0;
  // Every byte received after selection, the command first.
  virtual void OnFunctionByte(uint8_t b, int64_t now_us) = 0;
  // True while the chip's read slots carry bytes of its own.
  virtual bool Sending() const = 0;
  virtual uint8_t NextByte() = 0;
  // A reset while selected; `partial_byte`: it cut a byte short.
  virtual void OnReset(bool /*partial_byte*/) {}
  // The programming time passed undisturbed, or activity cut it short.
  virtual void FinishProgramming() = 0;
  virtual void AbortProgramming() {}

  void StartProgramming(int64_t now_us, int64_t duration_us);
  // Ignores the bus until the next reset.
  void Sleep();
  // The next byte sent starts afresh (the chip changed what it sends).
  void RestartOutput() { out_bits_ = 8; }
  // A byte of the chip's is part way out on the wire.
  bool ByteUnderway() const { return out_bits_ < 8; }
  // No byte of the chip's is half sent: the next slot may be the master's.
  bool BetweenBytes() const { return out_bits_ == 8; }

 private:
  enum class Phase { kIdle, kRomCommand, kMatchRom, kReadRom, kSearch, kFunction, kSleep };

  void Enter(Phase phase);
  void Activity(int64_t now_us);
  bool Transmitting() const;
  bool TransmitBit();
  void ReceiveBit(bool bit, int64_t now_us);
  void OnRomByte(uint8_t b);

  RomCode rom_;
  Phase phase_ = Phase::kIdle;
  uint8_t in_byte_ = 0;
  int in_bits_ = 0;
  int in_bits_at_slot_ = 0;  // as the last slot found them
  uint8_t out_byte_ = 0;
  int out_bits_ = 8;  // 8: the next transmitted bit starts a new byte
  int rom_index_ = 0;
  int search_bit_ = 0;
  int search_step_ = 0;
  bool in_slot_ = false;         // between SlotBegin and SlotSample
  bool slot_transmits_ = false;  // this slot carries a bit of ours
  bool programming_ = false;
  int64_t programming_since_us_ = 0;
  int64_t programming_us_ = 0;
  int leave_after_slots_ = -1;
  int slots_seen_ = 0;
  int searches_heard_ = 0;
  bool overdrive_ = false;
  bool was_overdrive_ = false;  // before an Overdrive Match ROM
};

}  // namespace corvalen::emu
