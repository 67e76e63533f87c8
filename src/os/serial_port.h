// Serial ports: the names the port field accepts, opening one for the
// gateway (claimed so that no other program shares it), and the adapters
// this machine has. Opening fails at one of three steps, each with its own
// message, and keeps the system's reason. POSIX: termios, with the UUCP lock
// files terminal programs honour; Windows: the COM ports' own exclusive open.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/serial_link.h"
#include "os/status.h"

namespace corvalen {

enum class PortOpenStep { kOk, kOpen, kGetSettings, kSetSettings };

// The step that failed and why: the system's error code (errno, or
// GetLastError() on Windows), or a note when no system call failed (another
// program's lock file, a name that makes no path).
struct PortOpenResult : Status<PortOpenStep> {
  // The usual way out, to show under the reason (lines without a trailing
  // newline); empty when there is none to give. A port refused for its
  // permissions names the group that owns serial ports.
  std::string Advice() const;
};

constexpr int kMaxDevicePath = 99;  // the path buffer holds 100 bytes
constexpr int kWriteLimitMs = 1000; // a write that cannot finish by then fails
constexpr int kBaudRate = 115200;
constexpr int kMaxComPort = 256;
constexpr char kLockFolder[] = "/var/lock";  // POSIX only

// The n of "COMn" (any case, digits only), or nothing for another name. A
// number out of range comes back as 0 or kMaxComPort + 1.
std::optional<int> ComPortNumber(const std::string& name);
// The device path a port name opens. POSIX: "COMn" -> /dev/ttyS(n-1) for n
// from 1 to kMaxComPort; a text beginning with "/" as it stands; any other
// text under /dev/. Windows: "COMn" -> \\.\COMn; a text beginning with
// "\\.\" as it stands. Empty (the port cannot be opened) for a COM number
// out of range, another name on Windows, or a path longer than kMaxDevicePath.
std::string PortDevicePath(const std::string& name);

// Opens and configures `name` for the gateway: raw 115200 8N2, no flow
// control, DTR and RTS held inactive, claimed for this program alone. POSIX:
// locked by a UUCP lock file in `lock_folder` (refused when a live process
// holds one; a lock folder we may not write in is no reason to refuse the
// port), then flock and TIOCEXCL; the lock, the flock and the exclusive
// claim all go when the port is closed.
// Windows: opened without sharing; `lock_folder` is not used.
PortOpenResult OpenSerialPort(const std::string& name, std::unique_ptr<BytePort>* port,
                              const std::string& lock_folder = kLockFolder);

// The serial adapters this machine has. POSIX, under `dev`: first the stable
// names of /dev/serial/by-id (the same across re-plugs), then ttyUSB*,
// ttyACM*, ttyAMA* and rfcomm*, each group sorted. Windows: the COM ports of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM in number order; `dev` is not used.
std::vector<std::string> ListSerialPorts(const std::string& dev = "/dev");

// A serial port as the system describes it; empty where it does not say.
struct SerialPortInfo {
  std::string device;       // "/dev/ttyUSB0", "COM3"
  std::string by_id;        // its /dev/serial/by-id name, the same across re-plugs
  std::string vendor_id;    // "0403": the USB device's, as four hex digits
  std::string product_id;   // "6001"
  std::string manufacturer; // the USB device's own strings ("FTDI", "FT232R USB UART")
  std::string product;
  std::string description;  // Windows: the friendly name Device Manager shows
};
// One entry a port, in ListSerialPorts' order less the duplicates (a by-id
// link and its device are one port). POSIX: the USB codes and strings from
// `sys` (the sysfs of the tty's USB device); Windows: `dev` and `sys` are not
// used, and a port has its COM name alone.
std::vector<SerialPortInfo> DescribeSerialPorts(const std::string& dev = "/dev", const std::string& sys = "/sys");

}  // namespace corvalen
