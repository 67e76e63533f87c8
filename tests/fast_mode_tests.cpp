// The gateway firmware's framed mode, through its own instructions on the
// simulated board: the probe that a gateway of packets alone never notices,
// every chip giving the same results as through the packets, and a frame
// lost, corrupted, repeated or answered late at every point of a write,
// which still writes the chip once and says so truly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/adapters.h"
#include "core/chip_memory.h"
#include "core/ds2430.h"
#include "core/framed_gateway.h"
#include "core/gateway.h"
#include "core/hex_text.h"
#include "core/nvram.h"
#include "core/search.h"
#include "emulator/bus_control.h"
#include "emulator/eeprom_devices.h"
#include "emulator/gateway_emulator.h"
#include "emulator/nvram_devices.h"
#include "emulator/pty_gateway.h"
#include "jobs/connect.h"
#include "os/real_clock.h"
#include "os/serial_port.h"
#include "process.h"
#include "rig/avr_rig.h"

using namespace corvalen;
using rig::AvrRig;
using rig::FaultText;

namespace {

RomCode Code(uint8_t family, uint64_t serial) { return emu::MakeFamilyRom(family, serial); }

std::vector<uint8_t> Seq(int from, int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(from + 3 * i));
  return v;
}

class FastMode : public ::testing::Test {
 protected:
  // The board with `elf`, chips of these families, and a link started in `mode`.
  void Start(const std::vector<uint8_t>& families, GatewayMode mode = GatewayMode::kFast, int baud = 1000000,
             const char* elf = CORVALEN_FIRMWARE) {
    ASSERT_EQ(board.Load(elf).reason(), "");
    for (size_t i = 0; i < families.size(); ++i)
      board.AddChip(*ChipForFamily(families[i]), Code(families[i], 0x100 + i));
    board.set_boot_ms(0);
    ASSERT_EQ(board.Start().reason(), "");
    Connect(mode, baud);
  }
  void Connect(GatewayMode mode, int baud) {
    std::unique_ptr<BytePort> port;
    ASSERT_TRUE(OpenSerialPort(board.path(), &port).ok());
    link.Attach(std::move(port));
    BusChoice choice;
    choice.mode = mode;
    choice.fast_baud = baud;
    // Overdrive has its own test: on this bus's pull-up it would fall back.
    choice.overdrive = false;
    choice.vpp = vpp;
    BusResult<BusConnection> started = StartBus(link, choice, clock.NowUs(), 0);
    ASSERT_TRUE(started.ok()) << started.reason();
    connection = std::move(started).value();
    bus = NewBusMaster(link);
  }
  template <class Device>
  Device& Chip(int i) {
    return static_cast<Device&>(*board.devices()[i]);
  }
  rig::TimingFaults Faults() {
    std::lock_guard<std::mutex> lock(board.mutex());
    return board.faults();
  }

  AvrRig board;
  RealClock clock;
  SerialLink link{clock};
  std::unique_ptr<BusMaster> bus;
  BusConnection connection;
  bool vpp = false;  // --vpp: the link may pulse
};

}  // namespace

// A firmware of packets alone answers the probe FF FF and gets no frame: the
// link stays the packets', and the board counts nothing amiss. The built-in
// gateway, which traces every packet, never sees a frame's start byte.
TEST_F(FastMode, AGatewayOfPacketsAloneNeverNoticesTheProbe) {
  Start({0x14}, GatewayMode::kAuto, 1000000, CORVALEN_FIRMWARE_PACKETS_ONLY);
  EXPECT_FALSE(connection.framed);
  EXPECT_EQ(link.adapter, Adapter::kGateway);
  SearchState s;
  ASSERT_EQ(SearchPass(*bus, s, nullptr), OpResult::kOk);
  EXPECT_EQ(s.search_code, Code(0x14, 0x100));
  EXPECT_EQ(Faults().Total(), 0) << FaultText(Faults());
  {
    std::lock_guard<std::mutex> lock(board.mutex());
    EXPECT_EQ(board.stats().rx_errors, 0u);
  }

  emu::PtyGateway sim;
  sim.gateway().bus.Add(emu::MakeRom(5));
  ASSERT_EQ(sim.Start().reason(), "");
  std::unique_ptr<BytePort> port;
  ASSERT_TRUE(OpenSerialPort(sim.path(), &port).ok());
  SerialLink sim_link(clock);
  sim_link.Attach(std::move(port));
  BusChoice choice;
  choice.mode = GatewayMode::kAuto;
  const BusResult<BusConnection> c = StartBus(sim_link, choice, clock.NowUs(), 0);
  ASSERT_TRUE(c.ok()) << c.reason();
  EXPECT_FALSE(c.value().framed);
  std::lock_guard<std::mutex> lock(sim.mutex());
  const auto& trace = sim.gateway().trace;
  ASSERT_EQ(trace.size(), 5u) << sim.gateway().TraceText();
  EXPECT_EQ(trace[3].reply, 0xFF);
  EXPECT_EQ(trace[4].reply, 0xFF);
  for (const auto& e : trace) EXPECT_NE(e.packet[0], frames::kStart) << sim.gateway().TraceText();
}

// Every chip through frames at 1 Mbaud, as through the packets: the search,
// whole memories read, parts and pages written, the DS2430's register
// locked, protection refused without consent; no timing fault on the bus.
TEST_F(FastMode, EveryChipGivesWhatThePacketsGive) {
  Start({0x14, 0x2D, 0x23, 0x43, 0x09});
  ASSERT_TRUE(connection.framed);
  EXPECT_EQ(link.framed.baud, 1000000) << connection.slower_because;
  SearchState s;
  std::vector<RomCode> found;
  ASSERT_EQ(SearchAll(*bus, s, nullptr,
                      [&](OpResult r, const SearchState& st) {
                        if (r == OpResult::kOk) found.push_back(st.search_code);
                        return r == OpResult::kOk;
                      }),
            OpResult::kOk);
  EXPECT_EQ(found.size(), 5u);

  for (size_t i = 1; i < 5; ++i) {
    const RomCode rom = board.devices()[i]->rom();
    const ChipDescription& chip = *ChipForFamily(rom[0]);
    {
      std::lock_guard<std::mutex> lock(board.mutex());
      emu::SetMemory(*board.devices()[i], Seq(i, chip.memory_size));
    }
    std::vector<uint8_t> got(chip.memory_size);
    ChipFault fault;
    ASSERT_EQ(ReadChipMemory(*bus, chip, rom, 0, chip.memory_size, [&](int k, uint8_t b) { got[k] = b; }, nullptr,
                             &fault),
              OpResult::kOk)
        << chip.name;
    EXPECT_EQ(got, Seq(i, chip.memory_size)) << chip.name;
    if (chip.access != ChipAccess::kScratchpad) continue;
    const std::vector<uint8_t> part = {0xE3, 0xF5, 0x0A}, page = Seq(0x80, chip.page_size);
    ASSERT_EQ(WriteChipMemory(*bus, chip, rom, 3, part, ProtectionConsent::kWithheld, nullptr, &fault), OpResult::kOk)
        << chip.name;
    ASSERT_EQ(WriteChipMemory(*bus, chip, rom, chip.page_size, page, ProtectionConsent::kWithheld, nullptr, &fault),
              OpResult::kOk)
        << chip.name;
    std::lock_guard<std::mutex> lock(board.mutex());
    auto& d = Chip<emu::ScratchpadEepromDevice>(static_cast<int>(i));
    EXPECT_TRUE(std::equal(part.begin(), part.end(), d.memory.begin() + 3)) << chip.name;
    EXPECT_TRUE(std::equal(page.begin(), page.end(), d.memory.begin() + chip.page_size)) << chip.name;
  }
  const ChipDescription& ds2431 = *ChipForFamily(0x2D);
  ChipFault fault;
  EXPECT_EQ(WriteChipMemory(*bus, ds2431, board.devices()[1]->rom(), 0x80, {kProtectWrite}, ProtectionConsent::kWithheld,
                            nullptr, &fault),
            OpResult::kNeedsConsent);

  const RomCode ds2430 = board.devices()[0]->rom();
  ASSERT_EQ(WriteDataMemory(*bus, ds2430, Seq(0x40, 32), true, nullptr), OpResult::kOk);
  ASSERT_EQ(WriteAppRegister(*bus, ds2430, Seq(1, 8), true, nullptr), OpResult::kOk);
  uint8_t status = 0;
  ASSERT_EQ(ReadStatusRegister(*bus, ds2430, [&](int, uint8_t b) { status = b; }, nullptr), OpResult::kOk);
  EXPECT_EQ(status, ds2430::kStatusLocked);
  std::lock_guard<std::mutex> lock(board.mutex());
  auto& d = Chip<emu::Ds2430Device>(0);
  EXPECT_EQ(std::vector<uint8_t>(d.eeprom.begin(), d.eeprom.end()), Seq(0x40, 32));
  EXPECT_EQ(board.faults().Total(), 0) << FaultText(board.faults());
}

// A code that fails its CRC between two good ones, through frames: the
// framed search names it and goes on, and corvalen-cli lists the good chips
// and names the bad one.
TEST_F(FastMode, ACodeThatFailsItsCrcIsPassedOverAndTheChipsAfterItFound) {
  ASSERT_EQ(board.Load(CORVALEN_FIRMWARE).reason(), "");
  // In search order: 0x102, the bad 0x101, 0x103.
  const RomCode first = Code(0x14, 0x102), bad = emu::MakeFamilyRom(0x14, 0x101, true), last = Code(0x14, 0x103);
  for (const RomCode& rom : {first, bad, last}) board.AddChip(*ChipForFamily(0x14), rom);
  board.set_boot_ms(0);
  ASSERT_EQ(board.Start().reason(), "");
  Connect(GatewayMode::kFast, 1000000);
  ASSERT_TRUE(connection.framed);
  SearchState s;
  std::vector<std::pair<OpResult, RomCode>> passes;
  ASSERT_EQ(SearchAll(*bus, s, nullptr,
                      [&](OpResult r, const SearchState& st) {
                        passes.emplace_back(r, st.search_code);
                        return r == OpResult::kOk || r == OpResult::kBadCrc;
                      }),
            OpResult::kOk);
  const std::vector<std::pair<OpResult, RomCode>> want = {
      {OpResult::kOk, first}, {OpResult::kBadCrc, bad}, {OpResult::kOk, last}};
  EXPECT_EQ(passes, want);
  LeaveFramedMode(link);
  link.Close();

  const test::ProcessResult scan = test::RunProcess(
      {CORVALEN_CLI, "--port", board.path(), "--boot-wait", "0", "--gateway-mode", "fast", "--no-overdrive", "scan"});
  EXPECT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_EQ(scan.out, RomHex(first) + "\n" + RomHex(last) + "\n");
  EXPECT_NE(scan.err.find(RomHex(bad) + " failed its ROM CRC"), std::string::npos) << scan.err;
}

// One byte lost or flipped, either way, at points all through a page write
// (its frames, their replies, the copy's): the write is done, reported as
// done, and the page copied exactly once, since a request the gateway ran is
// answered again from the reply it kept.
TEST_F(FastMode, AFrameLostOrCorruptedAnywhereInAWriteWritesTheChipOnce) {
  Start({0x23});
  ASSERT_TRUE(connection.framed);
  const ChipDescription& chip = *ChipForFamily(0x23);
  const RomCode rom = board.devices()[0]->rom();
  // One clean write first, to learn how many bytes go each way.
  int64_t host_from = 0, board_from = 0, host_bytes = 0, board_bytes = 0;
  auto counts = [&] {
    std::lock_guard<std::mutex> lock(board.mutex());
    return std::pair{board.host_bytes(), board.board_bytes()};
  };
  std::tie(host_from, board_from) = counts();
  ChipFault fault;
  ASSERT_EQ(WriteChipMemory(*bus, chip, rom, 0, Seq(1, 32), ProtectionConsent::kWithheld, nullptr, &fault),
            OpResult::kOk);
  std::tie(host_bytes, board_bytes) = counts();
  host_bytes -= host_from;
  board_bytes -= board_from;
  ASSERT_GT(host_bytes, 0);

  struct Kind {
    const char* what;
    int64_t rig::LineFaults::*at;
    int64_t count;
  } kinds[] = {
      {"host byte dropped", &rig::LineFaults::drop_host_byte, host_bytes},
      {"host byte flipped", &rig::LineFaults::corrupt_host_byte, host_bytes},
      {"reply byte dropped", &rig::LineFaults::drop_board_byte, board_bytes},
      {"reply byte flipped", &rig::LineFaults::corrupt_board_byte, board_bytes},
      {"reply late", &rig::LineFaults::delay_board_byte, board_bytes},
  };
  int round = 2;
  for (const Kind& k : kinds) {
    for (int64_t i = 0; i < k.count; i += std::max<int64_t>(1, k.count / 7)) {
      const std::vector<uint8_t> data = Seq(round++, 32);
      int copies_before = 0;
      {
        std::lock_guard<std::mutex> lock(board.mutex());
        copies_before = Chip<emu::ScratchpadEepromDevice>(0).copies;
        board.line_faults = {};
        board.line_faults.delay_ms = 300;
        board.line_faults.*k.at = (k.at == &rig::LineFaults::drop_host_byte || k.at == &rig::LineFaults::corrupt_host_byte
                                        ? board.host_bytes()
                                        : board.board_bytes()) +
                                   i;
      }
      const OpResult r = WriteChipMemory(*bus, chip, rom, 0, data, ProtectionConsent::kWithheld, nullptr, &fault);
      std::lock_guard<std::mutex> lock(board.mutex());
      board.line_faults = {};
      auto& d = Chip<emu::ScratchpadEepromDevice>(0);
      d.Settle(board.now_us() + 100000);
      EXPECT_EQ(r, OpResult::kOk) << k.what << " at " << i << ": " << bus->cause();
      EXPECT_TRUE(std::equal(data.begin(), data.end(), d.memory.begin())) << k.what << " at " << i;
      EXPECT_EQ(d.copies - copies_before, 1) << k.what << " at " << i;
    }
  }
  EXPECT_EQ(link.adapter, Adapter::kFramedGateway) << "frames throughout";
}

// A rate change whose confirmation is lost: both ends are back at 115200,
// and the frames go on there.
TEST_F(FastMode, ARateChangeWhoseConfirmationIsLostGoesBackTo115200) {
  Start({0x2D}, GatewayMode::kFast, 115200);
  ASSERT_TRUE(connection.framed);
  {
    std::lock_guard<std::mutex> lock(board.mutex());
    // SET_BAUD's reply is the next board bytes; the HELLO reply after it
    // comes at the new rate, 12 bytes on: lose its start.
    board.line_faults.drop_board_byte = board.board_bytes() + 12;
  }
  const Result<void> raised = RaiseFramedRate(link, 2000000);
  EXPECT_FALSE(raised.ok());
  EXPECT_EQ(link.framed.baud, 115200) << raised.reason();
  std::vector<uint8_t> got(8);
  ChipFault fault;
  EXPECT_EQ(ReadChipMemory(*bus, *ChipForFamily(0x2D), board.devices()[0]->rom(), 0, 8,
                           [&](int k, uint8_t b) { got[k] = b; }, nullptr, &fault),
            OpResult::kOk)
      << bus->cause();
  EXPECT_EQ(link.adapter, Adapter::kFramedGateway);
}

// Overdrive on a bus whose pull-up rises fast enough (2.2 kOhm, 200 pF):
// the DS2431 and DS28EC20 pass the self-test and are read and written at
// overdrive without a timing fault; the DS2430 beside them stays at
// standard speed. On the usual 4.7 kOhm and 470 pF the line rises too
// slowly for the overdrive sample: the firmware sees it after the Overdrive
// Match ROM's write-0s and refuses overdrive before any slot there, and
// every chip is read and written at standard speed, every counter at 0.
TEST_F(FastMode, OverdriveWhereThePullUpAllowsItAndStandardSpeedWhereNot) {
  for (const bool fast_bus : {true, false}) {
    AvrRig rig_board;
    ASSERT_EQ(rig_board.Load(CORVALEN_FIRMWARE).reason(), "");
    const std::vector<uint8_t> families = {0x2D, 0x43, 0x14};
    for (size_t i = 0; i < families.size(); ++i)
      rig_board.AddChip(*ChipForFamily(families[i]), Code(families[i], 0x200 + i));
    if (fast_bus) {
      rig_board.set_pullup_ohms(2200);
      rig_board.set_bus_pf(200);
    }
    rig_board.set_boot_ms(0);
    ASSERT_EQ(rig_board.Start().reason(), "");
    std::unique_ptr<BytePort> port;
    ASSERT_TRUE(OpenSerialPort(rig_board.path(), &port).ok());
    SerialLink l(clock);
    l.Attach(std::move(port));
    BusChoice choice;
    choice.mode = GatewayMode::kFast;
    const BusResult<BusConnection> c = StartBus(l, choice, clock.NowUs(), 0);
    ASSERT_TRUE(c.ok()) << c.reason();
    ASSERT_TRUE(l.framed.overdrive);
    std::unique_ptr<BusMaster> b = NewBusMaster(l);
    for (size_t i = 0; i < families.size(); ++i) {
      const ChipDescription& chip = *ChipForFamily(families[i]);
      const RomCode rom = rig_board.devices()[i]->rom();
      const std::vector<uint8_t> data = Seq(0x11 * (i + 1), chip.page_size);
      const int at = chip.memory_size > chip.page_size ? chip.page_size : 0;
      ChipFault fault;
      ASSERT_EQ(WriteChipMemory(*b, chip, rom, at, data, ProtectionConsent::kWithheld, nullptr, &fault),
                OpResult::kOk)
          << chip.name << (fast_bus ? ", fast bus" : ", slow bus");
      std::vector<uint8_t> got(chip.page_size);
      ASSERT_EQ(ReadChipMemory(*b, chip, rom, at, chip.page_size, [&](int k, uint8_t v) { got[k] = v; },
                               nullptr, &fault),
                OpResult::kOk)
          << chip.name;
      EXPECT_EQ(got, data) << chip.name;
      std::array<uint8_t, 8> code;
      std::copy(rom.begin(), rom.end(), code.begin());
      const bool tested = std::find(l.framed.overdrive_tested.begin(), l.framed.overdrive_tested.end(), code) !=
                          l.framed.overdrive_tested.end();
      const bool capable = families[i] != 0x14;
      EXPECT_EQ(tested, capable && fast_bus) << chip.name;
    }
    // The first chip tried tells the bus too slow, for all of them.
    EXPECT_EQ(l.framed.overdrive, fast_bus);
    EXPECT_EQ(l.framed.overdrive_refused.size(), fast_bus ? 0u : 1u);
    std::lock_guard<std::mutex> lock(rig_board.mutex());
    const rig::TimingFaults f = rig_board.faults();
    EXPECT_EQ(f.Total(), 0) << FaultText(f);
    if (!fast_bus) {
      EXPECT_EQ(rig_board.stats().overdrive_slots + rig_board.stats().overdrive_resets, 0u);
    }
  }
}

// A chip that answers Overdrive Match ROM with nothing (a clone without
// overdrive) fails the self-test and is served at standard speed.
TEST_F(FastMode, AChipWithoutOverdriveIsServedAtStandardSpeed) {
  board.set_pullup_ohms(2200);
  board.set_bus_pf(200);
  Start({0x23});
  link.framed.overdrive = true;
  {
    std::lock_guard<std::mutex> lock(board.mutex());
    Chip<emu::ScratchpadEepromDevice>(0).overdrive_capable = false;
  }
  const ChipDescription& chip = *ChipForFamily(0x23);
  const std::vector<uint8_t> data = Seq(9, 32);
  ChipFault fault;
  ASSERT_EQ(WriteChipMemory(*bus, chip, board.devices()[0]->rom(), 0, data, ProtectionConsent::kWithheld, nullptr,
                            &fault),
            OpResult::kOk)
      << bus->cause();
  EXPECT_EQ(link.framed.overdrive_refused.size(), 1u);
  std::lock_guard<std::mutex> lock(board.mutex());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), Chip<emu::ScratchpadEepromDevice>(0).memory.begin()));
  // The code went at overdrive to a bus where no chip was: the rig, which
  // judges slots by the speed of the chips on the bus, counts those.
  const rig::TimingFaults f = board.faults();
  EXPECT_EQ(f.Total(), f.bad_slot_lows + f.short_slots) << FaultText(f);
}

// The DS28E05 speaks only at overdrive: the framed mode selects it there
// (a reset at overdrive, Match ROM at overdrive) and writes it two bytes at
// a time, a part of a segment merged, each segment read back and
// confirmed; with overdrive turned off
// it is refused before anything is sent, and the refusal names the mode
// that reaches it.
TEST_F(FastMode, TheDs28e05IsWrittenAtOverdriveAndRefusedWithoutIt) {
  board.set_pullup_ohms(2200);
  board.set_bus_pf(200);
  Start({ds28e05::kFamilyCode});
  link.framed.overdrive = true;
  const rig::TimingFaults before = Faults();
  const ChipDescription& chip = *ChipForFamily(ds28e05::kFamilyCode);
  const RomCode rom = board.devices()[0]->rom();
  const std::vector<uint8_t> page = Seq(0x21, chip.page_size);
  ChipFault fault;
  ASSERT_EQ(WriteChipMemory(*bus, chip, rom, 0x10, page, ProtectionConsent::kWithheld, nullptr, &fault), OpResult::kOk)
      << bus->cause();
  ASSERT_EQ(WriteChipMemory(*bus, chip, rom, 0x33, {0x5C}, ProtectionConsent::kWithheld, nullptr, &fault),
            OpResult::kOk)
      << bus->cause();
  EXPECT_EQ(WriteChipMemory(*bus, chip, rom, ds28e05::kProtection, {0x00}, ProtectionConsent::kWithheld, nullptr,
                            &fault),
            OpResult::kNeedsConsent);
  std::vector<uint8_t> got(chip.memory_size);
  ASSERT_EQ(ReadChipMemory(*bus, chip, rom, 0, chip.memory_size, [&](int k, uint8_t v) { got[k] = v; }, nullptr,
                           &fault),
            OpResult::kOk)
      << bus->cause();
  std::vector<uint8_t> want(chip.memory_size, 0xFF);
  std::copy(page.begin(), page.end(), want.begin() + 0x10);
  want[0x33] = 0x5C;
  EXPECT_EQ(got, want);
  {
    std::lock_guard<std::mutex> lock(board.mutex());
    const auto& dev = static_cast<const emu::Ds28e05Device&>(*board.devices()[0]);
    EXPECT_EQ(std::vector<uint8_t>(dev.memory.begin(), dev.memory.begin() + chip.memory_size), want);
    EXPECT_EQ(dev.segments_programmed, chip.page_size / 2 + 1);
    EXPECT_GT(board.stats().overdrive_resets, 0u);
    // The rig judges slots by the speed of the chips on the bus, and the
    // DS28E05 is always at overdrive: the one byte sent at standard speed
    // before the bus went there (its eight slots, the firmware's samples in
    // them) is counted so, and nothing else.
    const rig::TimingFaults f = board.faults();
    EXPECT_EQ(f.Total() - before.Total(), 16) << FaultText(f);
    EXPECT_EQ(f.short_slots - before.short_slots, 8) << FaultText(f);
    EXPECT_EQ(f.bad_samples - before.bad_samples, 8) << FaultText(f);
  }
  link.framed.overdrive = false;
  EXPECT_FALSE(bus->RunsOverdrive());
  EXPECT_EQ(ReadChipMemory(*bus, chip, rom, 0, 2, nullptr, nullptr, &fault), OpResult::kNeedsOverdrive);
  const std::string text = FaultText(chip, OpResult::kNeedsOverdrive, fault);
  EXPECT_NE(text.find("answers only at overdrive, which the gateway does not run"), std::string::npos) << text;
}

// corvalen-cli's commands and its station through the firmware, in the
// framed mode and through its packets alone: the same output for every
// chip, and the chips the same afterwards.
TEST_F(FastMode, EveryCommandAndTheStationGiveTheSameInBothModes) {
  ASSERT_EQ(board.Load(CORVALEN_FIRMWARE).reason(), "");
  const std::vector<uint8_t> families = {0x14, 0x2D, 0x23, 0x43, 0x09};
  for (size_t i = 0; i < families.size(); ++i)
    board.AddChip(*ChipForFamily(families[i]), Code(families[i], 0x300 + i));
  board.set_boot_ms(0);
  ASSERT_EQ(board.Start().reason(), "");
  auto run = [&](const std::string& mode, std::vector<std::string> args) {
    std::vector<std::string> argv = {CORVALEN_CLI, "--port", board.path(), "--boot-wait", "0", "--no-backup",
                                     "--gateway-mode", mode, "--no-overdrive"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProcess(argv);
  };
  for (size_t i = 0; i < families.size(); ++i) {
    const ChipDescription& chip = *ChipForFamily(families[i]);
    const std::string rom = RomHex(board.devices()[i]->rom());
    std::map<std::string, std::string> outputs;
    for (const std::string mode : {"spec", "fast"}) {
      std::string out;
      // New bytes each time, but where nothing is written.
      const bool add_only = chip.access == ChipAccess::kAddOnly;
      const std::string hex = mode == "spec" || add_only ? "0102030405060708" : "F5E30A6061626364";
      for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
               {"scan"},
               {"--rom", rom, "info"},
               {"--rom", rom, "write", "--offset", "16", "--hex", hex},
               {"--rom", rom, "verify", "--offset", "16", "--hex", hex},
               {"--rom", rom, "read", "--offset", "8", "--size", "24", "--json"}}) {
        const test::ProcessResult r = run(mode, cmd);
        const bool writes = cmd.size() > 3 && (cmd[2] == "write" || cmd[2] == "verify");
        EXPECT_EQ(r.exit_code, add_only && writes ? (cmd[2] == "write" ? 6 : 5) : 0)
            << chip.name << " " << mode << " " << cmd.back() << ": " << r.err;
        // The bytes written differ between the modes: compare what is the same.
        // So does what each could do for an EPROM given --vpp: the framed
        // mode pulses, the packets cannot.
        std::string o = r.out;
        for (std::string::size_type at; (at = o.find(hex)) != std::string::npos;) o.replace(at, hex.size(), "HEX");
        if (const auto pulse = o.find(", not here: "); add_only && pulse != std::string::npos)
          o.erase(pulse, o.find('\n', pulse) - pulse);
        out += o;
      }
      outputs[mode] = out;
    }
    EXPECT_EQ(outputs["spec"], outputs["fast"]) << chip.name;
  }
  // The station: every chip on the bus, once, with serial numbers in turn.
  const test::ProcessResult station =
      run("fast", {"program", "--all", "--chip", "ds2431", "--template", "serial(500,1,2)", "--count", "1"});
  EXPECT_EQ(station.exit_code, 0) << station.err;
  std::lock_guard<std::mutex> lock(board.mutex());
  auto& d = Chip<emu::ScratchpadEepromDevice>(1);
  EXPECT_EQ(d.memory[0], 0x01);
  EXPECT_EQ(d.memory[1], 0xF4);
  EXPECT_EQ(board.faults().Total(), 0) << FaultText(board.faults());
}

namespace {

// corvalen-avr-rig as a process of its own, for a test that stops it.
class RigProcess {
 public:
  explicit RigProcess(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    err_path_ = "/tmp/corvalen-rig-" + std::to_string(getpid()) + ".err";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      std::vector<char*> argv = {const_cast<char*>(CORVALEN_AVR_RIG)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) path_.assign(buf, static_cast<size_t>(n));
    while (!path_.empty() && path_.back() == '\n') path_.pop_back();
    close(out[0]);
  }
  ~RigProcess() { Report(); }
  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }
  // Stops it; what it printed on the way out.
  std::string Report() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    std::ifstream f(err_path_);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    unlink(err_path_.c_str());
    return text;
  }

 private:
  pid_t pid_ = -1;
  std::string path_, err_path_;
};

int LateReads(const std::string& report) {
  const size_t at = report.find("late reads ");
  return at == std::string::npos ? -1 : std::stoi(report.substr(at + 11));
}

}  // namespace

// The rig's process held up in the middle of a write (SIGSTOP, SIGCONT):
// through the packets, whose pauses the host keeps, the bytes that waited
// reach the board together, and the rig says so (late reads) rather than
// letting a refused copy pass for the chip's fault; through frames the
// firmware times the copy itself and the write is done either way.
TEST(RigStalls, AStallNeverPassesForTheChipsFault) {
  for (const char* mode : {"spec", "fast"}) {
    RigProcess rig({"--chip", "ds2433", "--devices", "1", "--boot-ms", "0"});
    ASSERT_FALSE(rig.path().empty());
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (done) return;
      kill(rig.pid(), SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      kill(rig.pid(), SIGCONT);
    });
    const test::ProcessResult r =
        test::RunProcess({CORVALEN_CLI, "--port", rig.path(), "--boot-wait", "0", "--no-backup", "--gateway-mode", mode,
                          "--no-overdrive", "write", "--offset", "0", "--hex", std::string(128 * 2, 'A')});
    done = true;
    stopper.join();
    const std::string report = rig.Report();
    if (std::string(mode) == "fast") {
      EXPECT_EQ(r.exit_code, 0) << mode << ": " << r.err << report;
    } else if (r.exit_code != 0) {
      EXPECT_GT(LateReads(report), 0) << mode << ": the write failed (" << r.err << ") with no fault said: " << report;
    }
  }
}

namespace {

// A board that is not reset when its port opens (a capacitor on RESET),
// with a DS2430 and a DS28EC20 on a bus fast enough for overdrive.
void StartOverdriveBoard(AvrRig& board, const char* elf) {
  ASSERT_EQ(board.Load(elf).reason(), "");
  board.AddChip(*ChipForFamily(0x14), Code(0x14, 0x500));
  board.AddChip(*ChipForFamily(0x43), Code(0x43, 0x501));
  board.set_pullup_ohms(2200);
  board.set_bus_pf(200);
  board.set_boot_ms(0);
  ASSERT_EQ(board.Start().reason(), "");
}

test::ProcessResult Cli(AvrRig& board, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {CORVALEN_CLI, "--port", board.path(), "--boot-wait", "0", "--no-backup"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::RunProcess(argv);
}

bool AnyChipAtOverdrive(AvrRig& board) {
  std::lock_guard<std::mutex> lock(board.mutex());
  for (const auto& d : board.devices())
    if (d->overdrive()) return true;
  return false;
}

uint64_t OverdriveSlots(AvrRig& board) {
  std::lock_guard<std::mutex> lock(board.mutex());
  return board.stats().overdrive_slots + board.stats().overdrive_resets;
}

}  // namespace

// After an overdrive write of a DS28EC20, the sessions that follow on the
// same board (not reset by the port's opening) find both chips and run at
// standard speed, in frames and in packets, --no-overdrive too: a session
// ends with the bus at standard speed, and one that finds it left at
// overdrive (its predecessor was killed before it could end) brings it back
// before its search. The firmware that kept the frames' speed for its
// packets (as 1.2 did) is brought back by the host alone, in frames.
TEST(OverdriveLeftOn, EverySessionAfterAnOverdriveWriteFindsBothChipsAtStandardSpeed) {
  const RomCode ds2430 = Code(0x14, 0x500), ds28ec20 = Code(0x43, 0x501);
  const std::string scan_out = RomHex(ds2430) + "\n" + RomHex(ds28ec20) + "  DS28EC20\n";
  struct Firmware {
    const char* elf;
    std::vector<std::string> modes;  // the modes a later session is in
    // A firmware that kept the speed runs the next probe's reset and two
    // reads at overdrive, before the host can bring the bus back.
    uint64_t probe_at_overdrive;
  } firmwares[] = {{CORVALEN_FIRMWARE, {"spec", "fast", "auto"}, 0},
                   {CORVALEN_FIRMWARE_DIR "/corvalen-gateway-keeps-speed.elf", {"fast", "auto"}, 1 + 16}};
  for (const Firmware& fw : firmwares) {
    SCOPED_TRACE(fw.elf);
    AvrRig board;
    StartOverdriveBoard(board, fw.elf);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<std::string> write = {"--gateway-mode", "fast", "--rom", RomHex(ds28ec20), "write",
                                            "--offset", "0", "--hex", "0102030405060708"};
    const auto later_sessions = [&](const std::string& how, uint64_t allowed) {
      SCOPED_TRACE(how);
      const uint64_t overdrive_before = OverdriveSlots(board);
      for (const std::string& mode : fw.modes) {
        const test::ProcessResult scan = Cli(board, {"--gateway-mode", mode, "scan"});
        EXPECT_EQ(scan.exit_code, 0) << mode << ": " << scan.err;
        EXPECT_EQ(scan.out, scan_out) << mode;
        // The first session finds the bus as the one before left it.
        if (mode != fw.modes[0]) continue;
        const test::ProcessResult read = Cli(board, {"--gateway-mode", mode, "--no-overdrive", "--rom",
                                                     RomHex(ds28ec20), "read", "--size", "8"});
        EXPECT_EQ(read.exit_code, 0) << mode << ": " << read.err;
        EXPECT_NE(read.out.find("01 02 03 04 05 06 07 08"), std::string::npos) << mode << ": " << read.out;
      }
      EXPECT_LE(OverdriveSlots(board) - overdrive_before, allowed) << "a later session ran at overdrive";
      EXPECT_FALSE(AnyChipAtOverdrive(board));
    };

    // A session that ends as it should.
    const uint64_t before = OverdriveSlots(board);
    const test::ProcessResult written = Cli(board, write);
    ASSERT_EQ(written.exit_code, 0) << written.err;
    ASSERT_GT(OverdriveSlots(board), before) << "the write went at overdrive";
    EXPECT_FALSE(AnyChipAtOverdrive(board)) << "the session ended with a chip at overdrive";
    later_sessions("after a session that ended", 0);

    // One that never ended: the link dropped with the DS28EC20 at overdrive.
    {
      RealClock clock;
      SerialLink link(clock);
      std::unique_ptr<BytePort> port;
      ASSERT_TRUE(OpenSerialPort(board.path(), &port).ok());
      link.Attach(std::move(port));
      BusChoice choice;
      choice.mode = GatewayMode::kFast;
      // At the packets' rate, which the next session finds the board at.
      choice.fast_baud = 115200;
      const BusResult<BusConnection> c = StartBus(link, choice, clock.NowUs(), 0);
      ASSERT_TRUE(c.ok()) << c.reason();
      std::unique_ptr<BusMaster> bus = NewBusMaster(link);
      std::vector<uint8_t> got(8);
      ChipFault fault;
      ASSERT_EQ(ReadChipMemory(*bus, *ChipForFamily(0x43), ds28ec20, 0, 8, [&](int k, uint8_t b) { got[k] = b; },
                               nullptr, &fault),
                OpResult::kOk);
      ASSERT_TRUE(AnyChipAtOverdrive(board));
      link.Close();
    }
    later_sessions("after a session that was killed", fw.probe_at_overdrive);
    std::lock_guard<std::mutex> lock(board.mutex());
    EXPECT_EQ(board.faults().Total(), 0) << FaultText(board.faults());
  }
}

// One byte flipped or lost anywhere in the probe, either way (the gateway's
// packets, its FF FF or 43 56, HELLO and the reset of standard length, and
// their replies): the fast mode probes again and takes the frames. Spoilt
// twice, it goes on in the packets and says so once.
TEST_F(FastMode, AProbeSpoiltOnceIsMadeAgainAndSpoiltTwiceGoesOnInThePackets) {
  ASSERT_EQ(board.Load(CORVALEN_FIRMWARE).reason(), "");
  board.AddChip(*ChipForFamily(0x14), Code(0x14, 0x600));
  board.set_boot_ms(0);
  ASSERT_EQ(board.Start().reason(), "");
  // The host's bytes from the port's opening: the set-up packet (0-2), the
  // probe's set-up (3-5), reset (6) and two reads (7, 8), HELLO (9-14) and
  // the reset's frame (15-23); the board's: 43 (0), 56 (1), HELLO's reply
  // (2-14) and the reset's (15-21).
  struct Fault {
    int64_t rig::LineFaults::*at;
    int64_t index;
    const char* what;
  } faults[] = {
      {&rig::LineFaults::corrupt_host_byte, 3, "the set-up packet flipped: FF FF"},
      {&rig::LineFaults::drop_host_byte, 6, "the reset lost: FF FF"},
      {&rig::LineFaults::corrupt_host_byte, 9, "HELLO's start flipped"},
      {&rig::LineFaults::drop_host_byte, 20, "a byte of the reset's frame lost"},
      {&rig::LineFaults::corrupt_board_byte, 0, "43 flipped"},
      {&rig::LineFaults::drop_board_byte, 10, "a byte of HELLO's reply lost"},
      {&rig::LineFaults::corrupt_board_byte, 17, "the reset's reply flipped"},
      {&rig::LineFaults::drop_board_byte, 21, "the reset's reply cut short"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    {
      std::lock_guard<std::mutex> lock(board.mutex());
      board.line_faults = {};
      const bool host = f.at == &rig::LineFaults::corrupt_host_byte || f.at == &rig::LineFaults::drop_host_byte;
      board.line_faults.*f.at = (host ? board.host_bytes() : board.board_bytes()) + f.index;
    }
    SerialLink l(clock);
    std::unique_ptr<BytePort> port;
    ASSERT_TRUE(OpenSerialPort(board.path(), &port).ok());
    l.Attach(std::move(port));
    BusChoice choice;
    choice.mode = GatewayMode::kFast;
    choice.fast_baud = 115200;
    const BusResult<BusConnection> c = StartBus(l, choice, clock.NowUs(), 0);
    if (!c.ok()) {
      ADD_FAILURE() << c.reason();
      continue;
    }
    EXPECT_TRUE(c.value().framed);
    EXPECT_EQ(c.value().slower_because, "");
    std::unique_ptr<BusMaster> b = NewBusMaster(l);
    SearchState s;
    ASSERT_EQ(SearchPass(*b, s, nullptr), OpResult::kOk) << b->cause();
    EXPECT_EQ(s.search_code, Code(0x14, 0x600));
    LeaveFramedMode(l);
  }

  // HELLO's start flipped in the first probe, a byte of it lost in the
  // second (which comes after the two set-up packets, 24-29).
  {
    std::lock_guard<std::mutex> lock(board.mutex());
    board.line_faults = {};
    board.line_faults.corrupt_host_byte = board.host_bytes() + 9;
    board.line_faults.drop_host_byte = board.host_bytes() + 30 + 7;
  }
  const test::ProcessResult scan = test::RunProcess(
      {CORVALEN_CLI, "--port", board.path(), "--boot-wait", "0", "--gateway-mode", "fast", "scan"});
  EXPECT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_EQ(scan.out, RomHex(Code(0x14, 0x600)) + "\n");
  const std::string note = "the framed mode's probe was answered garbled twice";
  const size_t at = scan.err.find(note);
  EXPECT_NE(at, std::string::npos) << scan.err;
  EXPECT_EQ(scan.err.find(note, at + 1), std::string::npos) << "said once: " << scan.err;
  std::lock_guard<std::mutex> lock(board.mutex());
  EXPECT_EQ(board.faults().Total(), 0) << FaultText(board.faults());
}

// The same two sessions on the simulated gateway, which speaks the packets
// alone: a DS28EC20 left at overdrive (Overdrive Skip ROM, as another
// program may leave it) is found beside the DS2430 by the next session,
// whose first reset is of standard length, and left at standard speed;
// the fast mode, finding no frames in two probes, refuses the gateway
// rather than going on in its packets, and no frame ever reaches it.
TEST(OverdriveLeftOn, TheSimulatedGatewayFindsAChipLeftAtOverdriveAndIsNeverTakenForFramed) {
  emu::PtyGateway sim;
  const RomCode ds2430 = Code(0x14, 0x700), ds28ec20 = Code(0x43, 0x701);
  sim.gateway().bus.AddChip(ds2430);
  emu::OneWireDevice& left = sim.gateway().bus.AddChip(ds28ec20);
  ASSERT_EQ(sim.Start().reason(), "");
  RealClock clock;
  {
    SerialLink link(clock);
    std::unique_ptr<BytePort> port;
    ASSERT_TRUE(OpenSerialPort(sim.path(), &port).ok());
    link.Attach(std::move(port));
    Gateway gw(link);
    ASSERT_EQ(gw.SendSetup(), OpResult::kOk);
    ASSERT_EQ(gw.BusReset(), OpResult::kOk);
    ASSERT_EQ(gw.WriteByte(kOverdriveSkipRom), OpResult::kOk);
    uint8_t b = 0;
    ASSERT_EQ(gw.ReadByte(&b), OpResult::kOk);  // the last packet has run
    std::lock_guard<std::mutex> lock(sim.mutex());
    ASSERT_TRUE(left.overdrive());
  }
  const auto cli = [&](const std::string& mode) {
    return test::RunProcess({CORVALEN_CLI, "--port", sim.path(), "--boot-wait", "0", "--gateway-mode", mode, "scan"});
  };
  const test::ProcessResult scan = cli("auto");
  EXPECT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_EQ(scan.out, RomHex(ds2430) + "\n" + RomHex(ds28ec20) + "  DS28EC20\n");
  {
    std::lock_guard<std::mutex> lock(sim.mutex());
    EXPECT_FALSE(left.overdrive());
    sim.gateway().ClearTrace();
  }
  const test::ProcessResult fast = cli("fast");
  EXPECT_EQ(fast.exit_code, 3) << fast.err;
  EXPECT_NE(fast.err.find("did not answer as one with the framed mode does"), std::string::npos) << fast.err;
  EXPECT_EQ(fast.err.find("garbled"), std::string::npos) << fast.err;
  EXPECT_EQ(fast.out, "");
  std::lock_guard<std::mutex> lock(sim.mutex());
  for (const auto& e : sim.gateway().trace) EXPECT_NE(e.packet[0], frames::kStart) << sim.gateway().TraceText();
}

// ---- EPROMs under the firmware's own programming pulse ----

namespace {

// A DS2502 on the board, the link started with --vpp, and the Vpp circuit's
// 12 V fitted or not.
class EpromOnBoard : public FastMode {
 protected:
  void StartEprom(bool supply_fitted, const char* elf = CORVALEN_FIRMWARE) {
    vpp = true;
    board.set_vpp(supply_fitted);
    Start({ds2502::kFamilyCode}, GatewayMode::kFast, 1000000, elf);
  }
  emu::AddOnlyDevice& Eprom() { return Chip<emu::AddOnlyDevice>(0); }
  OpResult Write(int address, const std::vector<uint8_t>& data) {
    return WriteChipMemory(*bus, chip, board.devices()[0]->rom(), address, data, ProtectionConsent::kWithheld,
                           nullptr, &fault);
  }
  std::vector<uint8_t> Held(int from, int n) {
    std::lock_guard<std::mutex> lock(board.mutex());
    return std::vector<uint8_t>(Eprom().memory.begin() + from, Eprom().memory.begin() + from + n);
  }

  const ChipDescription& chip = *ChipForFamily(ds2502::kFamilyCode);
  ChipFault fault;
};

}  // namespace

TEST_F(EpromOnBoard, EachByteIsProgrammedUnderAPulseOfTheRightLengthAndVoltage) {
  StartEprom(true);
  ASSERT_TRUE(connection.framed) << connection.slower_because;
  ASSERT_TRUE(bus->CanProgramPulse()) << bus->PulseRefusal();
  const std::vector<uint8_t> data = Seq(0x21, 40);
  ASSERT_EQ(Write(8, data), OpResult::kOk) << FaultText(chip, OpResult::kNotProgrammed, fault);
  EXPECT_EQ(Held(8, 40), data);
  std::lock_guard<std::mutex> lock(board.mutex());
  EXPECT_EQ(board.pulses(), 40u);
  EXPECT_EQ(Eprom().bytes_programmed, 40);
  EXPECT_EQ(Eprom().pulse_faults.Total(), 0);
  EXPECT_EQ(board.faults().Total(), 0) << FaultText(board.faults());
}

// --vpp said, but no 12 V at the circuit: the pulse leaves the line at 5 V,
// the byte stays blank, and the write says it did not program.
TEST_F(EpromOnBoard, APulseAtFiveVoltsProgramsNothingAndIsCounted) {
  StartEprom(false);
  EXPECT_EQ(Write(0, {0x42, 0x43}), OpResult::kNotProgrammed);
  EXPECT_EQ(fault.address, 0);
  EXPECT_EQ(Held(0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(Faults().weak_pulses, 1);
}

// A pulse shorter than the chip needs, asked for by hand: counted, nothing
// programmed, and the read-back says so. One longer than an EPROM is rated
// for is refused by the firmware before it runs.
TEST_F(EpromOnBoard, APulseTooShortIsCountedAndOneTooLongNeverRuns) {
  StartEprom(true);
  const RomCode rom = board.devices()[0]->rom();
  const uint8_t head[] = {ds2502::kWriteMemory, 0x05, 0x00, 0x3C};
  uint8_t crc = 0, held = 0;
  ASSERT_EQ(ResetSelect(*bus, rom), OpResult::kOk);
  ASSERT_EQ(bus->WriteBlock(head, sizeof head), OpResult::kOk);
  ASSERT_EQ(bus->ReadByte(&crc), OpResult::kOk);
  EXPECT_EQ(crc, Crc8(head, sizeof head));
  ASSERT_EQ(bus->ProgramPulse(200), OpResult::kOk);
  ASSERT_EQ(bus->ReadByte(&held), OpResult::kOk);
  EXPECT_EQ(held, 0xFF);
  EXPECT_EQ(Held(5, 1), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(Faults().short_pulses, 1);

  ASSERT_EQ(ResetSelect(*bus, rom), OpResult::kOk);
  ASSERT_EQ(bus->WriteBlock(head, sizeof head), OpResult::kOk);
  ASSERT_EQ(bus->ReadByte(&crc), OpResult::kOk);
  ASSERT_EQ(bus->ProgramPulse(6000), OpResult::kOk);  // waits in the frame
  EXPECT_NE(bus->ReadByte(&held), OpResult::kOk);
  EXPECT_EQ(Held(5, 1), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(Faults().long_pulses, 0);
}

// A firmware whose pulse runs twelve times too long: the chip programs, but
// the rig counts every pulse past the 5 ms an EPROM is rated for.
TEST_F(EpromOnBoard, AFirmwareThatPulsesTooLongIsCaught) {
  StartEprom(true, CORVALEN_FIRMWARE_DIR "/corvalen-gateway-long-pulse.elf");
  ASSERT_EQ(Write(0, {0x10, 0x11}), OpResult::kOk);
  EXPECT_EQ(Faults().long_pulses, 2);
  EXPECT_EQ(Faults().short_pulses, 0);
}

// A byte whose cell will not clear, and a chip pulled off mid-page: the
// write stops at the byte that failed, and every byte before it is held.
TEST_F(EpromOnBoard, ABitThatFailsOrAChipThatLeavesNeverPassesForWritten) {
  StartEprom(true);
  {
    std::lock_guard<std::mutex> lock(board.mutex());
    Eprom().stuck_address = 2;
  }
  EXPECT_EQ(Write(0, {0x00, 0x01, 0x02, 0x03}), OpResult::kNotProgrammed);
  EXPECT_EQ(fault.address, 2);
  EXPECT_EQ(Held(0, 4), (std::vector<uint8_t>{0x00, 0x01, 0xFF, 0xFF}));

  const std::vector<uint8_t> data = Seq(0x40, chip.page_size);
  int cut_mid_page = 0;
  for (int slots : {1150, 1450, 1750}) {
    {
      std::lock_guard<std::mutex> lock(board.mutex());
      emu::AddOnlyDevice& d = Eprom();
      std::fill(d.memory.begin(), d.memory.end(), 0xFF);
      d.stuck_address = -1;
      d.LeaveAfterSlots(slots);
    }
    const OpResult r = Write(chip.page_size, data);
    const int written = r == OpResult::kOk ? chip.page_size : std::max(0, fault.address - chip.page_size);
    if (written > 0 && written < chip.page_size) ++cut_mid_page;
    const std::vector<uint8_t> held = Held(chip.page_size, chip.page_size);
    for (int k = 0; k < written; ++k) EXPECT_EQ(held[k], data[k]) << "left after " << slots << ", byte " << k;
    std::lock_guard<std::mutex> lock(board.mutex());
    Eprom().LeaveAfterSlots(-1);
  }
  EXPECT_GT(cut_mid_page, 0);
  EXPECT_EQ(Faults().Total(), 0) << FaultText(Faults());
}
