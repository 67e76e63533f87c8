// One suite over every bus master: the gateway, the DS2480B, the passive
// UART adapter, the DS2490 (over its USB endpoints) and the DS2482 on its
// I2C bus, each on its emulator in front of the same chip models, on a
// virtual clock. The same operations must give the same results and leave
// the chips the same, whatever adapter drives the wire. Then what only an
// adapter has: its start-up, its own faults, its checks of every answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/adapters.h"
#include "core/chip_memory.h"
#include "core/ds2482_master.h"
#include "core/ds2490_master.h"
#include "core/ds2430.h"
#include "core/nvram.h"
#include "core/presence.h"
#include "core/search.h"
#include "emulator/in_process_i2c_port.h"
#include "emulator/ds2490_port.h"
#include "emulator/nvram_devices.h"
#include "emulator/sim_port.h"
#include "jobs/connect.h"
#include "jobs/write_job.h"

using namespace corvalen;
using namespace corvalen::emu;

namespace {

std::vector<uint8_t> Seq(int from, int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(from + i * 5));
  return v;
}

const ChipDescription& ChipOf(uint8_t family) { return *ChipForFamily(family); }

// "Gateway", "Ds2480b": the word a user types, for a case's name.
std::string Name(Adapter a) {
  std::string word = AdapterWord(a);
  word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

AdapterChoice ChoiceOf(Adapter a) { return AdapterChoice{a}; }

// Every adapter on a serial line, as the adapter table lists them.
const std::vector<Adapter> kSerialAdapters = NamedAdapters(AdapterOpening::kSerialPort);

// A port whose serial chip takes no rate above `max_baud`.
class SlowChipPort : public SimPort {
 public:
  SlowChipPort(LineDevice& device, Clock& clock, int max_baud) : SimPort(device, clock), max_baud_(max_baud) {}
  bool SetLine(const LineSettings& line) override {
    if (line.baud > max_baud_) return Failed(22, "no such rate");
    return SimPort::SetLine(line);
  }

 private:
  int max_baud_;
};

// A port whose writes fail as an unplugged one's do, with the system's words.
class UnpluggedPort : public SimPort {
 public:
  using SimPort::SimPort;
  bool Write(const uint8_t*, int) override { return Failed(5, "Input/output error"); }
};

// The serial adapters' emulators and the DS2490's share one bus; a test
// attaches the link to a serial one, or starts the DS2490 on its USB port.
class Adapters {
 public:
  explicit Adapters() : link(clock) {}

  LineDevice& Device(Adapter a) { return emulators.For(a); }

  // Attaches `port` (or a plain one to `a`'s emulator) and starts `choice`.
  OpResult Start(Adapter a, AdapterChoice choice, std::unique_ptr<BytePort> port = nullptr) {
    link.Attach(port ? std::move(port) : std::make_unique<SimPort>(Device(a), clock));
    BusResult<BusConnection> started = StartBus(link, {choice}, clock.NowUs(), 0);
    bus = NewBusMaster(link);
    why = started.reason();
    if (started.ok()) connection = std::move(started).value();
    return started.result();
  }
  // An adapter on an I2C bus (the emulated DS2482) started by its row of
  // the adapter table on a connection, and the connection's master for it.
  OpResult StartOnI2c(Adapter id) {
    device_connection.Attach(std::make_unique<InProcessI2cPort>(ds2482, clock));
    BusResult<BusConnection> started = StartBus(device_connection, {AdapterChoice{id}}, clock.NowUs(), 0);
    why = started.reason();
    bus = device_connection.NewMaster();
    if (started.ok()) connection = std::move(started).value();
    return started.result();
  }
  // The DS2482 over its I2C port, its master made here.
  OpResult StartDs2482(int channel = -1) {
    auto master = std::make_unique<Ds2482Master>(i2c, clock, channel);
    const OpResult r = master->Start();
    why = master->cause();
    ds2482_master = master.get();
    bus = std::move(master);
    return r;
  }

  OpResult StartDs2490() {
    const BusResult<AdapterInfo> started = corvalen::StartDs2490(usb, clock);
    bus = std::make_unique<Ds2490Master>(usb, clock);
    why = started.reason();
    return started.result();
  }

  VirtualClock clock;
  emu::SerialEmulators emulators;
  GatewayEmulator& gateway = emulators.gateway;
  Ds2480bEmulator& ds2480b = emulators.ds2480b;
  PassiveAdapterEmulator& passive = emulators.passive;
  Ds2490Emulator ds2490{gateway.bus};
  Ds2490Port usb{ds2490, clock};
  Ds2482Emulator ds2482{gateway.bus};
  InProcessI2cPort i2c{ds2482, clock};
  Ds2482Master* ds2482_master = nullptr;
  OneWireBus& wire = gateway.bus;
  SerialLink link;
  Connection device_connection{clock};
  std::unique_ptr<BusMaster> bus;
  BusConnection connection;
  std::string why;
};

class EveryBusMaster : public ::testing::TestWithParam<Adapter> {
 protected:
  void SetUp() override {
    const Adapter id = GetParam();
    const AdapterOpening opens = AdapterRow(id).opens;
    const OpResult r = opens == AdapterOpening::kUsbDevice ? a.StartDs2490()
                       : opens == AdapterOpening::kI2cBus  ? a.StartOnI2c(id)
                                                           : a.Start(id, ChoiceOf(id));
    ASSERT_EQ(r, OpResult::kOk) << a.why;
  }

  OneWireDevice& Add(uint8_t family, uint64_t serial) { return a.wire.AddChip(MakeFamilyRom(family, serial)); }
  ScratchpadEepromDevice& Eeprom(uint8_t family, uint64_t serial = 0x5151) {
    return static_cast<ScratchpadEepromDevice&>(Add(family, serial));
  }
  std::vector<RomCode> Search(OpResult* last = nullptr, SearchState* state = nullptr) {
    SearchState s;
    std::vector<RomCode> found;
    const OpResult r = SearchAll(*a.bus, s, nullptr, [&](OpResult pass, const SearchState& st) {
      if (pass == OpResult::kOk) found.push_back(st.search_code);
      return pass == OpResult::kOk;
    });
    if (last) *last = r;
    if (state) *state = s;
    return found;
  }
  OpResult Read(const ChipDescription& chip, const RomCode& rom, int address, int size, std::vector<uint8_t>* got) {
    got->assign(size, 0);
    return ReadChipMemory(*a.bus, chip, rom, address, size, [&](int k, uint8_t b) { (*got)[k] = b; }, nullptr, &fault);
  }
  OpResult Write(const ChipDescription& chip, const RomCode& rom, int address, const std::vector<uint8_t>& data,
                 ProtectionConsent consent = ProtectionConsent::kWithheld) {
    return WriteChipMemory(*a.bus, chip, rom, address, data, consent, nullptr, &fault);
  }

  Adapters a;
  ChipFault fault;
};

TEST_P(EveryBusMaster, TheSearchFindsEveryChipInTheSameOrder) {
  std::vector<RomCode> want;
  const uint8_t families[] = {0x14, 0x2D, 0x23, 0x43, 0x09, 0x11, 0x14};
  for (size_t i = 0; i < std::size(families); ++i) want.push_back(Add(families[i], 0x1000 + i * 0x111).rom());
  std::sort(want.begin(), want.end(), [](const RomCode& x, const RomCode& y) {
    // Search order: the bit strings from bit 0 of byte 0 upward, 0 first.
    for (int j = 0; j < 64; ++j) {
      const bool bx = (x[j / 8] >> (j % 8)) & 1, by = (y[j / 8] >> (j % 8)) & 1;
      if (bx != by) return !bx;
    }
    return false;
  });
  OpResult last = OpResult::kOk;
  EXPECT_EQ(Search(&last), want);
  EXPECT_EQ(last, OpResult::kOk);

  bool present = false;
  ASSERT_EQ(SearchFor(*a.bus, want[3], &present), OpResult::kOk);
  EXPECT_TRUE(present);
  ASSERT_EQ(SearchFor(*a.bus, MakeRom(0x777), &present), OpResult::kOk);
  EXPECT_FALSE(present);

  BusPresence seen;
  ASSERT_EQ(PollPresence(*a.bus, PresenceCheck::kReadRom, &seen), OpResult::kOk);
  EXPECT_EQ(seen.kind, BusPresence::Kind::kSeveral);
}

TEST_P(EveryBusMaster, AnEmptyBusAndALoneChipAreToldApart) {
  SearchState state;
  OpResult last = OpResult::kOk;
  EXPECT_TRUE(Search(&last, &state).empty());
  EXPECT_EQ(last, OpResult::kTwoOnes);
  EXPECT_EQ(state.two_ones_at, 0);
  BusPresence seen;
  ASSERT_EQ(PollPresence(*a.bus, PresenceCheck::kReadRom, &seen), OpResult::kOk);
  EXPECT_EQ(seen.kind, BusPresence::Kind::kNone);

  const RomCode rom = Add(0x2D, 0x42).rom();
  ASSERT_EQ(PollPresence(*a.bus, PresenceCheck::kReadRom, &seen), OpResult::kOk);
  EXPECT_EQ(seen.kind, BusPresence::Kind::kOne);
  EXPECT_EQ(seen.rom, rom);
  ASSERT_EQ(PollPresence(*a.bus, PresenceCheck::kSearch, &seen), OpResult::kOk);
  EXPECT_EQ(seen.kind, BusPresence::Kind::kOne);
}

// Between two good chips in search order: the pass over the bad code names
// it, and the pass after it finds the last chip.
TEST_P(EveryBusMaster, ACodeThatFailsItsCrcIsNamedAndTheSearchGoesOn) {
  const RomCode first = Add(0x14, 0x20).rom();  // bit 4 clear: the first of the three
  OneWireDevice& bad = Add(0x14, 0x10);
  const RomCode last = Add(0x14, 0x30).rom();
  RomCode rom = bad.rom();
  rom[7] ^= 0xFF;
  bad.SetRom(rom);
  SearchState s;
  std::vector<std::pair<OpResult, RomCode>> passes;
  ASSERT_EQ(SearchAll(*a.bus, s, nullptr,
                      [&](OpResult r, const SearchState& st) {
                        passes.emplace_back(r, st.search_code);
                        return r == OpResult::kOk || r == OpResult::kBadCrc;
                      }),
            OpResult::kOk);
  const std::vector<std::pair<OpResult, RomCode>> want = {
      {OpResult::kOk, first}, {OpResult::kBadCrc, rom}, {OpResult::kOk, last}};
  EXPECT_EQ(passes, want);
  EXPECT_EQ(s.found, (std::vector<RomCode>{first, last}));
}

TEST_P(EveryBusMaster, EveryChipIsReadAndWrittenAsThroughTheGateway) {
  for (const ChipDescription& chip : KnownChips()) {
    if (chip.access == ChipAccess::kDs2430) continue;
    a.wire.devices.clear();
    OneWireDevice& dev = Add(chip.family, 0x3030);
    const std::vector<uint8_t> contents = Seq(7, chip.memory_size);
    SetMemory(dev, contents);
    std::vector<uint8_t> got;
    if (chip.overdrive_only) {
      // None of these masters runs overdrive: refused, naming the adapter,
      // before anything reaches the wire.
      const int64_t before = a.clock.NowUs();
      EXPECT_EQ(Read(chip, dev.rom(), 0, chip.memory_size, &got), OpResult::kNeedsOverdrive) << chip.name;
      EXPECT_EQ(Write(chip, dev.rom(), 0, {1, 2}), OpResult::kNeedsOverdrive) << chip.name;
      EXPECT_EQ(a.clock.NowUs(), before) << chip.name << ": nothing was sent";
      const std::string text = FaultText(chip, OpResult::kNeedsOverdrive, fault);
      EXPECT_NE(text.find("the " + a.bus->name() + " does not run"), std::string::npos) << text;
      EXPECT_NE(text.find("framed mode"), std::string::npos) << text;
      continue;
    }
    ASSERT_EQ(Read(chip, dev.rom(), 0, chip.memory_size, &got), OpResult::kOk) << chip.name;
    EXPECT_EQ(got, contents) << chip.name;
    if (chip.access == ChipAccess::kAddOnly) {
      EXPECT_EQ(Write(chip, dev.rom(), 0, {1}), OpResult::kReadOnlyChip) << chip.name;
      std::vector<uint8_t> status;
      EXPECT_EQ(ReadProtection(*a.bus, chip, dev.rom(), &status, &fault), OpResult::kOk) << chip.name;
      continue;
    }
    auto& eeprom = static_cast<ScratchpadEepromDevice&>(dev);
    std::vector<uint8_t> after = eeprom.memory;
    // A part of a row (merged on a DS2431), then a whole page, with E3 among
    // the bytes, which a DS2480B must be sent twice.
    const std::vector<uint8_t> part = {0xE3, 0x21, 0xE3};
    const std::vector<uint8_t> page = Seq(0xE3, chip.page_size);
    std::copy(part.begin(), part.end(), after.begin() + 5);
    std::copy(page.begin(), page.end(), after.begin() + chip.page_size);
    ASSERT_EQ(Write(chip, dev.rom(), 5, part), OpResult::kOk) << chip.name;
    ASSERT_EQ(Write(chip, dev.rom(), chip.page_size, page), OpResult::kOk) << chip.name;
    a.wire.Settle(a.clock.NowUs());
    EXPECT_EQ(eeprom.memory, after) << chip.name;
  }
}

// The DS2423's counters come after their pages' data, each page's CRC-16
// checked: copies into page 12 counted by the chip, inputs A and B as set.
TEST_P(EveryBusMaster, TheDs2423sCountersAreReadWhateverTheAdapter) {
  const ChipDescription& chip = ChipOf(ds2423::kFamilyCode);
  auto& dev = static_cast<Ds2423Device&>(Add(ds2423::kFamilyCode, 0x2323));
  dev.counters[2] = 0x00ABCDEF;
  dev.counters[3] = 7;
  ASSERT_EQ(Write(chip, dev.rom(), 12 * 32, Seq(1, 32)), OpResult::kOk);
  std::vector<uint32_t> counters;
  ASSERT_EQ(ReadDs2423Counters(*a.bus, dev.rom(), &counters), OpResult::kOk);
  EXPECT_EQ(counters, (std::vector<uint32_t>{1, 0, 0x00ABCDEF, 7}));
  EXPECT_EQ(DescribeCounters(counters)[2], "counter 14 (input A): 11259375");
}

// A whole DS1996 as the command line and the station write it: the memory
// read for the backup, the write job's plan and write, the read back that
// verifies it.
TEST_P(EveryBusMaster, AWholeDs1996IsBackedUpWrittenAndVerified) {
  const ChipDescription& chip = ChipOf(ds1996::kFamilyCode);
  OneWireDevice& dev = Add(ds1996::kFamilyCode, 0x1996);
  const std::vector<uint8_t> original = Seq(3, chip.memory_size), image = Seq(0x80, chip.memory_size);
  SetMemory(dev, original);
  const WritePlan plan = PlanWrite(chip, 0, chip.memory_size);
  EXPECT_EQ(BackupName(chip, plan), "data");
  std::vector<uint8_t> backup;
  ASSERT_EQ(Read(chip, dev.rom(), plan.first, plan.last - plan.first, &backup), OpResult::kOk);
  EXPECT_EQ(backup, original);
  const WriteOutcome w = RunWrite(*a.bus, chip, dev.rom(), plan, image, ProtectionConsent::kWithheld, true, nullptr);
  ASSERT_TRUE(w.ok()) << FaultText(chip, w.result, w.fault);
  std::vector<uint8_t> back;
  ASSERT_EQ(Read(chip, dev.rom(), 0, chip.memory_size, &back), OpResult::kOk);
  EXPECT_EQ(back, AfterWrite(plan, backup, image));
  EXPECT_EQ(static_cast<ScratchpadEepromDevice&>(dev).memory, image);
}

TEST_P(EveryBusMaster, TheDs2430sMemoryRegisterAndLock) {
  Ds2430Device& dev = static_cast<Ds2430Device&>(Add(0x14, 0x77));
  const std::vector<uint8_t> data = Seq(0xE0, ds2430::kDataSize);
  ASSERT_EQ(WriteDataMemory(*a.bus, dev.rom(), data, true, nullptr), OpResult::kOk);
  std::vector<uint8_t> got(ds2430::kDataSize);
  ASSERT_EQ(ReadDataMemory(*a.bus, dev.rom(), true, ds2430::kDataSize, [&](int k, uint8_t b) { got[k] = b; }, nullptr),
            OpResult::kOk);
  EXPECT_EQ(got, data);
  const std::vector<uint8_t> reg = Seq(0x10, ds2430::kAppRegisterSize);
  ASSERT_EQ(WriteAppRegister(*a.bus, dev.rom(), reg, true, nullptr), OpResult::kOk);
  uint8_t status = 0;
  ASSERT_EQ(ReadStatusRegister(*a.bus, dev.rom(), [&](int, uint8_t b) { status = b; }, nullptr), OpResult::kOk);
  EXPECT_EQ(status, ds2430::kStatusLocked);
  std::vector<uint8_t> reg_got(ds2430::kAppRegisterSize);
  ASSERT_EQ(ReadAppRegister(*a.bus, dev.rom(), [&](int k, uint8_t b) { reg_got[k] = b; }, nullptr), OpResult::kOk);
  EXPECT_EQ(reg_got, reg);
}

TEST_P(EveryBusMaster, ProtectionAndRefusedCopiesAreTheChipsWhateverTheAdapter) {
  const ChipDescription& chip = ChipOf(0x2D);
  ScratchpadEepromDevice& dev = Eeprom(0x2D);
  const std::vector<uint8_t> before = dev.memory;
  EXPECT_EQ(Write(chip, dev.rom(), 0x80, {kProtectWrite}), OpResult::kNeedsConsent);
  EXPECT_EQ(dev.memory, before);
  ASSERT_EQ(Write(chip, dev.rom(), 0x80, {kProtectWrite}, ProtectionConsent::kGiven), OpResult::kOk);
  EXPECT_EQ(Write(chip, dev.rom(), 0x00, {0x12}), OpResult::kWriteProtected);
  ASSERT_EQ(Write(chip, dev.rom(), 0x84, {kProtectWrite}, ProtectionConsent::kGiven), OpResult::kOk);
  EXPECT_EQ(Write(chip, dev.rom(), 0x00, {0xFF}), OpResult::kCopyRefused);
}

// A chip pulled off the bus at any point of a write is never reported as
// written unless it holds the bytes.
TEST_P(EveryBusMaster, AChipThatLeavesMidWriteIsNeverReportedWritten) {
  const ChipDescription& chip = ChipOf(0x23);
  const std::vector<uint8_t> data = Seq(0x40, chip.scratchpad_size);
  for (int slots = 0; slots < 2200; slots += 97) {
    a.wire.devices.clear();
    ScratchpadEepromDevice& dev = Eeprom(0x23, 0x9000 + slots);
    dev.LeaveAfterSlots(slots);
    const OpResult r = Write(chip, dev.rom(), 0x40, data);
    a.wire.Settle(a.clock.NowUs() + 100000);
    if (r == OpResult::kOk) {
      EXPECT_TRUE(std::equal(data.begin(), data.end(), dev.memory.begin() + 0x40)) << "left after " << slots;
    }
  }
}

// Every adapter the table lists on a serial line, then on USB, then on I2C.
std::vector<Adapter> EveryMaster() {
  std::vector<Adapter> masters = kSerialAdapters;
  for (Adapter a : NamedAdapters(AdapterOpening::kUsbDevice)) masters.push_back(a);
  for (Adapter a : NamedAdapters(AdapterOpening::kI2cBus)) masters.push_back(a);
  return masters;
}

INSTANTIATE_TEST_SUITE_P(, EveryBusMaster, ::testing::ValuesIn(EveryMaster()),
                         [](const auto& info) { return Name(info.param); });

TEST(Ds2480b, StartsAt115200WhenBothEndsTakeIt) {
  Adapters a;
  ASSERT_EQ(a.Start(Adapter::kDs2480b, AdapterChoice::kDs2480b), OpResult::kOk) << a.why;
  EXPECT_EQ(a.connection.description, "DS2480B at 115200 baud");
  EXPECT_EQ(a.ds2480b.baud(), 115200);
  EXPECT_EQ(a.link.line, (LineSettings{115200, 8, 1, true}));
  EXPECT_TRUE(a.connection.slower_because.empty());
}

// An adapter that kept its power since a start-up (a USB adapter, or a
// port that stayed open) answers at 115200 baud at once: the next start
// reads its configuration back there, writes again only what differs, and
// takes no power-up, break or timing byte.
TEST(Ds2480b, APoweredAdapterIsTakenAtItsWorkingRateWithItsConfigurationReadBack) {
  Adapters a;
  ASSERT_EQ(a.Start(Adapter::kDs2480b, AdapterChoice::kDs2480b), OpResult::kOk) << a.why;
  ASSERT_EQ(a.ds2480b.timing_bytes(), 1);
  const uint8_t slew = a.ds2480b.config(ds2480b::kPullDownSlewRate >> 4);
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "its slew rate set otherwise" : "as it was left");
    if (changed) {
      const uint8_t other = ds2480b::kConfig | ds2480b::kPullDownSlewRate | 0x02;
      uint8_t answer = 0;
      ASSERT_EQ(static_cast<Ds2480bMaster&>(*a.bus).SendCommands(&other, 1, &answer, 1), OpResult::kOk);
      ASSERT_NE(a.ds2480b.config(ds2480b::kPullDownSlewRate >> 4), slew);
    }
    const int64_t began = a.clock.NowUs();
    BusResult<BusConnection> again = StartBus(a.link, {AdapterChoice::kDs2480b}, a.clock.NowUs(), 0);
    ASSERT_TRUE(again.ok()) << again.reason();
    a.connection = std::move(again).value();
    EXPECT_EQ(a.connection.description, "DS2480B at 115200 baud");
    EXPECT_EQ(a.ds2480b.timing_bytes(), 1) << "no start from power-up";
    EXPECT_EQ(a.ds2480b.config(ds2480b::kPullDownSlewRate >> 4), slew);
    // A byte's time each way for each of the few commands, no pauses.
    EXPECT_LT(a.clock.NowUs() - began, 3000);
    a.bus = NewBusMaster(a.link);
    a.wire.Add(MakeRom(6 + changed));
    BusPresence seen;
    ASSERT_EQ(PollPresence(*a.bus, PresenceCheck::kReadRom, &seen), OpResult::kOk);
    EXPECT_EQ(seen.kind, BusPresence::Kind::kOne);
    a.wire.RemoveAll(a.clock.NowUs());
  }
}

// The DS2480B takes the chips that have overdrive there, as the framed
// gateway does: the whole read and write run at overdrive after one
// self-test per chip, a clone without overdrive fails the self-test and is
// read and written at standard speed, and without overdrive wanted every
// chip stays at standard speed. A search afterwards brings them all back.
TEST(Ds2480b, ChipsThatHaveOverdriveAreReadAndWrittenThere) {
  for (bool wanted : {true, false}) {
    SCOPED_TRACE(wanted ? "overdrive wanted" : "no overdrive");
    Adapters a;
    ASSERT_EQ(a.Start(Adapter::kDs2480b, AdapterChoice::kDs2480b), OpResult::kOk) << a.why;
    a.link.adapter_overdrive.wanted = wanted;
    auto& fast = static_cast<ScratchpadEepromDevice&>(a.wire.AddChip(MakeFamilyRom(0x43, 0x0D01)));
    auto& clone = static_cast<ScratchpadEepromDevice&>(a.wire.AddChip(MakeFamilyRom(0x2D, 0x0D02)));
    clone.overdrive_capable = false;
    for (ScratchpadEepromDevice* d : {&fast, &clone}) {
      const ChipDescription& chip = ChipOf(d->rom()[0]);
      SCOPED_TRACE(chip.name);
      const std::vector<uint8_t> contents = Seq(3, chip.memory_size);
      SetMemory(*d, contents);
      for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> got(chip.memory_size);
        ChipFault fault;
        ASSERT_EQ(ReadChipMemory(*a.bus, chip, d->rom(), 0, chip.memory_size,
                                 [&](int k, uint8_t b) { got[k] = b; }, nullptr, &fault),
                  OpResult::kOk);
        EXPECT_EQ(got, contents);
        EXPECT_EQ(d->overdrive(), wanted && d == &fast);
      }
      const std::vector<uint8_t> page = Seq(0xE3, chip.page_size);
      ChipFault fault;
      ASSERT_EQ(WriteChipMemory(*a.bus, chip, d->rom(), chip.page_size, page, ProtectionConsent::kWithheld, nullptr,
                                &fault),
                OpResult::kOk);
      a.wire.Settle(a.clock.NowUs());
      EXPECT_TRUE(std::equal(page.begin(), page.end(), d->memory.begin() + chip.page_size));
    }
    EXPECT_EQ(a.link.adapter_overdrive.tested.size(), wanted ? 1u : 0u);
    EXPECT_EQ(a.link.adapter_overdrive.refused.size(), wanted ? 1u : 0u);
    bool present = false;
    ASSERT_EQ(SearchFor(*a.bus, fast.rom(), &present), OpResult::kOk);
    EXPECT_TRUE(present);
    EXPECT_FALSE(fast.overdrive());
  }
}

TEST(Ds2480b, StaysAt9600WhenTheSerialChipCannotGoFaster) {
  Adapters a;
  ASSERT_EQ(a.Start(Adapter::kDs2480b, AdapterChoice::kDs2480b,
                    std::make_unique<SlowChipPort>(a.ds2480b, a.clock, 57600)),
            OpResult::kOk)
      << a.why;
  EXPECT_EQ(a.connection.description, "DS2480B at 9600 baud");
  EXPECT_NE(a.connection.slower_because.find("115200"), std::string::npos) << a.connection.slower_because;
  EXPECT_EQ(a.ds2480b.baud(), 9600);
  a.wire.Add(MakeRom(5));
  BusPresence seen;
  ASSERT_EQ(PollPresence(*a.bus, PresenceCheck::kReadRom, &seen), OpResult::kOk);
  EXPECT_EQ(seen.kind, BusPresence::Kind::kOne);
}

TEST(Ds2480b, AnAdapterThatIsNotThereOrAnswersJunkIsSaidSo) {
  struct Case {
    bool silent, garbage;
    OpResult result;
    const char* says;
  } cases[] = {
      {true, false, OpResult::kNoReply, "no DS2480B answered"},
      {false, true, OpResult::kAdapterFault, "not as a DS2480B does"},
  };
  for (const Case& c : cases) {
    Adapters a;
    a.ds2480b.faults.silent = c.silent;
    a.ds2480b.faults.garbage = c.garbage;
    EXPECT_EQ(a.Start(Adapter::kDs2480b, AdapterChoice::kDs2480b), c.result);
    EXPECT_NE(a.why.find(c.says), std::string::npos) << a.why;
  }
}

TEST(Ds2480b, AShortedBusIsAFaultNeverData) {
  for (Adapter adapter : {Adapter::kDs2480b, Adapter::kPassive}) {
    Adapters a;
    a.wire.Add(MakeRom(5));
    a.ds2480b.faults.shorted = a.passive.faults.shorted = true;
    ASSERT_EQ(a.Start(adapter, ChoiceOf(adapter)), OpResult::kOk) << a.why;
    EXPECT_EQ(a.bus->Reset(), OpResult::kShorted) << Name(adapter);
    EXPECT_EQ(a.bus->cause(), "the 1-Wire bus is shorted");
    SearchState s;
    EXPECT_EQ(SearchPass(*a.bus, s, nullptr), OpResult::kShorted) << Name(adapter);
    std::vector<uint8_t> got;
    EXPECT_EQ(ReadDataMemory(*a.bus, MakeRom(5), true, 32, nullptr, nullptr), OpResult::kShorted) << Name(adapter);
  }
}

// An alarming presence is a presence, and the master says it saw one.
TEST(Ds2480b, AnAlarmingPresenceIsNamed) {
  Adapters a;
  a.wire.Add(MakeRom(5));
  a.ds2480b.faults.alarm = true;
  ASSERT_EQ(a.Start(Adapter::kDs2480b, AdapterChoice::kDs2480b), OpResult::kOk);
  auto& m = static_cast<Ds2480bMaster&>(*a.bus);
  EXPECT_EQ(m.Reset(), OpResult::kOk);
  EXPECT_TRUE(m.alarm());
  a.ds2480b.faults.alarm = false;
  EXPECT_EQ(m.Reset(), OpResult::kOk);
  EXPECT_FALSE(m.alarm());
}

// The copy's key is followed by the strong pull-up for the programming time,
// ended only after it.
TEST(Ds2480b, ACopyIsHeldUnderTheStrongPullupForItsProgrammingTime) {
  Adapters a;
  ASSERT_EQ(a.Start(Adapter::kDs2480b, AdapterChoice::kDs2480b), OpResult::kOk);
  Ds2430Device& dev = a.wire.Add(MakeRom(9));
  ASSERT_EQ(WriteDataMemory(*a.bus, dev.rom(), Seq(1, 32), true, nullptr), OpResult::kOk);
  EXPECT_GE(a.ds2480b.pulled_up_us(), ds2430::kProgrammingMs * 1000);
  EXPECT_LT(a.ds2480b.pulled_up_us(), ds2430::kProgrammingMs * 1000 + 2000);
  EXPECT_FALSE(a.ds2480b.pulling_up());
  a.wire.Settle(a.clock.NowUs());
  EXPECT_EQ(std::vector<uint8_t>(dev.eeprom.begin(), dev.eeprom.end()), Seq(1, 32));
}

TEST(Ds2482, StartsWithTheActivePullupAndItsChannel) {
  Adapters a;
  ASSERT_EQ(a.StartDs2482(), OpResult::kOk) << a.why;
  EXPECT_EQ(a.ds2482.configuration(), ds2482::kConfigApu);

  // A -800 with a chip on channel 5 only: the master selects it, and the
  // search finds that chip and nothing of channel 0.
  OneWireBus channel0, channel5;
  channel0.AddChip(MakeFamilyRom(0x2D, 0x10));
  const RomCode there = channel5.AddChip(MakeFamilyRom(0x23, 0x55)).rom();
  Ds2482Emulator eight({&channel0, nullptr, nullptr, nullptr, nullptr, &channel5});
  InProcessI2cPort port(eight, a.clock);
  Ds2482Master master(port, a.clock, 5);
  ASSERT_EQ(master.Start(), OpResult::kOk) << master.cause();
  EXPECT_EQ(eight.channel(), 5);
  SearchState s;
  std::vector<RomCode> found;
  ASSERT_EQ(SearchAll(master, s, nullptr, [&](OpResult r, const SearchState& st) {
              if (r == OpResult::kOk) found.push_back(st.search_code);
              return r == OpResult::kOk;
            }),
            OpResult::kOk);
  EXPECT_EQ(found, std::vector<RomCode>{there});

  // A -100 has no channels: it does not take Channel Select.
  Ds2482Master asks_channel(a.i2c, a.clock, 2);
  EXPECT_EQ(asks_channel.Start(), OpResult::kSendFailed);
  EXPECT_NE(asks_channel.cause().find("DS2482-100, which has no channels"), std::string::npos) << asks_channel.cause();
}

// The search runs on the chip's own Triplet: two transactions a bit (the
// command, one status read), where single bits would take six.
TEST(Ds2482, TheSearchRunsOnTheChipsTriplet) {
  Adapters a;
  ASSERT_EQ(a.StartDs2482(), OpResult::kOk) << a.why;
  const RomCode rom = a.wire.AddChip(MakeFamilyRom(0x2D, 0x99)).rom();
  a.wire.AddChip(MakeFamilyRom(0x23, 0x99));
  const int before = a.ds2482.transactions();
  SearchState s;
  ASSERT_EQ(SearchPass(*a.bus, s, nullptr), OpResult::kOk);
  EXPECT_LE(a.ds2482.transactions() - before, 2 + 2 + 2 * kRomBits);
  bool present = false;
  ASSERT_EQ(SearchFor(*a.bus, rom, &present), OpResult::kOk);
  EXPECT_TRUE(present);
}

// What the chip's status says of the wire, and a chip that stays busy, each
// turned into its cause.
TEST(Ds2482, EveryStatusIsACause) {
  struct Row {
    const char* name;
    void (*fault)(Adapters&);
    OpResult reset;
    const char* cause;
  };
  const Row rows[] = {
      {"nobody", [](Adapters&) {}, OpResult::kNoPresence, ""},
      {"a short", [](Adapters& a) { a.ds2482.faults.shorted = true; }, OpResult::kShorted, "held low"},
      {"busy for ever", [](Adapters& a) { a.ds2482.faults.stuck_busy = true; }, OpResult::kNoReply,
       "stayed busy on the 1-Wire line for 50 ms"},
  };
  for (const Row& row : rows) {
    Adapters a;
    ASSERT_EQ(a.StartDs2482(), OpResult::kOk) << a.why;
    row.fault(a);
    const int64_t before = a.clock.NowUs();
    EXPECT_EQ(a.bus->Reset(), row.reset) << row.name;
    EXPECT_NE(a.bus->cause().find(row.cause), std::string::npos) << row.name << ": " << a.bus->cause();
    if (row.reset == OpResult::kNoReply) EXPECT_GE(a.clock.NowUs() - before, Ds2482Master::kBusyTimeoutUs);
  }
}

// The device unplugged at any transaction of a write: never reported
// written unless the chip holds the bytes, and the failure names the gone
// device.
TEST(Ds2482, ADeviceGoneMidWriteIsNeverReportedWritten) {
  const ChipDescription& chip = ChipOf(0x2D);
  const std::vector<uint8_t> data = Seq(0x30, chip.scratchpad_size);
  int failed = 0, written = 0;
  for (int at = 0; at < 400; at += 7) {
    Adapters a;
    ASSERT_EQ(a.StartDs2482(), OpResult::kOk) << a.why;
    auto& dev = static_cast<ScratchpadEepromDevice&>(a.wire.AddChip(MakeFamilyRom(0x2D, 0x4242)));
    a.ds2482.faults.gone_at = a.ds2482.transactions() + at;
    ChipFault fault;
    const OpResult r = WriteChipMemory(*a.bus, chip, dev.rom(), 0x20, data, ProtectionConsent::kWithheld, nullptr, &fault);
    a.wire.Settle(a.clock.NowUs() + 100000);
    const bool holds = std::equal(data.begin(), data.end(), dev.memory.begin() + 0x20);
    if (r == OpResult::kOk) {
      ++written;
      EXPECT_TRUE(holds) << "gone at " << at;
    } else {
      ++failed;
      EXPECT_EQ(r, OpResult::kSendFailed) << "gone at " << at;
      EXPECT_NE(a.bus->cause().find("it is gone"), std::string::npos) << a.bus->cause();
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(written, 0);
}

// The copy's key is followed by the strong pull-up for the programming
// time, ended only after it; the chip's busy time is the bus time of its
// slots.
TEST(Ds2482, ACopyIsHeldUnderTheStrongPullupForItsProgrammingTime) {
  Adapters a;
  ASSERT_EQ(a.StartDs2482(), OpResult::kOk) << a.why;
  Ds2430Device& dev = a.wire.Add(MakeRom(9));
  ASSERT_EQ(WriteDataMemory(*a.bus, dev.rom(), Seq(1, 32), true, nullptr), OpResult::kOk);
  EXPECT_GE(a.ds2482.pulled_up_us(), ds2430::kProgrammingMs * 1000);
  EXPECT_LT(a.ds2482.pulled_up_us(), ds2430::kProgrammingMs * 1000 + 2000);
  EXPECT_FALSE(a.ds2482.pulling_up(a.clock.NowUs()));
  EXPECT_EQ(a.ds2482.configuration(), ds2482::kConfigApu);
  a.wire.Settle(a.clock.NowUs());
  EXPECT_EQ(std::vector<uint8_t>(dev.eeprom.begin(), dev.eeprom.end()), Seq(1, 32));

  const uint8_t write_byte[] = {ds2482::k1WireWriteByte, 0xCC};
  const int64_t t = a.clock.NowUs() + 1000;
  ASSERT_EQ(a.ds2482.Write(write_byte, 2, t), I2cAnswer::kAck);
  EXPECT_TRUE(a.ds2482.busy(t + 8 * ds2482::kSlotUs - 1));
  EXPECT_FALSE(a.ds2482.busy(t + 8 * ds2482::kSlotUs));
}

// A configuration whose high nibble is not its low one's complement changes
// nothing; one the chip takes clears RST.
TEST(Ds2482, AConfigurationIsTakenOnlyWithItsComplement) {
  OneWireBus bus;
  Ds2482Emulator chip(bus);
  const uint8_t bad[] = {ds2482::kWriteConfiguration, ds2482::kConfigApu};
  ASSERT_EQ(chip.Write(bad, 2, 0), I2cAnswer::kAck);
  EXPECT_EQ(chip.configuration(), 0);
  EXPECT_TRUE(chip.status(0) & ds2482::kStatusRst);
  const uint8_t good[] = {ds2482::kWriteConfiguration, ds2482::ConfigByte(ds2482::kConfigApu | ds2482::kConfig1ws)};
  ASSERT_EQ(chip.Write(good, 2, 0), I2cAnswer::kAck);
  EXPECT_EQ(chip.configuration(), ds2482::kConfigApu | ds2482::kConfig1ws);
  EXPECT_FALSE(chip.status(0) & ds2482::kStatusRst);
  // At overdrive a byte takes 8 slots of 10 us.
  const uint8_t write_byte[] = {ds2482::k1WireWriteByte, 0x00};
  ASSERT_EQ(chip.Write(write_byte, 2, 0), I2cAnswer::kAck);
  EXPECT_TRUE(chip.busy(79));
  EXPECT_FALSE(chip.busy(80));
  // A register that is none, a command it does not know: not acknowledged.
  const uint8_t no_register[] = {ds2482::kSetReadPointer, 0x42};
  EXPECT_EQ(chip.Write(no_register, 2, 100), I2cAnswer::kNack);
  const uint8_t no_command[] = {0x11};
  EXPECT_EQ(chip.Write(no_command, 1, 100), I2cAnswer::kNack);
}

TEST(Ds2482, PortNames) {
  struct Row {
    const char* text;
    const char* node;  // null: refused
    int address;
    int channel;
  };
  const Row rows[] = {
      {"/dev/i2c-1", "/dev/i2c-1", 0x18, -1},       {"/dev/i2c-1@1B", "/dev/i2c-1", 0x1B, -1},
      {"/dev/i2c-1@0x1a", "/dev/i2c-1", 0x1A, -1},  {"/dev/i2c-1@1Fh:7", "/dev/i2c-1", 0x1F, 7},
      {"/dev/i2c-10:0", "/dev/i2c-10", 0x18, 0},    {"/dev/i2c-1@17", nullptr, 0, 0},
      {"/dev/i2c-1@20", nullptr, 0, 0},             {"/dev/i2c-1@zz", nullptr, 0, 0},
      {"/dev/i2c-1:8", nullptr, 0, 0},              {"/dev/i2c-1:", nullptr, 0, 0},
      {"@18", nullptr, 0, 0},                       {"i2c-1@1B:2", "/dev/i2c-1", 0x1B, 2},
  };
  for (const Row& row : rows) {
    const Result<I2cPortName> name = ParseI2cPortName(row.text);
    if (!row.node) {
      EXPECT_FALSE(name.ok()) << row.text;
      continue;
    }
    ASSERT_TRUE(name.ok()) << row.text << ": " << name.reason();
    EXPECT_EQ(name.value().node, row.node) << row.text;
    EXPECT_EQ(name.value().address, row.address) << row.text;
    EXPECT_EQ(name.value().channel, row.channel) << row.text;
  }
}

// A DS2490 port that watches the strong pull-up at each status poll.
class PullupWatch : public Ds2490Port {
 public:
  PullupWatch(Ds2490Emulator& adapter, Clock& clock) : Ds2490Port(adapter, clock), adapter_(adapter), clock_(clock) {}
  bool InterruptIn(uint8_t endpoint, uint8_t* data, int max, int* got, int timeout_ms) override {
    const bool ok = Ds2490Port::InterruptIn(endpoint, data, max, got, timeout_ms);
    if (adapter_.pulling_up(clock_.NowUs())) {
      if (first_us < 0) first_us = clock_.NowUs();
      last_us = clock_.NowUs();
    }
    return ok;
  }
  int64_t first_us = -1, last_us = -1;

 private:
  Ds2490Emulator& adapter_;
  Clock& clock_;
};

TEST(Ds2490Master, ACopyIsHeldUnderTheStrongPullupForItsProgrammingTime) {
  Adapters a;
  PullupWatch usb(a.ds2490, a.clock);
  ASSERT_TRUE(StartDs2490(usb, a.clock).ok());
  Ds2490Master bus(usb, a.clock);
  Ds2430Device& dev = a.wire.Add(MakeRom(9));
  ASSERT_EQ(WriteDataMemory(bus, dev.rom(), Seq(1, 32), true, nullptr), OpResult::kOk) << bus.cause();
  ASSERT_GE(usb.first_us, 0) << "no strong pull-up was seen";
  // Seen at polls a millisecond apart: on from the first to the last, and off after.
  EXPECT_GE(usb.last_us - usb.first_us + 1000, ds2430::kProgrammingMs * 1000);
  EXPECT_FALSE(a.ds2490.pulling_up(a.clock.NowUs()));
  a.wire.Settle(a.clock.NowUs());
  EXPECT_EQ(std::vector<uint8_t>(dev.eeprom.begin(), dev.eeprom.end()), Seq(1, 32));
}

// A port that counts the Search Access commands it carries.
class SearchCount : public Ds2490Port {
 public:
  using Ds2490Port::Ds2490Port;
  bool VendorOut(uint8_t request, uint16_t value, uint16_t index, int timeout_ms) override {
    if (request == corvalen::ds2490::kCommCommand && (value & 0xF0) == (corvalen::ds2490::kCommSearchAccess & 0xF0))
      ++searches;
    return Ds2490Port::VendorOut(request, value, index, timeout_ms);
  }
  int searches = 0;
};

// Seven codes a Search Access: the search takes a call for each seven, and
// finds what a pass at a time finds, in the same order.
TEST(Ds2490Master, TheSearchTakesSevenCodesACall) {
  for (const int devices : {1, 7, 8, 14, 15}) {
    Adapters a;
    SearchCount usb(a.ds2490, a.clock);
    ASSERT_TRUE(StartDs2490(usb, a.clock).ok());
    for (int i = 0; i < devices; ++i) a.wire.AddChip(MakeFamilyRom(0x2D, 0x100 + i * 0x3B));
    ASSERT_EQ(a.Start(Adapter::kDs2480b, AdapterChoice::kDs2480b), OpResult::kOk);
    SearchState by_pass;
    ASSERT_EQ(SearchAll(*a.bus, by_pass, nullptr, [](OpResult r, const SearchState&) { return r == OpResult::kOk; }),
              OpResult::kOk);
    Ds2490Master bus(usb, a.clock);
    SearchState by_codes;
    ASSERT_EQ(SearchAll(bus, by_codes, nullptr, [](OpResult r, const SearchState&) { return r == OpResult::kOk; }),
              OpResult::kOk)
        << bus.cause();
    EXPECT_EQ(by_codes.found, by_pass.found) << devices;
    EXPECT_EQ(static_cast<int>(by_codes.found.size()), devices);
    EXPECT_EQ(usb.searches, (devices + 6) / 7) << devices;
  }
}

// A call of an adapter's several-codes search that found nothing ends the
// search (once a few such calls, the adapter here fails, which a search
// that asked again would end with).
TEST(Ds2490Master, ASearchCallThatFindsNothingEndsTheSearch) {
  class Empty : public BusMaster {
   public:
    std::string name() const override { return "empty"; }
    OpResult Reset(int) override { return OpResult::kOk; }
    OpResult WriteByte(uint8_t, int) override { return OpResult::kOk; }
    OpResult ReadByte(uint8_t*, int) override { return OpResult::kOk; }
    OpResult WriteBit(bool, int) override { return OpResult::kOk; }
    OpResult ReadBit(bool*) override { return OpResult::kOk; }
    OpResult WriteByteAndProgram(uint8_t, int) override { return OpResult::kOk; }
    int CodesPerSearch() const override { return 7; }
    OpResult SearchCodes(uint64_t, std::vector<uint64_t>* codes, int* last_zero, bool* nobody) override {
      codes->clear();
      *last_zero = -1;
      *nobody = false;
      return ++calls < 3 ? OpResult::kOk : OpResult::kAdapterFault;
    }
    int calls = 0;
  } bus;
  SearchState state;
  std::vector<OpResult> heard;
  EXPECT_EQ(SearchAll(bus, state, nullptr, [&](OpResult r, const SearchState&) {
              heard.push_back(r);
              return true;
            }),
            OpResult::kOk);
  EXPECT_EQ(bus.calls, 1);
  EXPECT_EQ(heard, std::vector<OpResult>{OpResult::kTwoOnes});
  EXPECT_EQ(state.two_ones_at, 0);
}

// What the status packet says of the wire is a cause, never data: a short,
// an empty bus, and the alarm a device's presence carried.
TEST(Ds2490Master, AShortAndAnEmptyBusAreCausesNeverData) {
  Adapters a;
  ASSERT_EQ(a.StartDs2490(), OpResult::kOk) << a.why;
  EXPECT_EQ(a.bus->Reset(), OpResult::kNoPresence);
  a.wire.Add(MakeRom(3));
  EXPECT_EQ(a.bus->Reset(), OpResult::kOk);
  a.ds2490.faults.shorted = true;
  EXPECT_EQ(a.bus->Reset(), OpResult::kShorted);
  EXPECT_NE(a.bus->cause().find("shorted"), std::string::npos) << a.bus->cause();
  uint64_t taken = 0, flagged = 0;
  EXPECT_EQ(a.bus->AcceleratedSearchPass(0, &taken, &flagged), OpResult::kShorted);
  a.ds2490.faults.shorted = false;
  EXPECT_EQ(a.bus->Reset(), OpResult::kOk);
}

// The device gone (unplugged), a transfer stalled or timed out, in process:
// each the cause it is, and after a stall or a time-out the next step works.
TEST(Ds2490Master, AGoneDeviceAndAStalledOrLateTransferAreNamed) {
  Adapters a;
  ASSERT_EQ(a.StartDs2490(), OpResult::kOk) << a.why;
  a.wire.Add(MakeRom(3));
  a.usb.faults.stall_next = true;
  uint8_t b = 0;
  EXPECT_EQ(a.bus->ReadByte(&b), OpResult::kAdapterFault);
  EXPECT_NE(a.bus->cause().find("stalled"), std::string::npos) << a.bus->cause();
  EXPECT_EQ(a.bus->Reset(), OpResult::kOk) << a.bus->cause();
  // A read of EP3 that timed out leaves the byte in the FIFO: dropped, the
  // next read gets the bus's byte.
  a.usb.faults.ep3_times_out = true;
  EXPECT_EQ(a.bus->WriteByte(0x5A), OpResult::kNoReply);
  EXPECT_NE(a.bus->cause().find("LIBUSB_ERROR_TIMEOUT"), std::string::npos) << a.bus->cause();
  ASSERT_EQ(a.bus->Reset(), OpResult::kOk);
  ASSERT_EQ(a.bus->ReadByte(&b), OpResult::kOk);
  EXPECT_EQ(b, 0xFF);
  a.usb.faults.gone_after_bytes = a.usb.bytes_out() + 4;
  const std::vector<uint8_t> block(16, 0x55);
  EXPECT_EQ(a.bus->WriteBlock(block.data(), 16), OpResult::kSendFailed);
  EXPECT_NE(a.bus->cause().find("unplugged"), std::string::npos) << a.bus->cause();
  EXPECT_EQ(a.bus->Reset(), OpResult::kSendFailed);
}

// Something at the USB port that does not keep the registers a DS2490 was
// given, or sends no status packet a DS2490 sends, is refused at start-up.
TEST(Ds2490Master, AStartUpOnSomethingElseIsRefused) {
  class Other : public Ds2490Port {
   public:
    using Ds2490Port::Ds2490Port;
    bool InterruptIn(uint8_t, uint8_t* data, int max, int* got, int) override {
      std::fill(data, data + max, uint8_t{0});
      data[corvalen::ds2490::kStatusDeviceFlags] = corvalen::ds2490::kFlagIdle;
      *got = std::min(max, packet);
      return true;
    }
    int packet = corvalen::ds2490::kStatusRegisters;
  };
  Adapters a;
  for (const int packet : {corvalen::ds2490::kStatusRegisters, 8}) {
    Other other(a.ds2490, a.clock);
    other.packet = packet;
    const BusResult<AdapterInfo> started = StartDs2490(other, a.clock);
    EXPECT_EQ(started.result(), OpResult::kAdapterFault) << packet;
    EXPECT_NE(started.reason().find("DS2490"), std::string::npos) << started.reason();
  }
  a.usb.faults.gone_after_bytes = 0;
  a.usb.faults.stall_next = true;
  const BusResult<AdapterInfo> started = StartDs2490(a.usb, a.clock);
  EXPECT_EQ(started.result(), OpResult::kAdapterFault);
  EXPECT_NE(started.reason().find("LIBUSB_ERROR_PIPE"), std::string::npos) << started.reason();
}

TEST(Ds2490Master, ThePortWordsAreUsbUsbBusAndDeviceOrASerial) {
  const RomCode id = *ParseRomCode("81A1B2C3D4E5F6");
  const struct {
    const char* text;
    std::optional<std::pair<int, int>> place;
    std::optional<RomCode> serial;
  } cases[] = {
      {"usb", std::pair{-1, -1}, {}},
      {"USB:1:2", std::pair{1, 2}, {}},
      {"usb:003:017", std::pair{3, 17}, {}},
      {"usb:1", std::nullopt, {}},
      {"usb:a:b", std::nullopt, {}},
      {"usbx", std::nullopt, {}},
      {"usb:1:2:3", std::nullopt, {}},
      {"/dev/ttyUSB0", std::nullopt, {}},
      {"usb:-1:2", std::nullopt, {}},
      {"81A1B2C3D4E5F6", std::pair{-1, -1}, id},
      {"81.A1B2C3D4E5F6", std::pair{-1, -1}, id},  // as OWFS names it
  };
  for (const auto& c : cases) {
    const std::optional<UsbPlace> got = ParseUsbPlace(c.text);
    ASSERT_EQ(got.has_value(), c.place.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(std::pair(got->bus, got->address), *c.place) << c.text;
    EXPECT_EQ(got->serial, c.serial) << c.text;
  }
}

// ---- EPROMs: a byte at a time under the 12 V pulse ----

// A DS2480B with 12 V on its Vpp pin, said so with --vpp, and a DS2502 on
// its bus.
class EpromThroughDs2480b : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(a.Start(Adapter::kDs2480b, AdapterChoice::kDs2480b), OpResult::kOk) << a.why;
    a.ds2480b.vpp = a.link.vpp = true;
    dev = &static_cast<AddOnlyDevice&>(a.wire.AddChip(MakeFamilyRom(ds2502::kFamilyCode, 0x2502)));
  }
  OpResult Write(int address, const std::vector<uint8_t>& data,
                 ProtectionConsent consent = ProtectionConsent::kWithheld) {
    return WriteChipMemory(*a.bus, chip, dev->rom(), address, data, consent, nullptr, &fault);
  }

  Adapters a;
  const ChipDescription& chip = ChipOf(ds2502::kFamilyCode);
  AddOnlyDevice* dev = nullptr;
  ChipFault fault;
};

// A laptop charger's ID chip: 40 ASCII bytes and their CRC-16, the rest left
// blank.
TEST_F(EpromThroughDs2480b, AChargerImageIsWrittenAndReadBack) {
  const std::string id = "DELL00AC090195046CN0C215W7123455A6A7A3B7";
  ASSERT_EQ(id.size(), 40u);
  std::vector<uint8_t> image(id.begin(), id.end());
  const uint16_t crc = Crc16(image.data(), image.size());
  image.push_back(static_cast<uint8_t>(crc));
  image.push_back(static_cast<uint8_t>(crc >> 8));
  image.resize(chip.memory_size, 0xFF);
  ASSERT_EQ(Write(0, image), OpResult::kOk);
  EXPECT_EQ(dev->memory, image);
  // Blank bytes the chip holds already are not pulsed again.
  EXPECT_EQ(dev->bytes_programmed, 42);
  EXPECT_EQ(dev->pulse_faults.Total(), 0);
  std::vector<uint8_t> got(chip.memory_size);
  ASSERT_EQ(ReadChipMemory(*a.bus, chip, dev->rom(), 0, chip.memory_size, [&](int k, uint8_t b) { got[k] = b; },
                           nullptr, &fault),
            OpResult::kOk);
  EXPECT_EQ(got, image);
  EXPECT_EQ(dev->status, std::vector<uint8_t>(chip.status_size, 0xFF));
}

TEST_F(EpromThroughDs2480b, ABitThatWouldHaveToBeSetAgainIsRefusedBeforeAnyPulse) {
  dev->memory[0x25] = 0x0F;
  const std::vector<uint8_t> before = dev->memory;
  EXPECT_EQ(Write(0x20, {0x00, 0x11, 0x22, 0x33, 0x44, 0x1F}), OpResult::kBitsOnlyClear);
  EXPECT_EQ(fault.address, 0x25);
  EXPECT_EQ(fault.answer, 0x0F);
  EXPECT_EQ(dev->memory, before);
  EXPECT_EQ(dev->bytes_programmed, 0);
  EXPECT_NE(FaultText(chip, OpResult::kBitsOnlyClear, fault).find("0025h"), std::string::npos);
  // Clearing more of its bits is a write like any other.
  ASSERT_EQ(Write(0x25, {0x05}), OpResult::kOk);
  EXPECT_EQ(dev->memory[0x25], 0x05);
}

// The status memory (write protection, redirection) is never undone: only
// with consent, and then the chip keeps to it.
TEST_F(EpromThroughDs2480b, ProtectionAndRedirectionOnlyWithConsent) {
  const int status = chip.register_start;
  const uint8_t protect_page_1 = 0xFD;
  const uint8_t to_page_3 = static_cast<uint8_t>(~3);
  EXPECT_EQ(Write(status, {protect_page_1}), OpResult::kNeedsConsent);
  EXPECT_EQ(fault.address, status);
  EXPECT_EQ(Write(status + 1 + 2, {to_page_3}), OpResult::kNeedsConsent);
  EXPECT_EQ(dev->status, std::vector<uint8_t>(chip.status_size, 0xFF));
  EXPECT_EQ(dev->bytes_programmed, 0);

  ASSERT_EQ(Write(status, {protect_page_1}, ProtectionConsent::kGiven), OpResult::kOk);
  ASSERT_EQ(Write(status + 1 + 2, {to_page_3}, ProtectionConsent::kGiven), OpResult::kOk);
  EXPECT_EQ(dev->status[0], protect_page_1);
  EXPECT_EQ(dev->status[3], to_page_3);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadProtection(*a.bus, chip, dev->rom(), &bytes, &fault), OpResult::kOk);
  const std::vector<std::string> lines = DescribeProtection(chip, bytes);
  EXPECT_EQ(lines[1], "page 1: write-protected, not redirected");
  EXPECT_EQ(lines[2], "page 2: not write-protected, redirected to page 3");
  // A page protected takes no more bytes, and says so before any pulse.
  const int pulses = static_cast<int>(dev->bytes_programmed);
  EXPECT_EQ(Write(chip.page_size + 4, {0x00}), OpResult::kWriteProtected);
  EXPECT_EQ(fault.address, chip.page_size + 4);
  EXPECT_EQ(dev->bytes_programmed, pulses);
  EXPECT_EQ(dev->memory[chip.page_size + 4], 0xFF);
}

TEST_F(EpromThroughDs2480b, AByteThatDoesNotProgramEndsTheWriteThere) {
  dev->stuck_address = 3;
  const std::vector<uint8_t> data = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  EXPECT_EQ(Write(0, data), OpResult::kNotProgrammed);
  EXPECT_EQ(fault.address, 3);
  EXPECT_EQ(fault.answer, 0xFF);
  EXPECT_EQ(std::vector<uint8_t>(dev->memory.begin(), dev->memory.begin() + 6),
            (std::vector<uint8_t>{0x10, 0x11, 0x12, 0xFF, 0xFF, 0xFF}));
}

// --vpp said with no 12 V at the pin: the reset's answer says so, and the
// write is refused before any pulse, with the word that says why.
TEST_F(EpromThroughDs2480b, NoTwelveVoltsAtThePinIsToldFromTheResetAndNothingIsPulsed) {
  a.ds2480b.vpp = false;
  EXPECT_EQ(Write(0, {0x42}), OpResult::kReadOnlyChip);
  EXPECT_EQ(dev->memory[0], 0xFF);
  EXPECT_EQ(dev->pulse_faults.Total(), 0);
  EXPECT_NE(a.bus->PulseRefusal().find("its Vpp pin has none"), std::string::npos) << a.bus->PulseRefusal();
}

// Pulled off the bus anywhere in a page's write: every byte before the one
// that failed is written, and a write reported done holds every byte.
TEST_F(EpromThroughDs2480b, AChipThatLeavesMidPageIsNeverReportedWrittenBeyondWhatItHolds) {
  const std::vector<uint8_t> data = Seq(0x20, chip.page_size);
  for (int slots = 0; slots < 4000; slots += 61) {
    a.wire.devices.clear();
    dev = &static_cast<AddOnlyDevice&>(a.wire.AddChip(MakeFamilyRom(ds2502::kFamilyCode, 0x4000 + slots)));
    dev->LeaveAfterSlots(slots);
    const OpResult r = Write(chip.page_size, data);
    const int written = r == OpResult::kOk ? chip.page_size : std::max(0, fault.address - chip.page_size);
    for (int k = 0; k < written; ++k)
      ASSERT_EQ(dev->memory[chip.page_size + k], data[k]) << "left after " << slots << ", byte " << k;
  }
}

// The masters that cannot pulse, or were not told of their 12 V, refuse
// before any byte goes, naming the adapter and the word that would do.
TEST(Eprom, AWriteIsRefusedWhereNoPulseCanBeGiven) {
  struct Case {
    Adapter adapter;
    bool vpp;
    const char* words;
  } cases[] = {
      {Adapter::kDs2480b, false, "with 12 V fitted there, say so with --vpp"},
      {Adapter::kPassive, true, "the passive adapter cannot give the 12 V programming pulse"},
      {Adapter::kGateway, true, "the gateway's packets cannot give the 12 V programming pulse"},
  };
  for (const Case& c : cases) {
    Adapters a;
    ASSERT_EQ(a.Start(c.adapter, ChoiceOf(c.adapter)), OpResult::kOk) << a.why;
    a.ds2480b.vpp = a.link.vpp = c.vpp;
    auto& dev = static_cast<AddOnlyDevice&>(a.wire.AddChip(MakeFamilyRom(ds2501::kFamilyCode, 1)));
    const ChipDescription& chip = ChipOf(ds2501::kFamilyCode);
    ChipFault fault;
    EXPECT_EQ(WriteChipMemory(*a.bus, chip, dev.rom(), 0, {0x00}, ProtectionConsent::kGiven, nullptr, &fault),
              OpResult::kReadOnlyChip)
        << Name(c.adapter);
    EXPECT_EQ(dev.memory[0], 0xFF);
    EXPECT_EQ(dev.pulse_faults.Total(), 0);
    EXPECT_NE(a.bus->PulseRefusal().find(c.words), std::string::npos) << a.bus->PulseRefusal();
    if (c.adapter != Adapter::kDs2480b)
      EXPECT_NE(a.bus->PulseRefusal().find("--adapter ds2480b --vpp"), std::string::npos) << a.bus->PulseRefusal();
  }
}

// The window's port field: "vpp:" before the rest says the 12 V supply is
// fitted, whatever adapter the rest names.
TEST(Eprom, AVppPrefixBeforeThePortSaysTheSupplyIsFitted) {
  struct Row {
    const char* field;
    AdapterChoice choice;
    const char* port;
    bool vpp;
  } rows[] = {
      {"COM3", AdapterChoice::kGateway, "COM3", false},
      {"vpp:COM3", AdapterChoice::kGateway, "COM3", true},
      {"vpp:ds2480b:/dev/ttyUSB0", AdapterChoice::kDs2480b, "/dev/ttyUSB0", true},
      {"vpp:COM7 (DS2480B)", AdapterChoice::kDs2480b, "COM7", true},
      {"ds2480b:vpp", AdapterChoice::kDs2480b, "vpp", false},
  };
  for (const Row& r : rows) {
    const AdapterPort got = SplitAdapterPort(r.field);
    EXPECT_EQ(got.choice, r.choice) << r.field;
    EXPECT_EQ(got.port, r.port) << r.field;
    EXPECT_EQ(got.vpp, r.vpp) << r.field;
  }
}

TEST(PassiveAdapter, AMissingEchoIsAskedAboutTheWiring) {
  Adapters a;
  a.passive.faults.no_echo = true;
  EXPECT_EQ(a.Start(Adapter::kPassive, AdapterChoice::kPassive), OpResult::kNoReply);
  EXPECT_EQ(a.why, "no echo: is the adapter wired?");
}

TEST(PassiveAdapter, EchoesAreReadAsAWireGivesThem) {
  struct Case {
    uint8_t sent, echo;
    int bit;
  } cases[] = {
      {0xFF, 0xFF, 1}, {0xFF, 0xFE, 0}, {0xFF, 0xFC, 0}, {0xFF, 0x80, 0}, {0x00, 0x00, 0},
      {0xFF, 0x00, -1},  // held low past the slot's end: no device does
      {0xFF, 0xF7, -1},  // a zero after ones: no wire
      {0xFF, 0x7F, -1}, {0x00, 0x01, -1}, {0x42, 0x42, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PassiveSlotBit(c.sent, c.echo), c.bit) << int(c.sent) << " " << int(c.echo);
}

TEST(Auto, FindsWhateverIsOnThePortGatewayFirst) {
  for (Adapter adapter : kSerialAdapters) {
    Adapters a;
    a.wire.Add(MakeRom(5));
    ASSERT_EQ(a.Start(adapter, AdapterChoice::kAuto), OpResult::kOk) << Name(adapter) << ": " << a.why;
    EXPECT_EQ(a.connection.adapter, adapter) << Name(adapter);
    EXPECT_EQ(a.link.adapter, adapter);
    BusPresence seen;
    ASSERT_EQ(PollPresence(*a.bus, PresenceCheck::kReadRom, &seen), OpResult::kOk) << Name(adapter);
    EXPECT_EQ(seen.kind, BusPresence::Kind::kOne) << Name(adapter);
  }
  // The gateway saw its set-up packet, a reset and a read, and nothing else.
  Adapters a;
  ASSERT_EQ(a.Start(Adapter::kGateway, AdapterChoice::kAuto), OpResult::kOk);
  ASSERT_EQ(a.gateway.trace.size(), 3u);
  EXPECT_EQ(a.gateway.trace[0].packet, (std::vector<uint8_t>{0x0A, 0x08, 0x03}));
  EXPECT_EQ(a.gateway.trace[1].packet, (std::vector<uint8_t>{0x60}));
  EXPECT_EQ(a.gateway.trace[2].packet, (std::vector<uint8_t>{0x62}));

  Adapters none;
  none.ds2480b.faults.silent = true;
  none.passive.faults.no_echo = true;
  EXPECT_EQ(none.Start(Adapter::kDs2480b, AdapterChoice::kAuto), OpResult::kNoReply);
  EXPECT_NE(none.why.find("no adapter answered"), std::string::npos) << none.why;
}

// A start-up that fails on the port says the port's own reason, whichever
// adapter was asked for, and auto looks no further through a port that
// takes no bytes.
TEST(StartUp, APortThatFailsGivesItsOwnReason) {
  for (AdapterChoice choice :
       {AdapterChoice::kGateway, AdapterChoice::kDs2480b, AdapterChoice::kPassive, AdapterChoice::kAuto}) {
    Adapters a;
    EXPECT_EQ(a.Start(Adapter::kGateway, choice, std::make_unique<UnpluggedPort>(a.gateway, a.clock)),
              OpResult::kSendFailed);
    EXPECT_NE(a.why.find("Input/output error"), std::string::npos) << a.why;
    EXPECT_EQ(a.why.find("no adapter answered"), std::string::npos) << a.why;
  }
}

// Every row of the adapter table is reached by its words, in any case, and
// makes the master it names, on a connection as on a link alone; nothing
// else parses, and a mode nobody names is no choice.
TEST(AdapterTable, EveryRowIsParsedNamedAndMadeByItsOwnRow) {
  VirtualClock clock;
  for (const AdapterEntry& row : AdapterTable()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(&AdapterRow(row.id), &row);
    for (std::string_view word : row.words) {
      if (word.empty()) continue;
      std::string upper(word);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (const std::string& typed : {std::string(word), upper}) {
        const std::optional<AdapterChoice> choice = ParseAdapterChoice(typed);
        ASSERT_TRUE(choice) << typed;
        EXPECT_EQ(*choice, AdapterChoice{row.id}) << typed;
      }
    }
    EXPECT_EQ(AdapterName(row.id), row.name);
    if (row.opens == AdapterOpening::kUsbDevice) {
      Connection connection(clock);
      emu::OneWireBus wire;
      emu::Ds2490Emulator adapter(wire);
      connection.Attach(std::make_unique<Ds2490Port>(adapter, clock));
      connection.set_adapter(row.id);
      EXPECT_EQ(connection.NewMaster()->name(), row.name);
    }
    if (row.opens == AdapterOpening::kI2cBus) {
      OneWireBus bus;
      Ds2482Emulator chip(bus);
      Connection connection(clock);
      connection.Attach(std::make_unique<InProcessI2cPort>(chip, clock));
      connection.set_adapter(row.id);
      EXPECT_EQ(connection.NewMaster()->name(), row.name);
    }
    if (row.opens != AdapterOpening::kSerialPort) continue;
    Connection connection(clock);
    connection.set_adapter(row.id);
    EXPECT_EQ(connection.NewMaster()->name(), row.name);
    SerialLink link(clock);
    link.adapter = row.id;
    EXPECT_EQ(NewBusMaster(link)->name(), row.name);
  }
  EXPECT_EQ(ParseAdapterChoice("AUTO"), AdapterChoice::kAuto);
  for (const char* refused : {"", "ds2480", "gateway ", "framed"}) EXPECT_FALSE(ParseAdapterChoice(refused)) << refused;
  EXPECT_FALSE(AdapterRow(Adapter::kFramedGateway).named());
  EXPECT_EQ(AdapterChoicesText(), "gateway, ds2480b, passive, ds2490, ds2482 or auto");
}

// A connection moves whole, its port and what answered there together, and
// the one moved from is closed.
TEST(AdapterConnection, MovesWholeAndClosesBehind) {
  Adapters a;
  Connection first(a.clock);
  first.Attach(std::make_unique<SimPort>(a.ds2480b, a.clock));
  ASSERT_TRUE(StartBus(first, {AdapterChoice::kDs2480b}, a.clock.NowUs(), 0).ok());
  Connection second(a.clock);
  second = std::move(first);
  EXPECT_FALSE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(second.adapter(), Adapter::kDs2480b);
  EXPECT_EQ(second.opening(), AdapterOpening::kSerialPort);
  a.wire.Add(MakeRom(5));
  std::unique_ptr<BusMaster> bus = second.NewMaster();
  EXPECT_EQ(bus->name(), "DS2480B");
  BusPresence seen;
  ASSERT_EQ(PollPresence(*bus, PresenceCheck::kReadRom, &seen), OpResult::kOk);
  EXPECT_EQ(seen.kind, BusPresence::Kind::kOne);
  second.Close();
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.adapter(), Adapter::kGateway);
}

}  // namespace
