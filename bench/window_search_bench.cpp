// How the window's search scales: "Scan 1-Wire Network" on buses of 10 to
// 500 devices, on a virtual clock, so the figures are the program's own
// work (the search, the grid, the progress window), not the pauses.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <cstdio>

#include "app/main_window.h"
#include "ui/qt/qt_controls.h"
#include "emulator/sim_port.h"
#include "ui/desktop.h"

using namespace corvalen;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ScriptedDesktop desktop;
  std::printf("| devices | time (ms) | per device (ms) |\n|---:|---:|---:|\n");
  for (int n : {10, 100, 500}) {
    VirtualClock clock;
    emu::SimGateway sim;
    sim.gateway.bus.devices.clear();
    for (int i = 0; i < n; ++i) sim.gateway.bus.Add(emu::MakeRom(0x9E3779B9ull * (i + 1) & 0xFFFFFFFFFFFF));
    corvalen::QtControlSet controls;
  TForm1 form(controls, clock, sim, desktop);
    form.ComboBox1->SetCaption("SIM");
    form.Button3Click();
    QElapsedTimer timer;
    timer.start();
    form.Button5Click();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (form.found_count != n) {
      std::fprintf(stderr, "found %d of %d\n", form.found_count, n);
      return 1;
    }
    std::printf("| %d | %.1f | %.2f |\n", n, ms, ms / n);
  }
  return 0;
}
