// corvalen-cli job: a job that stations share (create, import, status,
// export), in an SQLite file or a PostgreSQL database. No port is opened.
#pragma once
#include "cli/console.h"
#include "cli/options.h"

namespace corvalen::cli {

int DoJob(const Options& o, Console& con);

}  // namespace corvalen::cli
