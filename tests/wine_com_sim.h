// corvalen-gateway-sim (the Linux program) serving a COM port of the Wine
// prefix the tests run in: Wine maps COMn to the pseudo-terminal the
// program makes, through a symbolic link in the prefix's dosdevices folder.
#pragma once
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "os/folders.h"

namespace corvalen::test {

inline bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A Unix path as Wine's Z: drive shows it.
inline std::wstring OnDriveZ(const std::string& unix_path) {
  std::wstring path = L"Z:" + Wide(unix_path);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

inline bool Exists(const std::string& unix_path) {
  return GetFileAttributesW(OnDriveZ(unix_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string FileText(const std::string& unix_path) {
  std::ifstream f(std::filesystem::path(OnDriveZ(unix_path)));
  return {std::istreambuf_iterator<char>(f), {}};
}

inline void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs a shell command as a Unix process (Wine starts a program that is no
// Windows program as such); it runs on by itself, without a handle.
inline bool RunUnix(const std::string& command) {
  std::wstring line = L"/bin/sh -c \"" + Wide(command) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  return true;
}

// corvalen-gateway-sim serving a COM port of this Wine prefix, until Stop().
// The first free COMn from COM20 is taken with a symbolic link made at once
// (ln -s fails on one already there), which the program then points at its
// pseudo-terminal.
class GatewaySimOnCom {
 public:
  explicit GatewaySimOnCom(const std::string& options = {}) {
    const std::string prefix =
        EnvironmentVariable("WINEPREFIX").value_or(EnvironmentVariable("HOME").value_or("") + "/.wine");
    static int serial = 0;
    folder_ = "/tmp/corvalen-wine-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
    CreateDirectoryW(OnDriveZ(folder_).c_str(), nullptr);
    const std::string dos = prefix + "/dosdevices";
    if (!RunUnix("echo $$ > " + folder_ + "/pid; n=20; while ! ln -s /dev/null " + dos +
                 "/com$n 2>/dev/null; do n=$((n+1)); done; echo $n > " + folder_ + "/com; exec timeout 600 " +
                 CORVALEN_GATEWAY_SIM + " --link " + dos + "/com$n " + options + " > " + folder_ + "/out 2>&1")) {
      throw std::runtime_error("cannot start " CORVALEN_GATEWAY_SIM " under Wine");
    }
    // It prints its pseudo-terminal's path once the link is made.
    for (int i = 0; i < 200 && FileText(folder_ + "/out").find('\n') == std::string::npos; ++i) Sleep(50);
    const std::string out = FileText(folder_ + "/out");
    if (out.rfind("/dev/", 0) != 0) throw std::runtime_error(CORVALEN_GATEWAY_SIM " did not start: " + out);
    name_ = "COM" + std::to_string(std::stoi(FileText(folder_ + "/com")));
  }
  ~GatewaySimOnCom() {
    Stop();
    RunUnix("rm -rf " + folder_);
  }
  const std::string& name() const { return name_; }

  // Ends the program: its pseudo-terminal goes, and the line with it.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    const std::string pid = "$(cat " + folder_ + "/pid)";
    RunUnix("kill -TERM " + pid + "; while kill -0 " + pid + " 2>/dev/null; do sleep 0.05; done; touch " + folder_ +
            "/stopped");
    for (int i = 0; i < 200 && !Exists(folder_ + "/stopped"); ++i) Sleep(50);
  }

 private:
  std::string folder_, name_;
  bool stopped_ = false;
};

}  // namespace corvalen::test
