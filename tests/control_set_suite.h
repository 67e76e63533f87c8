// One suite for every binding of the control set the windows are written
// against: controls stand where they are put (within a panel too), keep
// captions in any script, a label fits its caption, a press runs a button's
// handler only while it is enabled, a progress bar stays within its range,
// a check box toggles on a press, an edit keeps its text, a combo box fills
// its list when it opens, a page control shows its active page's controls
// alone, a picture shows a JPEG and refuses a forged or broken one, a grid
// keeps its title row and a right click moves its current
// row, menus hold their items and run the chosen one, a form shows, hides
// and centres, and a dump view's
// keys go to its handlers and type nothing by themselves. A test binary includes this once and
// instantiates the suite for its bindings
// (INSTANTIATE_TEST_SUITE_P(..., ControlSets, ...)).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <vector>

#include "ui/controls.h"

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
  combo->DropDown();
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(combo->Items(), (std::vector<std::string>{"COM1", "COM2", "SIM"}));
  EXPECT_EQ(combo->Caption(), "COM1") << "filling the list keeps the text";
  combo->Choose(2);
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
  pages->ChoosePage(0);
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
  grid->RightClick(3);
  EXPECT_EQ(menu_row, 3);
  EXPECT_EQ(current_then, 3) << "the row clicked is current before the menu opens";
  grid->SetRowCount(2);
  EXPECT_EQ(grid->RowCount(), 2);
  EXPECT_EQ(grid->Cell(1, 0), "ROM") << "the titles stay";
  form->Hide();
}

// The diagram with its frame header claiming another size.
inline std::string DiagramClaiming(int width, int height) {
  std::ifstream asset(std::string(CORVALEN_ASSETS) + "/DS2430.jpg", std::ios::binary);
  std::string jpeg((std::istreambuf_iterator<char>(asset)), std::istreambuf_iterator<char>());
  const size_t sof = jpeg.find("\xFF\xC0");
  EXPECT_NE(sof, std::string::npos);
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width);
  return jpeg;
}

TEST_P(ControlSets, APictureShowsAJpegAndRefusesWhatItCannotShow) {
  ui::Picture* picture = set->NewPicture(*form, *form, {8, 8, 145, 67});
  EXPECT_TRUE(picture->Empty());
  EXPECT_EQ(picture->LoadJpegFile(std::string(CORVALEN_ASSETS) + "/DS2430.jpg"), "");
  EXPECT_FALSE(picture->Empty());
  EXPECT_EQ(picture->GetBounds(), (ui::Bounds{8, 8, 145, 67})) << "the control keeps its size";
  const std::string file = (std::filesystem::temp_directory_path() / "corvalen-picture-test.jpg").string();
  struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"a forged header", DiagramClaiming(26000, 26000), "too large"},
      {"not a JPEG", "GIF89a not a jpeg at all", ""},
      {"no file", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    if (!c.bytes.empty()) std::ofstream(file, std::ios::binary) << c.bytes;
    ASSERT_EQ(picture->LoadJpegFile(std::string(CORVALEN_ASSETS) + "/DS2430.jpg"), "");
    const std::string why = picture->LoadJpegFile(file);
    EXPECT_NE(why, "");
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_TRUE(picture->Empty()) << "a picture that cannot be shown leaves none";
  }
  std::filesystem::remove(file);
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
  std::vector<int> downs, presses;
  bool block_right = false;
  view->OnKeyDown = [&](ui::RichEdit&, int& key) {
    downs.push_back(key);
    if (block_right && key == 39) key = 0;
  };
  view->OnKeyPress = [&](ui::RichEdit& v, int& key) {
    presses.push_back(key);
    if (key == 'a') v.AdvanceCaretAfterKey();
  };
  struct Case {
    Keystroke key;
    std::vector<int> downs, presses;
    int caret;
  } cases[] = {
      {{'A', U'a'}, {'A', 39}, {'a'}, 7},        // typed, then the caret advances as a Right key
      {{39, 0}, {39}, {}, 8},                    // an arrow moves it
      {{46, 0}, {46}, {}, 8},                    // Delete: the handler's alone
      {{0xBA, U'Ж'}, {-1}, {0xC6}, 8},           // a Cyrillic letter as its Windows-1251 byte
      {{8, 8}, {8}, {8}, 8},                     // Backspace
  };
  for (const Case& c : cases) {
    downs.clear();
    presses.clear();
    GetParam().type(*view, c.key);
    // A letter of another script has no key code of its own: which key
    // down it reports depends on the keyboard layout.
    if (c.downs == std::vector<int>{-1}) {
      EXPECT_EQ(downs.size(), 1u);
    } else {
      EXPECT_EQ(downs, c.downs) << c.key.vk;
    }
    EXPECT_EQ(presses, c.presses) << c.key.vk;
    EXPECT_EQ(view->SelStart(), c.caret) << c.key.vk;
    EXPECT_EQ(view->Text(), "0000: 41 42\r\n") << "nothing typed itself";
  }
  block_right = true;
  GetParam().type(*view, {39, 0});
  EXPECT_EQ(view->SelStart(), 8) << "a key the handler took moves nothing";
}

}  // namespace corvalen::test
