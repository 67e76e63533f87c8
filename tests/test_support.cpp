#include "test_support.h"

#include <filesystem>

namespace corvalen::test {

FormTest::FormTest(bool with_picture, bool real_time) {
  old_dir = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::u8path(dir.path()));
  if (with_picture) {
    std::filesystem::copy_file(std::filesystem::u8path(std::string(CORVALEN_ASSETS) + "/DS2430.jpg"),
                               std::filesystem::u8path(dir / "DS2430.jpg"));
  }
  desktop.on_call = [this](const ScriptedDesktop::Call& call) { Record(call); };
  controls = NewTestControlSet();
  form = std::make_unique<TForm1>(*controls, real_time ? static_cast<Clock&>(real_clock) : clock, sim, desktop);
  Form1 = form.get();
  form->backup_folder = dir / "backups";
  about = std::make_unique<TAboutBox>(*controls, desktop);
  AboutBox = about.get();
}

FormTest::~FormTest() {
  AboutBox = nullptr;
  about.reset();
  Form1 = nullptr;
  form.reset();
  std::filesystem::current_path(old_dir);
}

void FormTest::Record(const ScriptedDesktop::Call& call) {
  switch (call.kind) {
    case ScriptedDesktop::Call::kMessage: {
      const MessageRequest& r = call.box;
      boxes.push_back({r.text, r.title, r.buttons, r.icon, LBar && LBar->form->Visible(),
                       form && form->link.IsOpen(), r.details, LBar ? LBar->Position() : -1});
      break;
    }
    case ScriptedDesktop::Call::kOpenFile:
    case ScriptedDesktop::Call::kSaveFile:
      EXPECT_EQ(call.filter, "*.bin (*.bin)");
      dialogs.push_back({call.kind == ScriptedDesktop::Call::kOpenFile ? FileDialogKind::kOpen : FileDialogKind::kSave,
                         call.initial_name});
      break;
    case ScriptedDesktop::Call::kAddress:
      break;
  }
}

void FormTest::Connect(const std::string& port) {
  form->ComboBox1->SetCaption(port);
  form->Button3Click();
}

void FormTest::Disconnect() { form->Button4Click(); }

void FormTest::Scan() { form->Button5Click(); }

void FormTest::SelectRow(int r) {
  form->StringGrid1->SetRow(r);
  form->Select1Click();
}

void FormTest::ScanAndSelect(int r) {
  Scan();
  ASSERT_EQ(BoxTexts(), Texts{"Поиск завершён"});
  SelectRow(r);
  ASSERT_TRUE(form->rom_selected);
  boxes.clear();
}

void FormTest::SetCheck(ui::CheckBox* box, bool checked) {
  if (box->Checked() == checked) return;
  if (box->Enabled()) {
    box->Click();
  } else {
    box->SetChecked(checked);
    if (box->OnClick) box->OnClick();
  }
}

void FormTest::ReadData(std::optional<bool> eeprom) {
  if (eeprom) SetCheck(form->CheckBox3, *eeprom);
  form->Button1Click();
}

void FormTest::WriteData(std::optional<bool> copy) {
  if (copy) SetCheck(form->CheckBox2, *copy);
  form->Button2Click();
}

void FormTest::ReadRegister() { form->Button6Click(); }

void FormTest::WriteRegister(std::optional<bool> lock) {
  if (lock) SetCheck(form->CheckBox1, *lock);
  form->Button7Click();
}

void FormTest::ReadStatus() { form->Button8Click(); }

void FormTest::ShowPage(int index) { form->PageControl1->SetActivePage(index); }

TRichEdit& FormTest::DataView(int page) {
  return *(page < 0 ? form->ActivePage() : form->pages.at(page)).data;
}

TRichEdit& FormTest::RegisterView(int page) {
  return *(page < 0 ? form->ActivePage() : form->pages.at(page)).reg;
}

std::string FormTest::Status(int page) const {
  return (page < 0 ? form->ActivePage() : form->pages.at(page)).status->Caption();
}

std::string FormTest::Found() const { return form->Edit2->Caption(); }
std::string FormTest::Selected() const { return form->Edit3->Caption(); }
int FormTest::GridRows() const { return form->StringGrid1->RowCount(); }

std::string FormTest::GridCell(int row, int column) const { return form->StringGrid1->Cell(column, row); }

std::vector<emu::Ds2430Device*> FormTest::UseDevices(const std::vector<uint64_t>& serials) {
  gateway().bus.devices.clear();
  std::vector<emu::Ds2430Device*> out;
  for (uint64_t s : serials) out.push_back(&gateway().bus.Add(emu::MakeRom(s)));
  return out;
}

Texts FormTest::BoxTexts() const {
  Texts out;
  for (const Box& b : boxes) out.push_back(b.text);
  return out;
}

Texts FormTest::Addresses() const {
  Texts out;
  for (const ScriptedDesktop::Call& c : desktop.calls) {
    if (c.kind == ScriptedDesktop::Call::kAddress) out.push_back(c.address);
  }
  return out;
}

}  // namespace corvalen::test
