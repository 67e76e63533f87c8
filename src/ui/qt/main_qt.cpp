// Corvalen on Qt: the window program on Qt's controls and desktop.
#include <QApplication>
#include <QWidget>

#include "app/program_options.h"
#include "app/window_program.h"
#include "ui/qt/qt_controls.h"
#include "ui/qt/qt_desktop.h"

int main(int argc, char** argv) {
  // Before Qt: no display is needed to say how to use the program.
  const corvalen::ProgramOptions options = corvalen::ParseProgramOptions({argv + 1, argv + argc});
  if (const std::optional<int> answered = corvalen::AnswerWithoutWindow(options)) return *answered;
  QApplication app(argc, argv);
  app.setApplicationName("Corvalen");
  app.setApplicationVersion(CORVALEN_VERSION);
  app.setDesktopFileName("org.example.corvalen");
  corvalen::QtDesktop desktop;
  corvalen::QtControlSet controls;
  return corvalen::RunWindowProgram(controls, desktop, options, [&desktop](corvalen::ui::Form& main_window) {
    desktop.SetOwner(corvalen::QtControlSet::WidgetOf(main_window));
  });
}
