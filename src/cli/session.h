// One connection of corvalen-cli to the gateway: the port, the set-up
// packet, the board's boot time, the search and the choice of device, and
// the words for whatever fails on the way.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "core/chip_memory.h"
#include "core/adapters.h"
#include "core/gateway.h"
#include "core/chips.h"
#include "core/ds2430.h"
#include "core/search.h"
#include "emulator/sim_port.h"
#include "jobs/connect.h"
#include "jobs/write_job.h"
#include "os/real_clock.h"

namespace corvalen::cli {

// A device on the bus and the chip its family names; null for a family
// this tool does not know.
struct Device {
  RomCode rom{};
  const ChipDescription* chip = nullptr;
};

// What Open answers while the steps are being prepared: every check before
// the port passed.
constexpr int kExitPrepared = -1;

inline Device DeviceOf(const RomCode& rom) { return {rom, ChipForFamily(rom[0])}; }
// "2D5A1B000000000C  DS2431/DS28E07", "28...  unknown family 28": a device
// as lists and messages name it.
std::string DeviceText(const RomCode& rom);

class Session {
 public:
  Session(const Options& options, Console& console, Clock& clock);
  // Leaves a framed gateway at the rate it was found at.
  ~Session();

  // The next step of a run on this connection: its options from here on.
  void NextStep(const Options& options) { options_ = &options; }
  // Every step is first run as far as its port would open: its operands,
  // files and consents are checked and nothing reaches the bus. Meanwhile
  // Open answers kExitPrepared.
  void SetPreparing(bool preparing, size_t steps) {
    preparing_ = preparing;
    steps_ = steps;
  }
  bool preparing() const { return preparing_; }
  bool several_steps() const { return steps_ > 1; }
  // A step's FILE (standard input included) or --hex, read once for the run.
  int Input(const Options& o, std::vector<uint8_t>* bytes);
  // Consent a step was given before its turn: for the lock, for protection.
  bool& Consented(const Options& o, const std::string& what) { return consents_[{&o, what}]; }

  // Opens the port, sends the set-up packet and leaves the board its boot
  // time. kExitOk, or the exit code after saying what failed. From here to
  // the end of the session idle processors stay out of deep sleep, when
  // allowed (not while a question waits for its answer before). Once open,
  // later steps go on over the same connection.
  int Open();
  // The bus master for what answered on the port (after Open).
  BusMaster& bus() { return *bus_; }
  const BusConnection& connection() const { return connection_; }
  Console& console() { return console_; }

  // Every device on the bus, in search order: a search every call. Codes
  // that failed their CRC are passed over into `bad` and named on stderr;
  // the devices after them are found all the same.
  int Scan(std::vector<RomCode>* found, std::vector<RomCode>* bad);
  // The good codes from the session's one search: the steps of a run share it.
  int Found(std::vector<RomCode>* found);
  // The codes that search passed over for their CRC (after Found).
  const std::vector<RomCode>& bad_codes() const { return bad_codes_; }
  // Whether --rom, when given, names a chip the command works on: a DS2430
  // for `ds2430_command` (named in the message), else any chip this tool
  // knows. kExitOk, or the exit code after saying why not. Needs no port.
  int CheckRom(const std::string& ds2430_command = {});
  // The device named by --rom (it must answer the search and be a chip this
  // tool knows), or --index (the Nth in scan order, from 1), else the one
  // such chip on the bus.
  int Choose(Device* device);
  // The same among DS2430s, for `command`, which works on the DS2430 alone.
  int ChooseDs2430(RomCode* rom, const std::string& command);
  // write --all: every device of `chip`, or of the one kind of chip on the
  // bus when `chip` is null (several kinds are refused); `*chosen` says
  // which. Devices of other chips and families are named and skipped.
  int DevicesOf(const ChipDescription* chip, std::vector<Device>* devices, const ChipDescription** chosen);

  // Whether `rom` still answers the search; true when the link cannot tell
  // (its failure shows in the next step).
  bool StillThere(const RomCode& rom);
  // Bytes that could have come from an empty bus (all FF) prove nothing: the
  // chip must still answer after them. kExitOk, or kExitNoDevice after
  // saying, under `step`, that the chip has gone.
  int ConfirmAnswered(const RomCode& rom, const std::vector<uint8_t>& bytes, const std::string& step);
  // After bytes that differ from what they should be: kExitOk while the chip
  // answers the search, else kExitNoDevice after saying that it has gone.
  int ConfirmPresent(const RomCode& rom, const std::string& step);
  // The same for several reads with one search after the last of them:
  // NoteRead each, then ConfirmReads.
  void NoteRead(const std::vector<uint8_t>& bytes);
  int ConfirmReads(const RomCode& rom, const std::string& step);

  // Says which step failed and how; returns the exit code it calls for.
  int Failed(const std::string& step, OpResult r);
  // The same for a chip transaction, whose fault names the place (a page's
  // CRC, a refused copy) where the chip has one.
  // A chip that no longer answers the search for `rom` is said to have gone
  // (kExitNoDevice), whatever its bytes read as.
  int ChipFailed(const std::string& step, const RomCode& rom, const ChipDescription& chip, OpResult r,
                 const ChipFault& fault);
  // A write's failure on `rom`, at the step it stopped; a chip gone the same.
  int WriteFailed(const RomCode& rom, const ChipDescription& chip, const WriteOutcome& w);
  // What the last failure said after its step, for a log.
  const std::string& last_cause() const { return last_cause_; }
  // True once a step failed for the link itself: no later device can be reached.
  bool link_lost() const { return link_lost_; }
  // Puts a question on the terminal, with idle processors let sleep while
  // the answer is awaited.
  bool Ask(const std::string& question);
  // Progress of a transaction under `what`, on a terminal.
  ProgressSink Progress(const std::string& what);

 private:
  // Opens --port as a USB device for a DS2490; kExitOk or what failed, said.
  int OpenUsb();
  // Opens the I2C device --port names (SIM: the built-in DS2482) on the
  // connection; an exit code.
  int OpenI2c();
  // The devices a command may choose, and its words for them.
  struct Kind {
    bool (*fits)(const RomCode&);
    std::string one, several;  // "DS2430", "DS2430 devices"
    std::string note;          // after "no DS2430 on the bus"
    std::string not_one;       // after "device 2, <code>, "
  };
  // The device --rom or --index names among those `kind` takes, else the
  // one such device on the bus.
  int ChooseAmong(const Kind& kind, RomCode* rom);
  // --index: the Nth of `found`, or the exit code after saying why not.
  int ByIndex(const std::vector<RomCode>& found, RomCode* rom);
  // Whether `r`, a result a chip that left the bus gives too, came from one
  // that did: a search for `rom` finds nobody with its code.
  bool LeftTheBus(const RomCode& rom, OpResult r);
  // Says under `step` that the chip has gone; kExitNoDevice.
  int Gone(const std::string& step, const ChipDescription& chip, OpResult r, const ChipFault& fault);
  // After --boot-wait 0 on a board that resets when its port opens: its
  // boot loader's answers to packets that ask for none, said as such.
  bool HeardBootLoader();

  const Options* options_;
  Console& console_;
  emu::SimGateway sim_;
  Connection link_;
  std::unique_ptr<BusMaster> bus_;
  BusConnection connection_;
  std::unique_ptr<ShallowIdle> shallow_idle_;
  bool link_lost_ = false;
  bool open_ = false;
  int board_boot_ms_ = 0;                     // what the port's board needs, had it been waited for
  int64_t opened_at_us_ = 0;
  std::optional<std::vector<RomCode>> found_;  // the session's search
  std::vector<RomCode> bad_codes_;             // the codes it passed over for their CRC
  std::string last_cause_;
  bool named_rom_answered_ = false;  // the pass for --rom's code found it
  bool unconfirmed_ = false;  // a read since the last search gave bytes all FF
  bool preparing_ = false;
  size_t steps_ = 1;
  std::map<const Options*, std::vector<uint8_t>> inputs_;
  std::map<std::pair<const Options*, std::string>, bool> consents_;
};

}  // namespace corvalen::cli
