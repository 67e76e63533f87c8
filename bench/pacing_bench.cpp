// Pacing benchmark: every device operation through the real serial code over
// a pseudo-terminal, against the emulator in real time. For each it prints
// the wall time, the budget (the operation's mandated pauses plus the wire
// time of its bytes both ways at 115200 baud, 11 bits a byte) and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <time.h>

#include "core/ds2430.h"
#include "core/gateway.h"
#include "core/search.h"
#include "emulator/pty_gateway.h"
#include "os/real_clock.h"
#include "os/serial_port.h"

using namespace corvalen;

namespace {

constexpr double kBitsPerByte = 11;
constexpr double kSearchPauseMsPerDevice = 2 + 64 * 3;

struct Row {
  std::string name;
  double wall_ms;
  double budget_ms;
};

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// How far 1 ms absolute sleeps overshoot with the given timer slack.
void MeasureSleeps(unsigned long slack_ns, const char* label = "") {
  prctl(PR_SET_TIMERSLACK, slack_ns, 0, 0, 0);
  RealClock clock;
  prctl(PR_SET_TIMERSLACK, slack_ns, 0, 0, 0);  // RealClock sets its own; undo for this row
  std::vector<double> over;
  for (int i = 0; i < 500; ++i) {
    int64_t deadline = clock.NowUs() + 1000;
    timespec ts{deadline / 1000000, (deadline % 1000000) * 1000};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    over.push_back(static_cast<double>(clock.NowUs() - deadline));
  }
  std::sort(over.begin(), over.end());
  double sum = 0;
  for (double o : over) sum += o;
  std::printf("  timer slack %6lu ns%s: 1 ms sleep overshoots by %.1f us on average, %.0f us at the median, %.0f us at most\n",
              slack_ns, label, sum / over.size(), over[over.size() / 2], over.back());
}

class Bench {
 public:
  explicit Bench(int devices) {
    for (int i = 0; i < devices; ++i) pty_.gateway().bus.Add(emu::MakeRom(0x1000 + 0x1357 * i));
    if (const Result<void> started = pty_.Start(); !started.ok()) throw std::runtime_error(started.reason());
    std::unique_ptr<BytePort> port;
    if (!OpenSerialPort(pty_.path(), &port).ok()) throw std::runtime_error("open failed");
    link_ = std::make_unique<SerialLink>(clock_);
    link_->Attach(std::move(port));
    gw_ = std::make_unique<Gateway>(*link_);
    rom_ = pty_.gateway().bus.devices[0]->rom();
  }

  // Runs `op` `reps` times; the budget is per run.
  Row Run(const std::string& name, double pauses_ms, int reps, const std::function<OpResult()>& op) {
    size_t first = Trace().size();
    double start = NowMs();
    for (int i = 0; i < reps; ++i) {
      if (op() != OpResult::kOk) throw std::runtime_error(name + " failed");
    }
    double wall = (NowMs() - start) / reps;
    // Let the last replies land in the trace before counting bytes.
    clock_.SleepMs(20);
    auto trace = Trace();
    double out = 0, in = 0;
    for (size_t i = first; i < trace.size(); ++i) {
      out += trace[i].packet.size();
      in += trace[i].reply >= 0;
    }
    double wire_ms = (out + in) / reps * kBitsPerByte / kBaudRate * 1000;
    return {name, wall, pauses_ms + wire_ms};
  }

  Gateway& gw() { return *gw_; }
  const RomCode& rom() const { return rom_; }

 private:
  std::vector<emu::TraceEntry> Trace() {
    std::lock_guard<std::mutex> lock(pty_.mutex());
    return pty_.gateway().trace;
  }
  emu::PtyGateway pty_;
  RealClock clock_;
  std::unique_ptr<SerialLink> link_;
  std::unique_ptr<Gateway> gw_;
  RomCode rom_{};
};

OpResult FullSearch(Gateway& gw, int expected) {
  SearchState s;
  s.Start();
  int found = 0;
  while (!s.search_done) {
    if (OpResult r = SearchPass(gw, s, nullptr); r != OpResult::kOk) return r;
    ++found;
  }
  return found == expected ? OpResult::kOk : OpResult::kBadCrc;
}

}  // namespace

int main() {
  std::printf("Sleep accuracy on this machine:\n");
  MeasureSleeps(50000);
  MeasureSleeps(1);
  std::printf("  the operations below run %s\n", RunAheadOfOrdinaryThreads() ? "ahead of ordinary threads (SCHED_FIFO)"
                                                                            : "as an ordinary thread (no real-time priority allowed)");
  ShallowIdle shallow_idle;  // as the programs hold it during operations
  std::printf("  idle processors %s\n", shallow_idle.held() ? "kept out of deep sleep states" : "may sleep deeply (not allowed to ask)");
  MeasureSleeps(1, ", as the operations run");
  {
    RealClock clock;
    std::vector<double> over;
    for (int i = 0; i < 500; ++i) {
      int64_t deadline = clock.NowUs() + 1000;
      clock.SleepUntilUs(deadline);
      over.push_back(static_cast<double>(clock.NowUs() - deadline));
    }
    std::sort(over.begin(), over.end());
    std::printf("  the program's pauses (sleep, then watch the clock; %lld us of watching at the end): %.0f us at the median, %.0f us at most\n",
                static_cast<long long>(clock.spin_us()), over[over.size() / 2], over.back());
  }

  std::vector<Row> rows;
  for (int n : {1, 10, 100}) {
    Bench b(n);
    rows.push_back(b.Run("search, " + std::to_string(n) + " device" + (n > 1 ? "s" : ""),
                         kSearchPauseMsPerDevice * n, n == 100 ? 1 : 3,
                         [&] { return FullSearch(b.gw(), n); }));
  }
  Bench b(1);
  const std::vector<uint8_t> data(32, 0x5A), reg(8, 0x33);
  const int reps = 10;
  rows.push_back(b.Run("data read, Read Memory", 86, reps, [&] {
    return ReadDataMemory(b.gw(), b.rom(), true, 32, nullptr, nullptr);
  }));
  rows.push_back(b.Run("data read, Read Scratchpad", 86, reps, [&] {
    return ReadDataMemory(b.gw(), b.rom(), false, 32, nullptr, nullptr);
  }));
  rows.push_back(b.Run("data write", 44, reps, [&] { return WriteDataMemory(b.gw(), b.rom(), data, false, nullptr); }));
  rows.push_back(b.Run("data write + copy", 65, reps, [&] { return WriteDataMemory(b.gw(), b.rom(), data, true, nullptr); }));
  rows.push_back(b.Run("register read", 38, reps, [&] { return ReadAppRegister(b.gw(), b.rom(), nullptr, nullptr); }));
  rows.push_back(b.Run("register write", 92, reps, [&] { return WriteAppRegister(b.gw(), b.rom(), reg, false, nullptr); }));
  rows.push_back(b.Run("register write + lock", 113, reps, [&] { return WriteAppRegister(b.gw(), b.rom(), reg, true, nullptr); }));
  rows.push_back(b.Run("status read", 15, reps, [&] { return ReadStatusRegister(b.gw(), b.rom(), nullptr, nullptr); }));

  std::printf("\n| operation | wall time (ms) | budget (ms) | ratio |\n|---|---:|---:|---:|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %.1f | %.1f | %.3f |\n", r.name.c_str(), r.wall_ms, r.budget_ms, r.wall_ms / r.budget_ms);
  }
  return 0;
}
