// Adapter benchmark: the same operations through the gateway, a DS2480B and
// a passive adapter, each emulated on a pseudo-terminal (the emulators give
// every answer at the time the adapter's own wire and bus would), opened by
// the real serial code: the transactions alone, in this process, medians of
// five runs. Whole commands beside OWFS's: bench/versus_owfs.py.
//
//   build/bench/adapter_bench     (about a minute)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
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
  return 0;
}
