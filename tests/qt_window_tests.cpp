// What only the Qt binding of the window does: the grid's scrolling and its
// popup menu, the panels' frames, the order in which controls change state,
// a character typed into the port field and a long port shown from its
// start, the roles screen readers are told.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <map>

#include "qt_test_support.h"
#include "test_support.h"
#include "ui_testing.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

using QtWindow = FormTest;

}  // namespace

TEST_F(QtWindow, RightClickSelectsTheRowAndOpensTheMenu) {
  UseDevices({0x11, 0x22});
  Connect();
  Scan();
  form->form->Show();
  QtGrid* grid = QtOf<QtGrid>(form->StringGrid1);
  bool menu_shown = false;
  QTimer::singleShot(0, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      menu_shown = true;
      menu->actions().at(0)->trigger();
      menu->close();
    }
  });
  emit grid->customContextMenuRequested(grid->CellRect(1, 2).center());
  EXPECT_TRUE(menu_shown);
  EXPECT_EQ(grid->Row(), 2);
  EXPECT_EQ(Selected(), grid->Cell(1, 2).toStdString());
}

// The title row is fixed: however far the list scrolls, "Index / ROM Number"
// stays in view. Rows are 18 pixels high, the title row too.
TEST_F(QtWindow, TheTitleRowStaysWhenTheListScrolls) {
  UseDevices({1, 2, 3, 4, 5, 6});
  Connect();
  Scan();
  ASSERT_EQ(GridRows(), 7);
  form->form->Show();
  QtGrid* grid = QtOf<QtGrid>(form->StringGrid1);
  grid->scrollToBottom();
  QCoreApplication::processEvents();
  EXPECT_GT(grid->RowAtY(0), 1) << "the list has scrolled";
  EXPECT_EQ(grid->RowAtY(grid->viewport()->height() - 1), 6);
  EXPECT_TRUE(grid->horizontalHeader()->isVisible());
  EXPECT_EQ(grid->horizontalHeader()->y(), grid->frameWidth()) << "at the top of the control";
  EXPECT_EQ(GridCell(0, 0), "Index");
  EXPECT_EQ(GridCell(0, 1), "ROM Number");
  EXPECT_EQ(grid->rowHeight(0), 18);
  EXPECT_EQ(grid->horizontalHeader()->height(), 18);
}

TEST_F(QtWindow, FramesAndScrollBarsAsDesigned) {
  for (TRichEdit* v : {form->RichEdit1, form->RichEdit4}) {
    EXPECT_EQ(QtView(v)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn) << "the register view as the data view";
  }
  EXPECT_EQ(QtOf<QFrame>(form->Panel1)->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(QtOf<QFrame>(form->StaticText1)->frameShape(), QFrame::Panel);
  TLBar progress(*controls);
  auto* panel = QtOf<QFrame>(progress.Panel1);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->frameShape(), QFrame::Box) << "an etched edge: a sunken box";
  EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);
}

// Records the order in which controls change their enabled state.
class EnableOrder : public QObject {
 public:
  std::map<QObject*, QString> names;
  QStringList order;
  void Watch(QWidget* w, const QString& name) {
    names[w] = name;
    w->installEventFilter(this);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::EnabledChange) order << names[o];
    return false;
  }
};

TEST_F(QtWindow, ConnectAndDisconnectEnableTheControlsInTheDesignsOrder) {
  TForm1& f = *form;
  EnableOrder rec;
  ui::Control* cs[] = {f.Button1, f.Button2, f.Button3, f.Button4, f.Button5, f.Button6, f.Button7, f.Button8,
                       f.CheckBox1, f.CheckBox2, f.CheckBox3};
  QString names[] = {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "C1", "C2", "C3"};
  for (int i = 0; i < 11; ++i) rec.Watch(QtOf(cs[i]), names[i]);
  Connect();
  EXPECT_EQ(rec.order, (QStringList{"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "C1", "C2", "C3"}));
  rec.order.clear();
  QTest::mouseClick(QtOf<QPushButton>(f.Button4), Qt::LeftButton);
  EXPECT_EQ(rec.order, (QStringList{"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "C1", "C2", "C3"}));
}

TEST_F(QtWindow, ACharacterTypedIntoThePortFieldClosesThePort) {
  Connect();
  auto* combo = QtOf<QComboBox>(form->ComboBox1);
  combo->setFocus();
  combo->lineEdit()->end(false);
  QTest::keyClick(combo->lineEdit(), Qt::Key_X);
  EXPECT_FALSE(form->link.IsOpen());
  EXPECT_EQ(form->ComboBox1->Caption(), "SIMx");
}

// A port too long for the field shows its beginning, the adapter's word,
// as the Windows field does: chosen from the list or set by the program.
TEST_F(QtWindow, ThePortFieldShowsTheStartOfALongPort) {
  auto* combo = QtOf<QComboBox>(form->ComboBox1);
  form->form->Show();
  Settle();
  const int passive = combo->findText("passive:SIM");
  ASSERT_GE(passive, 0);
  ui::testing::Choose(*form->ComboBox1, passive);
  Settle();
  ASSERT_EQ(form->ComboBox1->Caption(), "passive:SIM");
  EXPECT_EQ(combo->lineEdit()->cursorPosition(), 0) << "chosen from the list";
  form->ComboBox1->SetCaption("ds2480b:SIM");
  Settle();
  EXPECT_EQ(combo->lineEdit()->cursorPosition(), 0) << "set by the program";
  // Typed, it is the typist's: the caret stays at the end.
  combo->lineEdit()->end(false);
  QTest::keyClick(combo->lineEdit(), Qt::Key_X);
  EXPECT_EQ(combo->lineEdit()->cursorPosition(), 12);
  // A read-only field whose text is longer than it (a chip's name) shows its
  // start too.
  form->Edit1->SetCaption("DS2431/DS28E07");
  EXPECT_EQ(QtOf<QLineEdit>(form->Edit1)->cursorPosition(), 0);
}

// A screen reader hears the main window as the application's frame, and
// the About box as a dialog.
TEST_F(QtWindow, TheMainWindowIsAFrameToScreenReaders) {
  QAccessibleInterface* main = QAccessible::queryAccessibleInterface(QtControlSet::WidgetOf(*form->form));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->role(), QAccessible::Window);
  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(QtControlSet::WidgetOf(*about->form));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->role(), QAccessible::Dialog);
}
