// One suite for every binding of the control set the windows are written
// against: controls stand where they are put (within a panel too), keep
// captions in any script, a label fits its caption, a press runs a button's
// handler only while it is enabled, a progress bar stays within its range,
// a check box toggles on a press, an edit keeps its text, a combo box fills
// its list when it opens, a page control shows its active page's controls
// alone, a picture shows the pixels it is given, a grid
// keeps its title row and a right click moves its current
// row, menus hold their items and run the chosen one, a form shows, hides
// and centres, and a dump view's
// keys go to its handlers and type nothing by themselves; work posted from
// any thread runs on the event loop in order, and what escapes a handler
// reaches OnException while the loop goes on. A test binary includes this once and
// instantiates the suite for its bindings
// (INSTANTIATE_TEST_SUITE_P(..., ControlSets, ...)).
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ui/controls.h"
#include "ui_testing.h"

namespace corvalen::ui {
inline void PrintTo(const Bounds& b, std::ostream* os) {
  *os << "{" << b.left << ", " << b.top << ", " << b.width << ", " << b.height << "}";
}
}  // namespace corvalen::ui

namespace corvalen::test {

// A key as the user types it on a view: its virtual key code and the
// character it types (0 for none).
struct Keystroke {
  int vk;
  char32_t ch;
};

struct ControlSetKind {
  const char* name;
  std::function<std::unique_ptr<ui::ControlSet>()> make;
  // Delivers a keystroke to a view as the system would.
  std::function<void(ui::RichEdit& view, const Keystroke& key)> type;
};
inline void PrintTo(const ControlSetKind& kind, std::ostream* os) { *os << kind.name; }

class ControlSets : public ::testing::TestWithParam<ControlSetKind> {
 protected:
  void SetUp() override {
    set = GetParam().make();
    form = set->NewForm({"Форма", 281, 120, true, {}});
    ASSERT_TRUE(form);
  }
  std::unique_ptr<ui::ControlSet> set;
  std::unique_ptr<ui::Form> form;
};

TEST_P(ControlSets, ControlsStandWhereTheyArePutWithinTheirParent) {
  ui::Panel* panel = set->NewPanel(*form, *form, {8, 8, 265, 60});
  ui::ProgressBar* bar = set->NewProgressBar(*form, *panel, {8, 8, 200, 16});
  ui::Button* button = set->NewButton(*form, *form, "OK", {100, 80, 75, 25});
  EXPECT_EQ(form->GetBounds().width, 281) << "the client area";
  EXPECT_EQ(form->GetBounds().height, 120);
  EXPECT_EQ(panel->GetBounds(), (ui::Bounds{8, 8, 265, 60}));
  EXPECT_EQ(bar->GetBounds(), (ui::Bounds{8, 8, 200, 16})) << "within the panel";
  EXPECT_EQ(button->GetBounds(), (ui::Bounds{100, 80, 75, 25}));
  bar->SetBounds({4, 30, 100, 12});
  button->SetBounds({90, 85, 80, 23});
  EXPECT_EQ(bar->GetBounds(), (ui::Bounds{4, 30, 100, 12}));
  EXPECT_EQ(button->GetBounds(), (ui::Bounds{90, 85, 80, 23}));
}

TEST_P(ControlSets, CaptionsKeepEveryScript) {
  ui::Button* button = set->NewButton(*form, *form, "Scan 1-Wire Network", {8, 8, 145, 25});
  ui::Label* label = set->NewLabel(*form, *form, "Ошибка настройки шлюза", 8, 40, {});
  EXPECT_EQ(form->Caption(), "Форма");
  EXPECT_EQ(button->Caption(), "Scan 1-Wire Network");
  EXPECT_EQ(label->Caption(), "Ошибка настройки шлюза");
  form->SetCaption("");
  button->SetCaption("Чтение завершено");
  EXPECT_EQ(form->Caption(), "");
  EXPECT_EQ(button->Caption(), "Чтение завершено");
  // An ampersand is a character, never a mnemonic's mark.
  ui::CheckBox* box = set->NewCheckBox(*form, *form, "Copy & Lock", {8, 70, 81, 17});
  EXPECT_EQ(box->Caption(), "Copy & Lock");
  button->SetCaption("Write & copy");
  EXPECT_EQ(button->Caption(), "Write & copy");
}

TEST_P(ControlSets, ALabelFitsItsCaption) {
  ui::Label* label = set->NewLabel(*form, *form, "a", 12, 56, {ui::Face::kSansSerif, 11, false});
  const ui::Bounds short_one = label->GetBounds();
  EXPECT_EQ(short_one.left, 12);
  EXPECT_EQ(short_one.top, 56);
  EXPECT_GT(short_one.width, 0);
  EXPECT_GE(short_one.height, 11) << "a line of its font";
  label->SetCaption("возможности чтения/записи микросхем");
  const ui::Bounds long_one = label->GetBounds();
  EXPECT_GT(long_one.width, short_one.width * 10);
  EXPECT_EQ(long_one.left, 12) << "it grows from where it stands";
  EXPECT_EQ(long_one.height, short_one.height);
}

TEST_P(ControlSets, APressRunsTheHandlerOnlyWhileTheButtonIsEnabled) {
  ui::Button* button = set->NewButton(*form, *form, "Connect", {8, 8, 73, 25});
  int presses = 0;
  button->OnClick = [&] { ++presses; };
  EXPECT_TRUE(button->Enabled());
  button->Click();
  EXPECT_EQ(presses, 1);
  button->SetEnabled(false);
  EXPECT_FALSE(button->Enabled());
  button->Click();
  EXPECT_EQ(presses, 1) << "a disabled button cannot be pressed";
  button->SetEnabled(true);
  button->Click();
  EXPECT_EQ(presses, 2);
}

TEST_P(ControlSets, ACheckBoxTogglesOnAPressAndTellsItsHandler) {
  ui::CheckBox* box = set->NewCheckBox(*form, *form, "Copy to EPROM", {188, 32, 105, 17});
  EXPECT_EQ(box->Caption(), "Copy to EPROM");
  EXPECT_EQ(box->GetBounds(), (ui::Bounds{188, 32, 105, 17}));
  EXPECT_FALSE(box->Checked());
  std::vector<bool> seen;
  box->OnClick = [&] { seen.push_back(box->Checked()); };
  box->Click();
  box->Click();
  EXPECT_EQ(seen, (std::vector<bool>{true, false})) << "the handler sees the new state";
  box->SetChecked(true);
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(seen.size(), 2u) << "setting the mark is no press";
  box->SetEnabled(false);
  box->Click();
  EXPECT_TRUE(box->Checked()) << "a disabled box cannot be pressed";
}

TEST_P(ControlSets, AnEditHoldsItsTextReadOnlyOrNot) {
  ui::Edit* edit = set->NewEdit(*form, *form, "FF FF FF FF FF FF FF FF ", {16, 80, 177, 22}, {ui::Face::kFixed, 11});
  EXPECT_EQ(edit->Caption(), "FF FF FF FF FF FF FF FF ");
  EXPECT_EQ(edit->GetBounds(), (ui::Bounds{16, 80, 177, 22}));
  EXPECT_FALSE(edit->ReadOnly());
  edit->SetReadOnly(true);
  EXPECT_TRUE(edit->ReadOnly());
  edit->SetColors(0xFF0000, 0xFFFFE1);
  edit->SetCaption("14 D4 C3 B2 A1 00 00 B0 ");
  EXPECT_EQ(edit->Caption(), "14 D4 C3 B2 A1 00 00 B0 ");
}

TEST_P(ControlSets, AComboBoxFillsItsListWhenItOpensAndKeepsItsText) {
  ui::ComboBox* combo = set->NewComboBox(*form, *form, {160, 8, 81, 24}, {ui::Face::kSansSerif, 13});
  EXPECT_EQ(combo->GetBounds(), (ui::Bounds{160, 8, 81, 24})) << "closed";
  int drops = 0, changes = 0;
  combo->OnDropDown = [&] {
    ++drops;
    combo->SetItems({"COM1", "COM2", "SIM"});
  };
  combo->OnChange = [&] { ++changes; };
  combo->SetCaption("COM1");
  EXPECT_EQ(changes, 0) << "the program's own setting is no change";
  ui::testing::DropDown(*combo);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(combo->Items(), (std::vector<std::string>{"COM1", "COM2", "SIM"}));
  EXPECT_EQ(combo->Caption(), "COM1") << "filling the list keeps the text";
  ui::testing::Choose(*combo, 2);
  EXPECT_EQ(combo->Caption(), "SIM");
  EXPECT_EQ(changes, 1);
  combo->SetItems({"COM9"});
  EXPECT_EQ(combo->Caption(), "SIM");
  EXPECT_EQ(changes, 1);
}

TEST_P(ControlSets, APageControlShowsTheControlsOfItsActivePageAlone) {
  ui::PageControl* pages = set->NewPageControl(*form, *form, {0, 0, 281, 120});
  ui::Parent& one = pages->AddSheet("Page 1");
  ui::Parent& two = pages->AddSheet("Page 2");
  ui::Panel* panel = set->NewPanel(*form, two, {2, 2, 100, 60});
  ui::Button* a = set->NewButton(*form, one, "A", {4, 4, 40, 20});
  ui::Button* b = set->NewButton(*form, *panel, "B", {4, 30, 40, 20});
  form->Show();
  EXPECT_EQ(pages->PageCount(), 2);
  EXPECT_EQ(pages->PageCaption(1), "Page 2");
  EXPECT_EQ(pages->ActivePage(), 0);
  EXPECT_TRUE(a->Visible());
  EXPECT_FALSE(b->Visible()) << "on the page behind, within a panel there";
  EXPECT_EQ(b->GetBounds(), (ui::Bounds{4, 30, 40, 20})) << "within its parent";
  int changes = 0;
  pages->OnChange = [&] { ++changes; };
  pages->SetActivePage(1);
  EXPECT_EQ(pages->ActivePage(), 1);
  EXPECT_FALSE(a->Visible());
  EXPECT_TRUE(b->Visible());
  EXPECT_TRUE(panel->Visible());
  EXPECT_EQ(changes, 0) << "the program's own turn is no change";
  ui::testing::ChoosePage(*pages, 0);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(a->Visible());
  EXPECT_FALSE(b->Visible());
  form->Hide();
}

TEST_P(ControlSets, MenusHoldTheirItemsAndRunTheChosenOne) {
  const ui::Bounds before = form->GetBounds();
  ui::Menu& file = form->AddMenu("File");
  ui::MenuItem* open = file.AddItem("Open Data Memory...");
  file.AddSeparator();
  file.AddItem("Exit");
  form->AddMenu("Help").AddItem("About");
  EXPECT_EQ(form->MenuCaptions(), (std::vector<std::string>{"File", "Help"}));
  EXPECT_EQ(file.Captions(), (std::vector<std::string>{"Open Data Memory...", "-", "Exit"}));
  EXPECT_EQ(form->GetBounds().width, before.width) << "the client area keeps its size under the bar";
  EXPECT_EQ(form->GetBounds().height, before.height);
  int opened = 0;
  open->OnClick = [&] { ++opened; };
  open->Click();
  EXPECT_EQ(opened, 1);
  open->SetEnabled(false);
  EXPECT_FALSE(open->Enabled());
  open->Click();
  EXPECT_EQ(opened, 1) << "a disabled item cannot be chosen";
  ui::Menu* popup = set->NewPopupMenu(*form);
  ui::MenuItem* select = popup->AddItem("Select ROM");
  EXPECT_EQ(popup->Captions(), (std::vector<std::string>{"Select ROM"}));
  EXPECT_EQ(select->Caption(), "Select ROM");
}

TEST_P(ControlSets, AGridKeepsItsTitleRowAndARightClickMovesItsCurrentRow) {
  ui::StringGrid* grid = set->NewStringGrid(*form, *form, {1, 1, 279, 110}, 2, 18, {ui::Face::kFixed, 13});
  grid->SetColumnWidth(0, 77);
  grid->SetColumnWidth(1, 180);
  EXPECT_EQ(grid->RowCount(), 1) << "the title row alone";
  grid->SetRowCount(4);
  grid->SetCell(0, 0, "No");
  grid->SetCell(1, 0, "ROM");
  grid->SetCell(0, 3, "3");
  grid->SetCell(1, 3, "14D4C3B2A10000B0");
  EXPECT_EQ(grid->RowCount(), 4);
  EXPECT_EQ(grid->Cell(1, 0), "ROM");
  EXPECT_EQ(grid->Cell(1, 3), "14D4C3B2A10000B0");
  EXPECT_EQ(grid->Cell(1, 2), "") << "new rows come empty";
  form->Show();
  struct {
    int y, row;
  } at[] = {{1, 1}, {17, 1}, {19, 2}, {37, 3}, {80, -1}};
  for (auto c : at) EXPECT_EQ(grid->RowAtY(c.y), c.row) << c.y << ": rows 18 high under the title row";
  grid->SetRow(1);
  int menu_row = -1, current_then = -1;
  grid->OnContextMenu = [&](int row, int, int) {
    menu_row = row;
    current_then = grid->Row();
  };
  ui::testing::RightClick(*grid, 3);
  EXPECT_EQ(menu_row, 3);
  EXPECT_EQ(current_then, 3) << "the row clicked is current before the menu opens";
  grid->SetRowCount(2);
  EXPECT_EQ(grid->RowCount(), 2);
  EXPECT_EQ(grid->Cell(1, 0), "ROM") << "the titles stay";
  form->Hide();
}

TEST_P(ControlSets, APictureShowsThePixelsItIsGiven) {
  ui::Picture* picture = set->NewPicture(*form, *form, {8, 8, 145, 67});
  EXPECT_TRUE(picture->Empty());
  std::vector<uint8_t> rgb(40u * 20u * 3u, 0x80);
  picture->SetImage(40, 20, rgb);
  EXPECT_FALSE(picture->Empty());
  EXPECT_EQ(picture->GetBounds(), (ui::Bounds{8, 8, 145, 67})) << "the control keeps its size";
  picture->SetImage(40, 21, rgb);
  EXPECT_TRUE(picture->Empty()) << "pixels that do not make the size show nothing";
  picture->SetImage(40, 20, rgb);
  picture->Clear();
  EXPECT_TRUE(picture->Empty());
  picture->SetImage(0, 0, {});
  EXPECT_TRUE(picture->Empty());
}

TEST_P(ControlSets, AProgressBarStaysWithinItsRange) {
  ui::ProgressBar* bar = set->NewProgressBar(*form, *form, {8, 8, 265, 16});
  EXPECT_EQ(bar->Position(), 0);
  struct {
    int set, got;
  } cases[] = {{40, 40}, {100, 100}, {150, 100}, {-5, 0}, {0, 0}};
  for (auto c : cases) {
    bar->SetPosition(c.set);
    EXPECT_EQ(bar->Position(), c.got) << c.set;
  }
  bar->SetRange(0, 32);
  bar->SetPosition(16);
  EXPECT_EQ(bar->Position(), 16);
  bar->SetPosition(33);
  EXPECT_EQ(bar->Position(), 32);
}

TEST_P(ControlSets, AFormShowsHidesAndCentresOnTheScreen) {
  ui::Button* button = set->NewButton(*form, *form, "OK", {100, 80, 75, 25});
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(button->Visible()) << "nothing shows before its form";
  form->Show();
  EXPECT_TRUE(form->Visible());
  EXPECT_TRUE(button->Visible());
  form->CentreOnScreen();
  const ui::Bounds centred = form->GetBounds();
  EXPECT_GT(centred.left, 0);
  EXPECT_GT(centred.top, 0);
  EXPECT_EQ(centred.width, 281) << "moving keeps the size";
  form->Repaint();
  form->Hide();
  EXPECT_FALSE(form->Visible());
}

TEST_P(ControlSets, AViewsKeysGoToItsHandlersAndTypeNothingThemselves) {
  ui::RichEdit* view = set->NewRichEdit(*form, *form, {0, 0, 393, 145}, {ui::Face::kFixed, 13});
  view->Append("0000: 41 42\r\n");
  view->SetSelStart(6);
  std::vector<EditKey> downs;
  std::vector<int> presses;
  bool block_right = false;
  view->OnKeyDown = [&](ui::RichEdit&, EditKey& key) {
    downs.push_back(key);
    if (block_right && key == EditKey::kRight) key = EditKey::kOther;
  };
  view->OnKeyPress = [&](ui::RichEdit& v, int& key) {
    presses.push_back(key);
    if (key == 'a') v.AdvanceCaretAfterKey();
  };
  using K = EditKey;
  struct Case {
    Keystroke key;
    std::vector<EditKey> downs;
    std::vector<int> presses;
    int caret;
  } cases[] = {
      // The keys go in as the system's (Windows key codes, which the Qt
      // test binding turns into Qt's) and reach the handler by the editor's names.
      {{'A', U'a'}, {K::kOther, K::kRight}, {'a'}, 7},  // typed, then the caret advances as a Right key
      {{39, 0}, {K::kRight}, {}, 8},                    // an arrow moves it
      {{46, 0}, {K::kDelete}, {}, 8},                   // Delete: the handler's alone
      {{0xBA, U'Ж'}, {K::kOther}, {0xC6}, 8},           // a Cyrillic letter as its Windows-1251 byte
      {{8, 8}, {K::kBackspace}, {8}, 8},                // Backspace
  };
  for (const Case& c : cases) {
    downs.clear();
    presses.clear();
    GetParam().type(*view, c.key);
    EXPECT_EQ(downs, c.downs) << c.key.vk;
    EXPECT_EQ(presses, c.presses) << c.key.vk;
    EXPECT_EQ(view->SelStart(), c.caret) << c.key.vk;
    EXPECT_EQ(view->Text(), "0000: 41 42\r\n") << "nothing typed itself";
  }
  block_right = true;
  GetParam().type(*view, {39, 0});
  EXPECT_EQ(view->SelStart(), 8) << "a key the handler took moves nothing";
}

// The face a binding implements: UTF-8, a break one position, the caret
// behind what replaced the selection; the editor's Windows-1251 face over it
// counts the break as two.
TEST_P(ControlSets, ADumpViewHoldsUtf8WithABreakAsOnePosition) {
  ui::RichEdit* view = set->NewRichEdit(*form, *form, {0, 0, 393, 145}, {ui::Face::kFixed, 13});
  view->SetUtf8Text("ab\nЖ\u00A0d");
  EXPECT_EQ(view->Utf8Text(), "ab\nЖ\u00A0d") << "a no-break space stays one";
  EXPECT_EQ(view->SelectionStart(), 0);
  view->Select(3, 5);
  EXPECT_EQ(view->SelectionStart(), 3);
  EXPECT_EQ(view->SelectionEnd(), 5);
  EXPECT_EQ(view->SelStart(), 4);
  EXPECT_EQ(view->SelText(), "\xC6\xA0");
  view->ReplaceSelection("Я\n");
  EXPECT_EQ(view->Utf8Text(), "ab\nЯ\nd");
  EXPECT_EQ(view->SelectionStart(), 5);
  EXPECT_EQ(view->SelectionEnd(), 5);
  EXPECT_EQ(view->Text(), "ab\r\n\xDF\r\nd");
  view->Select(0, 99);
  EXPECT_EQ(view->SelectionEnd(), 6) << "past the end is the end";
  view->Clear();
  EXPECT_EQ(view->Utf8Text(), "");
}

TEST_P(ControlSets, WorkPostedFromAnyThreadRunsOnTheEventLoopInOrder) {
  const std::thread::id ui_thread = std::this_thread::get_id();
  std::vector<int> done;
  bool elsewhere = false;
  set->Post([&] { done.push_back(0); });
  EXPECT_TRUE(done.empty()) << "never inside the call";
  std::thread poster([&] {
    for (int i = 1; i <= 50; ++i) {
      set->Post([&, i] {
        elsewhere = elsewhere || std::this_thread::get_id() != ui_thread;
        done.push_back(i);
      });
    }
  });
  poster.join();
  for (int round = 0; round < 500 && done.size() < 51; ++round) {
    set->ProcessEvents();
    if (done.size() < 51) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<int> in_order(51);
  for (int i = 0; i <= 50; ++i) in_order[static_cast<size_t>(i)] = i;
  EXPECT_EQ(done, in_order);
  EXPECT_FALSE(elsewhere) << "posted work runs on the user-interface thread";
  // Work still queued when the set goes is dropped, never run.
  bool ran = false;
  set->Post([&] { ran = true; });
  form.reset();
  set.reset();
  EXPECT_FALSE(ran);
}

TEST_P(ControlSets, WhatEscapesAHandlerReachesOnExceptionAndTheLoopGoesOn) {
  std::vector<std::string> caught;
  set->OnException = [&](const std::exception* e) { caught.push_back(e ? e->what() : "(not a std::exception)"); };
  ui::Button* button = set->NewButton(*form, *form, "Read", {8, 8, 75, 25});
  int presses = 0;
  button->OnClick = [&] {
    ++presses;
    throw std::runtime_error("the handler failed");
  };
  ui::Menu* menu = set->NewPopupMenu(*form);
  ui::MenuItem* item = menu->AddItem("Delete");
  item->OnClick = [] { throw 42; };
  ui::RichEdit* view = set->NewRichEdit(*form, *form, {0, 40, 393, 73}, {ui::Face::kFixed, 13});
  view->Append("0000: 41 42\r\n");
  view->SetSelStart(6);
  view->OnKeyDown = [](ui::RichEdit&, EditKey&) { throw std::runtime_error("the key failed"); };
  button->Click();
  button->Click();
  item->Click();
  GetParam().type(*view, {39, 0});
  set->Post([] { throw std::runtime_error("the posted work failed"); });
  bool after = false;
  set->Post([&] { after = true; });
  for (int round = 0; round < 100 && !after; ++round) set->ProcessEvents();
  EXPECT_EQ(presses, 2);
  EXPECT_EQ(caught, (std::vector<std::string>{"the handler failed", "the handler failed", "(not a std::exception)",
                                              "the key failed", "the posted work failed"}));
  EXPECT_TRUE(after) << "the work after the failed one runs";
  EXPECT_EQ(view->SelStart(), 6) << "a key whose handler failed moves nothing";
}

}  // namespace corvalen::test
