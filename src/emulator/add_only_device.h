// An add-only (EPROM) memory on the simulated bus, DS2502/DS1982 or DS2501:
// Read Memory and Read Status, each with the CRC-8 of command and address
// first and the CRC-8 of the data after the field's last byte; Read Data,
// whose CRC-8 follows every page instead; Write Memory and Write Status, a
// byte at a time: the CRC-8 of command, address and byte (of the byte alone
// from the address's low byte on, for the bytes after the first), then a
// programming pulse, then the byte as the chip now holds it. A byte
// programs only under a pulse of 11.5 V or more lasting 480 us to 5 ms, and
// only its ones can clear; a page whose write-protect bit is cleared keeps
// its bytes. Every pulse that is not such is counted.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "core/chips.h"
#include "emulator/onewire_device.h"

namespace corvalen::emu {

// Pulses a chip would not program with, or that nothing asked for.
struct PulseFaults {
  int64_t short_pulses = 0;  // under 480 us: the byte does not program
  int64_t long_pulses = 0;   // over 5 ms: programmed, but past what the chip is rated for
  int64_t low_voltage = 0;   // under 11.5 V (a 5 V pull-up): the byte does not program
  int64_t stray = 0;         // with no byte waiting for its pulse
  int64_t Total() const { return short_pulses + long_pulses + low_voltage + stray; }
};

class AddOnlyDevice : public OneWireDevice {
 public:
  AddOnlyDevice(const ChipDescription& chip, const RomCode& rom);

  const ChipDescription& chip() const { return chip_; }
  void ProgramPulse(int64_t us, double volts, int64_t now_us) override;

  std::vector<uint8_t> memory;
  // Byte 0: a write-protect bit per page (0: protected); then a redirection
  // byte per page (FFh: none).
  std::vector<uint8_t> status;
  // A data address whose bits will not clear (a worn cell); -1: none.
  int stuck_address = -1;
  PulseFaults pulse_faults;
  int64_t bytes_programmed = 0;  // pulses that programmed a byte

 protected:
  void OnSelected() override;
  void OnFunctionByte(uint8_t b, int64_t now_us) override;
  // A write sends its CRC and its read-back and then listens again.
  bool Sending() const override { return sending_ && (!writing_ || !out_.empty() || ByteUnderway()); }
  uint8_t NextByte() override;
  void FinishProgramming() override {}

 private:
  void Answer(const std::vector<uint8_t>& field, int address);
  // Read Data: the CRC-8 after each page, over what of it was sent.
  void AnswerByPage(int address);

  const ChipDescription& chip_;
  std::vector<uint8_t> received_;  // command, address and data so far
  bool sending_ = false;
  bool writing_ = false;      // a Write Memory or Write Status is under way
  bool awaiting_pulse_ = false;
  int address_ = 0;           // the byte the write is at, in its field
  uint8_t data_ = 0;          // the byte to program there
  std::deque<uint8_t> out_;
};

}  // namespace corvalen::emu
