#include "app/dump_files.h"

#include "os/file_io.h"

namespace corvalen {
namespace {

[[noreturn]] void Throw(const FileStatus& status, const std::string& path) {
  const char* what = status.step == FileStatus::kCreate  ? "Cannot create file "
                     : status.step == FileStatus::kWrite ? "Cannot write file "
                     : status.step == FileStatus::kRead  ? "Cannot read file "
                                                         : "Cannot open file ";
  throw FileError(what + path, status.Reason());
}

}  // namespace

std::vector<uint8_t> ReadDumpFile(const std::string& path, int max_bytes) {
  std::vector<uint8_t> bytes;
  FileStatus s = ReadFileStart(path, static_cast<size_t>(max_bytes), &bytes);
  if (!s.ok()) Throw(s, path);
  return bytes;
}

void WriteDumpFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FileStatus s = WriteFileSafely(path, bytes);
  if (!s.ok()) Throw(s, path);
}

}  // namespace corvalen
