// Dump files from the File menu on either binding: a save and an open on
// another page give the bytes back, Save asks before it overwrites, a byte
// that is no hex stops a save, and a file that cannot be opened changes
// nothing. Paths in any script.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/dump_layout.h"
#include "test_support.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

class DumpFiles : public FormTest {
 protected:
  // A menu command, with `path` chosen in its file dialog.
  void Choose(const std::string& path, ui::MenuItem* command) {
    desktop.file_names = {path};
    command->Click();
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return in ? std::string{std::istreambuf_iterator<char>(in), {}} : "<missing>";
  }
};

}  // namespace

TEST_F(DumpFiles, SavedBytesOpenOnAnotherPage) {
  for (int k = 0; k < 32; ++k) PutByte(DataView(0), k, static_cast<uint8_t>(k * 9));
  const std::string path = PathOf("дамп.bin");
  Choose(path, form->Saveas1);
  EXPECT_TRUE(boxes.empty()) << "no question for Save as";
  const std::string saved = Read(path);
  ASSERT_EQ(saved.size(), 32u);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(static_cast<uint8_t>(saved[k]), k * 9 % 256) << k;
  EXPECT_EQ(form->data_file_name, path);
  EXPECT_EQ(form->StaticText1->Caption(), "Data Memory file: " + path);

  ShowPage(1);
  Choose(path, form->Open1);
  EXPECT_EQ(DataView(1).Text(), DataView(0).Text());
  EXPECT_EQ(dialogs.back().second, "") << "the open dialog had no name chosen in it yet";

  // The register: eight bytes of the same file, the status field reset.
  form->pages[1].status->SetCaption("0A");
  Choose(path, form->OpenApplicationRegister1);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(GetByte(RegisterView(1), k), k * 9) << k;
  EXPECT_EQ(Status(1), "FF");
  EXPECT_EQ(form->StaticText2->Caption(), "Application Register file: " + path);
  EXPECT_EQ(dialogs.back().second, path) << "the open dialog remembers its name";
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DumpFiles, SaveAsksBeforeOverwritingAndStopsAtANonHexByte) {
  const std::string path = PathOf("out.bin");
  Choose(path, form->Saveas1);
  PutByte(DataView(0), 0, 0x5A);
  answers = {MbResult::kCancel};
  form->Save1->Click();
  ASSERT_EQ(BoxTexts(), Texts{"Текущий файл будет перезаписан, продолжить?"});
  EXPECT_EQ(boxes[0].buttons, MbButtons::kOkCancel);
  EXPECT_EQ(static_cast<uint8_t>(Read(path)[0]), 0xFF) << "cancelled: the file is as it was";
  boxes.clear();
  form->Save1->Click();  // OK
  EXPECT_EQ(static_cast<uint8_t>(Read(path)[0]), 0x5A);

  TRichEdit& v = DataView(0);
  v.SetSelStart(DumpLayout::HexPos(13));
  v.SetSelLength(2);
  v.SetSelText("G1");
  boxes.clear();
  Choose(PathOf("never.bin"), form->Saveas1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(Contains(boxes[0].text, "0Dh")) << boxes[0].text;
  EXPECT_EQ(Read(PathOf("never.bin")), "<missing>");
}

TEST_F(DumpFiles, AFileThatCannotBeOpenedChangesNothing) {
  PutByte(DataView(0), 3, 0x33);
  const std::string before = DataView(0).Text();
  const std::string missing = PathOf("нет такого.bin");
  Choose(missing, form->Open1);
  ASSERT_EQ(BoxTexts(), Texts{"Cannot open file " + missing});
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_FALSE(boxes[0].details.empty()) << "the system's reason";
  EXPECT_EQ(DataView(0).Text(), before);
  EXPECT_TRUE(form->data_file_name.empty());
  EXPECT_TRUE(form->StaticText1->Caption().empty());
}
