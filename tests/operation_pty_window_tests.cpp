// While a device operation runs, the gateway thread reaches the window only
// through what it posts: a gateway on a pseudo-terminal on the real clock,
// whatever the window's thread does meanwhile.
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/dump_layout.h"
#include "emulator/pty_gateway.h"
#include "test_support.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

constexpr int kPacketsPerPass = 2 + 3 * kRomBits;

// A gateway on a pseudo-terminal, served by a thread of its own on the real
// clock, so that the operation goes on whatever the window's thread does.
class WindowAside : public FormTest {
 protected:
  WindowAside() : FormTest(true, true) {}
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(pty.mutex());
      for (uint64_t serial : {0x31, 0x32, 0x33}) {
        emu::Ds2430Device& d = pty.gateway().bus.Add(emu::MakeRom(serial));
        for (int k = 0; k < 32; ++k) d.eeprom[k] = static_cast<uint8_t>(serial + k);
      }
    }
    ASSERT_EQ(pty.Start().reason(), "");
  }
  size_t Packets() {
    std::lock_guard<std::mutex> lock(pty.mutex());
    return pty.gateway().trace.size();
  }
  // Waits (a while at most) until the gateway has taken `n` packets.
  void AwaitPackets(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Packets() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void ClearTrace() {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().ClearTrace();
  }
  emu::PtyGateway pty;
};

// What the window shows of an operation: compared before and after the
// window's thread stood still.
struct Seen {
  std::string found;
  int rows;
  int32_t codes;
  std::string view;
  std::string status;
  bool operator==(const Seen&) const = default;
};

}  // namespace

// The window's thread stands still from its first round of work in an
// operation until the gateway has sent the operation's last packet, and a
// while longer. Nothing the window shows, nor its search, changes meanwhile:
// the results arrive once it goes on, through what the operation posted.
TEST_F(WindowAside, TheResultsArriveOnlyThroughTheWindowsOwnThread) {
  Connect(pty.path());
  AwaitPackets(1);  // the set-up packet
  auto seen = [&] {
    return Seen{Found(), GridRows(), form->found_count, DataView().Text(), Status()};
  };
  struct Case {
    const char* what;
    std::function<void()> run;
    size_t packets;  // the whole operation
    std::function<void()> check;
  } cases[] = {
      {"search", [&] { Scan(); }, 3u * kPacketsPerPass,
       [&] {
         EXPECT_EQ(Found(), "3");
         EXPECT_EQ(form->found_count, 3);
         EXPECT_EQ(GridCell(3, 1), RomText(emu::MakeRom(0x33)));
       }},
      {"data read", [&] { SelectRow(2); ReadData(true); }, 10 + 2 + 32 + 1,
       [&] {
         for (int k = 0; k < 32; ++k) EXPECT_EQ(GetByte(DataView(), k), 0x31 + k) << k;
       }},
      {"status read", [&] { ReadStatus(); }, 10 + 2 + 1 + 1, [&] { EXPECT_EQ(Status(), "FF"); }},
  };
  form->pages[0].status->SetCaption("0A");
  for (const Case& c : cases) {
    ClearTrace();
    boxes.clear();
    bool lent = false, unchanged = false, done = false;
    desktop.during_operation = [&] {
      if (done) return;
      done = true;
      lent = !form->link.IsOpen();
      const Seen before = seen();
      AwaitPackets(c.packets);
      // Time for the gateway thread to post its last results and end.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      unchanged = seen() == before;
    };
    c.run();
    desktop.during_operation = nullptr;
    ASSERT_TRUE(done) << c.what;
    EXPECT_TRUE(lent) << c.what;
    EXPECT_EQ(Packets(), c.packets) << c.what;
    EXPECT_TRUE(unchanged) << c.what << ": the window changed while its thread stood still";
    EXPECT_EQ(BoxTexts(), Texts{c.what == std::string("search") ? "Поиск завершён" : "Чтение завершено"});
    EXPECT_TRUE(Connected()) << c.what << ": the link is back";
    c.check();
  }
}
