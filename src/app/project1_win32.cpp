// Corvalen on Windows: the same start-up as on Linux, on the system's own
// controls and desktop. The window code is the one Linux runs.
#include <cstdio>

#include "app/program_options.h"
#include "app/unit1.h"
#include "app/unit3.h"
#include "emulator/sim_port.h"
#include "os/data_files.h"
#include "os/real_clock.h"
#include "ui/win32/win32_controls.h"
#include "ui/win32/win32_desktop.h"

int main() {
  const std::vector<std::string> args = corvalen::ProgramArguments();
  const corvalen::ProgramOptions options = corvalen::ParseProgramOptions(args);
  if (const std::optional<int> answered = corvalen::AnswerWithoutWindow(options)) return *answered;
  corvalen::Win32Desktop desktop;
  corvalen::Win32ControlSet controls;
  controls.OnException = [&desktop](const std::exception* e) {
    if (Form1) Form1->ReportException(e);
    else corvalen::ReportException(desktop, e);
  };
  try {
    corvalen::RealClock clock;
    corvalen::emu::SimGateway sim;
    corvalen::TForm1 form(controls, clock, sim, desktop, corvalen::ProgramFolder());
    Form1 = &form;
    desktop.SetOwner(corvalen::Win32ControlSet::HandleOf(*form.form));
    if (!options.port.empty()) form.ComboBox1->SetCaption(options.port);
    corvalen::TAboutBox about(controls, desktop);
    AboutBox = &about;
    form.form->Show();
    const int rc = controls.Run();
    AboutBox = nullptr;
    Form1 = nullptr;
    return rc;
  } catch (const std::exception& e) {
    corvalen::ReportException(desktop, &e);
  } catch (...) {
    corvalen::ReportException(desktop, nullptr);
  }
  return 1;
}
