// What corvalen-cli's commands share besides the session: the bytes given on
// the command line, backups of what a write rewrites, the comparison of what
// a chip holds with what was wanted, and the text of addresses and JSON.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "core/onewire.h"
#include "core/result.h"

namespace corvalen::cli {

// The largest data file read: as hex text with comments and blank lines
// far more than the largest memory needs; a larger one is refused whole.
constexpr size_t kLargestDataFile = size_t{16} << 20;
// The whole of a data file (a CSV's named files too), still encoded, or why
// not (a file larger than kLargestDataFile is refused).
Result<std::vector<uint8_t>> ReadDataFile(const std::string& path);
// The bytes of FILE or --hex, all of them: the caller checks that they fit.
int LoadInput(const Options& o, Console& con, std::vector<uint8_t>* bytes);
// The bytes a file held in `format` (raw, hex text, or Intel HEX placed from
// `offset`), in place, or why not, with the file's `name`.
Result<void> DecodeData(const std::string& name, Options::Format format, int offset, std::vector<uint8_t>* bytes);
// Writes `bytes`, read from `address`, to -o's FILE (or standard output for
// "-") in --format, and says "`what` saved to FILE": a result for a file, a
// note for a device or pipe (which may be standard output), nothing for "-".
// kExitOk, or kExitFile after saying why not.
int SaveOutput(const Options& o, Console& con, const std::vector<uint8_t>& bytes, int address,
               const std::string& what);
// "--hex" or the file's name, for messages.
std::string InputName(const Options& o);
// Bytes of the wrong size: a usage error for --hex, a file error for FILE.
int WrongSizeExit(const Options& o);

// Saves what a chip held before a write as ROM-TIME-`what`.bin in the backup
// folder; the path, or empty after saying why not.
std::string SaveBackup(const Options& o, Console& con, const RomCode& rom, const std::string& what,
                       const std::vector<uint8_t>& bytes);

// Where backups go: --backup-dir, else $CORVALEN_BACKUP_DIR, else the
// user's data folder's.
std::string BackupFolder(const Options& o);
// Where a backup of `what` would go, for --dry-run: the time left as TIME.
std::string BackupPlace(const Options& o, const RomCode& rom, const std::string& what);
// --dry-run's lines: "  address 1F: 00 -> EE" for each byte `next` would
// change in `now`, both from address `start`.
std::vector<std::string> ChangeLines(int start, const std::vector<uint8_t>& now, const std::vector<uint8_t>& next);

struct Difference {
  int address;
  uint8_t wanted, read;
};
// Where `got` differs from `wanted`, both starting at address `start`.
std::vector<Difference> Differences(int start, const std::vector<uint8_t>& wanted, const std::vector<uint8_t>& got);
// "  address 1F: wanted EE, read 1F"; four digits where `wide`.
std::string DifferenceLine(const Difference& d, bool wide);

// Every command's JSON object starts with the version of its shape, which
// grows by one when a field changes meaning or goes (fields are added
// without it).
constexpr int kJsonVersion = 1;
constexpr char kJsonHead[] = "{\"version\": 1, ";

// "0040h".
std::string AddressText(int address);
// `text` as a JSON string, quotes included.
std::string Json(const std::string& text);

}  // namespace corvalen::cli
