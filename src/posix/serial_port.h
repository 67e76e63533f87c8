// POSIX serial ports (termios, poll, FIONREAD) and the names the port field
// accepts. Opening fails at one of three steps, each with its own message.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/serial_link.h"

namespace corvalen {

enum class PortOpenStep { kOk, kOpen, kGetSettings, kSetSettings };

constexpr int kMaxDevicePath = 99;  // the path buffer holds 100 bytes
constexpr int kWriteLimitMs = 1000; // a write that cannot finish by then fails
constexpr int kBaudRate = 115200;

constexpr int kMaxComPort = 256;

// The n of "COMn" (any case, digits only), or nothing for another name. A
// number out of range comes back as 0 or kMaxComPort + 1.
std::optional<int> ComPortNumber(const std::string& name);
// "COMn" -> /dev/ttyS(n-1) for n from 1 to kMaxComPort; a text beginning
// with "/" as it stands; any other text under /dev/. Empty (the port cannot
// be opened) for a COM number out of range or a path longer than
// kMaxDevicePath.
std::string PortDevicePath(const std::string& name);

// Opens and configures `name` for the gateway: read-write, claimed
// exclusively, raw 115200 8N2, no flow control, DTR and RTS dropped.
PortOpenStep OpenSerialPort(const std::string& name, std::unique_ptr<BytePort>* port);

// Serial adapters this machine has (/dev/ttyUSB*, /dev/ttyACM*, ...), sorted.
std::vector<std::string> ListSerialPorts();

}  // namespace corvalen
