// A DS2430's application register written the same for every front end
// (the command line's register write, the station): the write, locked when
// asked, then, when asked, the register read back and the status after it.
// Which chip, the consent to lock, the backup and saying what happened stay
// with the front end.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/bus_master.h"
#include "core/ds2430.h"
#include "core/onewire.h"

namespace corvalen {

enum class RegisterStep { kWrite, kReadBack, kStatus };

struct RegisterOutcome {
  // kOk, or the bus's failure at `step`.
  OpResult result = OpResult::kOk;
  RegisterStep step = RegisterStep::kWrite;
  // The read back found nothing to trust (the front end's `answered` said
  // so, and said why): nothing below is known.
  bool unanswered = false;
  std::vector<uint8_t> read_back;  // the register after the write, when read
  bool status_read = false;
  uint8_t status = 0;              // the status register after it, when read
  // The register holds the bytes, and (locked) the status reads FC.
  bool matches = false;
  bool lock_taken = false;
};

struct RegisterWriteRequest {
  std::vector<uint8_t> bytes;  // the register's 8 bytes
  bool lock = false;           // write and lock (COPY&LOCK)
  bool read_back = true;       // read the register back and compare
  bool read_status = true;     // with read_back: the status after it
};

// The write, `write_progress` following it and `read_progress` the read
// back (either may be empty). `answered` sees what the read back gave before
// it is compared (a front end's check that all-FF bytes came from a chip
// still there); it returns false when they are not to be trusted.
RegisterOutcome RunRegisterWrite(BusMaster& bus, const RomCode& rom, const RegisterWriteRequest& request,
                                 const ProgressSink& write_progress, const ProgressSink& read_progress,
                                 const std::function<bool(const std::vector<uint8_t>&)>& answered);

}  // namespace corvalen
