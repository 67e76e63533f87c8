// TForm1: the File menu. Dumps of the active page to and from raw files;
// every failure of the file layer reaches the top-level error report.
#include <cstdio>
#include <ctime>

#include "app/dump_files.h"
#include "app/main_window.h"
#include "app/window_texts.h"
#include "core/chips.h"
#include "core/dump_layout.h"
#include "core/onewire.h"
#include "jobs/write_job.h"
#include "os/file_io.h"
#include "os/folders.h"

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

// The register file of a chip without a register view.
bool TForm1::RegisterFileRefused(bool data) {
  if (data || target_chip.register_size > 0) return false;
  ShowMessageBox(Tr("chip.no_such_register", {target_chip.name}), kTitleError);
  return true;
}

void TForm1::OpenDump(bool data) {
  if (RegisterFileRefused(data)) return;
  const std::optional<std::string> chosen = desktop_.OpenFileName(kDumpFilter, last_open_name);
  if (!chosen) return;
  const std::string name = *chosen;
  last_open_name = name;
  const int size = data ? target_chip.data_size : target_chip.register_size;
  // Read first: a file that cannot be read changes nothing the user had.
  // A DS2430's file may have any length; another chip's must be its size
  // (one byte more is read to tell a longer file).
  const bool any_length = target_chip.description->access == ChipAccess::kDs2430;
  std::vector<uint8_t> bytes = ReadDumpFile(name, any_length ? size : size + 1);
  if (!any_length && static_cast<int>(bytes.size()) != size) {
    const std::string held = static_cast<int>(bytes.size()) > size ? "> " + std::to_string(size)
                                                                   : std::to_string(bytes.size());
    ShowMessageBox(Tr("file.wrong_size", {name, held, target_chip.name, std::to_string(size)}), kTitleError);
    return;
  }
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
                         data ? target_chip.data_size : target_chip.register_size,
                         data ? 0 : target_chip.register_start);
  if (!bytes) return;
  WriteDumpFile(path, *bytes);
  (data ? data_file_name : register_file_name) = path;
  ShowFileName(data);
}

void TForm1::SaveDump(bool data, bool ask_name) {
  if (RegisterFileRefused(data)) return;
  const std::string current = data ? data_file_name : register_file_name;
  if (!ask_name && EndsWithBin(current)) {
    if (ShowMessageBox(Tr("file.overwrite"), "",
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

std::optional<std::string> TForm1::SaveBackup(const ChipDescription& chip, const int start,
                                              const std::vector<uint8_t>& bytes) {
  const std::optional<std::string> env = EnvironmentVariable("CORVALEN_BACKUP_DIR");
  const std::string folder = !backup_folder.empty() ? backup_folder
                             : env && !env->empty() ? *env
                                                    : UserDataFolder() + kFolderSeparator + "backups";
  FileStatus status = MakeFolders(folder);
  std::string path;
  if (status.ok()) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%SZ", std::gmtime(&now));
    const WritePlan plan = PlanWrite(chip, start, static_cast<int>(bytes.size()));
    const std::string what = start < chip.memory_size ? BackupName(chip, plan) : "registers";
    const std::string stem = folder + kFolderSeparator + RomHex(selected_rom) + "-" + stamp + "-" + what;
    path = stem + ".bin";
    for (int n = 2; PathExists(path); ++n) path = stem + "-" + std::to_string(n) + ".bin";
    status = WriteFileSafely(path, bytes);
  }
  if (!status.ok()) {
    const std::string where = path.empty() ? folder : path;
    std::fprintf(stderr, "corvalen: backup %s: %s\n", where.c_str(), status.Reason().c_str());
    ShowMessageBox(Tr("backup.failed"), kTitleError, MbButtons::kOk, MbIcon::kNone, where + ": " + status.Reason());
    return std::nullopt;
  }
  std::fprintf(stderr, "corvalen: backup %s\n", path.c_str());
  return path;
}

void TForm1::Open1Click() { OpenDump(true); }
void TForm1::OpenApplicationRegister1Click() { OpenDump(false); }
void TForm1::Save1Click() { SaveDump(true, false); }
void TForm1::Saveas1Click() { SaveDump(true, true); }
void TForm1::SaveApplicationRegister1Click() { SaveDump(false, false); }
void TForm1::SaveApplicationRegisterAs1Click() { SaveDump(false, true); }

}  // namespace corvalen
