// The editing rules over a plain text target, with a small stand-in for the
// view's own caret moves (arrows only) and the queued caret advance.
#include <gtest/gtest.h>

#include "core/dump_layout.h"
#include "core/hex_editor.h"

using namespace corvalen;

namespace {

struct Typist {
  TextEditTarget view;
  HexEditor editor;
  int last_line;

  explicit Typist(int size) : view(DumpLayout::DefaultText(size)), last_line(DumpLayout::LineCount(size) - 1) {}

  // The control's own Left and Right: one position, a line break as one step.
  void ViewArrow(EditKey key) {
    const std::string text = view.Text();
    int a = view.SelStart();
    if (key == EditKey::kLeft && a > 0) a -= (a >= 2 && text.compare(a - 2, 2, "\r\n") == 0) ? 2 : 1;
    if (key == EditKey::kRight && a < static_cast<int>(text.size())) a += text.compare(a, 2, "\r\n") == 0 ? 2 : 1;
    view.SetSelStart(a);
  }
  void Key(EditKey key, int ch = 0) {
    ViewArrow(editor.KeyDown(view, key, last_line));
    if (ch && editor.KeyPress(view, ch, last_line)) ViewArrow(editor.KeyDown(view, EditKey::kRight, last_line));
  }
  void Type(const std::string& chars) {
    for (unsigned char c : chars) Key(EditKey::kOther, c);
  }
  void At(int pos) { view.SetSelStart(pos); }
  int Caret() const { return view.SelStart(); }
  std::string Text() const { return view.Text(); }
};

}  // namespace

TEST(Editor, HexDigitsUpperCasedWithDisplayCharacterFollowing) {
  Typist t(32);
  t.At(6);
  t.Type("a");
  EXPECT_EQ(t.Text().substr(6, 2), "AF");
  EXPECT_EQ(uint8_t(t.Text()[36]), 0xAF);
  EXPECT_EQ(t.Caret(), 7);
  t.Type("0");
  EXPECT_EQ(t.Text().substr(6, 2), "A0");
  EXPECT_EQ(uint8_t(t.Text()[36]), 0xA0);
  EXPECT_EQ(t.Caret(), 8);
}

TEST(Editor, TypingWalksOverBlanksAndWrapsBetweenLines) {
  Typist t(32);
  t.At(6);
  t.Type("00");
  EXPECT_EQ(t.Text().substr(6, 2), "00");
  EXPECT_EQ(uint8_t(t.Text()[36]), 0x1F);
  EXPECT_EQ(t.Caret(), 8);
  std::string before = t.Text();
  t.Type("7");  // on the blank: nothing changes, the caret moves on
  EXPECT_EQ(t.Text(), before);
  EXPECT_EQ(t.Caret(), 9);

  struct { int from; int to; } wraps[] = {{46 + 29, 98}, {3 * 46 + 29, 6}, {44, 46 + 36}, {3 * 46 + 44, 36}};
  for (auto w : wraps) {
    before = t.Text();
    t.At(w.from);
    t.Type("x");
    EXPECT_EQ(t.Caret(), w.to) << w.from;
    EXPECT_EQ(t.Text(), before);
  }
}

TEST(Editor, CharactersRefusedOverHexDigits) {
  for (char c : std::string("g Z-+")) {
    Typist t(32);
    std::string before = t.Text();
    t.At(9);
    t.Type(std::string(1, c));
    EXPECT_EQ(t.Text(), before) << c;
    EXPECT_EQ(t.Caret(), 10) << c;
  }
}

TEST(Editor, CharacterColumnWritesHexText) {
  Typist t(32);
  t.At(36);
  t.Type("A");
  EXPECT_EQ(t.Text()[36], 'A');
  EXPECT_EQ(t.Text().substr(6, 2), "41");
  t.At(36);
  t.Type(".");
  EXPECT_EQ(uint8_t(t.Text()[36]), 0xFF);
  EXPECT_EQ(t.Text().substr(6, 2), "FF");
  t.At(37);
  t.Type("\x01");  // Ctrl+A: its code, written as it is
  EXPECT_EQ(t.Text()[37], '\x01');
  EXPECT_EQ(t.Text().substr(9, 2), "01");
}

TEST(Editor, CharactersThatCannotStandAsOneAreShownByTheDisplayRule) {
  struct { int ch; const char* hex; uint8_t shown; } cases[] = {
      {'\n', "0A", 0x1F}, {0, "00", 0x1F}, {'\t', "09", '\t'},
  };
  for (auto c : cases) {
    Typist t(32);
    t.At(38);
    t.editor.KeyPress(t.view, c.ch, t.last_line);
    EXPECT_EQ(t.Text().substr(12, 2), c.hex);
    EXPECT_EQ(uint8_t(t.Text()[38]), c.shown);
    EXPECT_EQ(t.Text().size(), 182u);
  }
  Typist t(32);
  t.At(38);
  std::string before = t.Text();
  EXPECT_TRUE(t.editor.KeyPress(t.view, kNoCp1251Char, t.last_line));  // refused, caret still moves
  EXPECT_EQ(t.Text(), before);
}

TEST(Editor, Delete) {
  Typist t(32);
  t.At(36);
  t.Type("AB");
  t.At(6);
  t.Key(EditKey::kDelete);
  EXPECT_EQ(t.Text().substr(6, 2), "F1");
  EXPECT_EQ(uint8_t(t.Text()[36]), 0xF1);
  EXPECT_EQ(t.Caret(), 7);
  t.At(37);
  t.Key(EditKey::kDelete);
  EXPECT_EQ(uint8_t(t.Text()[37]), 0xFF);
  EXPECT_EQ(t.Text().substr(9, 2), "FF");
  EXPECT_EQ(t.Caret(), 38);
  std::string before = t.Text();
  t.At(3 * 46 + 29);
  t.Key(EditKey::kDelete);
  EXPECT_EQ(t.Caret(), 6);
  t.At(46 + 44);
  t.Key(EditKey::kDelete);
  EXPECT_EQ(t.Caret(), 2 * 46 + 36);
  EXPECT_EQ(t.Text(), before);
}

TEST(Editor, Backspace) {
  Typist t(32);
  t.At(9);
  t.Type("12");
  t.At(10);
  t.Key(EditKey::kBackspace, kBackspaceChar);
  EXPECT_EQ(t.Caret(), 9);
  EXPECT_EQ(t.Text().substr(9, 2), "F2");
  EXPECT_EQ(uint8_t(t.Text()[37]), 0xF2);
  std::string before = t.Text();
  t.Key(EditKey::kBackspace, kBackspaceChar);  // from 9 to the blank at 8: nothing erased
  EXPECT_EQ(t.Caret(), 8);
  EXPECT_EQ(t.Text(), before);

  struct { int from; int to; } jumps[] = {{6, 167}, {2 * 46 + 36, 90}, {46 + 6, 29}, {36, 3 * 46 + 44}};
  for (auto j : jumps) {
    t.At(j.from);
    t.Key(EditKey::kBackspace, kBackspaceChar);
    EXPECT_EQ(t.Caret(), j.to) << j.from;
    EXPECT_EQ(t.Text(), before) << j.from;
  }
  // From column 0 of line 1 the Left arrow crosses the break to column 44 of
  // line 0: nothing erased.
  t.At(46);
  t.Key(EditKey::kBackspace, kBackspaceChar);
  EXPECT_EQ(t.Caret(), 44);
  EXPECT_EQ(t.Text(), before);
}

TEST(Editor, RegisterViewWrapsWithinItsOneLine) {
  Typist t(8);
  struct { int from; EditKey key; int ch; int to; } cases[] = {
      {29, EditKey::kOther, 'x', 6}, {44, EditKey::kOther, 'x', 36},
      {6, EditKey::kBackspace, kBackspaceChar, 29}, {36, EditKey::kBackspace, kBackspaceChar, 44},
      {29, EditKey::kDelete, 0, 6},
  };
  for (auto c : cases) {
    t.At(c.from);
    t.Key(c.key, c.ch);
    EXPECT_EQ(t.Caret(), c.to) << c.from;
  }
  EXPECT_EQ(t.Text(), DumpLayout::DefaultText(8));
}

TEST(Editor, OtherKeysAreIgnoredArrowsPass) {
  Typist t(32);
  t.At(50);
  EXPECT_EQ(t.editor.KeyDown(t.view, EditKey::kOther, 3), EditKey::kOther);
  EXPECT_EQ(t.Caret(), 50);
  for (EditKey k : {EditKey::kLeft, EditKey::kUp, EditKey::kRight, EditKey::kDown})
    EXPECT_EQ(t.editor.KeyDown(t.view, k, 3), k);
  // Enter's character is discarded without moving the caret.
  EXPECT_FALSE(t.editor.KeyPress(t.view, 13, 3));
  EXPECT_EQ(t.Caret(), 50);
  EXPECT_EQ(t.Text(), DumpLayout::DefaultText(32));
}
