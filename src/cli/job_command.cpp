#include "cli/job_command.h"

#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "cli/command_io.h"
#include "cli/csv.h"
#include "cli/job_data.h"
#include "core/ds2430.h"
#include "jobs/job_store.h"

namespace corvalen::cli {
namespace {

// A spill file's first cells, and the cells of each of its lines.
constexpr const char* kSpillHeader[] = {"item", "token", "outcome"};
constexpr size_t kSpillCells = 18;
// The largest spill file or CSV of rows read; a larger one is refused whole.
constexpr size_t kLargestImport = size_t{256} << 20;

std::string Number(int64_t n) { return std::to_string(n); }
std::string Bool(bool b) { return b ? "true" : "false"; }

bool IsSpill(const std::vector<CsvRecord>& records) {
  if (records.empty() || records[0].cells.size() < 3) return false;
  for (size_t k = 0; k < 3; ++k) {
    if (records[0].cells[k] != kSpillHeader[k]) return false;
  }
  return true;
}

// A whole decimal number, or none.
std::optional<int64_t> WholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

int Refused(Console& con, const StoreStatus& st, const std::string& job) {
  con.Error(st.error == StoreError::kMissing
                ? st.why + ": make it with 'corvalen-cli job create " + MaskPassword(job) + " --template ...'"
                : st.why);
  return kExitFile;
}

int Create(const Options& o, Console& con) {
  JobSettings j;
  j.data_template = o.data_template;
  j.register_template = o.register_template;
  j.chip = o.chip ? o.chip->name : "";
  j.lock = o.lock;
  j.offset = o.offset.value_or(0);
  if (o.count) j.count = *o.count;
  if (o.lease) j.lease_seconds = *o.lease;
  for (const auto& [text, name] : {std::pair{o.data_template, "--template"}, {o.register_template, "--register"}}) {
    DataTemplate t;
    if (text.empty()) continue;
    if (const Result<void> parsed = t.Parse(text); !parsed.ok()) {
      con.Error(std::string(name) + ": " + parsed.reason());
      return kExitUsage;
    }
  }
  if (!o.register_template.empty()) {
    DataTemplate t;
    (void)t.Parse(o.register_template);  // parsed above
    std::vector<uint8_t> reg;
    if (const Result<void> filled = t.Fill(0, RomCode{}, TodayUtc(), ds2430::kAppRegisterSize, &reg); !filled.ok()) {
      con.Error("--register: " + filled.reason());
      return kExitUsage;
    }
  }
  std::vector<JobRow> rows;
  if (!o.csv.empty()) {
    DataTable table;
    if (const Result<void> loaded = table.Load(o.csv, o.format, j.offset); !loaded.ok()) {
      con.Error(loaded.reason());
      return kExitFile;
    }
    for (const auto& [key, row] : table.Rows()) {
      rows.push_back({key.rfind("index ", 0) == 0 ? std::string() : key, row->data, row->reg});
    }
    if (j.lock && j.register_template.empty()) {
      for (const auto& [key, row] : table.Rows()) {
        if (row->reg) continue;
        con.Error("--lock locks each chip's register, but " + o.csv + " gives none for " + key);
        return kExitUsage;
      }
    }
  }
  StoreStatus st;
  std::unique_ptr<JobStore> store = JobStore::Create(o.job, j, &st);
  if (!store) return Refused(con, st, o.job);
  if (!rows.empty()) {
    if (st = store->Import(rows); !st.ok()) return Refused(con, st, o.job);
  }
  std::string what = !j.data_template.empty() ? "the template " + j.data_template
                     : !rows.empty()          ? std::to_string(rows.size()) + " rows from " + o.csv
                                              : "no data";
  if (!j.register_template.empty()) what += ", the register " + j.register_template;
  if (j.lock) what += ", locked";
  if (o.json) {
    con.Json(kJsonHead + std::string("\"job\": ") + Json(store->name()) + ", \"template\": " + Json(j.data_template) +
             ", \"register\": " + Json(j.register_template) + ", \"chip\": " + (j.chip.empty() ? "null" : Json(j.chip)) +
             ", \"lock\": " + Bool(j.lock) + ", \"offset\": " + Number(j.offset) +
             ", \"count\": " + (j.count ? Number(*j.count) : "null") + ", \"lease\": " + Number(j.lease_seconds) +
             ", \"rows\": " + Number(static_cast<int64_t>(rows.size())) + "}");
    return kExitOk;
  }
  con.Result("job " + store->name() + " created: " + what +
             (j.count ? ", " + std::to_string(*j.count) + " items" : std::string(!j.data_template.empty() || !j.register_template.empty() ? ", no end" : "")));
  return kExitOk;
}

// import's answer: what it took from `path`, and how many of those failed.
void ImportAnswer(const Options& o, Console& con, const std::string& job, const char* kind, int64_t taken,
                  int64_t failed) {
  if (!o.json) return;
  con.Json(kJsonHead + std::string("\"job\": ") + Json(job) + ", \"file\": " + Json(o.job_file) + ", \"kind\": " + Json(kind) +
           ", \"taken\": " + Number(taken) + ", \"failed\": " + Number(failed) + "}");
}

int ImportSpill(const Options& o, JobStore& store, const std::vector<CsvRecord>& records, Console& con) {
  const std::string& path = o.job_file;
  // Every line is checked before any is taken: a file that is no spill
  // file, or was cut, leaves the job as it was.
  struct Spilled {
    JobItem item;
    ItemOutcome outcome;
    JobRecord record;
  };
  std::vector<Spilled> spilled;
  for (size_t n = 1; n < records.size(); ++n) {
    const std::vector<std::string>& c = records[n].cells;
    std::optional<int64_t> id, number;
    if (c.size() != kSpillCells || (c[2] != "done" && c[2] != "failed" && c[2] != "returned") ||
        !(id = WholeNumber(c[0])) || !(number = WholeNumber(c[3]))) {
      con.Error(path + " line " + std::to_string(records[n].line) +
                ": not a line of a spill file; nothing of the file was taken");
      return kExitFile;
    }
    Spilled s;
    s.item.id = *id;
    s.item.token = c[1];
    s.outcome = c[2] == "done" ? ItemOutcome::kDone : c[2] == "failed" ? ItemOutcome::kFailed : ItemOutcome::kReturned;
    JobRecord& r = s.record;
    r.number = *number;
    s.item.number = r.number;
    r.time = c[4];
    r.station = c[5];
    r.port = c[6];
    r.rom = c[7];
    r.chip = c[8];
    r.data = c[9];
    r.reg = c[10];
    r.backup = c[11];
    r.backup_crc32 = c[12];
    r.verify = c[13];
    r.lock = c[14];
    r.status = c[15];
    r.result = c[16];
    r.detail = c[17];
    spilled.push_back(std::move(s));
  }
  int taken = 0, lost = 0;
  for (Spilled& s : spilled) {
    JobRecord& r = s.record;
    StoreStatus st = store.Finish(s.item, s.outcome, r);
    if (st.error == StoreError::kRefused) {
      // Its item went to another chip meanwhile: the record says so.
      r.result = "failed";
      r.detail = st.why + " (" + r.detail + "); this chip may hold its data: program it again";
      st = store.Note(r);
      ++lost;
      con.Error(r.rom + ": " + r.detail);
    }
    if (!st.ok()) {
      if (taken) con.Error(std::to_string(taken) + " records of " + path + " were taken before this");
      return Refused(con, st, store.name());
    }
    ++taken;
  }
  ImportAnswer(o, con, store.name(), "spill", taken, lost);
  con.Result(std::to_string(taken) + " records of " + path + " are in the job" +
             (lost ? " (" + std::to_string(lost) + " of them failed: their items went to other chips)" : ""));
  return lost ? kExitSomeFailed : kExitOk;
}

int Import(const Options& o, Console& con) {
  StoreStatus st;
  std::unique_ptr<JobStore> store = JobStore::Open(o.job, &st);
  if (!store) return Refused(con, st, o.job);
  // A spill file's lines start with their item's number, never with #.
  Result<std::vector<CsvRecord>> records = ReadCsvFile(o.job_file, kLargestImport, true);
  if (!records.ok()) {
    con.Error(records.reason());
    return kExitFile;
  }
  if (IsSpill(records.value())) return ImportSpill(o, *store, records.value(), con);
  if (!store->settings().data_template.empty()) {
    con.Error("the job's data comes from its template " + store->settings().data_template + ": it takes no rows");
    return kExitUsage;
  }
  DataTable table;
  if (const Result<void> loaded = table.LoadRecords(o.job_file, records.value(), o.format, store->settings().offset);
      !loaded.ok()) {
    con.Error(loaded.reason());
    return kExitFile;
  }
  std::vector<JobRow> rows;
  for (const auto& [key, row] : table.Rows()) {
    rows.push_back({key.rfind("index ", 0) == 0 ? std::string() : key, row->data, row->reg});
  }
  if (st = store->Import(rows); !st.ok()) return Refused(con, st, o.job);
  ImportAnswer(o, con, store->name(), "rows", static_cast<int64_t>(rows.size()), 0);
  con.Result(std::to_string(rows.size()) + " rows of " + o.job_file + " are in the job");
  return kExitOk;
}

std::string TimeText(int64_t seconds) {
  char stamp[32];
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return stamp;
}

int Status(const Options& o, Console& con) {
  StoreStatus st;
  std::unique_ptr<JobStore> store = JobStore::Open(o.job, &st);
  if (!store) return Refused(con, st, o.job);
  JobCounts c;
  if (st = store->Counts(&c); !st.ok()) return Refused(con, st, o.job);
  std::vector<HeldClaim> held;
  if (st = store->Held(&held); !st.ok()) return Refused(con, st, o.job);
  const JobSettings& j = store->settings();
  if (o.json) {
    const auto number = Number;
    con.Json(kJsonHead + std::string("\"job\": ") + Json(store->name()) + ", \"template\": " + Json(j.data_template) +
             ", \"register\": " + Json(j.register_template) + ", \"chip\": " + (j.chip.empty() ? "null" : Json(j.chip)) +
             ", \"lock\": " + (j.lock ? "true" : "false") + ", \"offset\": " + number(j.offset) +
             ", \"count\": " + (j.count ? number(*j.count) : "null") + ", \"queued\": " + number(c.queued) +
             ", \"claimed\": " + number(c.claimed) + ", \"done\": " + number(c.done) + ", \"failed\": " +
             number(c.failed) + ", \"left\": " + (c.left ? number(*c.left) : "null") +
             ", \"records\": " + number(c.records) + ", \"held\": " + number(c.held) + ", \"held_items\": [" +
             [&] {
               std::string list;
               for (const HeldClaim& h : held) {
                 list += std::string(list.empty() ? "" : ", ") + "{\"number\": " + number(h.number) +
                         ", \"rom\": " + Json(h.rom) + ", \"station\": " + Json(h.station) + ", \"port\": " +
                         Json(h.port) + ", \"lease_ended\": " + Json(TimeText(h.lease_ended)) + "}";
               }
               return list;
             }() +
             "]}");
    return kExitOk;
  }
  con.Result("job " + store->name());
  if (!j.data_template.empty()) con.Result("  template  " + j.data_template);
  if (!j.register_template.empty()) con.Result("  register  " + j.register_template + (j.lock ? ", locked" : ""));
  if (!j.chip.empty()) con.Result("  chip      " + j.chip);
  if (j.offset) con.Result("  offset    " + AddressText(j.offset));
  con.Result("  done " + std::to_string(c.done) + ", failed " + std::to_string(c.failed) + ", claimed " +
             std::to_string(c.claimed) + (c.held ? ", held " + std::to_string(c.held) : std::string()) +
             ", queued " + std::to_string(c.queued) +
             (c.left ? ", still to give " + std::to_string(*c.left)
                     : std::string(!j.data_template.empty() || !j.register_template.empty() ? ", no end" : "")) +
             "; " + std::to_string(c.records) + " records");
  if (!held.empty()) {
    con.Result("  held for their chips (their leases ran out after their stations began writing to them):");
    con.Result("  no other chip gets these; each chip gets its own back, checked against what it holds");
  }
  for (const HeldClaim& h : held) {
    con.Result("    #" + std::to_string(h.number) + " " + h.rom + ", station " + h.station + " " + h.port +
               ", its lease ran out " + TimeText(h.lease_ended));
  }
  return kExitOk;
}

int Export(const Options& o, Console& con) {
  StoreStatus st;
  std::unique_ptr<JobStore> store = JobStore::Open(o.job, &st);
  if (!store) return Refused(con, st, o.job);
  std::vector<JobRecord> records;
  if (st = store->Records(&records); !st.ok()) return Refused(con, st, o.job);
  if (!o.json) con.Result("time,port,index,rom,chip,data,register,backup,verify,lock,status,result,detail,station,backup_crc32");
  for (const JobRecord& r : records) {
    const std::vector<std::pair<const char*, std::string>> fields = {
        {"time", r.time},     {"port", r.port},          {"index", r.number ? std::to_string(r.number) : ""},
        {"rom", r.rom},       {"chip", r.chip},          {"data", r.data},
        {"register", r.reg},  {"backup", r.backup},      {"verify", r.verify},
        {"lock", r.lock},     {"status", r.status},      {"result", r.result},
        {"detail", r.detail}, {"station", r.station},    {"backup_crc32", r.backup_crc32}};
    std::string line;
    for (const auto& [name, value] : fields) {
      if (o.json) line += (line.empty() ? "{" : ", ") + Json(name) + ": " + Json(value);
      else line += (line.empty() ? "" : ",") + CsvCell(value);
    }
    if (o.json) con.Json(line + "}");
    else con.Result(line);
  }
  return kExitOk;
}

}  // namespace

int DoJob(const Options& o, Console& con) {
  if (o.json) con.JsonOnly();
  switch (o.job_action) {
    case JobAction::kCreate: return Create(o, con);
    case JobAction::kImport: return Import(o, con);
    case JobAction::kStatus: return Status(o, con);
    case JobAction::kExport: return Export(o, con);
  }
  return kExitUsage;
}

}  // namespace corvalen::cli
