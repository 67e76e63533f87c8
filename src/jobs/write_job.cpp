#include "jobs/write_job.h"

#include <algorithm>

#include "core/ds2430.h"
#include "core/hex_text.h"

namespace corvalen {

WritePlan PlanWrite(const ChipDescription& chip, int offset, int size) {
  WritePlan plan;
  plan.offset = offset;
  plan.size = size;
  const int unit = chip.whole_scratchpad ? chip.scratchpad_size : 1;
  plan.first = offset - offset % unit;
  plan.last = (offset + size + unit - 1) / unit * unit;
  plan.ds2430_whole = chip.access == ChipAccess::kDs2430 && offset == 0 && size == chip.memory_size;
  return plan;
}

std::vector<uint8_t> AfterWrite(const WritePlan& plan, const std::vector<uint8_t>& before,
                                const std::vector<uint8_t>& data) {
  std::vector<uint8_t> after = before;
  after.resize(static_cast<size_t>(plan.last - plan.first));
  std::copy(data.begin(), data.end(), after.begin() + (plan.offset - plan.first));
  return after;
}

std::string BackupName(const ChipDescription& chip, const WritePlan& plan) {
  if (plan.first == 0 && plan.last == chip.memory_size) return "data";
  return "data-" + HexText(static_cast<uint8_t>(plan.first >> 8)) + HexText(static_cast<uint8_t>(plan.first)) + "h";
}

const char* WriteOutcome::StepText() const {
  switch (step) {
    case WriteStep::kScratchpad: return "writing the scratchpad";
    case WriteStep::kCopy: return "copying to EEPROM";
    case WriteStep::kChipWrite: break;
  }
  return "writing";
}

WriteOutcome RunWrite(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, const WritePlan& plan,
                      const std::vector<uint8_t>& data, ProtectionConsent consent, bool copy,
                      const ProgressSink& progress) {
  WriteOutcome w;
  if (!plan.ds2430_whole) {
    w.result = WriteChipMemory(bus, chip, rom, plan.offset, data, consent, progress, &w.fault);
    return w;
  }
  w.step = WriteStep::kScratchpad;
  if ((w.result = WriteDataMemory(bus, rom, data, false, progress)) != OpResult::kOk || !copy) return w;
  w.step = WriteStep::kCopy;
  w.result = CopyScratchpad(bus, rom);
  return w;
}

}  // namespace corvalen
