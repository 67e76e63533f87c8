#include "os/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <random>

#include "win32/text.h"

namespace corvalen {
namespace {

using win32::SystemMessage;
using win32::WidePath;

constexpr char kNotRegular[] = "not a regular file";
constexpr char kDeviceName[] = "a device name, not a file";

bool g_disk_full = false;

FileStatus Fail(FileStatus::Step step, DWORD error, std::string note = {}) {
  return {step, static_cast<int>(error), std::move(note)};
}

// True for the names Windows gives its devices in every folder: CON, PRN,
// AUX, NUL, COM1-9 and LPT1-9 (also with the superscript digits), with any
// extension, in any case, trailing blanks ignored; CONIN$ and CONOUT$; and
// paths into the device namespace (\\.\ and \\?\ but for a drive or a share).
bool IsDeviceName(const std::wstring& path) {
  if (path.rfind(L"\\\\.\\", 0) == 0) return true;
  if (path.rfind(L"\\\\?\\", 0) == 0) {
    const std::wstring rest = path.substr(4);
    const bool drive = rest.size() >= 2 && std::iswalpha(rest[0]) && rest[1] == L':';
    const bool share = rest.size() >= 4 && _wcsnicmp(rest.c_str(), L"UNC\\", 4) == 0;
    if (!drive && !share) return true;
  }
  const size_t slash = path.find_last_of(L"\\/:");
  std::wstring base = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (const size_t dot = base.find(L'.'); dot != std::wstring::npos) base.resize(dot);
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) c = static_cast<wchar_t>(std::towupper(c));
  if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" || base == L"CONOUT$") {
    return true;
  }
  if (base.size() == 4 && (base.rfind(L"COM", 0) == 0 || base.rfind(L"LPT", 0) == 0)) {
    const wchar_t d = base[3];
    return (d >= L'1' && d <= L'9') || d == L'\u00B9' || d == L'\u00B2' || d == L'\u00B3';
  }
  return false;
}

// Whether what is at `path` may be opened as a dump: a regular file (or
// nothing yet, when `missing_ok`). Devices are refused by name and never
// opened; folders by their attributes.
FileStatus CheckRegular(const std::wstring& path, FileStatus::Step step, bool missing_ok, DWORD* attributes) {
  if (IsDeviceName(path)) return Fail(step, 0, kDeviceName);
  *attributes = GetFileAttributesW(path.c_str());
  if (*attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (missing_ok && (error == ERROR_FILE_NOT_FOUND)) return {};
    return Fail(step, error);
  }
  if (*attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(step, 0, kNotRegular);
  return {};
}

// The second look, on the open handle: a disk file, and no folder.
bool IsDiskFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileStatus OpenRegular(const std::string& path, DWORD access, FileStatus::Step step, HANDLE* out) {
  const std::wstring wide = WidePath(path);
  DWORD attributes = 0;
  if (FileStatus s = CheckRegular(wide, step, false, &attributes); !s.ok()) return s;
  HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | (access == GENERIC_READ ? FILE_SHARE_WRITE : 0),
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(step, GetLastError());
  if (!IsDiskFile(h)) {
    CloseHandle(h);
    return Fail(step, 0, kNotRegular);
  }
  *out = h;
  return {};
}

// Every byte, or the error of the write that failed.
DWORD WriteAll(HANDLE h, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (g_disk_full) return ERROR_DISK_FULL;
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr)) {
      return GetLastError();
    }
    if (wrote == 0) return ERROR_WRITE_FAULT;
    done += wrote;
  }
  return 0;
}

std::wstring Folder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\:");
  if (slash == std::wstring::npos) return L".";
  if (path[slash] == L':') return path.substr(0, slash + 1);
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The file a symbolic link points to, so that the link stays a link.
std::wstring LinkTarget(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  wchar_t buffer[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  return n > 0 && n < 32768 ? std::wstring(buffer, n) : path;
}

FileStatus WriteInPlace(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(FileStatus::kCreate, GetLastError());
  if (!IsDiskFile(h)) {
    CloseHandle(h);
    return Fail(FileStatus::kCreate, 0, kNotRegular);
  }
  DWORD error = 0;
  // Room for every byte first, so a full disk fails before the old bytes change.
  LARGE_INTEGER size{};
  size.QuadPart = static_cast<LONGLONG>(bytes.size());
  if (g_disk_full) error = ERROR_DISK_FULL;
  LARGE_INTEGER old_size{};
  GetFileSizeEx(h, &old_size);
  if (!error && size.QuadPart > old_size.QuadPart &&
      (!SetFilePointerEx(h, size, nullptr, FILE_BEGIN) || !SetEndOfFile(h))) {
    error = GetLastError();
  }
  LARGE_INTEGER start{};
  if (!error && !SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) error = GetLastError();
  if (!error) error = WriteAll(h, bytes);
  if (!error && !SetEndOfFile(h)) error = GetLastError();
  if (!error && !FlushFileBuffers(h)) error = GetLastError();
  CloseHandle(h);
  return error ? Fail(FileStatus::kWrite, error) : FileStatus{};
}

}  // namespace

std::string SystemErrorText(int error) { return error ? SystemMessage(static_cast<DWORD>(error)) : std::string(); }

void SetDiskFullForTesting(bool full) { g_disk_full = full; }

FileStatus OpenRegularFile(const std::string& path, std::FILE** file) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (FileStatus s = OpenRegular(path, GENERIC_READ, FileStatus::kOpen, &h); !s.ok()) return s;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return Fail(FileStatus::kOpen, ERROR_TOO_MANY_OPEN_FILES);
  }
  *file = _fdopen(fd, "rb");
  if (!*file) {
    _close(fd);
    return Fail(FileStatus::kOpen, ERROR_NOT_ENOUGH_MEMORY);
  }
  return {};
}

FileStatus OpenFileToAppend(const std::string& path, std::FILE** file) {
  const std::wstring wide = WidePath(path);
  DWORD attributes = 0;
  if (FileStatus s = CheckRegular(wide, FileStatus::kCreate, true, &attributes); !s.ok()) return s;
  // Write access too, so that a record cut short can be cut off again; the
  // runtime's _O_APPEND still puts every write at the end.
  HANDLE h = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(FileStatus::kCreate, GetLastError());
  if (!IsDiskFile(h)) {
    CloseHandle(h);
    return Fail(FileStatus::kCreate, 0, kNotRegular);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return Fail(FileStatus::kCreate, ERROR_TOO_MANY_OPEN_FILES);
  }
  *file = _fdopen(fd, "ab");
  if (!*file) {
    _close(fd);
    return Fail(FileStatus::kCreate, ERROR_NOT_ENOUGH_MEMORY);
  }
  return {};
}

FileStatus TruncateFile(std::FILE* file, int64_t size) {
  if (_chsize_s(_fileno(file), size) != 0) return Fail(FileStatus::kWrite, ERROR_WRITE_FAULT);
  return {};
}

FileStatus ReadFileStart(const std::string& path, size_t max_bytes, std::vector<uint8_t>* out) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (FileStatus s = OpenRegular(path, GENERIC_READ, FileStatus::kOpen, &h); !s.ok()) return s;
  // The buffer grows with what comes: a generous limit costs nothing for a
  // small file.
  std::vector<uint8_t> bytes;
  size_t got = 0;
  while (got < max_bytes) {
    if (got == bytes.size()) bytes.resize(std::min(max_bytes, std::max<size_t>(got * 2, 64 * 1024)));
    DWORD n = 0;
    if (!ReadFile(h, bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &n, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(h);
      return Fail(FileStatus::kRead, error);
    }
    if (n == 0) break;
    got += n;
  }
  CloseHandle(h);
  bytes.resize(got);
  *out = std::move(bytes);
  return {};
}

FileStatus WriteFileSafely(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::wstring target = WidePath(path);
  DWORD attributes = 0;
  if (FileStatus s = CheckRegular(target, FileStatus::kCreate, true, &attributes); !s.ok()) return s;
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // A read-only file stays as it is, even where its folder would let a new
  // one take its place.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return Fail(FileStatus::kCreate, ERROR_ACCESS_DENIED);
  if (exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) target = LinkTarget(target);

  // A short name of its own beside the file: the target's may already be as
  // long as a name can be.
  std::random_device random;
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
    wchar_t name[32];
    swprintf(name, 32, L"\\.corvalen-%08x.tmp", static_cast<unsigned>(random()));
    temp = Folder(target) + name;
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    if (exists && error == ERROR_ACCESS_DENIED) return WriteInPlace(target, bytes);
    return Fail(FileStatus::kCreate, error);
  }
  error = WriteAll(h, bytes);
  if (!error && !FlushFileBuffers(h)) error = GetLastError();
  CloseHandle(h);
  if (!error && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error) {
    DeleteFileW(temp.c_str());
    return Fail(FileStatus::kWrite, error);
  }
  return {};
}

FileStatus WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes, bool* device) {
  if (device) *device = false;
  const std::wstring wide = WidePath(path);
  if (!IsDeviceName(wide)) return WriteFileSafely(path, bytes);
  if (device) *device = true;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(FileStatus::kCreate, GetLastError());
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
    CloseHandle(h);
    return Fail(FileStatus::kCreate, 0, kDeviceName);
  }
  const DWORD error = WriteAll(h, bytes);
  CloseHandle(h);
  return error ? Fail(FileStatus::kWrite, error) : FileStatus{};
}

}  // namespace corvalen
