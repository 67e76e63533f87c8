// Corvalen on Windows: the window program on the system's own controls and
// desktop.
#include "app/program_options.h"
#include "app/window_program.h"
#include "ui/win32/win32_controls.h"
#include "ui/win32/win32_desktop.h"

int main() {
  const corvalen::ProgramOptions options = corvalen::ParseProgramOptions(corvalen::ProgramArguments());
  if (const std::optional<int> answered = corvalen::AnswerWithoutWindow(options)) return *answered;
  corvalen::Win32Desktop desktop;
  corvalen::Win32ControlSet controls;
  return corvalen::RunWindowProgram(controls, desktop, options, [&desktop](corvalen::ui::Form& main_window) {
    desktop.SetOwner(corvalen::Win32ControlSet::HandleOf(main_window));
  });
}
