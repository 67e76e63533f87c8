// The USB port a DS2490 master drives, over the os layer's UsbDevice
// (libusb): the device's endpoints with libusb's failures sorted into a
// time-out, a device gone and a stall, each with libusb's own words.
// Opening takes the words a user gives: "usb" (the first DS2490),
// "usb:BUS:DEV" (as lsusb numbers them) or a code on its bus (a DS9490R's
// ID chip: its serial number), found by starting and searching each one. Where the kernel's ds2490 module
// holds the device and cannot be detached, the failure says what to do.
#pragma once
#include <memory>
#include <vector>

#include "core/device_ports.h"
#include "core/ds2490_master.h"
#include "os/status.h"

namespace corvalen {

// Where every DS2490 attached is (for auto, which takes a lone one).
SystemStatus FindDs2490s(std::vector<UsbPlace>* places);

// Opens the DS2490 at `place` with its interface claimed in the alternate
// setting the master uses; null with `*status` saying why.
std::unique_ptr<UsbPort> OpenDs2490Port(const UsbPlace& place, SystemStatus* status);

}  // namespace corvalen
