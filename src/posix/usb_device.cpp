#include "os/usb_device.h"

#include <libusb.h>

#include <cstdio>
#include <string>

namespace corvalen {
namespace {

constexpr int kConfiguration = 1;

SystemStatus Failed(const std::string& step, int code) {
  SystemStatus s;
  s.step = step;
  s.error = code;
  s.note = std::string(libusb_error_name(code)) + ": " + libusb_strerror(static_cast<libusb_error>(code));
  return s;
}

std::string Hex4(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v & 0xFFFF);
  return text;
}

std::string EndpointText(uint8_t endpoint) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", endpoint);
  return text;
}

}  // namespace

struct UsbDevice::Handle {
  libusb_context* context = nullptr;
  libusb_device_handle* device = nullptr;
  int interface = -1;
};

UsbDevice::UsbDevice() = default;

UsbDevice::~UsbDevice() { Close(); }

bool UsbDevice::is_open() const { return handle_ && handle_->device; }

void UsbDevice::Close() {
  if (!handle_) return;
  if (handle_->device) {
    if (handle_->interface >= 0) libusb_release_interface(handle_->device, handle_->interface);
    libusb_close(handle_->device);
  }
  if (handle_->context) libusb_exit(handle_->context);
  handle_.reset();
  bus_ = address_ = -1;
}

SystemStatus UsbDevice::Find(uint16_t vendor, uint16_t product, std::vector<std::pair<int, int>>* places) {
  places->clear();
  libusb_context* context = nullptr;
  if (const int r = libusb_init(&context); r != 0) return Failed("cannot start libusb", r);
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  if (n < 0) {
    libusb_exit(context);
    return Failed("cannot list the USB devices", static_cast<int>(n));
  }
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vendor && d.idProduct == product)
      places->emplace_back(libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]));
  }
  libusb_free_device_list(list, 1);
  libusb_exit(context);
  return {};
}

SystemStatus UsbDevice::OpenById(uint16_t vendor, uint16_t product, int interface, int alt_setting) {
  return Open(true, vendor, product, interface, alt_setting);
}

SystemStatus UsbDevice::OpenAt(int bus, int address, int interface, int alt_setting) {
  return Open(false, bus, address, interface, alt_setting);
}

SystemStatus UsbDevice::Open(bool by_id, int first, int second, int interface, int alt_setting) {
  Close();
  auto h = std::make_unique<Handle>();
  if (const int r = libusb_init(&h->context); r != 0) {
    h->context = nullptr;
    return Failed("cannot start libusb", r);
  }
  const std::string which = by_id ? "USB device " + Hex4(first) + ":" + Hex4(second)
                                  : "USB device at " + std::to_string(first) + ":" + std::to_string(second);
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(h->context, &list);
  if (n < 0) {
    libusb_exit(h->context);
    return Failed("cannot list the USB devices", static_cast<int>(n));
  }
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < n && !found; ++i) {
    if (by_id) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == first && d.idProduct == second)
        found = list[i];
    } else if (libusb_get_bus_number(list[i]) == first && libusb_get_device_address(list[i]) == second) {
      found = list[i];
    }
  }
  int r = LIBUSB_ERROR_NOT_FOUND;
  if (found) r = libusb_open(found, &h->device);
  if (found && r == 0) {
    bus_ = libusb_get_bus_number(found);
    address_ = libusb_get_device_address(found);
  }
  libusb_free_device_list(list, 1);
  if (r != 0) {
    h->device = nullptr;
    libusb_exit(h->context);
    return Failed(found ? "cannot open " + which : "no " + which, r);
  }
  handle_ = std::move(h);
  // No driver, or one this program may not detach: claiming says which.
  if (libusb_kernel_driver_active(handle_->device, interface) == 1) libusb_detach_kernel_driver(handle_->device, interface);
  int config = 0;
  if ((r = libusb_get_configuration(handle_->device, &config)) == 0 && config != kConfiguration)
    r = libusb_set_configuration(handle_->device, kConfiguration);
  if (r != 0) {
    Close();
    return Failed("cannot configure " + which, r);
  }
  if ((r = libusb_claim_interface(handle_->device, interface)) != 0) {
    Close();
    return Failed("cannot claim interface " + std::to_string(interface) + " of " + which, r);
  }
  handle_->interface = interface;
  if ((r = libusb_set_interface_alt_setting(handle_->device, interface, alt_setting)) != 0) {
    Close();
    return Failed("cannot select alternate setting " + std::to_string(alt_setting) + " of " + which, r);
  }
  return {};
}

SystemStatus UsbDevice::Control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                                int length, int timeout_ms, int* transferred) {
  if (transferred) *transferred = 0;
  if (!is_open()) return Failed("no USB device open", LIBUSB_ERROR_NO_DEVICE);
  const int r = libusb_control_transfer(handle_->device, request_type, request, value, index, data,
                                        static_cast<uint16_t>(length), static_cast<unsigned>(timeout_ms));
  if (r < 0) return Failed("control request " + EndpointText(request) + " failed", r);
  if (transferred) *transferred = r;
  return {};
}

SystemStatus UsbDevice::Bulk(uint8_t endpoint, uint8_t* data, int length, int timeout_ms, int* transferred) {
  *transferred = 0;
  if (!is_open()) return Failed("no USB device open", LIBUSB_ERROR_NO_DEVICE);
  const int r = libusb_bulk_transfer(handle_->device, endpoint, data, length, transferred, static_cast<unsigned>(timeout_ms));
  if (r != 0) return Failed("bulk transfer on endpoint " + EndpointText(endpoint) + " failed", r);
  return {};
}

SystemStatus UsbDevice::Interrupt(uint8_t endpoint, uint8_t* data, int length, int timeout_ms, int* transferred) {
  *transferred = 0;
  if (!is_open()) return Failed("no USB device open", LIBUSB_ERROR_NO_DEVICE);
  const int r =
      libusb_interrupt_transfer(handle_->device, endpoint, data, length, transferred, static_cast<unsigned>(timeout_ms));
  if (r != 0) return Failed("interrupt transfer on endpoint " + EndpointText(endpoint) + " failed", r);
  return {};
}

SystemStatus UsbDevice::ClearHalt(uint8_t endpoint) {
  if (!is_open()) return Failed("no USB device open", LIBUSB_ERROR_NO_DEVICE);
  if (const int r = libusb_clear_halt(handle_->device, endpoint); r != 0)
    return Failed("cannot clear the halt of endpoint " + EndpointText(endpoint), r);
  return {};
}

}  // namespace corvalen
