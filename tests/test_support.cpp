#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QFile>

namespace corvalen::test {

FormTest::FormTest(bool with_picture, bool real_time) {
  old_dir = QDir::currentPath();
  QDir::setCurrent(dir.path());
  if (with_picture) QFile::copy(QString(CORVALEN_ASSETS) + "/DS2430.jpg", dir.filePath("DS2430.jpg"));
  SetMessageBoxFunction([this](QWidget*, const MessageBoxRequest& r) {
    boxes.push_back({r.text, r.title, r.buttons, r.icon, LBar && LBar->isVisible(),
                     form && form->link.IsOpen(), r.details, LBar ? LBar->Position() : -1});
    if (r.buttons == MbButtons::kOk) return MbResult::kOk;
    MbResult answer = answers.empty() ? MbResult::kOk : answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  });
  form = std::make_unique<TForm1>(real_time ? static_cast<Clock&>(real_clock) : clock, sim);
  Form1 = form.get();
  about = std::make_unique<TAboutBox>(form.get());
  AboutBox = about.get();
}

FormTest::~FormTest() {
  delete LBar;
  LBar = nullptr;
  AboutBox = nullptr;
  about.reset();
  Form1 = nullptr;
  form.reset();
  SetMessageBoxFunction(nullptr);
  SetFileDialogFunction(nullptr);
  SetOpenUrlFunction(nullptr);
  GatewayThread::AfterUiWork() = nullptr;
  QDir::setCurrent(old_dir);
}

void FormTest::Connect(const QString& port) {
  form->ComboBox1->setEditText(port);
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
  ASSERT_EQ(BoxTexts(), QStringList{"Поиск завершён"});
  SelectRow(r);
  ASSERT_TRUE(form->rom_selected);
  boxes.clear();
}

void FormTest::ReadData(std::optional<bool> eeprom) {
  if (eeprom) form->CheckBox3->setChecked(*eeprom);
  form->Button1Click();
}

void FormTest::WriteData(std::optional<bool> copy) {
  if (copy) form->CheckBox2->setChecked(*copy);
  form->Button2Click();
}

void FormTest::ReadRegister() { form->Button6Click(); }

void FormTest::WriteRegister(std::optional<bool> lock) {
  if (lock) form->CheckBox1->setChecked(*lock);
  form->Button7Click();
}

void FormTest::ReadStatus() { form->Button8Click(); }

void FormTest::ShowPage(int index) { form->PageControl1->setCurrentIndex(index); }

TRichEdit& FormTest::DataView(int page) {
  return *(page < 0 ? form->ActivePage() : form->pages.at(page)).data;
}

TRichEdit& FormTest::RegisterView(int page) {
  return *(page < 0 ? form->ActivePage() : form->pages.at(page)).reg;
}

QString FormTest::Status(int page) const {
  return (page < 0 ? form->ActivePage() : form->pages.at(page)).status->text();
}

QString FormTest::Found() const { return form->Edit2->text(); }
QString FormTest::Selected() const { return form->Edit3->text(); }
int FormTest::GridRows() const { return form->StringGrid1->RowCount(); }

QString FormTest::GridCell(int row, int column) const {
  return form->StringGrid1->Cell(column, row);
}

std::vector<emu::Ds2430Device*> FormTest::UseDevices(const std::vector<uint64_t>& serials) {
  gateway().bus.devices.clear();
  std::vector<emu::Ds2430Device*> out;
  for (uint64_t s : serials) out.push_back(&gateway().bus.Add(emu::MakeRom(s)));
  return out;
}

QStringList FormTest::BoxTexts() const {
  QStringList out;
  for (const Box& b : boxes) out << b.text;
  return out;
}

}  // namespace corvalen::test
