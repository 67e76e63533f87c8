// The window program's command line, read before any window or display is
// touched: --help and --version answer without a display, and a mistyped
// option is an error rather than something Qt quietly ignores.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/window_texts.h"

namespace corvalen {

struct ProgramOptions {
  enum Action { kRun, kHelp, kVersion, kError } action = kRun;
  std::string port;   // --port NAME: the port field's text at start
  std::string error;  // for kError
  // --gateway-mode: the window speaks the gateway's packets alone unless
  // asked for its framed mode (auto: when it answers the probe; fast).
  std::string gateway_mode = "spec";
  // --lang ru|en: the window's language; empty when not given (then
  // CORVALEN_LANG, then Russian).
  std::string lang;
};

// The language the window speaks: --lang, else CORVALEN_LANG when it names
// one, else Russian.
Language ChosenLanguage(const ProgramOptions& options);

// `args` without the program's name. Qt's own options (-platform NAME,
// -style NAME, -reverse...) are left to Qt.
ProgramOptions ParseProgramOptions(const std::vector<std::string>& args);

// What the program answers without a window (the usage, its version, a
// mistake in its options), on standard output or error: the exit code, or
// nothing when the window runs.
std::optional<int> AnswerWithoutWindow(const ProgramOptions& options);
// That answer's text, for a program with nowhere to print it (one started
// from Explorer shows it in a message box); empty when the window runs.
std::string AnswerText(const ProgramOptions& options);

}  // namespace corvalen
