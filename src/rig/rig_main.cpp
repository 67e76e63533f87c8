// corvalen-avr-rig: the gateway firmware on a simulated Arduino with 1-Wire
// memories on its 1-Wire pin. Prints the pty's path, serves until stopped,
// and prints the fault counters on SIGUSR1 and on exit.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/chips.h"
#include "core/hex_text.h"
#include "core/onewire.h"
#include "core/option_table.h"
#include "core/standard_output.h"
#include "emulator/bus_options.h"
#include "os/data_files.h"
#include "os/terminal.h"
#include "rig/avr_rig.h"

using namespace corvalen;
using namespace corvalen::rig;

namespace {

constexpr char kFirmwareName[] = "corvalen-gateway.hex";

// The firmware shipped with the rig: under firmware/ in the working folder,
// beside the program (a build folder) or in the installed data folder.
std::string DefaultFirmware() {
  const std::string found = FindDataFile(std::string("firmware/") + kFirmwareName, ProgramFolder());
  return found.empty() ? kFirmwareName : found;
}

void PrintReport(AvrRig& rig) {
  std::lock_guard<std::mutex> lock(rig.mutex());
  const TimingFaults f = rig.faults();
  const RigStats& s = rig.stats();
  std::fprintf(stderr,
      "faults: %s\n"
      "bus: %llu resets, %llu slots; serial: %llu in, %llu out, %llu boot loader replies, "
      "%llu board resets, %llu bytes the firmware found flagged\n"
      "pace: %.1f s simulated in %.1f s, %.0f%% of it simulating, lag at most %.2f ms%s\n",
      FaultText(f).c_str(),
      (unsigned long long)s.resets, (unsigned long long)s.time_slots,
      (unsigned long long)s.bytes_in, (unsigned long long)s.bytes_out,
      (unsigned long long)s.boot_replies, (unsigned long long)s.board_resets,
      (unsigned long long)s.rx_errors,
      rig.now_us() / 1e6, s.wall_s, s.wall_s > 0 ? 100 * s.run_s / s.wall_s : 0.0,
      s.max_lag_ms, rig.crashed() ? "; the firmware crashed" : "");
}

struct Options {
  std::string firmware;
  int boot_ms = 1000;
  int bus_pf = 470;
  int pullup_ohms = 4700;
  int clock_ppm = 10000;
  bool realtime = true;
  bool vpp = false;
  bool help = false, version = false;
};

std::vector<OptionRow> OptionRows(Options& o, emu::BusOptions& bus) {
  auto count = [](int* field, int least, std::string refusal) {
    return [=](const std::string& v) -> Result<void> {
      std::optional<int> n = corvalen::ParseCount(v, 100000);
      if (!n || *n < least) return Refused(refusal);
      *field = *n;
      return {};
    };
  };
  std::vector<OptionRow> rows = {
      {.name = "--firmware", .value = "FILE",
       .help = std::string("the gateway firmware (ELF or Intel hex) for the ATmega328P (default:\n"
                           "firmware/") + kFirmwareName + " beside this program, or in ../share/corvalen)\n",
       .set = KeepValue(&o.firmware)},
  };
  for (OptionRow& row : bus.Rows()) rows.push_back(std::move(row));
  std::vector<OptionRow> rest = {
      {.name = "--boot-ms", .value = "MS",
       .help = "boot loader time after the port is opened (default 1000;\n"
               "0: opening the port does not reset the board)\n",
       .refusal = "--boot-ms takes a number", .set = count(&o.boot_ms, 0, "--boot-ms takes a number")},
      {.name = "--bus-pf", .value = "PF", .help = "the 1-Wire bus's capacitance on its pull-up (default 470)\n",
       .refusal = "--bus-pf takes a number", .set = count(&o.bus_pf, 0, "--bus-pf takes a number")},
      {.name = "--pullup", .value = "OHMS",
       .help = "the pull-up (default 4700; overdrive needs 2200 or less, and a\n"
               "bus of about 250 pF or less)\n",
       .refusal = "--pullup takes a number", .set = count(&o.pullup_ohms, 1, "--pullup takes a number")},
      {.name = "--clock-ppm", .value = "PPM",
       .help = "how far the board's clock may be off; every timing must hold\n"
               "across it (default 10000: 1 %)\n",
       .refusal = "--clock-ppm takes a number", .set = count(&o.clock_ppm, 0, "--clock-ppm takes a number")},
      {.name = "--no-throttle", .help = "run as fast as the host allows, not in step with wall time\n",
       .set = SetFlag(&o.realtime, false)},
      {.name = "--vpp", .help = "the Vpp circuit's 12 V supply is fitted: the firmware's programming\n"
                                "pulse programs the EPROMs (DS2502, DS2501); without it a pulse\n"
                                "leaves the line at 5 V and is counted\n",
       .set = SetFlag(&o.vpp)},
      {.name = "--help", .set = SetFlag(&o.help)},
      {.name = "--version", .set = SetFlag(&o.version)},
  };
  for (OptionRow& row : rest) rows.push_back(std::move(row));
  return rows;
}

void Usage(std::FILE* out, const OptionTable& table) {
  std::fprintf(out, "usage: corvalen-avr-rig [options]\n%s  --help, --version\n", table.Help(19).c_str());
}

// -1 to go on, else the exit code.
int Parse(int argc, char** argv, Options& o, emu::BusOptions& bus) {
  const OptionTable table(OptionRows(o, bus));
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const OptionRow* row = nullptr;
    const Result<void> taken =
        OptionTable::IsOption(args[i]) ? table.Take(args, &i, &row) : Refused("unexpected " + args[i]);
    if (!taken.ok()) {
      std::fprintf(stderr, "corvalen-avr-rig: %s\n", taken.reason().c_str());
      if (!row) Usage(stderr, table);
      return 2;
    }
    if (o.help) {
      Usage(stdout, table);
      return corvalen::StandardOutputStatus("corvalen-avr-rig");
    }
    if (o.version) {
      std::printf("corvalen-avr-rig %s\n", CORVALEN_VERSION);
      return corvalen::StandardOutputStatus("corvalen-avr-rig");
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  AvrRig rig;
  emu::BusOptions bus([&rig](std::unique_ptr<emu::OneWireDevice> device) -> emu::OneWireDevice& {
    return rig.Add(std::move(device));
  });
  if (int rc = Parse(argc, argv, o, bus); rc >= 0) return rc;
  if (o.firmware.empty()) o.firmware = DefaultFirmware();
  bus.AddDefault();

  if (const Result<void> loaded = rig.Load(o.firmware); !loaded.ok()) {
    std::fprintf(stderr, "corvalen-avr-rig: %s\n", loaded.reason().c_str());
    return 1;
  }
  rig.set_boot_ms(o.boot_ms);
  rig.set_realtime(o.realtime);
  rig.set_pullup_ohms(o.pullup_ohms);
  rig.set_bus_pf(o.bus_pf);
  rig.set_clock_ppm(o.clock_ppm);
  rig.set_vpp(o.vpp);

  // Signals are taken here, never by the serving thread.
  HoldStopRequests();
  if (const Result<void> started = rig.Start(); !started.ok()) {
    std::fprintf(stderr, "corvalen-avr-rig: %s\n", started.reason().c_str());
    return 1;
  }
  std::printf("%s\n", rig.path().c_str());
  std::fflush(stdout);
  WaitForStop([&] { PrintReport(rig); });
  rig.Stop();
  PrintReport(rig);
  return 0;
}
