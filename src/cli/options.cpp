#include "cli/options.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/ds2430.h"
#include "core/hex_text.h"
#include "core/option_table.h"
#include "os/folders.h"

// The help speaks the system it runs on: its ports, its variables, its folders.
#ifdef _WIN32
#define CORVALEN_DEFAULT_BACKUPS "%LOCALAPPDATA%\\Corvalen\\backups"
#define CORVALEN_ENV(name) "%" name "%"
#define CORVALEN_PORT_HELP                                            \
  "COM1.. as Device Manager lists it under Ports (COM & LPT), a\n"      \
  "\\\\.\\ device path, or SIM for the built-in simulated gateway;\n" \
  "default %CORVALEN_PORT%\n"
#define CORVALEN_AVRDUDE_FROM "avrdude.exe on the PATH or beside corvalen-cli.exe (README.txt says\nwhere to get it)"
#else
#define CORVALEN_DEFAULT_BACKUPS "$XDG_DATA_HOME/corvalen/backups"
#define CORVALEN_ENV(name) "$" name
#define CORVALEN_PORT_HELP                                        \
  "COM1.., a device path (/dev/ttyUSB0, /dev/serial/by-id/...),\n"  \
  "a pty of corvalen-gateway-sim or corvalen-avr-rig, or SIM for\n"  \
  "the built-in simulated gateway; default $CORVALEN_PORT\n"
#define CORVALEN_AVRDUDE_FROM "its own package (apt-get install\navrdude)"
#endif

namespace corvalen::cli {
namespace {

constexpr size_t kHelpWidth = 60;

// --adapter's help, from the adapter table: each adapter a user names, then auto.
std::string AdapterHelp() {
  std::string text = "what is on the port:";
  for (const AdapterEntry& row : AdapterTable()) {
    if (!row.named()) continue;
    const bool first = &row == &AdapterTable().front();
    text += " " + std::string(row.words[0]) + " (" + (first ? std::string("the default") : std::string(row.help)) + "),";
  }
  return WrapText(text + " or auto (tries them in that order and says what it found); default " CORVALEN_ENV(
                             "CORVALEN_ADAPTER"),
                  kHelpWidth);
}

constexpr char kUsageHead[] =
    "usage: corvalen-cli [options] COMMAND [operands]\n"
    "\n"
    "Reads, writes, verifies and locks 1-Wire EEPROMs through the serial gateway, a\n"
    "DS2480B adapter (DS9097U) or a passive UART adapter (DS9097): DS2430,\n"
    "DS2431/DS28E07, DS2433, DS28EC20, DS28E04, the iButton NVRAMs DS1992, DS1993,\n"
    "DS1995, DS1996 and the DS2423's memory, the DS28E05 (at overdrive, through the\n"
    "gateway's framed mode), and the EPROMs DS2502/DS1982 and DS2501, written with a\n"
    "12 V pulse where the adapter gives one (--vpp).\n"
    "\n"
    "commands:\n"
    "  scan [--json]                  the ROM code and chip of every device on the bus\n"
    "  info [--json]                  a device's chip, memory layout and protection state\n"
    "  read [--offset N] [--size N] [-o FILE | --json]\n"
    "                                 the data memory, or a range of what the chip reads\n"
    "  write FILE | --hex HEX [--offset N]\n"
    "                                 back up, write, copy to EEPROM and verify\n"
    "  verify FILE | --hex HEX [--offset N] [--json]\n"
    "                                 compare the chip with the bytes; nothing is written\n"
    "  register read                  the DS2430's 8-byte application register\n"
    "  register write FILE | --hex HEX [--lock]\n"
    "  status                         the DS2430's status register: FF unlocked, FC locked\n"
    "  program (FILE | --hex HEX | --template T | --csv FILE) [--register T] [--lock]\n"
    "          [--count N] [--log FILE] [--retries N] [--all]\n"
    "                                 a programming station: each chip that comes, in turn\n"
    "  program --job JOB [--port P --port Q ...]\n"
    "                                 stations sharing one job: unique numbers, one record\n"
    "  firmware [--board B] [--flash] [--json]\n"
    "                                 the avrdude line that flashes the gateway firmware\n"
    "  job create|import|status|export JOB\n"
    "                                 a job for stations to share: an SQLite file, or a\n"
    "                                 postgresql:// address\n"
    "  ports [--probe] [--json]       the serial ports here, and with --probe what answers\n"
    "  completion bash|zsh|fish       the shell's completion script, on standard output\n"
    "  help [COMMAND]                 this text, or a command's\n"
    "\n"
    "Commands joined by a lone + run in turn on one connection (one boot wait, one\n"
    "search), as far as the first that fails, whose exit code is the run's; every\n"
    "step is checked before the port opens. Options before the first command hold\n"
    "for every step (--opt=value works as --opt value):\n"
    "  corvalen-cli --port P --rom R write d.bin + register write r.bin --lock --yes + status\n"
    "\n"
    "options:\n";

// After the options' rows.
constexpr char kUsageTail[] =
    "  --               every word after it is an operand (a file named -x.bin)\n"
    "Offsets and sizes are decimal, or hex after 0x. Backups go to --backup-dir, else\n"
    CORVALEN_ENV("CORVALEN_BACKUP_DIR") ", else " CORVALEN_DEFAULT_BACKUPS ".\n"
    "\n"
    "exit codes:\n"
    "  0 done            1 write --all: some device failed   2 usage\n"
    "  3 port or link failure, or a chip's CRC wrong (the message names the step)\n"
    "  4 device absent, ambiguous, or not a chip the command works on\n"
    "  5 verify mismatch, or the chip kept its bytes (a protected page, a refused copy)\n"
    "  6 lock or protection refused, a write to a locked register or an add-only chip\n"
    "  7 file error\n";

const std::map<std::string, std::string> kCommandHelp = {
    {"scan",
     "usage: corvalen-cli scan [--json]\n"
     "Searches the bus and prints each ROM code (16 hex digits, byte 0 first), one per line,\n"
     "followed by its chip after two blanks (\"2D5A1B000000003A  DS2431/DS28E07\", or\n"
     "\"unknown family 28\"); a DS2430's line is its code alone. --json prints\n"
     "{\"devices\": [{\"rom\", \"family\", \"chip\"}]}, chip null for a family this tool does\n"
     "not know. A code whose CRC fails is named on stderr (and under \"failed_crc\" in the\n"
     "JSON) and passed over; the devices after it are listed.\n"},
    {"info",
     "usage: corvalen-cli info [--json] [--rom CODE | --index N]\n"
     "Prints the device's ROM code, family and chip, its memory (size, pages, address\n"
     "range), the registers after it, its scratchpad, and its protection state as the chip\n"
     "holds it: each page's or block's protection and the locks (DS2431/DS28E07, DS28EC20,\n"
     "DS28E05's PPA-PPD), the DS2423's counters, the DS28E04's PIO and conditional search,\n"
     "the status memory (DS2502, DS2501: write protection and redirection per page), the\n"
     "status register (DS2430). --json prints the same as one object.\n"},
    {"read",
     "usage: corvalen-cli read [--offset N] [--size N] [-o FILE [--format F] | --json]\n"
     "       corvalen-cli read --scratchpad [-o FILE]                          (DS2430)\n"
     "Reads the data memory, or --size bytes from --offset: anything the chip's Read Memory\n"
     "reaches, registers included. --size defaults to the rest of the data memory (of the\n"
     "registers, for an offset there). Reads are checked where the chip sends a CRC.\n"
     "With -o the bytes go to FILE raw (for a DS2430 the window's 32-byte dump); without,\n"
     "they print in the window's layout: address, hex, characters. --json prints one\n"
     "object: {\"rom\", \"chip\", \"offset\", \"size\", \"data\": hex}.\n"
     "--scratchpad reads a DS2430's scratchpad instead of its EEPROM.\n"
     "-o - writes the bytes alone to standard output, as does -o /dev/stdout (a device\n"
     "or a pipe is written straight through, the line saying so going to standard\n"
     "error); a regular FILE is replaced whole or not at all. --format raw (default),\n"
     "hex (hex text, 16 pairs a line) or ihex (Intel HEX at the bytes' addresses) for -o.\n"
     "The device: --rom CODE or --index N (see corvalen-cli --help).\n"},
    {"write",
     "usage: corvalen-cli write (FILE | - | --hex HEX) [--format F] [--offset N] [--yes] [--no-verify] [--json]\n"
     "                          [--backup-dir DIR | --no-backup] [--all [--chip NAME]]\n"
     "       corvalen-cli write (FILE | --hex HEX) --no-copy ...                  (DS2430)\n"
     "Backs up the bytes the write rewrites to a file named by ROM code and time (printed),\n"
     "writes through the chip's scratchpad, copies to the EEPROM and reads back to compare.\n"
     "Without --offset the bytes must fill the data memory exactly (DS2430 32, DS2431/\n"
     "DS28E07 128, DS2433 512, DS28EC20 2560, DS1992 128, DS1993 512, DS1995 2048, DS1996\n"
     "8192, DS2423 512, DS28E04 512, DS28E05 112); with --offset N they are written from N and\n"
     "must end within the registers after the data memory.\n"
     "A mismatch lists every differing address with the byte wanted and the byte read.\n"
     "A write that would set a protection byte (DS2431: 0080h-0084h; DS28EC20: 0A00h-0A09h,\n"
     "0A1Eh, 0A1Fh; DS28E05: any change to 0070h-0073h), which cannot be undone, asks first\n"
     "on a terminal; elsewhere it is refused (exit 6) unless --yes is given. The EPROMs\n"
     "(DS2502/DS1982, DS2501) are programmed a byte at a time with a 12 V pulse: only\n"
     "through a DS2480B with 12 V on its Vpp pin or the gateway's framed mode with its Vpp\n"
     "circuit, and with --vpp. Their bits only go from 1 to 0: a byte that needs a bit set\n"
     "again is refused, naming its address. Their status memory follows the data memory\n"
     "(DS2502: 0080h-0087h; DS2501: 0040h-0047h: write protection, then page redirection)\n"
     "and, never undone, needs --yes.\n"
     "  --no-copy      DS2430: write the scratchpad only (and verify the scratchpad)\n"
     "  --no-verify    do not read back\n"
     "  --all          every device of one chip on the bus, one result line each; goes on\n"
     "                 past a failed device and exits 1 if any failed; devices of other\n"
     "                 chips and families are named and skipped\n"
     "  --chip NAME    with --all: the chip written (ds2430, ds2431, ds28e07, ds2433,\n"
     "                 ds28ec20, ds1992...: every name --chip takes); without it, the one\n"
     "                 kind of chip on the bus\n"
     "  --backup-dir   where backups go (else " CORVALEN_ENV("CORVALEN_BACKUP_DIR") ", else\n"
     "                 " CORVALEN_DEFAULT_BACKUPS ")\n"
     "  --format F     FILE (or - for standard input) as raw bytes (default), hex text\n"
     "                 (pairs, blanks and lines between) or ihex (Intel HEX from --offset)\n"
     "  --rom, --index the device (see corvalen-cli --help)\n"
     "A chip that already holds the bytes is left unwritten, and said so.\n"
     "  --json         one object a device: {\"rom\", \"chip\", \"offset\", \"size\", \"result\":\n"
     "                 written, unchanged or failed, \"verified\", \"backup\", \"exit\"}; the\n"
     "                 text lines go to standard error\n"
     "The backup holds every byte the write rewrites: the range, widened to whole rows\n"
     "of 8 on a DS2431/DS28E07 and to the whole 32 bytes on a DS2430. One of the whole\n"
     "data memory is ROM-TIME-data.bin (\"write FILE\" puts it back); one of a part is\n"
     "ROM-TIME-data-XXXXh.bin after its first address (\"write --offset 0xXXXX FILE\").\n"},
    {"verify",
     "usage: corvalen-cli verify (FILE | - | --hex HEX) [--format F] [--offset N] [--json]\n"
     "                           [--rom CODE | --index N]\n"
     "Reads the chip and compares it with the bytes; nothing is written. Without --offset\n"
     "the bytes must fill the data memory exactly; with --offset N they are compared from\n"
     "address N, anywhere the chip's Read Memory reaches. Each differing address is listed\n"
     "with the byte wanted and the byte read, and the exit code is 5. --json prints one\n"
     "object: {\"rom\", \"chip\", \"offset\", \"size\", \"match\", \"differences\":\n"
     "[{\"address\", \"wanted\", \"read\"}]}.\n"},
    {"register",
     "usage: corvalen-cli register read [-o FILE [--format F] | --json]\n"
     "       corvalen-cli register write (FILE | - | --hex HEX) [--format F] [--lock] [--yes]\n"
     "                                   [--no-verify] [--backup-dir DIR | --no-backup] [--json]\n"
     "Both take --rom CODE or --index N for the device. register read --json prints\n"
     "{\"rom\", \"chip\", \"register\": hex}.\n"
     "Reads or writes a DS2430's 8-byte application register; a write backs up the register\n"
     "first. --lock copies and locks it for good: on a terminal it asks first; elsewhere it\n"
     "is refused (exit 6) unless --yes is given. A register locked before (status FC)\n"
     "takes no write: it is refused as locked (exit 6), with no backup and nothing sent.\n"
     "register write --json prints {\"rom\", \"chip\", \"result\": written, locked or failed,\n"
     "\"locked\", \"verified\", \"backup\", \"exit\"}.\n"},
    {"program",
     "usage: corvalen-cli program (FILE | --hex HEX | --template TEXT | --csv FILE)\n"
     "                            [--register TEXT] [--offset N] [--lock --yes] [--count N]\n"
     "                            [--log FILE] [--retries N] [--all [--chip NAME]]\n"
     "                            [--backup-dir DIR | --no-backup] [--format F] [--json]\n"
     "A programming station over one open port: it waits for a chip to come onto the bus\n"
     "(a presence poll 4 times a second), backs up what it rewrites, writes the data from\n"
     "--offset (default 0) and the DS2430's register, verifies, locks the register with\n"
     "--lock, reads the status, prints a line for the chip and appends it to the log; then\n"
     "it waits for the chip to be taken off and the next to come. A chip already done in\n"
     "this run is not written again. It ends after --count chips, or on Ctrl+C, SIGINT or\n"
     "SIGTERM once the chip in hand is finished. Exit 0 when every chip was programmed,\n"
     "1 when any failed, 3 when the link failed. On a terminal a running count shows.\n"
     "  FILE, --hex     the same bytes for every chip\n"
     "  --template T    data filled per chip; fields separated by blanks:\n"
     "                    A1B2C3                 fixed bytes\n"
     "                    serial(START,STEP,W)   START + STEP x n in W bytes, high first;\n"
     "                                           n counts the chips taken before (failed\n"
     "                                           ones too: no number is given twice)\n"
     "                    serial-text(START,STEP,W)  the same as W decimal digits (ASCII)\n"
     "                    rom                    the chip's 8-byte ROM code\n"
     "                    date, date-bcd         YYYYMMDD (ASCII), or YY MM DD in BCD (UTC)\n"
     "                    fill(HH)               HH to the end of the area (last field)\n"
     "                  e.g. --template 'serial(1000,1,4) date fill(FF)'\n"
     "  --csv FILE      lines KEY,DATA[,REGISTER]: KEY a ROM code (any form --rom takes) or\n"
     "                  the running index (1 = the first chip taken); DATA and REGISTER hex\n"
     "                  bytes or a raw file's path; a first line rom,... or index,... and\n"
     "                  lines starting with # are skipped; a chip without a row fails;\n"
     "                  a cell may be quoted (\"a, b.bin\", \"\" for a quote, line breaks\n"
     "                  inside), as a spreadsheet saves it; LF or CRLF line ends\n"
     "  --register T    a template for the DS2430's 8-byte application register\n"
     "  --lock          lock the register after writing it; asks once for the run on a\n"
     "                  terminal, elsewhere needs --yes; a register locked before is named\n"
     "                  (status FC) and the chip is left untouched\n"
     "  --retries N     rewrite data whose verify fails up to N more times (default 1)\n"
     "  --count N       stop after N chips (programmed or failed)\n"
     "  --log FILE      append a record per chip and one at the end, flushed at once: CSV\n"
     "                  (a header on a new file), JSON lines when FILE ends in .json or\n"
     "                  .jsonl. Fields: time, port, index, rom, chip, data and register\n"
     "                  (hex as written), backup (paths, ; between), verify (ok, failed),\n"
     "                  lock, status, result (ok, failed, gone, locked; end for the run's\n"
     "                  last record), detail (why, or the run's end and its counts)\n"
     "  --all           a bus of several: every chip on it not yet done (a search per poll)\n"
     "  --chip NAME     take only this chip; others are named and skipped\n"
     "  --json          each chip's record as a JSON object on standard output (the log's\n"
     "                  fields); notes on the run go to standard error\n"
     "  --format F      FILE, and the files a --csv names, as raw bytes (default), hex\n"
     "                  text or ihex (data from --offset, a register from 0)\n"
     "  --job JOB       take the data from a shared job (corvalen-cli help job) and\n"
     "                  record each chip there; the job holds the template, register,\n"
     "                  lock and chip, so none of them is given here. Ends when the job\n"
     "                  has nothing left to give\n"
     "  --port P --port Q ...  one station a port, on one job (an in-memory one\n"
     "                  without --job): a line a port, each result line led by its port\n"
     "  --station NAME  the station in the job's record (default: the host's name)\n"},
    {"job",
     "usage: corvalen-cli job create JOB (--template T | --csv FILE | --register T) [--register T]\n"
     "                               [--count N] [--lock] [--offset N] [--chip NAME] [--lease S]\n"
     "                               [--json]\n"
     "       corvalen-cli job import JOB FILE [--json]\n"
     "       corvalen-cli job status JOB [--json]\n"
     "       corvalen-cli job export JOB [--json]\n"
     "A job holds what a batch of chips gets and the record of every chip taken, for\n"
     "stations to share: program --job JOB on each (several ports of one station, or\n"
     "stations on several PCs). JOB is an SQLite file (created by job create; nothing to\n"
     "install) or a PostgreSQL address, postgresql://USER@HOST/DB (a password in it is\n"
     "never shown; PGPASSFILE and PGSERVICE work as in psql).\n"
     "Each chip claims its item in one transaction: a template's next number, or the\n"
     "next row (a row keyed by ROM code goes to that chip alone). No number is given\n"
     "twice, across processes and PCs. A chip in the record already is not given a\n"
     "second one: it is checked against what it got. An item whose station died before\n"
     "writing to the chip goes back to the queue when its lease ends (--lease, default\n"
     "600 s); one whose station died after is held for that chip (job status names\n"
     "it), goes to no other, and is given back to the chip, checked against what it\n"
     "holds, when it returns. One whose chip failed after its bytes reached it stays\n"
     "with that chip. The record is written with the item's end, after the chip was\n"
     "verified.\n"
     "  create          the template and options as program takes them; --count N\n"
     "                  items (none: no end); --csv FILE imports its rows at once;\n"
     "                  --json {\"job\", \"template\", \"register\", \"chip\", \"lock\",\n"
     "                  \"offset\", \"count\", \"lease\", \"rows\"}\n"
     "  import FILE     rows from a CSV (as program --csv takes it), or a station's\n"
     "                  spill file (JOB.spill.csv), written when the job could not be\n"
     "                  reached with a chip in hand: its records go in once; --json\n"
     "                  {\"job\", \"file\", \"kind\": rows or spill, \"taken\", \"failed\"}\n"
     "  status          items queued, claimed, done, failed; --json one object\n"
     "  export          the record as CSV (the columns of program --log, then\n"
     "                  station and backup_crc32), or JSON lines with --json\n"
     "Exit 7 for a job that is missing, locked, read-only, damaged or of a newer\n"
     "Corvalen, or cannot be reached: refused before any chip is touched.\n"},
    {"firmware",
     "usage: corvalen-cli firmware [--board uno|nano|nano-old] [--port PORT] [--flash] [--json]\n"
     "Prints the avrdude command that flashes the gateway firmware this package carries\n"
     "(corvalen-gateway.hex) onto an Arduino at PORT (default " CORVALEN_ENV("CORVALEN_PORT") "), or runs it\n"
     "with --flash. --board: uno (the default) and nano take 115200 baud, nano-old (a Nano\n"
     "with the old boot loader) 57600. avrdude comes from " CORVALEN_AVRDUDE_FROM ".\n"
     "Exit 7 when the hex or avrdude cannot be found, 3 when avrdude fails. --json prints\n"
     "{\"command\", \"hex\", \"board\", \"baud\", \"port\" (null: none), \"flashed\" (null\n"
     "without --flash), \"avrdude_exit\" (null unless it ran)}.\n"},
    {"ports",
     "usage: corvalen-cli ports [--probe] [--json]\n"
     "Lists the serial ports this machine has, the stable /dev/serial/by-id name first,\n"
     "each with its device, its USB vendor and product codes and its description (the\n"
     "USB-serial chip: FTDI, CH340, CP210x, PL2303, an Uno's 16U2) where the system\n"
     "knows them. --probe opens each port in turn and says what answers there: the\n"
     "gateway, a DS2480B, a passive adapter, or nothing; it touches no chip (a reset\n"
     "and a read slot at most) and skips a port another program holds. --port NAME\n"
     "probes that port alone (a pty of corvalen-gateway-sim, SIM). Then each DS2490\n"
     "as usb:BUS:DEV with its serial (its ID chip's code, where it opens) and, on\n"
     "Linux, each I2C bus /dev/i2c-N with its adapter's name; --probe says DS2490 where\n"
     "one starts, and tries a DS2482 at 18h on a bus (Device Reset, a status read).\n"
     "--json prints {\"version\": 1, \"ports\": [{\"port\", \"device\", \"by_id\",\n"
     "\"how\": serial|usb|i2c, \"adapter\", \"serial\", \"vendor\", \"product\",\n"
     "\"description\", \"answers\"}]}: null where not known, \"answers\" null without\n"
     "--probe.\n"},
    {"completion",
     "usage: corvalen-cli completion bash|zsh|fish\n"
     "Prints the completion script for the shell, made from the options this program\n"
     "takes: each command is offered its own options, and the values an option takes\n"
     "(chips, adapters, formats, boards, ports, files). The packages install them where\n"
     "each shell looks; to try one at once:\n"
     "  source <(corvalen-cli completion bash)\n"
     "  source <(corvalen-cli completion zsh)     (after compinit)\n"
     "  corvalen-cli completion fish | source\n"},
    {"status",
     "usage: corvalen-cli status [--json] [--rom CODE | --index N]\n"
     "--json prints {\"rom\", \"chip\", \"status\": hex, \"locked\": true or false}.\n"
     "Prints a DS2430's status register: FF (unlocked) or FC (the application register is\n"
     "locked).\n"},
};

// An address or a count: decimal digits, or hex digits after 0x.
std::optional<int> ParseNumber(const std::string& text) {
  constexpr int kMax = 0xFFFF;
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return ParseCount(text, kMax);
  int n = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return std::nullopt;
    n = n * 16 + digit;
    if (n > kMax) return std::nullopt;
  }
  return n;
}

constexpr uint32_t Bit(Command c) { return uint32_t{1} << static_cast<int>(c); }
constexpr uint32_t kBytesCommands = Bit(Command::kWrite) | Bit(Command::kVerify) | Bit(Command::kRegisterWrite);
constexpr uint32_t kDeviceCommands = Bit(Command::kRead) | Bit(Command::kWrite) | Bit(Command::kVerify) |
                                     Bit(Command::kInfo) | Bit(Command::kRegisterRead) |
                                     Bit(Command::kRegisterWrite) | Bit(Command::kStatus);
constexpr uint32_t kProgram = Bit(Command::kProgram);
constexpr uint32_t kJob = Bit(Command::kJob);  // job create: the only action that takes options

// What a command line sets beyond the options themselves.
struct Requests {
  bool help = false;
  bool version = false;
};


// "--chip takes ds2430, ds2431, ... or ds2501": every chip the table knows.
std::string ChipRefusal() {
  const std::vector<std::string> names = ChipNames();
  std::string text = "--chip takes ";
  for (size_t n = 0; n < names.size(); ++n) text += (n == 0 ? "" : n + 1 == names.size() ? " or " : ", ") + names[n];
  return text;
}

// A row whose value `take` keeps or turns down: a value turned down and a
// missing one are refused alike, in the row's own words.
OptionRow Refusing(OptionRow row, std::function<bool(const std::string&)> take) {
  row.set = [take = std::move(take), refusal = row.refusal](const std::string& v) -> Result<void> {
    if (!take(v)) return Refused(refusal);
    return {};
  };
  return row;
}

// --size: refused in the row's words when no number, in its own when 0.
OptionRow SizeRow(Options& o) {
  OptionRow row = Refusing({.name = "--size", .value = "N", .commands = Bit(Command::kRead),
                            .commands_text = "read (write and verify take the bytes' size)",
                            .refusal = "--size takes a number, decimal or 0x hex, up to 0xFFFF"},
                           [&o](const std::string& v) { return (o.size = ParseNumber(v)).has_value(); });
  row.set = [number = std::move(row.set), &o](const std::string& v) -> Result<void> {
    if (Result<void> taken = number(v); !taken.ok()) return taken;
    if (*o.size == 0) return Refused("--size takes 1 or more");
    return {};
  };
  return row;
}

// corvalen-cli's options, each setting its field of `o`. The listed ones
// (help text given) are the usage's options, in its order.
std::vector<OptionRow> OptionRows(Options& o, Requests& r) {
  auto count = [](std::optional<int>* field, int max, int least) {
    return [=](const std::string& v) {
      std::optional<int> n = ParseCount(v, max);
      if (!n || *n < least) return false;
      *field = n;
      return true;
    };
  };
  return {
      {.name = "--port", .value = "NAME", .help = CORVALEN_PORT_HELP, .names = OptionRow::Names::kPort,
       .set = [&o](const std::string& v) -> Result<void> {
         if (std::find(o.ports.begin(), o.ports.end(), v) != o.ports.end()) return Refused("--port " + v + " twice");
         o.ports.push_back(v);
         o.port = o.ports.front();
         return {};
       }},
      Refusing({.name = "--adapter", .value = "A", .help = AdapterHelp(),
       .refusal = "--adapter takes " + AdapterChoicesText(), .choices = AdapterTypedWords()},
       [&o](const std::string& v) {
         std::optional<AdapterChoice> choice = ParseAdapterChoice(v);
         if (!choice) return false;
         o.adapter = *choice;
         o.adapter_given = true;
         return true;
       }),
      Refusing({.name = "--gateway-mode", .value = "M",
       .help = "spec: the gateway's packets alone; auto (the default): our\n"
               "firmware's framed mode when the gateway answers a probe for\n"
               "it made of packets (any other gateway sees nothing new); fast:\n"
               "the framed mode, or an error where the gateway has none\n",
       .refusal = "--gateway-mode takes spec, auto or fast", .choices = {"spec", "auto", "fast"}},
       [&o](const std::string& v) {
         std::optional<GatewayMode> mode = ParseGatewayMode(v);
         if (!mode) return false;
         o.gateway_mode = *mode;
         return true;
       }),
      Refusing({.name = "--fast-baud", .value = "B",
       .help = "the framed mode's rate: 115200, 500000, 1000000 (default) or\n"
               "2000000\n",
       .refusal = "--fast-baud takes 115200, 500000, 1000000 or 2000000",
       .choices = {"115200", "500000", "1000000", "2000000"}},
       [&o](const std::string& v) {
         if (v != "115200" && v != "500000" && v != "1000000" && v != "2000000") return false;
         o.fast_baud = std::stoi(v);
         return true;
       }),
      {.name = "--no-overdrive",
       .help = "the framed mode and the DS2480B keep DS2431, DS2433 and\n"
               "DS28EC20 at standard speed, and cannot reach a DS28E05\n",
       .set = SetFlag(&o.overdrive, false)},
      {.name = "--vpp",
       .help = "the adapter's 12 V programming supply is fitted (a DS2480B's Vpp\n"
               "pin, the gateway's Vpp circuit): EPROMs (DS2502, DS2501) are\n"
               "written with its pulse; no adapter can tell by itself\n",
       .set = SetFlag(&o.vpp)},
      {.name = "--rom", .value = "CODE",
       .help = "the device to use: this tool's 16 hex digits, byte 0 first\n"
               "(14D4C3B2A10000B0, or 14 and the CRC is added), OWFS's form\n"
               "(14.D4C3B2A10000, with or without .B0), Linux w1's sysfs name\n"
               "(14-0000a1b2c3d4) or its dotted form; without it, the one\n"
               "memory chip on the bus\n",
       .commands = kDeviceCommands, .commands_text = "read, write, verify, info, register and status",
       .refusal = "--rom takes a ROM code: 16 hex digits (or 14), 14.D4C3B2A10000 or 14-0000a1b2c3d4",
       .set = [&o](const std::string& v) -> Result<void> {
         const Result<RomCode> rom = ParseRomCodeAnyForm(v);
         if (!rom.ok()) return Refused("--rom " + v + ": " + rom.reason());
         o.rom = rom.value();
         return {};
       }},
      Refusing({.name = "--index", .value = "N", .help = "the Nth device in scan order (1 = scan's first line)\n",
                .commands = kDeviceCommands, .commands_text = "read, write, verify, info, register and status",
                .refusal = "--index takes 1 or more (scan order)"},
               count(&o.index, 100000, 1)),
      Refusing({.name = "--boot-wait", .value = "MS",
       .help = "time a gateway board needs after its port opens (an Arduino\n"
               "resets); default 1500, 0 for SIM\n",
       .refusal = "--boot-wait takes milliseconds, 0 to 60000"},
       [&o](const std::string& v) {
         std::optional<int> ms = ParseCount(v, 60000);
         if (!ms) return false;
         o.boot_wait_ms = *ms;
         return true;
       }),
      {.name = "--quiet", .alias = "-q", .help = "no progress, only results and errors\n", .set = SetFlag(&o.quiet)},
      {.name = "--verbose", .alias = "-v",
       .help = "say each step on standard error; twice (-vv) every byte to\n"
               "and from the adapter too, with its time\n",
       .set = [&o](const std::string&) -> Result<void> {
         ++o.verbose;
         return {};
       }},
      {.name = "-vv", .set = [&o](const std::string&) -> Result<void> {
         o.verbose += 2;
         return {};
       }},
      {.name = "--dry-run", .alias = "-n",
       .help = "write, register write (in a + run too) and program connect\n"
               "and read, show what would change (bytes, protection, the\n"
               "backup) and write nothing\n",
       .commands = kDeviceCommands | Bit(Command::kScan) | kProgram,
       .commands_text = "write, register write and program (and the steps that only read)",
       .set = SetFlag(&o.dry_run)},
      {.name = "--yes",
       .help = "agree to what cannot be undone (--lock, setting protection)\n"
               "without asking\n",
       .set = SetFlag(&o.yes)},
      {.name = "--help", .alias = "-h", .help = "this text; help COMMAND for a command's\n", .set = SetFlag(&r.help)},
      {.name = "--version", .alias = "-V", .help = "the version, copyright and licence\n", .set = SetFlag(&r.version)},
      {.name = "--all", .commands = Bit(Command::kWrite) | kProgram, .set = SetFlag(&o.all)},
      {.name = "--json", .set = SetFlag(&o.json)},
      {.name = "--lock", .commands = Bit(Command::kRegisterWrite) | kProgram | kJob, .set = SetFlag(&o.lock)},
      {.name = "--scratchpad", .commands = Bit(Command::kRead), .set = SetFlag(&o.scratchpad)},
      {.name = "--no-copy", .commands = Bit(Command::kWrite), .commands_text = "write (the DS2430's)",
       .set = SetFlag(&o.copy, false)},
      {.name = "--no-verify", .commands = Bit(Command::kWrite) | Bit(Command::kRegisterWrite),
       .commands_text = "write and register write", .set = SetFlag(&o.verify, false)},
      {.name = "--no-backup", .set = SetFlag(&o.backup, false)},
      {.name = "--output", .alias = "-o", .value = "FILE",
       .commands = Bit(Command::kRead) | Bit(Command::kRegisterRead), .commands_text = "read and register read",
       .names = OptionRow::Names::kFile, .set = KeepValue(&o.output)},
      {.name = "--backup-dir", .value = "DIR", .names = OptionRow::Names::kFolder, .set = KeepValue(&o.backup_dir)},
      Refusing({.name = "--format", .value = "F", .refusal = "--format takes raw, hex or ihex",
                .choices = {"raw", "hex", "ihex"}},
               [&o](const std::string& v) {
                 if (v != "raw" && v != "hex" && v != "ihex") return false;
                 o.format = v == "raw"   ? Options::Format::kRaw
                            : v == "hex" ? Options::Format::kHex
                                         : Options::Format::kIntelHex;
                 o.format_given = true;
                 return true;
               }),
      Refusing({.name = "--hex", .value = "HEX", .commands = kBytesCommands | kProgram,
                .refusal = "--hex takes hex digits, two a byte"},
               [&o](const std::string& v) { return (o.hex = ParseHexBytes(v)).has_value(); }),
      Refusing({.name = "--offset", .value = "N",
                .commands = Bit(Command::kRead) | Bit(Command::kWrite) | Bit(Command::kVerify) | kProgram | kJob,
                .refusal = "--offset takes a number, decimal or 0x hex, up to 0xFFFF"},
               [&o](const std::string& v) { return (o.offset = ParseNumber(v)).has_value(); }),
      SizeRow(o),
      Refusing({.name = "--chip", .value = "NAME", .commands = Bit(Command::kWrite) | kProgram | kJob,
                .commands_text = "write --all, program and job create", .refusal = ChipRefusal(),
                .choices = ChipNames()},
               [&o](const std::string& v) { return (o.chip = ChipByName(v)) != nullptr; }),
      // The station's and the job's.
      {.name = "--template", .value = "T", .commands = kProgram | kJob, .set = KeepValue(&o.data_template)},
      {.name = "--csv", .value = "FILE", .commands = kProgram | kJob, .names = OptionRow::Names::kFile,
       .set = KeepValue(&o.csv)},
      {.name = "--register", .value = "T", .commands = kProgram | kJob, .set = KeepValue(&o.register_template)},
      Refusing({.name = "--count", .value = "N", .commands = kProgram | kJob,
                .refusal = "--count takes a number of chips, 1 or more"},
               count(&o.count, 1000000, 1)),
      {.name = "--log", .value = "FILE", .commands = kProgram, .names = OptionRow::Names::kFile,
       .set = KeepValue(&o.log)},
      Refusing({.name = "--retries", .value = "N", .commands = kProgram, .refusal = "--retries takes a number, 0 or more"},
               [&o](const std::string& v) {
                 std::optional<int> n = ParseCount(v, 1000000);
                 if (!n) return false;
                 o.retries = *n;
                 return true;
               }),
      {.name = "--job", .value = "JOB", .commands = kProgram,
       .commands_text = "program (and JOB with the job command)", .names = OptionRow::Names::kFile,
       .set = KeepValue(&o.job)},
      {.name = "--station", .value = "NAME", .commands = kProgram, .set = KeepValue(&o.station)},
      Refusing({.name = "--lease", .value = "S", .commands = kJob, .commands_text = "job create",
                .refusal = "--lease takes seconds, 1 to 86400"},
               count(&o.lease, 86400, 1)),
      // The firmware's.
      Refusing({.name = "--board", .value = "B", .commands = Bit(Command::kFirmware),
                .refusal = "--board takes uno, nano or nano-old", .choices = {"uno", "nano", "nano-old"}},
               [&o](const std::string& v) {
                 if (v != "uno" && v != "nano" && v != "nano-old") return false;
                 o.board = v;
                 o.board_given = true;
                 return true;
               }),
      {.name = "--flash", .commands = Bit(Command::kFirmware), .set = SetFlag(&o.flash)},
      {.name = "--probe", .commands = Bit(Command::kPorts), .set = SetFlag(&o.probe)},
  };
}

std::string UsageText() {
  Options o;
  Requests r;
  return kUsageHead + OptionTable(OptionRows(o, r)).Help(19) + kUsageTail;
}

// The commands a row's mask names, as a refusal lists them.
std::string CommandsText(const OptionRow& row) {
  if (!row.commands_text.empty()) return row.commands_text;
  std::vector<std::string> names;
  for (int c = 0; c <= static_cast<int>(kLastCommand); ++c) {
    if (row.commands & Bit(static_cast<Command>(c)))
      names.push_back(static_cast<Command>(c) == Command::kJob ? "job create" : CommandName(static_cast<Command>(c)));
  }
  std::string text;
  for (size_t n = 0; n < names.size(); ++n) text += (n == 0 ? "" : n + 1 == names.size() ? " and " : ", ") + names[n];
  return text;
}

struct Parser {
  const std::vector<std::string>& args;
  Options& o;
  std::string& text;
  Requests requests;
  OptionTable table{OptionRows(o, requests)};
  std::vector<const OptionRow*> given;  // the options given, in order
  std::vector<std::string> words;
  size_t first_word = 0;  // where the command word stands in `args`

  Parser(const std::vector<std::string>& a, Options& options, std::string& t) : args(a), o(options), text(t) {}

  Parsed Fail(const std::string& why) {
    text = why;
    return Parsed::kError;
  }
  // Every option given goes with the command: else the first that does not.
  Parsed OptionsGoWith(Command command) {
    for (const OptionRow* row : given) {
      if (!(row->commands & Bit(command))) return Fail(row->name + " goes with " + CommandsText(*row));
    }
    return Parsed::kRun;
  }
  Parsed Words();
  Parsed JobWords();
  Parsed Run();
};

Parsed Parser::Words() {
  if (words.empty()) return Fail("no command given");
  for (const std::string& w : words) {
    if (w.empty()) return Fail("an empty operand (an unset variable?)");
  }
  const std::string& c = words[0];
  size_t operands = 1;
  if (c == "scan") o.command = Command::kScan;
  else if (c == "read") o.command = Command::kRead;
  else if (c == "write") o.command = Command::kWrite;
  else if (c == "verify") o.command = Command::kVerify;
  else if (c == "info") o.command = Command::kInfo;
  else if (c == "status") o.command = Command::kStatus;
  else if (c == "program") o.command = Command::kProgram;
  else if (c == "job") return JobWords();
  else if (c == "ports" || c == "completion") {
    o.command = c == "ports" ? Command::kPorts : Command::kCompletion;
    o.command_named = true;
    if (o.command == Command::kCompletion) {
      if (words.size() < 2 || (words[1] != "bash" && words[1] != "zsh" && words[1] != "fish"))
        return Fail("completion takes bash, zsh or fish");
      o.shell = words[1];
      if (words.size() > 2) return Fail("unexpected " + words[2]);
    } else if (words.size() > 1) {
      return Fail("unexpected " + words[1]);
    }
    return OptionsGoWith(o.command);
  }
  else if (c == "firmware") {
    o.command = Command::kFirmware;
    o.command_named = true;
    if (words.size() > 1) return Fail("unexpected " + words[1]);
    if (o.flash && o.port.empty()) return Fail("--flash needs the board's port: --port NAME (or CORVALEN_PORT)");
    return OptionsGoWith(Command::kFirmware);
  }
  else if (c == "register" && words.size() > 1 && (words[1] == "read" || words[1] == "write")) {
    o.command = words[1] == "read" ? Command::kRegisterRead : Command::kRegisterWrite;
    operands = 2;
  } else {
    if (c == "register") return Fail("register takes read or write");
    const std::string closest = ClosestWord(c, CommandWords());
    return Fail("unknown command " + c + (closest.empty() ? "" : "; did you mean " + closest + "?"));
  }
  o.command_named = true;
  const Command k = o.command;
  const bool program = k == Command::kProgram;
  if (o.ports.size() > 1 && !program) return Fail("several --port go with program alone");
  const bool takes_bytes = (Bit(k) & kBytesCommands) != 0;
  if ((takes_bytes || program) && words.size() == operands + 1) o.input = words[operands++];
  if (words.size() > operands) return Fail("unexpected " + words[operands]);
  if (takes_bytes && o.input.empty() == !o.hex) return Fail("give the bytes as FILE or as --hex HEX, one of them");
  if (program) {
    const int sources = !o.input.empty() + o.hex.has_value() + !o.data_template.empty() + !o.csv.empty();
    if (sources > 1) return Fail("program takes the data as one of FILE, --hex, --template and --csv");
    if (!o.job.empty()) {
      const char* from_job = sources ? "the data" : !o.register_template.empty() ? "--register"
                             : o.lock ? "--lock" : o.offset ? "--offset" : o.chip ? "--chip" : nullptr;
      if (from_job) return Fail(std::string("program --job takes ") + from_job + " from the job, as job create set it");
    } else if (sources == 0 && o.register_template.empty())
      return Fail("program needs data: FILE, --hex, --template or --csv, or --register");
    if (o.lock && o.register_template.empty() && o.csv.empty())
      return Fail("program --lock locks the DS2430's register: give it with --register (or in --csv)");
    if (!o.copy) return Fail("program always copies to the EEPROM: no --no-copy");
    if (o.dry_run && (!o.job.empty() || o.ports.size() > 1))
      return Fail("program --dry-run shows one station's chips: no --job, one --port");
    if (!o.verify) return Fail("program always verifies: no --no-verify");
  }
  if (Parsed p = OptionsGoWith(k); p != Parsed::kRun) return p;
  if (o.all && o.rom) return Fail("--all and --rom exclude each other");
  if (o.index && (o.rom || o.all)) return Fail(std::string("--index and ") + (o.rom ? "--rom" : "--all") + " exclude each other");
  if (o.chip && !o.all && !program) return Fail("--chip goes with write --all and program");
  if (o.json && !o.output.empty()) return Fail("-o and --json exclude each other");
  if (o.format_given && o.input.empty() && o.output.empty() && (!program || o.csv.empty()))
    return Fail("--format goes with a FILE to read or -o FILE");
  if (!o.copy && o.offset) return Fail("--no-copy writes the DS2430's whole scratchpad: no --offset");
  if (!o.copy && o.chip && o.chip->family != ds2430::kFamilyCode) return Fail("--no-copy is for the DS2430");
  if (o.port.empty()) return Fail("no port: give --port NAME (or set CORVALEN_PORT)");
  return Parsed::kRun;
}

Parsed Parser::JobWords() {
  o.command = Command::kJob;
  o.command_named = true;
  static const std::map<std::string, JobAction> actions = {
      {"create", JobAction::kCreate}, {"import", JobAction::kImport},
      {"status", JobAction::kStatus}, {"export", JobAction::kExport}};
  auto action = words.size() > 1 ? actions.find(words[1]) : actions.end();
  if (action == actions.end()) return Fail("job takes create, import, status or export");
  o.job_action = action->second;
  const bool import = o.job_action == JobAction::kImport, create = o.job_action == JobAction::kCreate;
  if (words.size() < 3) return Fail("job " + words[1] + " needs the job: a file, or a postgresql:// address");
  if (!o.job.empty()) return Fail("--job goes with program (and JOB with the job command)");
  o.job = words[2];
  if (import) {
    if (words.size() < 4) return Fail("job import needs the FILE to import");
    o.job_file = words[3];
  }
  if (words.size() > (import ? 4u : 3u)) return Fail("unexpected " + words[import ? 4 : 3]);
  if (create) {
    const int sources = !o.data_template.empty() + !o.csv.empty();
    if (sources > 1) return Fail("job create takes the data as --template or --csv, one of them");
    if (sources == 0 && o.register_template.empty()) return Fail("job create needs --template, --csv or --register");
    if (o.lock && o.register_template.empty() && o.csv.empty())
      return Fail("--lock locks the DS2430's register: give it with --register (or in --csv)");
    if (o.count && o.data_template.empty() && o.register_template.empty())
      return Fail("--count counts a template's items; a CSV's rows are its items");
    if (o.hex || !o.input.empty()) return Fail("job create takes no fixed bytes: a template of hex bytes is the same");
  } else {
    for (const OptionRow* row : given) {
      if (row->commands == kEveryCommand) continue;
      if (row->commands & kJob) return Fail(row->name + " goes with job create");
    }
  }
  if (o.format_given && !import && (!create || o.csv.empty())) return Fail("--format goes with a CSV's files");
  if (o.ports.size() > 1) return Fail("several --port go with program alone");
  return OptionsGoWith(Command::kJob);
}

Parsed Parser::Run() {
  bool operands_only = false;  // past "--"
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!operands_only && a == OptionTable::kEndOfOptions) {
      operands_only = true;
    } else if (!operands_only && a == "help" && words.empty()) {
      requests.help = true;
    } else if (!operands_only && OptionTable::IsOption(a)) {
      const OptionRow* row = nullptr;
      if (const Result<void> taken = table.Take(args, &i, &row); !taken.ok()) return Fail(taken.reason());
      if (requests.version) return Parsed::kVersion;
      if (std::find(given.begin(), given.end(), row) == given.end()) given.push_back(row);
    } else {
      if (words.empty()) first_word = i;
      words.push_back(a);
    }
  }
  if (requests.help) {
    auto topic = words.empty() ? kCommandHelp.end() : kCommandHelp.find(words[0]);
    if (!words.empty() && topic == kCommandHelp.end()) {
      o.command = Command::kScan;
      return Fail("no help on " + words[0] + ": no such command");
    }
    text = topic == kCommandHelp.end() ? UsageText() : topic->second;
    return Parsed::kHelp;
  }
  return Words();
}

}  // namespace

namespace {

// What the environment gives: the port, the adapter.
Parsed FromEnvironment(Options* o, std::string* text) {
  if (std::optional<std::string> port = EnvironmentVariable("CORVALEN_PORT")) o->port = *port;
  if (std::optional<std::string> adapter = EnvironmentVariable("CORVALEN_ADAPTER"); adapter && !adapter->empty()) {
    std::optional<AdapterChoice> choice = ParseAdapterChoice(*adapter);
    if (!choice) {
      *text = "CORVALEN_ADAPTER is " + *adapter + ": it takes " + AdapterChoicesText();
      return Parsed::kError;
    }
    o->adapter = *choice;
    o->adapter_given = true;
  }
  return Parsed::kRun;
}

}  // namespace

Parsed ParseCommandLine(const std::vector<std::string>& args, Options* options, std::string* text) {
  if (Parsed p = FromEnvironment(options, text); p != Parsed::kRun) return p;
  Parser parser(args, *options, *text);
  return parser.Run();
}

Parsed ParseSteps(const std::vector<std::string>& args, std::vector<Options>* steps, std::string* text) {
  // Past "--" every word is an operand, a "+" too.
  std::vector<std::vector<std::string>> parts(1);
  bool operands_only = false;
  for (const std::string& a : args) {
    if (a == "+" && !operands_only) {
      parts.emplace_back();
      continue;
    }
    if (a == OptionTable::kEndOfOptions) operands_only = true;
    parts.back().push_back(a);
  }
  steps->assign(1, Options{});
  if (parts.size() == 1) return ParseCommandLine(args, &steps->back(), text);
  std::vector<std::string> shared;  // the options before the first command word
  for (size_t n = 0; n < parts.size(); ++n) {
    if (n > 0) steps->emplace_back();
    Options& o = steps->back();
    std::vector<std::string> words = shared;
    words.insert(words.end(), parts[n].begin(), parts[n].end());
    if (Parsed p = FromEnvironment(&o, text); p != Parsed::kRun) return p;
    Parser parser(words, o, *text);
    const Parsed p = parser.Run();
    const std::string step = "step " + std::to_string(n + 1) + ": ";
    if (p == Parsed::kHelp || p == Parsed::kVersion) {
      *text = "--help, help and --version go alone, not in a run of steps";
      return Parsed::kError;
    }
    if (p == Parsed::kError) {
      *text = step + *text;
      return p;
    }
    if (n == 0) shared.assign(parts[0].begin(), parts[0].begin() + static_cast<std::ptrdiff_t>(parser.first_word));
    if (o.command == Command::kProgram || o.command == Command::kJob || o.command == Command::kFirmware ||
        o.command == Command::kPorts || o.command == Command::kCompletion) {
      *text = step + (o.command != Command::kProgram ? std::string(CommandName(o.command)) + " runs alone"
                                                 : "program runs alone: it takes chip after chip until it stops");
      return Parsed::kError;
    }
    const Options& first = steps->front();
    if (o.port != first.port || o.adapter != first.adapter || o.boot_wait_ms != first.boot_wait_ms ||
        o.quiet != first.quiet || o.verbose != first.verbose || o.gateway_mode != first.gateway_mode ||
        o.fast_baud != first.fast_baud || o.overdrive != first.overdrive || o.vpp != first.vpp) {
      *text = step + "--port, --adapter, --gateway-mode, --fast-baud, --no-overdrive, --vpp, --boot-wait, --quiet and --verbose go "
                     "before the first command, for every step";
      return Parsed::kError;
    }
  }
  return Parsed::kRun;
}

const char* CommandName(Command command) {
  switch (command) {
    case Command::kScan: return "scan";
    case Command::kRead: return "read";
    case Command::kWrite: return "write";
    case Command::kVerify: return "verify";
    case Command::kInfo: return "info";
    case Command::kRegisterRead: return "register read";
    case Command::kRegisterWrite: return "register write";
    case Command::kStatus: return "status";
    case Command::kProgram: return "program";
    case Command::kJob: return "job";
    case Command::kFirmware: return "firmware";
    case Command::kPorts: return "ports";
    case Command::kCompletion: return "completion";
  }
  return "";
}

std::vector<std::string> CommandWords() {
  return {"scan", "info", "read", "write", "verify", "register", "status", "program", "job", "firmware", "ports",
          "completion", "help"};
}

std::vector<std::string> AdapterTypedWords() {
  // Each adapter by the first word a user types for it, then auto.
  std::vector<std::string> words;
  for (const AdapterEntry& row : AdapterTable()) {
    if (row.named()) words.emplace_back(row.words[0]);
  }
  words.push_back("auto");
  return words;
}

std::vector<OptionRow> OptionList() {
  static Options o;
  static Requests r;
  return OptionRows(o, r);
}

std::string HelpText(const std::string& topic) {
  if (topic.empty()) return UsageText();
  const auto found = kCommandHelp.find(topic);
  return found == kCommandHelp.end() ? std::string() : found->second;
}

std::string HelpPointer(const Options& options) {
  if (!options.command_named) return "Try 'corvalen-cli --help'.";
  const std::string name = CommandName(options.command);
  return "Try 'corvalen-cli help " + name.substr(0, name.find(' ')) + "'.";
}

}  // namespace corvalen::cli
