// Pacing of every device operation started from the window, beside the same
// transaction run by the core alone. Both talk to the gateway emulator over a
// pseudo-terminal in real time; the emulator stamps each packet as it
// arrives. For each operation:
//   pauses  the mandated pauses between its first and its last packet (the
//           same operation on a virtual clock);
//   ratio   wall time from the first to the last packet over the pauses plus
//           the 1 ms polls that found no reply yet.
// The window runs on its own Xvfb when there is one (else offscreen), once on
// an idle machine, once beside two busy processes, and once with the X server
// stopped for 300 ms in the middle of the operation. The last two columns give
// the largest amount by which a gap exceeded its pause over all runs: as the
// program handed the packets to the port (what it controls), and as the
// emulator stamped them (adding how late the pty's kernel worker and the
// emulator's thread were woken, which on two busy cores is not ours to keep).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "ui/qt/qt_controls.h"
#include "core/gateway.h"
#include "core/ds2430.h"
#include "emulator/pty_gateway.h"
#include "emulator/sim_port.h"
#include "ui/desktop.h"
#include "os/real_clock.h"

using namespace corvalen;

namespace {

constexpr int kDevices = 3;
constexpr int kRuns = 5;
constexpr int kStallMs = 300;

struct Op {
  const char* name;
  std::function<OpResult(Gateway&, const RomCode&)> core;
  std::function<void(TForm1&)> window;
};

RomCode Rom(int i) { return emu::MakeRom(0x2000 + 0x111 * static_cast<uint64_t>(i)); }

OpResult Search(Gateway& gw, const RomCode&) {
  SearchState s;
  s.Start();
  while (!s.search_done) CORVALEN_TRY(SearchPass(gw, s, nullptr));
  return OpResult::kOk;
}

std::vector<Op> Operations() {
  const std::vector<uint8_t> data(ds2430::kDataSize, 0x5A), reg(ds2430::kAppRegisterSize, 0x33);
  auto with = [](ui::CheckBox* TForm1::*box, bool on, void (TForm1::*click)()) {
    return [=](TForm1& f) {
      if ((f.*box)->Checked() != on) (f.*box)->Click();
      (f.*click)();
    };
  };
  return {
      {"search, 3 devices", Search, [](TForm1& f) { f.Button5Click(); }},
      {"data read, Read Memory", [](Gateway& g, const RomCode& r) { return ReadDataMemory(g, r, true, 32, nullptr, nullptr); },
       with(&TForm1::CheckBox3, true, &TForm1::Button1Click)},
      {"data read, Read Scratchpad", [](Gateway& g, const RomCode& r) { return ReadDataMemory(g, r, false, 32, nullptr, nullptr); },
       with(&TForm1::CheckBox3, false, &TForm1::Button1Click)},
      {"data write", [=](Gateway& g, const RomCode& r) { return WriteDataMemory(g, r, data, false, nullptr); },
       with(&TForm1::CheckBox2, false, &TForm1::Button2Click)},
      {"data write + copy", [=](Gateway& g, const RomCode& r) { return WriteDataMemory(g, r, data, true, nullptr); },
       with(&TForm1::CheckBox2, true, &TForm1::Button2Click)},
      {"register read", [](Gateway& g, const RomCode& r) { return ReadAppRegister(g, r, nullptr, nullptr); },
       [](TForm1& f) { f.Button6Click(); }},
      {"register write", [=](Gateway& g, const RomCode& r) { return WriteAppRegister(g, r, reg, false, nullptr); },
       with(&TForm1::CheckBox1, false, &TForm1::Button7Click)},
      {"register write + lock", [=](Gateway& g, const RomCode& r) { return WriteAppRegister(g, r, reg, true, nullptr); },
       with(&TForm1::CheckBox1, true, &TForm1::Button7Click)},
      {"status read", [](Gateway& g, const RomCode& r) { return ReadStatusRegister(g, r, nullptr, nullptr); },
       [](TForm1& f) { f.Button8Click(); }},
  };
}

void AddDevices(emu::GatewayEmulator& emu) {
  for (int i = 0; i < kDevices; ++i) emu.bus.Add(Rom(i));
}

// The operation as designed: its gaps on a virtual clock.
std::vector<int64_t> DesignedGaps(const Op& op) {
  VirtualClock clock;
  emu::GatewayEmulator emu;
  AddDevices(emu);
  SerialLink link(clock);
  link.Attach(std::make_unique<emu::SimPort>(emu, clock));
  Gateway gw(link);
  if (op.core(gw, Rom(0)) != OpResult::kOk) std::abort();
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < emu.trace.size(); ++i) gaps.push_back(emu.trace[i].time_us - emu.trace[i - 1].time_us);
  return gaps;
}

// Every gap's excess over its pause, in microseconds, for the closing summary:
// as handed to the port and as stamped by the emulator.
struct Excesses {
  std::vector<int64_t> handed, stamped;
};

struct Measure {
  double wall_ms = 0;
  double ratio = 0;
  double worst_excess_ms = 0;       // largest gap over its pause, at the emulator
  double worst_host_excess_ms = 0;  // the same as the program handed the packets over
};

// When each packet was handed to the port, and how many polls had found no
// reply by then, as the program saw it.
class Handovers {
 public:
  void Attach(SerialLink& link, Clock& clock) {
    at_.clear();
    polls_.clear();
    // The link that sends: the window lends its own to each operation.
    link.on_packet = [this, &clock](const SerialLink& sender, const uint8_t*, int) {
      at_.push_back(clock.NowUs());
      polls_.push_back(sender.empty_polls);
    };
  }
  const std::vector<int64_t>& at() const { return at_; }
  const std::vector<int64_t>& polls() const { return polls_; }

 private:
  std::vector<int64_t> at_, polls_;
};

class Rig {
 public:
  Rig() {
    AddDevices(pty_.gateway());
    if (const Result<void> started = pty_.Start(); !started.ok()) {
      std::fprintf(stderr, "%s\n", started.reason().c_str());
      std::exit(1);
    }
  }
  const std::string& path() const { return pty_.path(); }
  void Clear() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // earlier packets land first
    std::lock_guard<std::mutex> lock(pty_.mutex());
    pty_.gateway().ClearTrace();
  }
  // A gap's pause is its designed one plus the 1 ms polls that found no
  // reply yet within it.
  Measure Take(const std::vector<int64_t>& designed, const Handovers& handed, Excesses& all) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the last packets land
    std::lock_guard<std::mutex> lock(pty_.mutex());
    const auto& t = pty_.gateway().trace;
    Measure m;
    if (t.size() != designed.size() + 1 || handed.at().size() != t.size()) {
      std::fprintf(stderr, "packet count %zu (%zu handed over), designed %zu; first packets:", t.size(),
                   handed.at().size(), designed.size() + 1);
      for (size_t i = 0; i < 4 && i < t.size(); ++i) std::fprintf(stderr, " %02X", t[i].packet[0]);
      std::fprintf(stderr, "\n");
      std::exit(1);
    }
    int64_t pauses = 0;
    for (size_t i = 1; i < t.size(); ++i) {
      const int64_t pause = designed[i - 1] + (handed.polls()[i] - handed.polls()[i - 1]) * 1000;
      pauses += pause;
      const int64_t stamped = t[i].time_us - t[i - 1].time_us - pause;
      const int64_t at_port = handed.at()[i] - handed.at()[i - 1] - pause;
      all.stamped.push_back(stamped);
      all.handed.push_back(at_port);
      m.worst_excess_ms = std::max(m.worst_excess_ms, stamped / 1000.0);
      m.worst_host_excess_ms = std::max(m.worst_host_excess_ms, at_port / 1000.0);
    }
    m.wall_ms = (t.back().time_us - t.front().time_us) / 1000.0;
    m.ratio = m.wall_ms / (pauses / 1000.0);
    return m;
  }

 private:
  emu::PtyGateway pty_;
};

// The median run's figures, with the worst gaps of all runs.
Measure Median(std::vector<Measure> v) {
  std::sort(v.begin(), v.end(), [](const Measure& a, const Measure& b) { return a.ratio < b.ratio; });
  Measure m = v[v.size() / 2];
  for (const Measure& r : v) {
    m.worst_excess_ms = std::max(m.worst_excess_ms, r.worst_excess_ms);
    m.worst_host_excess_ms = std::max(m.worst_host_excess_ms, r.worst_host_excess_ms);
  }
  return m;
}

// Two processes that keep a core busy each, for as long as they live.
std::vector<pid_t> StartLoad() {
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    pid_t p = fork();
    if (p == 0) {
      volatile unsigned long n = 0;
      for (;;) n = n + 1;
    }
    pids.push_back(p);
  }
  return pids;
}

void StopLoad(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
}

pid_t StartXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t p = fork();
  if (p == 0) {
    close(fds[0]);
    // Not our output: a child that holds it keeps a pipe to it open.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // Xvfb writes the display's number and then a newline, once it is ready.
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return -1;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return p;
}

// The floor this machine sets: a gateway-like thread that only keeps 1 ms
// pauses with the program's clock, no port, no window. How late it comes out
// of each is what any gap may gain before the program does anything.
std::vector<int64_t> ClockLateness(int pauses) {
  std::vector<int64_t> late;
  std::thread([&] {
    RunAheadOfOrdinaryThreads();
    ShallowIdle shallow_idle;
    RealClock clock;
    for (int i = 0; i < pauses; ++i) {
      const int64_t deadline = clock.NowUs() + 1000;
      clock.SleepUntilUs(deadline);
      late.push_back(clock.NowUs() - deadline);
    }
  }).join();
  return late;
}

void PrintRow(const char* what, std::vector<int64_t> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))] / 1000.0; };
  const auto over = std::count_if(v.begin(), v.end(), [](int64_t x) { return x > 500; });
  std::printf("| %s | %zu | %.3f | %.3f | %.3f | %.2f | %ld |\n", what, v.size(), at(0.5), at(0.99), at(0.999),
              v.back() / 1000.0, static_cast<long>(over));
}

void PrintSummary(const Excesses (&e)[4], bool stalled) {
  std::printf("\nEvery gap of every operation and run, over its pause (ms):\n\n");
  std::printf("| gaps | count | median | 99th percentile | 99.9th percentile | largest | over 0.5 ms |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  const char* modes[] = {"core", "window", "window, 2 busy processes", "window, display stalled 300 ms"};
  for (int m = 0; m < 4; ++m) {
    if (m == 3 && !stalled) continue;
    PrintRow((std::string(modes[m]) + ", as handed to the port").c_str(), e[m].handed);
  }
  for (int m = 0; m < 4; ++m) {
    if (m == 3 && !stalled) continue;
    PrintRow((std::string(modes[m]) + ", as the emulator stamped them").c_str(), e[m].stamped);
  }
  PrintRow("the machine: the clock's own 1 ms pauses, nothing else", ClockLateness(static_cast<int>(e[0].handed.size())));
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t xvfb = StartXvfb();
  if (xvfb <= 0) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ScriptedDesktop desktop;
  Rig rig;
  RealClock clock;
  emu::SimGateway sim;
  corvalen::QtControlSet controls;
  TForm1 form(controls, clock, sim, desktop);
  Form1 = &form;
  form.form->Show();
  form.ComboBox1->SetCaption(rig.path());
  form.Button3Click();
  form.Button5Click();
  form.StringGrid1->SetRow(1);
  form.Select1Click();

  SerialLink link(clock);
  std::unique_ptr<BytePort> port;
  form.ClosePort();  // the core takes the port in turn with the window
  std::printf("window on %s\n", xvfb > 0 ? "Xvfb" : "the offscreen platform (no display to stall)");
  std::thread([] {
    std::printf("gateway threads run %s\n", RunAheadOfOrdinaryThreads() ? "ahead of ordinary threads (SCHED_FIFO)"
                                                                      : "as ordinary threads (no real-time priority allowed)");
    std::printf("idle processors during operations: %s\n\n",
                ShallowIdle().held() ? "kept out of deep sleep states" : "may sleep deeply (not allowed to ask)");
  }).join();
  std::printf("| operation | pauses (ms) | core (ms) | core ratio | window (ms) | window ratio | window, 2 busy processes | window, display stalled 300 ms | worst gap over its pause as handed to the port (ms): core / window / busy / stalled | the same at the emulator |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  Excesses excesses[4];  // core, window, window beside busy processes, window with the display stalled
  for (const Op& op : Operations()) {
    const std::vector<int64_t> designed = DesignedGaps(op);
    int64_t pauses_us = 0;
    for (int64_t g : designed) pauses_us += g;
    std::vector<Measure> core, window, loaded, stalled;
    for (int run = 0; run < kRuns; ++run) {
      if (!OpenSerialPort(rig.path(), &port).ok()) return 1;
      link.Attach(std::move(port));
      Gateway gw(link);
      rig.Clear();
      Handovers handed;
      handed.Attach(link, clock);
      // On a thread of its own, as the window runs it.
      OpResult result = OpResult::kOk;
      std::thread([&] {
        RunAheadOfOrdinaryThreads();
        ShallowIdle shallow_idle;
        result = op.core(gw, Rom(0));
      }).join();
      if (result != OpResult::kOk) return 1;
      core.push_back(rig.Take(designed, handed, excesses[0]));
      link.on_packet = nullptr;
      link.Close();

      form.Button3Click();
      for (int mode = 0; mode < 3; ++mode) {
        std::vector<pid_t> load = mode == 1 ? StartLoad() : std::vector<pid_t>{};
        std::thread staller;
        if (mode == 2 && xvfb > 0) {
          staller = std::thread([=] {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(20, pauses_us / 4000)));
            kill(xvfb, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
            kill(xvfb, SIGCONT);
          });
        }
        rig.Clear();
        handed.Attach(form.link.serial(), clock);
        op.window(form);
        if (staller.joinable()) staller.join();
        StopLoad(load);
        form.link.serial().on_packet = nullptr;
        Measure m = rig.Take(designed, handed, excesses[mode + 1]);
        (mode == 0 ? window : mode == 1 ? loaded : stalled).push_back(m);
        QCoreApplication::processEvents();
      }
      form.ClosePort();
    }
    Measure c = Median(core), w = Median(window), l = Median(loaded), s = Median(stalled);
    char stall[64] = "–";
    if (xvfb > 0) std::snprintf(stall, sizeof stall, "%.3f", s.ratio);
    std::printf("| %s | %.1f | %.1f | %.3f | %.1f | %.3f | %.3f | %s | %.2f / %.2f / %.2f / %.2f | %.2f / %.2f / %.2f / %.2f |\n",
                op.name, pauses_us / 1000.0, c.wall_ms, c.ratio, w.wall_ms, w.ratio, l.ratio, stall,
                c.worst_host_excess_ms, w.worst_host_excess_ms, l.worst_host_excess_ms, s.worst_host_excess_ms,
                c.worst_excess_ms, w.worst_excess_ms, l.worst_excess_ms, s.worst_excess_ms);
    std::fflush(stdout);
  }
  PrintSummary(excesses, xvfb > 0);
  Form1 = nullptr;
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  return 0;
}
