#include "app/program_options.h"

#include <cstdio>
#include <set>

#include "core/standard_output.h"

namespace corvalen {

// The usage speaks the system it runs on.
const char kProgramUsage[] =
    "usage: corvalen [--port NAME] [--gateway-mode spec|auto|fast]\n"
    "Reads, edits and writes DS2430 1-Wire EEPROMs through a serial gateway.\n"
#ifdef _WIN32
    "  --port NAME   the port to connect to: COM1.. as Device Manager lists it\n"
    "                under Ports (COM & LPT), or SIM for the built-in simulated\n"
    "                gateway\n"
#else
    "  --port NAME   the port to connect to: COM1.., a device path such as\n"
    "                /dev/ttyUSB0 or /dev/serial/by-id/..., or SIM for the\n"
    "                built-in simulated gateway\n"
#endif
    "  --gateway-mode M  spec (the default): the gateway's packets alone, as\n"
    "                designed; auto: our firmware's framed mode when the gateway\n"
    "                answers a probe for it made of packets; fast: the framed\n"
    "                mode or an error. A port written fast:PORT asks for auto\n"
    "                on that connection\n"
    "  --help, --version\n"
#ifdef _WIN32
    "See also corvalen-cli --help for scripts and production lines.\n";
#else
    "Qt's options (-platform NAME, -style NAME, -reverse...) are taken too.\n"
    "See also corvalen-cli(1) for scripts and production lines.\n";
#endif

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
  static const std::set<std::string> kQtWithValue = {"-platform", "-platformpluginpath", "-platformtheme",
                                                     "-plugin", "-qwindowgeometry", "-qwindowicon",
                                                     "-qwindowtitle", "-style", "-stylesheet", "-display",
                                                     "-geometry", "-session"};
  static const std::set<std::string> kQtFlags = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
  ProgramOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return {ProgramOptions::kHelp, {}, {}};
    if (a == "--version") return {ProgramOptions::kVersion, {}, {}};
    if (a == "--port" || a == "--gateway-mode" || kQtWithValue.count(a)) {
      if (i + 1 >= args.size()) return {ProgramOptions::kError, {}, a + " needs a value"};
      if (a == "--port") o.port = args[i + 1];
      if (a == "--gateway-mode") {
        const std::string& m = args[i + 1];
        if (m != "spec" && m != "auto" && m != "fast") return {ProgramOptions::kError, {}, "--gateway-mode takes spec, auto or fast"};
        o.gateway_mode = m;
      }
      ++i;
    } else if (!kQtFlags.count(a)) {
      return {ProgramOptions::kError, {}, "unknown option " + a};
    }
  }
  return o;
}

std::string AnswerText(const ProgramOptions& options) {
  switch (options.action) {
    case ProgramOptions::kHelp: return kProgramUsage;
    case ProgramOptions::kVersion: return std::string("corvalen ") + CORVALEN_VERSION + "\n";
    case ProgramOptions::kError: return "corvalen: " + options.error + "\n" + kProgramUsage;
    case ProgramOptions::kRun: break;
  }
  return {};
}

std::optional<int> AnswerWithoutWindow(const ProgramOptions& options) {
  switch (options.action) {
    case ProgramOptions::kHelp:
      std::fputs(kProgramUsage, stdout);
      return StandardOutputStatus("corvalen");
    case ProgramOptions::kVersion:
      std::printf("corvalen %s\n", CORVALEN_VERSION);
      return StandardOutputStatus("corvalen");
    case ProgramOptions::kError:
      std::fprintf(stderr, "corvalen: %s\n%s", options.error.c_str(), kProgramUsage);
      return 2;
    case ProgramOptions::kRun:
      break;
  }
  return std::nullopt;
}

}  // namespace corvalen
