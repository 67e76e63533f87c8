// One suite for every edit target: the plain string the core rules are
// tested on and each binding's dump view must agree on every position,
// selection and replacement, or a rule proven on one breaks on another. A
// test binary includes this once and instantiates the suite for the targets
// it has (INSTANTIATE_TEST_SUITE_P(..., EditTargets, ...)).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/cp1251_view.h"
#include "core/dump_layout.h"
#include "core/edit_target.h"
#include "ui/controls.h"

namespace corvalen::test {

struct EditTargetKind {
  const char* name;
  // A target holding `text`, and whatever it needs alive (a form).
  std::function<std::shared_ptr<EditTarget>(const std::string& text)> make;
};
inline void PrintTo(const EditTargetKind& kind, std::ostream* os) { *os << kind.name; }

inline EditTargetKind PlainText() {
  return {"Text", [](const std::string& text) { return std::make_shared<TextEditTarget>(text); }};
}

// Windows-1251 over a UTF-8 string, as core maps every binding's view.
class Utf8String : public TextView {
 public:
  std::string Utf8Text() const override { return text_; }
  void SetUtf8Text(const std::string& text) override {
    text_ = text;
    start_ = end_ = 0;
  }
  int SelectionStart() const override { return start_; }
  int SelectionEnd() const override { return end_; }
  void Select(int start, int end) override {
    start_ = std::clamp(start, 0, Count());
    end_ = std::clamp(end, start_, Count());
  }
  void ReplaceSelection(const std::string& text) override {
    const size_t from = Offset(start_), to = Offset(end_);
    text_.replace(from, to - from, text);
    start_ = end_ = start_ + CountOf(text);
  }

 private:
  static int CountOf(const std::string& s) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  }
  int Count() const { return CountOf(text_); }
  // The byte offset of a character position.
  size_t Offset(int at) const {
    size_t i = 0;
    for (int n = 0; i < text_.size(); ++i) {
      if ((text_[i] & 0xC0) != 0x80 && n++ == at) break;
    }
    return i;
  }
  std::string text_;
  int start_ = 0, end_ = 0;
};

inline EditTargetKind Cp1251OverUtf8() {
  return {"Cp1251View", [](const std::string& text) -> std::shared_ptr<EditTarget> {
            struct Held {
              Utf8String text;
              Cp1251View view{text};
            };
            auto held = std::make_shared<Held>();
            held->view.Append(text);
            return std::shared_ptr<EditTarget>(held, &held->view);
          }};
}

// A dump view of a control set, on a form of its own.
inline EditTargetKind DumpViewOf(const char* name, std::function<std::unique_ptr<ui::ControlSet>()> make_set) {
  return {name, [make_set](const std::string& text) -> std::shared_ptr<EditTarget> {
            struct Held {
              std::unique_ptr<ui::ControlSet> set;
              std::unique_ptr<ui::Form> form;
              ui::RichEdit* view = nullptr;
            };
            auto held = std::make_shared<Held>();
            held->set = make_set();
            held->form = held->set->NewForm({"", 401, 193, true, {}});
            held->view = held->set->NewRichEdit(*held->form, *held->form, {0, 0, 393, 145}, {ui::Face::kFixed, 13});
            held->view->Append(text);
            return std::shared_ptr<EditTarget>(held, held->view);
          }};
}

class EditTargets : public ::testing::TestWithParam<EditTargetKind> {
 protected:
  std::shared_ptr<EditTarget> With(const std::string& text) { return GetParam().make(text); }
};

TEST_P(EditTargets, ACaretInsideABreakStandsBehindIt) {
  auto v = With("ab\r\ncd\r\nef");
  EXPECT_EQ(v->Text(), "ab\r\ncd\r\nef");
  struct { int set; int got; } cases[] = {{0, 0}, {2, 2}, {3, 4}, {4, 4}, {7, 8}, {10, 10}, {99, 10}, {-5, 0}};
  for (auto c : cases) {
    v->SetSelStart(c.set);
    EXPECT_EQ(v->SelStart(), c.got) << c.set;
    EXPECT_EQ(v->SelLength(), 0) << c.set;
  }
}

TEST_P(EditTargets, ASelectionEndingInsideABreakTakesTheWholeBreak) {
  auto v = With("ab\r\ncd\r\nef");
  struct { int start, length; const char* text; int got_length; } cases[] = {
      {4, 2, "cd", 2}, {1, 2, "b\r\n", 3}, {1, 3, "b\r\n", 3}, {1, 4, "b\r\nc", 4},
      {8, 50, "ef", 2}, {5, -1, "", 0},
  };
  for (auto c : cases) {
    v->SetSelStart(c.start);
    v->SetSelLength(c.length);
    EXPECT_EQ(v->SelText(), c.text) << c.start << "+" << c.length;
    EXPECT_EQ(v->SelLength(), c.got_length) << c.start << "+" << c.length;
  }
}

TEST_P(EditTargets, ReplacingLeavesTheCaretBehindTheNewText) {
  auto v = With("ab\r\ncd\r\nef");
  v->SetSelStart(8);
  v->SetSelText("X");
  EXPECT_EQ(v->Text(), "ab\r\ncd\r\nXef");
  EXPECT_EQ(v->SelStart(), 9);
  v->SetSelStart(4);
  v->SetSelLength(2);
  v->SetSelText("yz");
  EXPECT_EQ(v->Text(), "ab\r\nyz\r\nXef");
  EXPECT_EQ(v->SelStart(), 6);
  // Removing the last break, as the reset routines do.
  auto two = With("ab\r\n");
  two->SetSelStart(2);
  two->SetSelLength(2);
  two->SetSelText("");
  EXPECT_EQ(two->Text(), "ab");
}

TEST_P(EditTargets, EveryWindows1251ByteStandsAsOneCharacter) {
  std::string all;
  for (int b = 0x20; b < 256; ++b) all += static_cast<char>(b);
  all += "\x1F\r\n\t";
  auto v = With(all);
  EXPECT_EQ(v->Text(), all) << "0x98 and the no-break space 0xA0 included";
  v->SetSelStart(0xC6 - 0x20);
  v->SetSelLength(2);
  EXPECT_EQ(v->SelText(), "\xC6\xC7");
}

TEST_P(EditTargets, BytesGoInAndComeOutAtTheirPositions) {
  auto v = With(DumpLayout::DefaultText(32));
  for (int k = 0; k < 32; ++k) PutByte(*v, k, static_cast<uint8_t>(k * 8 + 7));
  EXPECT_EQ(v->Text().size(), 182u);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(GetByte(*v, k), k * 8 + 7) << k;
  EXPECT_EQ(v->SelStart(), DumpLayout::HexPos(31));
  EXPECT_EQ(v->SelLength(), 0);
}

}  // namespace corvalen::test
