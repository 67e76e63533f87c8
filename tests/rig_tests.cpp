// The gateway firmware's own instructions on the simulated board (simavr),
// with the emulator's DS2430 chips decoding the slots on its pin, driven over
// the board's pseudo-terminal on the real clock: by the core's transactions,
// by the window, by every byte-port test. The chips end as they should and
// the rig counts no fault; each deliberately broken build of the firmware
// trips its own counter and no other, and a burst of packets beyond what the
// firmware's ring holds costs replies, never shifts them.
#include <QTableWidget>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "byte_port_suite.h"
#include "core/chip_memory.h"
#include "core/chips.h"
#include "core/ds2430.h"
#include "core/dump_layout.h"
#include "core/gateway.h"
#include "core/onewire.h"
#include "os/real_clock.h"
#include "os/serial_port.h"
#include "emulator/eeprom_devices.h"
#include "rig/avr_rig.h"
#include "process.h"
#include "sim_process.h"
#include "test_support.h"

using namespace corvalen;
using namespace corvalen::test;
using rig::AvrRig;
using rig::FaultText;

namespace {

// Three codes: B differs from A in the search's first bit, C in the last bit
// of the serial number (its CRC then differs too, as it must).
std::vector<RomCode> Codes() {
  RomCode a = emu::MakeRom(0x5A5A5A5A5A);
  RomCode b = a, c = a;
  b[0] ^= 0x01;
  c[6] ^= 0x80;
  b[7] = Crc8(b.data(), 7);
  c[7] = Crc8(c.data(), 7);
  return {a, b, c};
}

emu::Ds2430Device& Chip(AvrRig& board, int i) { return static_cast<emu::Ds2430Device&>(*board.devices()[i]); }

// A board with the given firmware and chips, serving its pty.
void StartBoard(AvrRig& board, const char* elf, int boot_ms, const std::vector<RomCode>& roms) {
  ASSERT_EQ(board.Load(elf).reason(), "");
  for (const RomCode& rom : roms) board.AddDevice(rom);
  board.set_boot_ms(boot_ms);
  ASSERT_EQ(board.Start().reason(), "");
}

class Board : public ::testing::Test {
 protected:
  void Open(const char* elf = CORVALEN_FIRMWARE) {
    StartBoard(board, elf, 0, Codes());
    std::unique_ptr<BytePort> port;
    PortOpenResult r = OpenSerialPort(board.path(), &port);
    ASSERT_TRUE(r.ok()) << r.Reason();
    link.Attach(std::move(port));
    ASSERT_EQ(gw.SendSetup(), OpResult::kOk);
  }
  emu::Ds2430Device& Chip(int i) { return ::Chip(board, i); }
  rig::TimingFaults Faults() {
    std::lock_guard<std::mutex> lock(board.mutex());
    return board.faults();
  }

  AvrRig board;
  RealClock clock;
  SerialLink link{clock};
  Gateway gw{link};
};

}  // namespace

TEST_F(Board, TheCoreTransactionsWorkThroughTheFirmwareWithoutATimingFault) {
  Open();
  const std::vector<RomCode> codes = Codes();
  {
    std::lock_guard<std::mutex> lock(board.mutex());
    for (int i = 0; i < 32; ++i) Chip(0).eeprom[i] = static_cast<uint8_t>(0x30 + i);
    Chip(0).scratchpad.fill(0x5C);
  }

  // The search, codes in ascending bit order: A (bit 0 is 0) before B, and
  // A before C (they part at the serial number's last bit).
  SearchState search;
  search.Start();
  std::vector<RomCode> found;
  while (!search.search_done) {
    ASSERT_EQ(SearchPass(gw, search, nullptr), OpResult::kOk) << "after " << found.size() << " codes";
    found.push_back(search.search_code);
  }
  EXPECT_EQ(found, (std::vector<RomCode>{codes[0], codes[2], codes[1]}));

  // Both reads.
  std::vector<uint8_t> got(32);
  auto into = [&](int k, uint8_t b) { got[k] = b; };
  ASSERT_EQ(ReadDataMemory(gw, codes[0], false, 32, into, nullptr), OpResult::kOk);
  EXPECT_EQ(got, std::vector<uint8_t>(32, 0x5C)) << "the scratchpad";
  ASSERT_EQ(ReadDataMemory(gw, codes[0], true, 32, into, nullptr), OpResult::kOk);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(got[k], 0x30 + k) << "the EEPROM, byte " << k;

  // Write with copy, then Read Memory back at once.
  std::vector<uint8_t> data(32);
  for (int k = 0; k < 32; ++k) data[k] = static_cast<uint8_t>(0xC0 ^ k);
  ASSERT_EQ(WriteDataMemory(gw, codes[1], data, true, nullptr), OpResult::kOk);
  ASSERT_EQ(ReadDataMemory(gw, codes[1], true, 32, into, nullptr), OpResult::kOk);
  EXPECT_EQ(got, data);

  // The register, locked for good; the status says so.
  const std::vector<uint8_t> reg = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(WriteAppRegister(gw, codes[2], reg, true, nullptr), OpResult::kOk);
  uint8_t status = 0;
  ASSERT_EQ(ReadStatusRegister(gw, codes[2], [&](int, uint8_t b) { status = b; }, nullptr), OpResult::kOk);
  EXPECT_EQ(status, ds2430::kStatusLocked);

  std::lock_guard<std::mutex> lock(board.mutex());
  EXPECT_EQ(std::vector<uint8_t>(Chip(1).eeprom.begin(), Chip(1).eeprom.end()), data);
  EXPECT_TRUE(Chip(2).locked());
  EXPECT_EQ(std::vector<uint8_t>(Chip(2).app_register.begin(), Chip(2).app_register.end()), reg);
  EXPECT_EQ(board.faults().Total(), 0) << FaultText(board.faults());
  EXPECT_GT(board.stats().time_slots, 2000u);
  EXPECT_FALSE(board.crashed());
}

// The scratchpad memories through the same firmware: a DS2431 (8-byte rows,
// a partial row merged and written whole) and a DS2433 (32-byte pages, 5 ms
// copies), each written across a page boundary and read back, every
// scratchpad read's CRC-16 and every copy's AA status checked by the chip
// layer, and the bus timing each chip needs held.
TEST(ScratchpadChipsOnBoard, ADs2431AndADs2433AreWrittenAndReadWithoutATimingFault) {
  AvrRig board;
  ASSERT_EQ(board.Load(CORVALEN_FIRMWARE).reason(), "");
  const ChipDescription& ds2431 = *ChipForFamily(ds2431::kFamilyCode);
  const ChipDescription& ds2433 = *ChipForFamily(ds2433::kFamilyCode);
  const RomCode rom31 = emu::MakeFamilyRom(ds2431::kFamilyCode, 0x31);
  const RomCode rom33 = emu::MakeFamilyRom(ds2433::kFamilyCode, 0x33);
  auto& chip31 = static_cast<emu::ScratchpadEepromDevice&>(board.AddChip(ds2431, rom31));
  auto& chip33 = static_cast<emu::ScratchpadEepromDevice&>(board.AddChip(ds2433, rom33));
  for (int k = 0; k < ds2431::kMemorySize; ++k) chip31.memory[k] = static_cast<uint8_t>(0x80 | k);
  board.set_boot_ms(0);
  ASSERT_EQ(board.Start().reason(), "");
  RealClock clock;
  SerialLink link{clock};
  Gateway gw{link};
  std::unique_ptr<BytePort> port;
  ASSERT_TRUE(OpenSerialPort(board.path(), &port).ok());
  link.Attach(std::move(port));
  ASSERT_EQ(gw.SendSetup(), OpResult::kOk);

  struct Case {
    const ChipDescription& chip;
    const RomCode& rom;
    emu::ScratchpadEepromDevice& device;
    int address, size;  // DS2431: rows 0x1C-0x2B, partial at both ends
  };
  const Case cases[] = {{ds2431, rom31, chip31, 0x1D, 13}, {ds2433, rom33, chip33, 0x10, 0x60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip.name);
    std::vector<uint8_t> before;
    {
      std::lock_guard<std::mutex> lock(board.mutex());
      before.assign(c.device.memory.begin(), c.device.memory.begin() + c.chip.memory_size);
    }
    std::vector<uint8_t> data(c.size);
    for (int k = 0; k < c.size; ++k) data[k] = static_cast<uint8_t>(0x3C ^ (k * 7));
    ChipFault fault;
    const OpResult written =
        WriteChipMemory(gw, c.chip, c.rom, c.address, data, ProtectionConsent::kWithheld, nullptr, &fault);
    ASSERT_EQ(written, OpResult::kOk) << FaultText(c.chip, written, fault);
    std::vector<uint8_t> wanted = before;
    std::copy(data.begin(), data.end(), wanted.begin() + c.address);
    std::vector<uint8_t> got(c.chip.memory_size);
    ASSERT_EQ(ReadChipMemory(gw, c.chip, c.rom, 0, c.chip.memory_size, [&](int k, uint8_t b) { got[k] = b; },
                             nullptr),
              OpResult::kOk);
    EXPECT_EQ(got, wanted) << "read back through the firmware";
    std::lock_guard<std::mutex> lock(board.mutex());
    EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), c.device.memory.begin())) << "what the chip holds";
  }
  std::lock_guard<std::mutex> lock(board.mutex());
  EXPECT_EQ(board.faults().Total(), 0) << FaultText(board.faults());
  EXPECT_FALSE(board.crashed());
}

// ---- Broken builds, and bursts ---------------------------------------------

namespace {

std::array<uint8_t, 32> Pattern() {
  std::array<uint8_t, 32> eeprom;
  for (int k = 0; k < 32; ++k) eeprom[k] = static_cast<uint8_t>(k * 37 + 11);
  return eeprom;
}

// Read Memory from address 0 on the one chip, then `pairs` times a read byte
// and a write bit of 1 whose argument is 0x64, the read-bit command: a
// gateway that lost a write bit's first byte would run its argument as a
// read and answer it. Every byte goes at once.
std::vector<uint8_t> BurstPackets(int pairs) {
  std::vector<uint8_t> bytes = {kBusReset, kWriteByte, kSkipRom, kWriteByte, ds2430::kReadMemory,
                                kWriteByte, ds2430::kStartAddress};
  for (int i = 0; i < pairs; ++i) bytes.insert(bytes.end(), {kReadByte, kWriteBit, kReadBit});
  return bytes;
}

// The replies: the memory's bits, least significant first, wrapping after
// 32 bytes as the chip does; each write bit of 1 lets the chip send one.
std::vector<uint8_t> BurstReplies(const std::array<uint8_t, 32>& eeprom, int pairs) {
  auto bit = [&](int p) { return (eeprom[(p / 8) % 32] >> (p % 8)) & 1; };
  std::vector<uint8_t> replies;
  for (int i = 0, p = 0; i < pairs; ++i, p += 9) {
    uint8_t b = 0;
    for (int k = 0; k < 8; ++k) b |= static_cast<uint8_t>(bit(p + k) << k);
    replies.push_back(b);
  }
  return replies;
}

// Collects replies until `expected` came or none came for `quiet`.
std::vector<uint8_t> Collect(BytePort& port, size_t expected,
                             std::chrono::milliseconds quiet = std::chrono::milliseconds(1000)) {
  std::vector<uint8_t> got;
  auto last = std::chrono::steady_clock::now();
  while (got.size() < expected && std::chrono::steady_clock::now() - last < quiet) {
    uint8_t buf[256];
    const int n = port.BytesWaiting() > 0 ? port.Read(buf, sizeof buf) : 0;
    if (n > 0) {
      got.insert(got.end(), buf, buf + n);
      last = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return got;
}

// Replies missing at the end are an honest failure; a wrong one is not.
::testing::AssertionResult IsPrefix(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected) {
  if (got.size() > expected.size())
    return ::testing::AssertionFailure() << got.size() << " replies to " << expected.size() << " reads";
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != expected[i])
      return ::testing::AssertionFailure() << "reply " << i << " is " << int(got[i]) << ", not " << int(expected[i]);
  return ::testing::AssertionSuccess();
}

// A board with one chip holding Pattern(), and its port, after one reset
// alone: bytes arriving during a reset's low would lengthen it by their
// interrupts.
void StartOneChipBoard(AvrRig& board, const std::string& elf, std::unique_ptr<BytePort>* port) {
  StartBoard(board, elf.c_str(), 0, {Codes()[0]});
  {
    std::lock_guard<std::mutex> lock(board.mutex());
    Chip(board, 0).eeprom = Pattern();
  }
  PortOpenResult r = OpenSerialPort(board.path(), port);
  ASSERT_TRUE(r.ok()) << r.Reason();
  ASSERT_TRUE((*port)->Write(&kBusReset, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

struct Counter {
  const char* name;
  int64_t rig::TimingFaults::*field;
};
const Counter kCounters[] = {
    {"short resets", &rig::TimingFaults::short_resets},
    {"slot lows", &rig::TimingFaults::bad_slot_lows},
    {"short slots", &rig::TimingFaults::short_slots},
    {"bad samples", &rig::TimingFaults::bad_samples},
    {"early samples", &rig::TimingFaults::early_samples},
    {"short recoveries", &rig::TimingFaults::short_recoveries},
    {"driven high", &rig::TimingFaults::driven_high},
    {"framing", &rig::TimingFaults::framing},
    {"lost bytes", &rig::TimingFaults::lost_bytes},
    {"ring overflows", &rig::TimingFaults::ring_overflows},
};

// What the burst's replies must be: all of them, a prefix (replies missing,
// none shifted), or anything (the bus work itself is broken).
enum class Burst { kAnswered, kCutShort, kAny };

struct Build {
  const char* name;   // corvalen-gateway-NAME.elf, or "shipped"
  const char* trips;  // its counter; none for the shipped firmware
  Burst burst;
};

void PrintTo(const Build& build, std::ostream* os) { *os << build.name; }

class Builds : public ::testing::TestWithParam<Build> {};

}  // namespace

// One broken build per fault kind, each under the same burst of a hundred
// read packets written at once: its own counter catches it and no other
// counter moves. The shipped firmware answers the whole burst and scores 0
// on every counter.
TEST_P(Builds, EachBrokenBuildTripsItsOwnCounterAndNoOther) {
  const Build& build = GetParam();
  const std::string elf = build.trips ? std::string(CORVALEN_FIRMWARE_DIR "/corvalen-gateway-") + build.name + ".elf"
                                      : std::string(CORVALEN_FIRMWARE);
  AvrRig board;
  std::unique_ptr<BytePort> port;
  StartOneChipBoard(board, elf, &port);
  if (HasFatalFailure()) return;
  constexpr int kPairs = 100;
  const std::vector<uint8_t> packets = BurstPackets(kPairs);
  ASSERT_TRUE(port->Write(packets.data(), static_cast<int>(packets.size())));
  const std::vector<uint8_t> expected = BurstReplies(Pattern(), kPairs);
  const std::vector<uint8_t> got = Collect(*port, expected.size());

  std::lock_guard<std::mutex> lock(board.mutex());
  const rig::TimingFaults f = board.faults();
  for (const Counter& c : kCounters) {
    if (build.trips && std::string(c.name) == build.trips) {
      EXPECT_GT(f.*c.field, 0) << c.name << ": " << FaultText(f);
    } else {
      EXPECT_EQ(f.*c.field, 0) << c.name << ": " << FaultText(f);
    }
  }
  if (build.burst == Burst::kAnswered) {
    EXPECT_EQ(got, expected);
  } else if (build.burst == Burst::kCutShort) {
    EXPECT_TRUE(IsPrefix(got, expected));
    EXPECT_LT(got.size(), expected.size());
  }
  EXPECT_FALSE(board.crashed());
  std::printf("%s: %zu of %zu replies; %s; %llu bytes flagged by the UART\n", build.name, got.size(),
              expected.size(), FaultText(f).c_str(), static_cast<unsigned long long>(board.stats().rx_errors));
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, Builds,
    ::testing::Values(Build{"shipped", nullptr, Burst::kAnswered},
                      Build{"sample-at-release", "early samples", Burst::kAny},
                      Build{"no-recovery", "short recoveries", Burst::kAny},
                      Build{"wrong-baud", "framing", Burst::kCutShort},
                      Build{"wrong-frame", "framing", Burst::kCutShort},
                      Build{"small-ring", "ring overflows", Burst::kCutShort},
                      Build{"drives-high", "driven high", Burst::kAny},
                      Build{"short-reset", "short resets", Burst::kAny},
                      Build{"short-write0", "slot lows", Burst::kAny}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// A burst far beyond the ring: the gateway answers what it ran before the
// ring overflowed, counts the overflow, then runs nothing until a set-up
// packet, after which it works again.
TEST(BurstBeyondTheRing, CostsRepliesNeverShiftsThemAndTheSetupPacketRevivesTheGateway) {
  AvrRig board;
  std::unique_ptr<BytePort> port;
  StartOneChipBoard(board, CORVALEN_FIRMWARE, &port);
  if (HasFatalFailure()) return;
  constexpr int kPairs = 300;
  const std::vector<uint8_t> packets = BurstPackets(kPairs);
  ASSERT_TRUE(port->Write(packets.data(), static_cast<int>(packets.size())));
  const std::vector<uint8_t> got = Collect(*port, kPairs);
  EXPECT_TRUE(IsPrefix(got, BurstReplies(Pattern(), kPairs)));
  EXPECT_LT(got.size(), static_cast<size_t>(kPairs));
  EXPECT_GT(got.size(), 0u);

  std::vector<uint8_t> again(std::begin(kGatewaySetup), std::end(kGatewaySetup));
  const std::vector<uint8_t> one = BurstPackets(1);
  again.insert(again.end(), one.begin(), one.end());
  ASSERT_TRUE(port->Write(again.data(), static_cast<int>(again.size())));
  EXPECT_EQ(Collect(*port, 1), BurstReplies(Pattern(), 1));

  std::lock_guard<std::mutex> lock(board.mutex());
  EXPECT_GT(board.faults().ring_overflows, 0);
  std::printf("%zu of %d replies before the overflow; %s\n", got.size(), kPairs, FaultText(board.faults()).c_str());
}

// ---- A master written apart from the firmware ------------------------------

// The chip models and the rig's judging against a 1-Wire master written
// after the Arduino OneWire library (tests/avr/library_style_master.c): it
// finds every chip, reads, writes, copies and reads the status of each, and
// the rig charges it nothing, though it looks at the idle line before every
// reset. Its reset sits at the datasheet's 480 us, so it is judged at an
// exact clock.
TEST(LibraryStyleMaster, FindsReadsWritesAndCopiesEveryChipWithoutAFault) {
  const std::vector<RomCode> codes = Codes();
  AvrRig board;
  board.set_clock_ppm(0);
  StartBoard(board, CORVALEN_LIBRARY_STYLE_MASTER, 0, codes);
  auto before = [](int chip, int k) { return static_cast<uint8_t>(0x40 * chip + 3 * k); };
  {
    std::lock_guard<std::mutex> lock(board.mutex());
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 32; ++k) Chip(board, i).eeprom[k] = before(i, k);
  }
  std::unique_ptr<BytePort> port;
  ASSERT_TRUE(OpenSerialPort(board.path(), &port).ok());
  const uint8_t go = 'S';
  ASSERT_TRUE(port->Write(&go, 1));
  constexpr size_t kPerChip = 8 + 32 + 32 + 32 + 1;
  const std::vector<uint8_t> got = Collect(*port, 3 * kPerChip, std::chrono::milliseconds(2000));
  ASSERT_EQ(got.size(), 3 * kPerChip);

  // In search order: A, C, B.
  const int order[] = {0, 2, 1};
  for (int n = 0; n < 3; ++n) {
    const int i = order[n];
    const uint8_t* p = got.data() + n * kPerChip;
    EXPECT_TRUE(std::equal(codes[i].begin(), codes[i].end(), p)) << "device " << n;
    for (int k = 0; k < 32; ++k) {
      const uint8_t written = static_cast<uint8_t>(codes[i][1] ^ k);
      EXPECT_EQ(p[8 + k], before(i, k)) << "device " << n << ", memory byte " << k;
      EXPECT_EQ(p[40 + k], written) << "device " << n << ", scratchpad byte " << k;
      EXPECT_EQ(p[72 + k], written) << "device " << n << ", copied byte " << k;
    }
    EXPECT_EQ(p[104], ds2430::kStatusUnlocked) << "device " << n;
  }
  std::lock_guard<std::mutex> lock(board.mutex());
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 32; ++k) EXPECT_EQ(Chip(board, i).eeprom[k], codes[i][1] ^ k) << "chip " << i << ", byte " << k;
  EXPECT_EQ(board.faults().Total(), 0) << FaultText(board.faults());
  EXPECT_GT(board.stats().resets, 12u);
}

// ---- The byte-port suite over the board's pty -------------------------------

namespace {

class RigPort : public PortRig {
 public:
  RigPort() {
    StartBoard(board_, CORVALEN_FIRMWARE_HEX, 0, {});  // as flashed onto a board
    if (!OpenSerialPort(board_.path(), &port_).ok()) throw std::runtime_error("cannot open the board's pty");
  }
  BytePort& port() override { return *port_; }
  void Wait() override { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
  void Unplug() override { board_.Stop(); }

 private:
  AvrRig board_;
  std::unique_ptr<BytePort> port_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(TheBoard, BytePorts,
                         ::testing::Values(PortKind{"Rig", [] { return std::make_unique<RigPort>(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The window on the board ---------------------------------------------------

namespace {

class WindowOnBoard : public FormTest {
 protected:
  WindowOnBoard() : FormTest(true, true) {}
  AvrRig board;
};

}  // namespace

// Opening the port resets the board into its boot loader, which answers what
// it hears for a second: the first operation right after Connect still works.
// Then the window scans, reads, writes with copy and locks a chip.
TEST_F(WindowOnBoard, TheFirstOperationAfterConnectWorksAndEveryOperationFollows) {
  StartBoard(board, CORVALEN_FIRMWARE_HEX, 1000, Codes());
  Connect(board.path());
  ASSERT_TRUE(Connected());
  Scan();
  ASSERT_EQ(BoxTexts(), Texts{"Поиск завершён"});
  EXPECT_EQ(Found(), "3");
  {
    std::lock_guard<std::mutex> lock(board.mutex());
    EXPECT_EQ(board.stats().board_resets, 1u);
    EXPECT_GE(board.stats().boot_replies, 3u) << "the boot loader answered the set-up packet";
  }
  SelectRow(1);
  boxes.clear();
  for (int k = 0; k < 32; ++k) PutByte(DataView(), k, static_cast<uint8_t>('a' + k % 26));
  WriteData(true);
  ShowPage(1);
  ReadData(true);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(GetByte(DataView(1), k), 'a' + k % 26) << k;
  for (int k = 0; k < 8; ++k) PutByte(RegisterView(1), k, static_cast<uint8_t>(0xA0 + k));
  WriteRegister(true);
  ReadStatus();
  EXPECT_EQ(BoxTexts(), (Texts{"Запись завершена", "Чтение завершено",
                                     "Уверены? Application Register после записи будет залочен!",
                                     "Запись завершена", "Чтение завершено"}));
  EXPECT_EQ(Status(1), "FC");
  std::lock_guard<std::mutex> lock(board.mutex());
  EXPECT_TRUE(Chip(board, 0).locked());
  EXPECT_EQ(board.faults().Total(), 0) << FaultText(board.faults());
}

// A board that resets when its port opens answers the first packets from
// its boot loader, one byte for every byte. After --boot-wait 0 the command
// line names that rather than take the answers for ones (a search would
// read an empty bus); given the board's time, it finds the chips.
// Asked for the framed mode ("fast:" before the port), the window does the
// same through frames, and its boxes are the same.
TEST_F(WindowOnBoard, TheFramedModeWhenAskedGivesTheSameWindow) {
  StartBoard(board, CORVALEN_FIRMWARE_HEX, 1000, Codes());
  Connect("fast:" + board.path());
  ASSERT_TRUE(Connected()) << (boxes.empty() ? "" : boxes[0].text + ": " + boxes[0].details);
  EXPECT_EQ(form->link.adapter(), Adapter::kFramedGateway);
  Scan();
  EXPECT_EQ(Found(), "3");
  SelectRow(2);
  boxes.clear();
  for (int k = 0; k < 32; ++k) PutByte(DataView(), k, static_cast<uint8_t>(0x40 + k));
  WriteData(true);
  ShowPage(1);
  ReadData(true);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(GetByte(DataView(1), k), 0x40 + k) << k;
  EXPECT_EQ(BoxTexts(), (Texts{"Запись завершена", "Чтение завершено"}));
  std::lock_guard<std::mutex> lock(board.mutex());
  EXPECT_EQ(board.faults().Total(), 0) << FaultText(board.faults());
}

TEST(BootLoader, ItsAnswersAfterNoBootWaitAreNamedNotTakenForAnEmptyBus) {
  AvrRig board;
  StartBoard(board, CORVALEN_FIRMWARE, 1000, Codes());
  ProcessResult early = RunProcess({CORVALEN_CLI, "--port", board.path(), "--boot-wait", "0", "scan"});
  EXPECT_EQ(early.exit_code, 3) << early.out << early.err;  // the link's exit code
  EXPECT_EQ(early.out, "");
  EXPECT_NE(early.err.find("boot loader"), std::string::npos) << early.err;
  EXPECT_NE(early.err.find("--boot-wait 1500"), std::string::npos) << early.err;
  ProcessResult waited = RunProcess({CORVALEN_CLI, "--port", board.path(), "scan"});
  EXPECT_EQ(waited.exit_code, 0) << waited.err;
  EXPECT_EQ(std::count(waited.out.begin(), waited.out.end(), '\n'), 3) << waited.out;
}

// The simulated gateway and the simulated board put devices on their buses
// from the same options, --opt=value included: a generated DS2431 given its
// memory reads back alike through either, and a mistake is refused alike.
TEST(SimulatorOptions, TheGatewayAndTheBoardTakeTheirDevicesAlike) {
  const struct {
    const char* program;
    std::vector<std::string> own;
  } simulators[] = {{CORVALEN_GATEWAY_SIM, {}}, {CORVALEN_AVR_RIG, {"--boot-ms=0"}}};
  for (const auto& s : simulators) {
    std::vector<std::string> args = {"--chip=ds2431", "--devices=1", "--data", "A1B2C3"};
    args.insert(args.end(), s.own.begin(), s.own.end());
    test::SimProcess sim(args, s.program);
    const std::string path = sim.Line();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << s.program << ": " << path;
    ProcessResult read =
        RunProcess({CORVALEN_CLI, "--port", path, "--boot-wait=0", "read", "--size=3", "--json"});
    EXPECT_EQ(read.exit_code, 0) << s.program << ": " << read.err;
    EXPECT_NE(read.out.find("\"chip\": \"DS2431/DS28E07\""), std::string::npos) << s.program << ": " << read.out;
    EXPECT_NE(read.out.find("\"data\": \"A1B2C3\""), std::string::npos) << s.program << ": " << read.out;
    for (const auto& [wrong, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--data", "00"}, "--data needs a device (--rom) before it"},
             {{"--chip=ds9"}, "--chip takes one of"},
             {{"--devices"}, "--devices takes a number"},
             {{"--bad-crc=1"}, "--bad-crc takes no value"}}) {
      ProcessResult r = RunProcess([&] {
        std::vector<std::string> argv = {s.program};
        argv.insert(argv.end(), wrong.begin(), wrong.end());
        return argv;
      }());
      EXPECT_EQ(r.exit_code, 2) << s.program << " " << wrong[0];
      EXPECT_NE(r.err.find(says), std::string::npos) << s.program << ": " << r.err;
    }
  }
}
