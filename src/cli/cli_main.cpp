// corvalen-cli: the DS2430 tool for scripts, test benches and production
// lines. No window and no Qt: it runs on a headless board.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/standard_output.h"
#include "os/real_clock.h"
#include "os/terminal.h"

using namespace corvalen;
using namespace corvalen::cli;

namespace {

// Started by a double click, with a console of its own that would close
// before anyone could read a usage error.
constexpr char kNotAWindow[] =
    "corvalen-cli is a command-line program: it takes its commands in a Command\n"
    "Prompt or PowerShell. Open one in this folder (in Explorer: type cmd in the\n"
    "address bar, or Shift+right-click, Open PowerShell window here) and type,\n"
    "for example:\n"
    "\n"
    "  corvalen-cli --port COM3 scan\n"
    "  corvalen-cli --help\n"
    "\n"
    "(in PowerShell: .\\corvalen-cli.exe ...). The window is corvalen.exe.\n"
    "\n"
    "Press any key to close this window.\n";

// After the version line, as GNU programs put it.
constexpr char kCopyright[] =
    "Copyright (C) 2026 The Corvalen developers\n"
    "License MIT: <https://opensource.org/license/mit>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = CommandLineArguments(argc, argv);
  if (args.empty() && ConsoleIsItsOwn() && IsTerminal(StandardStream::kInput) &&
      IsTerminal(StandardStream::kOutput)) {
    std::fputs(kNotAWindow, stdout);
    std::fflush(stdout);
    WaitForKey();
    return kExitUsage;
  }
  std::vector<Options> steps;
  std::string text;
  switch (ParseSteps(args, &steps, &text)) {
    case Parsed::kHelp:
      std::fputs(text.c_str(), stdout);
      return StandardOutputStatus("corvalen-cli");
    case Parsed::kVersion:
      std::printf("corvalen-cli (Corvalen) %s\n%s", CORVALEN_VERSION, kCopyright);
      return StandardOutputStatus("corvalen-cli");
    case Parsed::kError:
      std::fprintf(stderr, "corvalen-cli: %s\n%s\n", text.c_str(), HelpPointer(steps.back()).c_str());
      return kExitUsage;
    case Parsed::kRun:
      break;
  }
  Console console(steps.front().quiet, steps.front().verbose);
  RealClock clock;
  RunAheadOfOrdinaryThreads();  // keeps the gateway's pace on a busy machine, when allowed
  int rc = RunSteps(steps, console, clock);
  // A result that did not reach its reader is a result lost.
  if (!console.results_written() && (rc == kExitOk || rc == kExitSomeFailed)) {
    console.Error("cannot write the results to standard output");
    rc = kExitFile;
  }
  return rc;
}
