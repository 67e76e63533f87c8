// A device on an I2C bus as Linux's i2c-dev gives it (the bus's node
// /dev/i2c-N, the device's address set with I2C_SLAVE), each call one plain
// read() or write(): the I2cPort a DS2482 master drives. No library. A
// failed call keeps the system's code and words; an unplugged device
// (ENODEV) is kGone, a bus that timed out (ETIMEDOUT) kTimedOut. Linux
// only: on Windows the open says there is no I2C bus.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/device_ports.h"
#include "core/result.h"

namespace corvalen {

// The device at `address` on the bus `node`. Refused with what to do when
// the node is not there, not the user's to open, or when a kernel driver
// (the ds2482 module) holds the address: then it says how to unbind it.
Result<std::unique_ptr<I2cPort>> OpenI2cDevice(const std::string& node, int address);

// "echo 1-0018 > /sys/bus/i2c/drivers/ds2482/unbind" for /dev/i2c-1 at 18h:
// what gives the address of a DS2482 back from the kernel's driver.
std::string I2cUnbindCommand(const std::string& node, int address);

// An i2c-dev bus: its node and the name its adapter gives the kernel
// ("bcm2835 (i2c@7e804000)", "i915 gmbus dpb"); empty where sysfs has none.
struct I2cBusInfo {
  std::string node;  // "/dev/i2c-1"
  std::string name;
};

// Every bus in sysfs's class i2c-dev (`sys`/class/i2c-dev/i2c-N), by its
// number; none on Windows.
std::vector<I2cBusInfo> DescribeI2cBuses(const std::string& sys = "/sys");
// The I2C buses' nodes in `dev` ("/dev/i2c-0", "/dev/i2c-1", ...), in the
// order of their numbers; none on Windows.
std::vector<std::string> ListI2cBuses(const std::string& dev);

}  // namespace corvalen
