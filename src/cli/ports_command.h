// corvalen-cli ports: the ports an adapter may be on, each with what the
// system knows of it, and with --probe what answers there.
#pragma once
#include "cli/console.h"
#include "cli/options.h"
#include "core/clock.h"

namespace corvalen::cli {

// The USB-serial chip behind a vendor and product code ("0403", "6001"):
// "FTDI FT232R", "CH340"...; empty for one this tool does not know.
std::string UsbSerialChip(const std::string& vendor_id, const std::string& product_id);

int DoPorts(const Options& o, Console& con, Clock& clock);

}  // namespace corvalen::cli
