// The memory chips beside the DS2430: the CRC-16, the chip descriptions and
// what their protection bytes say; each chip's transactions as packet
// streams on a virtual clock against the emulator, with the chip's contents
// afterwards and every fault path; the chip models' quirks on the bus; and
// the simulated gateway program with chips of every kind on one bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/chip_memory.h"
#include "core/gateway.h"
#include "core/chips.h"
#include "core/hex_text.h"
#include "core/nvram.h"
#include "core/search.h"
#include "emulator/nvram_devices.h"
#include "emulator/sim_port.h"
#include "os/real_clock.h"
#include "os/serial_port.h"
#include "process.h"
#include "temp_folder.h"

using namespace corvalen;
using namespace corvalen::emu;

namespace {

const ChipDescription& ChipOf(uint8_t family) { return *ChipForFamily(family); }

std::vector<uint8_t> Seq(int from, int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(from + i));
  return v;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A packet stream, each packet as "61 55/1": its bytes, then the
// milliseconds until the next packet (for the last, until the end).
using Stream = std::vector<std::string>;

Stream operator+(Stream a, const Stream& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Stream Packet(const std::string& p, int times = 1) { return Stream(times, p); }

Stream Writes(const std::vector<uint8_t>& bytes) {
  Stream s;
  for (uint8_t b : bytes) s.push_back("61 " + HexText(b) + "/1");
  return s;
}

Stream Reads(int n) { return Packet("62/2", n); }

Stream Select(const RomCode& rom) {
  return Packet("60/1") + Writes(Join({kMatchRom}, std::vector<uint8_t>(rom.begin(), rom.end())));
}

// Select, a command and its two-byte address.
Stream Command(const RomCode& rom, uint8_t command, int address) {
  return Select(rom) + Writes({command, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)});
}

// One scratchpad through to the copy, as each chip's datasheet has it: Write
// Scratchpad (the CRC-16 once it is full), Read Scratchpad (address, E/S,
// data to the scratchpad's end, the CRC-16 where the chip sends one), Copy
// Scratchpad with the echo, the programming time and the copy's outcome.
Stream ScratchpadWrite(const ChipDescription& chip, const RomCode& rom, int start, const std::vector<uint8_t>& data) {
  const int offset = start % chip.scratchpad_size;
  const int ending = offset + static_cast<int>(data.size()) - 1;
  const bool full = ending == chip.scratchpad_size - 1;
  Stream s = Command(rom, chip.write_scratchpad, start) + Writes(data) + Reads(full ? 2 : 0);
  s = s + Select(rom) + Writes({chip.read_scratchpad}) +
      Reads(3 + (chip.scratchpad_crc ? chip.scratchpad_size - offset + 2 : static_cast<int>(data.size())));
  const int wait = chip.programming_ms + kCopySettleMs;
  s = s + Select(rom) + Writes({chip.copy_scratchpad, static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8)}) +
      Packet("61 " + HexText(static_cast<uint8_t>(ending)) + "/" + std::to_string(wait));
  if (chip.copy_check == CopyCheck::kStatusByte) return s + Reads(1) + Packet("60/1");
  return s + Select(rom) + Writes({chip.read_scratchpad}) + Reads(3) + Packet("60/1");
}

// The packets of ScratchpadWrite before the copy's E/S byte.
int PacketsBeforeTheEcho(const ChipDescription& chip, const RomCode& rom, int start, int n) {
  const Stream all = ScratchpadWrite(chip, rom, start, std::vector<uint8_t>(n));
  const int after = chip.copy_check == CopyCheck::kStatusByte ? 2 : 10 + 1 + 3 + 1;
  return static_cast<int>(all.size()) - after - 1;
}

class ChipTransactions : public ::testing::Test {
 public:
  ChipTransactions() : link(clock), gw(link) { link.Attach(std::make_unique<SimPort>(emu, clock)); }

  ScratchpadEepromDevice& Eeprom(uint8_t family, uint64_t serial = 0x5151) {
    return static_cast<ScratchpadEepromDevice&>(emu.bus.AddChip(MakeFamilyRom(family, serial)));
  }
  AddOnlyDevice& AddOnly(uint8_t family, uint64_t serial = 0x5252) {
    return static_cast<AddOnlyDevice&>(emu.bus.AddChip(MakeFamilyRom(family, serial)));
  }

  Stream Trace() {
    Stream out;
    for (size_t i = 0; i < emu.trace.size(); ++i) {
      std::string s;
      for (uint8_t b : emu.trace[i].packet) s += (s.empty() ? "" : " ") + HexText(b);
      const int64_t next = i + 1 < emu.trace.size() ? emu.trace[i + 1].time_us : clock.NowUs();
      const int64_t gap = next - emu.trace[i].time_us;
      out.push_back(s + "/" + std::to_string(gap / 1000) + (gap % 1000 ? "+" : ""));
    }
    return out;
  }

  OpResult Read(const ChipDescription& chip, const RomCode& rom, int address, int size, std::vector<uint8_t>* got) {
    got->clear();
    return ReadChipMemory(gw, chip, rom, address, size, [&](int, uint8_t b) { got->push_back(b); }, nullptr, &fault);
  }

  OpResult Write(const ChipDescription& chip, const RomCode& rom, int address, const std::vector<uint8_t>& data,
                 ProtectionConsent consent = ProtectionConsent::kWithheld) {
    return WriteChipMemory(gw, chip, rom, address, data, consent, [this](int p) { progress.push_back(p); }, &fault);
  }

  VirtualClock clock;
  GatewayEmulator emu;
  SerialLink link;
  Gateway gw;
  ChipFault fault;
  std::vector<int> progress;
  size_t passed = 0;  // bytes a read passed on
};

// Drives the bus byte by byte, as the gateway's packets would.
struct Wire {
  OneWireBus bus;
  int64_t now = 0;

  // Reset, Match ROM of `rom`, then `bytes`; the `reads` bytes read after.
  std::vector<uint8_t> Run(const RomCode& rom, const std::vector<uint8_t>& bytes, int reads = 0) {
    bus.Reset(now);
    bus.WriteByte(kMatchRom, now);
    for (uint8_t b : rom) bus.WriteByte(b, now);
    for (uint8_t b : bytes) bus.WriteByte(b, now);
    std::vector<uint8_t> out;
    for (int i = 0; i < reads; ++i) out.push_back(bus.ReadByte(now));
    return out;
  }
  // Write Scratchpad, then Read Scratchpad's address and E/S.
  std::vector<uint8_t> Stage(const ChipDescription& chip, const RomCode& rom, int start,
                             const std::vector<uint8_t>& data) {
    Run(rom, Join({chip.write_scratchpad, static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8)}, data));
    return Run(rom, {chip.read_scratchpad}, 3);
  }
  // Copy Scratchpad with `echo`; after `wait_us` the byte the chip sends.
  uint8_t Copy(const RomCode& rom, const std::vector<uint8_t>& echo, int64_t wait_us) {
    Run(rom, Join({ds2431::kCopyScratchpad}, echo));
    now += wait_us;
    return bus.ReadByte(now);
  }
};

int64_t ProgrammingUs(const ChipDescription& chip) { return int64_t{chip.programming_ms} * 1000; }

}  // namespace

TEST(Crc16, PublishedValuesAndTheInvertedCheck) {
  const std::string digits = "123456789";
  const uint16_t crc = Crc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size());
  EXPECT_EQ(crc, 0xBB3D);
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(digits.data()) + 4, 5,
                  Crc16(reinterpret_cast<const uint8_t*>(digits.data()), 4)),
            crc)
      << "continued";
  // The chips send it inverted, low byte first; over data and CRC the
  // register then always holds B001h.
  const uint8_t lo = static_cast<uint8_t>(~crc), hi = static_cast<uint8_t>(~crc >> 8);
  EXPECT_TRUE(InvertedCrc16Matches(crc, lo, hi));
  EXPECT_FALSE(InvertedCrc16Matches(crc, hi, lo));
  const uint8_t tail[] = {lo, hi};
  EXPECT_EQ(Crc16(tail, 2, crc), 0xB001);
}

TEST(ChipDescriptions, FamiliesNamesAndLayout) {
  struct Case { uint8_t family; const char* name; int memory, pages, writable_end; } cases[] = {
      {0x14, "DS2430", 32, 1, 0x20},   {0x2D, "DS2431/DS28E07", 128, 4, 0x88}, {0x23, "DS2433", 512, 16, 0x200},
      {0x43, "DS28EC20", 2560, 80, 0x0A20}, {0x09, "DS2502/DS1982", 128, 4, 0x88}, {0x89, "DS2502-E48", 128, 4, 0x88},
      {0x11, "DS2501", 64, 2, 0x48},        {0x91, "DS2501-UNW", 64, 2, 0x48},
      {0x08, "DS1992", 128, 4, 0x80},       {0x06, "DS1993", 512, 16, 0x200}, {0x0A, "DS1995", 2048, 64, 0x800},
      {0x0C, "DS1996", 8192, 256, 0x2000},  {0x1D, "DS2423", 512, 16, 0x200}, {0x1C, "DS28E04", 512, 16, 0x200},
      {0x0D, "DS28E05", 112, 7, 0x74},
  };
  for (const Case& c : cases) {
    const ChipDescription* chip = ChipForFamily(c.family);
    ASSERT_NE(chip, nullptr) << c.name;
    EXPECT_STREQ(chip->name, c.name);
    EXPECT_EQ(chip->memory_size, c.memory) << c.name;
    EXPECT_EQ(chip->memory_size / chip->page_size, c.pages) << c.name;
    EXPECT_EQ(WritableEnd(*chip), c.writable_end) << c.name;
  }
  EXPECT_EQ(KnownChips().size(), std::size(cases));
  EXPECT_EQ(ChipByName("ds28e07"), ChipForFamily(0x2D));
  EXPECT_EQ(ChipByName("DS2431"), ChipForFamily(0x2D));
  EXPECT_EQ(ChipByName("ds28ec20"), ChipForFamily(0x43));
  EXPECT_EQ(ChipByName("ds1982"), ChipForFamily(ds2502::kFamilyCode));
  EXPECT_EQ(ChipByName("ds243"), nullptr);
  EXPECT_EQ(ChipByName("ds1971"), ChipForFamily(0x14)) << "the DS1971 iButton is a DS2430";
  EXPECT_EQ(ChipByName("DS1996"), ChipForFamily(0x0C));
  EXPECT_TRUE(ChipForFamily(0x0D)->overdrive_only);
  EXPECT_EQ(ChipForFamily(0x28), nullptr) << "a thermometer";
}

TEST(ChipDescriptions, ProtectionBytesDecodedAndTheirSettingFound) {
  const ChipDescription& ds2431 = ChipOf(0x2D);
  const std::vector<uint8_t> regs = {0x55, 0xAA, 0x00, 0xFF, 0xAA, 0xAA, 0x12, 0x34};
  EXPECT_EQ(DescribeProtection(ds2431, regs),
            (std::vector<std::string>{"page 0: write-protected (55h)", "page 1: EPROM mode, bits only clear (AAh)",
                                      "page 2: open (00h)", "page 3: open (FFh)",
                                      "copy protection: set (AAh): no copy to the registers or to a write-protected page",
                                      "factory byte: AAh (user bytes locked)", "user bytes: 12h 34h"}));
  std::vector<uint8_t> page = std::vector<uint8_t>(32, 0x00);
  page[3] = 0x55;
  page[0x1E] = 0xAA;
  const std::vector<std::string> ec20 = DescribeProtection(ChipOf(0x43), page);
  ASSERT_EQ(ec20.size(), 12u);
  EXPECT_EQ(ec20[3], "block 3 (pages 24-31): write-protected (55h)");
  EXPECT_EQ(ec20[10], "memory block lock: set (AAh): no copy to a write-protected block");
  EXPECT_EQ(ec20[11], "register page lock: not set (00h)");
  EXPECT_EQ(DescribeProtection(ChipOf(0x09), {0xFD, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
            (std::vector<std::string>{"page 0: not write-protected, not redirected",
                                      "page 1: write-protected, redirected to page 3",
                                      "page 2: not write-protected, not redirected",
                                      "page 3: not write-protected, not redirected"}));

  struct Case { uint8_t family; int address; std::vector<uint8_t> now, next; int sets; } cases[] = {
      {0x2D, 0x80, {0xFF}, {0x55}, 0x80},
      {0x2D, 0x83, {0xFF, 0xFF}, {0x00, 0xAA}, 0x84},  // copy protection
      {0x2D, 0x80, {0x55}, {0x55}, -1},                // already so
      {0x2D, 0x85, {0x55, 0xFF}, {0xAA, 0xAA}, -1},    // factory and user bytes protect nothing the write sets
      {0x2D, 0x7F, {0xFF, 0xFF}, {0x55, 0x12}, -1},    // data
      {0x43, 0x0A09, {0x00, 0x00}, {0x55, 0x55}, 0x0A09},
      {0x43, 0x0A1D, {0, 0, 0}, {0x55, 0x00, 0xAA}, 0x0A1F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstProtectionSet(ChipOf(c.family), c.address, c.now, c.next), c.sets)
        << std::hex << int(c.family) << " at " << c.address;
  }
}

TEST_F(ChipTransactions, ReadsAreEachChipsOwnStream) {
  struct Case {
    const char* what;
    uint8_t family;
    int address, size;
    std::function<Stream(const RomCode&)> stream;
  } cases[] = {
      {"DS2431: Read Memory", 0x2D, 0x7E, 4,
       [](const RomCode& rom) { return Command(rom, 0xF0, 0x7E) + Reads(4) + Packet("60/1"); }},
      {"DS2433: Read Memory", 0x23, 0x1F0, 16,
       [](const RomCode& rom) { return Command(rom, 0xF0, 0x1F0) + Reads(16) + Packet("60/1"); }},
      {"DS28EC20: Extended Read Memory, a CRC-16 after each page", 0x43, 0x3E, 4,
       [](const RomCode& rom) { return Command(rom, 0xA5, 0x3E) + Reads(2 + 2 + 32 + 2) + Packet("60/1"); }},
      {"DS28EC20: the read-only page with Read Memory", 0x43, 0x0A1E, 4,
       [](const RomCode& rom) { return Command(rom, 0xF0, 0x0A1E) + Reads(4) + Packet("60/1"); }},
      {"DS2502: CRC-8 of command and address, data to the end, its CRC-8", 0x09, 0x60, 8,
       [](const RomCode& rom) { return Command(rom, 0xF0, 0x60) + Reads(1 + 32 + 1) + Packet("60/1"); }},
  };
  for (const Case& c : cases) {
    emu.bus.devices.clear();
    emu.ClearTrace();
    OneWireDevice& dev = emu.bus.AddChip(MakeFamilyRom(c.family, 0x77));
    std::vector<uint8_t>* memory = nullptr;
    if (auto* e = dynamic_cast<ScratchpadEepromDevice*>(&dev)) memory = &e->memory;
    if (auto* a = dynamic_cast<AddOnlyDevice*>(&dev)) memory = &a->memory;
    ASSERT_NE(memory, nullptr) << c.what;
    for (size_t i = 0; i < memory->size(); ++i) (*memory)[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> got;
    ASSERT_EQ(Read(ChipOf(c.family), dev.rom(), c.address, c.size, &got), OpResult::kOk) << c.what;
    EXPECT_EQ(Trace(), c.stream(dev.rom())) << c.what;
    EXPECT_EQ(got, std::vector<uint8_t>(memory->begin() + c.address, memory->begin() + c.address + c.size)) << c.what;
  }
}

// A whole page: every scratchpad of it written, checked, copied and its
// copy's outcome read; the neighbours untouched.
TEST_F(ChipTransactions, FullPageWrites) {
  struct Case { uint8_t family; int page; } cases[] = {{0x2D, 1}, {0x23, 15}, {0x43, 79}};
  for (const Case& c : cases) {
    emu.bus.devices.clear();
    emu.ClearTrace();
    progress.clear();
    const ChipDescription& chip = ChipOf(c.family);
    ScratchpadEepromDevice& dev = Eeprom(c.family);
    const int start = c.page * chip.page_size;
    const std::vector<uint8_t> data = Seq(0xA0, chip.page_size);
    ASSERT_EQ(Write(chip, dev.rom(), start, data), OpResult::kOk) << chip.name;
    Stream expect;
    for (int s = 0; s < chip.page_size; s += chip.scratchpad_size) {
      expect = expect + ScratchpadWrite(chip, dev.rom(), start + s,
                                        std::vector<uint8_t>(data.begin() + s, data.begin() + s + chip.scratchpad_size));
    }
    EXPECT_EQ(Trace(), expect) << chip.name;
    EXPECT_EQ(std::vector<uint8_t>(dev.memory.begin() + start, dev.memory.begin() + start + chip.page_size), data)
        << chip.name;
    EXPECT_EQ(dev.memory[start - 1], 0xFF) << chip.name;
    EXPECT_EQ(progress.back(), 100) << chip.name;
    EXPECT_EQ(progress.size(), static_cast<size_t>(chip.page_size / chip.scratchpad_size)) << chip.name;
  }
}

// A DS2431 copies whole rows only: the rest of a row is read twice (no CRC
// guards Read Memory), merged and written whole. The 32-byte scratchpads
// take part of a page as it is.
TEST_F(ChipTransactions, PartialWrites) {
  struct Case { uint8_t family; int address; std::vector<uint8_t> data; } cases[] = {
      {0x2D, 0x0A, {0x11, 0x22, 0x33}},
      {0x23, 0x0A, {0x11, 0x22, 0x33}},
      {0x43, 0x0A, {0x11, 0x22, 0x33}},
      {0x43, 0x1D, {0x11, 0x22, 0x33}},  // to the scratchpad's end: the write's CRC-16 comes
  };
  for (const Case& c : cases) {
    emu.bus.devices.clear();
    emu.ClearTrace();
    const ChipDescription& chip = ChipOf(c.family);
    ScratchpadEepromDevice& dev = Eeprom(c.family);
    for (int i = 0; i < 0x40; ++i) dev.memory[i] = static_cast<uint8_t>(0x40 + i);
    std::vector<uint8_t> after = dev.memory;
    std::copy(c.data.begin(), c.data.end(), after.begin() + c.address);
    ASSERT_EQ(Write(chip, dev.rom(), c.address, c.data), OpResult::kOk) << chip.name;
    Stream expect;
    if (chip.whole_scratchpad) {
      const int row = c.address - c.address % chip.scratchpad_size;
      const Stream read = Command(dev.rom(), chip.read_memory, row) + Reads(chip.scratchpad_size) + Packet("60/1");
      expect = read + read +
               ScratchpadWrite(chip, dev.rom(), row,
                               std::vector<uint8_t>(after.begin() + row, after.begin() + row + chip.scratchpad_size));
    } else {
      expect = ScratchpadWrite(chip, dev.rom(), c.address, c.data);
    }
    EXPECT_EQ(Trace(), expect) << chip.name << " at " << c.address;
    EXPECT_EQ(dev.memory, after) << chip.name << " at " << c.address;
  }
}

// Noise on the copy's echo: the chip refuses the copy, and says so (no AAh,
// or no AA flag), and nothing is reported written.
TEST_F(ChipTransactions, ACopyTheChipRefusedIsReported) {
  struct Case { uint8_t family; uint8_t answer; } cases[] = {{0x2D, 0xFF}, {0x23, 0x1F}, {0x43, 0xFF}};
  for (const Case& c : cases) {
    emu.bus.devices.clear();
    const ChipDescription& chip = ChipOf(c.family);
    ScratchpadEepromDevice& dev = Eeprom(c.family);
    const std::vector<uint8_t> before = dev.memory;
    emu.faults.noisy_packet = emu.packets() + PacketsBeforeTheEcho(chip, dev.rom(), 0x20, chip.scratchpad_size);
    emu.faults.noise_mask = 0x01;
    EXPECT_EQ(Write(chip, dev.rom(), 0x20, Seq(0x30, chip.scratchpad_size)), OpResult::kCopyRefused) << chip.name;
    EXPECT_EQ(fault.address, 0x20) << chip.name;
    EXPECT_EQ(fault.answer, c.answer) << chip.name;
    EXPECT_FALSE(fault.unconfirmed) << chip.name;
    EXPECT_EQ(dev.memory, before) << chip.name;
  }
  EXPECT_EQ(FaultText(ChipOf(0x2D), OpResult::kCopyRefused, {0x28, 0xFF}),
            "the DS2431/DS28E07 refused the copy to page 1 (it answered FFh, not AAh)");
  EXPECT_EQ(FaultText(ChipOf(0x23), OpResult::kCopyRefused, {0x20, 0x1F}),
            "the DS2433 refused the copy to page 1 (its AA flag stayed clear)");
}

// Noise on the answer to a copy the chip made (the status byte, or the
// address of the scratchpad's echo after it): neither a confirmation nor a
// refusal, so the copy is unconfirmed, not refused, and its bytes landed.
TEST_F(ChipTransactions, ACopysAnswerThatNoiseSpoiltIsUnconfirmedNotRefused) {
  struct Case { uint8_t family; int from_end; const char* says; } cases[] = {
      {0x2D, 2, "the DS2431/DS28E07 did not confirm the copy to page 1 (it answered ABh, not AAh): its bytes may have "
                "landed; the bus is noisy"},
      {0x43, 2, "the DS28EC20 did not confirm the copy to page 1 (it answered ABh, not AAh): its bytes may have "
                "landed; the bus is noisy"},
      {0x23, 4, "the DS2433 did not confirm the copy to page 1 (its scratchpad's echo was not the one written): its "
                "bytes may have landed; the bus is noisy"},
  };
  for (const Case& c : cases) {
    emu.bus.devices.clear();
    const ChipDescription& chip = ChipOf(c.family);
    ScratchpadEepromDevice& dev = Eeprom(c.family);
    const std::vector<uint8_t> data = Seq(0x30, chip.scratchpad_size);
    const int packets = static_cast<int>(ScratchpadWrite(chip, dev.rom(), 0x20, data).size());
    emu.faults.noisy_packet = emu.packets() + packets - c.from_end;
    emu.faults.noise_mask = 0x01;
    EXPECT_EQ(Write(chip, dev.rom(), 0x20, data), OpResult::kCopyRefused) << chip.name;
    EXPECT_TRUE(fault.unconfirmed) << chip.name;
    EXPECT_EQ(FaultText(chip, OpResult::kCopyRefused, fault), c.says);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), dev.memory.begin() + 0x20)) << chip.name;
  }
}

// Setting a protection byte cannot be undone: without consent the write
// stops after reading the registers, before a byte is written.
TEST_F(ChipTransactions, SettingProtectionNeedsConsent) {
  // Written again, nothing new is set; where the registers are now locked
  // against copies, the chip refuses even that.
  struct Case { uint8_t family; int address; std::vector<uint8_t> data; int sets; OpResult again; } cases[] = {
      {0x2D, 0x80, {0x55}, 0x80, OpResult::kOk},
      {0x2D, 0x82, {0x00, 0x00, 0xAA, 0x55, 0x12, 0x34}, 0x84, OpResult::kCopyRefused},
      {0x43, 0x0A03, {0x55}, 0x0A03, OpResult::kOk},
      {0x43, 0x0A10, Join(std::vector<uint8_t>(14, 0x01), {0x00, 0xAA}), 0x0A1F, OpResult::kCopyRefused},
  };
  for (const Case& c : cases) {
    emu.bus.devices.clear();
    emu.ClearTrace();
    const ChipDescription& chip = ChipOf(c.family);
    ScratchpadEepromDevice& dev = Eeprom(c.family);
    const std::vector<uint8_t> before = dev.memory;
    ASSERT_EQ(Write(chip, dev.rom(), c.address, c.data), OpResult::kNeedsConsent) << chip.name;
    EXPECT_EQ(fault.address, c.sets) << chip.name;
    EXPECT_EQ(dev.memory, before) << chip.name;
    const Stream registers = chip.extended_read != 0
                                 ? Command(dev.rom(), chip.extended_read, chip.register_start) +
                                       Reads(chip.register_size + 2) + Packet("60/1")
                                 : Command(dev.rom(), chip.read_memory, chip.register_start) +
                                       Reads(chip.register_size) + Packet("60/1");
    EXPECT_EQ(Trace(), chip.extended_read != 0 ? registers : registers + registers) << chip.name;

    ASSERT_EQ(Write(chip, dev.rom(), c.address, c.data, ProtectionConsent::kGiven), OpResult::kOk) << chip.name;
    EXPECT_EQ(std::vector<uint8_t>(dev.memory.begin() + c.address, dev.memory.begin() + c.address + c.data.size()),
              c.data)
        << chip.name;
    EXPECT_EQ(Write(chip, dev.rom(), c.address, c.data), c.again) << chip.name << ": set already";
  }
  EXPECT_EQ(FaultText(ChipOf(0x2D), OpResult::kNeedsConsent, {0x80, 0}),
            "the write would set protection at 0080h, which cannot be undone: it needs consent");
}

// A write-protected page puts its own bytes in the scratchpad, an EPROM-mode
// page the AND of old and new: a write that would change them stops before
// the copy and names the first byte kept. Copy protection refuses even a
// refresh of a write-protected page.
TEST_F(ChipTransactions, ProtectedPagesKeepTheirBytes) {
  struct Case {
    const char* what;
    uint8_t family;
    std::map<int, uint8_t> registers;
    int address;
    std::vector<uint8_t> data;
    OpResult result;
    int at;
  } cases[] = {
      {"write-protected page", 0x2D, {{0x81, 0x55}}, 0x28, {0x68, 0x00}, OpResult::kWriteProtected, 0x29},
      {"write-protected page, its own bytes again", 0x2D, {{0x81, 0x55}}, 0x28, {0x68, 0x69}, OpResult::kOk, -1},
      {"EPROM mode, bits that clear", 0x2D, {{0x82, 0xAA}}, 0x40, {0x80, 0x01}, OpResult::kOk, -1},
      {"EPROM mode, a bit that would set", 0x2D, {{0x82, 0xAA}}, 0x40, {0x80, 0x83}, OpResult::kWriteProtected, 0x41},
      {"copy protection, a refresh", 0x2D, {{0x81, 0x55}, {0x84, 0x55}}, 0x28, {0x68}, OpResult::kCopyRefused, 0x28},
      {"the factory byte", 0x2D, {}, 0x85, {0x00}, OpResult::kWriteProtected, 0x85},
      {"DS28EC20 block 1", 0x43, {{0x0A01, 0x55}}, 0x100, {0x00}, OpResult::kWriteProtected, 0x100},
      {"DS28EC20 locked registers", 0x43, {{0x0A1F, 0x55}}, 0x0A0A, {0x42}, OpResult::kWriteProtected, 0x0A0A},
  };
  for (const Case& c : cases) {
    emu.bus.devices.clear();
    const ChipDescription& chip = ChipOf(c.family);
    ScratchpadEepromDevice& dev = Eeprom(c.family);
    for (int i = 0; i < std::min(chip.memory_size, 0x140); ++i) dev.memory[i] = static_cast<uint8_t>(0x40 + i);
    for (auto [address, code] : c.registers) dev.memory[address] = code;
    std::vector<uint8_t> after = dev.memory;
    if (c.result == OpResult::kOk) {
      for (size_t i = 0; i < c.data.size(); ++i) after[c.address + i] = c.data[i];
    }
    fault = {};
    EXPECT_EQ(Write(chip, dev.rom(), c.address, c.data), c.result) << c.what;
    EXPECT_EQ(fault.address, c.at) << c.what;
    EXPECT_EQ(dev.memory, after) << c.what;
  }
  EXPECT_EQ(FaultText(ChipOf(0x2D), OpResult::kWriteProtected, {0x29, 0}),
            "page 1 kept its byte at 0029h: it is write-protected, or in EPROM mode where bits only clear");
}

// Noise on the bus is caught wherever the chip gives a check: the CRC-16 of
// a write, a read back scratchpad or an extended read's page, the add-only
// chips' CRC-8s, the echo where no CRC comes, two reads that differ. The
// failure names the page, and bytes whose CRC failed are not passed on.
TEST_F(ChipTransactions, NoiseIsCaughtAndNamed) {
  struct Case {
    const char* what;
    uint8_t family;
    std::function<OpResult(ChipTransactions&, const RomCode&)> op;
    int noisy;  // packets from the start of the operation
    OpResult result;
    int at;
    size_t bytes_passed = 0;
  } cases[] = {
      {"extended read, a byte of page 1", 0x43,
       [](ChipTransactions& t, const RomCode& rom) {
         std::vector<uint8_t> got;
         OpResult r = t.Read(ChipOf(0x43), rom, 0x10, 40, &got);
         t.passed = got.size();
         return r;
       },
       13 + 16 + 2 + 5, OpResult::kBadCrc16, 0x20, 16},
      {"the CRC-16 of a write", 0x2D,
       [](ChipTransactions& t, const RomCode& rom) { return t.Write(ChipOf(0x2D), rom, 0x08, Seq(1, 8)); },
       13 + 8 + 1, OpResult::kBadCrc16, 0x08},
      {"a write's data on its way", 0x23,
       [](ChipTransactions& t, const RomCode& rom) { return t.Write(ChipOf(0x23), rom, 0x20, Seq(1, 32)); },
       13 + 4, OpResult::kBadCrc16, 0x20},
      {"DS2431 scratchpad read back", 0x2D,
       [](ChipTransactions& t, const RomCode& rom) { return t.Write(ChipOf(0x2D), rom, 0x08, Seq(1, 8)); },
       13 + 8 + 2 + 11 + 5, OpResult::kBadCrc16, 0x08},
      {"DS28EC20 scratchpad read back", 0x43,
       [](ChipTransactions& t, const RomCode& rom) { return t.Write(ChipOf(0x43), rom, 0x40, Seq(1, 4)); },
       13 + 4 + 11 + 2, OpResult::kBadCrc16, 0x40},
      {"DS2433 scratchpad read back, no CRC", 0x23,
       [](ChipTransactions& t, const RomCode& rom) { return t.Write(ChipOf(0x23), rom, 0x40, Seq(1, 4)); },
       13 + 4 + 11 + 3 + 2, OpResult::kScratchpadMismatch, 0x42},
      {"DS2431, the second read of a row", 0x2D,
       [](ChipTransactions& t, const RomCode& rom) { return t.Write(ChipOf(0x2D), rom, 0x09, {0x00}); },
       22 + 13 + 2, OpResult::kReadsDiffer, 0x08},
      {"DS2502 data", 0x09,
       [](ChipTransactions& t, const RomCode& rom) {
         std::vector<uint8_t> got;
         OpResult r = t.Read(ChipOf(0x09), rom, 0x00, 4, &got);
         t.passed = got.size();
         return r;
       },
       13 + 1 + 40, OpResult::kBadCrc8, 0x00},
      {"DS2502, the CRC-8 of command and address", 0x09,
       [](ChipTransactions& t, const RomCode& rom) {
         return ReadChipStatus(t.gw, ChipOf(0x09), rom, nullptr, nullptr, &t.fault);
       },
       13, OpResult::kBadCrc8, 0x00},
  };
  for (const Case& c : cases) {
    emu.bus.devices.clear();
    OneWireDevice& dev = emu.bus.AddChip(MakeFamilyRom(c.family, 0x99));
    std::vector<uint8_t> before;
    if (auto* e = dynamic_cast<ScratchpadEepromDevice*>(&dev)) before = e->memory;
    emu.faults.noisy_packet = emu.packets() + c.noisy;
    emu.faults.noise_mask = 0x10;
    passed = 0;
    fault = {};
    EXPECT_EQ(c.op(*this, dev.rom()), c.result) << c.what;
    EXPECT_EQ(fault.address, c.at) << c.what;
    EXPECT_EQ(passed, c.bytes_passed) << c.what;
    if (auto* e = dynamic_cast<ScratchpadEepromDevice*>(&dev)) {
      EXPECT_EQ(e->memory, before) << c.what << ": nothing copied";
    }
  }
  EXPECT_EQ(FaultText(ChipOf(0x43), OpResult::kBadCrc16, {0x60, 0}), "CRC16 of page 3 wrong: the bus is noisy");
  EXPECT_EQ(FaultText(ChipOf(0x2D), OpResult::kReadsDiffer, {0x80, 0}),
            "two reads of the registers at 0080h differed: the bus is noisy");
}

TEST_F(ChipTransactions, AddOnlyChipsAreReadWithTheirStatusAndNeverWrittenThroughThePackets) {
  AddOnlyDevice& dev = AddOnly(0x11);
  dev.status[0] = 0xFE;
  dev.status[2] = 0xFE;
  std::vector<uint8_t> status;
  ASSERT_EQ(ReadProtection(gw, ChipOf(0x11), dev.rom(), &status, &fault), OpResult::kOk);
  EXPECT_EQ(Trace(), Command(dev.rom(), 0xAA, 0) + Reads(1 + 8 + 1) + Packet("60/1"));
  EXPECT_EQ(DescribeProtection(ChipOf(0x11), status),
            (std::vector<std::string>{"page 0: write-protected, not redirected",
                                      "page 1: not write-protected, redirected to page 1"}));
  emu.ClearTrace();
  EXPECT_EQ(Write(ChipOf(0x11), dev.rom(), 0, {0x00}), OpResult::kReadOnlyChip);
  EXPECT_TRUE(emu.trace.empty()) << "nothing is sent";
  EXPECT_EQ(FaultText(ChipOf(0x11), OpResult::kReadOnlyChip, fault),
            "programming the DS2501 needs a 12 V programming pulse");
}

TEST_F(ChipTransactions, RangesOutsideTheChipAreRefusedUnsent) {
  Eeprom(0x2D);
  Eeprom(0x43);
  struct Case { const char* what; std::function<OpResult()> op; } cases[] = {
      {"DS2431 reserved row", [&] { return Write(ChipOf(0x2D), emu.bus.devices[0]->rom(), 0x88, {0}); }},
      {"DS2431 across the registers' end", [&] { return Write(ChipOf(0x2D), emu.bus.devices[0]->rom(), 0x86, {0, 0, 0}); }},
      {"DS2431 beyond its address space", [&] {
         std::vector<uint8_t> got;
         return Read(ChipOf(0x2D), emu.bus.devices[0]->rom(), 0x8F, 2, &got);
       }},
      {"DS28EC20 read-only page", [&] { return Write(ChipOf(0x43), emu.bus.devices[1]->rom(), 0x0A20, {0}); }},
      {"nothing", [&] { return Write(ChipOf(0x43), emu.bus.devices[1]->rom(), 0, {}); }},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.op(), OpResult::kOutOfRange) << c.what;
    EXPECT_TRUE(emu.trace.empty()) << c.what;
  }
}

// The DS2430 through the chip layer: its own transactions, a part of its
// memory read twice and merged before its whole memory is written.
TEST_F(ChipTransactions, TheDs2430GoesThroughItsOwnTransactions) {
  Ds2430Device& dev = emu.bus.Add(MakeRom(0x3030));
  for (int i = 0; i < 32; ++i) dev.eeprom[i] = static_cast<uint8_t>(i);
  const ChipDescription& chip = ChipOf(0x14);
  std::vector<uint8_t> got;
  ASSERT_EQ(Read(chip, dev.rom(), 4, 8, &got), OpResult::kOk);
  EXPECT_EQ(got, Seq(4, 8));
  const Stream read = Select(dev.rom()) + Packet("61 F0/10") + Writes({0x00});
  EXPECT_EQ(Trace(), read + Reads(12) + Packet("60/1"));
  emu.ClearTrace();
  ASSERT_EQ(Write(chip, dev.rom(), 30, {0xEE, 0xFF}), OpResult::kOk);
  std::vector<uint8_t> image = Seq(0, 30);
  image.push_back(0xEE);
  image.push_back(0xFF);
  const Stream whole = read + Reads(32) + Packet("60/1");
  const Stream write = Select(dev.rom()) + Writes(Join({0x0F, 0x00}, image)) + Select(dev.rom()) +
                       Writes({0x55}) + Packet("61 A5/10");
  EXPECT_EQ(Trace(), whole + whole + write);
  clock.AdvanceUs(kProgrammingUs);
  emu.Settle(clock.NowUs());
  EXPECT_EQ(std::vector<uint8_t>(dev.eeprom.begin(), dev.eeprom.end()), image);
}

TEST(ChipModels, Ds2431CopiesOnlyWholeRowsFromARowStart) {
  struct Case { int start, n; bool copied; } cases[] = {{0x08, 8, true}, {0x0A, 6, false}, {0x08, 5, false}};
  const ChipDescription& chip = ChipOf(0x2D);
  for (const Case& c : cases) {
    Wire w;
    auto& dev = w.bus.Add(std::make_unique<Ds2431Device>(MakeFamilyRom(0x2D, 1)));
    const std::vector<uint8_t> echo = w.Stage(chip, dev.rom(), c.start, Seq(0x21, c.n));
    EXPECT_EQ(echo[2], c.start % 8 + c.n - 1) << "E/S";
    EXPECT_EQ(w.Copy(dev.rom(), echo, ProgrammingUs(chip)), c.copied ? 0xAA : 0xFF) << c.start << "+" << c.n;
    EXPECT_EQ(dev.memory[c.start] == 0x21, c.copied) << c.start << "+" << c.n;
  }
}

// Each chip copies only when the master echoes its target address and E/S
// byte, answers AAh once the programming time has passed undisturbed, and
// loses a copy that bus activity cut short; a worn-out chip answers but
// keeps its bytes.
TEST(ChipModels, TheCopyNeedsItsEchoAndAQuietProgrammingTime) {
  enum Fault { kNone, kTa1, kTa2, kEs, kEarly, kWornOut };
  for (uint8_t family : {0x2D, 0x23, 0x43}) {
    const ChipDescription& chip = ChipOf(family);
    for (Fault f : {kNone, kTa1, kTa2, kEs, kEarly, kWornOut}) {
      Wire w;
      auto& dev = static_cast<ScratchpadEepromDevice&>(w.bus.Add(MakeDevice(chip, MakeFamilyRom(family, 2))));
      dev.copy_does_not_take = f == kWornOut;
      std::vector<uint8_t> echo = w.Stage(chip, dev.rom(), 0x40, Seq(0x61, chip.scratchpad_size));
      if (f == kTa1 || f == kTa2 || f == kEs) echo[f - kTa1] ^= 0x01;
      const uint8_t answer = w.Copy(dev.rom(), echo, f == kEarly ? ProgrammingUs(chip) - 1 : ProgrammingUs(chip));
      const bool answered = f == kNone || f == kWornOut;
      EXPECT_EQ(answer, answered ? 0xAA : 0xFF) << chip.name << " fault " << f;
      EXPECT_EQ(dev.memory[0x40] == 0x61, f == kNone) << chip.name << " fault " << f;
      const std::vector<uint8_t> flags = w.Run(dev.rom(), {chip.read_scratchpad}, 3);
      EXPECT_EQ((flags[2] & kEsAuthorized) != 0, f == kNone || f == kEarly || f == kWornOut)
          << chip.name << " fault " << f << ": the AA flag";
    }
  }
}

TEST(ChipModels, AFullScratchpadIsAnsweredWithTheCrc16OfWhatCame) {
  for (uint8_t family : {0x2D, 0x23, 0x43}) {
    const ChipDescription& chip = ChipOf(family);
    Wire w;
    auto& dev = w.bus.Add(MakeDevice(chip, MakeFamilyRom(family, 3)));
    const std::vector<uint8_t> sent = Join({chip.write_scratchpad, 0x24, 0x00}, Seq(0x10, chip.scratchpad_size - 4));
    const std::vector<uint8_t> crc = w.Run(dev.rom(), sent, 3);
    EXPECT_TRUE(InvertedCrc16Matches(Crc16(sent.data(), sent.size()), crc[0], crc[1])) << chip.name;
    EXPECT_EQ(crc[2], 0xFF) << chip.name;
  }
}

// What a DS2431's scratchpad takes for a byte sent: the protection byte of
// its page decides, and locks itself; the factory byte is read only, its
// AAh locks the user bytes; copy protection refuses copies to the register
// row and to write-protected pages, not to EPROM-mode ones.
TEST(ChipModels, Ds2431ProtectionShapesTheScratchpadAndTheCopy) {
  struct Case {
    const char* what;
    std::map<int, uint8_t> set;
    int row;
    uint8_t held, sent, taken;
    bool copies;
  } cases[] = {
      {"open page", {}, 0x00, 0xF0, 0x0F, 0x0F, true},
      {"write-protected page", {{0x80, 0x55}}, 0x00, 0xF0, 0x0F, 0xF0, true},
      {"EPROM-mode page", {{0x80, 0xAA}}, 0x00, 0xF0, 0x3C, 0x30, true},
      {"copy protection, write-protected page", {{0x80, 0x55}, {0x84, 0x55}}, 0x00, 0xF0, 0xF0, 0xF0, false},
      {"copy protection, EPROM-mode page", {{0x80, 0xAA}, {0x84, 0xAA}}, 0x00, 0xF0, 0x30, 0x30, true},
      {"copy protection, the register row", {{0x84, 0x55}}, 0x80, 0x00, 0x00, 0x00, false},
      {"a set protection byte", {{0x80, 0xAA}}, 0x80, 0xAA, 0x00, 0xAA, true},
  };
  const ChipDescription& chip = ChipOf(0x2D);
  for (const Case& c : cases) {
    Wire w;
    auto& dev = w.bus.Add(std::make_unique<Ds2431Device>(MakeFamilyRom(0x2D, 4)));
    for (auto [address, value] : c.set) dev.memory[address] = value;
    dev.memory[c.row] = c.held;
    std::vector<uint8_t> row(dev.memory.begin() + c.row, dev.memory.begin() + c.row + 8);
    row[0] = c.sent;
    const std::vector<uint8_t> echo = w.Stage(chip, dev.rom(), c.row, row);
    EXPECT_EQ(dev.scratchpad[0], c.taken) << c.what;
    EXPECT_EQ(w.Copy(dev.rom(), echo, ProgrammingUs(chip)), c.copies ? 0xAA : 0xFF) << c.what;
  }
  Wire w;
  auto& dev = w.bus.Add(std::make_unique<Ds2431Device>(MakeFamilyRom(0x2D, 5)));
  w.Stage(chip, dev.rom(), 0x80, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33});
  EXPECT_EQ(dev.scratchpad[5], kProtectWrite) << "the factory byte";
  EXPECT_EQ(dev.scratchpad[6], 0x22) << "user bytes open while the factory byte is 55h";
  dev.memory[0x85] = kProtectEprom;
  w.Stage(chip, dev.rom(), 0x80, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33});
  EXPECT_EQ(dev.scratchpad[6], 0xFF) << "user bytes locked";
}

// The DS28EC20's Extended Read Memory ends every page with the CRC-16 of
// the command and address (the first page only) and the page's data; a Read
// Memory between a write and its copy blocks the copy.
TEST(ChipModels, Ds28ec20ExtendedReadAndTheBlockedCopy) {
  const ChipDescription& chip = ChipOf(0x43);
  Wire w;
  auto& dev = static_cast<ScratchpadEepromDevice&>(w.bus.Add(MakeDevice(chip, MakeFamilyRom(0x43, 6))));
  for (int i = 0; i < 0x80; ++i) dev.memory[i] = static_cast<uint8_t>(3 * i);
  const std::vector<uint8_t> got = w.Run(dev.rom(), {0xA5, 0x1C, 0x00}, 4 + 2 + 32 + 2);
  const std::vector<uint8_t> first = Join({0xA5, 0x1C, 0x00}, std::vector<uint8_t>(got.begin(), got.begin() + 4));
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4), std::vector<uint8_t>(dev.memory.begin() + 0x1C, dev.memory.begin() + 0x20));
  EXPECT_TRUE(InvertedCrc16Matches(Crc16(first.data(), first.size()), got[4], got[5]));
  EXPECT_TRUE(InvertedCrc16Matches(Crc16(&got[6], 32), got[38], got[39]));
  EXPECT_EQ(w.Run(dev.rom(), {0xA5, 0x00, 0x0A}, 32 + 2 + 1).back(), 0xFF) << "the registers are the last page";

  const std::vector<uint8_t> echo = w.Stage(chip, dev.rom(), 0x40, Seq(0x10, 32));
  w.Run(dev.rom(), {0xF0, 0x00, 0x00}, 1);
  EXPECT_EQ(w.Copy(dev.rom(), echo, ProgrammingUs(chip)), 0xFF);
  EXPECT_NE(dev.memory[0x40], 0x10);
}

// The NVRAMs copy at once: the AA flag is set when the E/S byte has come,
// and the memory holds the bytes with no programming time.
TEST(ChipModels, NvramsCopyAtOnceAndOnlyWithTheirEcho) {
  for (uint8_t family : {0x08, 0x06, 0x0A, 0x0C, 0x1D}) {
    const ChipDescription& chip = ChipOf(family);
    for (bool good_echo : {true, false}) {
      Wire w;
      auto& dev = static_cast<ScratchpadEepromDevice&>(w.bus.Add(MakeDevice(chip, MakeFamilyRom(family, 4))));
      std::vector<uint8_t> echo = w.Stage(chip, dev.rom(), 0x25, Seq(0x70, 5));
      EXPECT_EQ(echo, (std::vector<uint8_t>{0x25, 0x00, 0x09})) << chip.name;
      if (!good_echo) echo[2] ^= 0x01;
      w.Run(dev.rom(), Join({chip.copy_scratchpad}, echo));
      w.bus.Settle(w.now);
      EXPECT_EQ(dev.memory[0x25] == 0x70 && dev.memory[0x29] == 0x74, good_echo) << chip.name;
      const std::vector<uint8_t> flags = w.Run(dev.rom(), {chip.read_scratchpad}, 3);
      EXPECT_EQ((flags[2] & kEsAuthorized) != 0, good_echo) << chip.name;
    }
  }
}

// The DS2423 counts the copies into pages 12 and 13, and sends each
// counter page's counter, four zeros and a CRC-16 after its data.
TEST(ChipModels, Ds2423CountsCopiesAndSendsEachCounterAfterItsPage) {
  const ChipDescription& chip = ChipOf(ds2423::kFamilyCode);
  Wire w;
  auto& dev = static_cast<Ds2423Device&>(w.bus.Add(MakeDevice(chip, MakeFamilyRom(0x1D, 5))));
  dev.counters[3] = 0x01020304;
  for (int copy = 0; copy < 2; ++copy) {
    const std::vector<uint8_t> echo = w.Stage(chip, dev.rom(), 13 * 32 + 4, {0x5A, 0xA5});
    w.Run(dev.rom(), Join({ds2423::kCopyScratchpad}, echo));
    w.bus.Settle(w.now);
  }
  EXPECT_EQ(dev.memory[13 * 32 + 4], 0x5A);
  EXPECT_EQ(dev.counters[1], 2u);
  EXPECT_EQ(dev.counters[0], 0u);
  for (int page : {13, 15, 3}) {
    const int address = page * 32 + 30;
    const std::vector<uint8_t> head = {ds2423::kReadMemoryCounter, static_cast<uint8_t>(address),
                                       static_cast<uint8_t>(address >> 8)};
    const std::vector<uint8_t> got = w.Run(dev.rom(), head, 2 + 8 + 2);
    const uint32_t want = page == 13 ? 2 : page == 15 ? 0x01020304 : 0xFFFFFFFF;
    EXPECT_EQ(got[2] | got[3] << 8 | got[4] << 16 | static_cast<uint32_t>(got[5]) << 24, want) << "page " << page;
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 6, got.begin() + 10), std::vector<uint8_t>(4, 0x00));
    const std::vector<uint8_t> sent = Join(head, std::vector<uint8_t>(got.begin(), got.begin() + 10));
    EXPECT_TRUE(InvertedCrc16Matches(Crc16(sent.data(), sent.size()), got[10], got[11])) << "page " << page;
  }
}

// The DS28E05 hears nothing after a reset of standard length; after one at
// overdrive, Write Memory answers each segment with its bytes inverted,
// programs it after the release byte and tPROG, and answers AAh, or 33h
// where its protection byte has been set.
TEST(ChipModels, TheDs28e05SpeaksOnlyAtOverdriveAndWritesTwoBytesAtATime) {
  Wire w;
  auto& dev = static_cast<Ds28e05Device&>(w.bus.Add(MakeDevice(ChipOf(0x0D), MakeFamilyRom(0x0D, 6))));
  w.bus.Reset(0);
  EXPECT_FALSE(w.bus.AnyPresent());
  w.bus.WriteByte(kReadRom, 0);
  EXPECT_EQ(w.bus.ReadByte(0), 0xFF) << "deaf at standard speed";
  auto overdrive = [&](const std::vector<uint8_t>& bytes, int reads) {
    dev.Reset(w.now, false, true);
    for (uint8_t b : Join({kSkipRom}, bytes)) w.bus.WriteByte(b, w.now);
    std::vector<uint8_t> out;
    for (int i = 0; i < reads; ++i) out.push_back(w.bus.ReadByte(w.now));
    return out;
  };
  EXPECT_EQ(overdrive({ds28e05::kWriteMemory, 0x12, 0x00, 0x3C, 0xC3}, 2), (std::vector<uint8_t>{0xC3, 0x3C}));
  w.bus.WriteByte(ds28e05::kRelease, w.now);
  w.now += ds28e05::kProgrammingMs * 1000;
  EXPECT_EQ(w.bus.ReadByte(w.now), ds28e05::kSegmentDone);
  // The next segment without a command.
  for (uint8_t b : {0x01, 0x02}) w.bus.WriteByte(b, w.now);
  EXPECT_EQ(w.bus.ReadByte(w.now), 0xFE);
  EXPECT_EQ(w.bus.ReadByte(w.now), 0xFD);
  w.bus.WriteByte(ds28e05::kRelease, w.now);
  w.now += ds28e05::kProgrammingMs * 1000;
  EXPECT_EQ(w.bus.ReadByte(w.now), ds28e05::kSegmentDone);
  EXPECT_EQ(overdrive({ds28e05::kReadMemory, 0x12, 0x00}, 4), (std::vector<uint8_t>{0x3C, 0xC3, 0x01, 0x02}));
  // Activity before tPROG has passed loses the segment.
  overdrive({ds28e05::kWriteMemory, 0x20, 0x00, 0x44, 0x44}, 2);
  w.bus.WriteByte(ds28e05::kRelease, w.now);
  w.now += ds28e05::kProgrammingMs * 1000 - 1;
  w.bus.ReadByte(w.now);
  EXPECT_EQ(dev.memory[0x20], 0xFF);
  dev.memory[ds28e05::kProtection] = 0x00;
  overdrive({ds28e05::kWriteMemory, 0x00, 0x00, 0x11, 0x22}, 2);
  w.bus.WriteByte(ds28e05::kRelease, w.now);
  w.now += ds28e05::kProgrammingMs * 1000;
  EXPECT_EQ(w.bus.ReadByte(w.now), ds28e05::kSegmentFailed);
  EXPECT_EQ(dev.memory[0x00], 0xFF);
}

TEST(ChipModels, AddOnlyChipsAnswerWithCrc8sAndNeverProgram) {
  const ChipDescription& chip = ChipOf(0x09);
  Wire w;
  auto& dev = static_cast<AddOnlyDevice&>(w.bus.Add(MakeDevice(chip, MakeFamilyRom(0x09, 7))));
  for (int i = 0; i < chip.memory_size; ++i) dev.memory[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> head = {0xF0, 0x70, 0x00};
  const std::vector<uint8_t> got = w.Run(dev.rom(), head, 1 + 16 + 1 + 1);
  EXPECT_EQ(got[0], Crc8(head.data(), head.size()));
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 1, got.begin() + 17), Seq(0x70, 16));
  EXPECT_EQ(got[17], Crc8(&got[1], 16));
  EXPECT_EQ(got[18], 0xFF);
  const std::vector<uint8_t> write = {ds2502::kWriteMemory, 0x05, 0x00, 0x00};
  EXPECT_EQ(w.Run(dev.rom(), write, 1)[0], Crc8(write.data(), write.size())) << "the write is acknowledged";
  w.now += 1000000;
  EXPECT_EQ(dev.memory[5], 0x05) << "but no 12 V pulse came";
}

// The simulated gateway program with a chip of every kind on one bus: each
// answers its own commands with the contents the options gave it.
TEST(GatewaySimChips, PutsChipsOfEveryKindOnOneBus) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    // The DS2433 by its family alone, the others named; codes in every form
    // corvalen-cli's --rom takes (OWFS's for the second DS2431, Linux w1's
    // for the DS28EC20).
    execl(CORVALEN_GATEWAY_SIM, CORVALEN_GATEWAY_SIM, "--rom", "230400000000A0", "--chip", "ds2431", "--rom",
          "2D0100000000A0", "--data", "A1A2A3", "--registers", "55", "--rom", "2D.0200000000A0", "--chip",
          "ds28ec20", "--rom", "43-a00000000003", "--data", "C1C2", "--chip", "ds2502", "--rom", "090500000000A0",
          "--registers", "FE", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string path;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') path += c;
  test::TempFolder locks("corvalen-chip-locks");
  std::unique_ptr<BytePort> port;
  ASSERT_TRUE(OpenSerialPort(path, &port, locks.path()).ok()) << path;
  RealClock clock;
  SerialLink link(clock);
  link.Attach(std::move(port));
  Gateway gw(link);
  ASSERT_EQ(gw.SendSetup(), OpResult::kOk);

  SearchState search;
  search.Start();
  while (!search.search_done) ASSERT_EQ(SearchPass(gw, search, nullptr), OpResult::kOk);
  ASSERT_EQ(search.found.size(), 5u);
  struct Expect { const char* rom; int address; std::vector<uint8_t> bytes; } expect[] = {
      {"2D0100000000A0", 0x00, {0xA1, 0xA2, 0xA3, 0xFF}},
      {"2D0100000000A0", 0x80, {0x55, 0xFF}},
      {"430300000000A0", 0x00, {0xC1, 0xC2, 0xFF}},
      {"230400000000A0", 0x00, {0xFF, 0xFF}},
      {"090500000000A0", 0x7E, {0xFF, 0xFF}},
  };
  for (const Expect& e : expect) {
    const RomCode rom = *ParseRomCode(e.rom);
    EXPECT_NE(std::find(search.found.begin(), search.found.end(), rom), search.found.end()) << e.rom;
    std::vector<uint8_t> got;
    ChipFault fault;
    EXPECT_EQ(ReadChipMemory(gw, *ChipForFamily(rom[0]), rom, e.address, static_cast<int>(e.bytes.size()),
                             [&](int, uint8_t b) { got.push_back(b); }, nullptr, &fault),
              OpResult::kOk)
        << e.rom;
    EXPECT_EQ(got, e.bytes) << e.rom;
  }
  std::vector<uint8_t> status;
  const RomCode ds2502 = *ParseRomCode("090500000000A0");
  ASSERT_EQ(ReadProtection(gw, *ChipForFamily(0x09), ds2502, &status), OpResult::kOk);
  EXPECT_EQ(status[0], 0xFE);
  link.Close();
  kill(pid, SIGTERM);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(out[0]);
}

TEST(GatewaySimChips, RefusesChipOptionsThatDoNotFit) {
  struct Case { std::vector<std::string> args; std::string says; } cases[] = {
      {{"--chip", "ds9999"}, "--chip takes one of " + ChipNameList() + ", not ds9999"},
      {{"--chip", "ds2433", "--rom", "2D0100000000A0"}, "is not a code of the DS2433 (family 23)"},
      {{"--chip", "ds2433", "--rom", "2D.0100000000A0"}, "is not a code of the DS2433 (family 23)"},
      {{"--rom", "2D01"}, "--rom: "},
      {{"--rom", "230100000000A0", "--registers", "55"}, "--registers is for a DS2431, DS28EC20, DS28E05, DS2502 or DS2501"},
      {{"--rom", "2D0100000000A0", "--locked", "01"}, "--locked is for a DS2430"},
      {{"--rom", "090100000000A0", "--copy-fails"}, "--copy-fails is for a chip that copies a scratchpad"},
      {{"--rom", "2D0100000000A0", "--stuck", "3"}, "--stuck is for an EPROM (DS2502, DS2501)"},
      {{"--rom", "110100000000A0", "--stuck", "64"}, "--stuck takes an address within the DS2501's memory"},
      {{"--noise", "12"}, "--noise takes N:MASK"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {CORVALEN_GATEWAY_SIM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::ProcessResult r = test::RunProcess(argv);
    EXPECT_EQ(r.exit_code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}
