// The main window at start-up, its dump views and their reset routines, and
// the connection states through the built-in simulated gateway.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "core/dump_layout.h"
#include "test_keys.h"
#include "test_support.h"
#include "ui_testing.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

std::string DefaultData() { return DumpLayout::DefaultText(32); }
std::string DefaultRegister() { return DumpLayout::DefaultText(8); }

void ExpectDisconnected(TForm1& f) {
  EXPECT_TRUE(f.Button3->Enabled());
  for (ui::Button* b : {f.Button1, f.Button2, f.Button4, f.Button5, f.Button6, f.Button7, f.Button8})
    EXPECT_FALSE(b->Enabled()) << b->Caption();
  for (ui::CheckBox* c : {f.CheckBox1, f.CheckBox2, f.CheckBox3}) {
    EXPECT_FALSE(c->Enabled());
    EXPECT_FALSE(c->Checked());
  }
  EXPECT_EQ(f.Label12->Caption(), "Write only");
  EXPECT_EQ(f.Label13->Caption(), "Write Scratchpad only");
  EXPECT_EQ(f.Label14->Caption(), "Read Scratchpad only");
  EXPECT_EQ(f.Label12->GetBounds().left, 80);
  EXPECT_EQ(f.Label13->GetBounds().left, 24);
  EXPECT_EQ(f.Label14->GetBounds().left, 24);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
  out << bytes;
}

Texts Lines(const std::string& text) {
  Texts lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

using StartUp = FormTest;

TEST_F(StartUp, ControlStatesAndDefaults) {
  TForm1& f = *form;
  EXPECT_TRUE(boxes.empty());
  ExpectDisconnected(f);
  for (ui::Control* c : std::initializer_list<ui::Control*>{f.ComboBox1, f.StringGrid1, f.PageControl1, f.Edit3})
    EXPECT_TRUE(c->Enabled());
  EXPECT_EQ(f.form->Caption(), "Corvalen");
  EXPECT_EQ(f.ComboBox1->Caption(), "COM1");
  const Texts ports = f.ComboBox1->Items();
  ASSERT_GE(ports.size(), 11u);
  EXPECT_EQ(ports[0], "COM1");
  EXPECT_EQ(ports[9], "COM10");
  ASSERT_GE(ports.size(), 15u);
  EXPECT_EQ((Texts{ports.end() - 5, ports.end()}),
            (Texts{"SIM", "ds2480b:SIM", "passive:SIM", "ds2490:SIM", "ds2482:SIM"}));
  EXPECT_EQ(f.Edit1->Caption(), "DS2430");
  EXPECT_EQ(f.Edit2->Caption(), "0");
  EXPECT_EQ(f.Edit3->Caption(), "FF FF FF FF FF FF FF FF ");
  for (ui::Edit* e : {f.Edit1, f.Edit2, f.Edit3, f.Edit4}) EXPECT_TRUE(e->ReadOnly());
  EXPECT_FALSE(f.rom_selected);
  EXPECT_EQ(target_chip.name, "DS2430");
  EXPECT_EQ(target_chip.spare, 1);
  EXPECT_EQ(target_chip.data_size, 32);
  for (TRichEdit* v : {f.RichEdit1, f.RichEdit2, f.RichEdit3}) EXPECT_EQ(v->Text(), DefaultData());
  for (TRichEdit* v : {f.RichEdit4, f.RichEdit5, f.RichEdit6}) EXPECT_EQ(v->Text(), DefaultRegister());
  for (ui::Edit* e : {f.Edit4, f.Edit5, f.Edit6}) EXPECT_EQ(e->Caption(), "FF");
  EXPECT_EQ(f.StringGrid1->RowCount(), 2);
  EXPECT_EQ(f.StringGrid1->Cell(0, 0), "Index");
  EXPECT_EQ(f.StringGrid1->Cell(1, 0), "ROM Number");
  EXPECT_EQ(f.PageControl1->PageCount(), 3);
  EXPECT_EQ(f.PageControl1->PageCaption(2), "Page 3");
  EXPECT_EQ(f.PageControl1->ActivePage(), 0);
  EXPECT_TRUE(f.StaticText1->Caption().empty());
  EXPECT_FALSE(f.Image1->Empty());
}

// Every control where the design puts it, within its parent; the labels
// from their corner, as they size themselves to their captions.
TEST_F(StartUp, TheLayoutIsTheDesigns) {
  TForm1& f = *form;
  const struct {
    const char* name;
    ui::Control* control;
    ui::Bounds bounds;
  } placed[] = {
      {"Panel1", f.Panel1, {0, 0, 401, 497}},
      {"Button3", f.Button3, {8, 8, 73, 25}},
      {"Button4", f.Button4, {80, 8, 73, 25}},
      {"ComboBox1", f.ComboBox1, {160, 8, 81, 24}},
      {"Button5", f.Button5, {8, 40, 145, 25}},
      {"Edit1", f.Edit1, {160, 40, 81, 24}},
      {"Image1", f.Image1, {248, 8, 145, 67}},
      {"Edit2", f.Edit2, {80, 80, 49, 21}},
      {"Edit3", f.Edit3, {216, 80, 177, 22}},
      {"Button1", f.Button1, {136, 110, 145, 21}},
      {"CheckBox3", f.CheckBox3, {288, 112, 97, 17}},
      {"Button2", f.Button2, {136, 130, 145, 21}},
      {"CheckBox2", f.CheckBox2, {288, 132, 105, 17}},
      {"Button6", f.Button6, {136, 156, 145, 21}},
      {"Button7", f.Button7, {136, 176, 145, 21}},
      {"CheckBox1", f.CheckBox1, {288, 178, 81, 17}},
      {"Button8", f.Button8, {136, 202, 145, 21}},
      {"StringGrid1", f.StringGrid1, {1, 232, 399, 65}},
      {"PageControl1", f.PageControl1, {0, 304, 401, 193}},
      {"Panel2", f.Panel2, {0, 496, 401, 25}},
      {"Panel3", f.Panel3, {0, 521, 401, 25}},
      {"StaticText1", f.StaticText1, {4, 4, 393, 17}},
      {"StaticText2", f.StaticText2, {4, 4, 393, 17}},
  };
  for (const auto& c : placed) EXPECT_EQ(c.control->GetBounds(), c.bounds) << c.name;
  const struct {
    const char* name;
    ui::Label* label;
    int left, top;
  } labels[] = {
      {"Label1", f.Label1, 18, 82},  {"Label2", f.Label2, 156, 82}, {"Label14", f.Label14, 24, 115},
      {"Label13", f.Label13, 24, 135}, {"Label12", f.Label12, 80, 179},
  };
  for (const auto& l : labels) {
    const ui::Bounds b = l.label->GetBounds();
    EXPECT_EQ(b.left, l.left) << l.name;
    EXPECT_EQ(b.top, l.top) << l.name;
    EXPECT_GT(b.width, 0) << l.name;
  }
  for (int i = 0; i < 3; ++i) {
    const Page& p = f.pages[i];
    EXPECT_EQ(p.data->GetBounds(), (ui::Bounds{0, 16, 393, 73})) << "page " << i + 1;
    EXPECT_EQ(p.reg->GetBounds(), (ui::Bounds{0, 112, 393, 25})) << "page " << i + 1;
    EXPECT_EQ(p.status->GetBounds(), (ui::Bounds{80, 144, 25, 21})) << "page " << i + 1;
  }
  // Auto-size: the client area fits what it holds.
  EXPECT_EQ(f.form->GetBounds().width, 401);
  EXPECT_EQ(f.form->GetBounds().height, 546);
  EXPECT_EQ(f.form->MenuCaptions(), (Texts{"File", "Help"}));

  EXPECT_EQ(about->form->GetBounds().width, 258);
  EXPECT_EQ(about->form->GetBounds().height, 213);
  EXPECT_EQ(about->form->Caption(), "About Teskamin");
  EXPECT_EQ(about->OKButton->GetBounds(), (ui::Bounds{87, 180, 75, 25}));
  EXPECT_EQ(about->Label5->GetBounds().left, 76);
  EXPECT_EQ(about->Label7->GetBounds().top, 104);
  TLBar progress(*controls);
  EXPECT_EQ(progress.form->GetBounds().width, 281);
  EXPECT_EQ(progress.form->GetBounds().height, 33);
  EXPECT_EQ(progress.ProgressBar1->GetBounds(), (ui::Bounds{8, 8, 265, 16}));
}

TEST_F(StartUp, MenusHoldEveryItem) {
  EXPECT_EQ(form->File1->Captions(), (Texts{"Open Data Memory...", "Save Data Memory", "Save Data Memory as...", "-",
                                            "Open Application Register...", "Save Application Register",
                                            "Save Application Register As...", "-", "Exit"}));
  EXPECT_EQ(form->Help1->Captions(), Texts{"About"});
  EXPECT_EQ(form->PopupMenu1->Captions(), Texts{"Select ROM"});
}

TEST_F(StartUp, ResetPageSelectsThePages) {
  TForm1& f = *form;
  TRichEdit* data[] = {f.RichEdit1, f.RichEdit2, f.RichEdit3};
  TRichEdit* regs[] = {f.RichEdit4, f.RichEdit5, f.RichEdit6};
  ui::Edit* status[] = {f.Edit4, f.Edit5, f.Edit6};
  struct { int reset_page; bool restored[3]; } cases[] = {
      {0, {true, true, true}}, {2, {false, true, false}}, {7, {true, true, true}}, {-1, {true, true, true}},
  };
  for (auto c : cases) {
    for (int i = 0; i < 3; ++i) {
      PutByte(*data[i], 0, 0x12);
      PutByte(*regs[i], 0, 0x12);
      status[i]->SetCaption("0A");
    }
    f.Edit1->SetCaption("x");
    f.reset_page = c.reset_page;
    f.ResetDataViews();
    EXPECT_EQ(f.reset_page, 0);
    EXPECT_EQ(f.Edit1->Caption(), "DS2430");
    f.reset_page = c.reset_page;
    f.ResetRegisterViews();
    EXPECT_EQ(f.reset_page, 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(data[i]->Text() == DefaultData(), c.restored[i]) << c.reset_page << " page " << i;
      EXPECT_EQ(regs[i]->Text() == DefaultRegister(), c.restored[i]) << c.reset_page << " page " << i;
      EXPECT_EQ(status[i]->Caption() == "FF", c.restored[i]);
      if (c.restored[i]) {
        EXPECT_EQ(data[i]->SelStart(), 182);
      }
    }
  }
}

class NoPicture : public FormTest {
 protected:
  NoPicture() : FormTest(false) {}
};

TEST_F(NoPicture, MissingPictureIsReportedOnce) {
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_EQ(boxes[0].buttons, MbButtons::kOk);
  EXPECT_EQ(boxes[0].icon, MbIcon::kNone);
  EXPECT_EQ(Lines(boxes[0].text), (Texts{"Невозможно отобразить схему подключения,",
                                         "(не найден файл картинки). Или подключайте",
                                         "по даташиту, или скачайте полную версию",
                                         "программы с сайта corvalen.example.org"}));
  EXPECT_TRUE(form->Image1->Empty());
}

TEST_F(NoPicture, APictureThatCannotBeShownIsAnErrorNotACrashOrAHang) {
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"not a JPEG", [] { WriteFile("DS2430.jpg", "GIF89a not a jpeg at all"); }},
#ifndef _WIN32
      {"a FIFO, which would block an ordinary open", [] { ASSERT_EQ(mkfifo("DS2430.jpg", 0600), 0); }},
#endif
      {"a forged header claiming 26000 x 26000 pixels",
       [] { WriteFile("DS2430.jpg", DiagramClaiming(26000, 26000)); }},
  };
  for (auto& c : cases) {
    std::filesystem::remove("DS2430.jpg");
    c.make();
    boxes.clear();
    TForm1 second(*controls, clock, sim, desktop);
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text.rfind("Невозможно отобразить схему подключения", 0), 0u) << c.what;
    EXPECT_TRUE(Contains(boxes[0].text, "DS2430.jpg")) << c.what;
    EXPECT_FALSE(boxes[0].details.empty()) << c.what;
    EXPECT_TRUE(second.Image1->Empty()) << c.what;
    EXPECT_EQ(second.RichEdit1->Text(), DefaultData()) << "start-up went on";
  }
}

TEST_F(NoPicture, ALargePictureIsShown) {
  WriteFile("DS2430.jpg", DiagramClaiming(4000, 2000));  // the scan data ends early; the decoder fills in
  boxes.clear();
  TForm1 second(*controls, clock, sim, desktop);
  EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text + ": " + boxes[0].details);
  EXPECT_FALSE(second.Image1->Empty());
}

using WindowConnection = FormTest;

TEST_F(WindowConnection, ConnectSendsTheSetUpPacketAndEnablesTheDevice) {
  TForm1& f = *form;
  Connect();
  EXPECT_TRUE(boxes.empty());
  ASSERT_EQ(gateway().trace.size(), 1u);
  EXPECT_EQ(gateway().trace[0].packet, (std::vector<uint8_t>{0x0A, 0x08, 0x03}));
  EXPECT_FALSE(f.Button3->Enabled());
  for (ui::Button* b : {f.Button1, f.Button2, f.Button4, f.Button5, f.Button6, f.Button7, f.Button8})
    EXPECT_TRUE(b->Enabled());
  for (ui::CheckBox* c : {f.CheckBox1, f.CheckBox2, f.CheckBox3}) EXPECT_TRUE(c->Enabled());
  f.Button4->Click();
  ExpectDisconnected(f);
}

TEST_F(WindowConnection, SetUpPacketFailureLeavesTheConnectedStateAgain) {
  gateway().faults.line_gone_after_packets = 0;
  bool was_connected = false;
  desktop.on_call = [&](const ScriptedDesktop::Call& call) {
    Record(call);
    was_connected = form->Button4->Enabled() && !form->Button3->Enabled();
  };
  form->ComboBox1->SetCaption("SIM");
  form->Button3->Click();
  ASSERT_EQ(BoxTexts(), Texts{"Ошибка настройки шлюза"});
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_EQ(boxes[0].details, "the simulated line is gone") << "the port's reason under Show Details";
  EXPECT_TRUE(was_connected);
  EXPECT_FALSE(form->link.IsOpen());
  ExpectDisconnected(*form);
}

TEST_F(WindowConnection, OpenFailuresShowTheirStep) {
  WriteFile(PathOf("plain-file"), "");
  struct { std::string port; std::string message; } cases[] = {
      {"COM200", "Ошибка открытия порта"},
#ifndef _WIN32
      {PathOf("no-such-port"), "Ошибка открытия порта"},
      {"/" + std::string(120, 'x'), "Ошибка открытия порта"},
      {PathOf("plain-file"), "Ошибка получения параметров порта"},
#endif
  };
  for (auto& c : cases) {
    boxes.clear();
    form->ComboBox1->SetCaption(c.port);
    form->Button3->Click();
    EXPECT_EQ(BoxTexts(), Texts{c.message}) << c.port;
    EXPECT_EQ(boxes.at(0).title, "Error");
    EXPECT_FALSE(boxes.at(0).details.empty()) << "the system's reason";
    EXPECT_FALSE(form->link.IsOpen());
    ExpectDisconnected(*form);
  }
  // A port whose settings cannot be read, or written.
  const std::pair<PortOpenStep, std::string> steps[] = {
      {PortOpenStep::kGetSettings, "Ошибка получения параметров порта"},
      {PortOpenStep::kSetSettings, "Ошибка установки параметров порта"},
  };
  for (const auto& [step, message] : steps) {
    boxes.clear();
    form->port_opener = [step = step](const std::string&, Adapter, std::unique_ptr<BytePort>*, int*) {
      return PortOpenResult{step, EINVAL, {}};
    };
    form->Button3->Click();
    EXPECT_EQ(BoxTexts(), Texts{message});
  }
}

TEST_F(WindowConnection, DisconnectPortChangeAndExitClose) {
  Connect();
  for (ui::CheckBox* c : {form->CheckBox1, form->CheckBox2, form->CheckBox3}) c->Click();
  EXPECT_EQ(form->Label12->Caption(), "Write + Copy & Lock");
  EXPECT_EQ(form->Label12->GetBounds().left, 32);
  EXPECT_EQ(form->Label13->Caption(), "Write & copy to EPROM");
  EXPECT_EQ(form->Label13->GetBounds().left, 16);
  EXPECT_EQ(form->Label14->Caption(), "Read EPROM");
  EXPECT_EQ(form->Label14->GetBounds().left, 62);
  form->Button4->Click();
  EXPECT_FALSE(form->link.IsOpen());
  ExpectDisconnected(*form);

  // Choosing another port closes the one open.
  Connect();
  form->CheckBox2->Click();
  ui::testing::Choose(*form->ComboBox1, 1);
  EXPECT_FALSE(form->link.IsOpen());
  ExpectDisconnected(*form);

  // While disconnected a change touches no port.
  ui::testing::Choose(*form->ComboBox1, 2);
  EXPECT_FALSE(form->link.IsOpen());

  Connect();
  form->form->Show();
  form->Exit1->Click();
  EXPECT_FALSE(form->link.IsOpen());
  EXPECT_FALSE(form->form->Visible());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(StartUp, TheAboutBoxOpensAndItsLinksOpenTheirAddresses) {
  form->form->Show();
  form->About1->Click();
  EXPECT_TRUE(about->form->Visible());
  about->Label5->Click();
  about->Label7->Click();
  EXPECT_EQ(Addresses(), (Texts{"https://corvalen.example.org/lumbrow-gateway/", "https://corvalen.example.org/"}));
  about->form->PressEnter();
  Settle();
  EXPECT_FALSE(about->form->Visible()) << "Enter presses OK";
  form->About1->Click();
  about->OKButton->Click();
  EXPECT_FALSE(about->form->Visible());
  EXPECT_TRUE(form->form->Visible());
}

// Help > About with the box open behind the main window brings it forward,
// as it does when the box was closed.
TEST_F(StartUp, TheAboutBoxComesForwardWhenOpenBehind) {
  form->form->Show();
  Settle();
  form->About1->Click();
  Settle();
  EXPECT_TRUE(IsTestActiveForm(*about->form)) << "opened";
  ActivateTestForm(*form->form);
  ASSERT_TRUE(IsTestActiveForm(*form->form));
  ASSERT_TRUE(about->form->Visible());
  form->About1->Click();
  Settle();
  EXPECT_TRUE(IsTestActiveForm(*about->form)) << "brought forward";
  about->OKButton->Click();
}

// Keys typed into a view, as the system delivers them, go through the same
// editing rules on either binding: a hex digit replaces the one under the
// caret and the caret advances as a Right-arrow key would, a character in
// the character column sets its byte, a key that is no digit over a digit
// changes nothing, arrows and Backspace move the caret.
TEST_F(StartUp, KeysTypedIntoAViewEditItsBytes) {
  TRichEdit& v = DataView(0);
  auto type = [&](const std::u32string& keys) {
    for (char32_t c : keys) {
      const int code = c >= 'a' && c <= 'z' ? static_cast<int>(c - 'a' + 'A') : static_cast<int>(c);
      TypeTestKey(v, c < 0x80 ? code : 0xBA, c);
      Settle();
    }
  };
  v.SetSelStart(DumpLayout::HexPos(0));
  type(U"a");
  EXPECT_EQ(v.Text().substr(6, 2), "AF");
  EXPECT_EQ(v.SelStart(), 7) << "the caret advanced";
  type(U"0");
  EXPECT_EQ(v.Text().substr(6, 2), "A0");
  type(U"q");  // over the blank: nothing, the caret moves on
  EXPECT_EQ(v.SelStart(), 9);
  type(U"g");  // refused over a digit
  EXPECT_EQ(v.Text().substr(9, 2), "FF");
  v.SetSelStart(DumpLayout::CharPos(2));
  type(U"A");
  EXPECT_EQ(v.Text()[DumpLayout::CharPos(2)], 'A');
  EXPECT_EQ(v.Text().substr(DumpLayout::HexPos(2), 2), "41");
  type(U"я");  // a Windows-1251 letter
  EXPECT_EQ(static_cast<uint8_t>(v.Text()[DumpLayout::CharPos(3)]), 0xFF);
  const int at = v.SelStart();
  EXPECT_EQ(at, DumpLayout::CharPos(4));
  TypeTestKey(v, vk::kLeft, 0);
  Settle();
  EXPECT_EQ(v.SelStart(), at - 1);
  TypeTestKey(v, vk::kBack, 8);  // erases the byte before the caret
  Settle();
  EXPECT_EQ(v.SelStart(), DumpLayout::CharPos(2));
  EXPECT_EQ(DumpLayout::DefaultText(32).size(), v.Text().size()) << "the layout holds";
  // (Reading a byte selects it: the bytes are read last.)
  EXPECT_EQ(GetByte(v, 0), 0xA0);
  EXPECT_EQ(GetByte(v, 2), 0xFF);
  EXPECT_EQ(GetByte(v, 3), 0xFF);
}

// Upper-case hex and shifted characters, typed with Shift held, edit as
// they are shown: the caret advances as a plain Right key, never selecting.
TEST_F(StartUp, KeysTypedWithShiftHeldEditAsShown) {
  TRichEdit& v = DataView(0);
  auto type = [&](const std::u32string& keys, bool shift) {
    for (char32_t c : keys) {
      TypeTestKey(v, c >= 'a' && c <= 'z' ? static_cast<int>(c - 'a' + 'A') : c == '!' ? '1' : static_cast<int>(c),
                  c, shift);
      Settle();
    }
  };
  v.SetSelStart(DumpLayout::HexPos(1));
  type(U"AB", true);
  EXPECT_EQ(v.Text().substr(DumpLayout::HexPos(1), 2), "AB");
  EXPECT_EQ(v.SelStart(), DumpLayout::HexPos(1) + 2);
  EXPECT_EQ(v.SelLength(), 0) << "nothing selected";
  v.SetSelStart(DumpLayout::HexPos(2));
  type(U"c", false);
  type(U"D", true);
  EXPECT_EQ(v.Text().substr(DumpLayout::HexPos(2), 2), "CD");
  v.SetSelStart(DumpLayout::CharPos(5));
  type(U"!Q", true);
  EXPECT_EQ(v.Text().substr(DumpLayout::HexPos(5), 5), "21 51");
  EXPECT_EQ(v.SelStart(), DumpLayout::CharPos(7));
  EXPECT_EQ(GetByte(v, 1), 0xAB);
}

// Tab and Shift+Tab move the focus from control to control, as on any form
// of the system, and never type into a dump.
TEST_F(StartUp, TabMovesTheFocusAndNeverTypesIntoADump) {
  form->form->Show();
  Settle();
  TRichEdit& v = DataView(0);
  const std::string before = v.Text();
  PressTestTab(v, false);
  Settle();
  EXPECT_FALSE(HasTestFocus(v));
  EXPECT_EQ(v.Text(), before);
  PressTestTab(*form->ComboBox1, false);
  Settle();
  EXPECT_FALSE(HasTestFocus(*form->ComboBox1)) << "Tab left the port field";
  PressTestTab(*form->ComboBox1, true, true);
  Settle();
  EXPECT_TRUE(HasTestFocus(*form->ComboBox1)) << "Shift+Tab came back to it";
  EXPECT_EQ(v.Text(), before);
}

// Started from anywhere, the window finds the diagram in its program's folder.
TEST_F(NoPicture, TheDiagramIsFoundBesideTheProgram) {
  TempFolder program("corvalen-program");
  std::filesystem::copy_file(std::filesystem::u8path(std::string(CORVALEN_ASSETS) + "/DS2430.jpg"),
                             std::filesystem::u8path(program / "DS2430.jpg"));
  boxes.clear();
  TForm1 second(*controls, clock, sim, desktop, program.path());
  EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
  EXPECT_FALSE(second.Image1->Empty());
}
