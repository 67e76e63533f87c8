#include "os/serial_port.h"
#include "posix/lock_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "posix/unique_fd.h"

namespace corvalen {
namespace {

speed_t Speed(int baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 500000: return B500000;
    case 1000000: return B1000000;
    case 2000000: return B2000000;
    default: return B0;
  }
}

tcflag_t DataBits(int bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// A UUCP lock file we created; removed again when the port closes.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(std::string path) : path_(std::move(path)) {}
  LockFile(LockFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  LockFile& operator=(LockFile&& other) noexcept {
    if (this != &other) {
      Release();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  ~LockFile() { Release(); }

 private:
  void Release() {
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
  }
  std::string path_;
};

class PosixSerialPort : public BytePort {
 public:
  PosixSerialPort(UniqueFd fd, LockFile lock) : lock_(std::move(lock)), fd_(std::move(fd)) {
    ioctl(fd_.get(), TIOCEXCL);
  }
  // The claim goes with the port: a line that stays open elsewhere (a
  // pseudo-terminal whose far end is held) would keep refusing every user
  // but root.
  ~PosixSerialPort() override { ioctl(fd_.get(), TIOCNXCL); }

  bool Write(const uint8_t* data, int n) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteLimitMs);
    int done = 0;
    while (done < n) {
      ssize_t w = write(fd_.get(), data + done, n - done);
      if (w > 0) {
        done += static_cast<int>(w);
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EINTR) return SystemFailure();  // EIO: unplugged
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Failed(0, "the port took no more bytes for a second");
      pollfd p{fd_.get(), POLLOUT, 0};
      int r = poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno != EINTR) return SystemFailure();
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return Failed(0, kHungUp);
    }
    return true;
  }

  int BytesWaiting() override {
    int waiting = 0;
    if (ioctl(fd_.get(), FIONREAD, &waiting) != 0) return SystemFailure(), -1;
    if (waiting > 0) return waiting;
    return HungUp() ? -1 : 0;
  }

  int Read(uint8_t* data, int max) override {
    if (max <= 0) return 0;
    ssize_t r = read(fd_.get(), data, max);
    if (r < 0) return errno == EAGAIN || errno == EINTR ? 0 : (SystemFailure(), -1);
    if (r > 0) return static_cast<int>(r);
    // A raw tty answers 0 both for "nothing yet" and for a hung-up line.
    return HungUp() ? -1 : 0;
  }

  void Purge() override { tcflush(fd_.get(), TCIOFLUSH); }

  bool SetLine(const LineSettings& line) override {
    const speed_t speed = Speed(line.baud);
    if (speed == B0) return Failed(EINVAL, std::to_string(line.baud) + " baud is no rate this system knows");
    termios tio{};
    if (tcgetattr(fd_.get(), &tio) != 0) return SystemFailure();
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(CSIZE | CSTOPB);
    tio.c_cflag |= DataBits(line.data_bits) | (line.stop_bits == 2 ? CSTOPB : 0);
    // Bytes already queued go at the rate they were written for.
    if (tcsetattr(fd_.get(), TCSADRAIN, &tio) != 0) return SystemFailure();
    termios now{};
    if (tcgetattr(fd_.get(), &now) != 0) return SystemFailure();
    if (cfgetospeed(&now) != speed) return Failed(EINVAL, "the port does not take " + std::to_string(line.baud) + " baud");
    int lines = TIOCM_DTR | TIOCM_RTS;
    // A pseudo-terminal has no modem lines and answers ENOTTY.
    ioctl(fd_.get(), line.power_lines ? TIOCMBIS : TIOCMBIC, &lines);
    return true;
  }

  bool SendBreak(int ms) override {
    if (ioctl(fd_.get(), TIOCSBRK) != 0) return SystemFailure();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (ioctl(fd_.get(), TIOCCBRK) != 0) return SystemFailure();
    return true;
  }

  bool WaitReadable(int64_t timeout_us) override {
    pollfd p{fd_.get(), POLLIN, 0};
    timespec wait{static_cast<time_t>(timeout_us / 1000000), static_cast<long>(timeout_us % 1000000) * 1000};
    return ppoll(&p, 1, &wait, nullptr) > 0 && (p.revents & POLLIN);
  }

  // tcdrain: the driver's transmit queue and the UART have sent everything.
  // A pseudo-terminal has no queue of its own and returns at once.
  bool Drain() override {
    while (tcdrain(fd_.get()) != 0) {
      if (errno != EINTR) return SystemFailure();
    }
    return true;
  }

 private:
  static constexpr char kHungUp[] = "the line hung up (the adapter was unplugged?)";

  bool SystemFailure() { return Failed(errno, std::strerror(errno)); }

  bool HungUp() {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return errno != EINTR && !SystemFailure();
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return false;
    Failed(0, kHungUp);
    return true;
  }

  LockFile lock_;  // declared first, so it goes after the port has closed
  UniqueFd fd_;
};

PortOpenResult Failed(PortOpenStep step, int error, std::string note = {}) {
  return {step, error, std::move(note)};
}

pid_t LockOwner(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return 0;
  char text[32] = {};
  const ssize_t n = read(fd.get(), text, sizeof text);
  return n > 0 ? LockFileOwner(std::string_view(text, static_cast<size_t>(n))) : 0;
}

bool Alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

PortOpenResult Locked(const std::string& why, const std::string& path) {
  return Failed(PortOpenStep::kOpen, 0, why + " (lock file " + path + ")");
}

// Takes the device's lock file. A live owner refuses the port; the lock of a
// process that has gone is replaced; a lock folder we may not write in
// leaves the port unlocked, as it leaves every other program.
PortOpenResult TakeLock(const std::string& device, const std::string& folder, LockFile* lock) {
  const std::string path = LockFilePath(device, folder);
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.valid()) {
      char text[16];
      const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
      if (write(fd.get(), text, static_cast<size_t>(n)) != n) {
        unlink(path.c_str());
        return {};
      }
      *lock = LockFile(path);
      return {};
    }
    if (errno != EEXIST) return {};
    pid_t owner = LockOwner(path);
    if (owner == 0) {
      // Perhaps created a moment ago and not written yet: look again.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      owner = LockOwner(path);
    }
    if (owner != getpid() && Alive(owner)) return Locked("in use by process " + std::to_string(owner), path);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return Locked("a stale lock we may not remove", path);
  }
  return Locked("the lock keeps coming back", path);
}

PortOpenResult Configure(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return Failed(PortOpenStep::kGetSettings, errno);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  tio.c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
  tio.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return Failed(PortOpenStep::kSetSettings, errno);
  // A pseudo-terminal has no modem lines and answers ENOTTY: nothing to drop.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &lines);
  return {};
}

void AddSorted(std::vector<std::string>& out, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  out.insert(out.end(), names.begin(), names.end());
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(dir);
  return names;
}

}  // namespace

std::string PortOpenResult::Advice() const {
  if (error != EACCES) return {};
  return "Serial ports belong to the group 'dialout'. Join it with\n"
         "    sudo usermod -aG dialout $USER\n"
         "then log out and in again. (Corvalen's package lets the user at the seat\n"
         "open the usual USB-serial adapters at once: unplug the board and plug it\n"
         "in again.)";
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

pid_t LockFileOwner(std::string_view content) {
  // Text first: "301\n" is four bytes too, and must not pass for a binary pid.
  size_t i = 0;
  auto blanks = [&] {
    while (i < content.size() && (content[i] == ' ' || content[i] == '\t')) ++i;
  };
  blanks();
  const size_t digits_from = i;
  int64_t pid = 0;
  while (i < content.size() && content[i] >= '0' && content[i] <= '9') {
    pid = std::min<int64_t>(pid * 10 + (content[i] - '0'), int64_t{INT_MAX} + 1);
    ++i;
  }
  const bool has_digits = i > digits_from;
  blanks();
  if (i < content.size() && content[i] == '\n') ++i;
  if (has_digits && i == content.size()) return pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
  if (content.size() == sizeof(int)) {
    int binary = 0;
    std::memcpy(&binary, content.data(), sizeof binary);
    return binary > 0 ? static_cast<pid_t>(binary) : 0;
  }
  return 0;
}

std::string LockFilePath(const std::string& device_path, const std::string& folder) {
  char real[PATH_MAX];
  std::string device = realpath(device_path.c_str(), real) ? real : device_path;
  if (device.rfind("/dev/", 0) == 0) device.erase(0, 5);
  std::replace(device.begin(), device.end(), '/', '_');
  return folder + "/LCK.." + device;
}

PortOpenResult OpenSerialPort(const std::string& name, std::unique_ptr<BytePort>* port,
                              const std::string& lock_folder) {
  const std::string path = PortDevicePath(name);
  if (path.empty()) return Failed(PortOpenStep::kOpen, 0, "no such port name: " + name);
  LockFile lock;
  if (PortOpenResult r = TakeLock(path, lock_folder, &lock); !r.ok()) return r;
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return Failed(PortOpenStep::kOpen, errno);
  // Another program's claim makes the port unavailable, as on a system
  // without shared serial ports.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return Failed(PortOpenStep::kOpen, 0, "in use by another program");
  }
  if (PortOpenResult r = Configure(fd.get()); !r.ok()) return r;
  *port = std::make_unique<PosixSerialPort>(std::move(fd), std::move(lock));
  return {};
}

std::vector<std::string> ListSerialPorts(const std::string& dev) {
  std::vector<std::string> ports;
  std::vector<std::string> by_id;
  for (const std::string& n : Entries(dev + "/serial/by-id")) by_id.push_back(dev + "/serial/by-id/" + n);
  AddSorted(ports, by_id);
  std::vector<std::string> kernel;
  for (const std::string& n : Entries(dev)) {
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm"}) {
      if (n.rfind(prefix, 0) == 0) kernel.push_back(dev + "/" + n);
    }
  }
  AddSorted(ports, kernel);
  return ports;
}

namespace {

// The first line of a sysfs file; empty when there is none.
std::string FirstLine(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  char text[256];
  const ssize_t n = read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return {};
  std::string line(text, static_cast<size_t>(n));
  return line.substr(0, line.find('\n'));
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The USB device a tty hangs under: the first folder above its device link
// that has an idVendor.
void AddUsbDetails(const std::string& sys, const std::string& tty, SerialPortInfo* info) {
  std::string at = RealPath(sys + "/class/tty/" + tty + "/device");
  for (int up = 0; !at.empty() && up < 6; ++up) {
    if (const std::string vendor = FirstLine(at + "/idVendor"); !vendor.empty()) {
      info->vendor_id = vendor;
      info->product_id = FirstLine(at + "/idProduct");
      info->manufacturer = FirstLine(at + "/manufacturer");
      info->product = FirstLine(at + "/product");
      return;
    }
    const size_t slash = at.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    at.resize(slash);
  }
}

}  // namespace

std::vector<SerialPortInfo> DescribeSerialPorts(const std::string& dev, const std::string& sys) {
  std::vector<SerialPortInfo> out;
  const std::string by_id_folder = dev + "/serial/by-id/";
  for (const std::string& name : ListSerialPorts(dev)) {
    SerialPortInfo info;
    if (name.rfind(by_id_folder, 0) == 0) {
      info.by_id = name;
      const std::string target = RealPath(name);
      info.device = target.empty() ? name : target;
    } else {
      info.device = name;
    }
    // A device seen through its link already.
    const std::string real = RealPath(info.device);
    const auto same = std::find_if(out.begin(), out.end(), [&](const SerialPortInfo& o) {
      return o.device == info.device || (!real.empty() && RealPath(o.device) == real);
    });
    if (same != out.end()) continue;
    AddUsbDetails(sys, info.device.substr(info.device.rfind('/') + 1), &info);
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace corvalen
