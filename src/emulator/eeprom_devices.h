// The scratchpad EEPROMs on the simulated bus: DS2431/DS28E07, DS2433 and
// DS28EC20. Each writes a scratchpad at a target address (sending the CRC-16
// of what it got once the scratchpad is full), reads it back with the target
// address and E/S byte, copies it only when the master echoes those three
// bytes, then sends AAh, and reads its memory. The chips differ in what a
// write to a protected page leaves in the scratchpad, in which copies they
// refuse, and in the DS28EC20's Extended Read Memory with a CRC-16 per page.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "core/chips.h"
#include "emulator/onewire_device.h"

namespace corvalen::emu {

class ScratchpadEepromDevice : public OneWireDevice {
 public:
  ScratchpadEepromDevice(const ChipDescription& chip, const RomCode& rom);

  const ChipDescription& chip() const { return chip_; }
  // The DS2431, DS2433 and DS28EC20 have overdrive (false: a clone without).
  bool has_overdrive() const override { return overdrive_capable; }
  bool overdrive_capable = true;
  int target() const { return target_; }
  uint8_t ending_status() const { return es_; }

  // Everything Read Memory reaches: data memory, registers, read-only bytes.
  std::vector<uint8_t> memory;
  std::vector<uint8_t> scratchpad;
  // A worn-out chip: the copy is accepted and answered, the memory keeps its bytes.
  bool copy_does_not_take = false;
  // As many of the next copies as this do not take; the ones after them do.
  int failing_copies = 0;
  // Copies that ran their whole programming time: a copy run twice shows.
  int copies = 0;

 protected:
  // What the scratchpad takes for `incoming` at `address`.
  virtual uint8_t Load(int /*address*/, uint8_t incoming) const { return incoming; }
  // Whether an authorized copy starts; the chip's own rules on top of these.
  virtual bool CopyAllowed() const;
  int offset() const { return target_ % chip_.scratchpad_size; }
  int ending() const { return es_ & (chip_.scratchpad_size - 1); }
  // A Read Memory or Extended Read Memory came after the last write.
  bool read_since_write() const { return read_since_write_; }
  // A command byte none of the common ones: true when the chip takes it.
  virtual bool OnOwnCommand(uint8_t /*b*/) { return false; }

  void OnSelected() override;
  void OnFunctionByte(uint8_t b, int64_t now_us) override;
  bool Sending() const override;
  uint8_t NextByte() override;
  void OnReset(bool partial_byte) override;
  void FinishProgramming() override;
  void AbortProgramming() override { state_ = State::kDone; }

 private:
  enum class State {
    kCommand, kWriteAddress, kWriteData, kReadAddress, kCopyAuthorization, kProgramming,
    kSendQueued, kReadMemory, kExtendedRead, kCopyDone, kDone,
  };

  void OnCommand(uint8_t b);
  void Queue(const std::vector<uint8_t>& bytes);
  void QueueNextPage();

  const ChipDescription& chip_;
  State state_ = State::kCommand;
  uint8_t command_ = 0;
  std::vector<uint8_t> received_;  // address or authorization bytes so far
  int target_ = 0;
  uint8_t es_ = 0;
  int next_ = 0;                   // next scratchpad offset, or memory address
  bool wrote_data_ = false;
  bool read_since_write_ = false;
  uint16_t crc_ = 0;
  std::deque<uint8_t> out_;
};

// DS2431/DS28E07: only whole rows from a row's start are copied; a page's
// protection byte (55h write protect: the scratchpad takes the memory's
// byte; AAh EPROM mode: the AND of both) also locks itself; the factory
// byte is read only, and its AAh locks the user bytes; copy protection
// refuses copies to the register row and to write-protected pages.
class Ds2431Device : public ScratchpadEepromDevice {
 public:
  explicit Ds2431Device(const RomCode& rom);

 protected:
  uint8_t Load(int address, uint8_t incoming) const override;
  bool CopyAllowed() const override;
};

class Ds2433Device : public ScratchpadEepromDevice {
 public:
  explicit Ds2433Device(const RomCode& rom);
};

// DS28EC20: protection per block of 8 pages, the register page lock, the
// memory block lock (no copy to a write-protected block), and no copy after
// a Read Memory that came between the write and the copy.
class Ds28ec20Device : public ScratchpadEepromDevice {
 public:
  explicit Ds28ec20Device(const RomCode& rom);

 protected:
  uint8_t Load(int address, uint8_t incoming) const override;
  bool CopyAllowed() const override;
};

}  // namespace corvalen::emu
