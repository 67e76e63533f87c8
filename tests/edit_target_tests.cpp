// One suite for every edit target: the plain string the core rules are
// tested on and the window's rich-edit control must agree on every position,
// selection and replacement, or a rule proven on one breaks on the other.
#include <gtest/gtest.h>

#include <memory>

#include "core/dump_layout.h"
#include "platform/rich_edit.h"

using namespace corvalen;

namespace {

template <typename T>
std::unique_ptr<EditTarget> Make(const std::string& text);

template <>
std::unique_ptr<EditTarget> Make<TextEditTarget>(const std::string& text) {
  return std::make_unique<TextEditTarget>(text);
}

template <>
std::unique_ptr<EditTarget> Make<TRichEdit>(const std::string& text) {
  auto view = std::make_unique<TRichEdit>();
  view->Append(text);
  return view;
}

template <typename T>
class EditTargets : public ::testing::Test {
 protected:
  std::unique_ptr<EditTarget> With(const std::string& text) { return Make<T>(text); }
};

using Implementations = ::testing::Types<TextEditTarget, TRichEdit>;
TYPED_TEST_SUITE(EditTargets, Implementations);

}  // namespace

TYPED_TEST(EditTargets, ACaretInsideABreakStandsBehindIt) {
  auto v = this->With("ab\r\ncd\r\nef");
  EXPECT_EQ(v->Text(), "ab\r\ncd\r\nef");
  struct { int set; int got; } cases[] = {{0, 0}, {2, 2}, {3, 4}, {4, 4}, {7, 8}, {10, 10}, {99, 10}, {-5, 0}};
  for (auto c : cases) {
    v->SetSelStart(c.set);
    EXPECT_EQ(v->SelStart(), c.got) << c.set;
    EXPECT_EQ(v->SelLength(), 0) << c.set;
  }
}

TYPED_TEST(EditTargets, ASelectionEndingInsideABreakTakesTheWholeBreak) {
  auto v = this->With("ab\r\ncd\r\nef");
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

TYPED_TEST(EditTargets, ReplacingLeavesTheCaretBehindTheNewText) {
  auto v = this->With("ab\r\ncd\r\nef");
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
  auto two = this->With("ab\r\n");
  two->SetSelStart(2);
  two->SetSelLength(2);
  two->SetSelText("");
  EXPECT_EQ(two->Text(), "ab");
}

TYPED_TEST(EditTargets, BytesGoInAndComeOutAtTheirPositions) {
  auto v = this->With(DumpLayout::DefaultText(32));
  for (int k = 0; k < 32; ++k) PutByte(*v, k, static_cast<uint8_t>(k * 8 + 7));
  EXPECT_EQ(v->Text().size(), 182u);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(GetByte(*v, k), k * 8 + 7) << k;
  EXPECT_EQ(v->SelStart(), DumpLayout::HexPos(31));
  EXPECT_EQ(v->SelLength(), 0);
}
