// The simulated DS2430A and gateway: each chip command from a table, the
// programming time, the lock, the search's wired-AND and the faults; devices
// put on the bus and taken off while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/chip_memory.h"
#include "core/chips.h"
#include "core/ds2430.h"
#include "core/gateway.h"
#include "core/search.h"
#include "emulator/bus_control.h"
#include "emulator/ds2490_emulator.h"
#include "emulator/gateway_emulator.h"
#include "emulator/sim_port.h"

using namespace corvalen;
using namespace corvalen::emu;
using namespace corvalen::ds2430;

namespace {

struct Bus {
  OneWireBus bus;
  int64_t now = 0;
  Ds2430Device& dev;
  Bus() : dev(bus.Add(MakeRom(0x0102030405))) {}

  // Reset, Match ROM, then `bytes`; returns `reads` bytes read afterwards.
  std::vector<uint8_t> Run(std::vector<uint8_t> bytes, int reads = 0) {
    bus.Reset(now);
    bus.WriteByte(kMatchRom, now);
    for (uint8_t b : dev.rom()) bus.WriteByte(b, now);
    for (uint8_t b : bytes) bus.WriteByte(b, now);
    std::vector<uint8_t> out;
    for (int i = 0; i < reads; ++i) out.push_back(bus.ReadByte(now));
    return out;
  }
};

std::vector<uint8_t> Seq(int from, int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(from + i));
  return v;
}

}  // namespace

TEST(Ds2430, ScratchpadWriteAndReadWrapAtThirtyTwo) {
  Bus b;
  b.Run({kWriteScratchpad, 0x3E, 0xA0, 0xA1, 0xA2});  // address masked to 0x1E
  EXPECT_EQ(b.dev.scratchpad[0x1E], 0xA0);
  EXPECT_EQ(b.dev.scratchpad[0x1F], 0xA1);
  EXPECT_EQ(b.dev.scratchpad[0x00], 0xA2);
  EXPECT_EQ(b.Run({kReadScratchpad, 0x1F}, 3), (std::vector<uint8_t>{0xA1, 0xA2, 0xFF}));
  EXPECT_EQ(b.dev.eeprom[0x1E], 0xFF);  // nothing copied
}

TEST(Ds2430, CopyScratchpadNeedsTheKeyAndAQuietProgrammingTime) {
  struct { uint8_t key; int64_t next_activity_us; bool copied; } cases[] = {
      {kValidationKey, kProgrammingUs, true},
      {kValidationKey, kProgrammingUs - 1, false},  // activity aborts the copy
      {0xA4, kProgrammingUs, false},                // wrong key
  };
  for (auto c : cases) {
    Bus b;
    b.Run({kWriteScratchpad, 0x00, 0x11, 0x22});
    b.Run({kCopyScratchpad, c.key});
    b.now += c.next_activity_us;
    b.bus.Reset(b.now);
    EXPECT_EQ(b.dev.eeprom[1] == 0x22, c.copied) << int(c.key) << " " << c.next_activity_us;
  }
}

TEST(Ds2430, ReadMemoryRefreshesTheScratchpadFromEeprom) {
  Bus b;
  b.dev.eeprom[5] = 0x55;
  b.Run({kWriteScratchpad, 0x05, 0x99});
  EXPECT_EQ(b.Run({kReadMemory, 0x04}, 2), (std::vector<uint8_t>{0xFF, 0x55}));
  EXPECT_EQ(b.dev.scratchpad[5], 0x55);
  EXPECT_EQ(b.Run({kReadMemory, 0x1F}, 2)[1], b.dev.eeprom[0]);  // wraps
}

TEST(Ds2430, ApplicationRegisterLocksOnce) {
  Bus b;
  std::vector<uint8_t> w = {kWriteAppRegister, 0x0E};  // masked to 6, wraps after 7
  auto data = Seq(0x30, 3);
  w.insert(w.end(), data.begin(), data.end());
  b.Run(w);
  EXPECT_EQ(b.Run({kReadAppRegister, 0x06}, 3), (std::vector<uint8_t>{0x30, 0x31, 0x32}));
  EXPECT_EQ(b.Run({kReadStatusRegister, kStatusValidation}, 2), (std::vector<uint8_t>{0xFF, 0xFF}));

  b.Run({kCopyLockAppRegister, 0x00});  // wrong key: nothing
  b.now += kProgrammingUs;
  b.bus.Settle(b.now);
  EXPECT_FALSE(b.dev.locked());

  b.Run({kCopyLockAppRegister, kValidationKey});
  b.now += kProgrammingUs;
  EXPECT_EQ(b.Run({kReadStatusRegister, kStatusValidation}, 2), (std::vector<uint8_t>{0xFC, 0xFF}));
  EXPECT_TRUE(b.dev.locked());
  b.Run({kWriteAppRegister, 0x00, 0x77});
  EXPECT_EQ(b.Run({kReadAppRegister, 0x00}, 1)[0], 0x32);  // the locked contents
}

TEST(Ds2430, RomCommands) {
  Bus b;
  b.bus.Reset(0);
  b.bus.WriteByte(kReadRom, 0);
  std::vector<uint8_t> rom;
  for (int i = 0; i < 8; ++i) rom.push_back(b.bus.ReadByte(0));
  EXPECT_EQ(rom, std::vector<uint8_t>(b.dev.rom().begin(), b.dev.rom().end()));

  b.bus.Reset(0);
  b.bus.WriteByte(kSkipRom, 0);
  b.bus.WriteByte(kReadStatusRegister, 0);
  b.bus.WriteByte(0x00, 0);
  EXPECT_EQ(b.bus.ReadByte(0), 0xFF);

  b.bus.Reset(0);
  b.bus.WriteByte(0x42, 0);  // unknown: the device sleeps until the next reset
  b.bus.WriteByte(kReadMemory, 0);
  b.bus.WriteByte(0x00, 0);
  b.dev.eeprom[0] = 0x00;
  EXPECT_EQ(b.bus.ReadByte(0), 0xFF);

  RomCode other = b.dev.rom();
  other[3] ^= 1;
  b.bus.Reset(0);
  b.bus.WriteByte(kMatchRom, 0);
  for (uint8_t x : other) b.bus.WriteByte(x, 0);
  b.bus.WriteByte(kReadMemory, 0);
  b.bus.WriteByte(0x00, 0);
  EXPECT_EQ(b.bus.ReadByte(0), 0xFF) << "a device not matched stays silent";
}

TEST(Ds2430, SearchSlotsAreTheWiredAndOfTheDevicesTakingPart) {
  OneWireBus bus;
  RomCode a{}, c{};
  a[0] = 0b0110;  // bit 0: 0, bit 1: 1
  c[0] = 0b0101;  // bit 0: 1, bit 1: 0
  bus.Add(a);
  bus.Add(c);
  bus.Reset(0);
  bus.WriteByte(kSearchRom, 0);
  EXPECT_FALSE(bus.ReadSlot(0));  // both bits present: 0 and 0
  EXPECT_FALSE(bus.ReadSlot(0));
  bus.WriteSlot(false, 0);        // device c drops out
  EXPECT_TRUE(bus.ReadSlot(0));
  EXPECT_FALSE(bus.ReadSlot(0));
  bus.WriteSlot(true, 0);
  OneWireBus empty;
  empty.Reset(0);
  empty.WriteByte(kSearchRom, 0);
  EXPECT_TRUE(empty.ReadSlot(0));
  EXPECT_TRUE(empty.ReadSlot(0));
}

TEST(Ds2430, MakeRomHasFamilyAndCrc) {
  RomCode r = MakeRom(0xABCDEF);
  EXPECT_EQ(r[0], ds2430::kFamilyCode);
  EXPECT_EQ(r[1], 0xEF);
  EXPECT_NE(MakeRom(0xABCDEF, true)[7], r[7]);
}

TEST(GatewayEmulator, AnswersOnlyTheReadPacketsAndTracesEverything) {
  GatewayEmulator gw;
  std::vector<Reply> replies;
  const uint8_t stream[] = {0x0A, 0x08, 0x03, kBusReset, kWriteByte, 0xCC, kWriteBit, 1, kReadByte, kReadBit};
  gw.Receive(stream, 4, 10, replies);  // packets may arrive split
  gw.Receive(stream + 4, sizeof stream - 4, 20, replies);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].byte, 0xFF);             // nobody talks
  EXPECT_NE(replies[1].byte, kReadBitZero);     // a 1 bit
  ASSERT_EQ(gw.trace.size(), 6u);
  EXPECT_EQ(gw.trace[0].packet, (std::vector<uint8_t>{0x0A, 0x08, 0x03}));
  EXPECT_EQ(gw.trace[0].time_us, 10);
  EXPECT_EQ(gw.trace[2].packet, (std::vector<uint8_t>{kWriteByte, 0xCC}));
  EXPECT_EQ(gw.trace[2].time_us, 20);
  EXPECT_NE(gw.TraceText().find("61 CC"), std::string::npos);
}

TEST(GatewayEmulator, Faults) {
  VirtualClock clock;
  GatewayEmulator gw;
  gw.faults.late_reply_packet = 0;
  gw.faults.late_reply_ms = 5;
  gw.faults.unsolicited_after_packet = 1;
  gw.faults.no_reply_from_packet = 2;
  gw.faults.line_gone_after_packets = 4;
  SimPort port(gw, clock);
  const uint8_t read[] = {kReadByte};
  EXPECT_TRUE(port.Write(read, 1));
  EXPECT_EQ(port.BytesWaiting(), 0);
  clock.AdvanceUs(5000);
  EXPECT_EQ(port.BytesWaiting(), 1);
  EXPECT_TRUE(port.Write(read, 1));
  EXPECT_EQ(port.BytesWaiting(), 3);  // late reply, this reply, the unasked byte
  uint8_t buf[8];
  EXPECT_EQ(port.Read(buf, 8), 3);
  EXPECT_EQ(buf[2], gw.faults.unsolicited_byte);
  EXPECT_TRUE(port.Write(read, 1));
  EXPECT_EQ(port.BytesWaiting(), 0);  // no reply from packet 2 on
  EXPECT_TRUE(port.Write(read, 1));
  EXPECT_FALSE(port.Write(read, 1));  // the line is gone
  EXPECT_LT(port.BytesWaiting(), 0);
}

TEST(GatewayEmulator, DeviceLeavingInMidPass) {
  OneWireBus bus;
  Ds2430Device& d = bus.Add(MakeRom(1));
  d.LeaveAfterSlots(8 + 3 * 3);  // F0, then three bits of the search
  bus.Reset(0);
  bus.WriteByte(kSearchRom, 0);
  for (int j = 0; j < 3; ++j) {
    bool id = bus.ReadSlot(0);
    EXPECT_NE(id, bus.ReadSlot(0));
    bus.WriteSlot(id, 0);
  }
  EXPECT_TRUE(bus.ReadSlot(0));
  EXPECT_TRUE(bus.ReadSlot(0));
}

// ---- Devices arriving and leaving while the gateway runs ------------------

namespace {

// The in-process gateway as a program sees it: a link on the virtual clock.
struct RunningSim {
  VirtualClock clock;
  SimGateway sim;
  SerialLink link{clock};
  Gateway gw{link};
  RunningSim() { link.Attach(std::make_unique<SimPort>(sim.gateway, clock)); }

  // Every code a whole search finds; the result that ended it.
  OpResult Search(std::vector<RomCode>* found) {
    SearchState s;
    s.Start();
    while (!s.search_done) {
      const OpResult r = SearchPass(gw, s, nullptr);
      if (r != OpResult::kOk) {
        *found = s.found;
        return r;
      }
    }
    *found = s.found;
    return OpResult::kOk;
  }
  std::string Control(const std::string& line) { return sim.Control(line, clock.NowUs()); }
};

const RomCode kFirst = MakeRom(0x0000A1B2C3D4);  // the built-in gateway's two DS2430s
const RomCode kSecond = MakeRom(0x00005E6F7081);

bool Has(const std::vector<RomCode>& codes, const RomCode& rom) {
  return std::find(codes.begin(), codes.end(), rom) != codes.end();
}

}  // namespace

TEST(BusChanges, ADeviceAddedIsFoundByTheNextSearchAndOneRemovedIsGone) {
  RunningSim s;
  std::vector<RomCode> found;
  ASSERT_EQ(s.Search(&found), OpResult::kOk);
  ASSERT_EQ(found.size(), 2u);

  const RomCode ds2431 = MakeFamilyRom(ds2431::kFamilyCode, 0x5A1B);
  EXPECT_EQ(s.sim.Apply(BusCommand::Add(ds2431, nullptr, std::vector<uint8_t>{0xA1, 0xA2}), s.clock.NowUs()),
            "ok add " + RomHex(ds2431) + " DS2431/DS28E07");
  ASSERT_EQ(s.Search(&found), OpResult::kOk);
  EXPECT_EQ(found.size(), 3u);
  EXPECT_TRUE(Has(found, ds2431));
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadChipMemory(s.gw, *ChipForFamily(ds2431[0]), ds2431, 0, 3, [&](int, uint8_t b) { got.push_back(b); },
                           nullptr),
            OpResult::kOk);
  EXPECT_EQ(got, (std::vector<uint8_t>{0xA1, 0xA2, 0xFF}));

  EXPECT_EQ(s.sim.Apply(BusCommand::Remove(kFirst), s.clock.NowUs()), "ok remove " + RomHex(kFirst));
  ASSERT_EQ(s.Search(&found), OpResult::kOk);
  EXPECT_EQ(found, (std::vector<RomCode>{kSecond, ds2431}));

  EXPECT_EQ(s.Control("remove all"), "ok remove all (2 devices)");
  EXPECT_EQ(s.Search(&found), OpResult::kTwoOnes) << "an empty bus reads two ones at bit 0";
  EXPECT_TRUE(found.empty());
}

// A chip taken out and put back keeps what was written to it; one pulled
// while it programmed a copy loses that copy with its power.
TEST(BusChanges, AChipPutBackKeepsItsMemoryAndACopyCutByItsRemovalIsLost) {
  RunningSim s;
  std::vector<uint8_t> data(32, 0x42);
  ASSERT_EQ(WriteDataMemory(s.gw, kFirst, data, true, nullptr), OpResult::kOk);
  EXPECT_EQ(s.Control("remove " + RomHex(kFirst)), "ok remove " + RomHex(kFirst));
  EXPECT_EQ(s.Control("add " + RomOwfsName(kFirst)), "ok add " + RomHex(kFirst) + " DS2430 (back, with its memory)");
  auto& first = dynamic_cast<Ds2430Device&>(*s.sim.gateway.bus.Find(kFirst));
  EXPECT_EQ(first.eeprom[31], 0x42);

  // The copy's key, then the chip is pulled 5 ms into its 10 ms.
  std::vector<uint8_t> other(32, 0x17);
  ASSERT_EQ(WriteDataMemory(s.gw, kFirst, other, false, nullptr), OpResult::kOk);
  ASSERT_EQ(ResetSelect(s.gw, kFirst), OpResult::kOk);
  ASSERT_EQ(s.gw.WriteByte(kCopyScratchpad), OpResult::kOk);
  ASSERT_EQ(s.gw.WriteByte(kValidationKey, 0), OpResult::kOk);
  s.clock.AdvanceUs(5000);
  EXPECT_EQ(s.Control("remove " + RomHex(kFirst)), "ok remove " + RomHex(kFirst));
  s.clock.AdvanceUs(20000);
  EXPECT_EQ(s.Control("add " + RomHex(kFirst)), "ok add " + RomHex(kFirst) + " DS2430 (back, with its memory)");
  EXPECT_EQ(first.eeprom[0], 0x42) << "the copy was cut short";

  // A copy whose time had passed when the chip was pulled is done.
  ASSERT_EQ(WriteDataMemory(s.gw, kFirst, other, true, nullptr), OpResult::kOk);
  EXPECT_EQ(s.Control("remove all"), "ok remove all (2 devices)");
  EXPECT_EQ(first.eeprom[0], 0x17);
}

// The device on the 1-branch of the first discrepancy is taken off after
// the first pass: the second can only follow the device already found.
TEST(BusChanges, ADeviceRemovedDuringASearchMakesItReportTheBusChanged) {
  RunningSim s;
  SearchState state;
  state.Start();
  ASSERT_EQ(SearchPass(s.gw, state, nullptr), OpResult::kOk);
  const RomCode stays = state.search_code;
  const RomCode leaves = stays == kFirst ? kSecond : kFirst;
  int bits = 0;
  // Between two packets of the second pass, long before the branch point.
  const OpResult r = SearchPass(s.gw, state, [&](int) {
    if (++bits == 1) {
      EXPECT_EQ(s.Control("remove " + RomHex(leaves)), "ok remove " + RomHex(leaves));
    }
  });
  EXPECT_EQ(r, OpResult::kBusChanged);
  EXPECT_EQ(state.found, std::vector<RomCode>{stays});
}

// A change asked for while a packet is half received waits for the rest of
// it: the packet is carried out on the bus it began on.
TEST(BusChanges, AChangeNeverLandsInTheMiddleOfAPacket) {
  GatewayEmulator gw;
  const RomCode rom = gw.bus.Add(MakeRom(0x77)).rom();
  std::vector<Reply> replies;
  const uint8_t reset_and_read_rom[] = {kBusReset, kWriteByte, kReadRom};
  gw.Receive(reset_and_read_rom, 2, 0, replies);  // the Read ROM packet's first byte
  ASSERT_TRUE(gw.mid_packet());
  bool removed = false;
  EXPECT_FALSE(gw.ChangeBus(10, [&](OneWireBus& bus, int64_t) { removed = bus.Remove(rom, 10); }));
  EXPECT_FALSE(removed);
  gw.Receive(reset_and_read_rom + 2, 1, 20, replies);
  EXPECT_TRUE(removed) << "right after the packet";
  EXPECT_FALSE(gw.mid_packet());
  EXPECT_EQ(gw.bus.removed.size(), 1u);
  const uint8_t read[] = {kReadByte};
  gw.Receive(read, 1, 30, replies);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].byte, 0xFF) << "the device that heard Read ROM has gone";

  // Between packets a change runs at once.
  EXPECT_TRUE(gw.ChangeBus(40, [&](OneWireBus& bus, int64_t) { bus.PutBack(rom); }));
  EXPECT_EQ(gw.bus.devices.size(), 1u);
}

TEST(BusChanges, ScriptedChangesRunBeforeTheFirstPacketAtOrAfterTheirTime) {
  RunningSim s;
  const RomCode arrives = MakeFamilyRom(ds2433::kFamilyCode, 0x33);
  s.sim.ApplyAt(2000000, BusCommand::Add(arrives));
  s.sim.ApplyAt(1000000, BusCommand::RemoveAll());
  s.sim.ApplyAt(2000000, BusCommand::Remove(kFirst));  // after the add, as given: nothing of that code
  std::vector<RomCode> found;
  ASSERT_EQ(s.Search(&found), OpResult::kOk);
  EXPECT_EQ(found.size(), 2u);
  s.clock.AdvanceUs(999000 - s.clock.NowUs());
  ASSERT_EQ(s.gw.BusReset(), OpResult::kOk);  // at 999 ms, and 1 ms after it
  EXPECT_TRUE(s.sim.replies.empty());
  EXPECT_EQ(s.sim.gateway.bus.devices.size(), 2u);
  EXPECT_EQ(s.Search(&found), OpResult::kTwoOnes);
  s.clock.AdvanceUs(2000000 - s.clock.NowUs());
  ASSERT_EQ(s.Search(&found), OpResult::kOk);
  EXPECT_EQ(found, std::vector<RomCode>{arrives});
  EXPECT_EQ(s.sim.replies, (std::vector<std::string>{"ok remove all (2 devices)",
                                                     "ok add " + RomHex(arrives) + " DS2433",
                                                     "error: no device " + RomHex(kFirst) + " is on the bus"}));
}

TEST(BusChanges, ControlLinesAndTheirReplies) {
  RunningSim s;
  const std::string ds2431 = RomHex(MakeFamilyRom(ds2431::kFamilyCode, 0x0102));
  struct Case { std::string line; std::string reply; } cases[] = {
      {"list", "ok list " + RomHex(kFirst) + " DS2430, " + RomHex(kSecond) + " DS2430"},
      {"  # a comment", ""},
      {"", ""},
      {"add ds2431 " + ds2431 + " registers 55 copy-fails 1", "ok add " + ds2431 + " DS2431/DS28E07"},
      {"add " + ds2431, "error: " + ds2431 + " is on the bus already"},
      {"add ds2433 230100000000 data A1", "error: \"230100000000\" is no ROM code"},
      {"add ds2433 2D0300000000A0",
       "error: " + RomHex(*ParseRomCode("2D0300000000A0")) + " is not a code of the DS2433 (family 23)"},
      {"add 230400000000A0 registers 55", "error: registers are for a DS2431, DS28EC20, DS28E05, DS2502 or DS2501"},
      {"add 230400000000A0 locked 01", "error: locked is for a DS2430"},
      {"add 090400000000A0 copy-fails", "error: copy-fails is for a chip that copies a scratchpad"},
      {"add 140400000000A0 data A1G2", "error: data takes hex digits, two a byte"},
      {"add 140400000000A0 data", "error: data takes hex digits, two a byte"},
      {"add 140400000000A0 colour red", "error: add: \"colour\" is none of data, registers, locked, copy-fails"},
      {"add", "error: add needs a ROM code"},
      {"remove", "error: remove needs a ROM code"},
      {"remove 140400000000A0", "error: no device 140400000000A0"},
      {"remove " + RomHex(kFirst) + " now", "error: remove takes one ROM code, or all"},
      {"leave-after " + RomHex(kSecond), "error: leave-after takes a ROM code and a number of time slots"},
      {"leave-after " + RomHex(kSecond) + " -1", "error: leave-after takes a ROM code and a number"},
      {"leave-after " + RomLinuxW1Name(kSecond) + " 0", "ok leave-after " + RomHex(kSecond) + " 0"},
      {"list all", "error: list takes nothing after it"},
      {"list", "ok list " + RomHex(kFirst) + " DS2430, " + RomHex(kSecond) + " DS2430 (left), " + ds2431 +
                   " DS2431/DS28E07"},
      {"add " + RomHex(kSecond) + " data 5A", "ok add " + RomHex(kSecond) + " DS2430 (back, with its memory)"},
      {"plug in", "error: unknown command \"plug\": add, remove, leave-after or list"},
  };
  for (const Case& c : cases) {
    const std::string reply = s.Control(c.line);
    if (c.reply.empty() || c.reply.rfind("ok", 0) == 0) {
      EXPECT_EQ(reply, c.reply) << c.line;
    } else {
      EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << c.line << " -> " << reply;
    }
  }
  auto& second = dynamic_cast<Ds2430Device&>(*s.sim.gateway.bus.Find(kSecond));
  EXPECT_EQ(second.eeprom[0], 0x5A);
  EXPECT_EQ(second.eeprom[1], static_cast<uint8_t>('e')) << "the rest of its memory as it was";
  auto& weak = dynamic_cast<ScratchpadEepromDevice&>(*s.sim.gateway.bus.Find(*ParseRomCode(ds2431)));
  EXPECT_EQ(weak.memory[0x80], 0x55);
  EXPECT_EQ(weak.failing_copies, 1);
  EXPECT_FALSE(weak.copy_does_not_take);
}

// copy-fails N: the first N copies do not take, the next one does, as a weak
// cell that a second try gets right.
TEST(BusChanges, ACopyThatFailsOnceTakesTheSecondTime) {
  RunningSim s;
  ASSERT_EQ(s.Control("add " + RomHex(kFirst)).rfind("error", 0), 0u);
  ASSERT_EQ(s.Control("remove all"), "ok remove all (2 devices)");
  ASSERT_EQ(s.Control("add " + RomHex(kFirst) + " copy-fails 1"), "ok add " + RomHex(kFirst) + " DS2430 (back, with its memory)");
  auto& dev = dynamic_cast<Ds2430Device&>(*s.sim.gateway.bus.Find(kFirst));
  const std::vector<uint8_t> data(32, 0x99);
  ASSERT_EQ(WriteDataMemory(s.gw, kFirst, data, true, nullptr), OpResult::kOk);
  s.sim.gateway.Settle(s.clock.NowUs());
  EXPECT_EQ(dev.eeprom[0], static_cast<uint8_t>('C'));
  ASSERT_EQ(WriteDataMemory(s.gw, kFirst, data, true, nullptr), OpResult::kOk);
  s.sim.gateway.Settle(s.clock.NowUs());
  EXPECT_EQ(dev.eeprom[0], 0x99);
}

namespace {

using namespace corvalen::emu::ds2490;

// A DS2490 in front of a bus, and the host's side of its endpoints.
struct Usb {
  OneWireBus bus;
  Ds2490Emulator adapter{bus};
  int64_t now = 0;

  bool Comm(uint16_t value, uint16_t index = 0) { return adapter.Control(kCommCommand, value | kCommIm, index, now); }
  void Out(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(adapter.BulkOut(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  }
  // The status packet once the device is idle, as a host polls for it.
  std::vector<uint8_t> StatusWhenIdle() {
    std::vector<uint8_t> s = adapter.Status(now);
    for (int polls = 0; !(s[kStatusDeviceFlags] & kFlagIdle) && polls < 100000; ++polls) {
      now += 1000;
      s = adapter.Status(now);
    }
    return s;
  }
  std::vector<uint8_t> Results() {
    const std::vector<uint8_t> s = StatusWhenIdle();
    return std::vector<uint8_t>(s.begin() + kStatusRegisters, s.end());
  }
};

}  // namespace

TEST(Ds2490, ResetReportsPresenceShortAndNothingElseInTheResults) {
  struct Case {
    bool device, shorted, always;
    std::vector<uint8_t> results;
  };
  for (const Case& c : {Case{true, false, false, {}}, Case{false, false, false, {kResultNoPresence}},
                        Case{true, true, false, {kResultShort}}, Case{true, false, true, {0x00}}}) {
    Usb u;
    if (c.device) u.bus.Add(MakeRom(0x0102030405));
    u.adapter.faults.shorted = c.shorted;
    ASSERT_TRUE(u.Comm(kComm1WireReset | kCommF | kCommType | (c.always ? kCommNtf : 0), kSpeedFlexible));
    EXPECT_EQ(u.Results(), c.results) << c.device << c.shorted << c.always;
    EXPECT_EQ(u.adapter.Status(u.now)[kStatusSpeed], kSpeedFlexible);  // SE: the reset's speed
    EXPECT_TRUE(u.Results().empty());  // each result is reported once
  }
  // Twenty resets of an empty bus: sixteen results in a packet, then the rest.
  Usb u;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(u.Comm(kComm1WireReset));
  EXPECT_EQ(u.Results(), std::vector<uint8_t>(kMaxResults, kResultNoPresence));
  EXPECT_EQ(u.Results(), std::vector<uint8_t>(4, kResultNoPresence));
}

TEST(Ds2490, BlockAndByteIoGoThroughTheFifosAndTakeTheirTimeOnTheBus) {
  Usb u;
  Ds2430Device& dev = u.bus.Add(MakeRom(0x0102030405));
  for (int i = 0; i < 32; ++i) dev.eeprom[i] = static_cast<uint8_t>(0x40 + i);
  ASSERT_TRUE(u.Comm(kComm1WireReset));
  std::vector<uint8_t> block = {kMatchRom};
  block.insert(block.end(), dev.rom().begin(), dev.rom().end());
  block.insert(block.end(), {kReadMemory, 0x02, 0xFF, 0xFF, 0xFF});
  u.Out(block);
  ASSERT_TRUE(u.Comm(kCommBlockIo | kCommF, static_cast<uint16_t>(block.size())));
  // 14 bytes of 8 slots: the device is busy until they have been on the wire.
  EXPECT_FALSE(u.adapter.Status(u.now)[kStatusDeviceFlags] & kFlagIdle);
  const std::vector<uint8_t> status = u.StatusWhenIdle();
  EXPECT_EQ(status[kStatusDataIn], block.size());
  EXPECT_EQ(status[kStatusDataOut], 0);
  const std::vector<uint8_t> in = u.adapter.BulkIn(64);
  ASSERT_EQ(in.size(), block.size());
  EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 11), std::vector<uint8_t>(block.begin(), block.begin() + 11));
  EXPECT_EQ(std::vector<uint8_t>(in.end() - 3, in.end()), (std::vector<uint8_t>{0x42, 0x43, 0x44}));
  ASSERT_TRUE(u.Comm(kCommByteIo, 0xFF));
  EXPECT_EQ(u.adapter.BulkIn(8), std::vector<uint8_t>{0x45});
  // Read Straight: wValue's high byte from EP2 first, then wIndex bytes read.
  u.Out({kSkipRom, kReadMemory, 0x1E});
  ASSERT_TRUE(u.adapter.Control(kCommCommand, kCommReadStraight | kReadStraightRst | kCommIm | (3 << 8), 2, u.now));
  u.StatusWhenIdle();
  EXPECT_EQ(u.adapter.BulkIn(8), (std::vector<uint8_t>{0x5E, 0x5F}));
}

TEST(Ds2490, SearchAccessReturnsTheCodesAndWhereTheRestBranchOff) {
  Usb u;
  const RomCode a = MakeRom(0x000000000001), b = MakeRom(0x000000000002), c = MakeRom(0x000000000003);
  for (const RomCode& r : {a, b, c}) u.bus.Add(r);
  // One device a pass, as OWFS asks: the path from the discrepancies back.
  std::vector<RomCode> found;
  std::vector<uint8_t> path(8, 0);
  for (int pass = 0; pass < 5; ++pass) {
    ASSERT_TRUE(u.Comm(kComm1WireReset));
    u.Out(path);
    ASSERT_TRUE(u.Comm(kCommSearchAccess | kCommType | kCommF | kCommRts, (1 << 8) | kSearchRom));
    const std::vector<uint8_t> status = u.StatusWhenIdle();
    const std::vector<uint8_t> in = u.adapter.BulkIn(64);
    ASSERT_EQ(in.size(), status[kStatusDataIn] + 0u);
    ASSERT_TRUE(in.size() == 8 || in.size() == 16) << in.size();
    RomCode rom;
    std::copy(in.begin(), in.begin() + 8, rom.begin());
    found.push_back(rom);
    if (in.size() == 8) break;  // no discrepancies left: the last one
    int last = -1;
    for (int i = 63; i >= 0 && last < 0; --i) {
      if ((in[8 + i / 8] >> (i % 8) & 1) && !(rom[i / 8] >> (i % 8) & 1)) last = i;
    }
    ASSERT_GE(last, 0);
    for (int i = 0; i < 64; ++i) {
      const bool bit = i < last ? (rom[i / 8] >> (i % 8) & 1) : i == last;
      path[i / 8] = static_cast<uint8_t>(bit ? path[i / 8] | 1 << (i % 8) : path[i / 8] & ~(1 << (i % 8)));
    }
  }
  std::vector<RomCode> all = {a, b, c};
  std::sort(all.begin(), all.end());
  std::vector<RomCode> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, all);
  EXPECT_EQ(found.size(), 3u);

  // Asked for more than there are, in one command: every code, then the end of the search.
  u.Out(std::vector<uint8_t>(8, 0));
  ASSERT_TRUE(u.Comm(kCommSearchAccess | kCommType | kCommRst | kCommRts, (8 << 8) | kSearchRom));
  EXPECT_EQ(u.Results(), std::vector<uint8_t>{kResultEndOfSearch});
  EXPECT_EQ(u.adapter.BulkIn(64).size(), 24u);

  OneWireBus empty;
  Ds2490Emulator none(empty);
  const std::vector<uint8_t> zeros(8, 0);
  none.BulkOut(zeros.data(), 8);
  ASSERT_TRUE(none.Control(kCommCommand, kCommSearchAccess | kCommType | kCommRst | kCommIm, (1 << 8) | kSearchRom, 0));
  const std::vector<uint8_t> status = none.Status(1000000);
  EXPECT_EQ(std::vector<uint8_t>(status.begin() + kStatusRegisters, status.end()), std::vector<uint8_t>{kResultNoPresence});
  EXPECT_EQ(none.data_in(), 0);
}

TEST(Ds2490, CommandsWithoutImWaitForStartAndAStrongPullupForAHalt) {
  Usb u;
  u.bus.Add(MakeRom(0x0102030405));
  ASSERT_TRUE(u.adapter.Control(kControlCommand, kCtlHaltExeDone, 0, u.now));
  ASSERT_TRUE(u.adapter.Control(kCommCommand, kCommByteIo, 0xFF, u.now));  // no IM: into the buffer
  std::vector<uint8_t> s = u.StatusWhenIdle();
  EXPECT_EQ(s[kStatusCommBuffer], 1);
  EXPECT_TRUE(s[kStatusDeviceFlags] & kFlagHalt);
  EXPECT_EQ(u.adapter.data_in(), 0);
  ASSERT_TRUE(u.adapter.Control(kControlCommand, kCtlStartExe, 0, u.now));
  EXPECT_EQ(u.adapter.data_in(), 1);

  // Strong pull-up after a byte: until halted with duration 0, 16 ms a step otherwise.
  ASSERT_TRUE(u.adapter.Control(kModeCommand, kModPulseEnable, kPulseEnableSpue, u.now));
  ASSERT_TRUE(u.Comm(kCommSetDuration, 0));
  ASSERT_TRUE(u.Comm(kCommByteIo | kCommSpu, 0x44));
  u.now += 5000000;
  EXPECT_TRUE(u.adapter.Status(u.now)[kStatusDeviceFlags] & kFlagSpua);
  ASSERT_TRUE(u.adapter.Control(kControlCommand, kCtlHaltExeIdle, 0, u.now));
  EXPECT_FALSE(u.adapter.Status(u.now)[kStatusDeviceFlags] & kFlagSpua);
  ASSERT_TRUE(u.adapter.Control(kControlCommand, kCtlResumeExe, 0, u.now));
  ASSERT_TRUE(u.Comm(kCommSetDuration, 2));
  ASSERT_TRUE(u.Comm(kCommByteIo | kCommSpu, 0x44));
  EXPECT_TRUE(u.adapter.Status(u.now + 1000)[kStatusDeviceFlags] & kFlagSpua);
  EXPECT_FALSE(u.adapter.Status(u.now + 33000)[kStatusDeviceFlags] & kFlagSpua);
  // A pulse: the strong pull-up's length; the 12 V one only says there is no 12 V.
  u.now += 100000;
  ASSERT_TRUE(u.Comm(kCommPulse));
  EXPECT_TRUE(u.adapter.Status(u.now + 1000)[kStatusDeviceFlags] & kFlagSpua);
  u.now += 100000;
  ASSERT_TRUE(u.Comm(kCommPulse | kCommType));
  const std::vector<uint8_t> after = u.adapter.Status(u.now + 1000);
  EXPECT_FALSE(after[kStatusDeviceFlags] & kFlagSpua);
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + kStatusRegisters, after.end()),
            std::vector<uint8_t>{kResultNoProgramVoltage});
  // Without SPUE no pull-up at all.
  ASSERT_TRUE(u.adapter.Control(kModeCommand, kModPulseEnable, 0, u.now));
  ASSERT_TRUE(u.Comm(kCommByteIo | kCommSpu, 0x44));
  EXPECT_FALSE(u.adapter.Status(u.now + 1000)[kStatusDeviceFlags] & kFlagSpua);
  ASSERT_TRUE(u.Comm(kCommPulse));
  EXPECT_FALSE(u.adapter.Status(u.now + 1000)[kStatusDeviceFlags] & kFlagSpua);
}

TEST(Ds2490, RequestsItDoesNotHaveAreStalledAndAResetDeviceClearsEverything) {
  Usb u;
  EXPECT_FALSE(u.adapter.Control(0x03, 0, 0, 0));                    // the test command
  EXPECT_FALSE(u.adapter.Control(kControlCommand, 0x0005, 0, 0));
  EXPECT_FALSE(u.adapter.Control(kModeCommand, kMod1WireSpeed, 3, 0));
  EXPECT_FALSE(u.Comm(0x00B2));                                       // Write SRAM Page: not modelled
  u.Out({1, 2, 3});
  ASSERT_TRUE(u.adapter.Control(kModeCommand, kMod1WireSpeed, kSpeedOverdrive, 0));
  ASSERT_TRUE(u.adapter.Control(kControlCommand, kCtlResetDevice, 0, 0));
  const std::vector<uint8_t> s = u.adapter.Status(0);
  EXPECT_EQ(s[kStatusDataOut], 0);
  EXPECT_EQ(s[kStatusSpeed], kSpeedRegular);
  EXPECT_EQ(s[kStatusPullupDuration], 0x20);
  EXPECT_EQ(s.size(), static_cast<size_t>(kStatusRegisters));
}
