// The 1-Wire Search ROM, one pass per device: bit by bit through the bus
// master's triplet (two read slots and a write slot), a pass at a time
// where the adapter runs one itself, or several codes a call where it runs
// several passes.
#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "core/bus_master.h"
#include "core/onewire.h"

namespace corvalen {

struct SearchState {
  RomCode search_code{};
  int last_discrepancy = -1;
  int last_zero = -1;
  uint8_t code_crc = 0;
  bool search_done = false;
  // Where a pass read two ones: at bit 0 of the first pass nobody is on the
  // bus; anywhere else a device went away or the contact is bad.
  int two_ones_at = -1;
  // Every code this search has found, in order.
  std::vector<RomCode> found;

  void Start() { *this = SearchState{}; }
  bool Bit(int j) const { return (search_code[j / 8] >> (j % 8)) & 1; }
  void SetBit(int j, bool d);
  // The decision table for bit j: the direction to take, or empty when both
  // bits read 1. Records a new 0-branch discrepancy in last_zero.
  std::optional<bool> Settle(bool id, bool cmp, int j);
};

// One pass: reset, F0, then 64 triplets. On kOk the
// code is in state.search_code, has a good CRC and is new to state.found,
// which it joins. A code found before means the bus changed under the search
// (the device of the last branch left, so the pass followed an old one):
// kBusChanged, and the search is over, since what it would find next cannot
// be trusted. `progress` gets the bar position after each bit.
OpResult SearchPass(BusMaster& bus, SearchState& state, const std::function<void(int)>& progress);

// The whole search, a pass a device: `each` hears every pass's result with
// the state after it (the code found in state.search_code) and says whether
// to go on; a code that failed its CRC may be passed over, since the search
// goes on past it. Ends when the search is done (kOk) or with the first
// result after which `each` does not go on (kOk too when `each` stopped
// after a code it took). Where the master finds several codes a call
// (CodesPerSearch), each is heard as its own pass; a call that the adapter
// failed ends the search with its result.
OpResult SearchAll(BusMaster& bus, SearchState& state, const std::function<void(int)>& progress,
                   const std::function<bool(OpResult, const SearchState&)>& each);

// Whether the device `rom` answers: one pass of the search that follows its
// code and ends at the first bit no device with that code would give (2 +
// 64 x 3 packets when it is there, whatever else is on the bus). On a link's
// failure its result, and `present` is false.
OpResult SearchFor(BusMaster& bus, const RomCode& rom, bool* present);

}  // namespace corvalen
