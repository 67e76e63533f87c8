// Typing into the window's dump views through real Qt key events: the
// editing rules, the queued caret advance, and the layout that never breaks.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>

#include "core/dump_layout.h"
#include "qt_test_support.h"
#include "test_support.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

class Typing : public FormTest {
 protected:
  void Key(TRichEdit* v, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(QtView(v), &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(QtView(v), &release);
    Settle();
  }
  void Type(TRichEdit* v, const QString& chars) {
    for (QChar c : chars) {
      int key = c.toUpper().unicode();
      Key(v, key, Qt::NoModifier, QString(c));
    }
  }
  static uint8_t At(TRichEdit* v, int pos) { return static_cast<uint8_t>(v->Text()[pos]); }

  // Length, addresses, blanks, bars; each byte's display character agrees
  // with its hex text (shown by the display rule, or typed as it stands).
  static ::testing::AssertionResult LayoutHolds(TRichEdit* v, int size) {
    const std::string t = v->Text();
    const std::string def = DumpLayout::DefaultText(size);
    if (t.size() != def.size()) return ::testing::AssertionFailure() << "length " << t.size();
    for (int n = 0; n < DumpLayout::LineCount(size); ++n) {
      const int s = kLinePitch * n;
      if (t.substr(s, 6) != def.substr(s, 6)) return ::testing::AssertionFailure() << "address of line " << n;
      for (int c : {8, 11, 14, 17, 20, 23, 26, 29, 30, 31, 32, 33, 34, 35})
        if (t[s + c] != def[s + c]) return ::testing::AssertionFailure() << "separator at " << s + c;
      if (n + 1 < DumpLayout::LineCount(size) && t.substr(s + 44, 2) != "\r\n")
        return ::testing::AssertionFailure() << "line break " << n;
    }
    for (int k = 0; k < size; ++k) {
      auto b = ParseHexPair(t.substr(DumpLayout::HexPos(k), 2));
      if (!b) return ::testing::AssertionFailure() << "hex of byte " << k;
      uint8_t shown = static_cast<uint8_t>(t[DumpLayout::CharPos(k)]);
      if (shown != DisplayChar(*b) && shown != *b)
        return ::testing::AssertionFailure() << "byte " << k << " shows " << int(shown) << " for " << int(*b);
    }
    return ::testing::AssertionSuccess();
  }
};

}  // namespace

TEST_F(Typing, HexAndCharacterColumnsKeepEachOtherInStep) {
  TRichEdit* v = form->RichEdit1;
  v->SetSelStart(6);
  Type(v, "a");
  EXPECT_EQ(v->Text().substr(6, 2), "AF");
  EXPECT_EQ(At(v, 36), 0xAF);
  EXPECT_EQ(v->SelStart(), 7);
  Type(v, "0");
  EXPECT_EQ(v->Text().substr(6, 2), "A0");
  EXPECT_EQ(v->SelStart(), 8);
  Type(v, "q");  // over the blank: nothing, caret on
  EXPECT_EQ(v->SelStart(), 9);
  Type(v, "g.");  // g refused over a digit, "." sets F
  EXPECT_EQ(v->Text().substr(9, 2), "FF");
  EXPECT_EQ(v->SelStart(), 11);

  v->SetSelStart(38);
  Type(v, "A.");
  EXPECT_EQ(v->Text()[38], 'A');
  EXPECT_EQ(v->Text().substr(12, 2), "41");
  EXPECT_EQ(At(v, 39), 0xFF);
  EXPECT_EQ(v->Text().substr(15, 2), "FF");
  Key(v, Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
  EXPECT_EQ(v->Text()[40], '\x01');
  EXPECT_EQ(v->Text().substr(18, 2), "01");
  Type(v, QString::fromUtf8("я"));  // a Windows-1251 letter
  EXPECT_EQ(At(v, 41), 0xFF);
  EXPECT_EQ(v->SelStart(), 42);
  EXPECT_TRUE(LayoutHolds(v, 32));
}

TEST_F(Typing, DeleteBackspaceAndTheJumps) {
  TRichEdit* v = form->RichEdit2;
  v->SetSelStart(9);
  Type(v, "12");
  v->SetSelStart(10);
  Key(v, Qt::Key_Backspace, Qt::NoModifier, "\b");
  EXPECT_EQ(v->SelStart(), 9);
  EXPECT_EQ(v->Text().substr(9, 2), "F2");
  EXPECT_EQ(At(v, 37), 0xF2);
  Key(v, Qt::Key_Backspace, Qt::NoModifier, "\b");
  EXPECT_EQ(v->SelStart(), 8);
  EXPECT_EQ(v->Text().substr(9, 2), "F2");

  v->SetSelStart(9);
  Key(v, Qt::Key_Delete);
  EXPECT_EQ(v->Text().substr(9, 2), "F2");  // F over F
  EXPECT_EQ(v->SelStart(), 10);
  Key(v, Qt::Key_Delete);
  EXPECT_EQ(v->Text().substr(9, 2), "FF");
  EXPECT_EQ(v->SelStart(), 11);

  struct { int from; int key; int to; } jumps[] = {
      {6, Qt::Key_Backspace, 167},  {2 * 46 + 36, Qt::Key_Backspace, 90},
      {46 + 29, Qt::Key_Delete, 98}, {3 * 46 + 29, Qt::Key_Delete, 6},
      {44, Qt::Key_Delete, 46 + 36}, {3 * 46 + 44, Qt::Key_Delete, 36},
      {46 + 29, 'X', 98},            {3 * 46 + 29, 'X', 6},
  };
  const std::string before = v->Text();
  for (auto j : jumps) {
    v->SetSelStart(j.from);
    if (j.key == 'X') Type(v, "x");
    else Key(v, j.key, Qt::NoModifier, j.key == Qt::Key_Backspace ? "\b" : "");
    EXPECT_EQ(v->SelStart(), j.to) << j.from;
    EXPECT_EQ(v->Text(), before) << j.from;
  }
}

TEST_F(Typing, RegisterViewsWrapWithinTheirLine) {
  form->PageControl1->SetActivePage(1);
  TRichEdit* v = form->RichEdit5;
  struct { int from; int key; QString text; int to; } cases[] = {
      {29, 'X', "x", 6}, {44, 'X', "x", 36}, {6, Qt::Key_Backspace, "\b", 29},
      {36, Qt::Key_Backspace, "\b", 44}, {29, Qt::Key_Delete, "", 6},
  };
  for (auto& c : cases) {
    v->SetSelStart(c.from);
    Key(v, c.key, Qt::NoModifier, c.text);
    EXPECT_EQ(v->SelStart(), c.to) << c.from;
  }
  v->SetSelStart(27);
  Type(v, "0b");
  EXPECT_EQ(v->Text().substr(27, 2), "0B");
  EXPECT_EQ(At(v, 43), 0x1F);
  EXPECT_EQ(v->SelStart(), 29);
  EXPECT_TRUE(LayoutHolds(v, 8));
}

TEST_F(Typing, KeysWithoutARuleChangeNothingAndArrowsMoveFreely) {
  TRichEdit* v = form->RichEdit1;
  const std::string before = v->Text();
  v->SetSelStart(50);
  struct { int key; QString text; } ignored[] = {
      {Qt::Key_Return, "\r"}, {Qt::Key_Home, ""}, {Qt::Key_End, ""}, {Qt::Key_PageUp, ""},
      {Qt::Key_PageDown, ""}, {Qt::Key_Insert, ""}, {Qt::Key_F5, ""},
  };
  for (auto& k : ignored) {
    Key(v, k.key, Qt::NoModifier, k.text);
    EXPECT_EQ(v->SelStart(), 50) << k.key;
  }
  EXPECT_EQ(v->Text(), before);
  // A key typed with Alt held types no character.
  v->SetSelStart(DumpLayout::HexPos(0));
  Key(v, Qt::Key_5, Qt::AltModifier, "5");
  Key(v, Qt::Key_A, Qt::AltModifier, "a");
  EXPECT_EQ(v->Text(), before) << "Alt+5 then Alt+A";
  EXPECT_EQ(v->SelStart(), DumpLayout::HexPos(0));
  EXPECT_FALSE(QtView(v)->overwriteMode());
  v->SetSelStart(0);
  Key(v, Qt::Key_Right);
  EXPECT_EQ(v->SelStart(), 1);
  Key(v, Qt::Key_Down);
  EXPECT_EQ(v->SelStart(), 47);
  Key(v, Qt::Key_Left);
  Key(v, Qt::Key_Left);
  EXPECT_EQ(v->SelStart(), 44) << "the caret crosses the line break, both of its positions";
}

TEST_F(Typing, NothingButTheRulesChangesTheText) {
  TRichEdit* v = form->RichEdit1;
  form->form->Show();
  QtView(v)->setFocus();
  v->SetSelStart(36);
  QApplication::clipboard()->setText("0000\r\nxyz\n");
  const std::string before = v->Text();
  // Paste, cut, undo and redo shortcuts type their control characters in the
  // character column, as any Ctrl combination does, and nothing else happens.
  Key(v, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
  Key(v, Qt::Key_X, Qt::ControlModifier, QString(QChar(0x18)));
  Key(v, Qt::Key_Z, Qt::ControlModifier, QString(QChar(0x1A)));
  Key(v, Qt::Key_Insert, Qt::ShiftModifier);
  Key(v, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(v->Text().substr(6, 9), "16 18 1A ");
  EXPECT_TRUE(LayoutHolds(v, 32));

  const std::string typed = v->Text();
  QtView(v)->paste();
  QtView(v)->cut();
  QtView(v)->undo();
  QtView(v)->redo();
  EXPECT_EQ(v->Text(), typed);
  QMimeData mime;
  mime.setText("dropped");
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(QtView(v)->viewport(), &drop);
  QInputMethodEvent im("pre", {});
  im.setCommitString("committed");
  QApplication::sendEvent(QtView(v), &im);
  QTest::mouseClick(QtView(v)->viewport(), Qt::MiddleButton, Qt::NoModifier, QPoint(20, 10));
  EXPECT_EQ(v->Text(), typed);
  EXPECT_FALSE(QtView(v)->acceptDrops());

  // The context menu offers nothing that edits.
  QTimer::singleShot(0, [] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      QStringList items;
      for (QAction* a : menu->actions()) items << a->text();
      EXPECT_EQ(items, (QStringList{"Copy", "Select All"}));
      menu->close();
    }
  });
  QContextMenuEvent ctx(QContextMenuEvent::Mouse, QPoint(5, 5), QtView(v)->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(QtView(v), &ctx);
  EXPECT_EQ(v->Text(), typed);
  EXPECT_NE(v->Text(), before);
}

TEST_F(Typing, LineFeedNulAndCharactersOutsideTheCodePageKeepTheLayout) {
  TRichEdit* v = form->RichEdit1;
  v->SetSelStart(36);
  Key(v, Qt::Key_Return, Qt::ControlModifier, "\n");  // a line feed
  EXPECT_EQ(v->Text().substr(6, 2), "0A");
  EXPECT_EQ(At(v, 36), 0x1F);
  EXPECT_EQ(v->SelStart(), 37);
  Key(v, Qt::Key_At, Qt::ControlModifier, QString(QChar(0)));  // a NUL
  EXPECT_EQ(v->Text().substr(9, 2), "00");
  EXPECT_EQ(At(v, 37), 0x1F);
  const std::string before = v->Text();
  Type(v, QString::fromUtf8("ä中"));  // no Windows-1251 byte: refused, caret moves
  EXPECT_EQ(v->Text(), before);
  EXPECT_EQ(v->SelStart(), 40);
  EXPECT_TRUE(LayoutHolds(v, 32));
}

TEST_F(Typing, RandomKeysNeverBreakAnyView) {
  struct K { int key; Qt::KeyboardModifiers mods; QString text; };
  const K pool[] = {
      {'0', {}, "0"}, {'7', {}, "7"}, {'A', {}, "a"}, {'F', {}, "F"}, {'G', {}, "g"}, {'Z', {}, "Z"},
      {Qt::Key_Period, {}, "."}, {Qt::Key_Space, {}, " "}, {Qt::Key_Backspace, {}, "\b"},
      {Qt::Key_Delete, {}, ""}, {Qt::Key_Return, {}, "\r"}, {Qt::Key_Return, Qt::ControlModifier, "\n"},
      {Qt::Key_Left, {}, ""}, {Qt::Key_Right, {}, ""}, {Qt::Key_Up, {}, ""}, {Qt::Key_Down, {}, ""},
      {Qt::Key_Right, Qt::ShiftModifier, ""}, {Qt::Key_Home, {}, ""}, {Qt::Key_End, {}, ""},
      {Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16))}, {Qt::Key_X, Qt::ControlModifier, QString(QChar(0x18))},
      {Qt::Key_A, Qt::ControlModifier, QString(QChar(1))}, {Qt::Key_At, Qt::ControlModifier, QString(QChar(0))},
      {Qt::Key_Escape, {}, QString(QChar(27))}, {0, {}, QString::fromUtf8("ä")}, {0, {}, QString::fromUtf8("Ж")},
      {0, {}, QString::fromUtf8("€")}, {Qt::Key_Insert, {}, ""}, {Qt::Key_PageDown, {}, ""},
  };
  QRandomGenerator rng(20261215);
  TRichEdit* views[] = {form->RichEdit1, form->RichEdit2, form->RichEdit3,
                        form->RichEdit4, form->RichEdit5, form->RichEdit6};
  for (int i = 0; i < 6; ++i) {
    TRichEdit* v = views[i];
    form->PageControl1->SetActivePage(i % 3);
    const int size = i < 3 ? 32 : 8;
    v->SetSelStart(rng.bounded(v->Length()));
    for (int n = 0; n < 700; ++n) {
      const K& k = pool[rng.bounded(static_cast<int>(std::size(pool)))];
      if (rng.bounded(20) == 0) v->SetSelStart(rng.bounded(v->Length() + 1));  // a click
      Key(v, k.key, k.mods, k.text);
      ASSERT_TRUE(LayoutHolds(v, size)) << "view " << i + 1 << " after key " << n << " (" << k.key << ")";
    }
  }
}

TEST_F(Typing, APressInsideASelectionStartsNoDrag) {
  TRichEdit* v = form->RichEdit1;
  form->form->Show();
  v->SetSelStart(6);
  v->SetSelLength(20);
  QPoint inside = QtView(v)->cursorRect(QtView(v)->textCursor()).center() - QPoint(30, 0);
  QTest::mousePress(QtView(v)->viewport(), Qt::LeftButton, Qt::NoModifier, inside);
  EXPECT_EQ(v->SelLength(), 0);
  QTest::mouseRelease(QtView(v)->viewport(), Qt::LeftButton, Qt::NoModifier, inside);
  EXPECT_EQ(v->Text(), DumpLayout::DefaultText(32));
}

// Keys that come faster than the window handles them (a barcode scanner, a
// paste tool, an automation) all wait in the queue before the first is
// handled: each still lands where the one before left the caret.
TEST_F(Typing, AKeyBurstLandsInOrder) {
  TRichEdit* v = form->RichEdit1;
  form->form->Show();
  QtView(v)->setFocus();
  v->SetSelStart(6);
  const QString burst = "01 23 45 67 89 ab cd ef";
  for (QChar c : burst) {
    const int key = c == ' ' ? int{Qt::Key_Space} : int{c.toUpper().unicode()};
    QCoreApplication::postEvent(QtView(v), new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(c)));
    QCoreApplication::postEvent(QtView(v), new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(c)));
  }
  Settle();
  EXPECT_EQ(v->Text().substr(6, 24), "01 23 45 67 89 AB CD EF ");
  EXPECT_EQ(v->SelStart(), 29) << "behind the line's last digit";
  EXPECT_TRUE(LayoutHolds(v, 32));
}
