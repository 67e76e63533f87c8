// Device operations from the window, against the built-in simulated gateway
// on a virtual clock: the grid, the views, the messages and their order.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/window_texts.h"
#include "core/dump_layout.h"
#include "emulator/add_only_device.h"
#include "emulator/eeprom_devices.h"
#include "test_support.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

class Devices : public FormTest {
 protected:
  std::string Row(int r, int c) const { return GridCell(r, c); }
};

}  // namespace

TEST_F(Devices, OneDeviceOnePass) {
  auto devs = UseDevices({0x0102030405});
  Connect();
  Scan();
  EXPECT_EQ(BoxTexts(), Texts{"Поиск завершён"});
  EXPECT_EQ(boxes[0].title, "OK");
  EXPECT_FALSE(boxes[0].progress_shown) << "the progress window is gone before the message";
  EXPECT_EQ(form->found_count, 1);
  EXPECT_EQ(Found(), "1");
  EXPECT_EQ(GridRows(), 2);
  EXPECT_EQ(Row(1, 0), "1");
  EXPECT_EQ(Row(1, 1), RomText(devs[0]->rom()));
  EXPECT_EQ(LBar, nullptr);
  EXPECT_TRUE(Connected());
}

TEST_F(Devices, TheZeroBranchIsListedFirstAndRepeatedSearchesLeaveNoStaleRows) {
  // Codes differing first in bit 8 (bit 0 of byte 1), then in bit 9.
  auto devs = UseDevices({0x01, 0x00, 0x03});
  Connect();
  Scan();
  ASSERT_EQ(Found(), "3");
  EXPECT_EQ(Row(1, 1).substr(0, 6), "14 00 ");
  EXPECT_EQ(Row(2, 1).substr(0, 6), "14 01 ");
  EXPECT_EQ(Row(3, 1).substr(0, 6), "14 03 ");
  EXPECT_EQ(Row(3, 0), "3");

  UseDevices({0x05});
  Scan();
  EXPECT_EQ(GridRows(), 2);
  EXPECT_EQ(Row(1, 1).substr(0, 6), "14 05 ");
}

TEST_F(Devices, SearchFailures) {
  struct Case {
    std::vector<uint64_t> good;
    bool bad_device;
    int fault;  // 0 none, 1 no reply, 2 send fails, 3 device leaves, 4 the second leaves between passes
    std::string message;
    int listed;
  } cases[] = {
      {{0x10, 0x20}, true, 0, "Ошибка CRC", 2},
      {{}, false, 0, "Ошибка, с шины считаны две единицы", 0},
      {{0x30}, false, 3, "Ошибка, с шины считаны две единицы", 0},
      {{0x40}, false, 1, "Ошибка приёма пакета", 0},
      {{0x50}, false, 2, "Ошибка загрузки пакета", 0},
      {{0x1, 0x3}, false, 4, "Ошибка, состав шины изменился во время поиска", 1},
  };
  for (auto& c : cases) {
    boxes.clear();
    gateway().faults = {};
    auto devs = UseDevices(c.good);
    if (c.bad_device) gateway().bus.Add(emu::MakeRom(0xFFFFFFFFFF, true));  // all 1s: listed last
    Connect();
    gateway().ClearTrace();
    if (c.fault == 1) gateway().faults.no_reply_from_packet = gateway().packets() + 10;
    // Gone after the reset and F0: the first ReadBit cannot be sent.
    if (c.fault == 2) gateway().faults.line_gone_after_packets = gateway().packets() + 2;
    if (c.fault == 3) devs[0]->LeaveAfterSlots(8 + 3 * 20);
    // Gone after the first pass and the second's F0: the second pass would
    // find the first code again.
    if (c.fault == 4) devs[1]->LeaveAfterSlots(8 + 64 * 3 + 8);
    Scan();
    ASSERT_EQ(BoxTexts(), Texts{c.message});
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_TRUE(boxes[0].progress_shown) << "shown while the progress window is up";
    EXPECT_TRUE(boxes[0].port_open) << "the port closes after the message";
    EXPECT_EQ(LBar, nullptr);
    EXPECT_FALSE(Connected());
    EXPECT_FALSE(form->Button5->Enabled());
    EXPECT_EQ(Found(), std::to_string(c.listed));
    EXPECT_EQ(GridRows(), c.listed + 1 < 2 ? 2 : c.listed + 1);
    if (c.listed == 0) {
      EXPECT_EQ(Row(1, 0), "");
    }
  }
}

TEST_F(Devices, SelectRom) {
  const RomCode none = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(form->selected_rom, none) << "the code agrees with the field";
  SelectRow(1);  // the empty row
  EXPECT_EQ(BoxTexts(), Texts{"Не выбрана строка, содержащая ROM"});
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_EQ(Selected(), "FF FF FF FF FF FF FF FF ");
  EXPECT_EQ(form->selected_rom, none);
  EXPECT_FALSE(form->rom_selected);

  auto devs = UseDevices({0xAB, 0xCD});
  Connect();
  Scan();
  boxes.clear();
  Disconnect();  // selection needs no port
  SelectRow(2);
  const std::string chosen = Row(2, 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Selected(), Row(2, 1));
  EXPECT_TRUE(Selected().back() == ' ');
  EXPECT_EQ(form->selected_rom[0], 0x14);
  EXPECT_EQ(form->selected_rom, *ParseRomText(Row(2, 1)));
  // A new search leaves the selection alone.
  Connect();
  UseDevices({0x01});
  Scan();
  EXPECT_EQ(Selected(), chosen);

  // A family this tool does not know is refused, and nothing changes.
  RomCode code = emu::MakeRom(0x77);
  code[0] = 0x28;
  code[7] = Crc8(code.data(), 7);
  UseDevices({});
  gateway().bus.AddChip(code);
  boxes.clear();
  Scan();
  boxes.clear();
  const std::string view_before = DataView(0).Text();
  SelectRow(1);
  EXPECT_EQ(BoxTexts(), Texts{"Устройство семейства 28 неизвестно программе"});
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_EQ(Selected(), chosen) << "the selection stays as it was";
  EXPECT_EQ(target_chip.name, "DS2430");
  EXPECT_EQ(form->Edit1->Caption(), "DS2430");
  EXPECT_EQ(DataView(0).Text(), view_before);
}

TEST_F(Devices, ReadAndWriteDataMemoryThroughTheViews) {
  auto devs = UseDevices({0x77});
  Connect();
  Scan();
  SelectRow(1);
  boxes.clear();
  emu::Ds2430Device& d = *devs[0];
  d.scratchpad.fill(0x00);
  d.scratchpad[0] = 0x41;
  d.scratchpad[1] = 0x05;
  d.scratchpad[2] = 0x1F;
  d.scratchpad[3] = 0xFF;

  ShowPage(1);
  ReadData();  // "Read EPROM" unchecked: the scratchpad
  EXPECT_EQ(BoxTexts(), Texts{"Чтение завершено"});
  TRichEdit& v = DataView(1);
  std::string t = v.Text();
  EXPECT_EQ(t.size(), 182u);
  EXPECT_EQ(t.substr(6, 12), "41 05 1F FF ");
  EXPECT_EQ(t[36], 'A');
  EXPECT_EQ(uint8_t(t[37]), 0x1F);
  EXPECT_EQ(uint8_t(t[38]), 0x1F);
  EXPECT_EQ(uint8_t(t[39]), 0xFF);
  EXPECT_EQ(DataView(0).Text(), DumpLayout::DefaultText(32)) << "only the active page";
  EXPECT_EQ(DataView(2).Text(), DumpLayout::DefaultText(32));

  // Edit two bytes in the view ("a5" lower-case), write with copy, read the
  // EEPROM back on page 3.
  v.SetSelStart(DumpLayout::HexPos(4));
  v.SetSelLength(2);
  v.SetSelText("a5");
  boxes.clear();
  WriteData(true);
  EXPECT_EQ(BoxTexts(), Texts{"Запись завершена"});
  EXPECT_EQ(d.scratchpad[4], 0xA5);
  d.Settle(clock.NowUs());
  EXPECT_EQ(d.eeprom[4], 0xA5);
  EXPECT_EQ(v.SelStart(), DumpLayout::HexPos(31));

  ShowPage(2);
  ReadData(true);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(GetByte(DataView(2), k), GetByte(v, k)) << k;
}

TEST_F(Devices, ANonHexPairIsRefusedBeforeAnythingIsSent) {
  UseDevices({0x77});
  Connect();
  ScanAndSelect();
  TRichEdit& v = DataView(0);
  v.SetSelStart(DumpLayout::HexPos(13));
  v.SetSelLength(2);
  v.SetSelText("G1");
  gateway().ClearTrace();
  WriteData();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_TRUE(Contains(boxes[0].text, "0Dh")) << boxes[0].text;
  EXPECT_TRUE(gateway().trace.empty());
  EXPECT_TRUE(Connected());

  RegisterView(0).SetSelStart(DumpLayout::HexPos(7));
  RegisterView(0).SetSelLength(1);
  RegisterView(0).SetSelText("z");
  boxes.clear();
  WriteRegister(true);
  ASSERT_EQ(boxes.size(), 1u) << "no lock question for a write that cannot go";
  EXPECT_TRUE(Contains(boxes[0].text, "07h"));
  EXPECT_TRUE(gateway().trace.empty());
}

TEST_F(Devices, ReadFailingAtTheTenthByte) {
  auto devs = UseDevices({0x77});
  devs[0]->scratchpad.fill(0x00);
  Connect();
  Scan();
  SelectRow(1);
  boxes.clear();
  // 10 addressing packets, command, address, then 9 reads answered.
  gateway().faults.no_reply_from_packet = gateway().packets() + 12 + 9;
  ReadData();
  ASSERT_EQ(BoxTexts(), Texts{"Ошибка приёма пакета"});
  EXPECT_TRUE(boxes[0].progress_shown);
  EXPECT_FALSE(Connected());
  EXPECT_EQ(DataView(0).Text(), DumpLayout::DefaultText(32)) << "the view is as it was before the read";

  // The same for the application register, here with the line gone.
  Connect();
  PutByte(RegisterView(0), 2, 0x5A);
  const std::string before = RegisterView(0).Text();
  gateway().faults = {};
  gateway().faults.line_gone_after_packets = gateway().packets() + 12 + 4;
  boxes.clear();
  ReadRegister();
  ASSERT_EQ(BoxTexts(), Texts{"Ошибка загрузки пакета"});
  EXPECT_EQ(RegisterView(0).Text(), before);
}

TEST_F(Devices, NoDeviceOperationRunsBeforeADeviceIsSelected) {
  UseDevices({0x77});
  Connect();
  SetCheck(form->CheckBox2, true);
  gateway().ClearTrace();
  for (auto click : {&TForm1::Button1Click, &TForm1::Button2Click, &TForm1::Button6Click,
                     &TForm1::Button7Click, &TForm1::Button8Click}) {
    boxes.clear();
    (form.get()->*click)();
    ASSERT_EQ(BoxTexts(), Texts{"Не выбран ROM устройства"});
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_FALSE(boxes[0].progress_shown);
  }
  EXPECT_TRUE(gateway().trace.empty());
  EXPECT_TRUE(Connected()) << "the port stays open";
  EXPECT_TRUE(form->CheckBox2->Checked());
}

TEST_F(Devices, RegisterWriteLockQuestion) {
  auto devs = UseDevices({0x99});
  Connect();
  ScanAndSelect();
  TRichEdit& reg = RegisterView(0);
  for (int k = 0; k < 8; ++k) PutByte(reg, k, static_cast<uint8_t>(0x10 + k));

  // Cancel: the box is cleared, the label follows, the write goes unlocked.
  boxes.clear();
  gateway().ClearTrace();
  answers = {MbResult::kCancel};
  WriteRegister(true);
  ASSERT_EQ(BoxTexts(), (Texts{"Уверены? Application Register после записи будет залочен!",
                                     "Выполнение команды COPY&LOCK отменено!", "Запись завершена"}));
  EXPECT_EQ(boxes[0].title, "");
  EXPECT_EQ(boxes[0].buttons, MbButtons::kOkCancel);
  EXPECT_EQ(boxes[0].icon, MbIcon::kQuestion);
  EXPECT_EQ(boxes[1].title, "OK");
  EXPECT_FALSE(form->CheckBox1->Checked());
  EXPECT_EQ(form->Label12->Caption(), "Write only");
  EXPECT_EQ(gateway().trace.size(), 20u);
  EXPECT_FALSE(devs[0]->locked());

  // OK: 5A A5 follow the data, the box stays checked, the status reads FC.
  boxes.clear();
  gateway().ClearTrace();
  WriteRegister(true);
  EXPECT_EQ(BoxTexts().back(), "Запись завершена");
  ASSERT_EQ(gateway().trace.size(), 32u);
  EXPECT_EQ(gateway().trace[30].packet, (std::vector<uint8_t>{0x61, 0x5A}));
  EXPECT_EQ(gateway().trace[31].packet, (std::vector<uint8_t>{0x61, 0xA5}));
  EXPECT_TRUE(form->CheckBox1->Checked());
  ShowPage(2);
  ReadStatus();
  EXPECT_EQ(Status(2), "FC");
  EXPECT_EQ(Status(0), "FF");
  EXPECT_EQ(Status(1), "FF");

  // Later writes change nothing; the register reads back as locked.
  PutByte(RegisterView(2), 0, 0xEE);
  WriteRegister(false);
  ReadRegister();
  EXPECT_EQ(GetByte(RegisterView(2), 0), 0x10);
  EXPECT_EQ(GetByte(RegisterView(2), 7), 0x17);
  EXPECT_EQ(RegisterView(2).Text()[36], '\x1F');
}

TEST_F(Devices, StatusAndRegisterReadFailures) {
  UseDevices({0x99});
  Connect();
  ScanAndSelect();
  form->pages[0].status->SetCaption("0A");
  gateway().faults.no_reply_from_packet = 0;
  ReadStatus();
  EXPECT_EQ(BoxTexts(), Texts{"Ошибка приёма пакета"});
  EXPECT_EQ(Status(0), "0A") << "a failed status read leaves the field";

  Connect();
  gateway().faults = {};
  gateway().faults.line_gone_after_packets = gateway().packets() + 5;
  boxes.clear();
  ReadRegister();
  EXPECT_EQ(BoxTexts(), Texts{"Ошибка загрузки пакета"});
  EXPECT_FALSE(form->CheckBox1->Enabled());
}

// The bar stands where the last unit of work put it while the operation's
// closing packets go out: seen when the closing bus reset fails and the
// message shows over the progress window.
TEST_F(Devices, TheBarStandsAtTheLastUnitsPosition) {
  UseDevices({0x99});
  Connect();
  ScanAndSelect();
  struct { void (TForm1::*click)(); int packets_before_last; int position; } cases[] = {
      {&TForm1::Button1Click, 10 + 2 + 32, 100},
      {&TForm1::Button6Click, 10 + 2 + 8, 100},
      {&TForm1::Button8Click, 10 + 2 + 1, 50},
  };
  for (auto c : cases) {
    Connect();
    boxes.clear();
    gateway().faults.line_gone_after_packets = gateway().packets() + c.packets_before_last;
    (form.get()->*c.click)();
    ASSERT_EQ(BoxTexts(), Texts{"Ошибка загрузки пакета"});
    EXPECT_TRUE(boxes[0].progress_shown);
    EXPECT_EQ(boxes[0].progress_position, c.position);
    gateway().faults = {};
  }
}

// The window through a DS2480B, a passive adapter, a DS2490 and a DS2482,
// named with the port ("ds2480b:SIM"): connect, scan, select, write with
// copy, read back; and an adapter that is not there is said so when
// connecting.
TEST_F(Devices, ThroughEveryAdapterTheWindowReadsAndWrites) {
  for (const char* port : {"ds2480b:SIM", "passive:SIM", "SIM (DS2480B)", "ds2490:SIM", "ds2482:SIM"}) {
    auto devs = UseDevices({0x5A, 0x77});
    Connect(port);
    ASSERT_TRUE(Connected()) << port << ": " << ::testing::PrintToString(BoxTexts());
    Scan();
    EXPECT_EQ(Row(2, 1), RomText(devs[1]->rom())) << port;
    SelectRow(2);
    boxes.clear();
    TRichEdit& v = DataView(0);
    v.SetSelStart(DumpLayout::HexPos(2));
    v.SetSelLength(2);
    v.SetSelText("E3");
    WriteData(true);
    EXPECT_EQ(BoxTexts(), Texts{"Запись завершена"}) << port;
    devs[1]->Settle(clock.NowUs());
    EXPECT_EQ(devs[1]->eeprom[2], 0xE3) << port;
    ShowPage(1);
    ReadData(true);
    EXPECT_EQ(GetByte(DataView(1), 2), uint8_t{0xE3}) << port;
    ShowPage(0);
    Disconnect();
    boxes.clear();
  }
  sim.ds2480b.faults.silent = true;
  Connect("ds2480b:SIM");
  EXPECT_FALSE(Connected());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Ошибка настройки адаптера");
  EXPECT_EQ(boxes[0].details, "setting up the DS2480B on SIM: no DS2480B answered");
}

// A DS2490 or DS2482 port that names nothing such, or that cannot be
// opened, is the port's open error with the reason under Show Details,
// and the window stays unconnected.
TEST_F(Devices, AUsbOrI2cPortThatCannotOpenIsSaidSo) {
  struct Case {
    const char* port;
    const char* details;
  } cases[] = {
      {"ds2490:COM3", "COM3: a DS2490's port is usb, usb:BUS:DEV or its serial"},
      {"ds2490:usb:255:127", "usb:255:127: "},
      {"ds2482:/dev/i2c-1@40", "/dev/i2c-1@40: "},
      {"ds2482:/dev/i2c-corvalen-none", "/dev/i2c-corvalen-none: "},
  };
  for (const Case& c : cases) {
    boxes.clear();
    Connect(c.port);
    EXPECT_FALSE(Connected()) << c.port;
    ASSERT_EQ(BoxTexts(), Texts{"Ошибка открытия порта"}) << c.port;
    EXPECT_EQ(boxes[0].details.rfind(c.details, 0), 0u) << c.port << ": " << boxes[0].details;
    EXPECT_GT(boxes[0].details.size(), std::string(c.details).size()) << c.port;
  }
}

// An answer that stops coming mid-operation is the same loss through every
// adapter: the receive error, with what the adapter's master saw under Show
// Details.
TEST_F(Devices, AnAnswerLostMidReadIsAReceiveErrorThroughEveryAdapter) {
  struct Case {
    const char* port;
    void (*stop)(emu::SimGateway&);
    const char* details;
  } cases[] = {
      {"SIM", [](emu::SimGateway& s) { s.gateway.faults.no_reply_from_packet = 0; }, ""},
      {"ds2480b:SIM", [](emu::SimGateway& s) { s.ds2480b.faults.silent = true; }, "the DS2480B did not answer"},
      {"passive:SIM", [](emu::SimGateway& s) { s.passive.faults.no_echo = true; }, "no echo: is the adapter wired?"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    UseDevices({0x5A});
    Connect(c.port);
    ScanAndSelect();
    ASSERT_TRUE(Connected()) << c.port;
    boxes.clear();
    c.stop(sim);
    ReadData();
    ASSERT_EQ(BoxTexts(), Texts{"Ошибка приёма пакета"}) << c.port << ": " << boxes[0].details;
    EXPECT_EQ(boxes[0].details, c.details) << c.port;
    EXPECT_FALSE(Connected()) << c.port;
    sim.gateway.faults = {};
    sim.ds2480b.faults = {};
    sim.passive.faults = {};
  }
}

// ---- Every chip the tool knows ------------------------------------------------

namespace {

class WindowChips : public FormTest {
 protected:
  // Puts one chip of `family` on the bus, connects, scans and selects it.
  emu::OneWireDevice& SelectChip(uint8_t family, uint64_t serial = 0x77) {
    RomCode code = emu::MakeRom(serial);
    code[0] = family;
    code[7] = Crc8(code.data(), 7);
    UseDevices({});
    emu::OneWireDevice& d = gateway().bus.AddChip(code);
    if (!Connected()) Connect();
    ScanAndSelect();
    boxes.clear();
    return d;
  }
  emu::ScratchpadEepromDevice& SelectEeprom(uint8_t family) {
    return dynamic_cast<emu::ScratchpadEepromDevice&>(SelectChip(family));
  }
  int Lines(TRichEdit& view) { return static_cast<int>((view.Text().size() + 2) / kLinePitch); }
};

}  // namespace

TEST_F(WindowChips, SelectingAFamilySetsTheChipTheViewsAndWhatIsEnabled) {
  struct Row {
    uint8_t family;
    std::string name;
    int data_lines;
    std::string register_label;
    std::string first_register_line;  // the register view's first address
    int register_lines;
    bool register_read, register_write, status, data_write;
  } rows[] = {
      {0x2D, "DS2431/DS28E07", 16, "Registers 0080h-0087h:", "0080", 1, true, true, false, true},
      {0x23, "DS2433", 64, "Registers: none", "0000", 1, false, false, false, true},
      {0x43, "DS28EC20", 320, "Registers 0A00h-0A1Fh:", "0A00", 4, true, true, false, true},
      {0x09, "DS2502/DS1982", 16, "Status Memory:", "0000", 1, true, false, false, false},
      {0x11, "DS2501", 8, "Status Memory:", "0000", 1, true, false, false, false},
      {0x14, "DS2430", 4, "Application Register:", "0000", 1, true, true, true, true},
  };
  for (const Row& r : rows) {
    SelectChip(r.family);
    EXPECT_EQ(target_chip.name, r.name);
    EXPECT_EQ(form->Edit1->Caption(), r.name);
    for (int page = 0; page < 3; ++page) {
      EXPECT_EQ(Lines(DataView(page)), r.data_lines) << r.name << " page " << page;
      EXPECT_EQ(Lines(RegisterView(page)), r.register_lines) << r.name;
      EXPECT_EQ(RegisterView(page).Text().substr(0, 4), r.first_register_line) << r.name;
      EXPECT_EQ(RegisterView(page).Enabled(), r.register_read || r.register_write) << r.name;
      EXPECT_EQ(form->pages[page].status->Enabled(), r.status) << r.name;
    }
    EXPECT_EQ(form->Label4->Caption(), r.register_label);
    EXPECT_EQ(form->Label10->Caption(), r.register_label);
    EXPECT_EQ(form->Button6->Enabled(), r.register_read) << r.name;
    EXPECT_EQ(form->Button7->Enabled(), r.register_write) << r.name;
    EXPECT_EQ(form->Button8->Enabled(), r.status) << r.name;
    EXPECT_EQ(form->Button2->Enabled(), r.data_write) << r.name;
    EXPECT_EQ(form->CheckBox1->Enabled(), r.family == 0x14) << r.name;
    // Another chip's memory is always read and a write always copied.
    EXPECT_EQ(form->CheckBox3->Checked() && form->CheckBox2->Checked(), r.family != 0x14 || form->CheckBox2->Checked())
        << r.name;
  }
  // Back on the DS2430 every view is the designed one.
  EXPECT_EQ(DataView(0).Text(), DumpLayout::DefaultText(32));
  EXPECT_EQ(RegisterView(2).Text(), DumpLayout::DefaultText(8));
  EXPECT_TRUE(form->CheckBox3->Enabled());
  // The keys reach the last line of a long view, and no further.
  SelectChip(0x43);
  TRichEdit& v = DataView(0);
  v.SetSelStart(DumpLayout::HexPos(2559));
  int key = 'A';
  form->RichEdit1KeyPress(&v, key);
  Settle();
  EXPECT_EQ(v.Text().substr(DumpLayout::HexPos(2559), 2), "AF");
}

TEST_F(WindowChips, ReadAndWriteSendOnlyTheRowsThatDiffer) {
  for (uint8_t family : {uint8_t{0x2D}, uint8_t{0x23}}) {
    emu::ScratchpadEepromDevice& d = SelectEeprom(family);
    const std::string name = d.chip().name;
    const int size = d.chip().memory_size;
    for (int k = 0; k < size; ++k) d.memory[k] = static_cast<uint8_t>(k * 7);
    ShowPage(1);
    ReadData();
    ASSERT_EQ(BoxTexts(), Texts{"Чтение завершено"}) << name;
    for (int k : {0, 9, size - 1}) EXPECT_EQ(GetByte(DataView(1), k), uint8_t(k * 7)) << name << " " << k;
    EXPECT_EQ(DataView(0).Text(), DumpLayout::DefaultText(size)) << "only the active page";

    // Unchanged: nothing is written.
    boxes.clear();
    WriteData();
    EXPECT_EQ(BoxTexts(), Texts{"Запись не нужна: микросхема уже содержит эти данные"}) << name;
    EXPECT_EQ(d.copies, 0);

    // Two bytes in one row and one in a far row: two rows copied.
    PutByte(DataView(1), 3, 0xA1);
    PutByte(DataView(1), 5, 0xA2);
    PutByte(DataView(1), size - 2, 0xA3);
    boxes.clear();
    WriteData();
    ASSERT_EQ(BoxTexts(), Texts{"Запись завершена"}) << name << " " << boxes[0].details;
    d.Settle(clock.NowUs());
    EXPECT_EQ(d.copies, 2) << name;
    EXPECT_EQ(d.memory[3], 0xA1);
    EXPECT_EQ(d.memory[5], 0xA2);
    EXPECT_EQ(d.memory[size - 2], 0xA3);
    EXPECT_EQ(d.memory[4], uint8_t(4 * 7)) << "the rest of the row as it was";
    Disconnect();
    boxes.clear();
  }
}

TEST_F(WindowChips, ProtectionIsWrittenOnlyAfterTheQuestion) {
  emu::ScratchpadEepromDevice& d = SelectEeprom(0x2D);
  d.memory[ds2431::kPageProtection] = kProtectWrite;  // page 0 already protected
  ReadRegister();
  boxes.clear();
  PutByte(RegisterView(0), 1, kProtectEprom);  // page 1: EPROM mode
  answers = {MbResult::kCancel};
  WriteRegister();
  ASSERT_EQ(BoxTexts(), (Texts{"Уверены? После записи это станет необратимым: байт 0081h = AAh, режим EPROM!",
                               "Запись отменена!"}))
      << "only what the chip does not hold yet is named";
  EXPECT_EQ(boxes[0].title, "");
  EXPECT_EQ(boxes[0].buttons, MbButtons::kOkCancel);
  EXPECT_EQ(boxes[0].icon, MbIcon::kQuestion);
  EXPECT_EQ(boxes[1].title, "OK");
  d.Settle(clock.NowUs());
  EXPECT_EQ(d.copies, 0) << "nothing is written";
  EXPECT_EQ(d.memory[ds2431::kPageProtection + 1], 0xFF);
  EXPECT_FALSE(std::filesystem::exists(dir / "backups")) << "no backup of a write that does not go";

  boxes.clear();
  WriteRegister();  // OK
  ASSERT_EQ(BoxTexts().back(), "Запись завершена") << boxes.back().details;
  d.Settle(clock.NowUs());
  EXPECT_EQ(d.memory[ds2431::kPageProtection + 1], kProtectEprom);
  // The registers as they were are kept, and named under the box.
  const auto backups = std::vector<std::filesystem::directory_entry>(
      std::filesystem::directory_iterator(dir / "backups"), std::filesystem::directory_iterator());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(Contains(backups[0].path().filename().string(), RomHex(form->selected_rom))) << backups[0].path();
  EXPECT_EQ(boxes.back().details, "Резервная копия: " + backups[0].path().string());
  std::ifstream in(backups[0].path(), std::ios::binary);
  const std::string held{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(held.size(), 8u);
  EXPECT_EQ(uint8_t(held[0]), kProtectWrite);
  EXPECT_EQ(uint8_t(held[1]), 0xFF);

  // A backup that cannot be written stops the write before anything is sent.
  form->backup_folder = dir / "backups/2D-a-file";
  std::ofstream(dir / "backups/2D-a-file") << "x";
  PutByte(RegisterView(0), 2, kProtectWrite);
  boxes.clear();
  WriteRegister();
  ASSERT_EQ(BoxTexts(), (Texts{"Уверены? После записи это станет необратимым: байт 0082h = 55h, защита от записи!",
                               "Ошибка сохранения резервной копии, запись не выполнена"}));
  d.Settle(clock.NowUs());
  EXPECT_EQ(d.memory[ds2431::kPageProtection + 2], 0xFF);
  EXPECT_TRUE(Connected()) << "the port is not at fault";
}

TEST_F(WindowChips, AnAddOnlyChipIsReadAndItsWriteRefused) {
  auto& d = dynamic_cast<emu::AddOnlyDevice&>(SelectChip(0x09));
  d.status[0] = 0xFE;
  ReadRegister();
  ASSERT_EQ(BoxTexts(), Texts{"Чтение завершено"});
  EXPECT_EQ(GetByte(RegisterView(0), 0), 0xFE) << "the status memory";
  boxes.clear();
  gateway().ClearTrace();
  form->Button2Click();
  form->Button7Click();
  form->Button8Click();
  EXPECT_EQ(BoxTexts(), (Texts{"Ошибка, EPROM программируется только из командной строки (corvalen-cli --vpp)",
                               "Ошибка, EPROM программируется только из командной строки (corvalen-cli --vpp)",
                               "У микросхемы DS2502/DS1982 нет этого регистра"}));
  EXPECT_TRUE(gateway().trace.empty());
  EXPECT_TRUE(Connected());
}

// The window in English: the messages and questions from the English table,
// the box titles as designed.
TEST_F(WindowChips, InEnglishTheMessagesAreEnglish) {
  struct English {
    English() { SetWindowLanguage(Language::kEnglish); }
    ~English() { SetWindowLanguage(Language::kRussian); }
  } english;
  form->Button1Click();
  UseDevices({0x77});
  Connect();
  Scan();
  SelectRow(1);
  SetCheck(form->CheckBox1, true);
  answers = {MbResult::kCancel};
  WriteRegister();
  EXPECT_EQ(BoxTexts(), (Texts{"No device ROM is selected", "Search finished",
                               "Are you sure? The Application Register will be locked after the write!",
                               "The COPY&LOCK command is cancelled!", "Write finished"}));
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_EQ(boxes[1].title, "OK");
  EXPECT_EQ(boxes[2].title, "");
}

// A DS2430 selected after another chip is the designed session again: every
// operation sends the packets it sends in a window that never saw another chip.
TEST_F(WindowChips, ADs2430AfterAnotherChipSendsTheDesignedPackets) {
  auto session = [this] {
    std::vector<std::vector<std::vector<uint8_t>>> streams;
    const std::function<void()> ops[] = {[this] { ReadData(true); }, [this] { WriteData(true); },
                                         [this] { ReadRegister(); }};
    for (const auto& op : ops) {
      gateway().ClearTrace();
      op();
      streams.emplace_back();
      for (const auto& e : gateway().trace) streams.back().push_back(e.packet);
    }
    return streams;
  };
  RomCode other = emu::MakeRom(0x31);
  other[0] = 0x2D;
  other[7] = Crc8(other.data(), 7);
  UseDevices({0x77});
  gateway().bus.AddChip(other);
  Connect();
  Scan();
  SelectRow(1);  // the DS2430: family 14 sorts first
  ASSERT_EQ(target_chip.name, "DS2430");
  const auto designed = session();
  SelectRow(2);
  ASSERT_EQ(target_chip.name, "DS2431/DS28E07");
  SelectRow(1);
  boxes.clear();
  EXPECT_EQ(session(), designed);
  EXPECT_EQ(BoxTexts(), (Texts{"Чтение завершено", "Запись завершена", "Чтение завершено"}));
}
