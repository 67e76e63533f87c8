// corvalen-cli firmware: the avrdude command that flashes the gateway
// firmware onto an Arduino, printed, or run with --flash.
#pragma once
#include "cli/console.h"
#include "cli/options.h"

namespace corvalen::cli {

int DoFirmware(const Options& o, Console& con);

}  // namespace corvalen::cli
