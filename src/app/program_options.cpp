#include "app/program_options.h"

#include <cstdio>
#include <set>

#include "core/standard_output.h"

namespace corvalen {

const char kProgramUsage[] =
    "usage: corvalen [--port NAME]\n"
    "Reads, edits and writes DS2430 1-Wire EEPROMs through a serial gateway.\n"
    "  --port NAME   the port to connect to: COM1.., a device path such as\n"
    "                /dev/ttyUSB0 or /dev/serial/by-id/..., or SIM for the\n"
    "                built-in simulated gateway\n"
    "  --help, --version\n"
    "Qt's options (-platform NAME, -style NAME, -reverse...) are taken too.\n"
    "See also corvalen-cli(1) for scripts and production lines.\n";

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
    if (a == "--port" || kQtWithValue.count(a)) {
      if (i + 1 >= args.size()) return {ProgramOptions::kError, {}, a + " needs a value"};
      if (a == "--port") o.port = args[i + 1];
      ++i;
    } else if (!kQtFlags.count(a)) {
      return {ProgramOptions::kError, {}, "unknown option " + a};
    }
  }
  return o;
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
