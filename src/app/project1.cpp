// Corvalen: start-up creates the main window, the progress window and the
// About box, in that order, and runs the message loop.
#include <QApplication>
#include <QComboBox>
#include <cstdio>
#include <cstring>

#include "app/unit1.h"
#include "app/unit2.h"
#include "app/unit3.h"
#include "emulator/sim_port.h"
#include "posix/real_clock.h"

namespace {

// Shows an exception that escapes an event handler and lets the loop go on.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      corvalen::ReportException(Form1, &e);
    } catch (...) {
      corvalen::ReportException(Form1, nullptr);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  app.setApplicationName("Corvalen");
  QString port;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = QString::fromLocal8Bit(argv[++i]);
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: corvalen [--port NAME]\n"
                  "  NAME: COM1.., a device path such as /dev/ttyUSB0, or SIM for the\n"
                  "        built-in simulated gateway\n");
      return 0;
    }
  }
  try {
    corvalen::RealClock clock;
    corvalen::emu::SimGateway sim;
    corvalen::TForm1 form(clock, sim);
    Form1 = &form;
    if (!port.isEmpty()) form.ComboBox1->setEditText(port);
    LBar = new corvalen::TLBar(nullptr);
    corvalen::TAboutBox about(&form);
    AboutBox = &about;
    form.show();
    int rc = app.exec();
    delete LBar;
    LBar = nullptr;
    AboutBox = nullptr;
    Form1 = nullptr;
    return rc;
  } catch (const std::exception& e) {
    corvalen::ReportException(nullptr, &e);
  } catch (...) {
    corvalen::ReportException(nullptr, nullptr);
  }
  return 1;
}
