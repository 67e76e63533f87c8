// POSIX serial ports (termios, poll, FIONREAD) and the names the port field
// accepts. Opening fails at one of three steps, each with its own message.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/serial_link.h"

namespace corvalen {

enum class PortOpenStep { kOk, kOpen, kGetSettings, kSetSettings };

constexpr int kMaxDevicePath = 99;  // the path buffer holds 100 bytes
constexpr int kWriteLimitMs = 1000; // a write that cannot finish by then fails
constexpr int kBaudRate = 115200;

// "COMn" -> /dev/ttyS(n-1); a text beginning with "/" as it stands; any other
// text under /dev/. Empty when the path would be longer than kMaxDevicePath.
std::string PortDevicePath(const std::string& name);

// Opens and configures `name` for the gateway: read-write, claimed
// exclusively, raw 115200 8N2, no flow control, DTR and RTS dropped.
PortOpenStep OpenSerialPort(const std::string& name, std::unique_ptr<BytePort>* port);

// Serial adapters this machine has (/dev/ttyUSB*, /dev/ttyACM*, ...), sorted.
std::vector<std::string> ListSerialPorts();

}  // namespace corvalen
