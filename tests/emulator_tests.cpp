// The simulated DS2430A and gateway: each chip command from a table, the
// programming time, the lock, the search's wired-AND and the faults.
#include <gtest/gtest.h>

#include <vector>

#include "core/ds2430.h"
#include "core/gateway.h"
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
