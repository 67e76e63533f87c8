#include "cli/memory_commands.h"

#include <algorithm>

#include "cli/command_io.h"
#include "core/chip_memory.h"
#include "core/hex_text.h"
#include "core/nvram.h"
#include "jobs/write_job.h"
#include "os/file_io.h"

namespace corvalen::cli {
namespace {

const ChipDescription& Ds2430Chip() { return *ChipForFamily(ds2430::kFamilyCode); }

// What makes a command the DS2430's alone, for messages; empty for none.
std::string Ds2430Only(const Options& o) {
  if (o.scratchpad) return "read --scratchpad";
  if (!o.copy) return "write --no-copy";
  return {};
}

// The chip a command works on, where it is known before the port opens:
// the DS2430 that --no-copy and --scratchpad work on, --rom's family (once
// Session::CheckRom passed it), --chip. Null when only the bus can tell.
const ChipDescription* ChipBeforehand(const Options& o) {
  if (!Ds2430Only(o).empty()) return &Ds2430Chip();
  if (o.rom) return ChipForFamily((*o.rom)[0]);
  return o.chip;
}

std::string Bytes(int n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Addresses print with four digits on chips whose addresses need them.
bool Wide(const ChipDescription& chip) { return chip.address_space > 0x100; }

// How far bytes may go: to the end of the registers a write reaches, or of
// everything Read Memory reaches.
enum class Reach { kWritable, kReadable };
int EndOf(const ChipDescription& chip, Reach reach) {
  return reach == Reach::kWritable ? WritableEnd(chip) : chip.address_space;
}

std::string RangeText(int offset, int size) { return Bytes(size) + " from " + AddressText(offset); }

// Whether `size` bytes fit `chip`: without --offset they must be its data
// memory exactly, with it they must end within `reach`. kExitOk, or the exit
// code after saying why not.
int CheckFit(const Options& o, Console& con, const ChipDescription& chip, Reach reach, int size) {
  const std::string name = chip.name;
  if (!o.offset) {
    if (size == chip.memory_size) return kExitOk;
    con.Error(InputName(o) + " holds " + Bytes(size) + "; the " + name +
              "'s data memory takes exactly " + std::to_string(chip.memory_size) + " (--offset N for a part)");
    return WrongSizeExit(o);
  }
  const int end = EndOf(chip, reach);
  if (*o.offset >= end) {
    con.Error("--offset " + AddressText(*o.offset) + " lies past the end of the " + name + "'s " +
              (reach == Reach::kWritable ? "writable " : "") + "memory (" + AddressText(end) + ")");
    return kExitUsage;
  }
  if (*o.offset + size <= end) return kExitOk;
  con.Error(InputName(o) + " holds " + Bytes(size) + ": from " + AddressText(*o.offset) +
            " they run past the end of the " + name + "'s " + (reach == Reach::kWritable ? "writable " : "") +
            "memory (" + AddressText(end) + ")");
  return WrongSizeExit(o);
}

// The same before the chip is known: the bytes must fit one of the chips.
int CheckFitAnyChip(const Options& o, Console& con, Reach reach, int size) {
  std::string sizes;
  for (const ChipDescription& chip : KnownChips()) {
    if (o.offset ? *o.offset + size <= EndOf(chip, reach) : size == chip.memory_size) return kExitOk;
    sizes += (sizes.empty() ? "" : ", ") + std::string(chip.name) + " " + std::to_string(chip.memory_size);
  }
  if (o.offset) {
    con.Error(InputName(o) + " holds " + Bytes(size) + ": from " + AddressText(*o.offset) +
              " they run past the end of every chip's memory");
  } else {
    con.Error(InputName(o) + " holds " + Bytes(size) + ", the size of no chip's data memory (" + sizes +
              "; --offset N for a part)");
  }
  return WrongSizeExit(o);
}

int CheckBytes(const Options& o, Console& con, const ChipDescription* chip, Reach reach, int size) {
  if (size == 0) {
    con.Error(InputName(o) + " holds no bytes");
    return WrongSizeExit(o);
  }
  return chip ? CheckFit(o, con, *chip, reach, size) : CheckFitAnyChip(o, con, reach, size);
}

// An EPROM is programmed only by a master that gives the 12 V pulse: asked
// before anything is written. kExitOk, or kExitRefused after saying which
// adapter and which word would.
int RefuseWithoutPulse(Session& s, const ChipDescription& chip, const std::string& who) {
  if (chip.access != ChipAccess::kAddOnly || s.bus().CanProgramPulse()) return kExitOk;
  s.console().Error(who + FaultText(chip, OpResult::kReadOnlyChip, {}) + ": " + s.bus().PulseRefusal());
  return kExitRefused;
}

}  // namespace

// Reads `size` bytes from `offset` into `out`: a DS2430's EEPROM (or its
// scratchpad) through its own Read Memory, any other chip through the chip
// layer, its CRCs checked. kExitOk, or the exit code after naming `step`.
int ReadRange(Session& s, const Device& d, int offset, int size, bool scratchpad, const std::string& step,
              std::vector<uint8_t>* out, bool confirm) {
  out->assign(size, 0);
  if (d.chip->access == ChipAccess::kDs2430) {
    auto into = [&](int k, uint8_t b) {
      if (k >= offset) (*out)[k - offset] = b;
    };
    if (OpResult r = ReadDataMemory(s.bus(), d.rom, !scratchpad, offset + size, into, s.Progress("reading"));
        r != OpResult::kOk) {
      return s.Failed(step, r);
    }
    s.NoteRead(*out);
  return confirm ? s.ConfirmReads(d.rom, step) : kExitOk;
  }
  ChipFault fault;
  auto into = [&](int k, uint8_t b) { (*out)[k] = b; };
  if (OpResult r = ReadChipMemory(s.bus(), *d.chip, d.rom, offset, size, into, s.Progress("reading"), &fault);
      r != OpResult::kOk) {
    return s.ChipFailed(step, d.rom, *d.chip, r, fault);
  }
  s.NoteRead(*out);
  return confirm ? s.ConfirmReads(d.rom, step) : kExitOk;
}

int ReadForBackup(Session& s, const Device& d, int offset, int size, const std::string& step,
                  std::vector<uint8_t>* out, bool confirm) {
  if (int rc = ReadRange(s, d, offset, size, false, step, out, false); rc != kExitOk) return rc;
  // The chip layer reads twice, or checks CRCs; a DS2430's Read Memory is
  // read once, and a chip that leaves in the middle of it leaves FF bytes
  // behind its real ones. One search after both reads confirms them.
  if (d.chip->access == ChipAccess::kDs2430) {
    std::vector<uint8_t> again;
    if (int rc = ReadRange(s, d, offset, size, false, step, &again, false); rc != kExitOk) return rc;
    if (again != *out) return s.Failed(step, OpResult::kReadsDiffer);
  }
  return confirm ? s.ConfirmReads(d.rom, step) : kExitOk;
}

// Reads back what a write should have left from `start` and lists every
// differing address.
int VerifyWrite(Session& s, const Device& d, int start, const std::vector<uint8_t>& wanted, bool eeprom) {
  const std::string id = RomHex(d.rom);
  std::vector<uint8_t> got;
  if (int rc = ReadRange(s, d, start, static_cast<int>(wanted.size()), !eeprom, id + ": verifying", &got);
      rc != kExitOk) {
    return rc;
  }
  const std::vector<Difference> differ = Differences(start, wanted, got);
  if (differ.empty()) return kExitOk;
  // A chip that left during the read gave ones for its bytes.
  if (int rc = s.ConfirmPresent(d.rom, id + ": verifying"); rc != kExitOk) return rc;
  s.console().Error(id + ": verify failed, " + std::to_string(differ.size()) + " of " +
                    std::to_string(wanted.size()) + " bytes differ (the write did not take):");
  for (const Difference& diff : differ) s.console().Result(DifferenceLine(diff, Wide(*d.chip)));
  return kExitVerify;
}

namespace {

// ---- read ------------------------------------------------------------------

// The range `read` takes on `chip`: --offset (0) and --size (to the end of
// the data memory, or of the registers for an offset past it). Empty, or
// why it does not fit.
std::string ReadRangeOf(const Options& o, const ChipDescription& chip, int* offset, int* size) {
  const int end = o.scratchpad ? ds2430::kDataSize : chip.address_space;
  *offset = o.offset.value_or(0);
  const std::string where = std::string(" the end of the ") + chip.name + "'s " +
                            (o.scratchpad ? "scratchpad" : "memory") + " (" + AddressText(end) + ")";
  if (*offset >= end) return "--offset " + AddressText(*offset) + " lies past" + where;
  *size = o.size ? *o.size : (*offset < chip.memory_size ? chip.memory_size : end) - *offset;
  if (*offset + *size > end)
    return "--size " + std::to_string(*size) + " from " + AddressText(*offset) + " runs past" + where;
  return {};
}

}  // namespace

int DoRead(Session& s, const Options& o) {
  Console& con = s.console();
  if (int rc = s.CheckRom(Ds2430Only(o)); rc != kExitOk) return rc;
  int offset = 0, size = 0;
  if (const ChipDescription* known = ChipBeforehand(o)) {
    if (const std::string why = ReadRangeOf(o, *known, &offset, &size); !why.empty()) {
      con.Error(why);
      return kExitUsage;
    }
  }
  if (int rc = s.Open(); rc != kExitOk) return rc;
  Device d;
  if (o.scratchpad) {
    if (int rc = s.ChooseDs2430(&d.rom, "read --scratchpad"); rc != kExitOk) return rc;
    d = DeviceOf(d.rom);
  } else if (int rc = s.Choose(&d); rc != kExitOk) {
    return rc;
  }
  const ChipDescription& chip = *d.chip;
  if (const std::string why = ReadRangeOf(o, chip, &offset, &size); !why.empty()) {
    con.Error(why);
    return kExitUsage;
  }
  const std::string id = RomHex(d.rom);
  std::vector<uint8_t> bytes;
  if (int rc = ReadRange(s, d, offset, size, o.scratchpad, id + ": reading", &bytes); rc != kExitOk) return rc;
  const bool whole = offset == 0 && size == chip.memory_size;
  if (!o.output.empty()) {
    return SaveOutput(o, con, bytes, offset, id + " " + (whole ? "data" : RangeText(offset, size)));
  }
  if (o.json) {
    std::string hex;
    for (uint8_t b : bytes) hex += HexText(b);
    con.Result(kJsonHead + std::string("\"rom\": ") + Json(id) + ", \"chip\": " + Json(chip.name) + ", \"offset\": " +
               std::to_string(offset) + ", \"size\": " + std::to_string(size) + ", \"data\": " + Json(hex) + "}");
    return kExitOk;
  }
  for (const std::string& line : DumpLines(bytes, con.utf8(), offset)) con.Result(line);
  return kExitOk;
}

// ---- write -----------------------------------------------------------------

namespace {

enum class Consent { kUnasked, kGiven, kRefused };

// One write, to one device or to every device of write --all: the consent
// to protection is asked once and holds for every device.
struct WriteJob {
  const Options& o;
  std::vector<uint8_t> data;
  int offset = 0;
  Consent consent = Consent::kUnasked;
  // The device in hand's outcome, for --json.
  std::string backup;
  bool unchanged = false;
  // --dry-run: how many bytes the write would change, and whether it would
  // set protection.
  int would_change = 0;
  bool sets_protection = false;
};

bool MayProtect(Session& s, const WriteJob& job, const std::string& id, const std::vector<std::string>& changes) {
  if (job.o.yes) return true;
  Console& con = s.console();
  std::string listed;
  for (const std::string& c : changes) listed += (listed.empty() ? "" : "; ") + c;
  if (!con.CanAsk()) {
    con.Error(id + ": the write would set protection, which cannot be undone (" + listed +
              "); without a terminal to ask, give --yes");
    return false;
  }
  std::string question = id + ": the write sets protection, which can never be undone:";
  for (const std::string& c : changes) question += "\n  " + c;
  question += job.o.all ? "\nSet it on every device written?" : "\nSet it?";
  if (s.Ask(question)) return true;
  con.Error("protection declined; " + id + " was not written");
  return false;
}

// Whether the write would set a protection byte, and if so the consent to
// it: kExitOk with `*given` saying whether consent was needed and given, or
// the exit code after saying why not.
int ConsentToProtection(Session& s, WriteJob& job, const Device& d, ProtectionConsent* given) {
  const ChipDescription& chip = *d.chip;
  const int end = job.offset + static_cast<int>(job.data.size());
  *given = ProtectionConsent::kWithheld;
  if (chip.register_size == 0 || end <= chip.register_start) return kExitOk;
  const std::string id = RomHex(d.rom);
  std::vector<uint8_t> now;
  if (int rc = ReadRange(s, d, chip.register_start, chip.register_size, false, id + ": reading the protection", &now);
      rc != kExitOk) {
    return rc;
  }
  std::vector<uint8_t> next = now;
  for (int a = std::max(job.offset, chip.register_start); a < end; ++a)
    next[a - chip.register_start] = job.data[a - job.offset];
  if (FirstProtectionSet(chip, chip.register_start, now, next) < 0) return kExitOk;
  if (job.o.dry_run) {
    // Nothing is set, so nothing is asked: what would be set is shown.
    const std::vector<std::string> before = DescribeProtection(chip, now), after = DescribeProtection(chip, next);
    for (size_t k = 0; k < after.size(); ++k) {
      if (k >= before.size() || after[k] != before[k]) s.console().Result(id + " would set protection: " + after[k]);
    }
    job.sets_protection = true;
    return kExitOk;
  }
  if (job.consent == Consent::kUnasked) {
    const std::vector<std::string> before = DescribeProtection(chip, now), after = DescribeProtection(chip, next);
    std::vector<std::string> changes;
    for (size_t k = 0; k < after.size(); ++k) {
      if (k >= before.size() || after[k] != before[k]) changes.push_back(after[k]);
    }
    job.consent = MayProtect(s, job, id, changes) ? Consent::kGiven : Consent::kRefused;
  }
  if (job.consent == Consent::kRefused) return kExitRefused;
  *given = ProtectionConsent::kGiven;
  return kExitOk;
}

// In a run of steps, a write that may set protection on a chip known
// before the port opens is consented to (or refused) then, before any step
// has written: as if the chip held no protection yet, since only the bus
// can tell what it holds.
int ConsentBeforehand(Session& s, WriteJob& job, const ChipDescription& chip) {
  const int start = ProtectionStart(chip), size = ProtectionSize(chip);
  if (size == 0 || job.o.yes) return kExitOk;
  // An EPROM's status memory starts all ones; registers all zeros.
  const std::vector<uint8_t> blank(size, chip.access == ChipAccess::kAddOnly ? 0xFF : 0x00);
  std::vector<uint8_t> next = blank;
  for (int a = std::max(job.offset, start); a < std::min(start + size, job.offset + static_cast<int>(job.data.size()));
       ++a) {
    next[a - start] = job.data[a - job.offset];
  }
  if (FirstProtectionSet(chip, start, blank, next) < 0) return kExitOk;
  const std::vector<std::string> before = DescribeProtection(chip, blank), after = DescribeProtection(chip, next);
  std::vector<std::string> changes;
  for (size_t k = 0; k < after.size(); ++k) {
    if (k >= before.size() || after[k] != before[k]) changes.push_back(after[k]);
  }
  if (job.o.dry_run) return kExitOk;  // asks nothing: the chip shows what would be set
  const std::string who = job.o.rom ? RomHex(*job.o.rom) : std::string("every ") + chip.name;
  job.consent = MayProtect(s, job, who, changes) ? Consent::kGiven : Consent::kRefused;
  return job.consent == Consent::kGiven ? kExitOk : kExitRefused;
}

// A write to one device: consent to protection, the backup of every byte
// the chip rewrites (whole rows where it copies only those, the whole memory
// of a DS2430), the write (a DS2430's whole memory through its own
// transactions, and --no-copy), and the read back of all of it.
int WriteDevice(Session& s, WriteJob& job, const Device& d) {
  const Options& o = job.o;
  const ChipDescription& chip = *d.chip;
  const int size = static_cast<int>(job.data.size());
  const WritePlan plan = PlanWrite(chip, job.offset, size);
  const bool whole = job.offset == 0 && size == chip.memory_size;
  const std::string id = RomHex(d.rom);
  ProtectionConsent given = ProtectionConsent::kWithheld;
  if (int rc = ConsentToProtection(s, job, d, &given); rc != kExitOk) return rc;

  // What the chip holds is read first: for the backup, and to leave a chip
  // that holds the bytes already unwritten (an EEPROM's writes are counted).
  std::vector<uint8_t> before;
  if (int rc = ReadForBackup(s, d, plan.first, plan.last - plan.first, id + ": reading for the backup", &before);
      rc != kExitOk) {
    return rc;
  }
  if (o.copy && std::equal(job.data.begin(), job.data.end(), before.begin() + (plan.offset - plan.first))) {
    s.console().Result(id + (whole ? "" : " " + RangeText(job.offset, size)) + " already holds these bytes: nothing written");
    job.unchanged = true;
    return kExitOk;
  }
  if (o.dry_run) {
    const std::vector<uint8_t> now(before.begin() + (plan.offset - plan.first),
                                   before.begin() + (plan.offset - plan.first) + size);
    const std::vector<std::string> lines = ChangeLines(job.offset, now, job.data);
    job.would_change = static_cast<int>(lines.size());
    s.console().Result(id + (whole ? "" : " " + RangeText(job.offset, size)) + ": the write would change " +
                       std::to_string(lines.size()) + " of " + std::to_string(size) + " bytes (the chip would rewrite " +
                       AddressText(plan.first) + "-" + AddressText(plan.last - 1) + "):");
    for (const std::string& line : lines) s.console().Result(line);
    if (o.backup) {
      job.backup = BackupPlace(o, d.rom, BackupName(chip, plan));
      s.console().Result(id + " would keep a backup of " + Bytes(plan.last - plan.first) + " as " + job.backup);
    }
    s.console().Result(id + ": nothing written (--dry-run)");
    return kExitOk;
  }
  if (o.backup) {
    const std::string path = SaveBackup(o, s.console(), d.rom, BackupName(chip, plan), before);
    if (path.empty()) return kExitFile;
    job.backup = path;
    s.console().Result(id + " backup " + path);
  }

  if (const WriteOutcome w = RunWrite(s.bus(), chip, d.rom, plan, job.data, given, o.copy, s.Progress("writing"));
      !w.ok()) {
    return s.WriteFailed(d.rom, chip, w);
  }
  // The read back covers the bytes around the range that the chip rewrote.
  if (o.verify) {
    if (int rc = VerifyWrite(s, d, plan.first, AfterWrite(plan, before, job.data), o.copy); rc != kExitOk) return rc;
  }
  s.console().Result(id + (whole ? "" : " " + RangeText(job.offset, size)) +
                     (o.copy ? " written, copied to EEPROM" : " written to the scratchpad") +
                     (o.verify ? " and verified" : " (not verified)"));
  return kExitOk;
}

}  // namespace

int DoWrite(Session& s, const Options& o) {
  Console& con = s.console();
  if (o.json && !s.preparing()) con.JsonOnly();
  WriteJob job{o, {}, o.offset.value_or(0), Consent::kUnasked, {}, false};
  if (int rc = s.CheckRom(Ds2430Only(o)); rc != kExitOk) return rc;
  if (int rc = s.Input(o, &job.data); rc != kExitOk) return rc;
  const int size = static_cast<int>(job.data.size());
  const ChipDescription* known = ChipBeforehand(o);
  // Without --vpp no adapter gives an EPROM its pulse: said before the port opens.
  if (known && known->access == ChipAccess::kAddOnly && !o.vpp) {
    con.Error((o.rom ? RomHex(*o.rom) + ": " : "") + FaultText(*known, OpResult::kReadOnlyChip, {}) +
              ", which no adapter gives unless told its 12 V supply is fitted: " + kPulsingAdapters);
    return kExitRefused;
  }
  if (int rc = CheckBytes(o, con, known, Reach::kWritable, size); rc != kExitOk) return rc;
  if (bool& given = s.Consented(o, "protection"); given) {
    job.consent = Consent::kGiven;
  } else if (s.preparing() && known) {
    if (int rc = ConsentBeforehand(s, job, *known); rc != kExitOk) return rc;
    given = job.consent == Consent::kGiven;
  }

  if (int rc = s.Open(); rc != kExitOk) return rc;
  std::vector<Device> devices;
  if (o.all) {
    const ChipDescription* chosen = nullptr;
    if (int rc = s.DevicesOf(o.copy ? o.chip : &Ds2430Chip(), &devices, &chosen); rc != kExitOk) return rc;
    if (devices.empty()) {
      con.Error(std::string("no ") + chosen->name + " on the bus");
      return kExitNoDevice;
    }
  } else {
    Device d;
    if (!o.copy) {
      if (int rc = s.ChooseDs2430(&d.rom, "write --no-copy"); rc != kExitOk) return rc;
      d = DeviceOf(d.rom);
    } else if (int rc = s.Choose(&d); rc != kExitOk) {
      return rc;
    }
    devices.push_back(d);
  }
  const ChipDescription& chip = *devices[0].chip;
  if (int rc = RefuseWithoutPulse(s, chip, o.all ? "" : RomHex(devices[0].rom) + ": "); rc != kExitOk) return rc;
  if (int rc = CheckFit(o, con, chip, Reach::kWritable, size); rc != kExitOk) return rc;

  int failed = 0, last_rc = kExitOk;
  bool stopped = false;
  size_t tried = 0;
  for (const Device& d : devices) {
    ++tried;
    job.backup.clear();
    job.unchanged = false;
    job.would_change = 0;
    job.sets_protection = false;
    const int rc = WriteDevice(s, job, d);
    if (o.json) {
      con.Json(kJsonHead + std::string("\"rom\": ") + Json(RomHex(d.rom)) + ", \"chip\": " + Json(d.chip->name) + ", \"offset\": " +
               std::to_string(job.offset) + ", \"size\": " + std::to_string(size) + ", \"result\": " +
               Json(rc != kExitOk ? "failed" : job.unchanged ? "unchanged" : o.dry_run ? "would write" : "written") +
               ", \"verified\": " + (rc == kExitOk && !o.dry_run && (o.verify || job.unchanged) ? "true" : "false") +
               ", \"backup\": " + (job.backup.empty() ? std::string("null") : Json(job.backup)) +
               (o.dry_run ? ", \"dry_run\": true, \"would_change\": " + std::to_string(job.would_change) +
                                ", \"sets_protection\": " + (job.sets_protection ? "true" : "false")
                          : std::string()) +
               ", \"exit\": " + std::to_string(rc) + "}");
    }
    if (rc == kExitOk) continue;
    ++failed;
    last_rc = rc;
    if (o.all) con.Result(RomHex(d.rom) + (rc == kExitRefused ? " not written" : " FAILED"));
    // Without the link no further device can be written, and without the
    // consent none that needs it: either is the command's failure, which
    // "some device failed" would hide.
    stopped = (rc == kExitLink && s.link_lost()) || rc == kExitRefused;
    if (stopped) break;
  }
  if (o.all) {
    const size_t written = tried - failed;
    con.Result(std::to_string(written) + " of " + std::to_string(devices.size()) +
                   (o.dry_run ? " devices would be written" : " devices written"));
    if (stopped) {
      for (size_t k = tried; k < devices.size(); ++k) con.Result(RomHex(devices[k].rom) + " not tried");
      return last_rc;
    }
    return failed ? kExitSomeFailed : kExitOk;
  }
  return last_rc;
}

// ---- verify ----------------------------------------------------------------

int DoVerify(Session& s, const Options& o) {
  Console& con = s.console();
  std::vector<uint8_t> wanted;
  if (int rc = s.CheckRom(); rc != kExitOk) return rc;
  if (int rc = s.Input(o, &wanted); rc != kExitOk) return rc;
  const int size = static_cast<int>(wanted.size());
  if (int rc = CheckBytes(o, con, ChipBeforehand(o), Reach::kReadable, size); rc != kExitOk) return rc;
  if (int rc = s.Open(); rc != kExitOk) return rc;
  Device d;
  if (int rc = s.Choose(&d); rc != kExitOk) return rc;
  if (int rc = CheckFit(o, con, *d.chip, Reach::kReadable, size); rc != kExitOk) return rc;
  const std::string id = RomHex(d.rom);
  const int offset = o.offset.value_or(0);
  std::vector<uint8_t> got;
  if (int rc = ReadRange(s, d, offset, size, false, id + ": reading", &got); rc != kExitOk) return rc;
  const std::vector<Difference> differ = Differences(offset, wanted, got);
  if (!differ.empty()) {
    if (int rc = s.ConfirmPresent(d.rom, id + ": reading"); rc != kExitOk) return rc;
  }
  if (o.json) {
    std::string list;
    for (const Difference& diff : differ) {
      list += std::string(list.empty() ? "" : ", ") + "{\"address\": " + std::to_string(diff.address) +
              ", \"wanted\": \"" + HexText(diff.wanted) + "\", \"read\": \"" + HexText(diff.read) + "\"}";
    }
    con.Result(kJsonHead + std::string("\"rom\": ") + Json(id) + ", \"chip\": " + Json(d.chip->name) + ", \"offset\": " +
               std::to_string(offset) + ", \"size\": " + std::to_string(size) +
               ", \"match\": " + (differ.empty() ? "true" : "false") + ", \"differences\": [" + list + "]}");
  } else if (differ.empty()) {
    con.Result(id + " matches " + InputName(o) + ": " + RangeText(offset, size));
  } else {
    con.Error(id + ": " + std::to_string(differ.size()) + " of " + std::to_string(size) + " bytes differ from " +
              InputName(o) + ":");
    for (const Difference& diff : differ) con.Result(DifferenceLine(diff, Wide(*d.chip)));
  }
  return differ.empty() ? kExitOk : kExitVerify;
}

// ---- info ------------------------------------------------------------------

namespace {

std::string Plural(int n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// What guards the chip's memory, as the chip holds it: the lines to show
// and the bytes they were decoded from.
int ReadGuard(Session& s, const Device& d, std::vector<std::string>* lines, std::vector<uint8_t>* bytes) {
  const ChipDescription& chip = *d.chip;
  const std::string id = RomHex(d.rom);
  if (chip.access == ChipAccess::kDs2430) {
    uint8_t status = 0;
    auto take = [&](int, uint8_t b) { status = b; };
    if (OpResult r = ReadStatusRegister(s.bus(), d.rom, take, nullptr); r != OpResult::kOk) {
      return s.Failed(id + ": reading the status", r);
    }
    *bytes = {status};
    const std::string state = status == ds2430::kStatusLocked     ? "locked"
                              : status == ds2430::kStatusUnlocked ? "unlocked"
                                                                  : "in an unknown state";
    *lines = {"application register: " + state + " (status " + HexText(status) + "h)"};
    return kExitOk;
  }
  if (ProtectionSize(chip) == 0) return kExitOk;
  ChipFault fault;
  if (OpResult r = ReadProtection(s.bus(), chip, d.rom, bytes, &fault); r != OpResult::kOk) {
    return s.ChipFailed(id + (chip.status_size > 0 ? ": reading the status memory" : ": reading the protection"),
                        d.rom, chip, r, fault);
  }
  *lines = DescribeProtection(chip, *bytes);
  return kExitOk;
}

// What a chip has beside its memory, shown and never changed: the DS2423's
// counters, the DS28E04's PIO and conditional search registers.
int ReadChipExtras(Session& s, const Device& d, std::vector<std::string>* lines) {
  const ChipDescription& chip = *d.chip;
  const std::string id = RomHex(d.rom);
  if (chip.family == ds2423::kFamilyCode) {
    std::vector<uint32_t> counters;
    if (OpResult r = ReadDs2423Counters(s.bus(), d.rom, &counters); r != OpResult::kOk)
      return s.Failed(id + ": reading the counters", r);
    lines->push_back("counters:");
    for (const std::string& line : DescribeCounters(counters)) lines->push_back("  " + line);
  } else if (chip.family == ds28e04::kFamilyCode) {
    const int size = ds28e04::kAddressSpace - ds28e04::kPioState;
    std::vector<uint8_t> bytes(size);
    ChipFault fault;
    if (OpResult r = ReadChipMemory(s.bus(), chip, d.rom, ds28e04::kPioState, size,
                                    [&](int k, uint8_t b) { bytes[k] = b; }, nullptr, &fault);
        r != OpResult::kOk)
      return s.ChipFailed(id + ": reading the PIO registers", d.rom, chip, r, fault);
    lines->push_back("PIO:");
    for (const std::string& line : DescribeDs28e04Pio(bytes)) lines->push_back("  " + line);
  }
  return kExitOk;
}

}  // namespace

int DoInfo(Session& s, const Options& o) {
  Console& con = s.console();
  if (int rc = s.CheckRom(); rc != kExitOk) return rc;
  if (int rc = s.Open(); rc != kExitOk) return rc;
  Device d;
  if (int rc = s.Choose(&d); rc != kExitOk) return rc;
  const ChipDescription& chip = *d.chip;
  std::vector<std::string> protection;
  std::vector<uint8_t> guard;
  if (int rc = ReadGuard(s, d, &protection, &guard); rc != kExitOk) return rc;
  const std::string id = RomHex(d.rom);
  const int pages = chip.memory_size / chip.page_size;
  const bool add_only = chip.access == ChipAccess::kAddOnly;
  const int register_end = chip.register_start + chip.register_size;
  if (o.json) {
    std::string lines, hex;
    for (const std::string& l : protection) lines += (lines.empty() ? "" : ", ") + Json(l);
    for (uint8_t b : guard) hex += HexText(b);
    const std::string registers = chip.register_size == 0
                                      ? "null"
                                      : "{\"start\": " + std::to_string(chip.register_start) +
                                            ", \"size\": " + std::to_string(chip.register_size) + "}";
    con.Result(kJsonHead + std::string("\"rom\": ") + Json(id) + ", \"family\": " + Json(HexText(chip.family)) + ", \"chip\": " +
               Json(chip.name) + ", \"memory_size\": " + std::to_string(chip.memory_size) +
               ", \"page_size\": " + std::to_string(chip.page_size) + ", \"pages\": " + std::to_string(pages) +
               ", \"registers\": " + registers + ", \"scratchpad_size\": " + std::to_string(chip.scratchpad_size) +
               ", \"status_memory_size\": " + std::to_string(chip.status_size) +
               ", \"writable\": " + (add_only && !s.bus().CanProgramPulse() ? "false" : "true") +
               ", \"protection\": [" + lines +
               "], \"protection_bytes\": " + Json(hex) + "}");
    return kExitOk;
  }
  con.Result("rom: " + id);
  con.Result("family: " + HexText(chip.family));
  con.Result(std::string("chip: ") + chip.name);
  con.Result("memory: " + std::to_string(chip.memory_size) + " bytes, " + Plural(pages, "page") + " of " +
             std::to_string(chip.page_size) + " (" + AddressText(0) + "-" + AddressText(chip.memory_size - 1) + ")");
  if (add_only) {
    con.Result("status memory: " + std::to_string(chip.status_size) + " bytes, at " + AddressText(chip.register_start) +
               "-" + AddressText(register_end - 1) + " here: a write-protect bit per page, then a redirection "
               "byte per page; written only with --yes, never undone");
  } else if (chip.access == ChipAccess::kDs2430) {
    con.Result("registers: the 8-byte application register (register read, register write; --lock locks it for good)");
  } else if (chip.register_size > 0) {
    con.Result("registers: " + std::to_string(chip.register_size) + " bytes (" + AddressText(chip.register_start) +
               "-" + AddressText(register_end - 1) + "): protection and user bytes");
  } else {
    con.Result("registers: none");
  }
  if (add_only) {
    const std::string pulse = s.bus().CanProgramPulse()
                                  ? "which the " + AdapterName(s.connection().adapter) + " gives here (--vpp)"
                                  : "not here: " + s.bus().PulseRefusal();
    con.Result("scratchpad: none; the memory is add-only (EPROM): its bits only go from 1 to 0, a byte at a time "
               "under a 12 V pulse, " + pulse);
  } else if (chip.access == ChipAccess::kSegments) {
    con.Result("scratchpad: none; Write Memory takes two bytes at a time, each read back inverted and confirmed");
  } else {
    con.Result("scratchpad: " + std::to_string(chip.scratchpad_size) + " bytes" +
               (chip.whole_scratchpad && chip.scratchpad_size < chip.memory_size ? ", copied only whole" : ""));
  }
  if (chip.overdrive_only) {
    con.Result("speed: overdrive only, which the " + AdapterName(s.connection().adapter) +
               (s.bus().RunsOverdrive() ? " runs" : " does not run: use the gateway's framed mode"));
  }
  if (protection.empty()) {
    con.Result(std::string("protection: none (the ") + chip.name + " has no protection registers)");
  } else {
    con.Result("protection:");
    for (const std::string& line : protection) con.Result("  " + line);
  }
  std::vector<std::string> extra;
  if (int rc = ReadChipExtras(s, d, &extra); rc != kExitOk) return rc;
  for (const std::string& line : extra) con.Result(line);
  return kExitOk;
}

}  // namespace corvalen::cli
