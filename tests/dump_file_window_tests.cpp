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

// The files follow the selected chip: its data memory's size and its
// registers' size when written; another size is refused when opened, naming
// both, and nothing changes. The DS2430 takes a file of any length.
TEST_F(DumpFiles, AreSizedByTheSelectedChip) {
  struct Row {
    uint8_t family;
    std::string name;
    int data_size, register_size;
  } rows[] = {{0x2D, "DS2431/DS28E07", 128, 8}, {0x43, "DS28EC20", 2560, 32}, {0x09, "DS2502/DS1982", 128, 8}};
  Connect();
  for (const Row& r : rows) {
    RomCode code = emu::MakeRom(0x33);
    code[0] = r.family;
    code[7] = Crc8(code.data(), 7);
    UseDevices({});
    gateway().bus.AddChip(code);
    ScanAndSelect();
    boxes.clear();
    PutByte(DataView(0), r.data_size - 1, 0x5C);
    PutByte(RegisterView(0), r.register_size - 1, 0x6D);
    const std::string data = PathOf("data.bin"), reg = PathOf("reg.bin");
    Choose(data, form->Saveas1);
    Choose(reg, form->SaveApplicationRegisterAs1);
    EXPECT_EQ(Read(data).size(), size_t(r.data_size)) << r.name;
    EXPECT_EQ(Read(reg).size(), size_t(r.register_size)) << r.name;

    ShowPage(2);
    Choose(data, form->Open1);
    Choose(reg, form->OpenApplicationRegister1);
    EXPECT_TRUE(boxes.empty()) << r.name << ": " << (boxes.empty() ? "" : boxes[0].text);
    EXPECT_EQ(GetByte(DataView(2), r.data_size - 1), 0x5C) << r.name;
    EXPECT_EQ(GetByte(RegisterView(2), r.register_size - 1), 0x6D) << r.name;

    // Of another size, shorter or longer: refused, nothing changes.
    const std::string before = DataView(2).Text();
    for (int size : {32, r.data_size + 1}) {
      const std::string other = PathOf("other.bin");
      std::ofstream(other, std::ios::binary) << std::string(size, '\x11');
      boxes.clear();
      Choose(other, form->Open1);
      const std::string held = size > r.data_size ? "> " + std::to_string(r.data_size) : std::to_string(size);
      ASSERT_EQ(BoxTexts(), Texts{"Файл " + other + " содержит " + held + " байт, а для " + r.name +
                                  " нужен файл из " + std::to_string(r.data_size) + " байт"});
      EXPECT_EQ(boxes[0].title, "Error");
      EXPECT_EQ(DataView(2).Text(), before);
      EXPECT_EQ(form->data_file_name, data);
    }
    ShowPage(0);
    boxes.clear();
  }
  // The DS2433 has no register file.
  RomCode code = emu::MakeRom(0x34);
  code[0] = 0x23;
  code[7] = Crc8(code.data(), 7);
  UseDevices({});
  gateway().bus.AddChip(code);
  ScanAndSelect();
  boxes.clear();
  Choose(PathOf("none.bin"), form->SaveApplicationRegisterAs1);
  EXPECT_EQ(BoxTexts(), Texts{"У микросхемы DS2433 нет этого регистра"});
  EXPECT_EQ(Read(PathOf("none.bin")), "<missing>");
}
