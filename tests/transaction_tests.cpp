// Transactions against the emulator on a virtual clock: the exact packets,
// the pause after each, the replies, and what the chip holds afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/ds2430.h"
#include "core/dump_layout.h"
#include "core/gateway.h"
#include "core/presence.h"
#include "core/search.h"
#include "emulator/bus_control.h"
#include "emulator/sim_port.h"

using namespace corvalen;
using namespace corvalen::emu;
using namespace corvalen::ds2430;

namespace {

class Transactions : public ::testing::Test {
 protected:
  Transactions() : link(clock), gw(link) {}
  void SetUp() override { Attach(); }
  void Attach() { link.Attach(std::make_unique<SimPort>(emu, clock)); }

  Ds2430Device& AddDevice(uint64_t serial) { return emu.bus.Add(MakeRom(serial)); }

  // Each packet as "61 55/1": its bytes, then the milliseconds until the
  // next packet (for the last, until now).
  std::vector<std::string> Stream() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < emu.trace.size(); ++i) {
      std::string s;
      for (uint8_t b : emu.trace[i].packet) s += (s.empty() ? "" : " ") + HexText(b);
      int64_t next = i + 1 < emu.trace.size() ? emu.trace[i + 1].time_us : const_cast<VirtualClock&>(clock).NowUs();
      int64_t gap = next - emu.trace[i].time_us;
      s += "/" + std::to_string(gap / 1000) + (gap % 1000 ? "+" : "");
      out.push_back(s);
    }
    return out;
  }

  static void Add(std::vector<std::string>& v, const std::string& s, int times = 1) {
    for (int i = 0; i < times; ++i) v.push_back(s);
  }
  static std::vector<std::string> Prefix(const RomCode& rom) {
    std::vector<std::string> v = {"60/1", "61 55/1"};
    for (uint8_t b : rom) v.push_back("61 " + HexText(b) + "/1");
    return v;
  }
  static int PauseMs(const std::vector<std::string>& stream) {
    int total = 0;
    for (const std::string& s : stream) total += std::stoi(s.substr(s.find('/') + 1));
    return total;
  }

  VirtualClock clock;
  GatewayEmulator emu;
  SerialLink link;
  Gateway gw;
  std::vector<int> progress;
  ProgressSink Progress() {
    return [this](int p) { progress.push_back(p); };
  }
};

}  // namespace

TEST_F(Transactions, ReadDataMemoryStreamsBothModes) {
  Ds2430Device& dev = AddDevice(7);
  for (int i = 0; i < 32; ++i) dev.eeprom[i] = static_cast<uint8_t>(i * 3);
  for (bool eeprom : {true, false}) {
    emu.ClearTrace();
    progress.clear();
    std::vector<uint8_t> got(32, 0);
    ASSERT_EQ(ReadDataMemory(gw, dev.rom(), eeprom, 32, [&](int k, uint8_t b) { got[k] = b; }, Progress()),
              OpResult::kOk);
    auto expect = Prefix(dev.rom());
    Add(expect, eeprom ? "61 F0/10" : "61 AA/10");
    Add(expect, "61 00/1");
    Add(expect, "62/2", 32);
    Add(expect, "60/1");
    EXPECT_EQ(Stream(), expect);
    EXPECT_EQ(PauseMs(expect), 86);
    EXPECT_EQ(got[31], 93);
    EXPECT_EQ(progress.front(), 3);
    EXPECT_EQ(progress[1], 6);
    EXPECT_EQ(progress.back(), 100);
  }
}

TEST_F(Transactions, UnselectedRomSendsEightZeroBytes) {
  AddDevice(7);
  RomCode none{};
  ASSERT_EQ(ReadStatusRegister(gw, none, nullptr, nullptr), OpResult::kOk);
  auto stream = Stream();
  for (int i = 2; i < 10; ++i) EXPECT_EQ(stream[i], "61 00/1");
}

TEST_F(Transactions, WriteDataMemoryWithAndWithoutCopy) {
  Ds2430Device& dev = AddDevice(9);
  std::vector<uint8_t> data(32);
  for (int i = 0; i < 32; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  for (bool copy : {false, true}) {
    emu.ClearTrace();
    progress.clear();
    ASSERT_EQ(WriteDataMemory(gw, dev.rom(), data, copy, Progress()), OpResult::kOk);
    auto expect = Prefix(dev.rom());
    Add(expect, "61 0F/1");
    Add(expect, "61 00/1");
    for (uint8_t b : data) Add(expect, "61 " + HexText(b) + "/1");
    if (copy) {
      auto prefix = Prefix(dev.rom());
      expect.insert(expect.end(), prefix.begin(), prefix.end());
      Add(expect, "61 55/1");
      Add(expect, "61 A5/10");
    }
    EXPECT_EQ(Stream(), expect);
    EXPECT_EQ(static_cast<int>(expect.size()), copy ? 56 : 44);
    EXPECT_EQ(PauseMs(expect), copy ? 65 : 44);
    EXPECT_EQ(progress.size(), 32u);
    EXPECT_EQ(progress.back(), 100);
    if (!copy) {
      EXPECT_EQ(dev.eeprom[0], 0xFF) << "without copy the EEPROM keeps its bytes";
      EXPECT_EQ(dev.scratchpad[0], 0xA0);
    }
  }
  // The copy had its programming time: a Read Memory gives the bytes back.
  std::vector<uint8_t> got(32);
  ASSERT_EQ(ReadDataMemory(gw, dev.rom(), true, 32, [&](int k, uint8_t b) { got[k] = b; }, nullptr), OpResult::kOk);
  EXPECT_EQ(got, data);
}

TEST_F(Transactions, CopyCutShortByBusActivityIsLost) {
  Ds2430Device& dev = AddDevice(9);
  std::vector<uint8_t> data(32, 0x42);
  ASSERT_EQ(WriteDataMemory(gw, dev.rom(), data, false, nullptr), OpResult::kOk);
  // The copy transaction without its 10 ms pause, then the next reset at once.
  ASSERT_EQ(ResetSelect(gw, dev.rom()), OpResult::kOk);
  ASSERT_EQ(gw.WriteByte(kCopyScratchpad), OpResult::kOk);
  ASSERT_EQ(gw.WriteByte(kValidationKey, kPacketPauseMs), OpResult::kOk);
  ASSERT_EQ(gw.BusReset(), OpResult::kOk);
  EXPECT_EQ(dev.eeprom[0], 0xFF);
}

TEST_F(Transactions, ApplicationRegisterAndStatus) {
  Ds2430Device& dev = AddDevice(11);
  std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};

  ASSERT_EQ(WriteAppRegister(gw, dev.rom(), data, false, Progress()), OpResult::kOk);
  auto expect = Prefix(dev.rom());
  Add(expect, "61 99/1");
  Add(expect, "61 00/1");
  for (uint8_t b : data) Add(expect, "61 " + HexText(b) + "/10");
  EXPECT_EQ(Stream(), expect);
  EXPECT_EQ(PauseMs(expect), 92);
  EXPECT_EQ(progress, (std::vector<int>{12, 25, 37, 50, 62, 75, 87, 100}));

  emu.ClearTrace();
  progress.clear();
  std::vector<uint8_t> got(8);
  ASSERT_EQ(ReadAppRegister(gw, dev.rom(), [&](int k, uint8_t b) { got[k] = b; }, Progress()), OpResult::kOk);
  expect = Prefix(dev.rom());
  Add(expect, "61 C3/10");
  Add(expect, "61 00/1");
  Add(expect, "62/2", 8);
  Add(expect, "60/1");
  EXPECT_EQ(Stream(), expect);
  EXPECT_EQ(PauseMs(expect), 38);
  EXPECT_EQ(got, data);

  emu.ClearTrace();
  progress.clear();
  int status = -1;
  ASSERT_EQ(ReadStatusRegister(gw, dev.rom(), [&](int, uint8_t b) { status = b; }, Progress()), OpResult::kOk);
  expect = Prefix(dev.rom());
  Add(expect, "61 66/1");
  Add(expect, "61 00/1");
  Add(expect, "62/2");
  Add(expect, "60/1");
  EXPECT_EQ(Stream(), expect);
  EXPECT_EQ(PauseMs(expect), 15);
  EXPECT_EQ(status, 0xFF);
  EXPECT_EQ(progress, (std::vector<int>{50}));

  emu.ClearTrace();
  ASSERT_EQ(WriteAppRegister(gw, dev.rom(), {9, 9, 9, 9, 9, 9, 9, 9}, true, nullptr), OpResult::kOk);
  EXPECT_EQ(Stream().size(), 32u);
  EXPECT_EQ(PauseMs(Stream()), 113);
  EXPECT_EQ(Stream()[30], "61 5A/1");
  EXPECT_EQ(Stream()[31], "61 A5/10");
  ASSERT_EQ(ReadStatusRegister(gw, dev.rom(), [&](int, uint8_t b) { status = b; }, nullptr), OpResult::kOk);
  EXPECT_EQ(status, 0xFC);
  ASSERT_EQ(WriteAppRegister(gw, dev.rom(), data, false, nullptr), OpResult::kOk);
  ASSERT_EQ(ReadAppRegister(gw, dev.rom(), [&](int k, uint8_t b) { got[k] = b; }, nullptr), OpResult::kOk);
  EXPECT_EQ(got, std::vector<uint8_t>(8, 9)) << "a locked register ignores writes";
}

TEST_F(Transactions, FailuresNameTheirStep) {
  Ds2430Device& dev = AddDevice(3);
  // Packet 10 + 2 + 9 = the 10th ReadByte: bytes 0..8 arrive, then nothing.
  emu.faults.no_reply_from_packet = 12 + 9;
  int received = 0;
  EXPECT_EQ(ReadDataMemory(gw, dev.rom(), true, 32, [&](int, uint8_t) { ++received; }, nullptr),
            OpResult::kNoReply);
  EXPECT_EQ(received, 9);

  GatewayEmulator gone;
  gone.faults.line_gone_after_packets = 3;
  link.Attach(std::make_unique<SimPort>(gone, clock));
  EXPECT_EQ(WriteDataMemory(gw, dev.rom(), std::vector<uint8_t>(32), false, nullptr), OpResult::kSendFailed);
  EXPECT_EQ(gone.packets(), 3);
}

TEST_F(Transactions, SearchPassStreamAndProgress) {
  Ds2430Device& dev = AddDevice(0x1234);
  SearchState s;
  s.Start();
  ASSERT_EQ(SearchPass(gw, s, Progress()), OpResult::kOk);
  EXPECT_EQ(s.search_code, dev.rom());
  EXPECT_EQ(s.last_zero, -1);
  EXPECT_TRUE(s.search_done);
  auto stream = Stream();
  ASSERT_EQ(stream.size(), 2u + 64 * 3);
  EXPECT_EQ(stream[0], "60/1");
  EXPECT_EQ(stream[1], "61 F0/1");
  for (int j = 0; j < 64; ++j) {
    bool d = (dev.rom()[j / 8] >> (j % 8)) & 1;
    EXPECT_EQ(stream[2 + 3 * j], "64/1");
    EXPECT_EQ(stream[3 + 3 * j], "64/1");
    EXPECT_EQ(stream[4 + 3 * j], std::string("63 0") + (d ? "1" : "0") + "/1");
  }
  ASSERT_EQ(progress.size(), 64u);
  EXPECT_EQ((std::vector<int>(progress.begin(), progress.begin() + 5)), (std::vector<int>{1, 3, 4, 6, 7}));
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(Transactions, SearchListsCodesInAscendingBitOrder) {
  // Codes sharing long prefixes: serials that differ only in high bits.
  struct Bus { std::vector<uint64_t> serials; };
  const Bus buses[] = {
      {{0x000000000001, 0x800000000001, 0x400000000001}},
      {{0x10, 0x11, 0x12, 0x13, 0x8000000010}},
      {{0xFFFFFFFFFFFF, 0x7FFFFFFFFFFF, 0xFFFFFFFFFFFE, 0xBFFFFFFFFFFF, 0x0, 0x1, 0x2, 0x3}},
      {{0xA5A5A5A5A5A0, 0xA5A5A5A5A5A1, 0xA5A5A5A5A5A2, 0xA5A5A5A5A5A3, 0xA5A5A5A5A5A4, 0xA5A5A5A5A5A5}},
  };
  for (const Bus& bus : buses) {
    GatewayEmulator e;
    std::vector<RomCode> codes;
    for (uint64_t s : bus.serials) codes.push_back(e.bus.Add(MakeRom(s)).rom());
    link.Attach(std::make_unique<SimPort>(e, clock));
    auto key = [](const RomCode& c) {
      std::string bits;
      for (int j = 0; j < 64; ++j) bits += ((c[j / 8] >> (j % 8)) & 1) ? '1' : '0';
      return bits;
    };
    std::sort(codes.begin(), codes.end(), [&](const RomCode& a, const RomCode& b) { return key(a) < key(b); });
    SearchState s;
    s.Start();
    std::vector<RomCode> found;
    while (!s.search_done) {
      ASSERT_EQ(SearchPass(gw, s, nullptr), OpResult::kOk);
      found.push_back(s.search_code);
    }
    EXPECT_EQ(found, codes);
    EXPECT_EQ(e.trace.size(), codes.size() * (2 + 64 * 3)) << "cost grows linearly with the devices";
  }
}

TEST_F(Transactions, SearchFailures) {
  SearchState s;
  s.Start();
  EXPECT_EQ(SearchPass(gw, s, nullptr), OpResult::kTwoOnes);  // empty bus

  GatewayEmulator bad;
  bad.bus.Add(MakeRom(5, true));
  link.Attach(std::make_unique<SimPort>(bad, clock));
  s.Start();
  EXPECT_EQ(SearchPass(gw, s, nullptr), OpResult::kBadCrc);
}

// The device on the 1-branch of the last discrepancy leaves between two
// passes: the next pass can only follow the device already found, whose code
// must not come back as a new one.
TEST_F(Transactions, ACodeFoundTwiceEndsTheSearchAsABusThatChanged) {
  const RomCode stays = AddDevice(0x1).rom();
  Ds2430Device& leaves = AddDevice(0x3);  // differs from the first at bit 9
  leaves.LeaveAfterSlots(8 + 64 * 3 + 8);  // gone right after the second pass's F0
  SearchState s;
  s.Start();
  ASSERT_EQ(SearchPass(gw, s, nullptr), OpResult::kOk);
  EXPECT_EQ(s.search_code, stays);
  EXPECT_FALSE(s.search_done);
  EXPECT_EQ(SearchPass(gw, s, nullptr), OpResult::kBusChanged);
  EXPECT_TRUE(s.search_done);
  EXPECT_EQ(s.found, std::vector<RomCode>{stays}) << "listed once";
}

TEST_F(Transactions, ReceiveReplyPollsAThousandTimes) {
  const int64_t start = clock.NowUs();
  EXPECT_FALSE(link.ReceiveReply());
  EXPECT_EQ(clock.NowUs() - start, 1000 * 1000);
}

// The system's time inside write() does not lengthen a pause, and a write
// that waited for room (its bytes queued only as it returned) never brings
// the next packet closer than the pause.
TEST_F(Transactions, APauseRunsFromWhenThePacketWasHandedOver) {
  // A port whose first write waits before it queues the bytes, and whose
  // every write takes time after.
  class TimedWritePort : public BytePort {
   public:
    TimedWritePort(std::unique_ptr<BytePort> port, VirtualClock& clock, int64_t before_us, int64_t after_us)
        : port_(std::move(port)), clock_(clock), before_us_(before_us), after_us_(after_us) {}
    bool Write(const uint8_t* data, int n) override {
      clock_.SleepUntilUs(clock_.NowUs() + std::exchange(before_us_, 0));
      const bool ok = port_->Write(data, n);
      clock_.SleepUntilUs(clock_.NowUs() + after_us_);
      return ok;
    }
    int BytesWaiting() override { return port_->BytesWaiting(); }
    int Read(uint8_t* data, int max) override { return port_->Read(data, max); }
    void Purge() override { port_->Purge(); }
    bool Drain() override { return port_->Drain(); }

   private:
    std::unique_ptr<BytePort> port_;
    VirtualClock& clock_;
    int64_t before_us_, after_us_;
  };
  struct Case {
    const char* write;
    int64_t before_us, after_us, gap_us;
  } cases[] = {
      {"quick, the system busy after queuing", 0, 40, 1000},
      {"waited 3 ms for room, then queued", 3000, 0, 1000},
      {"queued, then held up 500 us", 0, 500, 1500},
  };
  for (const Case& c : cases) {
    emu.ClearTrace();
    link.Attach(std::make_unique<TimedWritePort>(std::make_unique<SimPort>(emu, clock), clock, c.before_us, c.after_us));
    ASSERT_EQ(gw.BusReset(), OpResult::kOk);
    uint8_t b = 0;
    ASSERT_EQ(gw.ReadByte(&b, 0), OpResult::kOk);
    ASSERT_EQ(emu.trace.size(), 2u);
    EXPECT_EQ(emu.trace[1].time_us - emu.trace[0].time_us, c.gap_us) << c.write;
  }
}

// A byte nobody asked for (line noise, a board's boot chatter, a reply that
// missed its time) is never taken for data: it is dropped before the next
// read packet goes out, and a read answered by two bytes fails.
TEST_F(Transactions, AStrayByteIsNeverTakenForData) {
  Ds2430Device& dev = AddDevice(1);
  for (int i = 0; i < 32; ++i) dev.eeprom[i] = static_cast<uint8_t>(0x40 + i);
  struct Case {
    const char* what;
    int stray_after;  // packet index, counted from the start of the operation
    std::function<OpResult(std::vector<uint8_t>&)> op;
    std::vector<uint8_t> want;
  } cases[] = {
      {"data read, before the first ReadByte", 11,
       [&](std::vector<uint8_t>& got) {
         return ReadDataMemory(gw, dev.rom(), true, 32, [&](int k, uint8_t b) { got[k] = b; }, nullptr);
       },
       {0x40, 0x41, 0x42}},
      {"status read, before its ReadByte", 11,
       [&](std::vector<uint8_t>& got) {
         return ReadStatusRegister(gw, dev.rom(), [&](int, uint8_t b) { got[0] = b; }, nullptr);
       },
       {0xFF}},
      {"search, before a ReadBit", 40,
       [&](std::vector<uint8_t>& got) {
         SearchState s;
         s.Start();
         OpResult r = SearchPass(gw, s, nullptr);
         std::copy(s.search_code.begin(), s.search_code.end(), got.begin());
         return r;
       },
       std::vector<uint8_t>(dev.rom().begin(), dev.rom().end())},
  };
  for (auto& c : cases) {
    emu.faults.unsolicited_after_packet = emu.packets() + c.stray_after;
    emu.faults.unsolicited_byte = 0x0F;  // reads as a 0 bit, or as byte 0F
    std::vector<uint8_t> got(32, 0);
    EXPECT_EQ(c.op(got), OpResult::kOk) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << c.what << " byte " << i;
    EXPECT_EQ(link.rx_length, 1) << c.what;
  }
  EXPECT_EQ(link.discarded_bytes, 3);

  // The stray byte comes with the reply itself: two bytes answer one read.
  emu.faults.unsolicited_after_packet = emu.packets() + 12;  // the ReadByte
  EXPECT_EQ(ReadStatusRegister(gw, dev.rom(), nullptr, nullptr), OpResult::kBadReply);
}

// A board that reset as its port opened: the first packet waits for its boot
// time, and what its boot loader said meanwhile is dropped.
TEST_F(Transactions, TheFirstPacketWaitsForTheBoardToBoot) {
  Ds2430Device& dev = AddDevice(4);
  emu.faults.unsolicited_after_packet = emu.packets();  // the boot loader answers the set-up packet
  emu.faults.unsolicited_byte = 0x15;
  ASSERT_EQ(gw.SendSetup(), OpResult::kOk);
  const int64_t opened = clock.NowUs();
  link.HoldOffUntil(opened + int64_t{kGatewayBootMs} * 1000);
  uint8_t status = 0;
  ASSERT_EQ(ReadStatusRegister(gw, dev.rom(), [&](int, uint8_t b) { status = b; }, nullptr), OpResult::kOk);
  EXPECT_EQ(emu.trace[1].time_us - opened, int64_t{kGatewayBootMs} * 1000);
  EXPECT_EQ(status, 0xFF);
  EXPECT_EQ(link.discarded_bytes, 1);
  const int64_t second = clock.NowUs();
  ASSERT_EQ(ReadStatusRegister(gw, dev.rom(), nullptr, nullptr), OpResult::kOk);
  EXPECT_EQ(emu.trace[15].time_us, second) << "only the first packet waits";
}

// A copy's key reaches the chip after its packet: whatever comes next waits
// past the programming time by a margin, so back-to-back operations never cut
// a copy short. Nothing waits when nothing follows.
TEST_F(Transactions, ThePacketAfterACopyWaitsPastTheProgrammingTime) {
  Ds2430Device& dev = AddDevice(21);
  const std::vector<uint8_t> data(32, 0x3C), reg(8, 0x4D);
  struct { const char* what; std::function<OpResult()> copy; } copies[] = {
      {"Copy Scratchpad", [&] { return WriteDataMemory(gw, dev.rom(), data, true, nullptr); }},
      {"Copy and Lock", [&] { return WriteAppRegister(gw, dev.rom(), reg, true, nullptr); }},
  };
  for (auto& c : copies) {
    emu.ClearTrace();
    ASSERT_EQ(c.copy(), OpResult::kOk);
    const int64_t key_at = emu.trace.back().time_us;
    EXPECT_EQ(clock.NowUs() - key_at, kLongPauseMs * 1000) << c.what << ": the copy itself ends after its pause";
    ASSERT_EQ(ReadStatusRegister(gw, dev.rom(), nullptr, nullptr), OpResult::kOk);
    const size_t next = emu.trace.size() - 14;
    EXPECT_EQ(emu.trace[next].time_us - key_at, (ds2430::kProgrammingMs + kCopySettleMs) * 1000) << c.what;
  }
  EXPECT_EQ(std::vector<uint8_t>(dev.eeprom.begin(), dev.eeprom.end()), data);
  EXPECT_TRUE(dev.locked());
}

// A port that holds what is written back (a USB adapter, a busy machine)
// until the link drains it, which takes a few milliseconds, or until the
// port is next used. A copy's programming time must run from when its key
// has left: had the key left only with the next packet, the copy was lost.
TEST_F(Transactions, ACopysPauseRunsFromWhenItsKeyHasLeftTheMachine) {
  class HeldBackPort : public BytePort {
   public:
    HeldBackPort(std::unique_ptr<BytePort> port, VirtualClock& clock) : port_(std::move(port)), clock_(clock) {}
    bool Write(const uint8_t* data, int n) override {
      Deliver();
      held_.assign(data, data + n);
      return true;
    }
    int BytesWaiting() override { return Deliver() ? port_->BytesWaiting() : -1; }
    int Read(uint8_t* data, int max) override { return Deliver() ? port_->Read(data, max) : -1; }
    void Purge() override { port_->Purge(); }
    bool Drain() override {
      if (!held_.empty()) clock_.SleepUntilUs(clock_.NowUs() + kDrainUs);
      return Deliver() && port_->Drain();
    }
    const int64_t kDrainUs = 3000;

   private:
    bool Deliver() {
      std::vector<uint8_t> bytes;
      bytes.swap(held_);
      return bytes.empty() || port_->Write(bytes.data(), static_cast<int>(bytes.size()));
    }
    std::unique_ptr<BytePort> port_;
    VirtualClock& clock_;
    std::vector<uint8_t> held_;
  };
  Ds2430Device& dev = AddDevice(22);
  const std::vector<uint8_t> data(32, 0x5A), reg(8, 0x6B);
  link.Attach(std::make_unique<HeldBackPort>(std::make_unique<SimPort>(emu, clock), clock));
  struct { const char* what; std::function<OpResult()> copy; } copies[] = {
      {"Copy Scratchpad", [&] { return WriteDataMemory(gw, dev.rom(), data, true, nullptr); }},
      {"Copy and Lock", [&] { return WriteAppRegister(gw, dev.rom(), reg, true, nullptr); }},
  };
  for (auto& c : copies) {
    emu.ClearTrace();
    const int64_t start = clock.NowUs();
    ASSERT_EQ(c.copy(), OpResult::kOk);
    ASSERT_EQ(emu.trace.back().packet, (std::vector<uint8_t>{kWriteByte, kValidationKey})) << c.what;
    const int64_t key_at = emu.trace.back().time_us;
    const size_t next = emu.trace.size();
    EXPECT_GT(key_at, start) << c.what;
    EXPECT_EQ(clock.NowUs() - key_at, kLongPauseMs * 1000) << c.what << ": the pause runs from when the key left";
    ASSERT_EQ(ReadStatusRegister(gw, dev.rom(), nullptr, nullptr), OpResult::kOk);
    // This port delivers every packet late, the next one too.
    EXPECT_GE(emu.trace[next].time_us - key_at, (ds2430::kProgrammingMs + kCopySettleMs) * 1000) << c.what;
  }
  EXPECT_EQ(std::vector<uint8_t>(dev.eeprom.begin(), dev.eeprom.end()), data) << "the copy took";
  EXPECT_TRUE(dev.locked());
}

// ---- Presence polls --------------------------------------------------------

namespace {

std::vector<std::string> PresenceHead() { return {"60/1", "61 F0/1", "64/1", "64/1"}; }

std::vector<std::string> ReadRomStream() {
  std::vector<std::string> v = PresenceHead();
  v.push_back("60/1");
  v.push_back("61 33/1");
  for (int i = 0; i < 8; ++i) v.push_back("62/2");
  return v;
}

}  // namespace

TEST_F(Transactions, PresencePollsTellNoneOneOrSeveralInFewPackets) {
  // Serials 0x29 and 0x52: their codes ANDed make 14 00 00 00 00 00 00 0F,
  // a code whose CRC fits, which no device has.
  const RomCode and_of_29_52 = MakeRom(0);
  ASSERT_EQ(and_of_29_52[7], 0x0F);
  struct Case {
    const char* bus;
    std::vector<RomCode> devices;
    PresenceCheck check;
    BusPresence::Kind kind;
    RomCode rom;  // kOne
    std::vector<std::string> stream;
  } cases[] = {
      {"empty", {}, PresenceCheck::kReadRom, BusPresence::Kind::kNone, {}, PresenceHead()},
      {"one DS2430", {MakeRom(0x1234)}, PresenceCheck::kReadRom, BusPresence::Kind::kOne, MakeRom(0x1234),
       ReadRomStream()},
      {"one DS2431", {MakeFamilyRom(0x2D, 7)}, PresenceCheck::kReadRom, BusPresence::Kind::kOne,
       MakeFamilyRom(0x2D, 7), ReadRomStream()},
      {"two that differ in bit 0 (families 14 and 2D)", {MakeRom(1), MakeFamilyRom(0x2D, 1)},
       PresenceCheck::kReadRom, BusPresence::Kind::kSeveral, {}, PresenceHead()},
      {"two whose ANDed code fails its CRC", {MakeRom(1), MakeRom(2)}, PresenceCheck::kReadRom,
       BusPresence::Kind::kSeveral, {}, ReadRomStream()},
      {"two whose ANDed code fits its CRC: Read ROM's limit", {MakeRom(0x29), MakeRom(0x52)}, PresenceCheck::kReadRom,
       BusPresence::Kind::kOne, and_of_29_52, ReadRomStream()},
      {"the same two, searched", {MakeRom(0x29), MakeRom(0x52)}, PresenceCheck::kSearch,
       BusPresence::Kind::kSeveral, {}, {}},
      {"empty, searched", {}, PresenceCheck::kSearch, BusPresence::Kind::kNone, {}, PresenceHead()},
      {"one, searched", {MakeFamilyRom(0x43, 9)}, PresenceCheck::kSearch, BusPresence::Kind::kOne,
       MakeFamilyRom(0x43, 9), {}},
  };
  for (const Case& c : cases) {
    GatewayEmulator e;
    for (const RomCode& rom : c.devices) e.bus.AddChip(rom);
    link.Attach(std::make_unique<SimPort>(e, clock));
    BusPresence seen;
    seen.kind = BusPresence::Kind::kSeveral;
    ASSERT_EQ(PollPresence(gw, c.check, &seen), OpResult::kOk) << c.bus;
    emu.trace = e.trace;  // for Stream()
    EXPECT_EQ(seen.kind, c.kind) << c.bus;
    if (c.kind == BusPresence::Kind::kOne) {
      EXPECT_EQ(seen.rom, c.rom) << c.bus;
    }
    if (!c.stream.empty()) {
      EXPECT_EQ(Stream(), c.stream) << c.bus;
    } else {
      EXPECT_EQ(e.trace.size(), 2u + 64 * 3) << c.bus << ": a whole pass";
    }
  }
}

TEST_F(Transactions, APresencePollThatFailsLeavesWhatWasSeen) {
  AddDevice(0x1234);
  BusPresence seen{BusPresence::Kind::kOne, MakeRom(0x99)};
  emu.faults.no_reply_from_packet = 2;  // the first ReadBit
  EXPECT_EQ(PollPresence(gw, PresenceCheck::kReadRom, &seen), OpResult::kNoReply);
  EXPECT_EQ(seen.kind, BusPresence::Kind::kOne);
  EXPECT_EQ(seen.rom, MakeRom(0x99));

  GatewayEmulator gone;
  gone.bus.Add(MakeRom(1));
  gone.faults.line_gone_after_packets = 5;
  link.Attach(std::make_unique<SimPort>(gone, clock));
  EXPECT_EQ(PollPresence(gw, PresenceCheck::kReadRom, &seen), OpResult::kSendFailed);

  // A device that leaves in the middle of a searched poll.
  GatewayEmulator leaving;
  leaving.bus.Add(MakeRom(1)).LeaveAfterSlots(8 + 3 * 10);
  link.Attach(std::make_unique<SimPort>(leaving, clock));
  EXPECT_EQ(PollPresence(gw, PresenceCheck::kSearch, &seen), OpResult::kTwoOnes);
  EXPECT_EQ(seen.rom, MakeRom(0x99));
}

// A station waits for a chip, programs it, waits for it to go and for the
// next: polled every 250 ms on the virtual clock, with the chips put on and
// taken off at their times. The bus carries 4 packets a poll while it is
// empty and 14 while a chip sits there.
TEST_F(Transactions, PollingForChipsThatComeAndGoKeepsTheBusMostlyFree) {
  const RomCode first = MakeFamilyRom(0x2D, 0x0101), second = MakeFamilyRom(0x2D, 0x0202);
  auto put = [this](int64_t at_us, BusCommand command) {
    emu.ChangeBusAt(at_us, [command](OneWireBus& bus, int64_t now_us) { ApplyBusCommand(command, bus, now_us); });
  };
  put(1000000, BusCommand::Add(first));
  put(3000000, BusCommand::Remove(first));
  put(3400000, BusCommand::Add(second));
  std::vector<std::pair<int64_t, std::string>> changes;  // when a poll saw something new, and what
  std::string last = "none";
  int polls = 0;
  for (int64_t at = 0; at < 5000000; at += int64_t{kPresencePollMs} * 1000) {
    clock.AdvanceUs(at - clock.NowUs());
    BusPresence seen;
    ASSERT_EQ(PollPresence(gw, PresenceCheck::kReadRom, &seen), OpResult::kOk);
    ++polls;
    const std::string now = seen.kind == BusPresence::Kind::kNone  ? "none"
                            : seen.kind == BusPresence::Kind::kOne ? RomHex(seen.rom)
                                                                   : "several";
    if (now != last) changes.push_back({at, now});
    last = now;
  }
  EXPECT_EQ(changes, (std::vector<std::pair<int64_t, std::string>>{
                         {1000000, RomHex(first)}, {3000000, "none"}, {3500000, RomHex(second)}}));
  EXPECT_EQ(polls, 20);
  // Empty at the polls of 0-750 ms and 3000-3250 ms, a chip there at the
  // other 14.
  EXPECT_EQ(emu.trace.size(), 6u * 4 + 14u * 14);
  // Each packet with its pause, and the wait for its reply.
  int64_t busy_us = 0;
  for (size_t i = 0; i + 1 < emu.trace.size(); ++i) {
    busy_us += std::min<int64_t>(emu.trace[i + 1].time_us - emu.trace[i].time_us, 2000);
  }
  EXPECT_LT(busy_us, 5000000 / 10) << "the bus is free for more than 90 % of the time";
}

// A stop asked for while a transaction runs (from another thread; here from
// its own callbacks, to place it exactly) ends it before its next packet with
// kStopped. A packet already handed over keeps its pause, so a keyed copy
// still gets its programming time and takes; the link stays usable.
TEST_F(Transactions, AStopEndsTheTransactionBeforeItsNextPacket) {
  Ds2430Device& dev = AddDevice(31);
  std::atomic<bool> stop{false};
  Gateway stoppable(link, &stop);
  const std::vector<uint8_t> data(32, 0x77);
  auto stop_at = [&](int when) { return [&stop, when](int position) { if (position >= when) stop = true; }; };
  auto key_stops = [&](const SerialLink&, const uint8_t* p, int n) {
    if (n == 2 && p[0] == kWriteByte && p[1] == kValidationKey) stop = true;
  };
  struct Case {
    const char* what;
    std::function<OpResult()> run;
    std::function<void(const SerialLink&, const uint8_t*, int)> on_packet;
    OpResult result;
    size_t packets;        // sent before the stop took
    std::string last_gap;  // the last packet's, its pause in full
  } cases[] = {
      {"a stop before anything", [&] { stop = true; SearchState s; s.Start(); return SearchPass(stoppable, s, nullptr); },
       nullptr, OpResult::kStopped, 0, ""},
      {"a search at bit 10", [&] { SearchState s; s.Start(); return SearchPass(stoppable, s, stop_at(11 * 100 / kRomBits)); },
       nullptr, OpResult::kStopped, 2 + 11 * 3, "63 0" + std::to_string((dev.rom()[1] >> 2) & 1) + "/1"},
      {"a read at its 4th byte", [&] { return ReadDataMemory(stoppable, dev.rom(), true, 32, nullptr, stop_at(4 * 100 / 32)); },
       nullptr, OpResult::kStopped, 10 + 2 + 4, "62/2"},
      {"a register write at its 3rd byte", [&] { return WriteAppRegister(stoppable, dev.rom(), std::vector<uint8_t>(8, 0x11), true, stop_at(3 * 100 / 8)); },
       nullptr, OpResult::kStopped, 10 + 2 + 3, "61 11/10"},
      {"a copy once keyed", [&] { return WriteDataMemory(stoppable, dev.rom(), data, true, nullptr); },
       key_stops, OpResult::kOk, 56, "61 A5/10"},
  };
  for (auto& c : cases) {
    stop = false;
    emu.ClearTrace();
    link.on_packet = c.on_packet;
    EXPECT_EQ(c.run(), c.result) << c.what;
    const auto stream = Stream();
    ASSERT_EQ(stream.size(), c.packets) << c.what;
    if (!stream.empty()) {
      EXPECT_EQ(stream.back(), c.last_gap) << c.what;
    }
    link.on_packet = nullptr;
    // Nothing more goes while the stop stands; the link works once it is lifted.
    EXPECT_EQ(stoppable.BusReset(), stop ? OpResult::kStopped : OpResult::kOk) << c.what;
    stop = false;
    EXPECT_EQ(ReadStatusRegister(stoppable, dev.rom(), nullptr, nullptr), OpResult::kOk) << c.what;
  }
  dev.Settle(clock.NowUs());
  EXPECT_EQ(std::vector<uint8_t>(dev.eeprom.begin(), dev.eeprom.end()), data) << "the keyed copy took";
  EXPECT_FALSE(dev.locked()) << "the register write was stopped before its copy";
}
