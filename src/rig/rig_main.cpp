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
#include "core/standard_output.h"
#include "emulator/onewire_bus.h"
#include "os/data_files.h"
#include "os/terminal.h"
#include "rig/avr_rig.h"

using namespace corvalen;
using namespace corvalen::rig;

namespace {

constexpr char kFirmwareName[] = "corvalen-gateway.hex";

void Usage(std::FILE* out) {
  std::fprintf(out,
      "usage: corvalen-avr-rig [options]\n"
      "  --firmware FILE  the gateway firmware (ELF or Intel hex) for the ATmega328P (default:\n"
      "                   firmware/%s beside this program, or in ../share/corvalen)\n"
      "  --devices N      N devices with generated codes, of the chip --chip named\n"
      "                   before it (default 2 DS2430s when no --rom)\n"
      "  --chip NAME      the chip of the devices added after it, one of\n"
      "                   %s;\n"
      "                   without it a --rom code's family names the chip (a DS2430\n"
      "                   for others)\n"
      "  --rom CODE       add a device with this code, in any form corvalen-cli's\n"
      "                   --rom takes: 16 hex digits, 14 and the CRC is added,\n"
      "                   OWFS's 14.D4C3B2A10000, Linux w1's 14-0000a1b2c3d4\n"
      "  --boot-ms MS     boot loader time after the port is opened (default 1000;\n"
      "                   0: opening the port does not reset the board)\n"
      "  --bus-pf PF      the 1-Wire bus's capacitance on its pull-up (default 470)\n"
      "  --pullup OHMS    the pull-up (default 4700; overdrive needs 2200 or less, and a\n"
      "                   bus of about 250 pF or less)\n"
      "  --clock-ppm PPM  how far the board's clock may be off; every timing must hold\n"
      "                   across it (default 10000: 1 %%)\n"
      "  --no-throttle    run as fast as the host allows, not in step with wall time\n"
      "  --help, --version\n",
      kFirmwareName, ChipNameList().c_str());
}

bool ParseCount(const std::string& text, int* out) {
  std::optional<int> n = corvalen::ParseCount(text, 100000);
  if (n) *out = *n;
  return n.has_value();
}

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

struct Device {
  const ChipDescription* chip;  // null: the code's family names it
  RomCode rom;
};

struct Options {
  std::string firmware;
  std::vector<Device> devices;
  const ChipDescription* chip = nullptr;  // the last --chip
  int generated = 0;  // devices with generated codes so far
  bool bus_given = false;  // by --devices (0 included) or --rom
  int boot_ms = 1000;
  int bus_pf = 470;
  int pullup_ohms = 4700;
  int clock_ppm = 10000;
  bool realtime = true;
};

// `n` devices of `chip` (null: DS2430s), their serial numbers counted on
// from the devices generated before.
void AddGenerated(Options& o, const ChipDescription* chip, int n) {
  for (int i = 0; i < n; ++i, ++o.generated) {
    const uint64_t serial = 0x100000 + 0x10101 * static_cast<uint64_t>(o.generated);
    o.devices.push_back({chip, chip ? emu::MakeFamilyRom(chip->family, serial) : emu::MakeRom(serial)});
  }
}

// -1 to go on, else the exit code.
int Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    const bool takes_value = opt == "--firmware" || opt == "--devices" || opt == "--rom" || opt == "--boot-ms" ||
                             opt == "--bus-pf" || opt == "--pullup" || opt == "--clock-ppm" || opt == "--chip";
    if (takes_value && i + 1 >= argc) {
      std::fprintf(stderr, "corvalen-avr-rig: %s needs a value\n", opt.c_str());
      return 2;
    }
    const std::string value = takes_value ? argv[++i] : "";
    std::optional<RomCode> rom;
    if (opt == "--firmware") {
      o.firmware = value;
    } else if (opt == "--chip") {
      if (!(o.chip = ChipByName(value))) {
        std::fprintf(stderr, "corvalen-avr-rig: --chip takes one of %s, not %s\n", ChipNameList().c_str(),
                     value.c_str());
        return 2;
      }
    } else if (int n = 0; opt == "--devices" && ParseCount(value, &n)) {
      AddGenerated(o, o.chip, n);
      o.bus_given = true;
    } else if (opt == "--devices" ||
               (opt == "--boot-ms" && !ParseCount(value, &o.boot_ms)) ||
               (opt == "--bus-pf" && !ParseCount(value, &o.bus_pf)) ||
               (opt == "--pullup" && (!ParseCount(value, &o.pullup_ohms) || o.pullup_ohms == 0)) ||
               (opt == "--clock-ppm" && !ParseCount(value, &o.clock_ppm))) {
      std::fprintf(stderr, "corvalen-avr-rig: %s takes a number\n", opt.c_str());
      return 2;
    } else if (opt == "--rom") {
      const Result<RomCode> given = emu::DeviceRom(value, o.chip);
      if (!given.ok()) {
        std::fprintf(stderr, "corvalen-avr-rig: --rom: %s\n", given.reason().c_str());
        return 2;
      }
      o.devices.push_back({o.chip, given.value()});
      o.bus_given = true;
    } else if (opt == "--no-throttle") {
      o.realtime = false;
    } else if (opt == "--help") {
      Usage(stdout);
      return corvalen::StandardOutputStatus("corvalen-avr-rig");
    } else if (opt == "--version") {
      std::printf("corvalen-avr-rig %s\n", CORVALEN_VERSION);
      return corvalen::StandardOutputStatus("corvalen-avr-rig");
    } else if (!takes_value) {
      std::fprintf(stderr, "corvalen-avr-rig: unknown option %s\n", opt.c_str());
      Usage(stderr);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int rc = Parse(argc, argv, o); rc >= 0) return rc;
  if (o.firmware.empty()) o.firmware = DefaultFirmware();
  if (!o.bus_given) AddGenerated(o, nullptr, 2);

  AvrRig rig;
  std::string error;
  if (!rig.Load(o.firmware, &error)) {
    std::fprintf(stderr, "corvalen-avr-rig: %s\n", error.c_str());
    return 1;
  }
  for (const Device& d : o.devices) {
    const ChipDescription* chip = d.chip ? d.chip : ChipForFamily(d.rom[0]);
    if (chip) rig.AddChip(*chip, d.rom);
    else rig.AddDevice(d.rom);
  }
  rig.set_boot_ms(o.boot_ms);
  rig.set_realtime(o.realtime);
  rig.set_pullup_ohms(o.pullup_ohms);
  rig.set_bus_pf(o.bus_pf);
  rig.set_clock_ppm(o.clock_ppm);

  // Signals are taken here, never by the serving thread.
  HoldStopRequests();
  if (!rig.Start(&error)) {
    std::fprintf(stderr, "corvalen-avr-rig: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", rig.path().c_str());
  std::fflush(stdout);
  WaitForStop([&] { PrintReport(rig); });
  rig.Stop();
  PrintReport(rig);
  return 0;
}
