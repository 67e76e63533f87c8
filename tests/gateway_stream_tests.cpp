// Every operation's packet stream through the gateway, on a virtual clock,
// against a record kept in tests/golden/: each packet's time from the
// operation's start, its bytes and the reply. The gateway's streams are what
// a gateway in the field has been built for, so a change to any of them is a
// change to its protocol and must show up here.
//
// CORVALEN_UPDATE_GOLDEN=1 rewrites the record instead of comparing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/chip_memory.h"
#include "core/chips.h"
#include "core/ds2430.h"
#include "core/gateway.h"
#include "core/presence.h"
#include "core/search.h"
#include "emulator/gateway_emulator.h"
#include "emulator/sim_port.h"
#include "jobs/write_job.h"

using namespace corvalen;
using namespace corvalen::emu;

namespace {

const char kRecord[] = CORVALEN_GOLDEN_DIR "/gateway_streams.txt";

std::vector<uint8_t> Seq(int from, int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(from + i * 7));
  return v;
}

// One bus, one link, and the record of every operation run on them.
class Streams {
 public:
  Streams() : link_(clock_), gw_(link_) { link_.Attach(std::make_unique<SimPort>(emu_, clock_)); }

  GatewayEmulator& emu() { return emu_; }
  int64_t now() { return clock_.NowUs(); }
  Gateway& gw() { return gw_; }

  // Runs `op` and appends its stream under `name`, with its result.
  void Run(const std::string& name, const std::function<OpResult(Gateway&)>& op) {
    emu_.ClearTrace();
    // Every operation starts on a quiet bus, as a person's next click does.
    clock_.AdvanceUs(50000);
    emu_.Settle(clock_.NowUs());
    const int64_t start = clock_.NowUs();
    const OpResult r = op(gw_);
    const int64_t took = clock_.NowUs() - start;
    clock_.AdvanceUs(50000);
    emu_.Settle(clock_.NowUs());
    text_ << "== " << name << ": result " << static_cast<int>(r) << ", " << took << " us\n";
    for (const TraceEntry& e : emu_.trace) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%8lld", static_cast<long long>(e.time_us - start));
      text_ << buf;
      for (uint8_t b : e.packet) {
        std::snprintf(buf, sizeof buf, " %02X", b);
        text_ << buf;
      }
      if (e.reply >= 0) {
        std::snprintf(buf, sizeof buf, " -> %02X", e.reply);
        text_ << buf;
      }
      text_ << "\n";
    }
  }

  std::string text() const { return text_.str(); }

 private:
  VirtualClock clock_;
  GatewayEmulator emu_;
  SerialLink link_;
  Gateway gw_;
  std::ostringstream text_;
};

const ChipDescription& Chip(uint8_t family) { return *ChipForFamily(family); }

std::string AllStreams() {
  Streams s;
  OneWireBus& bus = s.emu().bus;
  const RomCode a = MakeRom(0x0000A1B2C3D4);
  const RomCode b = MakeRom(0x00005E6F7081);
  bus.Add(a);
  bus.Add(b);
  RomCode ds2431 = MakeRom(0x000000112233);
  ds2431[0] = ds2431::kFamilyCode;
  ds2431[7] = Crc8(ds2431.data(), 7);
  bus.AddChip(ds2431);

  const auto on_byte = [](int, uint8_t) {};
  const auto progress = [](int) {};
  SearchState state;
  s.Run("search of three", [&](Gateway& gw) {
    return SearchAll(gw, state, progress, [](OpResult r, const SearchState&) { return r == OpResult::kOk; });
  });
  bool present = false;
  s.Run("search for one there", [&](Gateway& gw) { return SearchFor(gw, b, &present); });
  s.Run("search for one not there", [&](Gateway& gw) { return SearchFor(gw, MakeRom(0x42), &present); });
  BusPresence seen;
  s.Run("presence by read rom, several", [&](Gateway& gw) { return PollPresence(gw, PresenceCheck::kReadRom, &seen); });
  s.Run("presence by search, several", [&](Gateway& gw) { return PollPresence(gw, PresenceCheck::kSearch, &seen); });

  for (bool eeprom : {true, false}) {
    s.Run(std::string("ds2430 read ") + (eeprom ? "memory" : "scratchpad"),
          [&](Gateway& gw) { return ReadDataMemory(gw, a, eeprom, ds2430::kDataSize, on_byte, progress); });
  }
  for (bool copy : {false, true}) {
    s.Run(std::string("ds2430 write") + (copy ? " and copy" : ""),
          [&](Gateway& gw) { return WriteDataMemory(gw, a, Seq(3, ds2430::kDataSize), copy, progress); });
  }
  s.Run("ds2430 register read", [&](Gateway& gw) { return ReadAppRegister(gw, a, on_byte, progress); });
  s.Run("ds2430 register write", [&](Gateway& gw) { return WriteAppRegister(gw, a, Seq(9, 8), false, progress); });
  s.Run("ds2430 status read", [&](Gateway& gw) { return ReadStatusRegister(gw, a, on_byte, progress); });
  s.Run("ds2430 register write and lock",
        [&](Gateway& gw) { return WriteAppRegister(gw, b, Seq(1, 8), true, progress); });

  const ChipDescription& ds2430 = Chip(ds2430::kFamilyCode);
  for (auto [offset, size] : {std::pair{0, 32}, std::pair{5, 3}}) {
    const WritePlan plan = PlanWrite(ds2430, offset, size);
    s.Run("write job ds2430 " + std::to_string(offset) + "+" + std::to_string(size), [&](Gateway& gw) {
      return RunWrite(gw, ds2430, a, plan, Seq(offset, size), ProtectionConsent::kWithheld, true, progress).result;
    });
  }

  // Every other chip alone on the bus, so that each family's transactions
  // are recorded whole.
  for (const ChipDescription& chip : KnownChips()) {
    if (chip.access == ChipAccess::kDs2430) continue;
    bus.RemoveAll(s.now());
    RomCode rom = MakeRom(0x000000C0FFEE);
    rom[0] = chip.family;
    rom[7] = Crc8(rom.data(), 7);
    bus.AddChip(rom);
    const std::string name = chip.name;
    ChipFault fault;
    s.Run(name + " read whole", [&](Gateway& gw) {
      return ReadChipMemory(gw, chip, rom, 0, chip.memory_size, on_byte, progress, &fault);
    });
    s.Run(name + " read 3 from 9",
          [&](Gateway& gw) { return ReadChipMemory(gw, chip, rom, 9, 3, on_byte, progress, &fault); });
    std::vector<uint8_t> protection;
    s.Run(name + " protection", [&](Gateway& gw) { return ReadProtection(gw, chip, rom, &protection, &fault); });
    if (chip.access == ChipAccess::kAddOnly) {
      s.Run(name + " status", [&](Gateway& gw) { return ReadChipStatus(gw, chip, rom, on_byte, progress, &fault); });
      s.Run(name + " write refused", [&](Gateway& gw) {
        return WriteChipMemory(gw, chip, rom, 0, Seq(1, 4), ProtectionConsent::kWithheld, progress, &fault);
      });
      continue;
    }
    s.Run(name + " write a part", [&](Gateway& gw) {
      return WriteChipMemory(gw, chip, rom, 3, Seq(2, 2), ProtectionConsent::kWithheld, progress, &fault);
    });
    s.Run(name + " write a page", [&](Gateway& gw) {
      return WriteChipMemory(gw, chip, rom, chip.page_size, Seq(4, chip.page_size), ProtectionConsent::kWithheld,
                             progress, &fault);
    });
    if (chip.register_size > 0) {
      std::vector<uint8_t> protect(1, kProtectWrite);
      s.Run(name + " protection without consent", [&](Gateway& gw) {
        return WriteChipMemory(gw, chip, rom, chip.register_start, protect, ProtectionConsent::kWithheld, progress,
                               &fault);
      });
    }
    const WritePlan plan = PlanWrite(chip, 30, 4);
    s.Run(name + " write job 30+4", [&](Gateway& gw) {
      return RunWrite(gw, chip, rom, plan, Seq(30, 4), ProtectionConsent::kWithheld, true, progress).result;
    });
  }

  bus.RemoveAll(s.now());
  s.Run("search of an empty bus", [&](Gateway& gw) {
    return SearchAll(gw, state, progress, [](OpResult r, const SearchState&) { return r == OpResult::kOk; });
  });
  s.Run("presence by read rom, none", [&](Gateway& gw) { return PollPresence(gw, PresenceCheck::kReadRom, &seen); });
  s.Run("ds2430 read of nobody",
        [&](Gateway& gw) { return ReadDataMemory(gw, a, true, ds2430::kDataSize, on_byte, progress); });
  return s.text();
}

TEST(GatewayStreams, EveryOperationSendsWhatTheRecordHolds) {
  const std::string now = AllStreams();
  if (const char* update = std::getenv("CORVALEN_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(kRecord, std::ios::binary) << now;
    GTEST_SKIP() << "rewrote " << kRecord;
  }
  std::ifstream in(kRecord, std::ios::binary);
  ASSERT_TRUE(in) << "no record at " << kRecord;
  std::stringstream kept;
  kept << in.rdbuf();
  // Line by line, so that a failure names the operation and the packet.
  std::istringstream a(kept.str()), b(now);
  std::string want, got, section;
  for (int line = 1; std::getline(a, want); ++line) {
    if (want.rfind("==", 0) == 0) section = want;
    ASSERT_TRUE(std::getline(b, got)) << "the streams end early, in " << section;
    ASSERT_EQ(got, want) << "line " << line << ", in " << section;
  }
  EXPECT_FALSE(std::getline(b, got)) << "more streams than the record holds: " << got;
}

}  // namespace
