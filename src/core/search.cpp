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

using Direction = std::function<std::optional<bool>(int, bool, bool)>;

// The bits an adapter's own pass read, told from what it took and flagged:
// an unflagged bit was read as the way taken (and its complement); a
// flagged one where the way taken is the one asked for was a conflict (both
// 0). A flagged 1 where 0 was asked is a bit nobody answered, and from there
// on every bit is flagged and taken as 1: the run of such bits that holds
// it is read as two ones throughout.
void ReplayPass(uint64_t preferred, uint64_t taken, uint64_t flagged, bool* id, bool* cmp) {
  int nobody_from = kRomBits;
  for (int j = kRomBits - 1; j >= 0; --j) {
    const uint64_t bit = uint64_t{1} << j;
    if (!(flagged & bit) || !(taken & bit)) break;
    nobody_from = j;
  }
  bool anyone_missing = false;
  for (int j = nobody_from; j < kRomBits; ++j) anyone_missing |= !(preferred & (uint64_t{1} << j));
  if (!anyone_missing) nobody_from = kRomBits;
  for (int j = 0; j < kRomBits; ++j) {
    const uint64_t bit = uint64_t{1} << j;
    const bool t = (taken & bit) != 0;
    if (j >= nobody_from) {
      id[j] = cmp[j] = true;
    } else if (flagged & bit) {
      id[j] = cmp[j] = false;
    } else {
      id[j] = t;
      cmp[j] = !t;
    }
  }
}

// One pass of the search: reset and Search ROM, then for each of the 64
// bits the master's triplet (the bit and its complement read and a
// direction written, `preferred(j)` where devices differ; with
// `only_preferred` no other way is written). `direction`
// decides it from what was read, or ends the pass there (nothing: kOk with
// that bit in `*ended_at`, else -1); `after_bit` hears each bit done. An
// adapter that runs the pass itself takes `preferred(j)` where devices
// differ, and its bits are then decided as if read one by one. A reset
// nobody answered ends the pass at bit 0.
OpResult Walk(BusMaster& bus, const std::function<bool(int)>& preferred, bool only_preferred,
              const Direction& direction, const std::function<void(int)>& after_bit, int* ended_at) {
  *ended_at = -1;
  if (bus.AcceleratesSearch()) {
    uint64_t want = 0, taken = 0, flagged = 0;
    for (int j = 0; j < kRomBits; ++j) want |= uint64_t{preferred(j)} << j;
    const OpResult r = bus.AcceleratedSearchPass(want, &taken, &flagged);
    if (r == OpResult::kNoPresence) {
      *ended_at = 0;
      return OpResult::kOk;
    }
    CORVALEN_TRY(r);
    bool id[kRomBits], cmp[kRomBits];
    ReplayPass(want, taken, flagged, id, cmp);
    for (int j = 0; j < kRomBits; ++j) {
      if (!direction(j, id[j], cmp[j])) {
        *ended_at = j;
        return OpResult::kOk;
      }
      if (after_bit) after_bit(j);
    }
    return OpResult::kOk;
  }
  if (const OpResult r = bus.Reset(); r == OpResult::kNoPresence) {
    *ended_at = 0;
    return OpResult::kOk;
  } else {
    CORVALEN_TRY(r);
  }
  CORVALEN_TRY(bus.WriteByte(kSearchRom));
  for (int j = 0; j < kRomBits; ++j) {
    bool id = false, cmp = false, taken = false;
    CORVALEN_TRY(bus.Triplet(preferred(j), only_preferred, &id, &cmp, &taken));
    const std::optional<bool> d = direction(j, id, cmp);
    if (!d) {
      *ended_at = j;
      return OpResult::kOk;
    }
    // The way written must be the one the search decided, or the code it
    // builds is not the one the devices followed.
    if (*d != taken) return OpResult::kAdapterFault;
    if (after_bit) after_bit(j);
  }
  return OpResult::kOk;
}

}  // namespace

OpResult SearchPass(BusMaster& bus, SearchState& state, const std::function<void(int)>& progress) {
  state.code_crc = 0;
  state.last_zero = -1;
  int ended_at = -1;
  CORVALEN_TRY(Walk(
      bus,
      [&state](int j) { return j < state.last_discrepancy ? state.Bit(j) : j == state.last_discrepancy; }, false,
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
  CORVALEN_TRY(bus.Sync());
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

namespace {

// The search where the adapter gives several codes a call: each code is
// checked and heard as a pass of its own would be.
OpResult SearchByCodes(BusMaster& bus, SearchState& state, const std::function<void(int)>& progress,
                       const std::function<bool(OpResult, const SearchState&)>& each) {
  while (!state.search_done) {
    uint64_t preferred = 0;
    for (int j = 0; j < kRomBits; ++j) {
      const bool bit = j < state.last_discrepancy ? state.Bit(j) : j == state.last_discrepancy;
      preferred |= uint64_t{bit} << j;
    }
    std::vector<uint64_t> codes;
    int last_zero = -1;
    bool nobody = false;
    if (const OpResult r = bus.SearchCodes(preferred, &codes, &last_zero, &nobody); r != OpResult::kOk) {
      each(r, state);  // an adapter's failure ends the search whatever `each` says
      return r;
    }
    CORVALEN_TRY(bus.Sync());
    if (codes.empty()) nobody = true;  // a call that found nothing ends the search, whatever else it said
    for (size_t i = 0; i < codes.size(); ++i) {
      for (int k = 0; k < 8; ++k) state.search_code[k] = static_cast<uint8_t>(codes[i] >> (8 * k));
      const bool last = i + 1 == codes.size();
      if (last && !nobody) {
        state.last_discrepancy = last_zero;
        if (last_zero < 0) state.search_done = true;
      }
      if (progress) progress(100);
      OpResult r = OpResult::kOk;
      if (Crc8(state.search_code.data(), 8) != 0) {
        r = OpResult::kBadCrc;
      } else if (std::find(state.found.begin(), state.found.end(), state.search_code) != state.found.end()) {
        state.search_done = true;
        r = OpResult::kBusChanged;
      } else {
        state.found.push_back(state.search_code);
      }
      if (!each(r, state)) return r;
      if (r == OpResult::kBusChanged) return OpResult::kOk;
    }
    if (nobody) {
      state.two_ones_at = codes.empty() && state.found.empty() ? 0 : kRomBits - 1;
      state.search_done = true;
      if (!each(OpResult::kTwoOnes, state)) return OpResult::kTwoOnes;
    }
  }
  return OpResult::kOk;
}

}  // namespace

OpResult SearchAll(BusMaster& bus, SearchState& state, const std::function<void(int)>& progress,
                   const std::function<bool(OpResult, const SearchState&)>& each) {
  state.Start();
  if (bus.CodesPerSearch() > 0) return SearchByCodes(bus, state, progress, each);
  while (!state.search_done) {
    const OpResult r = SearchPass(bus, state, progress);
    if (!each(r, state)) return r;
  }
  return OpResult::kOk;
}

OpResult SearchFor(BusMaster& bus, const RomCode& rom, bool* present) {
  *present = false;
  int ended_at = -1;
  CORVALEN_TRY(Walk(
      bus, [&rom](int j) { return ((rom[j / 8] >> (j % 8)) & 1) != 0; }, true,
      [&rom](int j, bool id, bool cmp) -> std::optional<bool> {
        const bool bit = (rom[j / 8] >> (j % 8)) & 1;
        // Both ones: nobody; one of them alone: every device left holds the
        // other value at this bit.
        if ((id && cmp) || (id != cmp && id != bit)) return std::nullopt;
        return bit;
      },
      nullptr, &ended_at));
  CORVALEN_TRY(bus.Sync());
  *present = ended_at < 0;
  return OpResult::kOk;
}

}  // namespace corvalen
