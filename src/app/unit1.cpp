#include "app/unit1.h"

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>

#include "app/settings.h"
#include "app/unit2.h"
#include "app/unit3.h"
#include "core/dump_layout.h"
#include "emulator/sim_port.h"
#include "platform/file_io.h"
#include "platform/fonts.h"
#include "platform/jpeg_image.h"
#include "platform/message_box.h"

corvalen::chip target_chip;
corvalen::TForm1* Form1 = nullptr;

namespace corvalen {
namespace {

const QString kTitleError = "Error";
const QString kTitleOk = "OK";

QPushButton* MakeButton(QWidget* parent, const QString& caption, int l, int t, int w, int h) {
  auto* b = new QPushButton(caption, parent);
  b->setGeometry(l, t, w, h);
  return b;
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, int l, int t, int px = 11) {
  auto* label = new QLabel(caption, parent);
  label->setFont(DesignFont(DesignFace::kSansSerif, px));
  label->move(l, t);
  label->adjustSize();
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& text, int l, int t, int w, int h) {
  auto* e = new QLineEdit(text, parent);
  e->setGeometry(l, t, w, h);
  e->setReadOnly(true);
  return e;
}

QCheckBox* MakeCheck(QWidget* parent, const QString& caption, int l, int t, int w, int h) {
  auto* c = new QCheckBox(caption, parent);
  c->setGeometry(l, t, w, h);
  return c;
}

void MoveLabel(QLabel* label, int left, const QString& text) {
  label->setText(text);
  label->adjustSize();
  label->move(left, label->y());
}

QString ResultMessage(OpResult r) {
  switch (r) {
    case OpResult::kSendFailed: return "Ошибка загрузки пакета";
    case OpResult::kNoReply:
    case OpResult::kBadReply: return "Ошибка приёма пакета";
    case OpResult::kTwoOnes: return "Ошибка, с шины считаны две единицы";
    case OpResult::kBadCrc: return "Ошибка CRC";
    case OpResult::kOk: break;
  }
  return {};
}

}  // namespace

void ReportException(QWidget* owner, const std::exception* e) {
  const QString text = e ? QString::fromStdString(e->what()) : QString();
  QString details;
  if (auto* file = dynamic_cast<const FileError*>(e)) {
    details = QString::fromStdString(file->reason());
    // The reason stays in a log line too, whatever happens to the box.
    std::fprintf(stderr, "corvalen: %s: %s\n", e->what(), file->reason().c_str());
  }
  ShowMessageBox(owner, text, kTitleError, MbButtons::kOk, MbIcon::kNone, details);
}

TForm1::TForm1(Clock& clock, emu::SimGateway& sim, QWidget* parent)
    : QMainWindow(parent), link(clock), sim_(sim) {
  setWindowTitle("Corvalen");
  setFont(DesignFont(DesignFace::kSansSerif, 11));
  BuildControls();
  BuildMenus();
  port_opener = [this](const std::string& name, std::unique_ptr<BytePort>* port) {
    if (name == kSimPortName) {
      *port = std::make_unique<emu::SimPort>(sim_.gateway, link.clock());
      return PortOpenResult{};
    }
    return OpenSerialPort(name, port, lock_folder);
  };

  // Auto-size: the window takes the size of what it holds.
  centralWidget()->setFixedSize(centralWidget()->childrenRect().united(QRect(0, 0, 1, 1)).size());
  setFixedSize(sizeHint());

  SetConnected(false);
  target_chip.name = "DS2430";
  target_chip.spare = 1;
  target_chip.data_size = 32;
  reset_page = 0;
  ResetDataViews();
  ResetRegisterViews();
  LoadPicture();
  StringGrid1->item(0, 0)->setText("Index");
  StringGrid1->item(0, 1)->setText("ROM Number");

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

TForm1::~TForm1() = default;

void TForm1::BuildControls() {
  auto* client = new QWidget(this);
  setCentralWidget(client);
  Panel1 = new QWidget(client);
  Panel1->setGeometry(0, 0, 401, 497);
  QWidget* p = Panel1;

  Button3 = MakeButton(p, "Connect", 8, 8, 73, 25);
  Button4 = MakeButton(p, "Disconnect", 80, 8, 73, 25);
  ComboBox1 = new QComboBox(p);
  ComboBox1->setGeometry(160, 8, 81, 24);
  ComboBox1->setEditable(true);
  ComboBox1->setFont(DesignFont(DesignFace::kSansSerif, 13));
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  for (int i = 1; i <= 10; ++i) ComboBox1->addItem(QString("COM%1").arg(i));
  for (const std::string& port : ListSerialPorts()) ComboBox1->addItem(QString::fromStdString(port));
  ComboBox1->addItem(kSimPortName);
  ComboBox1->setCurrentIndex(0);
  ComboBox1->setEditText("COM1");
  Button5 = MakeButton(p, "Scan 1-Wire Network", 8, 40, 145, 25);
  Edit1 = MakeEdit(p, "DS2430", 160, 40, 81, 24);
  Edit1->setFont(DesignFont(DesignFace::kSansSerif, 13));
  Image1 = new QLabel(p);
  Image1->setGeometry(248, 8, 145, 67);
  Label1 = MakeLabel(p, "Founded:", 18, 82, 13);
  Edit2 = MakeEdit(p, "0", 80, 80, 49, 21);
  Label2 = MakeLabel(p, "Selected:", 156, 82, 13);
  Edit3 = MakeEdit(p, "FF FF FF FF FF FF FF FF ", 216, 80, 177, 22);
  Edit3->setFont(DesignFont(DesignFace::kFixed, 11));
  Edit3->setStyleSheet("QLineEdit { background: #ffffe1; color: red; }");
  Button1 = MakeButton(p, "Read Data Memory", 136, 110, 145, 21);
  Label14 = MakeLabel(p, "Read Scratchpad only", 24, 115);
  CheckBox3 = MakeCheck(p, "Read EPROM", 288, 112, 97, 17);
  Button2 = MakeButton(p, "Write Data Memory", 136, 130, 145, 21);
  Label13 = MakeLabel(p, "Write Scratchpad only", 24, 135);
  CheckBox2 = MakeCheck(p, "Copy to EPROM", 288, 132, 105, 17);
  Button6 = MakeButton(p, "Read Application Register", 136, 156, 145, 21);
  Button7 = MakeButton(p, "Write Application Register", 136, 176, 145, 21);
  Label12 = MakeLabel(p, "Write only", 80, 179);
  CheckBox1 = MakeCheck(p, "Copy && Lock", 288, 178, 81, 17);
  Button8 = MakeButton(p, "Read Status Register", 136, 202, 145, 21);

  StringGrid1 = new QTableWidget(2, 2, p);
  StringGrid1->setGeometry(1, 232, 399, 65);
  StringGrid1->setFont(DesignFont(DesignFace::kFixed, 13));
  StringGrid1->horizontalHeader()->hide();
  StringGrid1->verticalHeader()->hide();
  StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  StringGrid1->verticalHeader()->setDefaultSectionSize(18);
  StringGrid1->verticalHeader()->setMinimumSectionSize(18);
  StringGrid1->setColumnWidth(0, 77);
  StringGrid1->setColumnWidth(1, 290);
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) StringGrid1->setItem(r, c, new QTableWidgetItem(QString()));
  }
  for (int c = 0; c < 2; ++c) {
    // Row 0 is the fixed title row.
    StringGrid1->item(0, c)->setFlags(Qt::ItemIsEnabled);
    StringGrid1->item(0, c)->setBackground(palette().button());
  }
  StringGrid1->setCurrentCell(1, 0);
  PopupMenu1 = new QMenu(this);
  Select1 = PopupMenu1->addAction("Select ROM");
  connect(Select1, &QAction::triggered, this, [this] { Guarded([this] { Select1Click(); }); });
  connect(StringGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    int row = StringGrid1->rowAt(pos.y());
    if (row > 0) StringGrid1->setCurrentCell(row, StringGrid1->columnAt(pos.x()) < 0 ? 0 : StringGrid1->columnAt(pos.x()));
    PopupMenu1->popup(StringGrid1->viewport()->mapToGlobal(pos));
  });

  PageControl1 = new QTabWidget(p);
  PageControl1->setGeometry(0, 304, 401, 193);
  TabSheet1 = new QWidget;
  TabSheet2 = new QWidget;
  TabSheet3 = new QWidget;
  QWidget* sheets[] = {TabSheet1, TabSheet2, TabSheet3};
  QLabel** data_labels[] = {&Label3, &Label6, &Label9};
  QLabel** reg_labels[] = {&Label4, &Label7, &Label10};
  QLabel** status_labels[] = {&Label5, &Label8, &Label11};
  TRichEdit** data_views[] = {&RichEdit1, &RichEdit2, &RichEdit3};
  TRichEdit** reg_views[] = {&RichEdit4, &RichEdit5, &RichEdit6};
  QLineEdit** status_fields[] = {&Edit4, &Edit5, &Edit6};
  for (int i = 0; i < 3; ++i) {
    QWidget* s = sheets[i];
    PageControl1->addTab(s, QString("Page %1").arg(i + 1));
    *data_labels[i] = MakeLabel(s, "Data Memory:", 0, 0);
    TRichEdit* data = new TRichEdit(s);
    data->setGeometry(0, 16, 393, 73);
    *data_views[i] = data;
    *reg_labels[i] = MakeLabel(s, "Application Register:", 0, 96);
    TRichEdit* reg = new TRichEdit(s);
    reg->setGeometry(0, 112, 393, 25);
    reg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reg->setStyleSheet("QPlainTextEdit { background: #00ffff; }");
    *reg_views[i] = reg;
    *status_labels[i] = MakeLabel(s, "Status Register:", 0, 148);
    QLineEdit* status = MakeEdit(s, "FF", 80, 144, 25, 21);
    status->setStyleSheet("QLineEdit { background: palette(button); }");
    *status_fields[i] = status;
    for (TRichEdit* view : {data, reg}) {
      view->setFont(DesignFont(DesignFace::kFixed, 13));
      view->document()->setDocumentMargin(1);
      ConnectViewKeys(view);
    }
  }
  PageControl1->setCurrentIndex(0);

  Panel2 = new QFrame(client);
  Panel2->setGeometry(0, 496, 401, 25);
  Panel3 = new QFrame(client);
  Panel3->setGeometry(0, 521, 401, 25);
  for (QFrame* panel : {Panel2, Panel3}) {
    auto* text = new QLabel(panel);
    text->setGeometry(4, 4, 393, 17);
    text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    (panel == Panel2 ? StaticText1 : StaticText2) = text;
  }

  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { Button3Click(); }); });
  connect(Button4, &QPushButton::clicked, this, [this] { Guarded([this] { Button4Click(); }); });
  connect(Button5, &QPushButton::clicked, this, [this] { Guarded([this] { Button5Click(); }); });
  connect(Button6, &QPushButton::clicked, this, [this] { Guarded([this] { Button6Click(); }); });
  connect(Button7, &QPushButton::clicked, this, [this] { Guarded([this] { Button7Click(); }); });
  connect(Button8, &QPushButton::clicked, this, [this] { Guarded([this] { Button8Click(); }); });
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
  connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });
  connect(CheckBox3, &QCheckBox::toggled, this, [this] { CheckBox3Click(); });
  connect(ComboBox1, &QComboBox::editTextChanged, this, [this] { Guarded([this] { ComboBox1Change(); }); });
}

void TForm1::BuildMenus() {
  File1 = menuBar()->addMenu("File");
  auto add = [this](QMenu* menu, const QString& caption, void (TForm1::*handler)()) {
    QAction* a = menu->addAction(caption);
    connect(a, &QAction::triggered, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    return a;
  };
  Open1 = add(File1, "Open Data Memory...", &TForm1::Open1Click);
  Save1 = add(File1, "Save Data Memory", &TForm1::Save1Click);
  Saveas1 = add(File1, "Save Data Memory as...", &TForm1::Saveas1Click);
  File1->addSeparator();
  OpenApplicationRegister1 = add(File1, "Open Application Register...", &TForm1::OpenApplicationRegister1Click);
  SaveApplicationRegister1 = add(File1, "Save Application Register", &TForm1::SaveApplicationRegister1Click);
  SaveApplicationRegisterAs1 =
      add(File1, "Save Application Register As...", &TForm1::SaveApplicationRegisterAs1Click);
  File1->addSeparator();
  Exit1 = add(File1, "Exit", &TForm1::Exit1Click);
  Help1 = menuBar()->addMenu("Help");
  About1 = add(Help1, "About", &TForm1::About1Click);
}

void TForm1::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ReportException(this, &e);
  } catch (...) {
    ReportException(this, nullptr);
  }
}

void TForm1::LoadPicture() {
  if (!QFileInfo::exists(kPictureFile)) {
    ShowMessageBox(this,
                   QString("Невозможно отобразить схему подключения,\n"
                           "(не найден файл картинки). Или подключайте\n"
                           "по даташиту, или скачайте полную версию\n"
                           "программы с сайта ") + kMakerWebHost,
                   kTitleError);
    Image1->setPixmap(QPixmap());
    return;
  }
  QImage image;
  std::string error;
  if (!DecodeJpegFile(kPictureFile, &image, &error, Image1->size())) {
    // A damaged picture only costs the picture.
    ShowMessageBox(this,
                   QString("Невозможно отобразить схему подключения:\n"
                           "файл картинки %1 не читается")
                       .arg(QFileInfo(kPictureFile).absoluteFilePath()),
                   kTitleError, MbButtons::kOk, MbIcon::kNone, QString::fromStdString(error));
    Image1->setPixmap(QPixmap());
    return;
  }
  Image1->setPixmap(QPixmap::fromImage(image));
}

// ---- Serial link --------------------------------------------------------

void TForm1::SetConnected(bool connected) {
  Button1->setEnabled(connected);
  Button2->setEnabled(connected);
  Button3->setEnabled(!connected);
  for (QPushButton* b : {Button4, Button5, Button6, Button7, Button8}) b->setEnabled(connected);
  for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox3}) {
    c->setEnabled(connected);
    if (!connected) c->setChecked(false);  // runs its click handler
  }
}

namespace {

QString OpenFailureText(PortOpenStep step) {
  switch (step) {
    case PortOpenStep::kGetSettings: return "Ошибка получения параметров порта";
    case PortOpenStep::kSetSettings: return "Ошибка установки параметров порта";
    default: return "Ошибка открытия порта";
  }
}

// The system's reason, with the usual way out when it is the permissions.
QString OpenFailureDetails(const PortOpenResult& r, const std::string& name) {
  QString details = QString::fromStdString(name + ": " + r.Reason());
  if (r.error == EACCES) {
    details += "\n\nSerial ports belong to the group 'dialout'. Join it with\n"
               "    sudo usermod -aG dialout $USER\n"
               "then log out and in again.";
  }
  return details;
}

}  // namespace

void TForm1::OpenPort() {
  std::unique_ptr<BytePort> port;
  const std::string name = ComboBox1->currentText().toStdString();
  const PortOpenResult opened = port_opener(name, &port);
  if (!opened.ok()) {
    std::fprintf(stderr, "corvalen: cannot open port %s: %s\n", name.c_str(), opened.Reason().c_str());
    ShowMessageBox(this, OpenFailureText(opened.step), kTitleError, MbButtons::kOk, MbIcon::kNone,
                   OpenFailureDetails(opened, name));
    return;
  }
  link.Attach(std::move(port));
  SetConnected(true);
  Gateway gw(link);
  if (gw.SendSetup() != OpResult::kOk) {
    ShowMessageBox(this, "Ошибка настройки шлюза", kTitleError);
    ClosePort();
  }
}

void TForm1::ClosePort() {
  link.Close();
  SetConnected(false);
}

void TForm1::ComboBox1Change() {
  if (link.IsOpen()) ClosePort();
}

void TForm1::Exit1Click() {
  if (link.IsOpen()) ClosePort();
  close();
}

// ---- Progress and reports ----------------------------------------------

void TForm1::StartProgress() {
  delete LBar;
  LBar = new TLBar(nullptr);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    LBar->move(screen->availableGeometry().center() - QPoint(LBar->width() / 2, LBar->height() / 2));
  }
  LBar->show();
  LBar->SetPosition(0);
}

void TForm1::SetProgress(int position) {
  if (LBar) LBar->SetPosition(position);
}

void TForm1::EndProgress() {
  delete LBar;
  LBar = nullptr;
}

void TForm1::FailOperation(OpResult r) {
  ShowMessageBox(this, ResultMessage(r), kTitleError);
  EndProgress();
  ClosePort();
}

void TForm1::Completed(const QString& message) {
  EndProgress();
  ShowMessageBox(this, message, kTitleOk);
}

// ---- Network search and selection --------------------------------------

void TForm1::Button5Click() {
  found_count = 0;
  Edit2->setText("0");
  StringGrid1->setRowCount(2);
  for (int c = 0; c < 2; ++c) StringGrid1->setItem(1, c, new QTableWidgetItem(QString()));
  StringGrid1->setCurrentCell(1, 0);
  search.Start();
  StartProgress();
  Gateway gw(link);
  while (!search.search_done) {
    OpResult r = SearchPass(gw, search, [this](int pos) { SetProgress(pos); });
    if (r != OpResult::kOk) {
      FailOperation(r);
      return;
    }
    ++found_count;
    Edit2->setText(QString::number(found_count));
    StringGrid1->setRowCount(found_count + 1);
    StringGrid1->setItem(found_count, 0, new QTableWidgetItem(QString::number(found_count)));
    StringGrid1->setItem(found_count, 1,
                         new QTableWidgetItem(QString::fromStdString(RomText(search.search_code))));
  }
  Completed("Поиск завершён");
}

void TForm1::Select1Click() {
  const int r = StringGrid1->currentRow();
  QTableWidgetItem* index = r > 0 ? StringGrid1->item(r, 0) : nullptr;
  QTableWidgetItem* code = r > 0 ? StringGrid1->item(r, 1) : nullptr;
  std::optional<RomCode> rom;
  if (index && code && !index->text().isEmpty()) rom = ParseRomText(code->text().toStdString());
  if (!rom) {
    ShowMessageBox(this, "Не выбрана строка, содержащая ROM", kTitleError);
    return;
  }
  Edit3->setText(code->text());
  selected_rom = *rom;
  rom_selected = true;
}

// ---- Data memory, application register, status --------------------------

TRichEdit* TForm1::ActiveDataView() const {
  TRichEdit* views[] = {RichEdit1, RichEdit2, RichEdit3};
  return views[std::clamp(PageControl1->currentIndex(), 0, 2)];
}

TRichEdit* TForm1::ActiveRegisterView() const {
  TRichEdit* views[] = {RichEdit4, RichEdit5, RichEdit6};
  return views[std::clamp(PageControl1->currentIndex(), 0, 2)];
}

QLineEdit* TForm1::ActiveStatusField() const {
  QLineEdit* fields[] = {Edit4, Edit5, Edit6};
  return fields[std::clamp(PageControl1->currentIndex(), 0, 2)];
}

std::optional<std::vector<uint8_t>> TForm1::ViewBytes(TRichEdit* view, int count) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < count; ++k) {
    std::optional<uint8_t> b = GetByte(*view, k);
    if (!b) {
      // Never send or save a guessed byte.
      ShowMessageBox(this,
                     QString("Байт по адресу %1h не является шестнадцатеричным числом")
                         .arg(QString::fromStdString(HexText(static_cast<uint8_t>(k)))),
                     kTitleError);
      return std::nullopt;
    }
    bytes.push_back(*b);
  }
  return bytes;
}

bool TForm1::DeviceSelected() {
  if (rom_selected) return true;
  // Match ROM with no code chosen would address nobody, and every step of
  // the transaction would still look fine.
  ShowMessageBox(this, "Не выбран ROM устройства", kTitleError);
  return false;
}

void TForm1::Button1Click() {
  if (!DeviceSelected()) return;
  TRichEdit* view = ActiveDataView();
  const std::string before = view->Text();
  StartProgress();
  Gateway gw(link);
  OpResult r = ReadDataMemory(
      gw, selected_rom, CheckBox3->isChecked(), target_chip.data_size,
      [this](int k, uint8_t b) { PutByte(*ActiveDataView(), k, b); },
      [this](int pos) { SetProgress(pos); });
  if (r != OpResult::kOk) {
    RestoreView(view, before);  // no half-read dump is left behind
    return FailOperation(r);
  }
  Completed("Чтение завершено");
}

void TForm1::RestoreView(TRichEdit* view, const std::string& text) {
  view->SetSelStart(0);
  view->SetSelLength(view->Length());
  view->SetSelText(text);
  view->SetSelStart(0);
}

void TForm1::Button2Click() {
  if (!DeviceSelected()) return;
  auto bytes = ViewBytes(ActiveDataView(), target_chip.data_size);
  if (!bytes) return;
  StartProgress();
  Gateway gw(link);
  OpResult r = WriteDataMemory(gw, selected_rom, *bytes, CheckBox2->isChecked(),
                               [this](int pos) { SetProgress(pos); });
  if (r != OpResult::kOk) return FailOperation(r);
  Completed("Запись завершена");
}

void TForm1::Button6Click() {
  if (!DeviceSelected()) return;
  TRichEdit* view = ActiveRegisterView();
  const std::string before = view->Text();
  StartProgress();
  Gateway gw(link);
  OpResult r = ReadAppRegister(
      gw, selected_rom, [this](int k, uint8_t b) { PutByte(*ActiveRegisterView(), k, b); },
      [this](int pos) { SetProgress(pos); });
  if (r != OpResult::kOk) {
    RestoreView(view, before);
    return FailOperation(r);
  }
  Completed("Чтение завершено");
}

void TForm1::Button7Click() {
  if (!DeviceSelected()) return;
  auto bytes = ViewBytes(ActiveRegisterView(), ds2430::kAppRegisterSize);
  if (!bytes) return;
  bool lock = false;
  if (CheckBox1->isChecked()) {
    if (ShowMessageBox(this, "Уверены? Application Register после записи будет залочен!", QString(),
                       MbButtons::kOkCancel, MbIcon::kQuestion) == MbResult::kOk) {
      lock = true;
    } else {
      CheckBox1->setChecked(false);
      ShowMessageBox(this, "Выполнение команды COPY&LOCK отменено!", kTitleOk);
    }
  }
  StartProgress();
  Gateway gw(link);
  OpResult r = WriteAppRegister(gw, selected_rom, *bytes, lock, [this](int pos) { SetProgress(pos); });
  if (r != OpResult::kOk) return FailOperation(r);
  Completed("Запись завершена");
}

void TForm1::Button8Click() {
  if (!DeviceSelected()) return;
  StartProgress();
  Gateway gw(link);
  OpResult r = ReadStatusRegister(
      gw, selected_rom,
      [this](int, uint8_t b) { ActiveStatusField()->setText(QString::fromStdString(HexText(b))); },
      [this](int pos) { SetProgress(pos); });
  if (r != OpResult::kOk) return FailOperation(r);
  Completed("Чтение завершено");
}

void TForm1::CheckBox1Click() {
  if (CheckBox1->isChecked()) MoveLabel(Label12, 32, "Write + Copy & Lock");
  else MoveLabel(Label12, 80, "Write only");
}

void TForm1::CheckBox2Click() {
  if (CheckBox2->isChecked()) MoveLabel(Label13, 16, "Write & copy to EPROM");
  else MoveLabel(Label13, 24, "Write Scratchpad only");
}

void TForm1::CheckBox3Click() {
  if (CheckBox3->isChecked()) MoveLabel(Label14, 62, "Read EPROM");
  else MoveLabel(Label14, 24, "Read Scratchpad only");
}

// ---- Dump views ----------------------------------------------------------

void TForm1::ResetViews(bool data) {
  std::vector<TRichEdit*> views;
  std::vector<QLineEdit*> fields;
  TRichEdit* all_data[] = {RichEdit1, RichEdit2, RichEdit3};
  TRichEdit* all_regs[] = {RichEdit4, RichEdit5, RichEdit6};
  QLineEdit* all_fields[] = {Edit4, Edit5, Edit6};
  for (int i = 0; i < 3; ++i) {
    if (reset_page >= 1 && reset_page <= 3 && reset_page != i + 1) continue;
    views.push_back(data ? all_data[i] : all_regs[i]);
    fields.push_back(all_fields[i]);
  }
  const int lines = data ? DumpLayout::LineCount(target_chip.data_size) : 1;
  for (TRichEdit* v : views) {
    v->Clear();
    v->hide();
  }
  for (int n = 0; n < lines; ++n) {
    for (TRichEdit* v : views) v->Append(DumpLayout::DefaultLine(n) + "\r\n");
  }
  for (TRichEdit* v : views) {
    v->SetSelStart(kLinePitch * lines - 2);
    v->SetSelLength(2);
    v->SetSelText("");
  }
  if (!data) {
    for (QLineEdit* f : fields) f->setText("FF");
  }
  for (TRichEdit* v : views) v->show();
  if (data) Edit1->setText(QString::fromStdString(target_chip.name));
  reset_page = 0;
}

void TForm1::ResetDataViews() { ResetViews(true); }
void TForm1::ResetRegisterViews() { ResetViews(false); }

// ---- In-place editing ------------------------------------------------------

void TForm1::ConnectViewKeys(TRichEdit* view) {
  view->OnKeyDown = [this](TRichEdit* sender, int& key) { RichEdit1KeyDown(sender, key); };
  view->OnKeyPress = [this](TRichEdit* sender, int& key) { RichEdit1KeyPress(sender, key); };
}

static int LastLine(const TForm1& form, TRichEdit* view) {
  bool reg = view == form.RichEdit4 || view == form.RichEdit5 || view == form.RichEdit6;
  return reg ? 0 : (target_chip.data_size - 1) / kBytesPerLine;
}

void TForm1::RichEdit1KeyDown(TRichEdit* sender, int& key) {
  key = editor.KeyDown(*sender, key, LastLine(*this, sender));
}

void TForm1::RichEdit1KeyPress(TRichEdit* sender, int& key) {
  if (editor.KeyPress(*sender, key, LastLine(*this, sender))) PostCaretAdvance(sender);
  key = 0;
}

void TForm1::PostCaretAdvance(TRichEdit* view) {
  // Queued behind the current character, so it runs after this handler
  // returns and passes through the key-down handler like a real arrow key.
  QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
}

// ---- Dump files ------------------------------------------------------------

void TForm1::OpenDump(bool data) {
  std::optional<QString> name = RunFileDialog(this, FileDialogKind::kOpen, last_dialog_name);
  if (!name) return;
  last_dialog_name = *name;
  const int size = data ? target_chip.data_size : ds2430::kAppRegisterSize;
  // Read first: a file that cannot be read changes nothing the user had.
  std::vector<uint8_t> bytes = ReadFileStart(*name, size);
  (data ? data_file_name : register_file_name) = *name;
  reset_page = PageControl1->currentIndex() + 1;
  if (data) ResetDataViews();
  else ResetRegisterViews();
  TRichEdit* view = data ? ActiveDataView() : ActiveRegisterView();
  for (int k = 0; k < static_cast<int>(bytes.size()); ++k) PutByte(*view, k, bytes[k]);
  if (data) StaticText1->setText("Data Memory file: " + data_file_name);
  else StaticText2->setText("Application Register file: " + register_file_name);
}

void TForm1::WriteDump(bool data, const QString& path) {
  auto bytes = ViewBytes(data ? ActiveDataView() : ActiveRegisterView(),
                         data ? target_chip.data_size : ds2430::kAppRegisterSize);
  if (!bytes) return;
  WriteFileAtomically(path, *bytes);
  (data ? data_file_name : register_file_name) = path;
  if (data) StaticText1->setText("Data Memory file: " + data_file_name);
  else StaticText2->setText("Application Register file: " + register_file_name);
}

void TForm1::SaveDump(bool data, bool ask_name) {
  const QString current = data ? data_file_name : register_file_name;
  if (!ask_name && current.size() >= 3 && current.right(3).toUpper() == "BIN") {
    if (ShowMessageBox(this, "Текущий файл будет перезаписан, продолжить?", QString(),
                       MbButtons::kOkCancel, MbIcon::kQuestion) != MbResult::kOk) {
      return;
    }
    WriteDump(data, current);
    return;
  }
  std::optional<QString> name = RunFileDialog(this, FileDialogKind::kSave, last_dialog_name);
  if (!name) return;
  last_dialog_name = *name;
  WriteDump(data, *name);
}

void TForm1::Open1Click() { OpenDump(true); }
void TForm1::OpenApplicationRegister1Click() { OpenDump(false); }
void TForm1::Save1Click() { SaveDump(true, false); }
void TForm1::Saveas1Click() { SaveDump(true, true); }
void TForm1::SaveApplicationRegister1Click() { SaveDump(false, false); }
void TForm1::SaveApplicationRegisterAs1Click() { SaveDump(false, true); }

void TForm1::About1Click() {
  if (!AboutBox) return;
  AboutBox->show();
  AboutBox->raise();
  AboutBox->activateWindow();
}

}  // namespace corvalen
