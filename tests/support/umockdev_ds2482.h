// A DS2482 emulator served as a Linux i2c-dev node through umockdev: a
// testbed (its own folder, gone with it) whose sysfs holds the bus
// i2c-1 in class i2c-dev, and whose node /dev/i2c-1 answers as the kernel's
// i2c-dev does: I2C_SLAVE and I2C_SLAVE_FORCE pick the address, I2C_FUNCS
// says plain I2C and SMBus byte transfers, I2C_RDWR and I2C_SMBUS run
// their messages, and plain read() and write() are one transaction each.
// Only the emulator's address (18h unless given) acknowledges; with
// `held_by_driver` set, I2C_SLAVE at it fails with EBUSY, as when the
// kernel's ds2482 driver is bound there. A program run with Environment()
// (umockdev's preload library and the testbed's folder) sees the bus.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/ds2482_emulator.h"

namespace corvalen::test {

class UmockdevDs2482 {
 public:
  explicit UmockdevDs2482(emu::Ds2482Emulator& adapter, int address = 0x18);
  ~UmockdevDs2482();
  UmockdevDs2482(const UmockdevDs2482&) = delete;
  UmockdevDs2482& operator=(const UmockdevDs2482&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  std::vector<std::string> Environment() const;
  static constexpr const char* kNode = "/dev/i2c-1";

  // Runs `f` with the emulator, safely against the transactions being served.
  template <class F>
  void With(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(adapter_);
  }

  std::atomic<bool> held_by_driver{false};

  struct Served;  // the umockdev side

 private:
  emu::Ds2482Emulator& adapter_;
  int address_;
  std::mutex mutex_;
  std::unique_ptr<Served> served_;
  bool ok_ = false;
  std::string error_;
  std::string root_;
};

// Whether umockdev's preload library is on this machine.
bool UmockdevAvailable();

}  // namespace corvalen::test
