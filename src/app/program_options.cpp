#include "app/program_options.h"

#include <cstdio>

#include "core/adapter_table.h"
#include "core/option_table.h"
#include "core/standard_output.h"
#include "os/folders.h"

namespace corvalen {

namespace {

constexpr char kUsageHead[] =
    "usage: corvalen [--port NAME] [--gateway-mode spec|auto|fast] [--lang ru|en]\n"
    "Reads, edits and writes 1-Wire EEPROMs (DS2430, DS2431, DS2433, DS28EC20...)\n"
    "through a serial gateway or adapter.\n";
// The usage speaks the system it runs on.
constexpr char kUsageTail[] =
    "  --help, --version\n"
#ifdef _WIN32
    "See also corvalen-cli --help for scripts and production lines.\n";
#else
    "Qt's options (-platform NAME, -style NAME, -reverse...) are taken too.\n"
    "See also corvalen-cli(1) for scripts and production lines.\n";
#endif
constexpr size_t kHelpColumn = 16;
constexpr size_t kHelpWidth = 58;

// The adapters a port field may name before the port, as the window's
// list of ports offers them, from the adapter table: a serial adapter
// before any serial port, a DS2490 before its USB place, a DS2482 before
// its I2C bus (Linux only), each also before SIM.
std::string PortAdapterHelp() {
  std::string text;
  for (const AdapterEntry& row : AdapterTable()) {
    if (!row.named() || row.boots) continue;
    const std::string word(row.words[0]);
    switch (row.opens) {
      case AdapterOpening::kSerialPort: text += word + ":PORT, "; break;
#ifdef _WIN32
      case AdapterOpening::kUsbDevice:
      case AdapterOpening::kI2cBus: text += word + ":SIM, "; break;
#else
      case AdapterOpening::kUsbDevice: text += word + ":usb, " + word + ":usb:BUS:DEV, "; break;
      case AdapterOpening::kI2cBus: text += word + ":/dev/i2c-N[@ADDR][:CH], "; break;
#endif
    }
  }
  if (text.size() >= 2) text.erase(text.size() - 2);
  return WrapText(text + " or auto:PORT (each tried in turn) name the adapter on the port; fast:PORT asks for "
                         "--gateway-mode auto on it",
                  kHelpWidth);
}

std::vector<OptionRow> OptionRows(ProgramOptions& o) {
  std::vector<OptionRow> rows = {
      {.name = "--port", .value = "NAME",
#ifdef _WIN32
       .help = std::string("the port to connect to: COM1.. as Device Manager lists it\n"
                           "under Ports (COM & LPT), or SIM for the built-in simulated\n"
                           "gateway.\n") +
               PortAdapterHelp(),
#else
       .help = std::string("the port to connect to: COM1.., a device path such as\n"
                           "/dev/ttyUSB0 or /dev/serial/by-id/..., or SIM for the\n"
                           "built-in simulated gateway.\n") +
               PortAdapterHelp(),
#endif
       .set = KeepValue(&o.port)},
      {.name = "--gateway-mode", .value = "M",
       .help = "spec (the default): the gateway's packets alone, as\n"
               "designed; auto: our firmware's framed mode when the gateway\n"
               "answers a probe for it made of packets; fast: the framed\n"
               "mode or an error. A port written fast:PORT asks for auto\n"
               "on that connection\n",
       .refusal = "--gateway-mode takes spec, auto or fast",
       .set = [&o](const std::string& v) -> Result<void> {
         if (v != "spec" && v != "auto" && v != "fast") return Refused("--gateway-mode takes spec, auto or fast");
         o.gateway_mode = v;
         return {};
       }},
      {.name = "--lang", .value = "L",
       .help = "the window's language: ru (the default) or en; without\n"
               "it, the environment's CORVALEN_LANG (ru or en) chooses\n",
       .refusal = "--lang takes ru or en",
       .set = [&o](const std::string& v) -> Result<void> {
         if (!ParseLanguage(v)) return Refused("--lang takes ru or en");
         o.lang = v;
         return {};
       }},
      {.name = "--help", .alias = "-h", .set = [&o](const std::string&) -> Result<void> {
         o.action = ProgramOptions::kHelp;
         return {};
       }},
      {.name = "--version", .set = [&o](const std::string&) -> Result<void> {
         o.action = ProgramOptions::kVersion;
         return {};
       }},
  };
  // Qt's own options are left to Qt.
  for (const char* name : {"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
                           "-qwindowicon", "-qwindowtitle", "-style", "-stylesheet", "-display", "-geometry",
                           "-session"})
    rows.push_back({.name = name, .value = "VALUE"});
  for (const char* name : {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"}) rows.push_back({.name = name});
  return rows;
}

std::string Usage() {
  ProgramOptions o;
  return kUsageHead + OptionTable(OptionRows(o)).Help(kHelpColumn) + kUsageTail;
}

}  // namespace

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
  ProgramOptions o;
  const OptionTable table(OptionRows(o));
  for (size_t i = 0; i < args.size(); ++i) {
    const Result<void> taken = OptionTable::IsOption(args[i]) ? table.Take(args, &i) : Refused("unexpected " + args[i]);
    if (!taken.ok()) {
      ProgramOptions refused;
      refused.action = ProgramOptions::kError;
      refused.error = taken.reason();
      return refused;
    }
    // --help and --version answer whatever follows.
    if (o.action != ProgramOptions::kRun) {
      ProgramOptions answer;
      answer.action = o.action;
      return answer;
    }
  }
  return o;
}

Language ChosenLanguage(const ProgramOptions& options) {
  if (const std::optional<Language> given = ParseLanguage(options.lang)) return *given;
  if (const std::optional<std::string> env = EnvironmentVariable("CORVALEN_LANG")) {
    if (const std::optional<Language> named = ParseLanguage(*env)) return *named;
  }
  return Language::kRussian;
}

std::string AnswerText(const ProgramOptions& options) {
  switch (options.action) {
    case ProgramOptions::kHelp: return Usage();
    case ProgramOptions::kVersion: return std::string("corvalen ") + CORVALEN_VERSION + "\n";
    case ProgramOptions::kError: return "corvalen: " + options.error + "\n" + Usage();
    case ProgramOptions::kRun: break;
  }
  return {};
}

std::optional<int> AnswerWithoutWindow(const ProgramOptions& options) {
  switch (options.action) {
    case ProgramOptions::kHelp:
      std::fputs(Usage().c_str(), stdout);
      return StandardOutputStatus("corvalen");
    case ProgramOptions::kVersion:
      std::printf("corvalen %s\n", CORVALEN_VERSION);
      return StandardOutputStatus("corvalen");
    case ProgramOptions::kError:
      std::fprintf(stderr, "corvalen: %s\n%s", options.error.c_str(), Usage().c_str());
      return 2;
    case ProgramOptions::kRun:
      break;
  }
  return std::nullopt;
}

}  // namespace corvalen
