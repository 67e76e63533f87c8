#include "os/folders.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include "win32/text.h"

namespace corvalen {

using win32::Narrow;
using win32::WidePath;
using win32::Widen;

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const std::wstring wide = Widen(name);
  const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  if (got >= n) return std::nullopt;  // changed between the two calls
  value.resize(got);
  return Narrow(value);
}

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &n) || n == 0) return "localhost";
  return Narrow(std::wstring(name, n));
}

std::string UserDataFolder() {
  std::string local;
  wchar_t* known = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known) == S_OK && known) {
    local = Narrow(std::wstring(known));
  }
  CoTaskMemFree(known);
  if (local.empty()) local = EnvironmentVariable("LOCALAPPDATA").value_or(".");
  return local + "\\Corvalen";
}

FileStatus MakeFolders(const std::string& path) {
  const std::wstring wide = WidePath(path);
  // Past the root: a drive ("C:\"), a share ("\\server\share\") or a
  // \\?\ prefix with either, which are never made.
  size_t from = 0;
  if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0 || (wide.rfind(L"\\\\", 0) == 0 && wide.rfind(L"\\\\?\\", 0) != 0)) {
    const size_t server = wide.rfind(L"\\\\?\\UNC\\", 0) == 0 ? 8 : 2;
    const size_t share = wide.find(L'\\', server);
    from = share == std::wstring::npos ? wide.size() : wide.find(L'\\', share + 1);
    if (from == std::wstring::npos) from = wide.size();
  } else if (wide.rfind(L"\\\\?\\", 0) == 0) {
    from = 6;
  } else if (wide.size() >= 2 && wide[1] == L':') {
    from = 2;
  }
  for (size_t i = from + 1; i <= wide.size(); ++i) {
    if (i < wide.size() && wide[i] != L'\\') continue;
    const std::wstring part = wide.substr(0, i);
    if (part.empty() || part.back() == L'\\') continue;
    if (!CreateDirectoryW(part.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) return {FileStatus::kCreate, static_cast<int>(error), {}};
      // A folder we may not make may still be there to use.
      if (error == ERROR_ACCESS_DENIED && !(GetFileAttributesW(part.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
        return {FileStatus::kCreate, static_cast<int>(error), {}};
      }
    }
  }
  return {};
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace corvalen
