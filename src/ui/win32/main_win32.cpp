// Corvalen on Windows: the window program on the system's own controls and
// desktop.
#include "app/program_options.h"
#include "app/window_program.h"
#include "ui/win32/win32_controls.h"
#include "ui/win32/win32_desktop.h"
#include "os/terminal.h"

int main() {
  const corvalen::ProgramOptions options = corvalen::ParseProgramOptions(corvalen::ProgramArguments());
  // --help, --version and a mistyped option are answered where the program
  // was started: in its Command Prompt, or in a message box when started
  // from Explorer or a shortcut, where no console is.
  if (options.action != corvalen::ProgramOptions::kRun && !corvalen::ReachStartingConsole()) {
    const bool error = options.action == corvalen::ProgramOptions::kError;
    corvalen::Win32Desktop().ShowMessage({"Corvalen", corvalen::AnswerText(options), corvalen::MbButtons::kOk,
                                          error ? corvalen::MbIcon::kError : corvalen::MbIcon::kNone});
    return error ? 2 : 0;
  }
  if (const std::optional<int> answered = corvalen::AnswerWithoutWindow(options)) return *answered;
  corvalen::Win32Desktop desktop;
  corvalen::Win32ControlSet controls;
  return corvalen::RunWindowProgram(controls, desktop, options, [&desktop](corvalen::ui::Form& main_window) {
    desktop.SetOwner(corvalen::Win32ControlSet::HandleOf(main_window));
  });
}
