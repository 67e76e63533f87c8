// Adapter benchmark: the same operations through the gateway, a DS2480B and
// a passive adapter, each emulated on a pseudo-terminal (the emulators give
// every answer at the time the adapter's own wire and bus would), opened by
// the real serial code; then OWFS reading the same DS2431 through the same
// emulated DS2480B and passive adapter (owserver, with owread timed), for a
// ratio. Medians of five runs. OWFS's clients get the tcdrain that waits as
// a UART would (tests/support/slow_tcdrain.c), which this tool does not need.
//
//   build/bench/adapter_bench     (about a minute)
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/adapters.h"
#include "core/chip_memory.h"
#include "core/ds2430.h"
#include "core/search.h"
#include "emulator/pty_gateway.h"
#include "jobs/connect.h"
#include "os/real_clock.h"
#include "os/serial_port.h"

using namespace corvalen;

namespace {

constexpr int kRuns = 5;

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double TimeMs(const std::function<bool()>& op) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const double start = NowMs();
    if (!op()) throw std::runtime_error("an operation failed");
    times.push_back(NowMs() - start);
  }
  return Median(times);
}

const RomCode kDs2431 = emu::MakeFamilyRom(0x2D, 0x2431);

// Ten devices: nine DS2430s and a DS2431.
void Populate(emu::OneWireBus& bus) {
  for (int i = 0; i < 9; ++i) bus.Add(emu::MakeRom(0x1000 + 0x1357 * i));
  bus.AddChip(kDs2431);
}

struct Row {
  std::string adapter;
  double search10, ds2430_read, ds2430_write, ds2431_read, ds2431_write;
};

Row Measure(Adapter adapter, AdapterChoice choice, const std::string& name) {
  emu::PtyGateway pty(adapter);
  Populate(pty.gateway().bus);
  if (const Result<void> started = pty.Start(); !started.ok()) throw std::runtime_error(started.reason());
  std::unique_ptr<BytePort> port;
  if (!OpenSerialPort(pty.path(), &port).ok()) throw std::runtime_error("cannot open " + pty.path());
  RealClock clock;
  SerialLink link(clock);
  link.Attach(std::move(port));
  const BusResult<BusConnection> started = StartBus(link, {choice}, clock.NowUs(), 0);
  if (!started.ok()) throw std::runtime_error(started.reason());
  const BusConnection& connection = started.value();
  std::unique_ptr<BusMaster> bus = NewBusMaster(link);
  const RomCode ds2430 = pty.gateway().bus.devices[0]->rom();
  const ChipDescription& chip2431 = *ChipForFamily(0x2D);
  const std::vector<uint8_t> data32(32, 0x5A), data128(128, 0xA5);
  Row row{name + (connection.description.empty() ? "" : " (" + connection.description + ")"), 0, 0, 0, 0, 0};
  row.search10 = TimeMs([&] {
    SearchState s;
    int found = 0;
    const OpResult r = SearchAll(*bus, s, nullptr, [&](OpResult pass, const SearchState&) {
      found += pass == OpResult::kOk;
      return pass == OpResult::kOk;
    });
    return r == OpResult::kOk && found == 10;
  });
  row.ds2430_read = TimeMs([&] { return ReadDataMemory(*bus, ds2430, true, 32, nullptr, nullptr) == OpResult::kOk; });
  row.ds2430_write = TimeMs([&] { return WriteDataMemory(*bus, ds2430, data32, true, nullptr) == OpResult::kOk; });
  row.ds2431_read = TimeMs(
      [&] { return ReadChipMemory(*bus, chip2431, kDs2431, 0, 128, nullptr, nullptr) == OpResult::kOk; });
  row.ds2431_write = TimeMs([&] {
    return WriteChipMemory(*bus, chip2431, kDs2431, 0, data128, ProtectionConsent::kWithheld, nullptr) ==
           OpResult::kOk;
  });
  return row;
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

pid_t Spawn(std::vector<std::string> argv, bool quiet) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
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

// owread of the DS2431's whole memory through owserver on the emulated
// adapter, uncached; the median of five, each owread a process of its own.
double OwfsRead(Adapter adapter, const std::string& shim, const std::string& extra = {}) {
  emu::PtyGateway pty(adapter);
  Populate(pty.gateway().bus);
  if (const Result<void> started = pty.Start(); !started.ok()) throw std::runtime_error(started.reason());
  const std::string port = std::to_string(FreeTcpPort());
  const std::string device = adapter == Adapter::kDs2480b ? "-d" : "--passive=" + pty.path();
  std::vector<std::string> argv = {"/usr/bin/env", "LD_PRELOAD=" + shim, "/usr/bin/owserver", device};
  if (adapter == Adapter::kDs2480b) argv.push_back(pty.path());
  for (const char* a : {"-p", "", "--foreground"}) argv.push_back(a);
  argv[argv.size() - 2] = port;
  if (!extra.empty()) argv.push_back(extra);
  const pid_t server = Spawn(argv, true);
  const std::string path = "/uncached/2D." + RomHex(kDs2431).substr(2, 12) + "/memory";
  const std::vector<std::string> read = {"/usr/bin/env", "LD_PRELOAD=" + shim, "/usr/bin/owread", "-s", port, path};
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = Wait(Spawn(read, true)) == 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  double ms = -1;
  if (up) ms = TimeMs([&] { return Wait(Spawn(read, true)) == 0; });
  kill(server, SIGTERM);
  Wait(server);
  return ms;
}

}  // namespace

int main() {
  std::printf("Each figure: the median of %d runs, in ms, through each adapter's emulator on a pty.\n\n", kRuns);
  std::printf("| adapter | search, 10 devices | DS2430 read | DS2430 write + copy | DS2431 whole read (128 B) | DS2431 whole write |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  std::vector<Row> rows = {Measure(Adapter::kGateway, AdapterChoice::kGateway, "gateway"),
                           Measure(Adapter::kDs2480b, AdapterChoice::kDs2480b, "DS2480B"),
                           Measure(Adapter::kPassive, AdapterChoice::kPassive, "passive")};
  for (const Row& r : rows) {
    std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f |\n", r.adapter.c_str(), r.search10, r.ds2430_read,
                r.ds2430_write, r.ds2431_read, r.ds2431_write);
  }
  std::printf("\nOWFS reading the same DS2431 through the same emulated adapter (owread, uncached, a process each):\n\n");
  std::printf("| adapter | Corvalen (ms) | owread (ms) | Corvalen / owread |\n|---|---:|---:|---:|\n");
  const std::string shim = CORVALEN_SLOW_TCDRAIN;
  struct Case {
    Adapter adapter;
    const Row& ours;
    const char* owfs_options;
    const char* label;
  } cases[] = {
      {Adapter::kDs2480b, rows[1], "", "DS2480B, owserver at its default 9600 baud"},
      {Adapter::kDs2480b, rows[1], "--baud=115200", "DS2480B, owserver --baud=115200"},
      {Adapter::kPassive, rows[2], "", "passive adapter"},
  };
  for (const Case& c : cases) {
    const double owfs = OwfsRead(c.adapter, shim, c.owfs_options);
    if (owfs < 0) {
      std::printf("| %s | %.1f | owserver did not answer | |\n", c.label, c.ours.ds2431_read);
    } else {
      std::printf("| %s | %.1f | %.1f | %.2f |\n", c.label, c.ours.ds2431_read, owfs, c.ours.ds2431_read / owfs);
    }
  }
  return 0;
}
