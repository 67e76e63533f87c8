// The window keeps the gateway's pace whatever its own thread does: a slow
// or blocked user-interface thread changes neither the packets nor any gap
// between them beyond its pause, and no pause is ever cut short.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPushButton>
#include <chrono>
#include <stdexcept>
#include <functional>
#include <thread>

#include "core/gateway.h"
#include "core/ds2430.h"
#include "emulator/pty_gateway.h"
#include "emulator/sim_port.h"
#include "os/real_clock.h"
#include "test_support.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

constexpr uint64_t kSerial = 0x5A17;

std::vector<int64_t> Gaps(const std::vector<emu::TraceEntry>& trace) {
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < trace.size(); ++i) gaps.push_back(trace[i].time_us - trace[i - 1].time_us);
  return gaps;
}

std::vector<std::vector<uint8_t>> Packets(const std::vector<emu::TraceEntry>& trace) {
  std::vector<std::vector<uint8_t>> packets;
  for (const auto& e : trace) packets.push_back(e.packet);
  return packets;
}

// The operation as designed: run on a virtual clock against a bus like the
// one under test, every gap is exactly the operation's pause.
std::vector<emu::TraceEntry> Designed(const std::function<OpResult(Gateway&)>& op) {
  VirtualClock clock;
  emu::GatewayEmulator emu;
  emu.bus.Add(emu::MakeRom(kSerial));
  SerialLink link(clock);
  link.Attach(std::make_unique<emu::SimPort>(emu, clock));
  Gateway gw(link);
  EXPECT_EQ(op(gw), OpResult::kOk);
  return emu.trace;
}

OpResult SearchOneDevice(Gateway& gw) {
  SearchState s;
  s.Start();
  return SearchPass(gw, s, nullptr);
}

OpResult ReadEeprom(Gateway& gw) {
  return ReadDataMemory(gw, emu::MakeRom(kSerial), true, ds2430::kDataSize, nullptr, nullptr);
}

using SlowWindow = FormTest;

}  // namespace

// Painting (or any work of the window) that takes longer than a pause, on the
// clock the gateway thread paces itself by: every gap still holds its pause.
TEST_F(SlowWindow, NoPauseIsCutShortWhenTheWindowOutlastsIt) {
  UseDevices({kSerial});
  Connect();
  ScanAndSelect();
  clock.real_us_per_sleep = 300;  // let the window's thread run between the gateway's steps
  int rounds = 0;
  desktop.during_operation = [&] {
    clock.AdvanceUs(5000);  // five pauses' worth of window work
    ++rounds;
  };
  struct { const char* what; std::function<void()> run; std::function<OpResult(Gateway&)> design; } ops[] = {
      {"search", [&] { Scan(); }, SearchOneDevice},
      {"data read", [&] { ReadData(true); }, ReadEeprom},
  };
  for (auto& op : ops) {
    gateway().ClearTrace();
    rounds = 0;
    op.run();
    ASSERT_EQ(BoxTexts().back(), op.what == std::string("search") ? "Поиск завершён" : "Чтение завершено");
    const auto designed = Designed(op.design);
    ASSERT_EQ(Packets(gateway().trace), Packets(designed)) << op.what;
    const auto gaps = Gaps(gateway().trace), pauses = Gaps(designed);
    int stretched = 0;
    for (size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_GE(gaps[i], pauses[i]) << op.what << ": gap " << i << " is shorter than its pause";
      stretched += gaps[i] > pauses[i];
    }
    EXPECT_GE(rounds, 2) << op.what << ": the window worked during the operation";
    EXPECT_GT(stretched, 0) << op.what << ": the window's work fell into the gateway's pauses";
  }
}

namespace {

class BlockedWindow : public FormTest {
 protected:
  BlockedWindow() : FormTest(true, true) {}
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(pty.mutex());
      pty.gateway().bus.Add(emu::MakeRom(kSerial));
    }
    ASSERT_EQ(pty.Start().reason(), "");
  }
  std::vector<emu::TraceEntry> Trace() {
    std::lock_guard<std::mutex> lock(pty.mutex());
    return pty.gateway().trace;
  }
  emu::PtyGateway pty;
};

}  // namespace

// The window's thread stops for 300 ms in the middle of a search and of a
// read (as when the display server stalls): the gateway thread goes on alone.
TEST_F(BlockedWindow, AStalledWindowChangesNeitherPacketsNorGaps) {
  Connect(pty.path());
  ScanAndSelect();
  // Generous for a shared CI machine; bench/window_pacing_bench has the figure.
  constexpr int64_t kSlackUs = 40000;
  struct { const char* what; std::function<void()> run; std::function<OpResult(Gateway&)> design; } ops[] = {
      {"search", [&] { Scan(); }, SearchOneDevice},
      {"data read", [&] { ReadData(true); }, ReadEeprom},
  };
  for (auto& op : ops) {
    {
      std::lock_guard<std::mutex> lock(pty.mutex());
      pty.gateway().ClearTrace();
    }
    // The window's thread stops at its first round of work in the operation.
    int64_t blocked_from = 0, blocked_to = 0;
    desktop.during_operation = [&] {
      if (blocked_from) return;
      blocked_from = emu::PtyGateway::NowUs();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      blocked_to = emu::PtyGateway::NowUs();
    };
    op.run();
    desktop.during_operation = nullptr;
    const auto trace = Trace();
    const auto designed = Designed(op.design);
    ASSERT_EQ(Packets(trace), Packets(designed)) << op.what;
    ASSERT_GT(blocked_from, trace.front().time_us) << op.what << ": blocked after the first packet";
    ASSERT_LT(blocked_from, trace.back().time_us) << op.what << ": and before the last";
    ASSERT_GE(blocked_to - blocked_from, 300000);
    const auto gaps = Gaps(trace), pauses = Gaps(designed);
    for (size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_LE(gaps[i] - pauses[i], kSlackUs) << op.what << ": gap " << i;
    }
  }
}

// Nothing starts, and the port does not close, while an operation runs, even
// when a button is pressed by a way other than the mouse (an accessibility
// tool's press arrives as a timer, not as user input).
TEST_F(SlowWindow, NoHandlerRunsDuringAnOperation) {
  UseDevices({kSerial});
  Connect();
  ScanAndSelect();
  clock.real_us_per_sleep = 300;
  int presses = 0;
  desktop.during_operation = [&] {
    if (presses++ == 0) {
      form->Button4->Click();  // Disconnect
      form->Button5->Click();  // Scan
    }
  };
  gateway().ClearTrace();
  ReadData(true);
  EXPECT_GT(presses, 0);
  EXPECT_EQ(BoxTexts(), Texts{"Чтение завершено"});
  EXPECT_TRUE(Connected());
  EXPECT_EQ(Packets(gateway().trace), Packets(Designed(ReadEeprom))) << "no search slipped in";
}

// Whatever throws during an operation, the gateway thread is waited for and
// the window is left as after a failed operation.
TEST_F(SlowWindow, AnExceptionLeavesTheWindowAsAFailureWould) {
  UseDevices({kSerial});
  Connect();
  ScanAndSelect();
  const std::string before = DataView().Text();
  desktop.during_operation = [] { throw std::runtime_error("the window broke"); };
  EXPECT_THROW(ReadData(true), std::runtime_error);
  EXPECT_EQ(LBar, nullptr);
  EXPECT_FALSE(Connected());
  EXPECT_EQ(DataView().Text(), before);
}

// The gateway thread runs ahead of ordinary threads when the system allows
// it (root, CAP_SYS_NICE, an rtprio limit), the window's thread never does,
// and nothing the gateway thread starts inherits the priority.
TEST(GatewayThreadPriority, OnlyTheGatewayThreadRunsAhead) {
  bool allowed = false;
  std::thread([&] { allowed = RunAheadOfOrdinaryThreads(); }).join();
  int policy = -1, child_status = -1;
  GatewayThread thread;
  thread.Start([&](OperationSink&) {
    policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    const pid_t child = fork();
    if (child == 0) _exit(sched_getscheduler(0) == SCHED_OTHER ? 0 : 1);
    waitpid(child, &child_status, 0);
    return OpResult::kOk;
  });
  ASSERT_EQ(thread.Serve(nullptr, nullptr), OpResult::kOk);
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "the window's thread";
  EXPECT_EQ(policy, allowed ? SCHED_FIFO : SCHED_OTHER) << "the gateway thread";
  EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << "a process it started";
}
