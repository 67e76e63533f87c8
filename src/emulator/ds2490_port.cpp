#include "emulator/ds2490_port.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvalen::emu {
namespace {

constexpr uint8_t kEp1Status = 0x81;
constexpr uint8_t kEp2DataOut = 0x02;
constexpr uint8_t kEp3DataIn = 0x83;
constexpr int64_t kPollIntervalUs = 1000;
// The codes and words libusb gives for the same faults.
constexpr int kNoDevice = -4;
constexpr int kTimeout = -7;
constexpr int kPipe = -9;

}  // namespace

bool Ds2490Port::Faulted() {
  if (gone_) return !Failed(PortFailure::kGone, kNoDevice, "LIBUSB_ERROR_NO_DEVICE: No such device (it may have been disconnected)");
  if (faults.stall_next) {
    faults.stall_next = false;
    return !Failed(PortFailure::kStalled, kPipe, "LIBUSB_ERROR_PIPE: Pipe error");
  }
  return false;
}

bool Ds2490Port::VendorOut(uint8_t request, uint16_t value, uint16_t index, int) {
  if (Faulted()) return false;
  if (!adapter_.Control(request, value, index, clock_.NowUs()))
    return Failed(PortFailure::kStalled, kPipe, "LIBUSB_ERROR_PIPE: Pipe error");
  return true;
}

bool Ds2490Port::VendorIn(uint8_t, uint16_t, uint16_t, uint8_t*, int, int* got, int) {
  *got = 0;
  if (Faulted()) return false;
  return Failed(PortFailure::kStalled, kPipe, "LIBUSB_ERROR_PIPE: Pipe error");  // the DS2490 has no vendor IN request
}

bool Ds2490Port::BulkOut(uint8_t endpoint, const uint8_t* data, int n, int) {
  if (Faulted()) return false;
  if (endpoint != kEp2DataOut) return Failed(PortFailure::kStalled, kPipe, "LIBUSB_ERROR_PIPE: Pipe error");
  // An unplug mid-transfer: the bytes before it reached the device, the rest never did.
  const int64_t room = faults.gone_after_bytes - bytes_out_;
  const int sent = static_cast<int>(std::min<int64_t>(n, std::max<int64_t>(room, 0)));
  const int took = adapter_.BulkOut(data, sent);
  bytes_out_ += took;
  if (sent < n) {
    gone_ = true;
    return !Faulted();
  }
  if (took < n) return Failed(PortFailure::kTimedOut, kTimeout, "LIBUSB_ERROR_TIMEOUT: Operation timed out");
  return true;
}

bool Ds2490Port::BulkIn(uint8_t endpoint, uint8_t* data, int max, int* got, int) {
  *got = 0;
  if (Faulted()) return false;
  if (endpoint != kEp3DataIn) return Failed(PortFailure::kStalled, kPipe, "LIBUSB_ERROR_PIPE: Pipe error");
  if (adapter_.data_in() == 0 || faults.ep3_times_out) {
    faults.ep3_times_out = false;
    return Failed(PortFailure::kTimedOut, kTimeout, "LIBUSB_ERROR_TIMEOUT: Operation timed out");
  }
  const std::vector<uint8_t> bytes = adapter_.BulkIn(max);
  std::memcpy(data, bytes.data(), bytes.size());
  *got = static_cast<int>(bytes.size());
  return true;
}

bool Ds2490Port::InterruptIn(uint8_t endpoint, uint8_t* data, int max, int* got, int) {
  *got = 0;
  if (Faulted()) return false;
  if (endpoint != kEp1Status) return Failed(PortFailure::kStalled, kPipe, "LIBUSB_ERROR_PIPE: Pipe error");
  clock_.SleepUntilUs(next_status_us_);
  const int64_t now = clock_.NowUs();
  next_status_us_ = now + kPollIntervalUs;
  const std::vector<uint8_t> packet = adapter_.Status(now);
  const int n = std::min<int>(max, static_cast<int>(packet.size()));
  std::memcpy(data, packet.data(), n);
  *got = n;
  return true;
}

bool Ds2490Port::ClearHalt(uint8_t) {
  if (gone_) return Failed(PortFailure::kGone, kNoDevice, "LIBUSB_ERROR_NO_DEVICE: No such device (it may have been disconnected)");
  return true;
}

}  // namespace corvalen::emu
