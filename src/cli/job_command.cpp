#include "cli/job_command.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "cli/command_io.h"
#include "cli/job_data.h"
#include "core/ds2430.h"
#include "jobs/job_store.h"

namespace corvalen::cli {
namespace {

// One line of a CSV, its quoted cells ("a ""b""") unquoted.
std::vector<std::string> CsvCells(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (quoted) {
      if (c == '"' && k + 1 < line.size() && line[k + 1] == '"') {
        cells.back() += '"';
        ++k;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else if (c != '\r') {
      cells.back() += c;
    }
  }
  return cells;
}

const char kSpillHeader[] = "item,token,outcome,";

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
  con.Result("job " + store->name() + " created: " + what +
             (j.count ? ", " + std::to_string(*j.count) + " items" : std::string(!j.data_template.empty() || !j.register_template.empty() ? ", no end" : "")));
  return kExitOk;
}

int ImportSpill(JobStore& store, const std::string& path, std::istream& in, Console& con) {
  std::string line;
  std::getline(in, line);
  int taken = 0, lost = 0, n = 1;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line == "\r") continue;
    const std::vector<std::string> c = CsvCells(line);
    if (c.size() != 18 || (c[2] != "done" && c[2] != "failed" && c[2] != "returned")) {
      con.Error(path + ":" + std::to_string(n) + ": not a line of a spill file; the lines before it were taken");
      return kExitFile;
    }
    JobItem item;
    item.id = std::stoll(c[0]);
    item.token = c[1];
    const ItemOutcome outcome =
        c[2] == "done" ? ItemOutcome::kDone : c[2] == "failed" ? ItemOutcome::kFailed : ItemOutcome::kReturned;
    JobRecord r;
    r.number = std::stoll(c[3]);
    item.number = r.number;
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
    StoreStatus st = store.Finish(item, outcome, r);
    if (st.error == StoreError::kRefused) {
      // Its item went to another chip meanwhile: the record says so.
      r.result = "failed";
      r.detail = st.why + " (" + r.detail + "); this chip may hold its data: program it again";
      st = store.Note(r);
      ++lost;
      con.Error(r.rom + ": " + r.detail);
    }
    if (!st.ok()) return Refused(con, st, store.name());
    ++taken;
  }
  con.Result(std::to_string(taken) + " records of " + path + " are in the job" +
             (lost ? " (" + std::to_string(lost) + " of them failed: their items went to other chips)" : ""));
  return lost ? kExitSomeFailed : kExitOk;
}

int Import(const Options& o, Console& con) {
  StoreStatus st;
  std::unique_ptr<JobStore> store = JobStore::Open(o.job, &st);
  if (!store) return Refused(con, st, o.job);
  std::ifstream in(o.job_file, std::ios::binary);
  if (!in) {
    con.Error("cannot read " + o.job_file);
    return kExitFile;
  }
  std::string first;
  std::getline(in, first);
  if (first.rfind(kSpillHeader, 0) == 0) {
    in.clear();
    in.seekg(0);
    return ImportSpill(*store, o.job_file, in, con);
  }
  if (!store->settings().data_template.empty()) {
    con.Error("the job's data comes from its template " + store->settings().data_template + ": it takes no rows");
    return kExitUsage;
  }
  DataTable table;
  if (const Result<void> loaded = table.Load(o.job_file, o.format, store->settings().offset); !loaded.ok()) {
    con.Error(loaded.reason());
    return kExitFile;
  }
  std::vector<JobRow> rows;
  for (const auto& [key, row] : table.Rows()) {
    rows.push_back({key.rfind("index ", 0) == 0 ? std::string() : key, row->data, row->reg});
  }
  if (st = store->Import(rows); !st.ok()) return Refused(con, st, o.job);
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
    auto number = [](int64_t n) { return std::to_string(n); };
    con.Json("{\"job\": " + Json(store->name()) + ", \"template\": " + Json(j.data_template) +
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
  auto csv = [](const std::string& v) {
    if (v.find_first_of(",\"\n") == std::string::npos) return v;
    std::string q = "\"";
    for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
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
      else line += (line.empty() ? "" : ",") + csv(value);
    }
    if (o.json) con.Json(line + "}");
    else con.Result(line);
  }
  return kExitOk;
}

}  // namespace

int DoJob(const Options& o, Console& con) {
  switch (o.job_action) {
    case JobAction::kCreate: return Create(o, con);
    case JobAction::kImport: return Import(o, con);
    case JobAction::kStatus: return Status(o, con);
    case JobAction::kExport: return Export(o, con);
  }
  return kExitUsage;
}

}  // namespace corvalen::cli
