#include "posix/serial_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <strings.h>

namespace corvalen {
namespace {

class PosixSerialPort : public BytePort {
 public:
  explicit PosixSerialPort(int fd) : fd_(fd) {}
  ~PosixSerialPort() override { close(fd_); }

  bool Write(const uint8_t* data, int n) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteLimitMs);
    int done = 0;
    while (done < n) {
      ssize_t w = write(fd_, data + done, n - done);
      if (w > 0) {
        done += static_cast<int>(w);
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EINTR) return false;  // EIO: unplugged
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      int r = poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno != EINTR) return false;
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    }
    return true;
  }

  int BytesWaiting() override {
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0) return -1;
    if (waiting > 0) return waiting;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 && errno != EINTR) return -1;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return -1;
    return 0;
  }

  int Read(uint8_t* data, int max) override {
    ssize_t r = read(fd_, data, max);
    return r < 0 ? -1 : static_cast<int>(r);
  }

  void Purge() override { tcflush(fd_, TCIOFLUSH); }

 private:
  int fd_;
};

}  // namespace

std::optional<int> ComPortNumber(const std::string& name) {
  if (name.size() < 4 || strncasecmp(name.c_str(), "COM", 3) != 0) return std::nullopt;
  long n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + (name[i] - '0');
    // Stop counting once past the range: the digits must not wrap around.
    if (n > kMaxComPort) n = kMaxComPort + 1;
  }
  return static_cast<int>(n);
}

std::string PortDevicePath(const std::string& name) {
  std::string path;
  if (std::optional<int> n = ComPortNumber(name)) {
    if (*n < 1 || *n > kMaxComPort) return {};
    path = "/dev/ttyS" + std::to_string(*n - 1);
  } else if (!name.empty() && name[0] == '/') {
    path = name;
  } else {
    path = "/dev/" + name;
  }
  if (path.size() > static_cast<size_t>(kMaxDevicePath)) return {};
  return path;
}

PortOpenStep OpenSerialPort(const std::string& name, std::unique_ptr<BytePort>* port) {
  const std::string path = PortDevicePath(name);
  if (path.empty()) return PortOpenStep::kOpen;
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return PortOpenStep::kOpen;
  // Another program's claim makes the port unavailable, as on a system
  // without shared serial ports.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return PortOpenStep::kOpen;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    close(fd);
    return PortOpenStep::kGetSettings;
  }
  ioctl(fd, TIOCEXCL);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  tio.c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
  tio.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    close(fd);
    return PortOpenStep::kSetSettings;
  }
  // A pseudo-terminal has no modem lines and answers ENOTTY: nothing to drop.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &lines);
  *port = std::make_unique<PosixSerialPort>(fd);
  return PortOpenStep::kOk;
}

std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> ports;
  DIR* dir = opendir("/dev");
  if (!dir) return ports;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm"}) {
      if (n.rfind(prefix, 0) == 0) ports.push_back("/dev/" + n);
    }
  }
  closedir(dir);
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace corvalen
