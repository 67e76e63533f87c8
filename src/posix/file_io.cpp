#include "os/file_io.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace corvalen {
namespace {

constexpr char kNotRegular[] = "not a regular file";

bool g_disk_full = false;

ssize_t DoWrite(int fd, const void* data, size_t n) {
  if (g_disk_full) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, data, n);
}

FileStatus Fail(FileStatus::Step step, int error, std::string note = {}) {
  return {step, error, std::move(note)};
}

// Every byte, or the errno of the write that failed.
int WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = DoWrite(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    done += static_cast<size_t>(w);
  }
  return 0;
}

std::string Folder(const std::string& path) {
  std::string copy = path;
  return dirname(copy.data());
}

mode_t CreationMode() {
  // umask can only be read by setting it; put it straight back.
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename is done either way
  close(fd);
}

// Opens a regular file without ever waiting, then makes the descriptor
// blocking. Anything else is refused before it is opened: opening a FIFO
// waits for its other end, and opening a serial device raises DTR, which
// resets an Arduino. O_NONBLOCK and the second look cover a file swapped in
// between.
FileStatus OpenRegular(const std::string& path, int flags, FileStatus::Step step, int* fd) {
  struct stat before{};
  if (stat(path.c_str(), &before) != 0) return Fail(step, errno);
  if (!S_ISREG(before.st_mode)) return S_ISDIR(before.st_mode) ? Fail(step, EISDIR) : Fail(step, 0, kNotRegular);
  int f = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return Fail(step, errno);
  struct stat st{};
  if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
    close(f);
    return Fail(step, 0, kNotRegular);
  }
  fcntl(f, F_SETFL, fcntl(f, F_GETFL) & ~O_NONBLOCK);
  *fd = f;
  return {};
}

FileStatus WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = -1;
  if (FileStatus s = OpenRegular(path, O_WRONLY, FileStatus::kCreate, &fd); !s.ok()) return s;
  // Room for every byte first, so a full disk fails before the old bytes change.
  int error = bytes.empty() ? 0 : posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
  if (error == EOPNOTSUPP || error == EINVAL) error = 0;  // no such call here: write and see
  if (!error) error = WriteAll(fd, bytes);
  if (!error && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) error = errno;
  if (!error && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  return error ? Fail(FileStatus::kWrite, error) : FileStatus{};
}

}  // namespace

std::string SystemErrorText(int error) { return error ? std::strerror(error) : std::string(); }

void SetDiskFullForTesting(bool full) { g_disk_full = full; }

FileStatus OpenRegularFile(const std::string& path, std::FILE** file) {
  int fd = -1;
  if (FileStatus s = OpenRegular(path, O_RDONLY, FileStatus::kOpen, &fd); !s.ok()) return s;
  *file = fdopen(fd, "rb");
  if (!*file) {
    const int error = errno;
    close(fd);
    return Fail(FileStatus::kOpen, error);
  }
  return {};
}

FileStatus OpenFileToAppend(const std::string& path, std::FILE** file) {
  // What is there is looked at before it is opened (a serial device would
  // reset its board), and again once it is open.
  struct stat before{};
  if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    return S_ISDIR(before.st_mode) ? Fail(FileStatus::kCreate, EISDIR) : Fail(FileStatus::kCreate, 0, kNotRegular);
  }
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, CreationMode());
  if (fd < 0) return Fail(FileStatus::kCreate, errno);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Fail(FileStatus::kCreate, 0, kNotRegular);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *file = fdopen(fd, "ab");
  if (!*file) {
    const int error = errno;
    close(fd);
    return Fail(FileStatus::kCreate, error);
  }
  return {};
}

FileStatus TruncateFile(std::FILE* file, int64_t size) {
  while (ftruncate(fileno(file), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return Fail(FileStatus::kWrite, errno);
  }
  return {};
}

FileStatus ReadFileStart(const std::string& path, size_t max_bytes, std::vector<uint8_t>* out) {
  int fd = -1;
  if (FileStatus s = OpenRegular(path, O_RDONLY, FileStatus::kOpen, &fd); !s.ok()) return s;
  // The buffer grows with what comes: a generous limit costs nothing for a
  // small file.
  std::vector<uint8_t> bytes;
  size_t got = 0;
  while (got < max_bytes) {
    if (got == bytes.size()) bytes.resize(std::min(max_bytes, std::max<size_t>(got * 2, 64 * 1024)));
    ssize_t r = read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int error = errno;
      close(fd);
      return Fail(FileStatus::kRead, error);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  bytes.resize(got);
  *out = std::move(bytes);
  return {};
}

FileStatus WriteFileSafely(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string target = path;
  struct stat st{};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    return S_ISDIR(st.st_mode) ? Fail(FileStatus::kCreate, EISDIR) : Fail(FileStatus::kCreate, 0, kNotRegular);
  }
  // A file that may not be written stays as it is, even where its folder
  // would let a new one be renamed over it.
  if (exists && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Fail(FileStatus::kCreate, errno);
  if (exists) {
    // Write beside the file a link points to, so the link stays a link.
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) target = real;
  }
  // A name of its own length: the target's may already be as long as a
  // name can be.
  std::string temp = Folder(target) + "/.corvalen-save-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (exists && (error == EACCES || error == EPERM)) return WriteInPlace(target, bytes);
    return Fail(FileStatus::kCreate, error);
  }
  fchmod(fd, exists ? (st.st_mode & 07777) : CreationMode());
  int error = WriteAll(fd, bytes);
  if (!error && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error) {
    unlink(temp.c_str());
    return Fail(FileStatus::kWrite, error);
  }
  SyncFolder(Folder(target));
  return {};
}

FileStatus WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes, bool* device) {
  if (device) *device = false;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
    return WriteFileSafely(path, bytes);
  if (device) *device = true;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(FileStatus::kCreate, errno);
  // What was opened, not what the name held a moment before.
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    close(fd);
    return Fail(FileStatus::kCreate, 0, kNotRegular);
  }
  int error = WriteAll(fd, bytes);
  if (close(fd) != 0 && !error) error = errno;
  return error ? Fail(FileStatus::kWrite, error) : FileStatus{};
}

}  // namespace corvalen
