// What each chip's whole-memory operations take through the gateway, by hand
// (about a minute): a read of the data memory and a write of all of it (every
// scratchpad written, read back, copied and its outcome checked), each
//  - on a virtual clock: the pauses the transactions themselves call for;
//  - over the gateway emulator's pty in real time;
//  - through corvalen-avr-rig, the gateway firmware on the simulated board in
//    step with wall time, with the chip decoding the slots from the pin (its
//    timing faults counted).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/chip_memory.h"
#include "core/gateway.h"
#include "core/chips.h"
#include "emulator/gateway_emulator.h"
#include "emulator/pty_gateway.h"
#include "emulator/sim_port.h"
#include "os/real_clock.h"
#include "os/serial_port.h"
#include "rig/avr_rig.h"

using namespace corvalen;

namespace {

constexpr int kRuns = 3;

using Op = std::function<OpResult(Gateway&, const ChipDescription&, const RomCode&)>;

OpResult ReadAll(Gateway& gw, const ChipDescription& chip, const RomCode& rom) {
  return ReadChipMemory(gw, chip, rom, 0, chip.memory_size, nullptr, nullptr);
}

OpResult WriteAll(Gateway& gw, const ChipDescription& chip, const RomCode& rom) {
  std::vector<uint8_t> data(chip.memory_size);
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 13 + 5);
  return WriteChipMemory(gw, chip, rom, 0, data, ProtectionConsent::kWithheld, nullptr);
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Check(OpResult r, const char* what) {
  if (r == OpResult::kOk) return;
  std::fprintf(stderr, "%s failed (%d)\n", what, static_cast<int>(r));
  std::exit(1);
}

double VirtualMs(const ChipDescription& chip, const RomCode& rom, const Op& op) {
  VirtualClock clock;
  emu::GatewayEmulator emu;
  emu.bus.Add(emu::MakeDevice(chip, rom));
  SerialLink link(clock);
  link.Attach(std::make_unique<emu::SimPort>(emu, clock));
  Gateway gw(link);
  Check(op(gw, chip, rom), "on the virtual clock");
  return clock.NowUs() / 1000.0;
}

// The fastest of kRuns over `port`.
double WallMs(std::unique_ptr<BytePort> port, const ChipDescription& chip, const RomCode& rom, const Op& op) {
  RealClock clock;
  SerialLink link(clock);
  link.Attach(std::move(port));
  Gateway gw(link);
  Check(gw.SendSetup(), "the set-up packet");
  double best = 1e18;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Check(op(gw, chip, rom), chip.name);
    best = std::min(best, Ms(std::chrono::steady_clock::now() - start));
  }
  return best;
}

double EmulatorMs(const ChipDescription& chip, const RomCode& rom, const Op& op) {
  emu::PtyGateway pty;
  pty.gateway().bus.Add(emu::MakeDevice(chip, rom));
  std::unique_ptr<BytePort> port;
  const Result<void> started = pty.Start();
  if (!started.ok() || !OpenSerialPort(pty.path(), &port).ok()) {
    std::fprintf(stderr, "the emulator's pty: %s\n", started.reason().c_str());
    std::exit(1);
  }
  return WallMs(std::move(port), chip, rom, op);
}

double BoardMs(const ChipDescription& chip, const RomCode& rom, const Op& op, int64_t* faults) {
  rig::AvrRig board;
  if (const Result<void> loaded = board.Load(CORVALEN_FIRMWARE); !loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.reason().c_str());
    std::exit(1);
  }
  board.AddChip(chip, rom);
  board.set_boot_ms(0);
  std::unique_ptr<BytePort> port;
  const Result<void> started = board.Start();
  if (!started.ok() || !OpenSerialPort(board.path(), &port).ok()) {
    std::fprintf(stderr, "the board: %s\n", started.reason().c_str());
    std::exit(1);
  }
  const double ms = WallMs(std::move(port), chip, rom, op);
  std::lock_guard<std::mutex> lock(board.mutex());
  *faults = board.faults().Total();
  return ms;
}

}  // namespace

int main() {
  struct Row {
    uint8_t family;
    const char* what;
    Op op;
  };
  const Row rows[] = {
      {0x14, "read", ReadAll},  {0x14, "write", WriteAll}, {0x2D, "read", ReadAll}, {0x2D, "write", WriteAll},
      {0x23, "read", ReadAll},  {0x23, "write", WriteAll}, {0x43, "read", ReadAll}, {0x43, "write", WriteAll},
      {0x09, "read", ReadAll},
  };
  std::printf("| chip | operation | bytes | pauses (ms) | emulator (ms) | board (ms) | board's timing faults |\n"
              "|---|---|---:|---:|---:|---:|---:|\n");
  for (const Row& row : rows) {
    const ChipDescription& chip = *ChipForFamily(row.family);
    const RomCode rom = emu::MakeFamilyRom(chip.family, 0x4242);
    int64_t faults = 0;
    const double pauses = VirtualMs(chip, rom, row.op);
    const double emulator = EmulatorMs(chip, rom, row.op);
    const double board = BoardMs(chip, rom, row.op, &faults);
    std::printf("| %s | %s | %d | %.1f | %.1f | %.1f | %lld |\n", chip.name, row.what, chip.memory_size, pauses,
                emulator, board, static_cast<long long>(faults));
    std::fflush(stdout);
  }
  return 0;
}
