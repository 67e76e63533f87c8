// Two more pacing figures, by hand (about half a minute):
//  - the core's transactions through corvalen-avr-rig, the gateway firmware
//    on the simulated board in step with wall time: a data read and a search
//    of 10 devices, against their mandated pauses and the polls that found
//    no reply yet;
//  - corvalen-cli as a process over the gateway emulator's pty: a scan of 10
//    devices, a read, and a write with backup, copy and verification, against
//    the pauses of everything the command sends (its search included).
//    With CORVALEN_CLI_EXE, CORVALEN_WINE_RUN and WINEPREFIX set (as the
//    Windows build's tests set them: build-windows/corvalen-cli.exe,
//    build-windows/wine-run, build-windows/wine-prefix), these rows run the
//    Windows build under Wine instead, on a COM port mapped to the pty.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/gateway.h"
#include "core/ds2430.h"
#include "core/search.h"
#include "emulator/pty_gateway.h"
#include "emulator/sim_port.h"
#include "os/real_clock.h"
#include "os/serial_port.h"
#include "rig/avr_rig.h"

using namespace corvalen;

namespace {

constexpr int kRuns = 5;

RomCode Rom(int i) { return emu::MakeRom(0x3000 + 0x1F1 * static_cast<uint64_t>(i)); }

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

OpResult SearchBus(Gateway& gw, const RomCode&) {
  SearchState s;
  return SearchAll(gw, s, nullptr, [](OpResult r, const SearchState&) { return r == OpResult::kOk; });
}

OpResult ReadEeprom(Gateway& gw, const RomCode& rom) { return ReadDataMemory(gw, rom, true, 32, nullptr, nullptr); }

// Mandated time of a sequence: the same calls on a virtual clock.
double PausesMs(int devices, const std::vector<std::function<OpResult(Gateway&, const RomCode&)>>& steps) {
  VirtualClock clock;
  emu::GatewayEmulator emu;
  for (int i = 0; i < devices; ++i) emu.bus.Add(Rom(i));
  SerialLink link(clock);
  link.Attach(std::make_unique<emu::SimPort>(emu, clock));
  Gateway gw(link);
  for (const auto& step : steps) {
    if (step(gw, Rom(0)) != OpResult::kOk) std::abort();
  }
  return clock.NowUs() / 1000.0;
}

void BoardRow(const char* name, int devices, const std::function<OpResult(Gateway&, const RomCode&)>& op) {
  rig::AvrRig board;
  if (const Result<void> loaded = board.Load(CORVALEN_FIRMWARE); !loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.reason().c_str());
    std::exit(1);
  }
  for (int i = 0; i < devices; ++i) board.AddDevice(Rom(i));
  board.set_boot_ms(0);
  if (!board.Start().ok()) std::exit(1);
  RealClock clock;
  SerialLink link(clock);
  std::unique_ptr<BytePort> port;
  if (!OpenSerialPort(board.path(), &port).ok()) std::exit(1);
  link.Attach(std::move(port));
  Gateway gw(link);
  std::vector<double> ratios, walls;
  const double pauses = PausesMs(devices, {op});
  for (int run = 0; run < kRuns; ++run) {
    const int64_t polls = link.empty_polls;
    const auto start = std::chrono::steady_clock::now();
    if (op(gw, Rom(0)) != OpResult::kOk) std::exit(1);
    const double wall = Ms(std::chrono::steady_clock::now() - start);
    walls.push_back(wall);
    ratios.push_back(wall / (pauses + (link.empty_polls - polls)));
  }
  std::sort(walls.begin(), walls.end());
  std::sort(ratios.begin(), ratios.end());
  std::lock_guard<std::mutex> lock(board.mutex());
  std::printf("| %s | %.1f | %.1f | %.3f | %lld | %.1f |\n", name, pauses, walls[kRuns / 2], ratios[kRuns / 2],
              static_cast<long long>(board.faults().Total()), board.stats().max_lag_ms);
}

double RunCli(const std::vector<std::string>& args) {
  std::fflush(stdout);  // or the child prints our buffered lines again
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "corvalen-cli failed\n");
    std::exit(1);
  }
  return Ms(std::chrono::steady_clock::now() - start);
}

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The command that runs the command line: corvalen-cli on the pty, or
// corvalen-cli.exe under Wine on a COM port of the prefix mapped to it
// (`link` is that mapping, removed by the caller).
std::vector<std::string> CliCommand(const std::string& pty, std::string* link) {
  const std::string exe = Setting("CORVALEN_CLI_EXE");
  if (exe.empty()) return {CORVALEN_CLI, "--port", pty, "--backup-dir", "/tmp/corvalen-bench-backups"};
  for (int n = 40; n < 256; ++n) {
    const std::string candidate = Setting("WINEPREFIX") + "/dosdevices/com" + std::to_string(n);
    if (symlink(pty.c_str(), candidate.c_str()) == 0) {
      *link = candidate;
      return {Setting("CORVALEN_WINE_RUN"), exe, "--port", "COM" + std::to_string(n), "--backup-dir",
              "Z:\\tmp\\corvalen-bench-backups"};
    }
  }
  std::fprintf(stderr, "no free COM port in the Wine prefix\n");
  std::exit(1);
}

void CliRow(const char* name, int devices, const std::vector<std::string>& command, double pauses) {
  emu::PtyGateway pty;
  for (int i = 0; i < devices; ++i) pty.gateway().bus.Add(Rom(i));
  if (!pty.Start().ok()) std::exit(1);
  std::string link;
  const std::vector<std::string> cli = CliCommand(pty.path(), &link);
  std::vector<double> walls, spans;
  for (int run = 0; run < kRuns; ++run) {
    {
      std::lock_guard<std::mutex> lock(pty.mutex());
      pty.gateway().ClearTrace();
    }
    std::vector<std::string> args = cli;
    args.insert(args.end(), {"--boot-wait", "0", "--quiet"});
    args.insert(args.end(), command.begin(), command.end());
    walls.push_back(RunCli(args));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lock(pty.mutex());
    const auto& t = pty.gateway().trace;
    spans.push_back((t.back().time_us - t.front().time_us) / 1000.0);
  }
  if (!link.empty()) unlink(link.c_str());
  std::sort(walls.begin(), walls.end());
  std::sort(spans.begin(), spans.end());
  std::printf("| %s | %.1f | %.1f | %.3f | %.1f |\n", name, pauses, spans[kRuns / 2], spans[kRuns / 2] / pauses,
              walls[kRuns / 2]);
}

}  // namespace

int main() {
  std::printf("Through corvalen-avr-rig (the firmware in simavr, in step with wall time):\n\n");
  std::printf("| operation | pauses (ms) | wall (ms) | ratio | timing faults | board's largest lag (ms) |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  BoardRow("data read, Read Memory", 1, ReadEeprom);
  BoardRow("search, 10 devices", 10, SearchBus);

  // What the command line sends: the set-up packet, a search, then its work.
  const std::vector<uint8_t> data(32, 0x5A);
  auto backup_write_verify = [&](Gateway& gw, const RomCode& rom) {
    CORVALEN_TRY(ReadEeprom(gw, rom));
    CORVALEN_TRY(WriteDataMemory(gw, rom, data, false, nullptr));
    CORVALEN_TRY(CopyScratchpad(gw, rom));
    return ReadEeprom(gw, rom);
  };
  const std::string hex(64, 'A');
  std::printf("\n%s over the emulator's pty (span: first to last packet; the command's\n"
              "wall time adds the process start and the port's opening):\n\n",
              Setting("CORVALEN_CLI_EXE").empty() ? "corvalen-cli" : "corvalen-cli.exe under Wine");
  std::printf("| command | pauses (ms) | span (ms) | ratio | command (ms) |\n|---|---:|---:|---:|---:|\n");
  CliRow("scan, 10 devices", 10, {"scan"}, PausesMs(10, {SearchBus}) - 1);
  CliRow("read", 1, {"read"}, PausesMs(1, {SearchBus, ReadEeprom}) - 1);
  CliRow("write: backup, write, copy, verify", 1, {"write", "--hex", hex},
         PausesMs(1, {SearchBus, backup_write_verify}) - 1);
  return 0;
}
