// Fast-mode benchmark: the gateway firmware's own instructions on the
// simulated board (simavr, in step with wall time), each operation through
// its packets at 115200 baud and through its frames at 115200 and 1 Mbaud,
// at standard speed and at overdrive (on a bus of 2.2 kOhm and 200 pF), each
// beside the floor the bus itself sets: the resets and slots the rig
// counted, at their shortest, and the chips' programming times.
//
//   build/bench/fast_mode_bench     (about four minutes)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/adapters.h"
#include "core/chip_memory.h"
#include "core/ds2430.h"
#include "core/framed_gateway.h"
#include "core/search.h"
#include "emulator/eeprom_devices.h"
#include "jobs/connect.h"
#include "os/real_clock.h"
#include "os/serial_port.h"
#include "rig/avr_rig.h"

using namespace corvalen;

namespace {

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct Mode {
  const char* name;
  GatewayMode mode;
  int baud;
  bool overdrive;
};

struct Figure {
  double ms = 0, floor_ms = 0;
  int64_t faults = 0;
};

// A board with `devices` DS2430s and one DS28EC20, started in `m`.
class Bench {
 public:
  Bench(const Mode& m, int ds2430s) {
    if (const Result<void> loaded = board_.Load(CORVALEN_FIRMWARE); !loaded.ok())
      throw std::runtime_error(loaded.reason());
    for (int i = 0; i < ds2430s; ++i) board_.AddDevice(emu::MakeRom(0x1000 + 0x1357 * i));
    ds28ec20_ = emu::MakeFamilyRom(0x43, 0x2020);
    board_.AddChip(*ChipForFamily(0x43), ds28ec20_);
    board_.set_boot_ms(0);
    if (m.overdrive) {
      board_.set_pullup_ohms(2200);
      board_.set_bus_pf(200);
    }
    if (const Result<void> started = board_.Start(); !started.ok()) throw std::runtime_error(started.reason());
    std::unique_ptr<BytePort> port;
    if (!OpenSerialPort(board_.path(), &port).ok()) throw std::runtime_error("cannot open the board's pty");
    link_.Attach(std::move(port));
    BusChoice choice;
    choice.mode = m.mode;
    choice.fast_baud = m.baud;
    choice.overdrive = m.overdrive;
    if (const BusResult<BusConnection> c = StartBus(link_, choice, clock_.NowUs(), 0); !c.ok())
      throw std::runtime_error(c.reason());
    if (m.mode == GatewayMode::kFast && link_.framed.baud != m.baud) throw std::runtime_error("the rate was not taken");
    bus_ = NewBusMaster(link_);
    ds2430_ = emu::MakeRom(0x1000);
  }

  // Runs `op` once; its wall time, the bus's floor for what it did, and
  // the faults the board counted meanwhile.
  Figure Time(const std::function<bool()>& op, int copies_ms = 0) {
    const rig::RigStats before = Stats();
    const int64_t faults_before = Faults();
    const double start = NowMs();
    if (!op()) throw std::runtime_error("an operation failed: " + bus_->cause());
    Figure f;
    f.ms = NowMs() - start;
    const rig::RigStats after = Stats();
    const double od_resets = static_cast<double>(after.overdrive_resets - before.overdrive_resets);
    const double od_slots = static_cast<double>(after.overdrive_slots - before.overdrive_slots);
    const double resets = static_cast<double>(after.resets - before.resets) - od_resets;
    const double slots = static_cast<double>(after.time_slots - before.time_slots) - od_slots;
    // A reset's 480 us low and 480 us high, a slot's 60 us and 1 us of
    // recovery; at overdrive 48 + 48 and 6 + 1.
    f.floor_ms = (resets * 960 + slots * 61 + od_resets * 96 + od_slots * 7) / 1000.0 + copies_ms;
    f.faults = Faults() - faults_before;
    return f;
  }

  BusMaster& bus() { return *bus_; }
  const RomCode& ds2430() const { return ds2430_; }
  const RomCode& ds28ec20() const { return ds28ec20_; }

 private:
  rig::RigStats Stats() {
    std::lock_guard<std::mutex> lock(board_.mutex());
    return board_.stats();
  }
  int64_t Faults() {
    std::lock_guard<std::mutex> lock(board_.mutex());
    return board_.faults().Total();
  }

  rig::AvrRig board_;
  RealClock clock_;
  SerialLink link_{clock_};
  std::unique_ptr<BusMaster> bus_;
  RomCode ds2430_{}, ds28ec20_{};
};

bool SearchAllOk(BusMaster& bus, int expected) {
  SearchState s;
  int found = 0;
  const OpResult r = SearchAll(bus, s, nullptr, [&](OpResult pass, const SearchState&) {
    found += pass == OpResult::kOk;
    return pass == OpResult::kOk;
  });
  return r == OpResult::kOk && found == expected;
}

void Row(const char* what, const Mode& m, const Figure& f) {
  std::printf("| %s | %s | %.1f | %.1f | %.2f | %lld |\n", what, m.name, f.ms, f.floor_ms, f.ms / f.floor_ms,
              static_cast<long long>(f.faults));
  std::fflush(stdout);
}

}  // namespace

int main() {
  const Mode modes[] = {
      {"packets, 115200", GatewayMode::kSpec, 115200, false},
      {"frames, 115200", GatewayMode::kFast, 115200, false},
      {"frames, 1 M", GatewayMode::kFast, 1000000, false},
      {"frames, 1 M, overdrive", GatewayMode::kFast, 1000000, true},
  };
  std::printf("| operation | mode | wall (ms) | bus floor (ms) | over the floor | faults |\n");
  std::printf("|---|---|---:|---:|---:|---:|\n");
  const ChipDescription& ec20 = *ChipForFamily(0x43);
  for (const Mode& m : modes) {
    {
      Bench one(m, 0);
      Row("search, 1 device", m, one.Time([&] { return SearchAllOk(one.bus(), 1); }));
    }
    Bench b(m, 9);
    Row("search, 10 devices", m, b.Time([&] { return SearchAllOk(b.bus(), 10); }));
    Row("DS2430 read", m, b.Time([&] {
      return ReadDataMemory(b.bus(), b.ds2430(), true, 32, nullptr, nullptr) == OpResult::kOk;
    }));
    Row("DS2430 write + copy", m, b.Time([&] {
      return WriteDataMemory(b.bus(), b.ds2430(), std::vector<uint8_t>(32, 0x5A), true, nullptr) == OpResult::kOk;
    }, ds2430::kProgrammingMs));
    Row("DS28EC20 whole read", m, b.Time([&] {
      return ReadChipMemory(b.bus(), ec20, b.ds28ec20(), 0, ec20.memory_size, nullptr, nullptr) == OpResult::kOk;
    }));
    const int pages = ec20.memory_size / ec20.page_size;
    Row("DS28EC20 whole write", m, b.Time([&] {
      return WriteChipMemory(b.bus(), ec20, b.ds28ec20(), 0, std::vector<uint8_t>(ec20.memory_size, 0xA5),
                             ProtectionConsent::kWithheld, nullptr) == OpResult::kOk;
    }, pages * ec20.programming_ms));
  }
  return 0;
}
