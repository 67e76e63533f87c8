// corvalen-gateway-sim: a simulated gateway with 1-Wire memory chips (DS2430,
// DS2431/DS28E07, DS2433, DS28EC20, DS2502, DS2501) on a pseudo-terminal,
// or the same chips behind a DS2480B or a passive UART adapter. Prints the
// pty's path, then serves until stopped.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <cctype>
#include <climits>
#include <vector>

#include "core/chips.h"
#include "core/hex_text.h"
#include "core/onewire.h"
#include "core/standard_output.h"
#include "emulator/bus_control.h"
#include "emulator/pty_gateway.h"
#include "os/folders.h"
#include "os/line_input.h"
#include "os/terminal.h"

using namespace corvalen;
using namespace corvalen::emu;

namespace {


int Refuse(const char* why) {
  std::fprintf(stderr, "corvalen-gateway-sim: %s\n", why);
  return 2;
}

void Usage(std::FILE* out) {
  std::fprintf(out,
      "usage: corvalen-gateway-sim [options]\n"
      "  --adapter A            what answers on the pty: gateway (default), ds2480b (a\n"
      "                         DS9097U: powered up each time the pty is opened anew,\n"
      "                         since a pty carries no break) or passive (a DS9097-style\n"
      "                         UART adapter, which echoes every byte as the bus saw it)\n"
      "  --silent               ds2480b: the adapter answers nothing\n"
      "  --garbage              ds2480b: the adapter answers every byte with junk\n"
      "  --no-echo              passive: nothing comes back (RX not wired)\n"
      "  --shorted              ds2480b, passive: the 1-Wire bus is held low\n"
      "  --alarm                ds2480b: devices answer resets with an alarming presence\n"
      "  --devices N            N devices with generated codes, of the chip --chip named\n"
      "                         before it (default 2 DS2430s)\n"
      "  --chip NAME            the chip of the devices added after it: ds2430, ds2431,\n"
      "                         ds28e07, ds2433, ds28ec20, ds2502, ds2501; without it a\n"
      "                         --rom code's family names the chip (a DS2430 for others)\n"
      "  --rom CODE             add a device with this code, in any form corvalen-cli's\n"
      "                         --rom takes: 16 hex digits, 14 and the CRC is added,\n"
      "                         OWFS's 14.D4C3B2A10000, Linux w1's 14-0000a1b2c3d4\n"
      "  --data HEX             memory of the last device added, from address 0 (up to\n"
      "                         its memory size: 32 bytes on a DS2430)\n"
      "  --registers HEX        the last device's protection registers (DS2431: from\n"
      "                         0080h, DS28EC20: from 0A00h) or status memory (DS2502,\n"
      "                         DS2501)\n"
      "  --bad-crc              the last device added has a code whose CRC fails\n"
      "  --leave SLOTS          the last device added leaves the bus after SLOTS slots\n"
      "  --copy-fails           the last device added accepts copies but its memory\n"
      "                         keeps its bytes (a worn-out chip)\n"
      "  --locked HEX           the last device added, a DS2430, has its register\n"
      "                         locked with HEX\n"
      "  --no-reply-from N      read packets from packet index N on get no reply\n"
      "  --late-reply N:MS      the reply to packet N comes MS milliseconds late\n"
      "  --unsolicited N:BYTE   send BYTE (decimal or 0xHH) unasked after packet N\n"
      "  --noise N:MASK         the byte packet N writes or reads back has the bits of\n"
      "                         MASK (decimal or 0xHH) flipped on the bus\n"
      "  --line-gone-after N    the line goes away after N packets\n"
      "  --trace FILE           write every packet with its time to FILE on exit\n"
      "  --link PATH            also make PATH a symbolic link to the pty\n"
      "  --control PATH         while running, take commands one a line from the named\n"
      "                         pipe PATH (made if missing, and removed on exit), or\n"
      "                         from standard input with -; each is carried out\n"
      "                         between two packets and answered on standard output\n"
      "                         with one line, \"ok ...\" or \"error: ...\":\n"
      "    add [CHIP] ROM [data HEX] [registers HEX] [locked HEX] [copy-fails [N]]\n"
      "                         a device arrives (one that was there before comes\n"
      "                         back with its memory); copy-fails N: its next N\n"
      "                         copies do not take, without N none does\n"
      "    remove ROM | remove all\n"
      "                         the device, or every one, leaves the bus\n"
      "    leave-after ROM SLOTS  the device leaves after SLOTS more time slots\n"
      "    list                 the devices on the bus\n"
      "                         ROM: 16 hex digits (or 14), 14.D4C3B2A10000 (OWFS) or\n"
      "                         14-0000a1b2c3d4 (Linux w1); # begins a comment\n"
      "  --help, --version\n");
}

constexpr int kMaxCount = 1000000;

bool ParseCount(const std::string& text, int& out) {
  std::optional<int> n = corvalen::ParseCount(text, kMaxCount);
  if (n) out = *n;
  return n.has_value();
}

bool ParsePair(const char* text, int& a, int& b) {
  std::string t = text;
  size_t colon = t.find(':');
  if (colon == std::string::npos) return false;
  std::string left = t.substr(0, colon), right = t.substr(colon + 1);
  if (right.size() > 2 && right[0] == '0' && (right[1] == 'x' || right[1] == 'X')) {
    std::optional<std::vector<uint8_t>> byte = ParseHexBytes(right.substr(2));
    if (!byte || byte->size() != 1) return false;
    b = (*byte)[0];
    return ParseCount(left.c_str(), a);
  }
  return ParseCount(left.c_str(), a) && ParseCount(right.c_str(), b);
}

struct Options {
  int generated = -1;
  const ChipDescription* generated_chip = nullptr;
  const ChipDescription* chip = nullptr;  // the last --chip
  std::string trace_file;
  std::string link;
  std::string control;
  Adapter adapter = Adapter::kGateway;
};

constexpr int kGoOn = -1;

int AddDevice(const char* text, GatewayEmulator& gw, const Options& o, OneWireDevice*& last) {
  const Result<RomCode> rom = DeviceRom(text, o.chip);
  if (!rom.ok()) return Refuse(("--rom: " + rom.reason()).c_str());
  last = o.chip ? &gw.bus.Add(MakeDevice(*o.chip, rom.value())) : &gw.bus.AddChip(rom.value());
  return kGoOn;
}

int ApplyContents(const std::string& opt, const std::vector<uint8_t>& bytes, OneWireDevice& last) {
  if (opt == "--locked") {
    if (!LockRegister(last, bytes)) return Refuse("--locked is for a DS2430");
  } else if (opt == "--data") {
    SetMemory(last, bytes);
  } else if (!SetRegisters(last, bytes)) {
    return Refuse("--registers is for a DS2431, DS28EC20, DS2502 or DS2501");
  }
  return kGoOn;
}

// Options that describe a device: they act on the last one added.
int ApplyDeviceOption(const std::string& opt, const char* (*next)(), GatewayEmulator& gw, const Options& o,
                      OneWireDevice*& last) {
  int n = 0;
  if (opt == "--rom") return AddDevice(next(), gw, o, last);
  if (!last) return Refuse((opt + " needs a device (--rom) before it").c_str());
  if (opt == "--data" || opt == "--locked" || opt == "--registers") {
    std::optional<std::vector<uint8_t>> bytes = ParseHexBytes(next());
    if (!bytes) return Refuse((opt + " takes hex digits, two a byte").c_str());
    return ApplyContents(opt, *bytes, *last);
  }
  if (opt == "--bad-crc") {
    RomCode rom = last->rom();
    rom[7] = static_cast<uint8_t>(~Crc8(rom.data(), 7));
    last->SetRom(rom);
  } else if (opt == "--leave") {
    if (!ParseCount(next(), n)) return Refuse("--leave takes a number");
    last->LeaveAfterSlots(n);
  } else if (opt == "--copy-fails") {
    if (!FailCopies(*last, -1)) return Refuse("--copy-fails is for a chip that copies a scratchpad");
  }
  return kGoOn;
}

int ApplyFaultOption(const std::string& opt, const char* (*next)(), GatewayFaults& faults) {
  int a = 0, b = 0;
  if (opt == "--no-reply-from") {
    if (!ParseCount(next(), faults.no_reply_from_packet)) return Refuse("--no-reply-from takes a number");
  } else if (opt == "--late-reply") {
    if (!ParsePair(next(), a, b)) return Refuse("--late-reply takes N:MS");
    faults.late_reply_packet = a;
    faults.late_reply_ms = b;
  } else if (opt == "--unsolicited") {
    if (!ParsePair(next(), a, b) || b > 255) return Refuse("--unsolicited takes N:BYTE");
    faults.unsolicited_after_packet = a;
    faults.unsolicited_byte = static_cast<uint8_t>(b);
  } else if (opt == "--noise") {
    if (!ParsePair(next(), a, b) || b > 255) return Refuse("--noise takes N:MASK");
    faults.noisy_packet = a;
    faults.noise_mask = static_cast<uint8_t>(b);
  } else if (opt == "--line-gone-after") {
    if (!ParseCount(next(), faults.line_gone_after_packets)) return Refuse("--line-gone-after takes a number");
  }
  return kGoOn;
}

bool LinksTo(const std::string& link, const std::string& target) { return SymbolicLinkTarget(link) == target; }

// Makes `link` point to the pty. Only a symbolic link already there is
// replaced (an earlier run's); a file or a device of that name is left alone.
bool MakeLink(const std::string& link, const std::string& target) {
  if (FileStatus made = PointSymbolicLink(link, target); !made.ok()) {
    std::fprintf(stderr, "corvalen-gateway-sim: %s: %s\n", link.c_str(), made.Reason().c_str());
    return false;
  }
  return true;
}

// Carries out one control line between two packets and gives its reply
// ("" for a blank or comment line). Waits while a packet is half received.
std::string RunControlLine(PtyGateway& pty, const std::string& line) {
  if (IsBlankControlLine(line)) return "";
  std::string error;
  std::optional<BusCommand> command = ParseBusCommand(line, &error);
  if (!command) return "error: " + error;
  // Guarded by the gateway's lock; shared, since a change that waits for a
  // packet outlives this call when the program is stopped meanwhile.
  struct Outcome {
    bool done = false;
    std::string reply;
  };
  auto result = std::make_shared<Outcome>();
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.device().ChangeBus(PtyGateway::NowUs(), [result, c = *command](OneWireBus& bus, int64_t now_us) {
      result->reply = ApplyBusCommand(c, bus, now_us);
      result->done = true;
    });
  }
  while (!StopRequested()) {
    {
      std::lock_guard<std::mutex> lock(pty.mutex());
      if (result->done) return result->reply;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return "error: stopped before the change could be made";
}

int g_argc = 0;
char** g_argv = nullptr;
int g_arg = 0;

// The value of the option at g_arg; a missing one ends the program.
const char* NextValue() {
  if (g_arg + 1 >= g_argc) {
    std::fprintf(stderr, "corvalen-gateway-sim: %s needs a value\n", g_argv[g_arg]);
    std::exit(2);
  }
  return g_argv[++g_arg];
}

int ParseOptions(PtyGateway& pty, Options& o) {
  GatewayEmulator& gw = pty.gateway();
  OneWireDevice* last = nullptr;
  for (g_arg = 1; g_arg < g_argc; ++g_arg) {
    const std::string opt = g_argv[g_arg];
    int rc = kGoOn;
    if (opt == "--adapter") {
      const std::string name = NextValue();
      if (name == "gateway") o.adapter = Adapter::kGateway;
      else if (name == "ds2480b") o.adapter = Adapter::kDs2480b;
      else if (name == "passive") o.adapter = Adapter::kPassive;
      else rc = Refuse(("--adapter takes gateway, ds2480b or passive, not " + name).c_str());
      pty.SetAdapter(o.adapter);
    } else if (opt == "--silent") {
      pty.ds2480b().faults.silent = true;
    } else if (opt == "--garbage") {
      pty.ds2480b().faults.garbage = true;
    } else if (opt == "--no-echo") {
      pty.passive().faults.no_echo = true;
    } else if (opt == "--alarm") {
      pty.ds2480b().faults.alarm = true;
    } else if (opt == "--shorted") {
      pty.ds2480b().faults.shorted = pty.passive().faults.shorted = true;
    } else if (opt == "--devices") {
      if (!ParseCount(NextValue(), o.generated)) rc = Refuse("--devices takes a number");
      o.generated_chip = o.chip;
    } else if (opt == "--chip") {
      const char* name = NextValue();
      o.chip = ChipByName(name);
      if (!o.chip) rc = Refuse(("--chip takes one of " + ChipNameList() + ", not " + name).c_str());
    } else if (opt == "--rom" || opt == "--data" || opt == "--locked" || opt == "--registers" ||
               opt == "--bad-crc" || opt == "--leave" || opt == "--copy-fails") {
      rc = ApplyDeviceOption(opt, NextValue, gw, o, last);
    } else if (opt == "--no-reply-from" || opt == "--late-reply" || opt == "--unsolicited" ||
               opt == "--noise" || opt == "--line-gone-after") {
      rc = ApplyFaultOption(opt, NextValue, gw.faults);
    } else if (opt == "--trace") {
      o.trace_file = NextValue();
    } else if (opt == "--link") {
      o.link = NextValue();
    } else if (opt == "--control") {
      o.control = NextValue();
      if (o.control.empty()) rc = Refuse("--control takes a named pipe's path, or - for standard input");
    } else if (opt == "--help") {
      Usage(stdout);
      rc = StandardOutputStatus("corvalen-gateway-sim");
    } else if (opt == "--version") {
      std::printf("corvalen-gateway-sim %s\n", CORVALEN_VERSION);
      rc = StandardOutputStatus("corvalen-gateway-sim");
    } else {
      std::fprintf(stderr, "corvalen-gateway-sim: unknown option %s\n", opt.c_str());
      Usage(stderr);
      rc = 2;
    }
    if (rc != kGoOn) return rc;
  }
  return kGoOn;
}

}  // namespace

int main(int argc, char** argv) {
  PtyGateway pty;
  GatewayEmulator& gw = pty.gateway();
  Options o;
  g_argc = argc;
  g_argv = argv;
  if (int rc = ParseOptions(pty, o); rc != kGoOn) return rc;
  if (o.generated < 0 && gw.bus.devices.empty()) o.generated = 2;
  for (int i = 0; i < o.generated; ++i) {
    const uint64_t serial = 0x100000 + 0x10101 * static_cast<uint64_t>(i);
    if (o.generated_chip) gw.bus.Add(MakeDevice(*o.generated_chip, MakeFamilyRom(o.generated_chip->family, serial)));
    else gw.bus.Add(MakeRom(serial));
  }

  // A stop that comes as soon as the path is out still ends the program
  // cleanly, its link removed.
  CatchStopRequests();
  std::string error;
  if (!pty.Start(&error)) {
    std::fprintf(stderr, "corvalen-gateway-sim: %s\n", error.c_str());
    return 1;
  }
  if (!o.link.empty() && !MakeLink(o.link, pty.path())) return 1;
  // The control is there before the path is printed, so that whoever waits
  // for the path may send commands at once.
  LineInput control;
  bool controlled = !o.control.empty();
  if (o.control == "-") {
    control.OpenStandardInput();
  } else if (controlled && !control.OpenNamedPipe(o.control, &error)) {
    std::fprintf(stderr, "corvalen-gateway-sim: --control %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", pty.path().c_str());
  std::fflush(stdout);

  while (!StopRequested()) {
    if (!controlled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::vector<std::string> lines;
    controlled = control.ReadLines(50, &lines);
    for (const std::string& line : lines) {
      const std::string reply = RunControlLine(pty, line);
      if (reply.empty()) continue;
      std::printf("%s\n", reply.c_str());
      std::fflush(stdout);
    }
  }
  control.Close();
  pty.Stop();
  if (!o.link.empty() && LinksTo(o.link, pty.path())) RemoveName(o.link);
  if (!o.trace_file.empty()) std::ofstream(o.trace_file) << gw.TraceText();
  return 0;
}
