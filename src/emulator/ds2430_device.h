// A DS2430A on the simulated bus: 32-byte EEPROM behind a 32-byte scratchpad,
// an 8-byte one-time application register behind its own scratchpad, and the
// status register. It is driven one 1-Wire time slot at a time, so a byte is
// eight slots, least significant bit first, as on the wire.
#pragma once
#include <array>
#include <cstdint>

#include "core/ds2430.h"
#include "core/onewire.h"

namespace corvalen::emu {

constexpr int kEepromSize = ds2430::kDataSize;
constexpr int kAppRegisterSize = ds2430::kAppRegisterSize;
constexpr int64_t kProgrammingUs = int64_t{ds2430::kProgrammingMs} * 1000;

// Family 0x14, the 48-bit serial number, and the CRC-8 (or its complement
// when `bad_crc`, for a device whose code fails the check).
RomCode MakeRom(uint64_t serial, bool bad_crc = false);

class Ds2430Device {
 public:
  explicit Ds2430Device(const RomCode& rom);

  void Reset(int64_t now_us);
  // A time slot, as the chip sees it on the wire. At the master's falling
  // edge the chip decides whether it holds the line low (it is sending a 0);
  // SlotBegin returns the level it leaves (true: released). At its sampling
  // point it takes the bus level, which it stores when it is listening.
  bool SlotBegin(int64_t now_us);
  void SlotSample(bool level, int64_t now_us);

  // Completes a copy whose programming time has passed by `now_us`.
  void Settle(int64_t now_us);
  bool present() const { return leave_after_slots_ < 0 || slots_seen_ < leave_after_slots_; }
  void LeaveAfterSlots(int count) { leave_after_slots_ = count; slots_seen_ = 0; }

  const RomCode& rom() const { return rom_; }
  bool locked() const { return locked_; }
  uint8_t status() const { return locked_ ? ds2430::kStatusLocked : ds2430::kStatusUnlocked; }

  std::array<uint8_t, kEepromSize> eeprom;
  std::array<uint8_t, kEepromSize> scratchpad;
  std::array<uint8_t, kAppRegisterSize> app_register;
  std::array<uint8_t, kAppRegisterSize> app_scratchpad;
  // A worn-out chip: Copy Scratchpad is accepted but the EEPROM keeps its bytes.
  bool copy_does_not_take = false;

 private:
  enum class Phase {
    kIdle, kRomCommand, kMatchRom, kReadRom, kSearch, kFunction,
    kWriteScratchAddress, kWriteScratchData, kReadScratchAddress, kReadMemoryAddress,
    kReadScratchData, kCopyKey, kWriteAppAddress, kWriteAppData, kReadAppAddress,
    kReadAppData, kLockKey, kStatusValidation, kStatusData, kSleep,
  };
  enum class Pending { kNone, kCopyScratchpad, kCopyLock };

  bool Transmitting() const;
  void Activity(int64_t now_us);
  void ReceiveBit(bool bit, int64_t now_us);
  void OnByte(uint8_t b, int64_t now_us);
  void OnRomByte(uint8_t b);
  void OnFunctionCommand(uint8_t b);
  void OnMemoryByte(uint8_t b, int64_t now_us);
  void StartProgramming(Pending what, int64_t now_us);
  bool TransmitBit();
  uint8_t NextOutByte();
  void Enter(Phase phase);

  RomCode rom_;
  bool locked_ = false;
  Phase phase_ = Phase::kIdle;
  uint8_t in_byte_ = 0;
  int in_bits_ = 0;
  uint8_t out_byte_ = 0;
  int out_bits_ = 8;  // 8: the next transmitted bit starts a new byte
  int index_ = 0;     // ROM byte, or address within the memory being used
  int search_bit_ = 0;
  int search_step_ = 0;
  bool status_sent_ = false;
  bool in_slot_ = false;        // between SlotBegin and SlotSample
  bool slot_transmits_ = false; // this slot carries a bit of ours
  Pending pending_ = Pending::kNone;
  int64_t pending_since_us_ = 0;
  int leave_after_slots_ = -1;
  int slots_seen_ = 0;
};

}  // namespace corvalen::emu
