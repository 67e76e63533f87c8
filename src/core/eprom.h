// Writing the add-only (EPROM) memories, DS2502/DS1982 and DS2501 and their
// variants: Write Memory (0Fh) for the data memory and Write Status (55h)
// for the status memory, a byte at a time. The master sends the command,
// the address and the first byte; the chip answers the CRC-8 of those; once
// that has checked the master gives the 12 V programming pulse, and the chip
// then reads back the byte as it now holds it. The next byte follows without
// the command, and its CRC-8 starts from the low byte of its address.
// Bits only go from 1 to 0: a write that needs a 0 to become 1 is refused
// before anything is written, and so is any change to the status memory
// (protection, redirection) without the caller's consent.
#pragma once
#include <cstdint>
#include <vector>

#include "core/bus_master.h"
#include "core/chip_memory.h"
#include "core/chips.h"
#include "core/onewire.h"

namespace corvalen {

// The programming pulse: tPP is 480 us at least and 5 ms at most; 500
// holds the least on an adapter whose clock runs 1 % fast, and the longest
// by far.
constexpr int kEpromPulseMinUs = 480;
constexpr int kEpromPulseUs = 500;
constexpr int kEpromPulseMaxUs = 5000;

// The first address in [address, address + next.size()) whose byte in
// `next` needs a bit set that `now` (the same range as the chip holds it)
// has cleared; -1 when every bit only clears.
int FirstBitToSet(int address, const std::vector<uint8_t>& now, const std::vector<uint8_t>& next);

// Writes `data` at `address`: the data memory, or the status memory at the
// addresses after it (chips.h). Refused with kReadOnlyChip, before anything
// is sent, on a master that cannot pulse. Then reads what the chip holds
// and refuses, before any byte is programmed: a byte that needs a bit set
// (kBitsOnlyClear, the address and what it holds in `fault`), a byte in a
// write-protected page (kWriteProtected), a change to the status memory
// without `consent` (kNeedsConsent). Bytes the chip holds already are not
// programmed again. A byte that reads back otherwise after its pulse ends
// the write (kNotProgrammed, the byte read in `fault.answer`); the bytes
// before the failing one are written, none after it.
OpResult WriteEprom(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address,
                    const std::vector<uint8_t>& data, ProtectionConsent consent, const ProgressSink& progress,
                    ChipFault* fault = nullptr);

}  // namespace corvalen
