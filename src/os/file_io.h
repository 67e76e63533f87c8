// Raw dump files. Reading opens regular files only and never blocks: a FIFO
// or a device that happens to carry a dump's name (on Windows also CON, NUL,
// COM1, LPT1 and their kind, with any extension, and \\.\ paths) is refused
// before it is opened. Writing never leaves a half-written file where the
// old one was. Paths are UTF-8 on every system.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "os/status.h"

namespace corvalen {

// Where a file operation can stop.
enum class FileStep { kOk, kOpen, kRead, kCreate, kWrite };

// Where a file operation stopped, and why.
struct FileStatus : Status<FileStep> {
  using Step = FileStep;
  static constexpr Step kOk = Step::kOk, kOpen = Step::kOpen, kRead = Step::kRead, kCreate = Step::kCreate,
                        kWrite = Step::kWrite;
};

// Opens `path` for reading ("rb") if it is a regular file; the caller closes it.
[[nodiscard]] FileStatus OpenRegularFile(const std::string& path, std::FILE** file);

// At most `max_bytes` from the start of a regular file.
[[nodiscard]] FileStatus ReadFileStart(const std::string& path, size_t max_bytes,
                                       std::vector<uint8_t>* out);

// Opens `path` to append to ("ab"), creating it when missing; only a regular
// file, as above. For logs, which grow a record at a time.
[[nodiscard]] FileStatus OpenFileToAppend(const std::string& path, std::FILE** file);

// Cuts a file opened by OpenFileToAppend back to `size` bytes: what a
// failed write left of a record.
[[nodiscard]] FileStatus TruncateFile(std::FILE* file, int64_t size);

// Writes a temporary file beside `path`, checks every write, syncs it and
// renames it over `path`: on any failure the old file stays byte for byte
// and no temporary is left. When the folder refuses a temporary file but the
// file itself is writable, the fully prepared bytes are written in place
// (the room for them taken first), which also keeps the file's hard links and
// owner. Refuses a target that exists and is not a regular file, or that may
// not be written.
[[nodiscard]] FileStatus WriteFileSafely(const std::string& path, const std::vector<uint8_t>& bytes);

// A command's output file: a character device or a pipe at `path`
// (/dev/null, /dev/stdout, a FIFO; on Windows NUL, CON and their kind) is
// opened as it is and written straight through, as a shell's > would; any
// other path as WriteFileSafely writes it. `device`, when given, says which.
[[nodiscard]] FileStatus WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes,
                                         bool* device = nullptr);

// For tests: while set, every write inside WriteFileSafely fails as on a
// full disk (ENOSPC, ERROR_DISK_FULL), where no small file system can be
// mounted to fill.
void SetDiskFullForTesting(bool full);

}  // namespace corvalen
