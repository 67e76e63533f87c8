// A USB device as a program talks to it through libusb: opened by vendor
// and product (the first such device) or by bus and address, one interface
// claimed in one alternate setting, then control, bulk and interrupt
// transfers, each with its time-out. Every failure is a SystemStatus whose
// step says what was being done, whose error is libusb's own code (a
// negative LIBUSB_ERROR_*) and whose note is libusb's name and words for it
// ("LIBUSB_ERROR_TIMEOUT: Operation timed out"). POSIX (libusb-1.0) only
// for now.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "os/status.h"

namespace corvalen {

class UsbDevice {
 public:
  UsbDevice();
  ~UsbDevice();
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  // The first device with `vendor`:`product`, with `interface` claimed in
  // `alt_setting` (a kernel driver holding it is detached first).
  SystemStatus OpenById(uint16_t vendor, uint16_t product, int interface, int alt_setting);
  // Where every device with `vendor`:`product` is, as bus and address.
  static SystemStatus Find(uint16_t vendor, uint16_t product, std::vector<std::pair<int, int>>* places);
  // The device at `bus`:`address`, as lsusb numbers them.
  SystemStatus OpenAt(int bus, int address, int interface, int alt_setting);
  void Close();
  bool is_open() const;
  int bus() const { return bus_; }
  int address() const { return address_; }

  // A control transfer: bmRequestType says the direction; `data` holds
  // `length` bytes out or room for them in. `transferred` gets the count.
  SystemStatus Control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                       int length, int timeout_ms, int* transferred = nullptr);
  // Bulk and interrupt transfers on `endpoint` (bit 7 set: IN). A time-out
  // after part of the bytes went reports the part in `transferred`.
  SystemStatus Bulk(uint8_t endpoint, uint8_t* data, int length, int timeout_ms, int* transferred);
  SystemStatus Interrupt(uint8_t endpoint, uint8_t* data, int length, int timeout_ms, int* transferred);
  SystemStatus ClearHalt(uint8_t endpoint);

  struct Handle;

 private:
  SystemStatus Open(bool by_id, int first, int second, int interface, int alt_setting);
  std::unique_ptr<Handle> handle_;
  int bus_ = -1;
  int address_ = -1;
};

}  // namespace corvalen
