// Memory transactions written once over a chip's description (chips.h):
// read a range, write a range through the scratchpad with every step
// checked, read an add-only chip's status memory. Like the DS2430's, each
// selects the device through the generic 1-Wire layer, sends the chip's own
// command bytes with the pauses it needs, reports bytes and progress through
// callbacks and returns the step that failed; `fault`, when given, then says
// where. Nothing is shown from here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/chips.h"
#include "core/ds2430.h"
#include "core/bus_master.h"
#include "core/onewire.h"

namespace corvalen {

// Where a chip transaction failed, for the message that names it.
struct ChipFault {
  int address = -1;    // the first address concerned; -1 when none
  uint8_t answer = 0;  // what the chip answered a refused copy with
  // A copy's answer that was neither its confirmation nor a refusal (a
  // status byte other than AAh and FFh, a scratchpad echo that noise
  // spoilt): the bytes may have landed.
  bool unconfirmed = false;
  // The master that could not reach a chip that answers only at overdrive.
  std::string master = {};
};

// Setting a protection byte cannot be undone, so a write that would needs
// the caller's word for it, as locking the DS2430's register does.
enum class ProtectionConsent { kWithheld, kGiven };

// Reads `size` bytes from `address` (anywhere the chip's Read Memory
// reaches); `on_byte` gets them counted from 0. Where the chip sends a CRC
// (the DS28EC20's CRC-16 per page, the add-only chips' CRC-8) a byte is
// passed on only once its CRC has checked. Ends with a reset.
OpResult ReadChipMemory(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address, int size,
                        const ByteSink& on_byte, const ProgressSink& progress, ChipFault* fault = nullptr);

// Writes `data` at `address`, in the data memory or the registers after it,
// a scratchpad at a time: write (its CRC-16 checked when the chip sends one),
// read back (the echo of address, flags and data checked, and its CRC-16),
// copy with that echo as authorization, then the copy's outcome. Where a
// chip copies only whole scratchpads (the DS2431's rows), a part is read
// twice, merged and written whole. A write that would set a protection byte
// is refused unless `consent` is given; an add-only chip is refused before
// anything is sent. What was copied before a failure stays copied.
OpResult WriteChipMemory(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address,
                         const std::vector<uint8_t>& data, ProtectionConsent consent, const ProgressSink& progress,
                         ChipFault* fault = nullptr);

// The status memory of an add-only chip, both CRC-8s checked. Ends with a reset.
OpResult ReadChipStatus(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, const ByteSink& on_byte,
                        const ProgressSink& progress, ChipFault* fault = nullptr);

// What DescribeProtection decodes: the protection registers, or the status
// memory. `bytes` is left unchanged on failure.
OpResult ReadProtection(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, std::vector<uint8_t>* bytes,
                        ChipFault* fault = nullptr);

// "CRC16 of page 3 wrong: the bus is noisy": the chip results with the place
// they concern; empty for the link's results, which name no place.
std::string FaultText(const ChipDescription& chip, OpResult r, const ChipFault& fault);
// The place alone: "page 3", "the registers at 0080h", "the DS2433".
std::string FaultPlace(const ChipDescription& chip, const ChipFault& fault);

}  // namespace corvalen
