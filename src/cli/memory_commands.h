// corvalen-cli's commands on the memory of every chip it knows: read, write
// with backup, consent to protection and verification, verify, and info.
// A DS2430's whole-memory write keeps its own transactions (and --no-copy);
// other chips go through the chip layer.
#pragma once
#include "cli/options.h"
#include "cli/session.h"

namespace corvalen::cli {

int DoRead(Session& s, const Options& o);
int DoWrite(Session& s, const Options& o);
int DoVerify(Session& s, const Options& o);
int DoInfo(Session& s, const Options& o);

// Reads `size` bytes from `offset` into `out`: a DS2430's EEPROM (or its
// scratchpad) through its own Read Memory, any other chip through the chip
// layer, its CRCs checked; bytes all FF only from a chip still there (with
// `confirm` false, once the caller's Session::ConfirmReads has run).
// kExitOk, or the exit code after naming `step`.
int ReadRange(Session& s, const Device& d, int offset, int size, bool scratchpad, const std::string& step,
              std::vector<uint8_t>* out, bool confirm = true);
// The same for the backup of what a write rewrites: the same bytes read
// twice where the chip gives no CRC and reads once (the DS2430).
// With `confirm` false the chip's answer is left for the caller's
// Session::ConfirmReads, after its other reads.
int ReadForBackup(Session& s, const Device& d, int offset, int size, const std::string& step,
                  std::vector<uint8_t>* out, bool confirm = true);
// Reads back what a write should have left from `start` and lists every
// differing address; kExitVerify when one differs.
int VerifyWrite(Session& s, const Device& d, int start, const std::vector<uint8_t>& wanted, bool eeprom);

}  // namespace corvalen::cli
