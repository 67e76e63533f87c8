#include "app/window_program.h"

#include "app/about_box.h"
#include "app/main_window.h"
#include "emulator/sim_port.h"
#include "os/data_files.h"
#include "os/real_clock.h"

namespace corvalen {

int RunWindowProgram(ui::ControlSet& controls, Desktop& desktop, const ProgramOptions& options,
                     const std::function<void(ui::Form& main_window)>& owner) {
  SetWindowLanguage(ChosenLanguage(options));
  // What escapes a handler is shown, by the main window once it stands (an
  // operation in progress ends first), and the loop goes on.
  controls.OnException = [&desktop](const std::exception* e) {
    if (Form1) Form1->ReportException(e);
    else ReportException(desktop, e);
  };
  struct Globals {
    ~Globals() {
      AboutBox = nullptr;
      Form1 = nullptr;
    }
  };
  try {
    RealClock clock;
    emu::SimGateway sim;
    TForm1 form(controls, clock, sim, desktop, ProgramFolder());
    Globals globals;
    Form1 = &form;
    if (owner) owner(*form.form);
    if (!options.port.empty()) form.ComboBox1->SetCaption(options.port);
    form.gateway_mode = ParseGatewayMode(options.gateway_mode).value_or(GatewayMode::kSpec);
    TAboutBox about(controls, desktop);
    AboutBox = &about;
    form.form->Show();
    return controls.Run();
  } catch (const std::exception& e) {
    ReportException(desktop, &e);
  } catch (...) {
    ReportException(desktop, nullptr);
  }
  return 1;
}

}  // namespace corvalen
