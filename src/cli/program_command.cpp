#include "cli/program_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/command_io.h"
#include "cli/job_data.h"
#include "cli/memory_commands.h"
#include "os/file_io.h"
#include "core/chip_memory.h"
#include "core/hex_text.h"
#include "core/presence.h"
#include "core/search.h"
#include "jobs/job_store.h"
#include "jobs/register_job.h"
#include "jobs/write_job.h"
#include "os/folders.h"
#include "os/terminal.h"

namespace corvalen::cli {
namespace {

constexpr int kRegisterSize = ds2430::kAppRegisterSize;
// How often a station waiting for a chip looks whether the job still has
// something to give.
constexpr int64_t kJobLookUs = 1000000;

// One line of the audit log: a chip taken, or the run's end.
struct Record {
  std::string time, port, index, rom, chip, data, reg, backup, verify, lock, status, result, detail;
  std::string backup_crc32;  // the job's record keeps it beside the backup's paths
};

// For the tests of a station that dies with a chip in hand, and of one
// that stalls: CORVALEN_TEST_HALT=POINT ends the process at once, with no
// word and nothing closed (as kill -9 would), when a chip's programme
// reaches POINT: "claimed" (nothing done yet), "backup" (kept, nothing
// written), "written" (the data on the chip), "record" (the chip done, its
// record not yet in the job). POINT:MS stalls it there MS milliseconds.
void HaltForTests(const char* point) {
  static const char* halt = std::getenv("CORVALEN_TEST_HALT");
  if (!halt) return;
  const std::string at = halt;
  const size_t colon = at.find(':');
  if (at.substr(0, colon) != point) return;
  if (colon == std::string::npos) std::_Exit(137);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(at.c_str() + colon + 1)));
}

std::string NowText() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return stamp;
}

std::string HexOf(const std::optional<std::vector<uint8_t>>& bytes) {
  std::string s;
  if (bytes) {
    for (uint8_t b : *bytes) s += HexText(b);
  }
  return s;
}

// The audit log, appended to and flushed a record at a time, so that a run
// that is stopped (or dies) leaves every finished chip in it. JSON lines
// when the name ends in .json or .jsonl, else CSV with a header on a new file.
class AuditLog {
 public:
  ~AuditLog() {
    if (file_) std::fclose(file_);
  }
  std::string Open(const std::string& path) {
    if (path.empty()) return {};
    auto ends = [&](const std::string& tail) {
      return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };
    json_ = ends(".json") || ends(".jsonl");
    if (FileStatus s = OpenFileToAppend(path, &file_); !s.ok()) {
      return "cannot open the log " + path + " to append to it: " + s.Reason();
    }
    // Unbuffered: a record goes out whole in one write, or is cut off again.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    std::fseek(file_, 0, SEEK_END);
    if (!json_ && std::ftell(file_) == 0) {
      return Put("time,port,index,rom,chip,data,register,backup,verify,lock,status,result,detail\n");
    }
    return {};
  }
  std::string Write(const Record& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return {};
    return Put(Line(r, json_) + "\n");
  }
  // The record as a line of the log: CSV, or a JSON object.
  std::string Line(const Record& r, bool json) const {
    const std::vector<std::pair<const char*, std::string>> fields = {
        {"time", r.time},     {"port", r.port},     {"index", r.index},   {"rom", r.rom},
        {"chip", r.chip},     {"data", r.data},    {"register", r.reg},  {"backup", r.backup},
        {"verify", r.verify}, {"lock", r.lock},    {"status", r.status}, {"result", r.result},
        {"detail", r.detail}};
    std::string line;
    for (const auto& [name, value] : fields) {
      if (json) {
        line += (line.empty() ? "{" : ", ") + Json(name) + ": " + Json(value);
      } else {
        line += (line.empty() ? "" : ",") + CsvCell(value);
      }
    }
    return json ? line + "}" : line;
  }

 private:
  // A record is written whole or not at all: what a full disk let through
  // of it is cut off again, so that the next record never joins a cut one.
  std::string Put(const std::string& text) {
    std::fseek(file_, 0, SEEK_END);
    const long end = std::ftell(file_);
    if (std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0) return {};
    const int error = errno;
    std::clearerr(file_);
    const std::string why = "cannot write to the log: " + std::string(std::strerror(error));
    if (end < 0 || !TruncateFile(file_, end).ok()) return why + "; its last record may be cut short";
    return why;
  }
  std::FILE* file_ = nullptr;
  bool json_ = false;
  std::mutex mutex_;  // the stations of several ports write one log
};

// What the stations of one run share: the job, the log, the count.
struct StationShared {
  JobStore* store = nullptr;
  std::string station;   // the job's record names it
  // Where a record goes that the job could not take: beside the job, else
  // (a full disk under it) in the current folder.
  std::vector<std::string> spills;
  AuditLog log;
  std::mutex mutex;
  int taken = 0;         // chips taken on every port, for --count
  std::atomic<bool> over{false};  // the job has nothing left, or could not be reached
  std::string over_why;
};

class Station {
 public:
  Station(Session& s, const Options& o, Clock& clock, StationShared& shared)
      : session_(s), options_(o), console_(s.console()), clock_(clock), shared_(shared) {}
  // The job's data and its fit, checked before any port opens.
  int Prepare();
  // The same job as `other`'s, read once for every port.
  void TakeJobFrom(const Station& other) {
    data_template_ = other.data_template_;
    register_template_ = other.register_template_;
    table_ = other.table_;
    fixed_ = other.fixed_;
    has_fixed_ = other.has_fixed_;
  }
  int Run();
  // --dry-run: the chips on the bus now, each shown what the station would
  // give it (the chips in bus order taking the first items), nothing written.
  int DryRun();

 private:
  // The chip's data and register for the `index`th item (from 1), or why
  // there are none; the job's own items aside.
  std::string ItemFor(const Device& d, int index, std::optional<std::vector<uint8_t>>* data,
                      std::optional<std::vector<uint8_t>>* reg) const;
  // What Program would change on the chip, shown; why not, as Program says it.
  std::string ShowChanges(const Device& d, const std::vector<uint8_t>* data, const std::vector<uint8_t>* reg);
  int LoadJob();
  // A job that fits no chip it may meet, or locks a register it does not
  // give, is refused before the port opens rather than chip by chip.
  int CheckJob();
  // One chip, from its data to its log record. kExitOk, kExitSomeFailed for
  // a chip that failed, or the exit code that ends the run.
  int ProgramAndRecord(const Device& d);
  // Why the chip failed; `rc` the exit code its step gave.
  std::string Program(const Device& d, const std::vector<uint8_t>* data, const std::vector<uint8_t>* reg,
                      Record* rec);
  // "writing failed: refused the copy to page 0 (...)": what failed and the
  // cause the terminal was shown, for the chip's line and its record.
  std::string FailureWithCause(const std::string& what) const {
    return session_.last_cause().empty() ? what : what + ": " + session_.last_cause();
  }
  // What is on the bus now; `bad` gets the codes whose CRC failed.
  std::string PollBus(std::vector<RomCode>* found, std::vector<RomCode>* bad, bool* settled);
  // A code whose CRC failed, named and logged once while it stays.
  int Refuse(const RomCode& code);
  void WaitBeforeNextPoll();
  void ShowCount(const std::string& what);
  // A note on the run: a result line, or with --json (whose standard output
  // holds the chips' objects alone) a line on standard error.
  void ShowNote(const std::string& text) { options_.json ? console_.Error(text) : console_.Result(text); }

  // A chip the job has recorded as done: checked against what it got.
  int CheckDone(const Device& d, const JobRecord& prior);
  // An item an earlier claim may have put on the chip: true when the chip
  // holds all of it (its data, its register, the lock it was to get), with
  // `rec` saying so; false, with nothing written, when it is to be
  // programmed again.
  bool HoldsItem(const Device& d, const std::optional<std::vector<uint8_t>>& data,
                 const std::optional<std::vector<uint8_t>>& reg, Record* rec);
  // The job told that the claim's bytes go to the chip now; why not, when
  // nothing may be written.
  std::string MarkWriting(const Device& d);
  // The job's end of the chip's item, with its record; a record the job
  // could not take goes to the spill file. kExitOk, kExitSomeFailed when the
  // claim was taken over (`rec` is then the chip's failure), or kExitFile.
  int FinishItem(const JobItem& item, ItemOutcome outcome, Record* rec);
  // The chip's result line (with --json, its record's object).
  void ShowLine(const Device& d, int index, bool data, bool reg, bool held, const Record& rec);
  JobRecord ForJob(const Record& rec) const;
  bool CountReached() {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    return options_.count && shared_.taken >= *options_.count;
  }
  int WriteLog(const Record& rec);

  Session& session_;
  const Options& options_;
  Console& console_;
  Clock& clock_;
  StationShared& shared_;
  bool written_ = false;                   // bytes went to the chip in hand
  const JobItem* claim_ = nullptr;         // the job's item for the chip in hand
  bool claim_lost_ = false;                // ...taken over before anything was written
  bool job_lost_ = false;                  // the job could not be reached for it
  DataTemplate data_template_, register_template_;
  DataTable table_;
  std::vector<uint8_t> fixed_;
  bool has_fixed_ = false;
  int good_ = 0, failed_ = 0;
  std::vector<RomCode> done_;
  std::vector<RomCode> bad_present_;       // codes that failed their CRC, named while they stay
  bool several_before_ = false;            // the last poll saw more than one answer, or a bad one
  std::optional<RomCode> lone_bad_;        // ...which a search showed to be one code that fails its CRC
  bool log_failed_ = false;
};

int Station::LoadJob() {
  if (!options_.data_template.empty()) {
    if (const Result<void> parsed = data_template_.Parse(options_.data_template); !parsed.ok()) {
      console_.Error("--template: " + parsed.reason());
      return kExitUsage;
    }
  }
  if (!options_.register_template.empty()) {
    if (const Result<void> parsed = register_template_.Parse(options_.register_template); !parsed.ok()) {
      console_.Error("--register: " + parsed.reason());
      return kExitUsage;
    }
  }
  if (!options_.csv.empty()) {
    if (const Result<void> loaded = table_.Load(options_.csv, options_.format, options_.offset.value_or(0));
        !loaded.ok()) {
      console_.Error(loaded.reason());
      return kExitFile;
    }
  }
  if (options_.hex || !options_.input.empty()) {
    if (int rc = LoadInput(options_, console_, &fixed_); rc != kExitOk) return rc;
    has_fixed_ = true;
  }
  return kExitOk;
}

int Station::CheckJob() {
  if (options_.lock && register_template_.empty()) {
    for (const auto& [key, row] : table_.Rows()) {
      if (row->reg) continue;
      console_.Error("--lock locks each chip's register, but " + options_.csv + " gives none for " + key +
                     ": give it there, or with --register");
      return kExitUsage;
    }
  }
  const int offset = options_.offset.value_or(0);
  const bool has_register = !register_template_.empty() || options_.lock;
  // The data sizes the job gives a chip, where they do not depend on it.
  std::vector<size_t> sizes;
  if (has_fixed_) sizes.push_back(fixed_.size());
  for (const auto& [key, row] : table_.Rows()) {
    if (row->data) sizes.push_back(row->data->size());
  }
  auto fits = [&](const ChipDescription& chip) {
    if (chip.access == ChipAccess::kAddOnly && !options_.vpp) return false;
    if (has_register && chip.access != ChipAccess::kDs2430) return false;
    const int end = WritableEnd(chip);
    if (!data_template_.empty()) {
      std::vector<uint8_t> bytes;
      if (offset >= chip.memory_size ||
          !data_template_.Fill(0, RomCode{}, TodayUtc(), chip.memory_size - offset, &bytes).ok()) {
        return offset < end;
      }
      return !bytes.empty() && offset + static_cast<int>(bytes.size()) <= end;
    }
    if (sizes.empty()) return true;  // the register alone
    return std::any_of(sizes.begin(), sizes.end(), [&](size_t n) { return offset + static_cast<int>(n) <= end; });
  };
  if (options_.chip) {
    if (fits(*options_.chip)) return kExitOk;
    console_.Error(std::string("the job can fit no ") + options_.chip->name + ": " +
                   (options_.chip->access == ChipAccess::kAddOnly && !options_.vpp
                        ? "programming it needs the 12 V pulse of an adapter said to have its supply (--vpp)"
                    : has_register && options_.chip->access != ChipAccess::kDs2430
                        ? "it has no application register"
                        : "its data from " + AddressText(offset) + " runs past the end of its writable memory (" +
                              AddressText(WritableEnd(*options_.chip)) + ")"));
    return kExitUsage;
  }
  for (const ChipDescription& chip : KnownChips()) {
    if (fits(chip)) return kExitOk;
  }
  console_.Error("the job fits no chip: its data from " + AddressText(offset) +
                 " runs past the end of every chip's writable memory");
  return kExitUsage;
}

std::string Station::Program(const Device& d, const std::vector<uint8_t>* data, const std::vector<uint8_t>* reg,
                             Record* rec) {
  const ChipDescription& chip = *d.chip;
  const std::string id = RomHex(d.rom);
  const bool ds2430 = chip.access == ChipAccess::kDs2430;
  const int offset = options_.offset.value_or(0);
  if (chip.access == ChipAccess::kAddOnly && !session_.bus().CanProgramPulse())
    return "programming it needs a 12 V pulse: " + session_.bus().PulseRefusal();
  if (reg && !ds2430) return std::string("a ") + chip.name + " has no application register";
  if (options_.lock && !reg) return "--lock, but no register to lock: nothing written";
  if (reg && reg->size() != kRegisterSize)
    return "the register takes " + std::to_string(kRegisterSize) + " bytes, not " + std::to_string(reg->size());
  if (data && (data->empty() || offset + static_cast<int>(data->size()) > chip.address_space))
    return std::to_string(data->size()) + " bytes from " + AddressText(offset) + " do not fit the " + chip.name;

  // A locked register would take nothing: nothing is written to the chip.
  uint8_t status = 0;
  auto take_status = [&](int, uint8_t b) { status = b; };
  if (ds2430) {
    if (OpResult r = ReadStatusRegister(session_.bus(), d.rom, take_status, nullptr); r != OpResult::kOk) {
      session_.Failed(id + ": reading the status", r);
      return FailureWithCause("reading the status failed");
    }
    rec->status = HexText(status);
    if (reg && status == ds2430::kStatusLocked) {
      rec->result = "locked";
      return "the register is locked (status FC): it cannot be written again";
    }
  }

  // Backups of what is rewritten: a DS2430's whole memory, else whole rows.
  const WritePlan plan = PlanWrite(chip, offset, data ? static_cast<int>(data->size()) : 0);
  std::vector<uint8_t> before;
  if (options_.backup) {
    // Both read first, then one search confirms whichever read FF bytes,
    // and only then are they kept.
    std::vector<uint8_t> old;
    if (data && ReadForBackup(session_, d, plan.first, plan.last - plan.first, id + ": reading for the backup", &before,
                              false) != kExitOk) {
      return FailureWithCause("reading for the backup failed");
    }
    if (reg) {
      old.assign(kRegisterSize, 0);
      auto into = [&](int k, uint8_t b) { old[k] = b; };
      if (OpResult r = ReadAppRegister(session_.bus(), d.rom, into, nullptr); r != OpResult::kOk) {
        session_.Failed(id + ": reading the register for the backup", r);
        return FailureWithCause("reading for the backup failed");
      }
      session_.NoteRead(old);
    }
    if (session_.ConfirmReads(d.rom, id + ": reading for the backup") != kExitOk)
      return FailureWithCause("reading for the backup failed");
    std::vector<std::string> paths;
    if (data) paths.push_back(SaveBackup(options_, console_, d.rom, BackupName(chip, plan), before));
    if (reg) paths.push_back(SaveBackup(options_, console_, d.rom, "register", old));
    for (const std::vector<uint8_t>* bytes : {data ? &before : nullptr, reg ? &old : nullptr}) {
      if (!bytes) continue;
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(Crc32(*bytes)));
      rec->backup_crc32 += (rec->backup_crc32.empty() ? "" : ";") + std::string(crc);
    }
    for (const std::string& p : paths) {
      if (p.empty()) return "the backup could not be saved";
      rec->backup += (rec->backup.empty() ? "" : ";") + p;
    }
  }
  HaltForTests("backup");
  if (data || reg) {
    if (std::string why = MarkWriting(d); !why.empty()) return why;
  }

  // The data, rewritten while its copy does not take, up to --retries more times.
  if (data) {
    // With the backup at hand the read back covers the rows the chip rewrote.
    const std::vector<uint8_t> wanted = before.empty() ? *data : AfterWrite(plan, before, *data);
    const int start = before.empty() ? offset : plan.first;
    const ProtectionConsent consent = options_.yes ? ProtectionConsent::kGiven : ProtectionConsent::kWithheld;
    for (int attempt = 0;; ++attempt) {
      written_ = true;
      if (const WriteOutcome w =
              RunWrite(session_.bus(), chip, d.rom, plan, *data, consent, true, session_.Progress("writing"));
          !w.ok()) {
        const bool gone = session_.WriteFailed(d.rom, chip, w) == kExitNoDevice;
        if (w.step == WriteStep::kCopy) return FailureWithCause("the copy failed");
        if (w.result == OpResult::kNeedsConsent) return "the data would set protection; give --yes to allow it";
        if (gone || !w.ChipLayer() || w.result != OpResult::kCopyRefused || attempt >= options_.retries)
          return FailureWithCause("writing failed");
        ShowNote(id + (w.fault.unconfirmed ? " the copy was not confirmed" : " the copy was refused") +
            "; writing again (retry " + std::to_string(attempt + 1) + " of " +
            std::to_string(options_.retries) + ")");
        continue;
      }
      HaltForTests("written");
      const int rc = VerifyWrite(session_, d, start, wanted, true);
      if (rc == kExitOk) break;
      rec->verify = "failed";
      if (rc != kExitVerify) return FailureWithCause("reading back failed");
      if (attempt >= options_.retries)
        return "verify failed" +
               (options_.retries ? " after " + std::to_string(options_.retries + 1) + " writes" : std::string());
      ShowNote(id + " writing again (retry " + std::to_string(attempt + 1) + " of " + std::to_string(options_.retries) +
                       ")");
    }
    rec->verify = "ok";
  }

  if (reg) {
    written_ = true;
    // The status is read below, for every DS2430 the station takes.
    const RegisterOutcome w = RunRegisterWrite(
        session_.bus(), d.rom, {*reg, options_.lock, true, false}, session_.Progress("writing the register"), nullptr,
        [&](const std::vector<uint8_t>& got) {
          return session_.ConfirmAnswered(d.rom, got, id + ": verifying the register") == kExitOk;
        });
    if (w.result != OpResult::kOk && w.step == RegisterStep::kWrite) {
      session_.Failed(id + ": writing the register", w.result);
      return FailureWithCause("writing the register failed");
    }
    if (w.result != OpResult::kOk) session_.Failed(id + ": verifying the register", w.result);
    if (w.result != OpResult::kOk || w.unanswered) return FailureWithCause("reading the register back failed");
    if (!w.matches) {
      rec->verify = "failed";
      return "the register reads " + HexOf(w.read_back) + ", not " + HexOf(*reg);
    }
    if (rec->verify.empty()) rec->verify = "ok";
  }

  if (ds2430) {
    if (OpResult r = ReadStatusRegister(session_.bus(), d.rom, take_status, nullptr); r != OpResult::kOk) {
      session_.Failed(id + ": reading the status", r);
      return FailureWithCause("reading the status failed");
    }
    rec->status = HexText(status);
    if (options_.lock && status != ds2430::kStatusLocked)
      return "the status reads " + HexText(status) + ": the lock did not take";
  }
  if (options_.lock && reg) rec->lock = "locked";
  return {};
}

std::string Station::ItemFor(const Device& d, int index, std::optional<std::vector<uint8_t>>* data,
                             std::optional<std::vector<uint8_t>>* reg) const {
  std::string why;
  const int room_data = d.chip->memory_size - options_.offset.value_or(0);
  if (!data_template_.empty()) {
    data->emplace();
    why = data_template_.Fill(index - 1, d.rom, TodayUtc(), room_data, &**data).reason();
  } else if (has_fixed_) {
    *data = fixed_;
  } else if (!options_.csv.empty()) {
    const ChipBytes* row = table_.Find(d.rom, index);
    if (!row) why = "no data for it in " + options_.csv;
    else {
      *data = row->data;
      *reg = row->reg;
    }
  }
  if (why.empty() && !register_template_.empty()) {
    reg->emplace();
    why = register_template_.Fill(index - 1, d.rom, TodayUtc(), kRegisterSize, &**reg).reason();
  }
  return why;
}

std::string Station::ShowChanges(const Device& d, const std::vector<uint8_t>* data, const std::vector<uint8_t>* reg) {
  const ChipDescription& chip = *d.chip;
  const std::string id = RomHex(d.rom);
  const int offset = options_.offset.value_or(0);
  if (chip.access == ChipAccess::kAddOnly) return "read only: programming it needs a 12 V pulse";
  if (reg && chip.access != ChipAccess::kDs2430) return std::string("a ") + chip.name + " has no application register";
  if (reg && reg->size() != kRegisterSize)
    return "the register takes " + std::to_string(kRegisterSize) + " bytes, not " + std::to_string(reg->size());
  if (data && (data->empty() || offset + static_cast<int>(data->size()) > chip.address_space))
    return std::to_string(data->size()) + " bytes from " + AddressText(offset) + " do not fit the " + chip.name;
  if (reg) {
    uint8_t status = 0;
    auto take_status = [&](int, uint8_t b) { status = b; };
    if (OpResult r = ReadStatusRegister(session_.bus(), d.rom, take_status, nullptr); r != OpResult::kOk) {
      session_.Failed(id + ": reading the status", r);
      return FailureWithCause("reading the status failed");
    }
    if (status == ds2430::kStatusLocked) return "the register is locked (status FC): it cannot be written again";
  }
  if (data) {
    const WritePlan plan = PlanWrite(chip, offset, static_cast<int>(data->size()));
    std::vector<uint8_t> now;
    if (ReadRange(session_, d, offset, static_cast<int>(data->size()), false, id + ": reading", &now) != kExitOk)
      return FailureWithCause("reading failed");
    const std::vector<std::string> lines = ChangeLines(offset, now, *data);
    console_.Result(id + " " + std::to_string(data->size()) + " bytes from " + AddressText(offset) +
                    ": the write would change " + std::to_string(lines.size()) + " of them:");
    for (const std::string& line : lines) console_.Result(line);
    if (options_.backup) console_.Result(id + " would keep a backup as " + BackupPlace(options_, d.rom, BackupName(chip, plan)));
  }
  if (reg) {
    std::vector<uint8_t> now(kRegisterSize, 0);
    auto into = [&](int k, uint8_t b) { now[k] = b; };
    if (OpResult r = ReadAppRegister(session_.bus(), d.rom, into, nullptr); r != OpResult::kOk) {
      session_.Failed(id + ": reading the register", r);
      return FailureWithCause("reading the register failed");
    }
    const std::vector<std::string> lines = ChangeLines(0, now, *reg);
    console_.Result(id + " register: the write would change " + std::to_string(lines.size()) + " of " +
                    std::to_string(kRegisterSize) + " bytes:");
    for (const std::string& line : lines) console_.Result(line);
    if (options_.lock) console_.Result(id + " would lock the register for good (status FC)");
    if (options_.backup) console_.Result(id + " would keep a backup as " + BackupPlace(options_, d.rom, "register"));
  }
  return {};
}

int Station::DryRun() {
  if (int rc = session_.Open(); rc != kExitOk) return rc;
  std::vector<Device> devices;
  if (options_.all) {
    std::vector<RomCode> found;
    if (int rc = session_.Found(&found); rc != kExitOk) return rc;
    for (const RomCode& rom : found) devices.push_back(DeviceOf(rom));
  } else {
    Device d;
    if (int rc = session_.Choose(&d); rc != kExitOk) return rc;
    devices.push_back(d);
  }
  int rc = kExitOk, index = 0;
  for (const Device& d : devices) {
    const std::string id = RomHex(d.rom);
    if (!d.chip || (options_.chip && d.chip != options_.chip)) {
      console_.Result(id + " would be skipped");
      continue;
    }
    std::optional<std::vector<uint8_t>> data, reg;
    std::string why = ItemFor(d, ++index, &data, &reg);
    if (why.empty()) why = ShowChanges(d, data ? &*data : nullptr, reg ? &*reg : nullptr);
    if (!why.empty()) {
      console_.Error(id + " would fail: " + why);
      rc = session_.link_lost() ? kExitLink : kExitSomeFailed;
      if (session_.link_lost()) break;
    }
  }
  console_.Result("nothing written (--dry-run): no backup, no log record");
  return rc;
}

int Station::WriteLog(const Record& rec) {
  if (std::string e = shared_.log.Write(rec); !e.empty()) {
    console_.Error(e + " (" + options_.log + ")");
    log_failed_ = true;
    return kExitFile;
  }
  return kExitOk;
}

JobRecord Station::ForJob(const Record& r) const {
  JobRecord j;
  j.time = r.time;
  j.station = shared_.station;
  j.port = r.port;
  j.number = r.index.empty() ? 0 : std::stoll(r.index);
  j.rom = r.rom;
  j.chip = r.chip;
  j.data = r.data;
  j.reg = r.reg;
  j.backup = r.backup;
  j.backup_crc32 = r.backup_crc32;
  j.verify = r.verify;
  j.lock = r.lock;
  j.status = r.status;
  j.result = r.result;
  j.detail = r.detail;
  return j;
}

std::string Station::MarkWriting(const Device& d) {
  if (!shared_.store || !claim_) return {};
  const StoreStatus st = shared_.store->MarkWriting(*claim_, d.rom);
  if (st.ok()) return {};
  if (st.error == StoreError::kRefused) {
    claim_lost_ = true;
    return st.why + ": nothing was written";
  }
  job_lost_ = true;
  console_.Error("the job could not be reached: " + st.why + "; nothing was written to " + RomHex(d.rom));
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.over_why = "the job could not be reached";
  }
  shared_.over = true;
  return "the job could not be reached: nothing was written";
}

bool Station::HoldsItem(const Device& d, const std::optional<std::vector<uint8_t>>& data,
                        const std::optional<std::vector<uint8_t>>& reg, Record* rec) {
  const std::string id = RomHex(d.rom);
  const bool ds2430 = d.chip->access == ChipAccess::kDs2430;
  const int offset = options_.offset.value_or(0);
  if (data) {
    std::vector<uint8_t> got;
    if (data->empty() || offset + static_cast<int>(data->size()) > d.chip->memory_size ||
        ReadRange(session_, d, offset, static_cast<int>(data->size()), false, id + ": checking what it holds", &got) !=
            kExitOk ||
        got != *data)
      return false;
  }
  if (reg) {
    std::vector<uint8_t> got(kRegisterSize, 0);
    auto into = [&](int k, uint8_t b) { got[k] = b; };
    if (!ds2430 || ReadAppRegister(session_.bus(), d.rom, into, nullptr) != OpResult::kOk || got != *reg) return false;
    session_.NoteRead(got);
  }
  // FF bytes could have come from an empty bus.
  if (session_.ConfirmReads(d.rom, id + ": checking what it holds") != kExitOk) return false;
  if (ds2430) {
    uint8_t status = 0;
    auto take_status = [&](int, uint8_t b) { status = b; };
    if (ReadStatusRegister(session_.bus(), d.rom, take_status, nullptr) != OpResult::kOk) return false;
    if (options_.lock && reg && status != ds2430::kStatusLocked) return false;
    rec->status = HexText(status);
    if (options_.lock && reg) rec->lock = "locked";
  }
  rec->verify = "ok";
  rec->detail = "it held the item already (written by an earlier claim whose record was lost): not written again";
  return true;
}

int Station::FinishItem(const JobItem& item, ItemOutcome outcome, Record* rec) {
  const JobRecord j = ForJob(*rec);
  const StoreStatus st = shared_.store->Finish(item, outcome, j);
  if (st.ok()) return kExitOk;
  if (st.error == StoreError::kRefused) {
    // Another station has the item now: this chip's record says so.
    rec->result = "failed";
    rec->detail = st.why + "; this chip may hold its data: program it again";
    shared_.store->Note(ForJob(*rec));
    return kExitSomeFailed;
  }
  // The job cannot be reached: the record waits in the spill file for
  // `job import`, and the station stops.
  std::string kept;
  const char* how = outcome == ItemOutcome::kDone ? "done" : outcome == ItemOutcome::kFailed ? "failed" : "returned";
  std::string line;
  for (const std::string& cell :
       {std::to_string(item.id), item.token, std::string(how), std::to_string(j.number), j.time, j.station, j.port,
        j.rom, j.chip, j.data, j.reg, j.backup, j.backup_crc32, j.verify, j.lock, j.status, j.result, j.detail}) {
    line += CsvCell(cell) + ",";
  }
  line.back() = '\n';
  for (const std::string& spill : shared_.spills) {
    std::FILE* f = nullptr;
    if (!OpenFileToAppend(spill, &f).ok()) continue;
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    const std::string text = (end == 0 ? std::string("item,token,outcome,number,time,station,port,rom,chip,data,"
                                                     "register,backup,backup_crc32,verify,lock,status,result,detail\n")
                                       : std::string()) +
                             line;
    const bool whole = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    // No cut line for the import to stumble on.
    if (!whole && end >= 0 && !TruncateFile(f, end).ok()) console_.Error("a line of " + spill + " may be cut short");
    std::fclose(f);
    if (whole) {
      kept = spill;
      break;
    }
    if (end == 0) std::remove(spill.c_str());  // made just now, and empty
  }
  console_.Error("the job could not take the record of " + rec->rom + " (" + st.why + ")" +
                 (kept.empty() ? "; nor could a spill file: the record is in the log alone"
                               : ": it is kept in " + kept + "; give it to the job with 'corvalen-cli job import JOB " +
                                     kept + "'"));
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.over_why = "the job could not be reached";
  }
  shared_.over = true;
  return kExitFile;
}

int Station::CheckDone(const Device& d, const JobRecord& prior) {
  const std::string id = RomHex(d.rom);
  const std::string head = "#" + std::to_string(prior.number) + " " + id + " " + d.chip->name;
  std::string why;
  if (!prior.data.empty()) {
    const std::optional<std::vector<uint8_t>> wanted = ParseHexBytes(prior.data);
    std::vector<uint8_t> got;
    const int offset = options_.offset.value_or(0);
    if (!wanted) {
      why = "its record's data is no hex";
    } else if (ReadRange(session_, d, offset, static_cast<int>(wanted->size()), false, id + ": checking what it got",
                         &got) != kExitOk) {
      why = FailureWithCause("reading it failed");
    } else if (got != *wanted) {
      size_t k = 0;
      while (k < got.size() && got[k] == (*wanted)[k]) ++k;
      why = "it reads " + HexText(got[k]) + " at " + AddressText(offset + static_cast<int>(k)) + ", not the " +
            HexText((*wanted)[k]) + " it got";
    }
  }
  if (why.empty() && !prior.reg.empty() && d.chip->access == ChipAccess::kDs2430) {
    std::vector<uint8_t> got(kRegisterSize, 0);
    auto into = [&](int k, uint8_t b) { got[k] = b; };
    if (OpResult r = ReadAppRegister(session_.bus(), d.rom, into, nullptr); r != OpResult::kOk) {
      session_.Failed(id + ": checking its register", r);
      why = FailureWithCause("reading its register failed");
    } else if (HexOf(got) != prior.reg) {
      why = "its register reads " + HexOf(got) + ", not the " + prior.reg + " it got";
    }
  }
  const std::string where = " (" + prior.station + " " + prior.port + ", " + prior.time + ")";
  if (why.empty()) {
    ShowNote(head + ": in the job already" + where + " and holds what it got: not written again");
    return kExitOk;
  }
  ++failed_;
  Record rec;
  rec.time = NowText();
  rec.port = options_.port;
  rec.index = std::to_string(prior.number);
  rec.rom = id;
  rec.chip = d.chip->name;
  rec.lock = "no";
  rec.verify = "failed";
  rec.result = "failed";
  rec.detail = "in the job already as #" + std::to_string(prior.number) + where + ", but " + why;
  if (!options_.json) console_.Result(head + ": FAILED: " + rec.detail);
  else console_.Result(shared_.log.Line(rec, true));
  if (StoreStatus st = shared_.store->Note(ForJob(rec)); !st.ok())
    console_.Error("the job could not take the record: " + st.why);
  if (WriteLog(rec) != kExitOk) return kExitFile;
  return kExitSomeFailed;
}

int Station::ProgramAndRecord(const Device& d) {
  done_.push_back(d.rom);
  const std::string id = RomHex(d.rom);
  if (!d.chip || (options_.chip && d.chip != options_.chip)) {
    ShowNote(id + " skipped: " +
                     (d.chip ? std::string("a ") + d.chip->name + ", not a " + options_.chip->name
                             : "family " + HexText(d.rom[0]) + " is no memory chip this tool knows"));
    return kExitOk;
  }
  JobItem item;
  int index = 0;
  claim_ = nullptr;
  claim_lost_ = job_lost_ = false;
  if (shared_.store) {
    if (CountReached()) {
      done_.pop_back();
      return kExitOk;
    }
    ClaimKind kind = ClaimKind::kNone;
    JobRecord prior;
    if (StoreStatus st = shared_.store->Claim(d.rom, shared_.station, options_.port, &kind, &item, &prior); !st.ok()) {
      console_.Error("the job could not be reached: " + st.why + "; nothing was written to " + id);
      {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.over_why = "the job could not be reached";
      }
      shared_.over = true;
      return kExitFile;
    }
    switch (kind) {
      case ClaimKind::kDone:
        return CheckDone(d, prior);
      case ClaimKind::kHeld:
        ShowNote(id + " is claimed by another station, whose lease has not run out: not taken");
        return kExitOk;
      case ClaimKind::kNone: {
        done_.pop_back();
        std::lock_guard<std::mutex> lock(shared_.mutex);
        if (shared_.over_why.empty()) shared_.over_why = "the job has nothing left to give";
        shared_.over = true;
        return kExitOk;
      }
      case ClaimKind::kNoRow:
      case ClaimKind::kItem:
        break;
    }
    if (kind == ClaimKind::kItem) {
      claim_ = &item;
      HaltForTests("claimed");
    }
    std::lock_guard<std::mutex> lock(shared_.mutex);
    ++shared_.taken;
    index = static_cast<int>(item.number);
    if (kind == ClaimKind::kNoRow) index = 0;
  } else {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    index = ++shared_.taken;
  }
  Record rec;
  rec.time = NowText();
  rec.port = options_.port;
  rec.index = index ? std::to_string(index) : "";
  rec.rom = id;
  rec.chip = d.chip->name;
  rec.lock = "no";

  std::optional<std::vector<uint8_t>> data, reg;
  std::string why;
  const int room_data = d.chip->memory_size - options_.offset.value_or(0);
  if (shared_.store && index == 0) {
    why = "no data for it in the job";
  } else if (shared_.store && item.from_row && data_template_.empty() && !has_fixed_) {
    data = item.data;
    reg = item.reg;
    if (!register_template_.empty()) {
      reg.emplace();
      why = register_template_.Fill(index - 1, d.rom, TodayUtc(), kRegisterSize, &*reg).reason();
    }
  } else {
    why = ItemFor(d, index, &data, &reg);
  }
  (void)room_data;
  rec.data = HexOf(data);
  rec.reg = HexOf(reg);
  written_ = false;
  // An item whose bytes may be on the chip already is checked first.
  const bool held = why.empty() && claim_ && item.written && HoldsItem(d, data, reg, &rec);
  if (why.empty() && !held) why = Program(d, data ? &*data : nullptr, reg ? &*reg : nullptr, &rec);

  if (why.empty()) {
    ++good_;
    rec.result = "ok";
  } else {
    ++failed_;
    if (session_.link_lost()) {
      rec.result = "failed";
    } else if (rec.result != "locked" && index != 0 && !session_.StillThere(d.rom)) {
      rec.result = "gone";
      why = "it left the bus (" + why + ")";
    } else if (rec.result.empty()) {
      rec.result = "failed";
    }
    rec.detail = why;
  }
  // The job ends the item before the chip's line is shown: a claim taken
  // over meanwhile makes the chip's line and record a failure.
  if (shared_.store) {
    int rc = kExitOk;
    if (index == 0 || claim_lost_) {
      if (StoreStatus st = shared_.store->Note(ForJob(rec)); !st.ok())
        console_.Error("the job could not take the record of " + id + ": " + st.why);
    } else if (!job_lost_) {
      HaltForTests("record");
      rc = FinishItem(item, why.empty() ? ItemOutcome::kDone : written_ ? ItemOutcome::kFailed : ItemOutcome::kReturned,
                      &rec);
    }
    if (rc == kExitSomeFailed && why.empty()) {
      --good_;
      ++failed_;
      why = rec.detail;
    }
    if (rc == kExitFile || job_lost_) {
      ShowLine(d, index, data.has_value(), reg.has_value(), held, rec);
      WriteLog(rec);
      return kExitFile;
    }
  }
  ShowLine(d, index, data.has_value(), reg.has_value(), held, rec);
  if (WriteLog(rec) != kExitOk) return kExitFile;
  if (session_.link_lost()) return kExitLink;
  return why.empty() ? kExitOk : kExitSomeFailed;
}

void Station::ShowLine(const Device& d, int index, bool data, bool reg, bool held, const Record& rec) {
  if (options_.json) {
    console_.Result(shared_.log.Line(rec, true));
    return;
  }
  const std::string head =
      "#" + (index ? std::to_string(index) : std::string("-")) + " " + rec.rom + " " + d.chip->name;
  if (rec.result == "ok") {
    const std::string what = std::string(data ? " data" : "") + (reg ? (data ? " and register" : " register") : "");
    const std::string tail = std::string(rec.lock == "locked" ? ", locked" : "") +
                             (rec.status.empty() ? "" : ", status " + rec.status) +
                             (rec.backup.empty() ? "" : "; backup " + rec.backup);
    if (held)
      console_.Result(head + ": held its" + what + " already from an earlier claim whose record was lost: verified" +
                      tail + ", not written again");
    else console_.Result(head + ":" + what + " written, verified" + tail);
    return;
  }
  console_.Result(head + ": " + (rec.result == "failed" ? "FAILED: " : rec.result == "gone" ? "GONE: " : "LOCKED: ") +
                  rec.detail);
}

// What is on the bus now: one device alone through a cheap presence poll,
// several through a search (--all). `settled` is false when the bus changed
// while it was looked at; the next poll looks again.
std::string Station::PollBus(std::vector<RomCode>* found, std::vector<RomCode>* bad, bool* settled) {
  found->clear();
  bad->clear();
  *settled = true;
  BusPresence seen;
  if (OpResult r = PollPresence(session_.bus(), PresenceCheck::kReadRom, &seen); r != OpResult::kOk) {
    session_.Failed("waiting for a chip", r);
    return "the link failed";
  }
  if (seen.kind == BusPresence::Kind::kNone) {
    several_before_ = false;
    return {};
  }
  if (seen.kind == BusPresence::Kind::kOne && !options_.all) {
    several_before_ = false;
    found->push_back(seen.rom);
    return {};
  }
  // Read ROM cannot tell several devices from one whose code fails its CRC:
  // a search can, once for as long as the bus stays that way.
  if (!options_.all && several_before_) {
    if (lone_bad_) bad->push_back(*lone_bad_);
    else found->push_back(RomCode{});
    return {};
  }
  SearchState search;
  const OpResult r = SearchAll(session_.bus(), search, nullptr, [&](OpResult pass, const SearchState& state) {
    // The search goes on past a code that fails its CRC: the chips after it
    // are good ones.
    if (pass == OpResult::kBadCrc) bad->push_back(state.search_code);
    if (pass != OpResult::kOk) return pass == OpResult::kBadCrc;
    found->push_back(state.search_code);
    return options_.all;  // without --all, several: none of them is taken
  });
  if (r == OpResult::kSendFailed || r == OpResult::kNoReply || r == OpResult::kBadReply) {
    session_.Failed("waiting for a chip", r);
    return "the link failed";
  }
  if (r != OpResult::kOk && r != OpResult::kBadCrc) {
    *settled = false;
    found->clear();
    bad->clear();
    return {};
  }
  if (!options_.all) {
    several_before_ = true;
    lone_bad_.reset();
    if (found->empty() && bad->size() == 1) {
      lone_bad_ = bad->front();
    } else {
      found->assign(1, RomCode{});
      bad->clear();
    }
  }
  return {};
}

int Station::Refuse(const RomCode& code) {
  ++failed_;
  Record rec;
  rec.time = NowText();
  rec.rom = RomHex(code);
  rec.lock = "no";
  rec.result = "failed";
  rec.port = options_.port;
  rec.detail = "its ROM code failed its CRC (a bad contact, or a damaged chip): not programmed";
  if (!options_.json) console_.Result(rec.rom + ": FAILED: " + rec.detail);
  else console_.Result(shared_.log.Line(rec, true));
  if (shared_.store) {
    if (StoreStatus st = shared_.store->Note(ForJob(rec)); !st.ok())
      console_.Error("the job could not take the record: " + st.why);
  }
  if (WriteLog(rec) != kExitOk) return kExitFile;
  return kExitSomeFailed;
}

void Station::WaitBeforeNextPoll() {
  const int64_t until = clock_.NowUs() + int64_t{kPresencePollMs} * 1000;
  while (!StopRequested() && clock_.NowUs() < until) {
    clock_.SleepUntilUs(std::min(until, clock_.NowUs() + 50000));
  }
}

void Station::ShowCount(const std::string& what) {
  console_.Status(std::to_string(good_) + " programmed, " + std::to_string(failed_) + " failed" +
                  (options_.count ? " of " + std::to_string(*options_.count) : "") + "; " + what);
}

// A lock is asked for once, for every port of the run.
int LockConsent(const Options& o, Console& con, const std::function<bool(const std::string&)>& ask) {
  if (!o.lock || o.yes) return kExitOk;
  if (!con.CanAsk()) {
    con.Error("--lock locks each chip's application register for good; without a terminal to ask, give --yes");
    return kExitRefused;
  }
  if (!ask("Lock the application register of every chip this run programs? It can never be written again.")) {
    con.Error("lock declined; nothing was written");
    return kExitRefused;
  }
  return kExitOk;
}

int Station::Prepare() {
  if (int rc = LoadJob(); rc != kExitOk) return rc;
  return CheckJob();
}

int Station::Run() {
  if (int rc = session_.Open(); rc != kExitOk) return rc;
  CatchStopRequests();

  std::string reason;
  int rc = kExitOk;
  bool said_several = false, said_done = false;
  std::vector<RomCode> present;
  // A job with nothing left to give ends the station: looked at the start,
  // after each chip, and once a second while the station waits, since the
  // other stations of the line may take the job's last items meanwhile.
  int64_t job_looked_us = clock_.NowUs();
  auto job_done = [&]() {
    if (!shared_.store) return;
    job_looked_us = clock_.NowUs();
    JobCounts c;
    if (const StoreStatus st = shared_.store->Counts(&c); !st.ok()) {
      // A job gone ends the station; anything else, the next claim says.
      if (st.error != StoreError::kLost) return;
      std::lock_guard<std::mutex> lock(shared_.mutex);
      if (shared_.over) return;
      console_.Error("the job could not be reached: " + st.why);
      shared_.over_why = "the job could not be reached";
      shared_.over = true;
      rc = kExitFile;
      return;
    }
    const bool numbered = !options_.data_template.empty() || !options_.register_template.empty();
    if (c.queued > 0 || (numbered && (!c.left || *c.left > 0))) return;
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (shared_.over_why.empty()) shared_.over_why = "the job has nothing left to give";
    shared_.over = true;
  };
  job_done();
  auto over = [&]() {
    if (!shared_.over) return false;
    std::lock_guard<std::mutex> lock(shared_.mutex);
    reason = shared_.over_why;
    return true;
  };
  while (reason.empty()) {
    if (StopRequested()) {
      reason = "interrupted";
      break;
    }
    if (CountReached()) {
      reason = "count reached";
      break;
    }
    if (over()) break;
    std::vector<RomCode> found, bad;
    bool settled = true;
    if (std::string why = PollBus(&found, &bad, &settled); !why.empty()) {
      reason = why;
      rc = kExitLink;
      break;
    }
    if (settled) {
      for (const RomCode& code : bad) {
        if (std::find(bad_present_.begin(), bad_present_.end(), code) != bad_present_.end()) continue;
        const int refused = Refuse(code);
        if (refused == kExitFile) {
          rc = refused;
          reason = "the log could not be written";
          break;
        }
        rc = kExitSomeFailed;
      }
      bad_present_ = bad;
      if (!reason.empty()) break;
      const bool several = !options_.all && found.size() == 1 && found[0] == RomCode{};
      if (several && !said_several) ShowNote("several devices on the bus: put one chip on at a time, or use --all");
      said_several = several;
      if (found.empty()) said_done = false;
      for (const RomCode& rom : several ? std::vector<RomCode>{} : found) {
        if (CountReached() || shared_.over) break;
        const bool new_here = std::find(present.begin(), present.end(), rom) == present.end();
        if (std::find(done_.begin(), done_.end(), rom) != done_.end()) {
          if (new_here && !options_.all && !said_done)
            ShowNote(RomHex(rom) + " was programmed in this run already; take it off");
          said_done = true;
          continue;
        }
        ShowCount("programming " + RomHex(rom));
        const int took = ProgramAndRecord(DeviceOf(rom));
        job_done();
        if (took == kExitSomeFailed) rc = kExitSomeFailed;
        if (took == kExitLink || took == kExitFile) {
          rc = took;
          reason = took == kExitLink ? "the link failed" : "the log could not be written";
          over();
          break;
        }
      }
      present = found;
    }
    if (!reason.empty() || CountReached() || over()) continue;
    if (clock_.NowUs() - job_looked_us >= kJobLookUs) {
      job_done();
      if (over()) continue;
    }
    ShowCount(present.empty() ? "waiting for a chip" : "waiting for the chip to be taken off");
    WaitBeforeNextPoll();
  }
  console_.EndProgress();
  Record end;
  end.time = NowText();
  end.port = options_.port;
  end.result = "end";
  end.detail = reason + ": " + std::to_string(good_) + " programmed, " + std::to_string(failed_) + " failed";
  if (!log_failed_) {
    if (std::string e = shared_.log.Write(end); !e.empty()) {
      console_.Error(e + " (" + options_.log + ")");
      rc = kExitFile;
    }
  }
  ShowNote("station ended (" + reason + "): " + std::to_string(good_) + " programmed, " + std::to_string(failed_) +
                   " failed");
  return rc;
}

// What a job's store said, for the message that refuses it.
std::string StoreProblem(const StoreStatus& st, const std::string& job) {
  if (st.error == StoreError::kMissing)
    return st.why + ": make it with 'corvalen-cli job create " + MaskPassword(job) + " --template ...'";
  return st.why;
}

// Several ports, or a shared job: a station a port, a thread each.
int SharedStation(const Options& o, Console& con, Clock& clock) {
  StationShared sh;
  std::unique_ptr<JobStore> store;
  Options base = o;
  if (!o.job.empty()) {
    StoreStatus st;
    store = JobStore::Open(o.job, &st);
    if (!store) {
      con.Error(StoreProblem(st, o.job) + "; no chip was touched");
      return kExitFile;
    }
    const JobSettings& j = store->settings();
    base.data_template = j.data_template;
    base.register_template = j.register_template;
    base.lock = j.lock;
    base.offset = j.offset;
    base.chip = j.chip.empty() ? nullptr : ChipByName(j.chip);
    sh.store = store.get();
    if (PlaceOf(o.job) == JobPlace::kSqlite) sh.spills.push_back(o.job + ".spill.csv");
    sh.spills.push_back("corvalen-spill.csv");
  }
  sh.station = o.station.empty() ? HostName() : o.station;
  const std::vector<std::string> ports = o.ports.empty() ? std::vector<std::string>{o.port} : o.ports;
  std::vector<Options> options(ports.size(), base);
  for (size_t k = 0; k < ports.size(); ++k) {
    options[k].port = ports[k];
    options[k].ports = {ports[k]};
  }
  // The job is read and checked once, before any port opens.
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<std::unique_ptr<Station>> stations;
  for (size_t k = 0; k < ports.size(); ++k) {
    sessions.push_back(std::make_unique<Session>(options[k], con, clock));
    stations.push_back(std::make_unique<Station>(*sessions[k], options[k], clock, sh));
    if (k == 0) {
      if (int rc = stations[0]->Prepare(); rc != kExitOk) return rc;
    } else {
      stations[k]->TakeJobFrom(*stations[0]);
    }
  }
  if (int rc = LockConsent(options[0], con, [&](const std::string& q) { return sessions[0]->Ask(q); });
      rc != kExitOk)
    return rc;
  if (std::string why = sh.log.Open(o.log); !why.empty()) {
    con.Error(why);
    return kExitFile;
  }
  if (ports.size() > 1) con.Lanes(ports);
  std::vector<int> codes(ports.size(), kExitOk);
  auto work = [&](size_t k) {
    if (ports.size() > 1) Console::SetLane(ports[k]);
    codes[k] = stations[k]->Run();
  };
  if (ports.size() == 1) {
    work(0);
  } else {
    std::vector<std::thread> threads;
    for (size_t k = 0; k < ports.size(); ++k) threads.emplace_back(work, k);
    for (std::thread& t : threads) t.join();
    con.EndProgress();
  }
  // The run's exit code: a port's own failure (link, file) before a chip's.
  int rc = kExitOk;
  for (int c : codes) {
    if (c != kExitOk && c != kExitSomeFailed) return c;
    if (c == kExitSomeFailed) rc = c;
  }
  return rc;
}

}  // namespace

int DoProgram(Session& s, const Options& o, Clock& clock) {
  if (!o.job.empty() || o.ports.size() > 1) return SharedStation(o, s.console(), clock);
  StationShared shared;
  Station station(s, o, clock, shared);
  if (int rc = station.Prepare(); rc != kExitOk) return rc;
  if (o.dry_run) return station.DryRun();
  if (int rc = LockConsent(o, s.console(), [&](const std::string& q) { return s.Ask(q); }); rc != kExitOk) return rc;
  if (std::string why = shared.log.Open(o.log); !why.empty()) {
    s.console().Error(why);
    return kExitFile;
  }
  return station.Run();
}

}  // namespace corvalen::cli
