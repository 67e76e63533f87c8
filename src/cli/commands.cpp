#include "cli/commands.h"

#include "cli/firmware_command.h"
#include "cli/job_command.h"

#include "cli/command_io.h"
#include "cli/completion.h"
#include "cli/ports_command.h"
#include "cli/memory_commands.h"
#include "cli/program_command.h"
#include "cli/session.h"
#include "core/hex_text.h"
#include "jobs/register_job.h"
#include "os/file_io.h"

namespace corvalen::cli {
namespace {

constexpr int kRegisterSize = ds2430::kAppRegisterSize;

bool MayLock(Session& s, const Options& o) {
  bool& consented = s.Consented(o, "lock");
  if (o.yes || consented) return true;
  Console& con = s.console();
  if (!con.CanAsk()) {
    con.Error("--lock locks the application register for good; without a terminal to ask, give --yes");
    return false;
  }
  if (con.Ask("Lock the application register for good? It can never be written again.")) return consented = true;
  con.Error("lock declined; nothing was written");
  return false;
}

int ReadRegister(Session& s, const RomCode& rom, const std::string& step, std::vector<uint8_t>* out) {
  out->assign(kRegisterSize, 0);
  auto into = [out](int k, uint8_t b) { (*out)[k] = b; };
  if (OpResult r = ReadAppRegister(s.bus(), rom, into, s.Progress("reading the register")); r != OpResult::kOk) {
    return s.Failed(RomHex(rom) + step, r);
  }
  return s.ConfirmAnswered(rom, *out, RomHex(rom) + step);
}

// The register's write on the chosen DS2430; `rom` and `backup` say which
// and where its backup went, `locked` whether it was refused for a register
// locked before, for --json.
int WriteRegisterOf(Session& s, const Options& o, RomCode* chosen, std::string* backup, bool* locked);

int DoRegisterWrite(Session& s, const Options& o) {
  if (o.json && !s.preparing()) s.console().JsonOnly();
  RomCode rom{};
  std::string backup;
  bool locked_before = false;
  const int rc = WriteRegisterOf(s, o, &rom, &backup, &locked_before);
  if (o.json && rom != RomCode{} && rc != kExitPrepared) {
    s.console().Json(kJsonHead + std::string("\"rom\": ") + Json(RomHex(rom)) + ", \"chip\": \"DS2430\", \"result\": " +
                     Json(rc == kExitOk ? (o.dry_run ? "would write" : "written") : locked_before ? "locked" : "failed") +
                     ", \"locked\": " + (locked_before || (rc == kExitOk && o.lock && !o.dry_run) ? "true" : "false") +
                     ", \"verified\": " + (rc == kExitOk && o.verify && !o.dry_run ? "true" : "false") +
                     (o.dry_run ? std::string(", \"dry_run\": true, \"would_lock\": ") + (o.lock ? "true" : "false") : std::string()) + ", \"backup\": " +
                     (backup.empty() ? std::string("null") : Json(backup)) + ", \"exit\": " + std::to_string(rc) + "}");
  }
  return rc;
}

int WriteRegisterOf(Session& s, const Options& o, RomCode* chosen, std::string* backup, bool* locked) {
  if (int rc = s.CheckRom("register write"); rc != kExitOk) return rc;
  std::vector<uint8_t> bytes;
  if (int rc = s.Input(o, &bytes); rc != kExitOk) return rc;
  if (static_cast<int>(bytes.size()) != kRegisterSize) {
    s.console().Error(InputName(o) + " holds " + std::to_string(bytes.size()) + " bytes; the register takes exactly " +
                      std::to_string(kRegisterSize));
    return WrongSizeExit(o);
  }
  if (o.lock && !o.dry_run && !MayLock(s, o)) return kExitRefused;
  RomCode rom{};
  if (int rc = s.Open(); rc != kExitOk) return rc;
  if (int rc = s.ChooseDs2430(&rom, "register write"); rc != kExitOk) return rc;
  *chosen = rom;
  const std::string id = RomHex(rom);
  // A locked register ignores every write: it is refused before anything
  // is saved or sent.
  uint8_t status = 0;
  auto take_status = [&](int, uint8_t b) { status = b; };
  if (OpResult r = ReadStatusRegister(s.bus(), rom, take_status, nullptr); r != OpResult::kOk) {
    return s.Failed(id + ": reading the status", r);
  }
  if (status == ds2430::kStatusLocked) {
    *locked = true;
    s.console().Error(id + ": the register is locked (status FC): it cannot be written again; nothing was written");
    return kExitRefused;
  }
  if (o.dry_run) {
    std::vector<uint8_t> now;
    if (int rc = ReadRegister(s, rom, ": reading", &now); rc != kExitOk) return rc;
    const std::vector<std::string> lines = ChangeLines(0, now, bytes);
    s.console().Result(id + ": the register write would change " + std::to_string(lines.size()) + " of " +
                       std::to_string(kRegisterSize) + " bytes:");
    for (const std::string& line : lines) s.console().Result(line);
    if (o.lock) s.console().Result(id + " would lock the register for good (status FC)");
    if (o.backup) {
      *backup = BackupPlace(o, rom, "register");
      s.console().Result(id + " would keep a backup of the register as " + *backup);
    }
    s.console().Result(id + ": nothing written (--dry-run)");
    return kExitOk;
  }
  if (o.backup) {
    std::vector<uint8_t> before;
    if (int rc = ReadRegister(s, rom, ": reading for the backup", &before); rc != kExitOk) return rc;
    const std::string path = SaveBackup(o, s.console(), rom, "register", before);
    if (path.empty()) return kExitFile;
    *backup = path;
    s.console().Result(id + " backup " + path);
  }
  int unanswered = kExitOk;
  const RegisterOutcome w = RunRegisterWrite(
      s.bus(), rom, {bytes, o.lock, o.verify, true}, s.Progress("writing the register"),
      s.Progress("reading the register"), [&](const std::vector<uint8_t>& got) {
        return (unanswered = s.ConfirmAnswered(rom, got, id + ": verifying")) == kExitOk;
      });
  if (w.result != OpResult::kOk) {
    switch (w.step) {
      case RegisterStep::kWrite:
        return s.Failed(id + (o.lock ? ": writing and locking the register" : ": writing the register"), w.result);
      case RegisterStep::kReadBack: return s.Failed(id + ": verifying", w.result);
      case RegisterStep::kStatus: return s.Failed(id + ": reading the status", w.result);
    }
  }
  if (w.unanswered) return unanswered;
  if (o.verify) {
    // Every differing address is listed.
    if (const std::vector<Difference> differ = Differences(0, bytes, w.read_back); !differ.empty()) {
      s.console().Error(id + ": verify failed, " + std::to_string(differ.size()) + " of " +
                        std::to_string(kRegisterSize) + " bytes differ (the write did not take):");
      for (const Difference& d : differ) s.console().Result(DifferenceLine(d, false));
      return kExitVerify;
    }
    if (o.lock && !w.lock_taken) {
      s.console().Error(id + ": the status reads " + HexText(w.status) + ", not FC: the lock did not take");
      return kExitVerify;
    }
  }
  s.console().Result(id + " register written" + std::string(o.lock ? " and locked" : "") +
                     (o.verify ? ", verified" : " (not verified)"));
  return kExitOk;
}

int DoRegisterRead(Session& s, const Options& o) {
  if (int rc = s.CheckRom("register read"); rc != kExitOk) return rc;
  RomCode rom{};
  if (int rc = s.Open(); rc != kExitOk) return rc;
  if (int rc = s.ChooseDs2430(&rom, "register read"); rc != kExitOk) return rc;
  std::vector<uint8_t> bytes;
  if (int rc = ReadRegister(s, rom, ": reading", &bytes); rc != kExitOk) return rc;
  if (!o.output.empty()) {
    return SaveOutput(o, s.console(), bytes, 0, RomHex(rom) + " register");
  }
  if (o.json) {
    std::string hex;
    for (uint8_t b : bytes) hex += HexText(b);
    s.console().Result(kJsonHead + std::string("\"rom\": \"") + RomHex(rom) + "\", \"chip\": \"DS2430\", \"register\": \"" + hex + "\"}");
    return kExitOk;
  }
  for (const std::string& line : DumpLines(bytes, s.console().utf8())) s.console().Result(line);
  return kExitOk;
}

int DoStatus(Session& s, const Options& o) {
  if (int rc = s.CheckRom("status"); rc != kExitOk) return rc;
  RomCode rom{};
  if (int rc = s.Open(); rc != kExitOk) return rc;
  if (int rc = s.ChooseDs2430(&rom, "status"); rc != kExitOk) return rc;
  uint8_t status = 0;
  auto take = [&](int, uint8_t b) { status = b; };
  if (OpResult r = ReadStatusRegister(s.bus(), rom, take, nullptr); r != OpResult::kOk) {
    return s.Failed(RomHex(rom) + ": reading the status", r);
  }
  const char* meaning = status == ds2430::kStatusLocked     ? " (register locked)"
                        : status == ds2430::kStatusUnlocked ? " (register unlocked)"
                                                            : "";
  if (o.json) {
    s.console().Result(kJsonHead + std::string("\"rom\": \"") + RomHex(rom) + "\", \"chip\": \"DS2430\", \"status\": \"" + HexText(status) +
                       "\", \"locked\": " + (status == ds2430::kStatusLocked ? "true" : "false") + "}");
    return kExitOk;
  }
  s.console().Result(HexText(status) + meaning);
  return kExitOk;
}

// A DS2430's line is its code alone, as scripts that take each line for a
// code expect; every other device's names its chip.
int DoScan(Session& s, const Options& o) {
  std::vector<RomCode> found;
  if (int rc = s.Open(); rc != kExitOk) return rc;
  if (int rc = s.Found(&found); rc != kExitOk) return rc;
  if (o.json) {
    std::string json = kJsonHead + std::string("\"devices\": [");
    for (size_t i = 0; i < found.size(); ++i) {
      const ChipDescription* chip = ChipForFamily(found[i][0]);
      json += (i ? ", " : "") + std::string("{\"rom\": \"") + RomHex(found[i]) + "\", \"family\": \"" +
              HexText(found[i][0]) + "\", \"chip\": " + (chip ? Json(chip->name) : "null") + "}";
    }
    // Codes passed over for their CRC apart, so that every entry of
    // "devices" stays a chip a command can address.
    if (!s.bad_codes().empty()) {
      json += "], \"failed_crc\": [";
      for (size_t i = 0; i < s.bad_codes().size(); ++i) json += (i ? ", " : "") + Json(RomHex(s.bad_codes()[i]));
    }
    s.console().Result(json + "]}");
    return kExitOk;
  }
  for (const RomCode& rom : found)
    s.console().Result(rom[0] == ds2430::kFamilyCode ? RomHex(rom) : DeviceText(rom));
  return kExitOk;
}

int RunStep(Session& session, const Options& options, Clock& clock) {
  session.NextStep(options);
  switch (options.command) {
    case Command::kScan: return DoScan(session, options);
    case Command::kInfo: return DoInfo(session, options);
    case Command::kRead: return DoRead(session, options);
    case Command::kWrite: return DoWrite(session, options);
    case Command::kVerify: return DoVerify(session, options);
    case Command::kRegisterRead: return DoRegisterRead(session, options);
    case Command::kRegisterWrite: return DoRegisterWrite(session, options);
    case Command::kStatus: return DoStatus(session, options);
    case Command::kProgram: return DoProgram(session, options, clock);
    case Command::kJob: return DoJob(options, session.console());
    case Command::kFirmware: return DoFirmware(options, session.console());
    case Command::kPorts: return DoPorts(options, session.console(), clock);
    case Command::kCompletion: {
      const std::string script = CompletionScript(options.shell);
      session.console().Result(script.substr(0, script.size() - 1));
      return kExitOk;
    }
  }
  return kExitUsage;
}

}  // namespace

int RunSteps(const std::vector<Options>& steps, Console& console, Clock& clock) {
  Session session(steps.front(), console, clock);
  const bool several = steps.size() > 1;
  auto said = [&](size_t n, int rc, const std::string& after) {
    if (several) {
      console.Error("step " + std::to_string(n + 1) + " (" + CommandName(steps[n].command) + ") ended with exit " +
                    std::to_string(rc) + after);
    }
    return rc;
  };
  // Every step's operands, files and consents first, before the port opens:
  // a mistake in a later step must never leave a chip half programmed. (A
  // lone step checks its own before it opens the port.)
  for (size_t n = 0; several && n < steps.size(); ++n) {
    session.SetPreparing(true, steps.size());
    const int rc = RunStep(session, steps[n], clock);
    if (rc != kExitOk && rc != kExitPrepared) return said(n, rc, "; no step was run, nothing was written");
  }
  session.SetPreparing(false, steps.size());
  for (size_t n = 0; n < steps.size(); ++n) {
    const int rc = RunStep(session, steps[n], clock);
    if (rc == kExitOk) continue;
    return said(n, rc,
                n + 1 == steps.size()   ? ""
                : n + 2 == steps.size() ? "; the step after it was not run"
                                        : "; the steps after it were not run");
  }
  return kExitOk;
}

}  // namespace corvalen::cli
