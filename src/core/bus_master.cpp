#include "core/bus_master.h"

namespace corvalen {

OpResult BusMaster::WriteBlock(const uint8_t* data, int n, int pace_ms, const AfterEach& after_each) {
  for (int k = 0; k < n; ++k) {
    CORVALEN_TRY(WriteByte(data[k], pace_ms));
    if (after_each) after_each(k);
  }
  return OpResult::kOk;
}

OpResult BusMaster::ReadBlock(uint8_t* data, int n, int pace_ms, const AfterEach& after_each) {
  for (int k = 0; k < n; ++k) {
    CORVALEN_TRY(ReadByte(&data[k], pace_ms));
    if (after_each) after_each(k);
  }
  return OpResult::kOk;
}

OpResult BusMaster::ResetSelect(const uint8_t rom[8]) {
  CORVALEN_TRY(Reset());
  uint8_t select[1 + 8] = {0x55};
  for (int i = 0; i < 8; ++i) select[1 + i] = rom[i];
  return WriteBlock(select, sizeof select);
}

OpResult BusMaster::Triplet(bool preferred, bool only_preferred, bool* id, bool* cmp, bool* taken) {
  CORVALEN_TRY(ReadBit(id));
  CORVALEN_TRY(ReadBit(cmp));
  if (*id && *cmp) {
    *taken = true;
    return OpResult::kOk;
  }
  *taken = *id != *cmp ? *id : preferred;
  if (only_preferred && *taken != preferred) return OpResult::kOk;
  return WriteBit(*taken);
}

std::string BusMaster::PulseRefusal() const {
  return "the " + name() + " cannot give the 12 V programming pulse an EPROM needs: " + kPulsingAdapters;
}

OpResult BusMaster::ProgramPulse(int) { return Fail(OpResult::kReadOnlyChip, PulseRefusal()); }

OpResult BusMaster::AcceleratedSearchPass(uint64_t, uint64_t*, uint64_t*) {
  return Fail(OpResult::kAdapterFault, "this adapter has no search accelerator");
}

OpResult BusMaster::SearchCodes(uint64_t, std::vector<uint64_t>*, int*, bool*) {
  return Fail(OpResult::kAdapterFault, "this adapter does not search for several codes at once");
}

}  // namespace corvalen
