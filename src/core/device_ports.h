// The ports of the adapters that are no serial line: a USB device's
// endpoints (the DS2490 inside a DS9490R) and a device on an I2C bus (the
// DS2482). A bus master in core drives one of these; the os layer gives the
// real one (libusb, Linux i2c-dev) and the emulator an in-process one. As a
// byte port does, each keeps why its last failed call failed, and says
// whether the device has gone (unplugged) or only did not answer in time:
// the master turns those into kSendFailed and kNoReply.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "core/serial_link.h"

namespace corvalen {

// How a call on a device port failed.
enum class PortFailure { kNone, kTimedOut, kGone, kStalled, kOther };

class DevicePort {
 public:
  virtual ~DevicePort() = default;
  // Why the last call that failed did; empty while nothing has failed.
  const IoError& last_error() const { return last_error_; }
  PortFailure last_failure() const { return last_failure_; }
  // What the port is, for messages: "DS2490 at USB 1:2", "/dev/i2c-1 at 18h".
  virtual std::string where() const = 0;

 protected:
  // Records why a call failed; returns false for the call to return.
  bool Failed(PortFailure failure, int code, std::string text) {
    last_failure_ = failure;
    last_error_ = {code, std::move(text)};
    return false;
  }

 private:
  IoError last_error_;
  PortFailure last_failure_ = PortFailure::kNone;
};

// A USB device with one interface claimed. Every call waits at most
// `timeout_ms` and is true only when the whole transfer was done.
class UsbPort : public DevicePort {
 public:
  // A vendor request to the device (bmRequestType 40h) with no data stage.
  virtual bool VendorOut(uint8_t request, uint16_t value, uint16_t index, int timeout_ms) = 0;
  // A vendor request from the device (C0h): up to `max` bytes into `data`,
  // the count in `*got`.
  virtual bool VendorIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, int max, int* got,
                        int timeout_ms) = 0;
  // `n` bytes to bulk endpoint `endpoint` (an OUT endpoint).
  virtual bool BulkOut(uint8_t endpoint, const uint8_t* data, int n, int timeout_ms) = 0;
  // Up to `max` bytes from bulk endpoint `endpoint` (IN, bit 7 set); a
  // time-out after part of them came reports the part in `*got` and fails.
  virtual bool BulkIn(uint8_t endpoint, uint8_t* data, int max, int* got, int timeout_ms) = 0;
  // One interrupt packet from `endpoint` (IN), up to `max` bytes.
  virtual bool InterruptIn(uint8_t endpoint, uint8_t* data, int max, int* got, int timeout_ms) = 0;
  // Clears a halted (stalled) endpoint.
  virtual bool ClearHalt(uint8_t endpoint) = 0;
};

// One device on an I2C bus, its address chosen when the port was opened:
// each call is one I2C transaction (start, address, the bytes, stop).
class I2cPort : public DevicePort {
 public:
  virtual bool Write(const uint8_t* data, int n) = 0;
  virtual bool Read(uint8_t* data, int n) = 0;
};

}  // namespace corvalen
