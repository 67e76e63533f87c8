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

#include "core/adapter_table.h"
#include "core/adapters.h"
#include "core/chips.h"
#include "core/hex_text.h"
#include "core/onewire.h"
#include "core/standard_output.h"
#include "core/option_table.h"
#include "emulator/bus_control.h"
#include "emulator/bus_options.h"
#include "emulator/pty_gateway.h"
#include "os/folders.h"
#include "os/line_input.h"
#include "os/terminal.h"

using namespace corvalen;
using namespace corvalen::emu;

namespace {


void Refuse(const std::string& why) { std::fprintf(stderr, "corvalen-gateway-sim: %s\n", why.c_str()); }

// After the options' rows: the commands --control takes.
constexpr char kControlCommands[] =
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
    "  --help, --version\n";
constexpr size_t kHelpColumn = 25;

constexpr int kMaxCount = 1000000;

bool ParseCount(const std::string& text, int& out) {
  std::optional<int> n = corvalen::ParseCount(text, kMaxCount);
  if (n) out = *n;
  return n.has_value();
}

// N:M, M decimal or 0xHH.
bool ParsePair(const std::string& t, int& a, int& b) {
  size_t colon = t.find(':');
  if (colon == std::string::npos) return false;
  std::string left = t.substr(0, colon), right = t.substr(colon + 1);
  if (right.size() > 2 && right[0] == '0' && (right[1] == 'x' || right[1] == 'X')) {
    std::optional<std::vector<uint8_t>> byte = ParseHexBytes(right.substr(2));
    if (!byte || byte->size() != 1) return false;
    b = (*byte)[0];
    return ParseCount(left, a);
  }
  return ParseCount(left, a) && ParseCount(right, b);
}

struct Options {
  std::string trace_file;
  std::string link;
  std::string control;
  bool help = false, version = false;
};

// The program's options over `pty`'s adapters and bus.
// The adapters a pty serves, as --adapter takes them: "gateway, ds2480b or passive".
std::string SimAdapterWords() {
  const std::vector<Adapter> served = NamedAdapters(AdapterOpening::kSerialPort);
  std::string text;
  for (size_t i = 0; i < served.size(); ++i)
    text += (i == 0 ? "" : i + 1 == served.size() ? " or " : ", ") + AdapterWord(served[i]);
  return text;
}

std::string SimAdapterHelp() {
  std::string text = "what answers on the pty:";
  const std::vector<Adapter> served = NamedAdapters(AdapterOpening::kSerialPort);
  for (size_t i = 0; i < served.size(); ++i) {
    const AdapterEntry& row = AdapterRow(served[i]);
    text += std::string(i == 0 ? " " : i + 1 == served.size() ? " or " : ", ") + AdapterWord(served[i]) + " (" +
            (i == 0 ? std::string("the default") : std::string(row.help)) + ")";
  }
  return WrapText(text + "; an adapter is powered up each time the pty is opened anew, since a pty carries no break",
                  58);
}

std::vector<OptionRow> OptionRows(PtyGateway& pty, Options& o, BusOptions& bus) {
  GatewayFaults& faults = pty.gateway().faults;
  auto count = [](int* field, std::string refusal) {
    return [field, refusal](const std::string& v) -> Result<void> {
      return ParseCount(v, *field) ? Result<void>() : Refused(refusal);
    };
  };
  // N:M into two fields, M at most `max`.
  auto pair = [](int* first, std::function<void(int)> second, int max, std::string refusal) {
    return [=](const std::string& v) -> Result<void> {
      int a = 0, b = 0;
      if (!ParsePair(v, a, b) || b > max) return Refused(refusal);
      *first = a;
      second(b);
      return {};
    };
  };
  std::vector<OptionRow> rows = {
      {.name = "--adapter", .value = "A", .help = SimAdapterHelp(), .refusal = "--adapter takes " + SimAdapterWords(),
       .set = [&pty](const std::string& v) -> Result<void> {
         const std::optional<AdapterChoice> choice = ParseAdapterChoice(v);
         const std::vector<Adapter> served = NamedAdapters(AdapterOpening::kSerialPort);
         if (!choice || choice->automatic ||
             std::find(served.begin(), served.end(), choice->adapter) == served.end())
           return Refused("--adapter takes " + SimAdapterWords() + ", not " + v);
         pty.SetAdapter(choice->adapter);
         return {};
       }},
      {.name = "--powered", .help = "ds2480b: the adapter has its own supply (a USB adapter) and\n"
                                    "keeps its rate and configuration from one opening to the next\n",
       .set = SetFlag(&pty.powered_apart)},
      {.name = "--silent", .help = "ds2480b: the adapter answers nothing\n",
       .set = SetFlag(&pty.ds2480b().faults.silent)},
      {.name = "--garbage", .help = "ds2480b: the adapter answers every byte with junk\n",
       .set = SetFlag(&pty.ds2480b().faults.garbage)},
      {.name = "--no-echo", .help = "passive: nothing comes back (RX not wired)\n",
       .set = SetFlag(&pty.passive().faults.no_echo)},
      {.name = "--shorted", .help = "ds2480b, passive: the 1-Wire bus is held low\n",
       .set = [&pty](const std::string&) -> Result<void> {
         pty.ds2480b().faults.shorted = pty.passive().faults.shorted = true;
         return {};
       }},
      {.name = "--alarm", .help = "ds2480b: devices answer resets with an alarming presence\n",
       .set = SetFlag(&pty.ds2480b().faults.alarm)},
      {.name = "--vpp", .help = "ds2480b: 12 V on its Vpp pin, so that its programming pulse\n"
                                "programs the EPROMs (DS2502, DS2501)\n",
       .set = SetFlag(&pty.ds2480b().vpp)},
  };
  for (OptionRow& row : bus.Rows()) rows.push_back(std::move(row));
  std::vector<OptionRow> rest = {
      {.name = "--no-reply-from", .value = "N", .help = "read packets from packet index N on get no reply\n",
       .refusal = "--no-reply-from takes a number",
       .set = count(&faults.no_reply_from_packet, "--no-reply-from takes a number")},
      {.name = "--late-reply", .value = "N:MS", .help = "the reply to packet N comes MS milliseconds late\n",
       .refusal = "--late-reply takes N:MS",
       .set = pair(&faults.late_reply_packet, [&faults](int b) { faults.late_reply_ms = b; }, INT_MAX,
                   "--late-reply takes N:MS")},
      {.name = "--unsolicited", .value = "N:BYTE", .help = "send BYTE (decimal or 0xHH) unasked after packet N\n",
       .refusal = "--unsolicited takes N:BYTE",
       .set = pair(&faults.unsolicited_after_packet,
                   [&faults](int b) { faults.unsolicited_byte = static_cast<uint8_t>(b); }, 255,
                   "--unsolicited takes N:BYTE")},
      {.name = "--noise", .value = "N:MASK",
       .help = "the byte packet N writes or reads back has the bits of\n"
               "MASK (decimal or 0xHH) flipped on the bus\n",
       .refusal = "--noise takes N:MASK",
       .set = pair(&faults.noisy_packet, [&faults](int b) { faults.noise_mask = static_cast<uint8_t>(b); }, 255,
                   "--noise takes N:MASK")},
      {.name = "--line-gone-after", .value = "N", .help = "the line goes away after N packets\n",
       .refusal = "--line-gone-after takes a number",
       .set = count(&faults.line_gone_after_packets, "--line-gone-after takes a number")},
      {.name = "--trace", .value = "FILE", .help = "write every packet with its time to FILE on exit\n",
       .set = KeepValue(&o.trace_file)},
      {.name = "--link", .value = "PATH", .help = "also make PATH a symbolic link to the pty\n",
       .set = KeepValue(&o.link)},
      {.name = "--control", .value = "PATH",
       .help = "while running, take commands one a line from the named\n"
               "pipe PATH (made if missing, and removed on exit), or\n"
               "from standard input with -; each is carried out\n"
               "between two packets and answered on standard output\n"
               "with one line, \"ok ...\" or \"error: ...\":\n",
       .refusal = "--control takes a named pipe's path, or - for standard input",
       .set = KeepValue(&o.control)},
      {.name = "--help", .set = SetFlag(&o.help)},
      {.name = "--version", .set = SetFlag(&o.version)},
  };
  for (OptionRow& row : rest) rows.push_back(std::move(row));
  return rows;
}

void Usage(std::FILE* out, const OptionTable& table) {
  std::fprintf(out, "usage: corvalen-gateway-sim [options]\n%s%s", table.Help(kHelpColumn).c_str(), kControlCommands);
}

constexpr int kGoOn = -1;

// kGoOn, or the exit code.
int ParseOptions(int argc, char** argv, PtyGateway& pty, Options& o, BusOptions& bus) {
  const OptionTable table(OptionRows(pty, o, bus));
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    if (!OptionTable::IsOption(args[i])) {
      Refuse("unexpected " + args[i]);
      Usage(stderr, table);
      return 2;
    }
    const OptionRow* row = nullptr;
    if (const Result<void> taken = table.Take(args, &i, &row); !taken.ok()) {
      Refuse(taken.reason());
      if (!row) Usage(stderr, table);
      return 2;
    }
    if (o.help) {
      Usage(stdout, table);
      return StandardOutputStatus("corvalen-gateway-sim");
    }
    if (o.version) {
      std::printf("corvalen-gateway-sim %s\n", CORVALEN_VERSION);
      return StandardOutputStatus("corvalen-gateway-sim");
    }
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
  const Result<BusCommand> command = ParseBusCommand(line);
  if (!command.ok()) return "error: " + command.reason();
  // Guarded by the gateway's lock; shared, since a change that waits for a
  // packet outlives this call when the program is stopped meanwhile.
  struct Outcome {
    bool done = false;
    std::string reply;
  };
  auto result = std::make_shared<Outcome>();
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.device().ChangeBus(PtyGateway::NowUs(), [result, c = command.value()](OneWireBus& bus, int64_t now_us) {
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

}  // namespace

int main(int argc, char** argv) {
  PtyGateway pty;
  GatewayEmulator& gw = pty.gateway();
  Options o;
  BusOptions bus([&gw](std::unique_ptr<OneWireDevice> device) -> OneWireDevice& {
    return gw.bus.Add(std::move(device));
  });
  if (int rc = ParseOptions(argc, argv, pty, o, bus); rc != kGoOn) return rc;
  bus.AddDefault();

  // A stop that comes as soon as the path is out still ends the program
  // cleanly, its link removed.
  CatchStopRequests();
  if (const Result<void> started = pty.Start(); !started.ok()) {
    std::fprintf(stderr, "corvalen-gateway-sim: %s\n", started.reason().c_str());
    return 1;
  }
  if (!o.link.empty() && !MakeLink(o.link, pty.path())) return 1;
  // The control is there before the path is printed, so that whoever waits
  // for the path may send commands at once.
  LineInput control;
  bool controlled = !o.control.empty();
  if (o.control == "-") {
    control.OpenStandardInput();
  } else if (controlled) {
    if (const SystemStatus opened = control.OpenNamedPipe(o.control); !opened.ok()) {
      std::fprintf(stderr, "corvalen-gateway-sim: --control %s\n", opened.Text().c_str());
      return 1;
    }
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
