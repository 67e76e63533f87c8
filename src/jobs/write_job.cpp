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

OpResult RunWrite(Gateway& gw, const ChipDescription& chip, const RomCode& rom, const WritePlan& plan,
                  const std::vector<uint8_t>& data, ProtectionConsent consent, bool copy, const ProgressSink& progress,
                  ChipFault* fault, WriteStep* failed_at) {
  *failed_at = WriteStep::kScratchpad;
  if (!plan.ds2430_whole) return WriteChipMemory(gw, chip, rom, plan.offset, data, consent, progress, fault);
  CORVALEN_TRY(WriteDataMemory(gw, rom, data, false, progress));
  if (!copy) return OpResult::kOk;
  *failed_at = WriteStep::kCopy;
  return CopyScratchpad(gw, rom);
}

}  // namespace corvalen
