// TForm1: building the window from its design, control by control.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "app/settings.h"
#include "app/port_list.h"
#include "app/unit1.h"
#include "emulator/sim_port.h"
#include "platform/fonts.h"

namespace corvalen {
namespace {

constexpr int kRomRowHeight = 18;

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

TRichEdit* MakeView(QWidget* parent, int top, int height) {
  auto* view = new TRichEdit(parent);
  view->setGeometry(0, top, 393, height);
  view->setFont(DesignFont(DesignFace::kFixed, 13));
  view->document()->setDocumentMargin(1);
  return view;
}

}  // namespace

void TForm1::BuildControls() {
  auto* client = new QWidget(this);
  setCentralWidget(client);
  Panel1 = new QWidget(client);
  Panel1->setGeometry(0, 0, 401, 497);
  BuildConnectionRow(Panel1);
  BuildDeviceRows(Panel1);
  BuildRomList(Panel1);
  BuildPages(Panel1);
  BuildStatusLines(client);
  ConnectHandlers();
}

void TForm1::BuildConnectionRow(QWidget* p) {
  Button3 = MakeButton(p, "Connect", 8, 8, 73, 25);
  Button4 = MakeButton(p, "Disconnect", 80, 8, 73, 25);
  auto* ports = new PortList(p);
  ComboBox1 = ports;
  ComboBox1->setGeometry(160, 8, 81, 24);
  ComboBox1->setEditable(true);
  ComboBox1->setFont(DesignFont(DesignFace::kSansSerif, 13));
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  // COM1 to COM10 as designed, then the adapters this machine has (their
  // stable by-id names first), then the built-in gateway.
  ports->source = [this] {
    QStringList names;
    for (int i = 1; i <= 10; ++i) names << QString("COM%1").arg(i);
    for (const std::string& port : ListSerialPorts(dev_folder)) names << QString::fromStdString(port);
    return names << emu::kSimPortName;
  };
  ports->Refresh();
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
}

void TForm1::BuildDeviceRows(QWidget* p) {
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
}

void TForm1::BuildRomList(QWidget* p) {
  StringGrid1 = new TStringGrid(2, kRomRowHeight, p);
  StringGrid1->setGeometry(1, 232, 399, 65);
  StringGrid1->setFont(DesignFont(DesignFace::kFixed, 13));
  StringGrid1->horizontalHeader()->setFont(DesignFont(DesignFace::kFixed, 13));
  StringGrid1->setColumnWidth(0, 77);
  StringGrid1->setColumnWidth(1, 290);
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
  StringGrid1->SetRowCount(2);
  StringGrid1->SetRow(1);
  PopupMenu1 = new QMenu(this);
  Select1 = PopupMenu1->addAction("Select ROM");
}

void TForm1::BuildPages(QWidget* p) {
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
    *data_views[i] = MakeView(s, 16, 73);
    *reg_labels[i] = MakeLabel(s, "Application Register:", 0, 96);
    *reg_views[i] = MakeView(s, 112, 25);  // with the data view's scroll bar
    (*reg_views[i])->setStyleSheet("QPlainTextEdit { background: #00ffff; }");
    *status_labels[i] = MakeLabel(s, "Status Register:", 0, 148);
    *status_fields[i] = MakeEdit(s, "FF", 80, 144, 25, 21);
    (*status_fields[i])->setStyleSheet("QLineEdit { background: palette(button); }");
    pages[i] = {*data_views[i], *reg_views[i], *status_fields[i]};
    ConnectViewKeys(pages[i].data);
    ConnectViewKeys(pages[i].reg);
  }
  PageControl1->setCurrentIndex(0);
}

void TForm1::BuildStatusLines(QWidget* client) {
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
}

void TForm1::ConnectHandlers() {
  const std::pair<QPushButton*, void (TForm1::*)()> buttons[] = {
      {Button1, &TForm1::Button1Click}, {Button2, &TForm1::Button2Click}, {Button3, &TForm1::Button3Click},
      {Button4, &TForm1::Button4Click}, {Button5, &TForm1::Button5Click}, {Button6, &TForm1::Button6Click},
      {Button7, &TForm1::Button7Click}, {Button8, &TForm1::Button8Click},
  };
  for (auto [button, handler] : buttons) {
    connect(button, &QPushButton::clicked, this, [this, handler = handler] { Guarded([this, handler] { (this->*handler)(); }); });
  }
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
  connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });
  connect(CheckBox3, &QCheckBox::toggled, this, [this] { CheckBox3Click(); });
  connect(ComboBox1, &QComboBox::editTextChanged, this, [this] { Guarded([this] { ComboBox1Change(); }); });
  connect(Select1, &QAction::triggered, this, [this] { Guarded([this] { Select1Click(); }); });
  connect(StringGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // A right click selects the row under the mouse, then opens the menu.
    const int row = StringGrid1->RowAtY(pos.y());
    if (row > 0) StringGrid1->SetRow(row);
    PopupMenu1->popup(StringGrid1->viewport()->mapToGlobal(pos));
  });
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

}  // namespace corvalen
