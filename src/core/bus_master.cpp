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

std::string BusMaster::PulseRefusal() const {
  return "the " + name() + " cannot give the 12 V programming pulse an EPROM needs: " + kPulsingAdapters;
}

OpResult BusMaster::ProgramPulse(int) { return Fail(OpResult::kReadOnlyChip, PulseRefusal()); }

OpResult BusMaster::AcceleratedSearchPass(uint64_t, uint64_t*, uint64_t*) {
  return Fail(OpResult::kAdapterFault, "this adapter has no search accelerator");
}

}  // namespace corvalen
