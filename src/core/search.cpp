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

namespace {

// One pass of the search: reset and Search ROM, then for each of the 64
// bits the bit and its complement read and a direction written. `direction`
// decides it from what was read, or ends the pass there (nothing: kOk with
// that bit in `*ended_at`, else -1); `after_bit` hears each bit done.
OpResult Walk(Gateway& gw, const std::function<std::optional<bool>(int, bool, bool)>& direction,
              const std::function<void(int)>& after_bit, int* ended_at) {
  *ended_at = -1;
  CORVALEN_TRY(gw.BusReset());
  CORVALEN_TRY(gw.WriteByte(kSearchRom));
  for (int j = 0; j < kRomBits; ++j) {
    bool id = false, cmp = false;
    CORVALEN_TRY(gw.ReadBit(&id));
    CORVALEN_TRY(gw.ReadBit(&cmp));
    const std::optional<bool> d = direction(j, id, cmp);
    if (!d) {
      *ended_at = j;
      return OpResult::kOk;
    }
    CORVALEN_TRY(gw.WriteBit(*d));
    if (after_bit) after_bit(j);
  }
  return OpResult::kOk;
}

}  // namespace

OpResult SearchPass(Gateway& gw, SearchState& state, const std::function<void(int)>& progress) {
  state.code_crc = 0;
  state.last_zero = -1;
  int ended_at = -1;
  CORVALEN_TRY(Walk(
      gw,
      [&state](int j, bool id, bool cmp) {
        std::optional<bool> d = state.Settle(id, cmp, j);
        if (!d) return d;
        state.SetBit(j, *d);
        state.code_crc = CrcShiftBit(state.code_crc, *d);
        return d;
      },
      [&progress](int j) {
        if (progress) progress((j + 1) * 100 / kRomBits);
      },
      &ended_at));
  if (ended_at >= 0) {
    state.two_ones_at = ended_at;
    return OpResult::kTwoOnes;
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
  int ended_at = -1;
  CORVALEN_TRY(Walk(
      gw,
      [&rom](int j, bool id, bool cmp) -> std::optional<bool> {
        const bool bit = (rom[j / 8] >> (j % 8)) & 1;
        // Both ones: nobody; one of them alone: every device left holds the
        // other value at this bit.
        if ((id && cmp) || (id != cmp && id != bit)) return std::nullopt;
        return bit;
      },
      nullptr, &ended_at));
  *present = ended_at < 0;
  return OpResult::kOk;
}

}  // namespace corvalen
