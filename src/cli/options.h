// corvalen-cli's command line: the command, its operands and the options,
// checked before any port is opened.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/chips.h"
#include "core/onewire.h"
#include "core/option_table.h"
#include "jobs/connect.h"

namespace corvalen::cli {

// The exit codes, as the manual lists them.
enum Exit : int {
  kExitOk = 0,
  kExitSomeFailed = 1,   // write --all: at least one device failed
  kExitUsage = 2,
  kExitLink = 3,         // the port or the link to the gateway failed, or a chip's CRC did
  kExitNoDevice = 4,     // no device, the one named is absent or not a chip the command
                         // works on, or several and none named
  kExitVerify = 5,       // what was read back differs from what was written or compared
                         // with, or the chip kept its bytes (a protected page, a refused copy)
  kExitRefused = 6,      // a lock or protection without --yes where nobody can be asked, or
                         // declined; a write to an add-only chip
  kExitFile = 7,         // a file could not be read or written (a backup included)
};

enum class Command {
  kScan, kRead, kWrite, kVerify, kInfo, kRegisterRead, kRegisterWrite, kStatus, kProgram, kJob, kFirmware,
  kPorts, kCompletion
};
constexpr Command kLastCommand = Command::kCompletion;

// job create, import, status, export.
enum class JobAction { kCreate, kImport, kStatus, kExport };

struct Options {
  Command command = Command::kScan;
  bool command_named = false;                 // the command word was read
  std::string port;                           // --port, else $CORVALEN_PORT
  std::vector<std::string> ports;             // program: every --port, one station a port
  AdapterChoice adapter = AdapterChoice::kGateway;  // --adapter, else $CORVALEN_ADAPTER
  bool adapter_given = false;                 // set by either
  GatewayMode gateway_mode = GatewayMode::kAuto;  // --gateway-mode
  int fast_baud = 1000000;                    // --fast-baud
  bool overdrive = true;                      // --no-overdrive
  bool vpp = false;                           // --vpp: the adapter's 12 V supply is fitted
  std::optional<RomCode> rom;                 // --rom
  std::optional<int> index;                   // --index N: the Nth device in scan order, from 1
  bool all = false;                           // write --all, program --all
  bool quiet = false;
  int verbose = 0;                            // -v: each step; -vv: every byte to and from the adapter
  bool dry_run = false;                       // -n: write, register write, program: read and show, write nothing
  bool probe = false;                         // ports --probe
  std::string shell;                          // completion SHELL
  bool yes = false;
  bool json = false;                          // scan, read, verify, info --json
  bool scratchpad = false;                    // read --scratchpad
  std::string output;                         // read, register read -o FILE ("-": stdout)
  enum class Format { kRaw, kHex, kIntelHex } format = Format::kRaw;  // --format of FILE and -o
  bool format_given = false;
  std::string input;                          // write FILE, verify FILE, register write FILE ("-": stdin)
  std::optional<int> offset;                  // read, write, verify --offset
  std::optional<int> size;                    // read --size
  const ChipDescription* chip = nullptr;      // write --all --chip NAME
  std::optional<std::vector<uint8_t>> hex;    // --hex
  bool copy = true;                           // write --no-copy
  bool verify = true;                         // --no-verify
  bool backup = true;                         // --no-backup
  std::string backup_dir;                     // --backup-dir
  bool lock = false;                          // register write --lock
  int boot_wait_ms = -1;                      // --boot-wait; -1: the port's default
  // program: the job's data and the station's loop.
  std::string data_template;                  // --template TEXT
  std::string csv;                            // --csv FILE
  std::string register_template;              // --register TEXT
  std::optional<int> count;                   // --count N
  std::string log;                            // --log FILE
  int retries = 1;                            // --retries N
  // A shared job: program --job, and the job command's.
  std::string job;                            // program --job JOB; job ACTION JOB
  JobAction job_action = JobAction::kStatus;
  std::string job_file;                       // job import FILE
  std::string station;                        // --station NAME: the records' station, else the host's name
  std::optional<int> lease;                   // job create --lease SECONDS
  // firmware: the avrdude line for the gateway's hex.
  std::string board = "uno";                  // --board uno|nano|nano-old
  bool board_given = false;
  bool flash = false;                         // --flash: run it
};

enum class Parsed { kRun, kHelp, kVersion, kError };

// Fills `options`; on kHelp `text` is the help to print, on kError the
// reason, for a usage message.
Parsed ParseCommandLine(const std::vector<std::string>& args, Options* options, std::string* text);
// A command line of several steps, split at each lone "+", that run on one
// connection: the options before the first command word are every step's,
// the rest belong to their step. On kError the last of `steps` is the step
// that failed (for HelpPointer) and `text` names it. Help, version and
// program go alone; the port, the adapter, --boot-wait, --quiet and
// --verbose are the run's.
Parsed ParseSteps(const std::vector<std::string>& args, std::vector<Options>* steps, std::string* text);
// The command words, as typed: "scan", ..., "register", "job", "ports".
std::vector<std::string> CommandWords();
// Every option row, for completion and the manual (their setters set
// nothing anyone reads). A row goes with command C when its `commands`
// has bit C (CommandBit).
std::vector<OptionRow> OptionList();
constexpr uint32_t CommandBit(Command c) { return uint32_t{1} << static_cast<int>(c); }
// The words of --adapter, as typed: each adapter's first, then auto.
std::vector<std::string> AdapterTypedWords();
// The help of `topic` ("write", "register"...), or the general help for "".
std::string HelpText(const std::string& topic);
// "register write": the command as its help names it.
const char* CommandName(Command command);
// The line after a usage error: where the command's help (or the general
// one) is.
std::string HelpPointer(const Options& options);

}  // namespace corvalen::cli
