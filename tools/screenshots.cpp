// Takes the README's screenshots: the real window on an X server (run it under
// xvfb-run), with the real message boxes, against the built-in gateway and
// against the gateway firmware on the simulated board.
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tools/screenshots docs [chips]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <functional>

#include "app/main_window.h"
#include "ui/qt/qt_controls.h"
#include "app/about_box.h"
#include "core/dump_layout.h"
#include "core/onewire.h"
#include "emulator/sim_port.h"
#include "os/real_clock.h"
#include "ui/qt/qt_desktop.h"
#include "rig/avr_rig.h"

using namespace corvalen;

namespace {

QString g_folder;

// The screen around every window that is up, a margin included.
void Shoot(const QString& name) {
  QCoreApplication::processEvents();
  QRect area;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) area |= w->frameGeometry();
  }
  area = area.adjusted(-8, -8, 8, 8) & QGuiApplication::primaryScreen()->geometry();
  QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .save(g_folder + "/" + name);
  std::printf("%s\n", qPrintable(g_folder + "/" + name));
}

// Shoots `name` once the next message box is up, then answers it.
void ShootTheNextBox(const QString& name) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, name] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      poll->stop();
      poll->deleteLater();
      Shoot(name);
      if (auto* message = qobject_cast<QMessageBox*>(box)) {
        QMetaObject::invokeMethod(message->button(QMessageBox::Ok), "click", Qt::QueuedConnection);
      } else {
        QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
      }
    }
  });
  poll->start(50);
}

// Shoots `name` `after_ms` into an operation, while its progress window moves.
void ShootDuring(const QString& name, int after_ms) {
  QTimer::singleShot(after_ms, [name] { Shoot(name); });
}

void SelectFirstRow(TForm1& form) {
  form.StringGrid1->SetRow(1);
  form.Select1Click();
}

void WithTheBuiltInGateway(TForm1& form, emu::SimGateway& sim) {
  form.ComboBox1->SetCaption("SIM");
  form.Button3Click();
  ShootTheNextBox("scan-done.png");
  form.Button5Click();
  SelectFirstRow(form);
  if (!form.CheckBox3->Checked()) form.CheckBox3->Click();
  ShootDuring("progress-during-read.png", 40);
  ShootTheNextBox("read-done.png");
  form.Button1Click();
  Shoot("main-window.png");

  // Six devices: the list scrolls under its fixed title row.
  sim.gateway.bus.devices.clear();
  for (int i = 0; i < 6; ++i) sim.gateway.bus.Add(emu::MakeRom(0x0A1B2C00 + 0x111 * static_cast<uint64_t>(i)));
  ShootTheNextBox("scan-6-done.png");
  form.Button5Click();
  static_cast<QTableWidget*>(QtControlSet::WidgetOf(*form.StringGrid1))->scrollToBottom();
  Shoot("grid-6-devices-scrolled.png");

  // Sixty: the progress window during a long search.
  sim.gateway.bus.devices.clear();
  for (int i = 0; i < 60; ++i) sim.gateway.bus.Add(emu::MakeRom(0x5000 + 0x2345 * static_cast<uint64_t>(i)));
  ShootDuring("progress-during-search.png", 1500);
  ShootTheNextBox("scan-60-done.png");
  form.Button5Click();
  form.ClosePort();
}

void WithTheBoard(TForm1& form) {
  rig::AvrRig board;
  if (!board.Load(CORVALEN_FIRMWARE).ok()) std::exit(1);
  for (int i = 0; i < 3; ++i) board.AddDevice(emu::MakeRom(0x77000 + 0x1010 * static_cast<uint64_t>(i)));
  if (!board.Start().ok()) std::exit(1);
  form.ComboBox1->SetCaption(board.path());
  form.Button3Click();
  ShootTheNextBox("board-scan.png");
  form.Button5Click();
  SelectFirstRow(form);
  for (int k = 0; k < 32; ++k) PutByte(*form.RichEdit1, k, static_cast<uint8_t>("Written through the AVR gateway."[k]));
  if (!form.CheckBox2->Checked()) form.CheckBox2->Click();
  ShootTheNextBox("board-write-copy.png");
  form.Button2Click();
  form.PageControl1->SetActivePage(1);
  if (!form.CheckBox3->Checked()) form.CheckBox3->Click();
  ShootTheNextBox("board-read.png");
  form.Button1Click();
  for (int k = 0; k < 8; ++k) PutByte(*form.RichEdit5, k, static_cast<uint8_t>(0x10 * (k + 1)));
  if (!form.CheckBox1->Checked()) form.CheckBox1->Click();
  ShootTheNextBox("board-lock-question.png");
  QTimer::singleShot(600, [] { ShootTheNextBox("board-lock-done.png"); });
  form.Button7Click();
  ShootTheNextBox("board-status-locked.png");
  form.Button8Click();
  form.ClosePort();
  board.Stop();
}

RomCode FamilyRom(uint8_t family, uint64_t serial) {
  RomCode code = emu::MakeRom(serial);
  code[0] = family;
  code[7] = Crc8(code.data(), 7);
  return code;
}

// A DS2431 and a DS28EC20 on the built-in gateway: each selected, written
// and read, its views sized by the chip.
void WithEveryChip(TForm1& form, emu::SimGateway& sim) {
  sim.gateway.bus.devices.clear();
  sim.gateway.bus.AddChip(FamilyRom(0x2D, 0x2431A5));
  sim.gateway.bus.AddChip(FamilyRom(0x43, 0x28EC20));
  form.ComboBox1->SetCaption("SIM");
  form.Button3Click();
  ShootTheNextBox("scan-chips-done.png");
  form.Button5Click();
  form.PageControl1->SetActivePage(0);
  SelectFirstRow(form);  // the DS2431: its family sorts first
  const char text[] = "A DS2431 in the window: 128 bytes, its registers below.";
  for (int k = 0; text[k]; ++k) PutByte(*form.RichEdit1, 16 + k, static_cast<uint8_t>(text[k]));
  ShootTheNextBox("chips-write-done.png");
  form.Button2Click();
  form.PageControl1->SetActivePage(1);
  ShootTheNextBox("chips-read-done.png");
  form.Button1Click();
  ShootTheNextBox("chips-register-done.png");
  form.Button6Click();
  form.RichEdit2->SetSelStart(0);
  Shoot("window-ds2431.png");

  form.StringGrid1->SetRow(2);
  form.Select1Click();
  form.PageControl1->SetActivePage(0);
  const char more[] = "2560 bytes of a DS28EC20, scrolled to its end.";
  const int end = target_chip.data_size - static_cast<int>(sizeof more) + 1;
  for (int k = 0; more[k]; ++k) PutByte(*form.RichEdit1, end + k, static_cast<uint8_t>(more[k]));
  ShootTheNextBox("chips-write-28ec20-done.png");
  form.Button2Click();
  ShootTheNextBox("chips-register-28ec20-done.png");
  form.Button6Click();
  form.RichEdit1->SetSelStart(DumpLayout::HexPos(target_chip.data_size - 1));
  form.RichEdit4->SetSelStart(0);
  Shoot("window-ds28ec20.png");
  form.ClosePort();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("Corvalen");
  g_folder = argc > 1 ? QString(argv[1]) : QString(".");
  QDir().mkpath(g_folder);
  QDir::setCurrent(QString(CORVALEN_ASSETS));  // the diagram, as in a build folder
  RealClock clock;
  emu::SimGateway sim;
  QtDesktop desktop;
  corvalen::QtControlSet controls;
  TForm1 form(controls, clock, sim, desktop);
  Form1 = &form;
  desktop.SetOwner(QtControlSet::WidgetOf(*form.form));
  TAboutBox about(controls, desktop);
  AboutBox = &about;
  form.form->Show();
  // "chips" after the folder: the every-chip pictures alone.
  const bool chips_only = argc > 2 && QString(argv[2]) == "chips";
  QTimer::singleShot(0, [&] {
    if (!chips_only) {
      WithTheBuiltInGateway(form, sim);
      WithTheBoard(form);
    }
    WithEveryChip(form, sim);
    app.quit();
  });
  return app.exec();
}
