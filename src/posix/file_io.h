// Raw dump files on a POSIX file system. Reading opens regular files only and
// never blocks: a FIFO or a device that happens to carry a dump's name is
// refused. Writing never leaves a half-written file where the old one was.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvalen {

// Where a file operation stopped, and why.
struct FileStatus {
  enum Step { kOk, kOpen, kRead, kCreate, kWrite };
  Step step = kOk;
  int error = 0;     // errno, or 0 when `note` says what was wrong
  std::string note;

  bool ok() const { return step == kOk; }
  // The system's words for the failure ("No space left on device").
  std::string Reason() const;
};

// Opens `path` for reading if it is a regular file; the descriptor is
// blocking again once it has been checked.
[[nodiscard]] FileStatus OpenRegularFile(const std::string& path, int* fd);

// At most `max_bytes` from the start of a regular file.
[[nodiscard]] FileStatus ReadFileStart(const std::string& path, size_t max_bytes,
                                       std::vector<uint8_t>* out);

// Writes a temporary file beside `path`, checks every write, syncs it and
// renames it over `path`: on any failure the old file stays byte for byte
// and no temporary is left. When the folder refuses a temporary file but the
// file itself is writable, the fully prepared bytes are written in place
// (the room for them taken first), which also keeps the file's hard links and
// owner. Refuses a target that exists and is not a regular file, or that may
// not be written.
[[nodiscard]] FileStatus WriteFileSafely(const std::string& path, const std::vector<uint8_t>& bytes);

// For tests: stands in for write(2) inside WriteFileSafely, e.g. to fail it
// with ENOSPC where no small file system can be mounted. Null restores it.
using WriteCall = ssize_t (*)(int fd, const void* data, size_t n);
void SetWriteCallForTesting(WriteCall call);

}  // namespace corvalen
