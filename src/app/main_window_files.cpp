// TForm1: the File menu. Dumps of the active page to and from raw files;
// every failure of the file layer reaches the top-level error report.
#include "app/dump_files.h"
#include "app/main_window.h"
#include "core/dump_layout.h"

namespace corvalen {
namespace {

constexpr char kDumpFilter[] = "*.bin (*.bin)";  // one filter, pattern *.bin

// The name ends in "bin", in any case.
bool EndsWithBin(const std::string& name) {
  if (name.size() < 3) return false;
  std::string tail = name.substr(name.size() - 3);
  for (char& c : tail) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return tail == "BIN";
}

}  // namespace

void TForm1::ShowFileName(bool data) {
  if (data) StaticText1->SetCaption("Data Memory file: " + data_file_name);
  else StaticText2->SetCaption("Application Register file: " + register_file_name);
}

void TForm1::OpenDump(bool data) {
  const std::optional<std::string> chosen = desktop_.OpenFileName(kDumpFilter, last_open_name);
  if (!chosen) return;
  const std::string name = *chosen;
  last_open_name = name;
  const int size = data ? target_chip.data_size : ds2430::kAppRegisterSize;
  // Read first: a file that cannot be read changes nothing the user had.
  std::vector<uint8_t> bytes = ReadDumpFile(name, size);
  (data ? data_file_name : register_file_name) = name;
  reset_page = PageControl1->ActivePage() + 1;
  if (data) ResetDataViews();
  else ResetRegisterViews();
  TRichEdit* view = data ? ActivePage().data : ActivePage().reg;
  for (int k = 0; k < static_cast<int>(bytes.size()); ++k) PutByte(*view, k, bytes[k]);
  ShowFileName(data);
}

void TForm1::WriteDump(bool data, const std::string& path) {
  auto bytes = ViewBytes(data ? ActivePage().data : ActivePage().reg,
                         data ? target_chip.data_size : ds2430::kAppRegisterSize);
  if (!bytes) return;
  WriteDumpFile(path, *bytes);
  (data ? data_file_name : register_file_name) = path;
  ShowFileName(data);
}

void TForm1::SaveDump(bool data, bool ask_name) {
  const std::string current = data ? data_file_name : register_file_name;
  if (!ask_name && EndsWithBin(current)) {
    if (ShowMessageBox("Текущий файл будет перезаписан, продолжить?", "",
                       MbButtons::kOkCancel, MbIcon::kQuestion) != MbResult::kOk) {
      return;
    }
    WriteDump(data, current);
    return;
  }
  const std::optional<std::string> chosen = desktop_.SaveFileName(kDumpFilter, last_save_name);
  if (!chosen) return;
  last_save_name = *chosen;
  WriteDump(data, last_save_name);
}

void TForm1::Open1Click() { OpenDump(true); }
void TForm1::OpenApplicationRegister1Click() { OpenDump(false); }
void TForm1::Save1Click() { SaveDump(true, false); }
void TForm1::Saveas1Click() { SaveDump(true, true); }
void TForm1::SaveApplicationRegister1Click() { SaveDump(false, false); }
void TForm1::SaveApplicationRegisterAs1Click() { SaveDump(false, true); }

}  // namespace corvalen
