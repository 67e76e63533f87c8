#include "core/search.h"

#include <algorithm>

namespace corvalen {

void SearchState::SetBit(int j, bool d) {
  uint8_t mask = static_cast<uint8_t>(1u << (j % 8));
  search_code[j / 8] = static_cast<uint8_t>((search_code[j / 8] & ~mask) | (d ? mask : 0));
}

std::optional<bool> SearchState::Settle(bool id, bool cmp, int j) {
  if (id != cmp) return id;
  if (id) return std::nullopt;  // no device answered either way
  if (j == last_discrepancy) return true;
  if (j > last_discrepancy) {
    last_zero = j;
    return false;
  }
  bool previous = Bit(j);
  if (!previous) last_zero = j;
  return previous;
}

OpResult SearchPass(Gateway& gw, SearchState& state, const std::function<void(int)>& progress) {
  state.code_crc = 0;
  state.last_zero = -1;
  CORVALEN_TRY(gw.BusReset());
  CORVALEN_TRY(gw.WriteByte(kSearchRom));
  for (int j = 0; j < kRomBits; ++j) {
    bool id = false, cmp = false;
    CORVALEN_TRY(gw.ReadBit(&id));
    CORVALEN_TRY(gw.ReadBit(&cmp));
    std::optional<bool> d = state.Settle(id, cmp, j);
    if (!d) {
      state.two_ones_at = j;
      return OpResult::kTwoOnes;
    }
    state.SetBit(j, *d);
    state.code_crc = CrcShiftBit(state.code_crc, *d);
    CORVALEN_TRY(gw.WriteBit(*d));
    if (progress) progress((j + 1) * 100 / kRomBits);
  }
  state.last_discrepancy = state.last_zero;
  if (state.last_discrepancy < 0) state.search_done = true;
  if (state.code_crc != 0) return OpResult::kBadCrc;
  if (std::find(state.found.begin(), state.found.end(), state.search_code) != state.found.end()) {
    state.search_done = true;
    return OpResult::kBusChanged;
  }
  state.found.push_back(state.search_code);
  return OpResult::kOk;
}

OpResult SearchAll(Gateway& gw, SearchState& state, const std::function<void(int)>& progress,
                   const std::function<bool(OpResult, const SearchState&)>& each) {
  state.Start();
  while (!state.search_done) {
    const OpResult r = SearchPass(gw, state, progress);
    if (!each(r, state)) return r;
  }
  return OpResult::kOk;
}

OpResult SearchFor(Gateway& gw, const RomCode& rom, bool* present) {
  *present = false;
  CORVALEN_TRY(gw.BusReset());
  CORVALEN_TRY(gw.WriteByte(kSearchRom));
  for (int j = 0; j < kRomBits; ++j) {
    bool id = false, cmp = false;
    CORVALEN_TRY(gw.ReadBit(&id));
    CORVALEN_TRY(gw.ReadBit(&cmp));
    const bool bit = (rom[j / 8] >> (j % 8)) & 1;
    // Both ones: nobody; one of them alone: every device left holds the
    // other value at this bit.
    if (id && cmp) return OpResult::kOk;
    if (id != cmp && id != bit) return OpResult::kOk;
    CORVALEN_TRY(gw.WriteBit(bit));
  }
  *present = true;
  return OpResult::kOk;
}

}  // namespace corvalen
