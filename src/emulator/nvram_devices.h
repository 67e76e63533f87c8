// The NVRAM and small-EEPROM models that need more than the common
// scratchpad chip: the DS2423, whose Read Memory + Counter ends every page
// with its counter, and whose copies into pages 12 and 13 count; and the
// DS28E05, which speaks only at overdrive and writes two bytes at a time.
// The DS1992, DS1993, DS1995, DS1996 and DS28E04 are the common scratchpad
// chip over their rows of the chip table.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/chips.h"
#include "emulator/eeprom_devices.h"
#include "emulator/onewire_device.h"

namespace corvalen::emu {

class Ds2423Device : public ScratchpadEepromDevice {
 public:
  explicit Ds2423Device(const RomCode& rom);
  // Pages 12 to 15: copies into page 12, into page 13, inputs A and B.
  std::array<uint32_t, 4> counters{};

 protected:
  bool OnOwnCommand(uint8_t b) override;
  void OnSelected() override;
  void OnFunctionByte(uint8_t b, int64_t now_us) override;
  bool Sending() const override;
  uint8_t NextByte() override;
  void FinishProgramming() override;

 private:
  void QueuePage();
  bool counting_ = false;  // a Read Memory + Counter is under way
  std::vector<uint8_t> address_;
  int next_ = 0;
  uint16_t crc_ = 0;
  std::deque<uint8_t> out_;
};

// The DS28E05: Read Memory to the end of its 128 bytes, and Write Memory of
// two-byte segments, each answered with its bytes inverted, programmed after
// the release byte for tPROG and answered AAh (33h where the page's
// protection byte or an admin byte already written forbids it).
class Ds28e05Device : public OneWireDevice {
 public:
  explicit Ds28e05Device(const RomCode& rom);
  bool has_overdrive() const override { return true; }
  bool overdrive_only() const override { return true; }

  std::vector<uint8_t> memory;  // 128 bytes: user pages, admin bytes, the ROM ID
  // Segments that went through their whole programming time.
  int segments_programmed = 0;
  // A worn-out chip: it answers AAh, the memory keeps its bytes.
  bool copy_does_not_take = false;
  int failing_copies = 0;

 protected:
  void OnSelected() override;
  void OnFunctionByte(uint8_t b, int64_t now_us) override;
  bool Sending() const override;
  uint8_t NextByte() override;
  void FinishProgramming() override;
  void AbortProgramming() override { state_ = State::kDone; }

 private:
  // kReadBack, kStatus: the chip sends the inverted bytes, then its status;
  // once sent, the release byte, then the next segment, come from the master.
  enum class State { kCommand, kAddress, kSegment, kReadBack, kProgramming, kStatus, kReadMemory, kDone };
  void TakeSegmentByte(uint8_t b);
  bool Writable(int address) const;

  State state_ = State::kCommand;
  uint8_t command_ = 0;
  std::vector<uint8_t> received_;
  int target_ = 0;  // the segment being written, or the next byte read
  std::deque<uint8_t> out_;
};

}  // namespace corvalen::emu
