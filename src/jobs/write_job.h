// A write of bytes into a chip's memory, the same for every front end (the
// command line's write, the station, later the window): which rows the chip
// rewrites with it (what a backup must hold and the read back must check),
// what the chip should hold afterwards, and the write itself, through a
// DS2430's own transactions or the chip layer's. Saying what happened, and
// where the backup goes, stays with the front end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/chip_memory.h"
#include "core/chips.h"
#include "core/bus_master.h"
#include "core/onewire.h"

namespace corvalen {

struct WritePlan {
  int offset = 0;            // where the bytes go
  int size = 0;
  // The rows the chip rewrites with them, [first, last): whole rows where it
  // copies only those, the whole 32 bytes of a DS2430.
  int first = 0, last = 0;
  // A DS2430's whole data memory, through its own scratchpad and copy.
  bool ds2430_whole = false;
};

WritePlan PlanWrite(const ChipDescription& chip, int offset, int size);

// What the chip should hold from plan.first on after the write: the rows as
// read before it (`before`, plan.last - plan.first bytes) with the bytes in
// place.
std::vector<uint8_t> AfterWrite(const WritePlan& plan, const std::vector<uint8_t>& before,
                                const std::vector<uint8_t>& data);

// The name a backup of the rows goes by: "data" for the whole data memory,
// else "data-" and the first address ("data-0018h").
std::string BackupName(const ChipDescription& chip, const WritePlan& plan);

// Where a write stopped: the chip layer's whole write, or a DS2430's
// scratchpad or its copy.
enum class WriteStep { kChipWrite, kScratchpad, kCopy };

// What became of a write, the same for every front end.
struct WriteOutcome {
  OpResult result = OpResult::kOk;
  WriteStep step = WriteStep::kChipWrite;
  // Where the chip's fault lies, for a failure of the chip layer's write.
  ChipFault fault;
  bool ok() const { return result == OpResult::kOk; }
  // The step as the user is told of it: "writing", "writing the
  // scratchpad", "copying to EEPROM".
  const char* StepText() const;
  // A failure the chip's fault explains (FaultText), rather than the bus.
  bool ChipLayer() const { return step == WriteStep::kChipWrite; }
};

// The write: a DS2430's whole memory into its scratchpad, then copied unless
// `copy` is false; anything else through the chip layer, which merges a part
// row and checks every echo.
WriteOutcome RunWrite(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, const WritePlan& plan,
                      const std::vector<uint8_t>& data, ProtectionConsent consent, bool copy,
                      const ProgressSink& progress);

}  // namespace corvalen
