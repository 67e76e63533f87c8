#include "os/usb_port.h"

#include <libusb.h>

#include "core/search.h"
#include "os/real_clock.h"
#include "os/usb_device.h"

namespace corvalen {
namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr char kDriverHint[] =
    "; the kernel's ds2490 module holds the adapter: unload it (sudo rmmod ds2490), and keep it off with the line "
    "\"blacklist ds2490\" in a file in /etc/modprobe.d/";

PortFailure FailureOf(int libusb_code) {
  switch (libusb_code) {
    case LIBUSB_ERROR_TIMEOUT: return PortFailure::kTimedOut;
    case LIBUSB_ERROR_NO_DEVICE: return PortFailure::kGone;
    case LIBUSB_ERROR_PIPE: return PortFailure::kStalled;
    default: return PortFailure::kOther;
  }
}

class LibusbPort : public UsbPort {
 public:
  explicit LibusbPort(std::unique_ptr<UsbDevice> device) : device_(std::move(device)) {}
  std::string where() const override {
    return "DS2490 at USB " + std::to_string(device_->bus()) + ":" + std::to_string(device_->address());
  }

  bool VendorOut(uint8_t request, uint16_t value, uint16_t index, int timeout_ms) override {
    return Done(device_->Control(kVendorOut, request, value, index, nullptr, 0, timeout_ms));
  }
  bool VendorIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, int max, int* got,
                int timeout_ms) override {
    return Done(device_->Control(kVendorIn, request, value, index, data, max, timeout_ms, got));
  }
  bool BulkOut(uint8_t endpoint, const uint8_t* data, int n, int timeout_ms) override {
    int sent = 0;
    // libusb takes a buffer it may write for either direction; an OUT transfer leaves it as it was.
    const SystemStatus s = device_->Bulk(endpoint, const_cast<uint8_t*>(data), n, timeout_ms, &sent);
    if (!Done(s)) return false;
    if (sent < n) return Failed(PortFailure::kOther, 0, "the DS2490 took " + std::to_string(sent) + " of " +
                                                            std::to_string(n) + " bytes");
    return true;
  }
  bool BulkIn(uint8_t endpoint, uint8_t* data, int max, int* got, int timeout_ms) override {
    return Done(device_->Bulk(endpoint, data, max, timeout_ms, got));
  }
  bool InterruptIn(uint8_t endpoint, uint8_t* data, int max, int* got, int timeout_ms) override {
    return Done(device_->Interrupt(endpoint, data, max, timeout_ms, got));
  }
  bool ClearHalt(uint8_t endpoint) override { return Done(device_->ClearHalt(endpoint)); }

 private:
  bool Done(const SystemStatus& s) { return s.ok() || Failed(FailureOf(s.error), s.error, s.Text()); }

  std::unique_ptr<UsbDevice> device_;
};

}  // namespace

SystemStatus FindDs2490s(std::vector<UsbPlace>* places) {
  std::vector<std::pair<int, int>> found;
  const SystemStatus s = UsbDevice::Find(ds2490::kVendorId, ds2490::kProductId, &found);
  places->clear();
  for (const auto& [bus, address] : found) places->push_back({bus, address});
  return s;
}

namespace {

// The DS2490 whose bus holds `serial`: each one in turn started and searched.
std::unique_ptr<UsbPort> OpenBySerial(const RomCode& serial, SystemStatus* status) {
  std::vector<UsbPlace> places;
  if (*status = FindDs2490s(&places); !status->ok()) return nullptr;
  RealClock clock;
  for (const UsbPlace& at : places) {
    std::unique_ptr<UsbPort> port = OpenDs2490Port(at, status);
    if (!port) continue;
    if (!StartDs2490(*port, clock).ok()) continue;
    Ds2490Master bus(*port, clock);
    bool present = false;
    if (SearchFor(bus, serial, &present) == OpResult::kOk && present) return port;
  }
  *status = {};
  status->step = "no DS2490 has " + RomOwfsName(serial) + " on its bus (" + std::to_string(places.size()) +
                 (places.size() == 1 ? " DS2490 looked at)" : " DS2490s looked at)");
  status->error = LIBUSB_ERROR_NOT_FOUND;
  status->note = "LIBUSB_ERROR_NOT_FOUND: Entity not found";
  return nullptr;
}

}  // namespace

std::unique_ptr<UsbPort> OpenDs2490Port(const UsbPlace& place, SystemStatus* status) {
  if (place.serial) return OpenBySerial(*place.serial, status);
  auto device = std::make_unique<UsbDevice>();
  *status = place.bus < 0 ? device->OpenById(ds2490::kVendorId, ds2490::kProductId, ds2490::kInterface,
                                             ds2490::kAltSetting)
                          : device->OpenAt(place.bus, place.address, ds2490::kInterface, ds2490::kAltSetting);
  if (!status->ok()) {
    if (status->error == LIBUSB_ERROR_BUSY) status->note += kDriverHint;
    return nullptr;
  }
  return std::make_unique<LibusbPort>(std::move(device));
}

}  // namespace corvalen
