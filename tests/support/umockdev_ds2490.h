// A DS2490 emulator served as a USB device through umockdev: a testbed (its
// own folder, gone with it) whose sysfs holds a full-speed 04FA:2490 on bus
// 1 as device 2 with the DS2490's descriptors, and whose device node
// /dev/bus/usb/001/002 answers usbdevfs as the kernel does: configuration,
// interface and alternate setting, halts cleared, and URBs submitted,
// reaped and discarded. Control URBs reach the emulator's vendor requests
// (and GET_DESCRIPTOR), bulk URBs its EP2 and EP3 FIFOs, interrupt URBs its
// EP1 status, one per polling interval. A bulk IN URB waits while the FIFO
// is empty, as the device NAKs it, until data come or the host discards it.
// The node is a FIFO kept full while no URB is done and emptied when one
// is, so that the client's poll() sleeps and wakes as on usbfs (on a plain
// file it never blocks, and libusb would spin); URBs that wait for time
// (EP1's interval) or data are looked at each millisecond.
// A program run with Environment() (umockdev's preload library and the
// testbed's folder) sees the device; libusb enumerates and opens it.
// Faults of the USB side: the kernel's ds2490 driver bound to the
// interface (detachable or not), the device unplugged once some bytes have
// gone through EP2 (every call on the node then fails with ENODEV), and the
// next bulk URB stalled.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/ds2490_emulator.h"

namespace corvalen::test {

enum class KernelDriver { kNone, kDetachable, kHeld };

struct UmockdevFaults {
  KernelDriver kernel_driver = KernelDriver::kNone;
  int64_t gone_after_bytes = -1;  // EP2 bytes before the unplug; -1: never
  bool stall_next = false;  // the next bulk URB
};

class UmockdevDs2490 {
 public:
  explicit UmockdevDs2490(emu::Ds2490Emulator& adapter);
  ~UmockdevDs2490();
  UmockdevDs2490(const UmockdevDs2490&) = delete;
  UmockdevDs2490& operator=(const UmockdevDs2490&) = delete;

  // False when umockdev could not make the testbed (why in error()).
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // LD_PRELOAD=... and UMOCKDEV_DIR=..., for the program that is to see the device.
  std::vector<std::string> Environment() const;
  // The device's bus:device, as libusb numbers it.
  static constexpr int kBus = 1;
  static constexpr int kDevice = 2;

  // Set before the client runs, or under With().
  UmockdevFaults faults;

  // The bytes that went through EP2 so far.
  int64_t bytes_out();

  // Runs `f` with the emulator, safely against the URBs being served.
  template <class F>
  void With(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(adapter_);
  }

  struct Served;  // the umockdev side

 private:
  emu::Ds2490Emulator& adapter_;
  std::mutex mutex_;
  std::unique_ptr<Served> served_;
  bool ok_ = false;
  std::string error_;
  std::string root_;
};

// Whether umockdev's preload library is on this machine.
bool UmockdevAvailable();

}  // namespace corvalen::test
