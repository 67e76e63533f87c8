#include "test_support.h"

#include <QComboBox>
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
  QDir::setCurrent(old_dir);
}

void FormTest::Connect() {
  form->ComboBox1->setEditText("SIM");
  form->Button3Click();
  ASSERT_TRUE(form->link.IsOpen());
}

void FormTest::SelectRow(int r) {
  form->StringGrid1->setCurrentCell(r, 1);
  form->Select1Click();
}

void FormTest::ScanAndSelect(int r) {
  form->Button5Click();
  ASSERT_EQ(BoxTexts(), QStringList{"Поиск завершён"});
  SelectRow(r);
  ASSERT_TRUE(form->rom_selected);
  boxes.clear();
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
