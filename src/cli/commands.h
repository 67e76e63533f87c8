// corvalen-cli's commands over one connection to the gateway: scan, read,
// write with backup and verification, the application register with its
// lock, and the status register.
#pragma once
#include "cli/console.h"
#include "cli/options.h"
#include "core/clock.h"

namespace corvalen::cli {

// Runs the command of `options`; returns the exit code.
int RunCommand(const Options& options, Console& console, Clock& clock);

}  // namespace corvalen::cli
