// An add-only (EPROM) memory on the simulated bus, DS2502 or DS2501: Read
// Memory and Read Status, each with the CRC-8 of command and address first
// and the CRC-8 of the data after the field's last byte, and Read Data,
// whose CRC-8 follows every page instead. A write is taken up
// to its CRC-8, but the byte is never programmed: that needs a 12 V pulse on
// the line, which a gateway of this kind cannot give.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "core/chips.h"
#include "emulator/onewire_device.h"

namespace corvalen::emu {

class AddOnlyDevice : public OneWireDevice {
 public:
  AddOnlyDevice(const ChipDescription& chip, const RomCode& rom);

  const ChipDescription& chip() const { return chip_; }

  std::vector<uint8_t> memory;
  // Byte 0: a write-protect bit per page (0: protected); then a redirection
  // byte per page (FFh: none).
  std::vector<uint8_t> status;

 protected:
  void OnSelected() override;
  void OnFunctionByte(uint8_t b, int64_t now_us) override;
  bool Sending() const override { return sending_; }
  uint8_t NextByte() override;
  void FinishProgramming() override {}

 private:
  void Answer(const std::vector<uint8_t>& field, int address);
  // Read Data: the CRC-8 after each page, over what of it was sent.
  void AnswerByPage(int address);

  const ChipDescription& chip_;
  uint8_t command_ = 0;
  std::vector<uint8_t> received_;  // command, address and data so far
  bool sending_ = false;
  std::deque<uint8_t> out_;
};

}  // namespace corvalen::emu
