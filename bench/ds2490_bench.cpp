// DS2490 benchmark: a search of ten devices, a DS2431's whole read and
// write and a DS28EC20's whole read through the DS2490 emulator, three ways:
// in process on a virtual clock (the bus time the emulator models for each
// slot, reset and strong pull-up, with EP1 polled each millisecond: the
// adapter's own time), the same run's wall time (this program's software
// cost only, no bus and no USB), and through umockdev with the real libusb
// port on the wall clock (the emulator running in step with it); beside
// OWFS (owserver -u) doing the same work through the same emulated
// adapter, owdir and owread timed as processes. Medians of three runs.
//
//   build/bench/ds2490_bench     (about half a minute)
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/chip_memory.h"
#include "core/chips.h"
#include "core/ds2490_master.h"
#include "core/hex_text.h"
#include "core/onewire.h"
#include "core/search.h"
#include "emulator/ds2430_device.h"
#include "emulator/ds2490_emulator.h"
#include "emulator/ds2490_port.h"
#include "emulator/onewire_bus.h"
#include "os/real_clock.h"
#include "os/usb_port.h"
#include "support/umockdev_ds2490.h"

using namespace corvalen;

namespace {

constexpr int kRuns = 3;
constexpr char kChildVariable[] = "CORVALEN_DS2490_BENCH_CHILD";
const RomCode kDs2431 = emu::MakeFamilyRom(0x2D, 0x2431);
const RomCode kDs28ec20 = emu::MakeFamilyRom(0x43, 0x2820);

double WallMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Ten devices: eight DS2430s, the DS2431 and the DS28EC20.
void Populate(emu::OneWireBus& bus) {
  for (int i = 0; i < 8; ++i) bus.Add(emu::MakeRom(0x1000 + 0x1357 * i));
  bus.AddChip(kDs2431);
  bus.AddChip(kDs28ec20);
}

struct Figures {
  double search10 = 0, ds2431_read = 0, ds2431_write = 0, ds28ec20_read = 0;
};

// Each operation's median on `clock`, in ms; `wall`, when given, gets the
// medians on the wall clock of the same runs.
Figures Measure(BusMaster& bus, Clock& clock, Figures* wall = nullptr) {
  const ChipDescription& ds2431 = *ChipForFamily(0x2D);
  const ChipDescription& ds28ec20 = *ChipForFamily(0x43);
  const std::vector<uint8_t> data(ds2431.memory_size, 0xA5);
  const std::vector<std::function<bool()>> ops = {
      [&] {
        SearchState s;
        int found = 0;
        const OpResult r = SearchAll(bus, s, nullptr, [&](OpResult pass, const SearchState&) {
          found += pass == OpResult::kOk;
          return pass == OpResult::kOk;
        });
        return r == OpResult::kOk && found == 10;
      },
      [&] { return ReadChipMemory(bus, ds2431, kDs2431, 0, ds2431.memory_size, nullptr, nullptr) == OpResult::kOk; },
      [&] {
        return WriteChipMemory(bus, ds2431, kDs2431, 0, data, ProtectionConsent::kWithheld, nullptr) == OpResult::kOk;
      },
      [&] {
        return ReadChipMemory(bus, ds28ec20, kDs28ec20, 0, ds28ec20.memory_size, nullptr, nullptr) == OpResult::kOk;
      },
  };
  Figures f;
  Figures w;
  double* fo[] = {&f.search10, &f.ds2431_read, &f.ds2431_write, &f.ds28ec20_read};
  double* wo[] = {&w.search10, &w.ds2431_read, &w.ds2431_write, &w.ds28ec20_read};
  for (size_t k = 0; k < ops.size(); ++k) {
    std::vector<double> times, walls;
    for (int i = 0; i < kRuns; ++i) {
      const int64_t start = clock.NowUs();
      const double wall_start = WallMs();
      if (!ops[k]()) throw std::runtime_error("an operation failed: " + bus.cause());
      times.push_back((clock.NowUs() - start) / 1000.0);
      walls.push_back(WallMs() - wall_start);
    }
    *fo[k] = Median(times);
    *wo[k] = Median(walls);
  }
  if (wall) *wall = w;
  return f;
}

void PrintRow(const char* what, const Figures& f) {
  std::printf("| %s | %.1f | %.1f | %.1f | %.1f |\n", what, f.search10, f.ds2431_read, f.ds2431_write,
              f.ds28ec20_read);
}

// The run under umockdev: the figures on stdout, one line.
int Child() {
  SystemStatus status;
  std::unique_ptr<UsbPort> port = OpenDs2490Port(UsbPlace{}, &status);
  if (!port) {
    std::fprintf(stderr, "%s\n", status.Text().c_str());
    return 1;
  }
  RealClock clock;
  if (const BusResult<AdapterInfo> started = StartDs2490(*port, clock); !started.ok()) {
    std::fprintf(stderr, "%s\n", started.reason().c_str());
    return 1;
  }
  Ds2490Master bus(*port, clock);
  const Figures f = Measure(bus, clock);
  std::printf("%f %f %f %f\n", f.search10, f.ds2431_read, f.ds2431_write, f.ds28ec20_read);
  return 0;
}

int FreeTcpPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// Starts `argv`; with `out`, its standard output goes to that descriptor,
// else with its errors to /dev/null.
pid_t Spawn(std::vector<std::string> argv, int out = -1) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(out >= 0 ? out : null, 1);
    if (out < 0) dup2(null, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Under(const test::UmockdevDs2490& usb, std::vector<std::string> argv) {
  std::vector<std::string> all = {"/usr/bin/env"};
  for (const std::string& e : usb.Environment()) all.push_back(e);
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

Figures ThroughLibusb() {
  emu::OneWireBus wire;
  Populate(wire);
  emu::Ds2490Emulator adapter(wire);
  test::UmockdevDs2490 usb(adapter);
  if (!usb.ok()) throw std::runtime_error(usb.error());
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw std::runtime_error("cannot find this program");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("no pipe");
  const pid_t child = Spawn(Under(usb, {std::string(kChildVariable) + "=1", std::string(self, n)}), pipe_fds[1]);
  close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(pipe_fds[0]);
  if (Wait(child) != 0) throw std::runtime_error("the run through libusb failed");
  Figures f;
  if (std::sscanf(text.c_str(), "%lf %lf %lf %lf", &f.search10, &f.ds2431_read, &f.ds2431_write, &f.ds28ec20_read) != 4)
    throw std::runtime_error("the run through libusb printed " + text);
  return f;
}

// OWFS through the same emulated DS2490: owdir of the uncached root (a
// search), owread of each memory, owwrite of the DS2431's, a process each.
Figures ThroughOwfs() {
  emu::OneWireBus wire;
  Populate(wire);
  emu::Ds2490Emulator adapter(wire);
  test::UmockdevDs2490 usb(adapter);
  if (!usb.ok()) throw std::runtime_error(usb.error());
  const std::string port = std::to_string(FreeTcpPort());
  const pid_t server = Spawn(Under(usb, {"/usr/bin/owserver", "-u", "-p", port, "--foreground"}));
  const auto name = [](const RomCode& rom) { return RomHex(rom).substr(0, 2) + "." + RomHex(rom).substr(2, 12); };
  const std::vector<std::string> dir = {"/usr/bin/owdir", "-s", port, "/uncached/"};
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = Wait(Spawn(dir)) == 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Figures f;
  if (up) {
    const auto time = [](const std::vector<std::string>& argv) {
      std::vector<double> t;
      for (int i = 0; i < kRuns; ++i) {
        const double start = WallMs();
        if (Wait(Spawn(argv)) != 0) return -1.0;
        t.push_back(WallMs() - start);
      }
      return Median(t);
    };
    f.search10 = time(dir);
    f.ds2431_read = time({"/usr/bin/owread", "-s", port, "/uncached/" + name(kDs2431) + "/memory"});
    f.ds2431_write = time({"/usr/bin/owwrite", "-s", port, "/" + name(kDs2431) + "/memory", std::string(128, 'Z')});
    f.ds28ec20_read = time({"/usr/bin/owread", "-s", port, "/uncached/" + name(kDs28ec20) + "/memory"});
  }
  kill(server, SIGTERM);
  Wait(server);
  if (!up) throw std::runtime_error("owserver -u did not answer");
  return f;
}

}  // namespace

int main() {
  if (std::getenv(kChildVariable)) return Child();
  try {
    std::printf("Medians of %d runs, ms; ten devices on the bus (eight DS2430s, a DS2431, a DS28EC20).\n\n", kRuns);
    std::printf("| through the DS2490 emulator | search, 10 devices | DS2431 whole read (128 B) | DS2431 whole write |"
                " DS28EC20 whole read (2560 B) |\n|---|---:|---:|---:|---:|\n");
    emu::OneWireBus wire;
    Populate(wire);
    emu::Ds2490Emulator adapter(wire);
    VirtualClock clock;
    emu::Ds2490Port port(adapter, clock);
    if (const BusResult<AdapterInfo> started = StartDs2490(port, clock); !started.ok())
      throw std::runtime_error(started.reason());
    Ds2490Master bus(port, clock);
    Figures software;
    const Figures modelled = Measure(bus, clock, &software);
    PrintRow("Corvalen, the emulator's bus time (in process, virtual clock)", modelled);
    PrintRow("Corvalen, software cost only (the same runs' wall time)", software);
    PrintRow("Corvalen through libusb and umockdev (wall clock)", ThroughLibusb());
    PrintRow("OWFS: owserver -u, owdir / owread / owwrite (wall clock, a process each)", ThroughOwfs());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ds2490_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
