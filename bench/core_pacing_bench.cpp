// The window's device operations as the core runs them, on a real serial
// port, built for Linux and for Windows alike so that the two can be set side
// by side (bench/wine-core-pacing.sh runs both against corvalen-gateway-sim,
// the Windows build under Wine on a COM port mapped to its pty). For each
// operation: its mandated pauses (the same calls on a virtual clock), the
// median wall time of five runs, and the ratio of that time to the pauses
// plus the 1 ms polls that found no reply yet, and how many of those a run had.
// Usage: core_pacing_bench PORT   (a gateway with 3 DS2430 devices)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/gateway.h"
#include "core/ds2430.h"
#include "core/search.h"
#include "emulator/gateway_emulator.h"
#include "emulator/sim_port.h"
#include "os/real_clock.h"
#include "os/serial_port.h"

using namespace corvalen;

namespace {

constexpr int kRuns = 5;
using Step = std::function<OpResult(Gateway&, const RomCode&)>;

struct Op {
  const char* name;
  Step run;
};

OpResult Search(Gateway& gw, const RomCode&) {
  SearchState s;
  s.Start();
  while (!s.search_done) CORVALEN_TRY(SearchPass(gw, s, nullptr));
  return OpResult::kOk;
}

std::vector<RomCode> FindAll(Gateway& gw) {
  std::vector<RomCode> found;
  SearchState s;
  s.Start();
  while (!s.search_done && SearchPass(gw, s, nullptr) == OpResult::kOk) found.push_back(s.search_code);
  return found;
}

// The same calls on a virtual clock, against the codes found on the port.
double PausesMs(const std::vector<RomCode>& codes, const Op& op) {
  VirtualClock clock;
  emu::GatewayEmulator emu;
  for (const RomCode& rom : codes) emu.bus.Add(rom);
  SerialLink link(clock);
  link.Attach(std::make_unique<emu::SimPort>(emu, clock));
  Gateway gw(link);
  if (op.run(gw, codes[0]) != OpResult::kOk) return -1;
  return clock.NowUs() / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: core_pacing_bench PORT\n");
    return 2;
  }
  std::unique_ptr<BytePort> port;
  if (PortOpenResult r = OpenSerialPort(argv[1], &port); !r.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], r.Reason().c_str());
    return 1;
  }
  RunAheadOfOrdinaryThreads();
  ShallowIdle shallow_idle;
  RealClock clock;
  SerialLink link(clock);
  link.Attach(std::move(port));
  Gateway gw(link);
  if (gw.SendSetup() != OpResult::kOk) {
    std::fprintf(stderr, "no gateway on %s\n", argv[1]);
    return 1;
  }
  const std::vector<RomCode> codes = FindAll(gw);
  if (codes.empty()) {
    std::fprintf(stderr, "no device on %s\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> data(ds2430::kDataSize, 0x5A), reg(ds2430::kAppRegisterSize, 0x33);
  const std::string search = "search, " + std::to_string(codes.size()) + " devices";
  const Op ops[] = {
      {search.c_str(), Search},
      {"data read, Read Memory", [](Gateway& g, const RomCode& r) { return ReadDataMemory(g, r, true, 32, nullptr, nullptr); }},
      {"data read, Read Scratchpad", [](Gateway& g, const RomCode& r) { return ReadDataMemory(g, r, false, 32, nullptr, nullptr); }},
      {"data write", [&](Gateway& g, const RomCode& r) { return WriteDataMemory(g, r, data, false, nullptr); }},
      {"data write + copy", [&](Gateway& g, const RomCode& r) { return WriteDataMemory(g, r, data, true, nullptr); }},
      {"register read", [](Gateway& g, const RomCode& r) { return ReadAppRegister(g, r, nullptr, nullptr); }},
      {"register write", [&](Gateway& g, const RomCode& r) { return WriteAppRegister(g, r, reg, false, nullptr); }},
      {"status read", [](Gateway& g, const RomCode& r) { return ReadStatusRegister(g, r, nullptr, nullptr); }},
  };
  std::printf("| operation | pauses (ms) | wall (ms) | ratio | polls that found no reply |\n|---|---:|---:|---:|---:|\n");
  for (const Op& op : ops) {
    const double pauses = PausesMs(codes, op);
    std::vector<double> walls, ratios;
    const int64_t polls_before = link.empty_polls;
    for (int run = 0; run < kRuns; ++run) {
      const int64_t polls = link.empty_polls;
      const auto start = std::chrono::steady_clock::now();
      if (op.run(gw, codes[0]) != OpResult::kOk) {
        std::fprintf(stderr, "%s failed\n", op.name);
        return 1;
      }
      const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      walls.push_back(wall);
      ratios.push_back(wall / (pauses + static_cast<double>(link.empty_polls - polls)));
    }
    std::sort(walls.begin(), walls.end());
    std::sort(ratios.begin(), ratios.end());
    std::printf("| %s | %.1f | %.1f | %.3f | %.1f |\n", op.name, pauses, walls[kRuns / 2], ratios[kRuns / 2],
                static_cast<double>(link.empty_polls - polls_before) / kRuns);
    std::fflush(stdout);
  }
  return 0;
}
