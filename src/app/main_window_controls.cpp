// TForm1: building the window from its design, control by control.
#include <algorithm>

#include "app/settings.h"
#include "app/main_window.h"
#include "core/adapter_table.h"
#include "emulator/sim_port.h"
#include "os/i2c_device.h"
#include "os/serial_port.h"
#if CORVALEN_USB
#include "os/usb_port.h"
#endif

namespace corvalen {
namespace {

constexpr int kRomRowHeight = 18;
constexpr ui::Font kSans11{ui::Face::kSansSerif, 11, false};
constexpr ui::Font kSans13{ui::Face::kSansSerif, 13, false};
constexpr ui::Font kFixed11{ui::Face::kFixed, 11, false};
constexpr ui::Font kFixed13{ui::Face::kFixed, 13, false};
// The design's colours.
constexpr uint32_t kInfoBackground = 0xFFFFE1;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kAqua = 0x00FFFF;

}  // namespace

void TForm1::BuildControls() {
  Panel1 = controls_.NewPanel(*form, *form, {0, 0, 401, 497}, ui::Bevel::kNone);
  BuildConnectionRow(*Panel1);
  BuildDeviceRows(*Panel1);
  BuildRomList(*Panel1);
  BuildPages(*Panel1);
  BuildStatusLines();
  ConnectHandlers();
}

std::vector<std::string> TForm1::PortNames() const {
  // COM1 to COM10 as designed, then the serial adapters this machine has
  // (their stable by-id names first), each DS2490 attached and each I2C bus,
  // then the built-in gateway, and the built-in adapters of every other row
  // (any serial port takes such a prefix).
  std::vector<std::string> names;
  for (int i = 1; i <= 10; ++i) names.push_back("COM" + std::to_string(i));
  for (const std::string& port : ListSerialPorts(dev_folder)) {
    if (std::find(names.begin(), names.end(), port) == names.end()) names.push_back(port);
  }
#if CORVALEN_USB
  std::vector<UsbPlace> usb;
  if (FindDs2490s(&usb).ok()) {
    for (Adapter adapter : NamedAdapters(AdapterOpening::kUsbDevice))
      for (const UsbPlace& place : usb)
        names.push_back(AdapterWord(adapter) + ":usb:" + std::to_string(place.bus) + ":" + std::to_string(place.address));
  }
#endif
  for (Adapter adapter : NamedAdapters(AdapterOpening::kI2cBus))
    for (const std::string& bus : ListI2cBuses(dev_folder)) names.push_back(AdapterWord(adapter) + ":" + bus);
  names.push_back(emu::kSimPortName);
  for (const AdapterEntry& row : AdapterTable())
    if (row.named() && !row.boots) names.push_back(AdapterWord(row.id) + ":" + emu::kSimPortName);
  return names;
}

void TForm1::BuildConnectionRow(ui::Parent& p) {
  ui::Form& f = *form;
  Button3 = controls_.NewButton(f, p, "Connect", {8, 8, 73, 25});
  Button4 = controls_.NewButton(f, p, "Disconnect", {80, 8, 73, 25});
  ComboBox1 = controls_.NewComboBox(f, p, {160, 8, 81, 24}, kSans13);
  ComboBox1->SetItems(PortNames());
  ComboBox1->SetCaption("COM1");
  Button5 = controls_.NewButton(f, p, "Scan 1-Wire Network", {8, 40, 145, 25});
  Edit1 = controls_.NewEdit(f, p, "DS2430", {160, 40, 81, 24}, kSans13);
  Edit1->SetReadOnly(true);
  Image1 = controls_.NewPicture(f, p, {248, 8, 145, 67});
  Label1 = controls_.NewLabel(f, p, "Founded:", 18, 82, kSans13);
  Edit2 = controls_.NewEdit(f, p, "0", {80, 80, 49, 21}, kSans11);
  Edit2->SetReadOnly(true);
  Label2 = controls_.NewLabel(f, p, "Selected:", 156, 82, kSans13);
  Edit3 = controls_.NewEdit(f, p, "FF FF FF FF FF FF FF FF ", {216, 80, 177, 22}, kFixed11);
  Edit3->SetReadOnly(true);
  Edit3->SetColors(kRed, kInfoBackground);
}

void TForm1::BuildDeviceRows(ui::Parent& p) {
  ui::Form& f = *form;
  Button1 = controls_.NewButton(f, p, "Read Data Memory", {136, 110, 145, 21});
  Label14 = controls_.NewLabel(f, p, "Read Scratchpad only", 24, 115, kSans11);
  CheckBox3 = controls_.NewCheckBox(f, p, "Read EPROM", {288, 112, 97, 17});
  Button2 = controls_.NewButton(f, p, "Write Data Memory", {136, 130, 145, 21});
  Label13 = controls_.NewLabel(f, p, "Write Scratchpad only", 24, 135, kSans11);
  CheckBox2 = controls_.NewCheckBox(f, p, "Copy to EPROM", {288, 132, 105, 17});
  Button6 = controls_.NewButton(f, p, "Read Application Register", {136, 156, 145, 21});
  Button7 = controls_.NewButton(f, p, "Write Application Register", {136, 176, 145, 21});
  Label12 = controls_.NewLabel(f, p, "Write only", 80, 179, kSans11);
  // The design's "Copy && Lock": the doubled ampersand shows as one.
  CheckBox1 = controls_.NewCheckBox(f, p, "Copy & Lock", {288, 178, 81, 17});
  Button8 = controls_.NewButton(f, p, "Read Status Register", {136, 202, 145, 21});
}

void TForm1::BuildRomList(ui::Parent& p) {
  StringGrid1 = controls_.NewStringGrid(*form, p, {1, 232, 399, 65}, 2, kRomRowHeight, kFixed13);
  StringGrid1->SetColumnWidth(0, 77);
  StringGrid1->SetColumnWidth(1, 290);
  StringGrid1->SetRowCount(2);
  StringGrid1->SetRow(1);
  PopupMenu1 = controls_.NewPopupMenu(*form);
  Select1 = PopupMenu1->AddItem("Select ROM");
}

void TForm1::BuildPages(ui::Parent& p) {
  ui::Form& f = *form;
  PageControl1 = controls_.NewPageControl(f, p, {0, 304, 401, 193});
  ui::Label** data_labels[] = {&Label3, &Label6, &Label9};
  ui::Label** reg_labels[] = {&Label4, &Label7, &Label10};
  ui::Label** status_labels[] = {&Label5, &Label8, &Label11};
  TRichEdit** data_views[] = {&RichEdit1, &RichEdit2, &RichEdit3};
  TRichEdit** reg_views[] = {&RichEdit4, &RichEdit5, &RichEdit6};
  ui::Edit** status_fields[] = {&Edit4, &Edit5, &Edit6};
  for (int i = 0; i < 3; ++i) {
    ui::Parent& s = PageControl1->AddSheet("Page " + std::to_string(i + 1));
    *data_labels[i] = controls_.NewLabel(f, s, "Data Memory:", 0, 0, kSans11);
    *data_views[i] = controls_.NewRichEdit(f, s, {0, 16, 393, 73}, kFixed13);
    *reg_labels[i] = controls_.NewLabel(f, s, "Application Register:", 0, 96, kSans11);
    *reg_views[i] = controls_.NewRichEdit(f, s, {0, 112, 393, 25}, kFixed13);  // with the data view's scroll bar
    (*reg_views[i])->SetBackgroundColor(kAqua);
    *status_labels[i] = controls_.NewLabel(f, s, "Status Register:", 0, 148, kSans11);
    *status_fields[i] = controls_.NewEdit(f, s, "FF", {80, 144, 25, 21}, kSans11);
    (*status_fields[i])->SetReadOnly(true);
    (*status_fields[i])->SetColors(ui::kSystemWindowText, ui::kSystemButtonFace);
    pages[i] = {*data_views[i], *reg_views[i], *status_fields[i]};
    ConnectViewKeys(pages[i].data);
    ConnectViewKeys(pages[i].reg);
  }
  PageControl1->SetActivePage(0);
}

void TForm1::BuildStatusLines() {
  Panel2 = controls_.NewPanel(*form, *form, {0, 496, 401, 25}, ui::Bevel::kNone);
  Panel3 = controls_.NewPanel(*form, *form, {0, 521, 401, 25}, ui::Bevel::kNone);
  StaticText1 = controls_.NewStaticText(*form, *Panel2, {4, 4, 393, 17});
  StaticText2 = controls_.NewStaticText(*form, *Panel3, {4, 4, 393, 17});
}

void TForm1::ConnectHandlers() {
  const std::pair<ui::Button*, void (TForm1::*)()> buttons[] = {
      {Button1, &TForm1::Button1Click}, {Button2, &TForm1::Button2Click}, {Button3, &TForm1::Button3Click},
      {Button4, &TForm1::Button4Click}, {Button5, &TForm1::Button5Click}, {Button6, &TForm1::Button6Click},
      {Button7, &TForm1::Button7Click}, {Button8, &TForm1::Button8Click},
  };
  for (auto [button, handler] : buttons) button->OnClick = GuardedHandler(handler);
  CheckBox1->OnClick = [this] { CheckBox1Click(); };
  CheckBox2->OnClick = [this] { CheckBox2Click(); };
  CheckBox3->OnClick = [this] { CheckBox3Click(); };
  // The list is read afresh each time it opens, so an adapter plugged in
  // after start shows; that is no change of the port.
  ComboBox1->OnDropDown = [this] { ComboBox1->SetItems(PortNames()); };
  ComboBox1->OnChange = GuardedHandler(&TForm1::ComboBox1Change);
  Select1->OnClick = GuardedHandler(&TForm1::Select1Click);
  // A right click has made the row under the mouse current.
  StringGrid1->OnContextMenu = [this](int, int x, int y) { PopupMenu1->Popup(x, y); };
}

void TForm1::BuildMenus() {
  File1 = &form->AddMenu("File");
  auto add = [this](ui::Menu* menu, const std::string& caption, void (TForm1::*handler)()) {
    ui::MenuItem* item = menu->AddItem(caption);
    item->OnClick = GuardedHandler(handler);
    return item;
  };
  Open1 = add(File1, "Open Data Memory...", &TForm1::Open1Click);
  Save1 = add(File1, "Save Data Memory", &TForm1::Save1Click);
  Saveas1 = add(File1, "Save Data Memory as...", &TForm1::Saveas1Click);
  File1->AddSeparator();
  OpenApplicationRegister1 = add(File1, "Open Application Register...", &TForm1::OpenApplicationRegister1Click);
  SaveApplicationRegister1 = add(File1, "Save Application Register", &TForm1::SaveApplicationRegister1Click);
  SaveApplicationRegisterAs1 =
      add(File1, "Save Application Register As...", &TForm1::SaveApplicationRegisterAs1Click);
  File1->AddSeparator();
  Exit1 = add(File1, "Exit", &TForm1::Exit1Click);
  Help1 = &form->AddMenu("Help");
  About1 = add(Help1, "About", &TForm1::About1Click);
}

void TForm1::FitToControls() {
  int right = 1, bottom = 1;
  for (ui::Control* c : {static_cast<ui::Control*>(Panel1), static_cast<ui::Control*>(Panel2),
                         static_cast<ui::Control*>(Panel3)}) {
    const ui::Bounds b = c->GetBounds();
    right = std::max(right, b.left + b.width);
    bottom = std::max(bottom, b.top + b.height);
  }
  ui::Bounds client = form->GetBounds();
  client.width = right;
  client.height = bottom;
  form->SetBounds(client);
}

}  // namespace corvalen
