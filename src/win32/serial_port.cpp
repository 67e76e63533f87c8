#include "os/serial_port.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <cstring>

#include "win32/text.h"

namespace corvalen {
namespace {

using win32::Narrow;
using win32::SystemMessage;
using win32::Widen;

// Held while a port is open: another Corvalen program is refused the port
// before it opens it (which would reset the board) even where the driver
// lets a second program share it, as Wine's does.
class PortClaim {
 public:
  explicit PortClaim(const std::string& path) {
    std::wstring name = L"corvalen-port-" + Widen(path.substr(4));
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    // Every session's programs where the system has such a namespace.
    for (const wchar_t* space : {L"Global\\", L""}) {
      SetLastError(ERROR_SUCCESS);
      mutex_ = CreateMutexW(nullptr, FALSE, (space + name).c_str());
      if (mutex_) break;
    }
    // No claim could be made at all: the driver's own exclusive open remains.
    in_use_ = mutex_ && GetLastError() == ERROR_ALREADY_EXISTS;
  }
  ~PortClaim() {
    if (mutex_) CloseHandle(mutex_);
  }
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;
  bool in_use() const { return in_use_; }

 private:
  HANDLE mutex_ = nullptr;
  bool in_use_ = false;
};

class Win32SerialPort : public BytePort {
 public:
  Win32SerialPort(HANDLE handle, std::string name, std::unique_ptr<PortClaim> claim)
      : claim_(std::move(claim)), handle_(handle), name_(std::move(name)) {}
  ~Win32SerialPort() override { CloseHandle(handle_); }

  // The port's write time-out (kWriteLimitMs) ends a write that cannot go.
  bool Write(const uint8_t* data, int n) override {
    int done = 0;
    while (done < n) {
      DWORD wrote = 0;
      if (!WriteFile(handle_, data + done, static_cast<DWORD>(n - done), &wrote, nullptr)) return SystemFailure();
      if (wrote == 0) return Failed(ERROR_TIMEOUT, name_ + ": the port took no more bytes for a second");
      done += static_cast<int>(wrote);
    }
    return true;
  }

  // A USB adapter that has gone fails ClearCommError; a line that has hung
  // up with the driver still there (a pseudo-terminal under Wine) only fails
  // a read, so an empty queue is confirmed by a read, whose byte, should one
  // arrive meanwhile, is kept for the next Read. A port whose reads have
  // failed stays failed, as the handle of an unplugged adapter does.
  int BytesWaiting() override {
    if (gone_) return -1;
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(handle_, &errors, &status)) return LineGone(), -1;
    const int queued = static_cast<int>(status.cbInQue) + (held_ ? 1 : 0);
    if (queued > 0) return queued;
    uint8_t byte = 0;
    DWORD got = 0;
    if (!ReadFile(handle_, &byte, 1, &got, nullptr)) return LineGone(), -1;
    if (got == 1) {
      held_ = true;
      held_byte_ = byte;
    }
    return static_cast<int>(got);
  }

  int Read(uint8_t* data, int max) override {
    if (max <= 0) return 0;
    if (gone_) return -1;
    int count = 0;
    if (held_) {
      data[count++] = held_byte_;
      held_ = false;
    }
    DWORD got = 0;
    if (count < max && !ReadFile(handle_, data + count, static_cast<DWORD>(max - count), &got, nullptr)) {
      // What was taken before the failure is still data the caller gets.
      return count > 0 ? count : (LineGone(), -1);
    }
    return count + static_cast<int>(got);
  }

  void Purge() override {
    held_ = false;
    PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  }

  bool SetLine(const LineSettings& line) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) return SystemFailure();
    dcb.BaudRate = static_cast<DWORD>(line.baud);
    dcb.ByteSize = static_cast<BYTE>(line.data_bits);
    dcb.StopBits = line.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fDtrControl = line.power_lines ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = line.power_lines ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!SetCommState(handle_, &dcb)) return SystemFailure();
    return true;
  }

  bool SendBreak(int ms) override {
    if (!SetCommBreak(handle_)) return SystemFailure();
    Sleep(static_cast<DWORD>(ms));
    return ClearCommBreak(handle_) ? true : SystemFailure();
  }

  // FlushFileBuffers returns once the driver has sent everything queued.
  bool Drain() override { return FlushFileBuffers(handle_) ? true : SystemFailure(); }

 private:
  bool SystemFailure() {
    const DWORD code = GetLastError();
    return Failed(static_cast<int>(code), name_ + ": " + SystemMessage(code));
  }
  void LineGone() {
    SystemFailure();
    gone_ = true;
  }

  std::unique_ptr<PortClaim> claim_;  // declared first, so it goes after the port has closed
  HANDLE handle_;
  std::string name_;
  bool held_ = false;
  uint8_t held_byte_ = 0;
  bool gone_ = false;
};


PortOpenResult Failed(PortOpenStep step, DWORD error, std::string note = {}) {
  return {step, static_cast<int>(error), std::move(note)};
}

PortOpenResult Configure(HANDLE handle) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) return Failed(PortOpenStep::kGetSettings, GetLastError());
  dcb.BaudRate = kBaudRate;
  dcb.ByteSize = 8;
  dcb.StopBits = TWOSTOPBITS;
  dcb.Parity = NOPARITY;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(handle, &dcb)) return Failed(PortOpenStep::kSetSettings, GetLastError());
  // Reads return at once with what is there; a write gives up after the limit.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = kWriteLimitMs;
  if (!SetCommTimeouts(handle, &timeouts)) return Failed(PortOpenStep::kSetSettings, GetLastError());
  PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  return {};
}

}  // namespace

std::string PortOpenResult::Advice() const {
  if (step != PortOpenStep::kOpen) return {};
  if (error == ERROR_ACCESS_DENIED) {
    return "Another program has the port open (a serial monitor, the Arduino IDE);\n"
           "close it and try again.";
  }
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return "Device Manager lists this machine's COM ports under \"Ports (COM & LPT)\".";
  }
  return {};
}

std::string PortDevicePath(const std::string& name) {
  std::string path;
  if (std::optional<int> n = ComPortNumber(name)) {
    if (*n < 1 || *n > kMaxComPort) return {};
    path = "\\\\.\\COM" + std::to_string(*n);
  } else if (name.rfind("\\\\.\\", 0) == 0 && name.size() > 4) {
    path = name;
  } else {
    return {};
  }
  if (path.size() > static_cast<size_t>(kMaxDevicePath)) return {};
  return path;
}

PortOpenResult OpenSerialPort(const std::string& name, std::unique_ptr<BytePort>* port, const std::string&) {
  const std::string path = PortDevicePath(name);
  if (path.empty()) return Failed(PortOpenStep::kOpen, 0, "no such port name: " + name);
  auto claim = std::make_unique<PortClaim>(path);
  if (claim->in_use()) return Failed(PortOpenStep::kOpen, ERROR_ACCESS_DENIED, "in use by another program");
  // No sharing: a second program's open fails with ERROR_ACCESS_DENIED.
  HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed(PortOpenStep::kOpen, GetLastError());
  if (GetFileType(handle) != FILE_TYPE_CHAR) {
    CloseHandle(handle);
    return Failed(PortOpenStep::kOpen, 0, name + " is no serial port");
  }
  if (PortOpenResult r = Configure(handle); !r.ok()) {
    CloseHandle(handle);
    return r;
  }
  *port = std::make_unique<Win32SerialPort>(handle, name, std::move(claim));
  return {};
}

std::vector<std::string> ListSerialPorts(const std::string&) {
  std::vector<std::string> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t value_name[256];
    DWORD name_length = 256;
    wchar_t data[256] = {};
    DWORD data_bytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = RegEnumValueW(key, i, value_name, &name_length, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                 &data_bytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    std::string port = Narrow(data, wcsnlen(data, data_bytes / sizeof(wchar_t)));
    if (!port.empty() && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  RegCloseKey(key);
  // COM2 before COM10; names that are no COMn after them, as text.
  std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
    const int na = ComPortNumber(a).value_or(kMaxComPort + 2), nb = ComPortNumber(b).value_or(kMaxComPort + 2);
    return na != nb ? na < nb : a < b;
  });
  return ports;
}

std::vector<SerialPortInfo> DescribeSerialPorts(const std::string&, const std::string&) {
  std::vector<SerialPortInfo> out;
  for (const std::string& name : ListSerialPorts()) {
    SerialPortInfo info;
    info.device = name;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace corvalen
