#include "os/i2c_device.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <filesystem>

#include "os/status.h"
#include "posix/unique_fd.h"

namespace corvalen {
namespace {

class LinuxI2cDevice : public I2cPort {
 public:
  LinuxI2cDevice(UniqueFd fd, std::string where) : fd_(std::move(fd)), where_(std::move(where)) {}

  bool Write(const uint8_t* data, int n) override {
    ssize_t done;
    do done = write(fd_.get(), data, static_cast<size_t>(n));
    while (done < 0 && errno == EINTR);
    if (done == n) return true;
    return Failed(done < 0 ? errno : EIO);
  }
  bool Read(uint8_t* data, int n) override {
    ssize_t done;
    do done = read(fd_.get(), data, static_cast<size_t>(n));
    while (done < 0 && errno == EINTR);
    if (done == n) return true;
    return Failed(done < 0 ? errno : EIO);
  }
  std::string where() const override { return where_; }

 private:
  bool Failed(int error) {
    const PortFailure failure = error == ENODEV ? PortFailure::kGone
                                : error == ETIMEDOUT ? PortFailure::kTimedOut
                                                     : PortFailure::kOther;
    return DevicePort::Failed(failure, error, SystemErrorText(error));
  }

  UniqueFd fd_;
  std::string where_;
};

std::string Hex2(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", v & 0xFF);
  return text;
}

}  // namespace

std::vector<I2cBusInfo> DescribeI2cBuses(const std::string& sys) {
  constexpr char kPrefix[] = "i2c-";
  const std::string folder = sys + "/class/i2c-dev";
  std::vector<std::pair<long, I2cBusInfo>> found;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  while (dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry.rfind(kPrefix, 0) != 0 || entry.size() == sizeof kPrefix - 1) continue;
    const std::string digits = entry.substr(sizeof kPrefix - 1);
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    I2cBusInfo info;
    info.node = "/dev/" + entry;
    std::ifstream name(folder + "/" + entry + "/name");
    std::getline(name, info.name);
    found.emplace_back(std::stol(digits), std::move(info));
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<I2cBusInfo> out;
  for (auto& [number, info] : found) out.push_back(std::move(info));
  return out;
}

std::string I2cUnbindCommand(const std::string& node, int address) {
  // The bus's number is the node's: /dev/i2c-1 is bus 1.
  size_t digits = node.size();
  while (digits > 0 && node[digits - 1] >= '0' && node[digits - 1] <= '9') --digits;
  const std::string bus = digits < node.size() ? node.substr(digits) : "N";
  char device[32];
  std::snprintf(device, sizeof device, "%s-%04x", bus.c_str(), address);
  return std::string("echo ") + device + " > /sys/bus/i2c/drivers/ds2482/unbind";
}

Result<std::unique_ptr<I2cPort>> OpenI2cDevice(const std::string& node, int address) {
  using R = Result<std::unique_ptr<I2cPort>>;
  const std::string where = node + " at " + Hex2(address);
  UniqueFd fd(open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    const int error = errno;
    std::string why = "cannot open " + node + ": " + SystemErrorText(error);
    if (error == ENOENT) why += " (is the I2C bus enabled and the i2c-dev module loaded: modprobe i2c-dev?)";
    if (error == EACCES) why += " (is the user in the group that owns it, i2c on most systems?)";
    return R::Failed(why);
  }
  if (ioctl(fd.get(), I2C_SLAVE, static_cast<unsigned long>(address)) < 0) {
    const int error = errno;
    if (error == EBUSY)
      return R::Failed("a kernel driver holds " + where + " (the ds2482 module's w1 master): give it back with `" +
                       I2cUnbindCommand(node, address) + "` as root, or blacklist ds2482");
    return R::Failed("cannot address " + where + ": " + SystemErrorText(error));
  }
  return R(std::make_unique<LinuxI2cDevice>(std::move(fd), where));
}

std::vector<std::string> ListI2cBuses(const std::string& dev) {
  constexpr std::string_view kPrefix = "i2c-";
  std::vector<std::pair<int, std::string>> buses;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dev, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    const std::string digits = name.substr(kPrefix.size());
    if (digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    buses.emplace_back(std::stoi(digits), dev + "/" + name);
  }
  std::sort(buses.begin(), buses.end());
  std::vector<std::string> nodes;
  for (auto& bus : buses) nodes.push_back(std::move(bus.second));
  return nodes;
}

}  // namespace corvalen
