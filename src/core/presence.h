// Whether anything is on the bus and, when one device is there alone,
// which: for a programming station that waits for a chip to arrive or to
// leave without keeping the bus busy with searches. The gateway's reset
// reports no presence pulse, so the first bit of a Search ROM stands in for
// it: every device drives its bit and then the complement, and on an empty
// bus both read as 1. An adapter that sees the presence pulse answers an
// empty bus at the reset.
#pragma once

#include "core/bus_master.h"
#include "core/onewire.h"

namespace corvalen {

// A few polls a second keep the bus free for most of the time: an empty bus
// costs 4 packets a poll, a lone device 14 with kReadRom.
constexpr int kPresencePollMs = 250;

struct BusPresence {
  // kSeveral: more than one device answered, or a device's answer was
  // garbled (a bad contact); a search tells which.
  enum class Kind { kNone, kOne, kSeveral };
  Kind kind = Kind::kNone;
  RomCode rom{};  // kOne: the device's code
};

// How a device that answers is told.
enum class PresenceCheck {
  // Read ROM. Packets: BusReset, WriteByte F0, ReadBit, ReadBit (bit 0 of a
  // search and its complement). Both 1: kNone, after these 4. Both 0: two
  // devices differ in bit 0: kSeveral, after these 4. Otherwise BusReset,
  // WriteByte 33 (Read ROM), 8 x ReadByte: 14 packets in all. A code whose
  // CRC fits (and that is not all zeros, a line held low) is kOne; anything
  // else kSeveral. Devices that answer Read ROM at once put the AND of
  // their codes on the wire; for about one pair in 256 that AND has a CRC
  // that fits too, and reads as kOne with a code no device has: a caller
  // that acts on the code selects nothing, and a search shows the truth.
  kReadRom,
  // One pass of the search (SearchPass): 4 packets on an empty bus, else
  // 2 + 64 x 3 = 194. Exact: kOne only when no bit of the pass had devices
  // that differ; kSeveral gives the first code in `rom` as well.
  kSearch,
};

// One poll, as `check` says. kOk with what was seen in `seen`; a link's
// failure as its result, `seen` unchanged. With kSearch a device that leaves
// during the pass gives kTwoOnes, and a code that fails its CRC kBadCrc.
OpResult PollPresence(BusMaster& bus, PresenceCheck check, BusPresence* seen);

}  // namespace corvalen
