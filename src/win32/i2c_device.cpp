#include "os/i2c_device.h"

namespace corvalen {

// Windows gives a program no I2C bus of its own to reach a DS2482 on.
Result<std::unique_ptr<I2cPort>> OpenI2cDevice(const std::string& node, int) {
  return Result<std::unique_ptr<I2cPort>>::Failed("cannot open " + node +
                                                  ": Windows has no I2C bus for a DS2482 (Linux's i2c-dev has)");
}

std::string I2cUnbindCommand(const std::string&, int) { return {}; }

std::vector<I2cBusInfo> DescribeI2cBuses(const std::string&) { return {}; }
std::vector<std::string> ListI2cBuses(const std::string&) { return {}; }

}  // namespace corvalen
