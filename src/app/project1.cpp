// Corvalen: start-up creates the desktop, the main window and the About box,
// in that order, and runs the message loop. The main window makes its
// progress window for each operation.
#include <QApplication>
#include <QWidget>
#include <cstdio>

#include "app/program_options.h"
#include "app/unit1.h"
#include "app/unit3.h"
#include "emulator/sim_port.h"
#include "os/data_files.h"
#include "os/real_clock.h"
#include "ui/qt/qt_controls.h"
#include "ui/qt/qt_desktop.h"

namespace {

// Shows an exception that escapes an event handler and lets the loop go on.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      Report(&e);
    } catch (...) {
      Report(nullptr);
    }
    return false;
  }
  corvalen::Desktop* desktop = nullptr;

 private:
  void Report(const std::exception* e) {
    if (Form1) Form1->ReportException(e);
    else if (desktop) corvalen::ReportException(*desktop, e);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Before Qt: no display is needed to say how to use the program.
  const corvalen::ProgramOptions options = corvalen::ParseProgramOptions({argv + 1, argv + argc});
  if (const std::optional<int> answered = corvalen::AnswerWithoutWindow(options)) return *answered;
  TApplication app(argc, argv);
  app.setApplicationName("Corvalen");
  app.setApplicationVersion(CORVALEN_VERSION);
  app.setDesktopFileName("org.example.corvalen");
  corvalen::QtDesktop desktop;
  app.desktop = &desktop;
  try {
    corvalen::QtControlSet controls;
    corvalen::RealClock clock;
    corvalen::emu::SimGateway sim;
    corvalen::TForm1 form(controls, clock, sim, desktop, corvalen::ProgramFolder());
    Form1 = &form;
    desktop.SetOwner(corvalen::QtControlSet::WidgetOf(*form.form));
    if (!options.port.empty()) form.ComboBox1->SetCaption(options.port);
    corvalen::TAboutBox about(controls, desktop);
    AboutBox = &about;
    form.form->Show();
    int rc = app.exec();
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
