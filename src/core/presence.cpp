#include "core/presence.h"

#include <algorithm>

#include "core/search.h"

namespace corvalen {
namespace {

OpResult BySearch(BusMaster& bus, BusPresence* seen) {
  SearchState s;
  s.Start();
  const OpResult r = SearchPass(bus, s, nullptr);
  if (r == OpResult::kTwoOnes && s.two_ones_at == 0) {
    *seen = BusPresence{};
    return OpResult::kOk;
  }
  CORVALEN_TRY(r);
  seen->kind = s.search_done ? BusPresence::Kind::kOne : BusPresence::Kind::kSeveral;
  seen->rom = s.search_code;
  return OpResult::kOk;
}

OpResult ByReadRom(BusMaster& bus, BusPresence* seen) {
  bool id = false, complement = false;
  if (const OpResult r = bus.Reset(); r == OpResult::kNoPresence) {
    *seen = BusPresence{};
    return OpResult::kOk;
  } else {
    CORVALEN_TRY(r);
  }
  CORVALEN_TRY(bus.WriteByte(kSearchRom));
  CORVALEN_TRY(bus.ReadBit(&id));
  CORVALEN_TRY(bus.ReadBit(&complement));
  if (id && complement) {
    *seen = BusPresence{};
    return OpResult::kOk;
  }
  if (!id && !complement) {
    *seen = BusPresence{BusPresence::Kind::kSeveral, {}};
    return OpResult::kOk;
  }
  RomCode rom{};
  CORVALEN_TRY(bus.Reset());
  CORVALEN_TRY(bus.WriteByte(kReadRom));
  CORVALEN_TRY(bus.ReadBlock(rom.data(), static_cast<int>(rom.size())));
  const bool all_zeros = std::all_of(rom.begin(), rom.end(), [](uint8_t b) { return b == 0; });
  if (!RomCrcValid(rom) || all_zeros) {
    *seen = BusPresence{BusPresence::Kind::kSeveral, {}};
    return OpResult::kOk;
  }
  *seen = BusPresence{BusPresence::Kind::kOne, rom};
  return OpResult::kOk;
}

}  // namespace

OpResult PollPresence(BusMaster& bus, PresenceCheck check, BusPresence* seen) {
  BusPresence got;
  CORVALEN_TRY(check == PresenceCheck::kSearch ? BySearch(bus, &got) : ByReadRom(bus, &got));
  CORVALEN_TRY(bus.Sync());
  *seen = got;
  return OpResult::kOk;
}

}  // namespace corvalen
