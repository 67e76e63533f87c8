#include "cli/program_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "cli/command_io.h"
#include "cli/job_data.h"
#include "cli/memory_commands.h"
#include "os/file_io.h"
#include "core/chip_memory.h"
#include "core/hex_text.h"
#include "core/presence.h"
#include "core/search.h"
#include "jobs/write_job.h"
#include "os/terminal.h"

namespace corvalen::cli {
namespace {

constexpr int kRegisterSize = ds2430::kAppRegisterSize;

// One line of the audit log: a chip taken, or the run's end.
struct Record {
  std::string time, index, rom, chip, data, reg, backup, verify, lock, status, result, detail;
};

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
  std::string Open(const std::string& path, const std::string& port) {
    port_ = port;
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
    if (!file_) return {};
    return Put(Line(r, json_) + "\n");
  }
  // The record as a line of the log: CSV, or a JSON object.
  std::string Line(const Record& r, bool json) const {
    const std::vector<std::pair<const char*, std::string>> fields = {
        {"time", r.time},     {"port", port_},     {"index", r.index},   {"rom", r.rom},
        {"chip", r.chip},     {"data", r.data},    {"register", r.reg},  {"backup", r.backup},
        {"verify", r.verify}, {"lock", r.lock},    {"status", r.status}, {"result", r.result},
        {"detail", r.detail}};
    std::string line;
    for (const auto& [name, value] : fields) {
      if (json) {
        line += (line.empty() ? "{" : ", ") + Json(name) + ": " + Json(value);
      } else {
        line += (line.empty() ? "" : ",") + Csv(value);
      }
    }
    return json ? line + "}" : line;
  }

 private:
  static std::string Csv(const std::string& v) {
    if (v.find_first_of(",\"\n") == std::string::npos) return v;
    std::string q = "\"";
    for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  }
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
  std::string port_;
  bool json_ = false;
};

class Station {
 public:
  Station(Session& s, const Options& o, Clock& clock) : s_(s), o_(o), con_(s.console()), clock_(clock) {}
  int Run();

 private:
  int LoadJob();
  // A job that fits no chip it may meet, or locks a register it does not
  // give, is refused before the port opens rather than chip by chip.
  int CheckJob();
  // One chip, from its data to its log record. kExitOk, kExitSomeFailed for
  // a chip that failed, or the exit code that ends the run.
  int Take(const Device& d);
  // Why the chip failed; `rc` the exit code its step gave.
  std::string Program(const Device& d, const std::vector<uint8_t>* data, const std::vector<uint8_t>* reg,
                      Record* rec);
  // "writing failed: refused the copy to page 0 (...)": what failed and the
  // cause the terminal was shown, for the chip's line and its record.
  std::string Because(const std::string& what) const {
    return s_.last_cause().empty() ? what : what + ": " + s_.last_cause();
  }
  // What is on the bus now; `bad` gets the codes whose CRC failed.
  std::string Polled(std::vector<RomCode>* found, std::vector<RomCode>* bad, bool* settled);
  // A code whose CRC failed, named and logged once while it stays.
  int Refuse(const RomCode& code);
  void Rest();
  void ShowCount(const std::string& what);
  // A note on the run: a result line, or with --json (whose standard output
  // holds the chips' objects alone) a line on standard error.
  void Say(const std::string& text) { o_.json ? con_.Error(text) : con_.Result(text); }

  Session& s_;
  const Options& o_;
  Console& con_;
  Clock& clock_;
  DataTemplate data_template_, register_template_;
  DataTable table_;
  std::vector<uint8_t> fixed_;
  bool has_fixed_ = false;
  AuditLog log_;
  int taken_ = 0, good_ = 0, failed_ = 0;
  std::vector<RomCode> done_;
  std::vector<RomCode> bad_present_;       // codes that failed their CRC, named while they stay
  bool several_before_ = false;            // the last poll saw more than one answer, or a bad one
  std::optional<RomCode> lone_bad_;        // ...which a search showed to be one code that fails its CRC
  bool log_failed_ = false;
};

int Station::LoadJob() {
  if (!o_.data_template.empty()) {
    if (std::string why = data_template_.Parse(o_.data_template); !why.empty()) {
      con_.Error("--template: " + why);
      return kExitUsage;
    }
  }
  if (!o_.register_template.empty()) {
    if (std::string why = register_template_.Parse(o_.register_template); !why.empty()) {
      con_.Error("--register: " + why);
      return kExitUsage;
    }
  }
  if (!o_.csv.empty()) {
    if (std::string why = table_.Load(o_.csv, o_.format, o_.offset.value_or(0)); !why.empty()) {
      con_.Error(why);
      return kExitFile;
    }
  }
  if (o_.hex || !o_.input.empty()) {
    if (int rc = LoadInput(o_, con_, &fixed_); rc != kExitOk) return rc;
    has_fixed_ = true;
  }
  return kExitOk;
}

int Station::CheckJob() {
  if (o_.lock && register_template_.empty()) {
    for (const auto& [key, row] : table_.Rows()) {
      if (row->reg) continue;
      con_.Error("--lock locks each chip's register, but " + o_.csv + " gives none for " + key +
                 ": give it there, or with --register");
      return kExitUsage;
    }
  }
  const int offset = o_.offset.value_or(0);
  const bool has_register = !register_template_.empty() || o_.lock;
  // The data sizes the job gives a chip, where they do not depend on it.
  std::vector<size_t> sizes;
  if (has_fixed_) sizes.push_back(fixed_.size());
  for (const auto& [key, row] : table_.Rows()) {
    if (row->data) sizes.push_back(row->data->size());
  }
  auto fits = [&](const ChipDescription& chip) {
    if (chip.access == ChipAccess::kAddOnly) return false;
    if (has_register && chip.access != ChipAccess::kDs2430) return false;
    const int end = WritableEnd(chip);
    if (!data_template_.empty()) {
      std::vector<uint8_t> bytes;
      if (offset >= chip.memory_size ||
          !data_template_.Fill(0, RomCode{}, TodayUtc(), chip.memory_size - offset, &bytes).empty()) {
        return offset < end;
      }
      return !bytes.empty() && offset + static_cast<int>(bytes.size()) <= end;
    }
    if (sizes.empty()) return true;  // the register alone
    return std::any_of(sizes.begin(), sizes.end(), [&](size_t n) { return offset + static_cast<int>(n) <= end; });
  };
  if (o_.chip) {
    if (fits(*o_.chip)) return kExitOk;
    con_.Error(std::string("the job can fit no ") + o_.chip->name + ": " +
               (o_.chip->access == ChipAccess::kAddOnly ? "it is read only here"
                : has_register && o_.chip->access != ChipAccess::kDs2430
                    ? "it has no application register"
                    : "its data from " + AddressText(offset) + " runs past the end of its writable memory (" +
                          AddressText(WritableEnd(*o_.chip)) + ")"));
    return kExitUsage;
  }
  for (const ChipDescription& chip : KnownChips()) {
    if (fits(chip)) return kExitOk;
  }
  con_.Error("the job fits no chip: its data from " + AddressText(offset) +
             " runs past the end of every chip's writable memory");
  return kExitUsage;
}

std::string Station::Program(const Device& d, const std::vector<uint8_t>* data, const std::vector<uint8_t>* reg,
                             Record* rec) {
  const ChipDescription& chip = *d.chip;
  const std::string id = RomHex(d.rom);
  const bool ds2430 = chip.access == ChipAccess::kDs2430;
  const int offset = o_.offset.value_or(0);
  if (chip.access == ChipAccess::kAddOnly) return "read only: programming it needs a 12 V pulse";
  if (reg && !ds2430) return std::string("a ") + chip.name + " has no application register";
  if (o_.lock && !reg) return "--lock, but no register to lock: nothing written";
  if (reg && reg->size() != kRegisterSize)
    return "the register takes " + std::to_string(kRegisterSize) + " bytes, not " + std::to_string(reg->size());
  if (data && (data->empty() || offset + static_cast<int>(data->size()) > chip.address_space))
    return std::to_string(data->size()) + " bytes from " + AddressText(offset) + " do not fit the " + chip.name;

  // A locked register would take nothing: nothing is written to the chip.
  uint8_t status = 0;
  auto take_status = [&](int, uint8_t b) { status = b; };
  if (ds2430) {
    if (OpResult r = ReadStatusRegister(s_.gw(), d.rom, take_status, nullptr); r != OpResult::kOk) {
      s_.Failed(id + ": reading the status", r);
      return Because("reading the status failed");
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
  if (o_.backup) {
    // Both read first, then one search confirms whichever read FF bytes,
    // and only then are they kept.
    std::vector<uint8_t> old;
    if (data && ReadForBackup(s_, d, plan.first, plan.last - plan.first, id + ": reading for the backup", &before,
                              false) != kExitOk) {
      return Because("reading for the backup failed");
    }
    if (reg) {
      old.assign(kRegisterSize, 0);
      auto into = [&](int k, uint8_t b) { old[k] = b; };
      if (OpResult r = ReadAppRegister(s_.gw(), d.rom, into, nullptr); r != OpResult::kOk) {
        s_.Failed(id + ": reading the register for the backup", r);
        return Because("reading for the backup failed");
      }
      s_.NoteRead(old);
    }
    if (s_.ConfirmReads(d.rom, id + ": reading for the backup") != kExitOk)
      return Because("reading for the backup failed");
    std::vector<std::string> paths;
    if (data) paths.push_back(SaveBackup(o_, con_, d.rom, BackupName(chip, plan), before));
    if (reg) paths.push_back(SaveBackup(o_, con_, d.rom, "register", old));
    for (const std::string& p : paths) {
      if (p.empty()) return "the backup could not be saved";
      rec->backup += (rec->backup.empty() ? "" : ";") + p;
    }
  }

  // The data, rewritten while its copy does not take, up to --retries more times.
  if (data) {
    // With the backup at hand the read back covers the rows the chip rewrote.
    const std::vector<uint8_t> wanted = before.empty() ? *data : AfterWrite(plan, before, *data);
    const int start = before.empty() ? offset : plan.first;
    const ProtectionConsent consent = o_.yes ? ProtectionConsent::kGiven : ProtectionConsent::kWithheld;
    for (int attempt = 0;; ++attempt) {
      ChipFault fault;
      WriteStep step = WriteStep::kScratchpad;
      if (OpResult r = RunWrite(s_.gw(), chip, d.rom, plan, *data, consent, true, s_.Progress("writing"), &fault, &step);
          r != OpResult::kOk) {
        if (plan.ds2430_whole) {
          s_.Failed(id + (step == WriteStep::kCopy ? ": copying to EEPROM" : ": writing the scratchpad"), r);
          return Because(step == WriteStep::kCopy ? "the copy failed" : "writing failed");
        }
        s_.ChipFailed(id + ": writing", chip, r, fault);
        if (r == OpResult::kNeedsConsent) return "the data would set protection; give --yes to allow it";
        if (r != OpResult::kCopyRefused || attempt >= o_.retries) return Because("writing failed");
        Say(id + " the copy was refused; writing again (retry " + std::to_string(attempt + 1) + " of " +
            std::to_string(o_.retries) + ")");
        continue;
      }
      const int rc = VerifyWrite(s_, d, start, wanted, true);
      if (rc == kExitOk) break;
      rec->verify = "failed";
      if (rc != kExitVerify) return Because("reading back failed");
      if (attempt >= o_.retries)
        return "verify failed" + (o_.retries ? " after " + std::to_string(o_.retries + 1) + " writes" : std::string());
      Say(id + " writing again (retry " + std::to_string(attempt + 1) + " of " + std::to_string(o_.retries) +
                  ")");
    }
    rec->verify = "ok";
  }

  if (reg) {
    if (OpResult r = WriteAppRegister(s_.gw(), d.rom, *reg, o_.lock, s_.Progress("writing the register"));
        r != OpResult::kOk) {
      s_.Failed(id + ": writing the register", r);
      return Because("writing the register failed");
    }
    std::vector<uint8_t> got(kRegisterSize, 0);
    auto into = [&](int k, uint8_t b) { got[k] = b; };
    if (OpResult r = ReadAppRegister(s_.gw(), d.rom, into, nullptr); r != OpResult::kOk) {
      s_.Failed(id + ": verifying the register", r);
      return Because("reading the register back failed");
    }
    if (s_.ConfirmAnswered(d.rom, got, id + ": verifying the register") != kExitOk)
      return Because("reading the register back failed");
    if (got != *reg) {
      rec->verify = "failed";
      return "the register reads " + HexOf(got) + ", not " + HexOf(*reg);
    }
    if (rec->verify.empty()) rec->verify = "ok";
  }

  if (ds2430) {
    if (OpResult r = ReadStatusRegister(s_.gw(), d.rom, take_status, nullptr); r != OpResult::kOk) {
      s_.Failed(id + ": reading the status", r);
      return Because("reading the status failed");
    }
    rec->status = HexText(status);
    if (o_.lock && status != ds2430::kStatusLocked) return "the status reads " + HexText(status) + ": the lock did not take";
  }
  if (o_.lock && reg) rec->lock = "locked";
  return {};
}

int Station::Take(const Device& d) {
  done_.push_back(d.rom);
  const std::string id = RomHex(d.rom);
  if (!d.chip || (o_.chip && d.chip != o_.chip)) {
    Say(id + " skipped: " +
                (d.chip ? std::string("a ") + d.chip->name + ", not a " + o_.chip->name
                        : "family " + HexText(d.rom[0]) + " is no memory chip this tool knows"));
    return kExitOk;
  }
  const int index = ++taken_;
  Record rec;
  rec.time = NowText();
  rec.index = std::to_string(index);
  rec.rom = id;
  rec.chip = d.chip->name;
  rec.lock = "no";

  std::optional<std::vector<uint8_t>> data, reg;
  std::string why;
  const int room_data = d.chip->memory_size - o_.offset.value_or(0);
  if (!data_template_.empty()) {
    data.emplace();
    why = data_template_.Fill(index - 1, d.rom, TodayUtc(), room_data, &*data);
  } else if (has_fixed_) {
    data = fixed_;
  } else if (!o_.csv.empty()) {
    const ChipBytes* row = table_.Find(d.rom, index);
    if (!row) why = "no data for it in " + o_.csv;
    else {
      data = row->data;
      reg = row->reg;
    }
  }
  if (why.empty() && !register_template_.empty()) {
    reg.emplace();
    why = register_template_.Fill(index - 1, d.rom, TodayUtc(), kRegisterSize, &*reg);
  }
  rec.data = HexOf(data);
  rec.reg = HexOf(reg);
  if (why.empty()) why = Program(d, data ? &*data : nullptr, reg ? &*reg : nullptr, &rec);

  const std::string head = "#" + std::to_string(index) + " " + id + " " + d.chip->name;
  if (why.empty()) {
    ++good_;
    rec.result = "ok";
    std::string done = std::string(data ? " data" : "") + (reg ? (data ? " and register" : " register") : "");
    if (!o_.json) con_.Result(head + ":" + done + " written, verified" + (rec.lock == "locked" ? ", locked" : "") +
                (rec.status.empty() ? "" : ", status " + rec.status) + (rec.backup.empty() ? "" : "; backup " + rec.backup));
  } else {
    ++failed_;
    if (s_.link_lost()) {
      rec.result = "failed";
    } else if (rec.result != "locked" && !s_.StillThere(d.rom)) {
      rec.result = "gone";
      why = "it left the bus (" + why + ")";
    } else if (rec.result.empty()) {
      rec.result = "failed";
    }
    rec.detail = why;
    if (!o_.json) con_.Result(head + ": " + (rec.result == "ok" ? "" : rec.result == "failed" ? "FAILED: " : rec.result == "gone" ? "GONE: " : "LOCKED: ") + why);
  }
  if (o_.json) con_.Result(log_.Line(rec, true));
  if (std::string e = log_.Write(rec); !e.empty()) {
    con_.Error(e + " (" + o_.log + ")");
    log_failed_ = true;
    return kExitFile;
  }
  if (s_.link_lost()) return kExitLink;
  return why.empty() ? kExitOk : kExitSomeFailed;
}

// What is on the bus now: one device alone through a cheap presence poll,
// several through a search (--all). `settled` is false when the bus changed
// while it was looked at; the next poll looks again.
std::string Station::Polled(std::vector<RomCode>* found, std::vector<RomCode>* bad, bool* settled) {
  found->clear();
  bad->clear();
  *settled = true;
  BusPresence seen;
  if (OpResult r = PollPresence(s_.gw(), PresenceCheck::kReadRom, &seen); r != OpResult::kOk) {
    s_.Failed("waiting for a chip", r);
    return "the link failed";
  }
  if (seen.kind == BusPresence::Kind::kNone) {
    several_before_ = false;
    return {};
  }
  if (seen.kind == BusPresence::Kind::kOne && !o_.all) {
    several_before_ = false;
    found->push_back(seen.rom);
    return {};
  }
  // Read ROM cannot tell several devices from one whose code fails its CRC:
  // a search can, once for as long as the bus stays that way.
  if (!o_.all && several_before_) {
    if (lone_bad_) bad->push_back(*lone_bad_);
    else found->push_back(RomCode{});
    return {};
  }
  SearchState search;
  const OpResult r = SearchAll(s_.gw(), search, nullptr, [&](OpResult pass, const SearchState& state) {
    // The search goes on past a code that fails its CRC: the chips after it
    // are good ones.
    if (pass == OpResult::kBadCrc) bad->push_back(state.search_code);
    if (pass != OpResult::kOk) return pass == OpResult::kBadCrc;
    found->push_back(state.search_code);
    return o_.all;  // without --all, several: none of them is taken
  });
  if (r == OpResult::kSendFailed || r == OpResult::kNoReply || r == OpResult::kBadReply) {
    s_.Failed("waiting for a chip", r);
    return "the link failed";
  }
  if (r != OpResult::kOk && r != OpResult::kBadCrc) {
    *settled = false;
    found->clear();
    bad->clear();
    return {};
  }
  if (!o_.all) {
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
  rec.detail = "its ROM code failed its CRC (a bad contact, or a damaged chip): not programmed";
  if (!o_.json) con_.Result(rec.rom + ": FAILED: " + rec.detail);
  else con_.Result(log_.Line(rec, true));
  if (std::string e = log_.Write(rec); !e.empty()) {
    con_.Error(e + " (" + o_.log + ")");
    log_failed_ = true;
    return kExitFile;
  }
  return kExitSomeFailed;
}

void Station::Rest() {
  const int64_t until = clock_.NowUs() + int64_t{kPresencePollMs} * 1000;
  while (!StopRequested() && clock_.NowUs() < until) {
    clock_.SleepUntilUs(std::min(until, clock_.NowUs() + 50000));
  }
}

void Station::ShowCount(const std::string& what) {
  con_.Status(std::to_string(good_) + " programmed, " + std::to_string(failed_) + " failed" +
              (o_.count ? " of " + std::to_string(*o_.count) : "") + "; " + what);
}

int Station::Run() {
  if (int rc = LoadJob(); rc != kExitOk) return rc;
  if (int rc = CheckJob(); rc != kExitOk) return rc;
  const bool locks = o_.lock;
  if (locks && !o_.yes) {
    if (!con_.CanAsk()) {
      con_.Error("--lock locks each chip's application register for good; without a terminal to ask, give --yes");
      return kExitRefused;
    }
    if (!s_.Ask("Lock the application register of every chip this run programs? It can never be written again.")) {
      con_.Error("lock declined; nothing was written");
      return kExitRefused;
    }
  }
  if (std::string why = log_.Open(o_.log, o_.port); !why.empty()) {
    con_.Error(why);
    return kExitFile;
  }
  if (int rc = s_.Open(); rc != kExitOk) return rc;
  CatchStopRequests();

  std::string reason;
  int rc = kExitOk;
  bool said_several = false, said_done = false;
  std::vector<RomCode> present;
  while (reason.empty()) {
    if (StopRequested()) {
      reason = "interrupted";
      break;
    }
    if (o_.count && taken_ >= *o_.count) {
      reason = "count reached";
      break;
    }
    std::vector<RomCode> found, bad;
    bool settled = true;
    if (std::string why = Polled(&found, &bad, &settled); !why.empty()) {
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
      const bool several = !o_.all && found.size() == 1 && found[0] == RomCode{};
      if (several && !said_several) Say("several devices on the bus: put one chip on at a time, or use --all");
      said_several = several;
      if (found.empty()) said_done = false;
      for (const RomCode& rom : several ? std::vector<RomCode>{} : found) {
        if (o_.count && taken_ >= *o_.count) break;
        const bool new_here = std::find(present.begin(), present.end(), rom) == present.end();
        if (std::find(done_.begin(), done_.end(), rom) != done_.end()) {
          if (new_here && !o_.all && !said_done) Say(RomHex(rom) + " was programmed in this run already; take it off");
          said_done = true;
          continue;
        }
        ShowCount("programming " + RomHex(rom));
        const int took = Take(DeviceOf(rom));
        if (took == kExitSomeFailed) rc = kExitSomeFailed;
        if (took == kExitLink || took == kExitFile) {
          rc = took;
          reason = took == kExitLink ? "the link failed" : "the log could not be written";
          break;
        }
      }
      present = found;
    }
    if (!reason.empty() || (o_.count && taken_ >= *o_.count)) continue;
    ShowCount(present.empty() ? "waiting for a chip" : "waiting for the chip to be taken off");
    Rest();
  }
  con_.EndProgress();
  Record end;
  end.time = NowText();
  end.result = "end";
  end.detail = reason + ": " + std::to_string(good_) + " programmed, " + std::to_string(failed_) + " failed";
  if (!log_failed_) {
    if (std::string e = log_.Write(end); !e.empty()) {
      con_.Error(e + " (" + o_.log + ")");
      rc = kExitFile;
    }
  }
  Say("station ended (" + reason + "): " + std::to_string(good_) + " programmed, " + std::to_string(failed_) +
              " failed");
  return rc;
}

}  // namespace

int DoProgram(Session& s, const Options& o, Clock& clock) { return Station(s, o, clock).Run(); }

}  // namespace corvalen::cli
