#include "jobs/job_store.h"

#include <chrono>
#include <random>

#include "core/hex_text.h"

namespace corvalen {
namespace {

using Value = JobDatabase::Value;

// The schema, one step a version: step k takes a job from version k to
// k + 1. %AUTOID% is the database's own numbering column.
const std::vector<std::vector<std::string>>& Migrations() {
  static const std::vector<std::vector<std::string>> steps = {
      {
          "CREATE TABLE corvalen_job ("
          " id INTEGER PRIMARY KEY CHECK (id = 1),"
          " data_template TEXT NOT NULL, register_template TEXT NOT NULL, chip TEXT NOT NULL,"
          " lock_register INTEGER NOT NULL, data_offset INTEGER NOT NULL, item_count BIGINT,"
          " next_n BIGINT NOT NULL, lease_seconds INTEGER NOT NULL, created TEXT NOT NULL)",
          // state: queued, claimed, done, failed. rom: the chip that holds
          // or held it; row_rom: the chip a row is for.
          "CREATE TABLE corvalen_item ("
          " id BIGINT PRIMARY KEY, number BIGINT NOT NULL, row_rom TEXT NOT NULL, from_row INTEGER NOT NULL,"
          " data TEXT, reg TEXT, state TEXT NOT NULL, token TEXT, rom TEXT, station TEXT, port TEXT,"
          " lease_until BIGINT, attempts INTEGER NOT NULL)",
          "CREATE INDEX corvalen_item_state ON corvalen_item (state, id)",
          "CREATE INDEX corvalen_item_rom ON corvalen_item (rom)",
          "CREATE TABLE corvalen_record ("
          " id %AUTOID%, item_id BIGINT, time TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL,"
          " number BIGINT NOT NULL, rom TEXT NOT NULL, chip TEXT NOT NULL, data TEXT NOT NULL,"
          " reg TEXT NOT NULL, backup TEXT NOT NULL, backup_crc32 TEXT NOT NULL, verify TEXT NOT NULL,"
          " lock_state TEXT NOT NULL, status TEXT NOT NULL, result TEXT NOT NULL, detail TEXT NOT NULL)",
          "CREATE INDEX corvalen_record_rom ON corvalen_record (rom, result)",
      },
      {
          // written: a station marked the claim before its first byte went
          // to the chip. A claim of an older job may have reached its chip.
          "ALTER TABLE corvalen_item ADD COLUMN written INTEGER NOT NULL DEFAULT 0",
          "UPDATE corvalen_item SET written = 1 WHERE state IN ('claimed', 'failed')",
      },
  };
  return steps;
}

std::string Hex(const std::optional<std::vector<uint8_t>>& bytes) {
  std::string s;
  for (uint8_t b : *bytes) s += HexText(b);
  return s;
}

Value HexOrNull(const std::optional<std::vector<uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  return Hex(bytes);
}

std::optional<std::vector<uint8_t>> BytesOf(const Value& v) {
  if (!v) return std::nullopt;
  if (v->empty()) return std::vector<uint8_t>{};
  return ParseHexBytes(*v);
}

int64_t Number(const Value& v) { return v && !v->empty() ? std::stoll(*v) : 0; }

std::string Text(const Value& v) { return v ? *v : std::string(); }

std::string NewToken() {
  static std::mutex m;
  static std::mt19937_64 random{std::random_device{}() ^
                                static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  std::lock_guard<std::mutex> lock(m);
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return text;
}

std::string NowText() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return stamp;
}

const char* kItemColumns = "id, number, token, data, reg, from_row, written";

JobItem ItemOf(const JobDatabase::Row& r) {
  JobItem item;
  item.id = Number(r[0]);
  item.number = Number(r[1]);
  item.token = Text(r[2]);
  item.data = BytesOf(r[3]);
  item.reg = BytesOf(r[4]);
  item.from_row = Number(r[5]) != 0;
  item.written = Number(r[6]) != 0;
  return item;
}

const char* kRecordColumns =
    "time, station, port, number, rom, chip, data, reg, backup, backup_crc32, verify, lock_state, status, result, "
    "detail";

JobRecord RecordOf(const JobDatabase::Row& r) {
  JobRecord rec;
  rec.time = Text(r[0]);
  rec.station = Text(r[1]);
  rec.port = Text(r[2]);
  rec.number = Number(r[3]);
  rec.rom = Text(r[4]);
  rec.chip = Text(r[5]);
  rec.data = Text(r[6]);
  rec.reg = Text(r[7]);
  rec.backup = Text(r[8]);
  rec.backup_crc32 = Text(r[9]);
  rec.verify = Text(r[10]);
  rec.lock = Text(r[11]);
  rec.status = Text(r[12]);
  rec.result = Text(r[13]);
  rec.detail = Text(r[14]);
  return rec;
}

std::unique_ptr<JobDatabase> OpenDatabase(const std::string& where, bool create, StoreStatus* status) {
  switch (PlaceOf(where)) {
    case JobPlace::kPostgres: return OpenPostgresJob(where, status);
    case JobPlace::kSqlite: return OpenSqliteJob(where, create, status);
    case JobPlace::kUnknown: break;
  }
  *status = StoreStatus::Fail(StoreError::kRefused, MaskPassword(where) +
                                                        " is no job this tool can reach: a job is an SQLite file or a "
                                                        "PostgreSQL address (postgresql://...); nothing was made");
  return nullptr;
}

}  // namespace

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

int64_t JobStore::Now() const {
  if (now_) return *now_;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

StoreStatus JobStore::InTransaction(const std::function<StoreStatus()>& body) {
  if (StoreStatus s = db_->Begin(); !s.ok()) return s;
  StoreStatus s = body();
  if (s.ok()) s = db_->Commit();
  if (!s.ok()) db_->Exec("ROLLBACK");
  return s;
}

StoreStatus JobStore::Migrate() {
  std::vector<JobDatabase::Row> rows;
  if (StoreStatus s = db_->Exec("CREATE TABLE IF NOT EXISTS corvalen_schema (version INTEGER NOT NULL)"); !s.ok())
    return s;
  return InTransaction([&]() -> StoreStatus {
    if (StoreStatus s = db_->Exec("SELECT version FROM corvalen_schema", {}, &rows); !s.ok()) return s;
    int version = rows.empty() ? 0 : static_cast<int>(Number(rows[0][0]));
    if (version > kSchemaVersion) {
      return StoreStatus::Fail(StoreError::kNewer, db_->Name() + " is a job of schema version " +
                                                       std::to_string(version) + ", made by a newer Corvalen; this one knows " +
                                                       std::to_string(kSchemaVersion) + ": nothing was touched");
    }
    if (version == kSchemaVersion) return {};
    for (; version < kSchemaVersion; ++version) {
      for (std::string sql : Migrations()[version]) {
        if (size_t at = sql.find("%AUTOID%"); at != std::string::npos) sql.replace(at, 8, db_->AutoId());
        if (StoreStatus s = db_->Exec(sql); !s.ok()) return s;
      }
    }
    if (rows.empty()) return db_->Exec("INSERT INTO corvalen_schema (version) VALUES ($1)", {std::to_string(version)});
    return db_->Exec("UPDATE corvalen_schema SET version = $1", {std::to_string(version)});
  });
}

StoreStatus JobStore::ReadSettings() {
  std::vector<JobDatabase::Row> rows;
  if (StoreStatus s = db_->Exec("SELECT data_template, register_template, chip, lock_register, data_offset, "
                                "item_count, lease_seconds FROM corvalen_job WHERE id = 1",
                                {}, &rows);
      !s.ok())
    return s;
  if (rows.empty()) return StoreStatus::Fail(StoreError::kCorrupt, db_->Name() + " holds no job's settings");
  const auto& r = rows[0];
  settings_.data_template = Text(r[0]);
  settings_.register_template = Text(r[1]);
  settings_.chip = Text(r[2]);
  settings_.lock = Number(r[3]) != 0;
  settings_.offset = static_cast<int>(Number(r[4]));
  settings_.count = r[5] ? std::optional<int64_t>(Number(r[5])) : std::nullopt;
  settings_.lease_seconds = static_cast<int>(Number(r[6]));
  return {};
}

std::unique_ptr<JobStore> JobStore::Open(const std::string& where, StoreStatus* status) {
  std::unique_ptr<JobDatabase> db = OpenDatabase(where, false, status);
  if (!db) return nullptr;
  auto store = std::make_unique<JobStore>(std::move(db));
  std::vector<JobDatabase::Row> rows;
  // A database with no job in it is not taken for one (nor made one).
  if (StoreStatus s = store->db_->Exec("SELECT version FROM corvalen_schema", {}, &rows); !s.ok()) {
    if (s.error != StoreError::kLost) {
      s = StoreStatus::Fail(StoreError::kCorrupt, store->name() + " is no Corvalen job (" + s.why + ")");
    }
    *status = s;
    return nullptr;
  }
  if (StoreStatus s = store->Migrate(); !s.ok()) {
    *status = s;
    return nullptr;
  }
  if (StoreStatus s = store->ReadSettings(); !s.ok()) {
    *status = s;
    return nullptr;
  }
  *status = {};
  return store;
}

std::unique_ptr<JobStore> JobStore::Create(const std::string& where, const JobSettings& settings,
                                           StoreStatus* status) {
  std::unique_ptr<JobDatabase> db = OpenDatabase(where, true, status);
  if (!db) return nullptr;
  auto store = std::make_unique<JobStore>(std::move(db));
  std::vector<JobDatabase::Row> rows;
  if (store->db_->Exec("SELECT version FROM corvalen_schema", {}, &rows).ok()) {
    *status = StoreStatus::Fail(StoreError::kExists, store->name() + " holds a job already: nothing was changed");
    return nullptr;
  }
  if (StoreStatus s = store->Migrate(); !s.ok()) {
    *status = s;
    return nullptr;
  }
  const JobSettings& j = settings;
  *status = store->InTransaction([&]() -> StoreStatus {
    rows.clear();
    if (StoreStatus s = store->db_->Exec("SELECT id FROM corvalen_job", {}, &rows); !s.ok()) return s;
    if (!rows.empty())
      return StoreStatus::Fail(StoreError::kExists, store->name() + " holds a job already: nothing was changed");
    return store->db_->Exec(
        "INSERT INTO corvalen_job (id, data_template, register_template, chip, lock_register, data_offset, "
        "item_count, next_n, lease_seconds, created) VALUES (1, $1, $2, $3, $4, $5, $6, 0, $7, $8)",
        {j.data_template, j.register_template, j.chip, std::string(j.lock ? "1" : "0"), std::to_string(j.offset),
         j.count ? Value(std::to_string(*j.count)) : std::nullopt, std::to_string(j.lease_seconds), NowText()});
  });
  if (!status->ok()) return nullptr;
  store->settings_ = settings;
  return store;
}

StoreStatus JobStore::Import(const std::vector<JobRow>& rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  return InTransaction([&]() -> StoreStatus {
    std::vector<JobDatabase::Row> got;
    if (StoreStatus s = db_->Exec("SELECT COALESCE(MAX(id), 0), COALESCE(MAX(number), 0) FROM corvalen_item", {}, &got);
        !s.ok())
      return s;
    int64_t id = Number(got[0][0]), number = Number(got[0][1]);
    for (const JobRow& row : rows) {
      if (!row.rom.empty()) {
        got.clear();
        if (StoreStatus s = db_->Exec("SELECT id FROM corvalen_item WHERE row_rom = $1", {row.rom}, &got); !s.ok())
          return s;
        if (!got.empty())
          return StoreStatus::Fail(StoreError::kRefused,
                                   "the job holds a row for " + row.rom + " already: nothing was imported");
      }
      if (StoreStatus s = db_->Exec("INSERT INTO corvalen_item (id, number, row_rom, from_row, data, reg, state, "
                                    "attempts) VALUES ($1, $2, $3, 1, $4, $5, 'queued', 0)",
                                    {std::to_string(++id), std::to_string(++number), row.rom, HexOrNull(row.data),
                                     HexOrNull(row.reg)});
          !s.ok())
        return s;
    }
    return StoreStatus{};
  });
}

StoreStatus JobStore::Claim(const RomCode& rom, const std::string& station, const std::string& port,
                            ClaimKind* kind, JobItem* item, JobRecord* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string code = RomHex(rom);
  const int64_t now = Now();
  const std::string for_update = db_->ForUpdate();
  return InTransaction([&]() -> StoreStatus {
    std::vector<JobDatabase::Row> rows;
    // A chip done already gets nothing more.
    if (StoreStatus s = db_->Exec(std::string("SELECT ") + kRecordColumns +
                                      " FROM corvalen_record WHERE rom = $1 AND result = 'ok' ORDER BY id DESC",
                                  {code}, &rows);
        !s.ok())
      return s;
    if (!rows.empty()) {
      *kind = ClaimKind::kDone;
      *record = RecordOf(rows[0]);
      return StoreStatus{};
    }
    // Claims whose station has gone quiet past their lease go back to the
    // queue, unless their bytes may be on their chip: those wait for it.
    if (StoreStatus s = db_->Exec("UPDATE corvalen_item SET state = 'queued', token = NULL, lease_until = NULL "
                                  "WHERE state = 'claimed' AND written = 0 AND lease_until < $1",
                                  {std::to_string(now)});
        !s.ok())
      return s;
    // What this chip held before (a failed write, a claim that ran out), or
    // the row made for it, then the next in order: never an item that may
    // be on another chip.
    const std::string columns = std::string("SELECT ") + kItemColumns + ", state, lease_until FROM corvalen_item ";
    const std::vector<std::pair<std::string, std::vector<Value>>> choices = {
        {columns + "WHERE rom = $1 AND state IN ('queued', 'failed', 'claimed') ORDER BY id LIMIT 1" + for_update,
         {code}},
        {columns + "WHERE row_rom = $1 AND state = 'queued' AND written = 0 ORDER BY id LIMIT 1" + for_update,
         {code}},
        {columns + "WHERE row_rom = '' AND state = 'queued' AND written = 0 ORDER BY id LIMIT 1" + for_update, {}},
    };
    std::optional<JobItem> chosen;
    for (const auto& [sql, params] : choices) {
      rows.clear();
      if (StoreStatus s = db_->Exec(sql, params, &rows); !s.ok()) return s;
      if (rows.empty()) continue;
      // A claim on this chip: another station's while its lease holds, this
      // chip's again once it has run out.
      if (Text(rows[0][7]) == "claimed" && Number(rows[0][8]) >= now) {
        *kind = ClaimKind::kHeld;
        return StoreStatus{};
      }
      chosen = ItemOf(rows[0]);
      break;
    }
    if (!chosen && (!settings_.data_template.empty() || !settings_.register_template.empty())) {
      // A template's next number, the job's row locked while it is taken.
      int64_t changed = 0;
      if (StoreStatus s = db_->Exec("UPDATE corvalen_job SET next_n = next_n + 1 WHERE id = 1 AND "
                                    "(item_count IS NULL OR next_n < item_count)",
                                    {}, nullptr, &changed);
          !s.ok())
        return s;
      if (changed == 1) {
        rows.clear();
        if (StoreStatus s = db_->Exec("SELECT next_n FROM corvalen_job WHERE id = 1", {}, &rows); !s.ok()) return s;
        std::vector<JobDatabase::Row> max;
        if (StoreStatus s = db_->Exec("SELECT COALESCE(MAX(id), 0) FROM corvalen_item", {}, &max); !s.ok()) return s;
        JobItem fresh;
        fresh.id = Number(max[0][0]) + 1;
        fresh.number = Number(rows[0][0]);
        if (StoreStatus s = db_->Exec("INSERT INTO corvalen_item (id, number, row_rom, from_row, state, attempts) "
                                      "VALUES ($1, $2, '', 0, 'queued', 0)",
                                      {std::to_string(fresh.id), std::to_string(fresh.number)});
            !s.ok())
          return s;
        chosen = fresh;
      }
    }
    if (!chosen) {
      rows.clear();
      if (StoreStatus s = db_->Exec("SELECT COUNT(*) FROM corvalen_item WHERE row_rom <> '' AND state = 'queued'", {},
                                    &rows);
          !s.ok())
        return s;
      *kind = Number(rows[0][0]) > 0 ? ClaimKind::kNoRow : ClaimKind::kNone;
      return StoreStatus{};
    }
    chosen->token = NewToken();
    if (StoreStatus s = db_->Exec("UPDATE corvalen_item SET state = 'claimed', token = $1, rom = $2, station = $3, "
                                  "port = $4, lease_until = $5, attempts = attempts + 1 WHERE id = $6",
                                  {chosen->token, code, station, port,
                                   std::to_string(now + settings_.lease_seconds), std::to_string(chosen->id)});
        !s.ok())
      return s;
    *kind = ClaimKind::kItem;
    *item = *chosen;
    return StoreStatus{};
  });
}

StoreStatus JobStore::InsertRecord(int64_t item_id, const JobRecord& r) {
  return db_->Exec(std::string("INSERT INTO corvalen_record (item_id, ") + kRecordColumns +
                       ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)",
                   {item_id ? Value(std::to_string(item_id)) : std::nullopt, r.time, r.station, r.port,
                    std::to_string(r.number), r.rom, r.chip, r.data, r.reg, r.backup, r.backup_crc32, r.verify,
                    r.lock, r.status, r.result, r.detail});
}

StoreStatus JobStore::MarkWriting(const JobItem& item, const RomCode& rom) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string lease = std::to_string(Now() + settings_.lease_seconds);
  return InTransaction([&]() -> StoreStatus {
    // The claim still ours, or run out and back in the queue untaken.
    int64_t changed = 0;
    if (StoreStatus s = db_->Exec("UPDATE corvalen_item SET state = 'claimed', token = $1, written = 1, "
                                  "lease_until = $2 WHERE id = $3 AND ((state = 'claimed' AND token = $1) OR "
                                  "(state = 'queued' AND token IS NULL AND rom = $4))",
                                  {item.token, lease, std::to_string(item.id), RomHex(rom)}, nullptr, &changed);
        !s.ok())
      return s;
    if (changed == 1) return StoreStatus{};
    return StoreStatus::Fail(StoreError::kRefused, "item #" + std::to_string(item.number) +
                                                       " was taken by another station after its lease ran out");
  });
}

StoreStatus JobStore::Finish(const JobItem& item, ItemOutcome outcome, const JobRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  const char* state = outcome == ItemOutcome::kDone ? "done" : outcome == ItemOutcome::kFailed ? "failed" : "queued";
  return InTransaction([&]() -> StoreStatus {
    // The claim still ours, or run out and not yet taken by another. One
    // given back whose bytes an earlier claim may have put on the chip
    // stays that chip's.
    int64_t changed = 0;
    if (StoreStatus s = db_->Exec("UPDATE corvalen_item SET state = CASE WHEN written = 1 AND CAST($1 AS TEXT) = "
                                  "'queued' THEN 'failed' ELSE CAST($1 AS TEXT) END, token = NULL, lease_until = NULL "
                                  "WHERE id = $2 AND ((state = 'claimed' AND token = $3) OR (state = 'queued' AND "
                                  "rom = $4))",
                                  {std::string(state), std::to_string(item.id), item.token, record.rom}, nullptr,
                                  &changed);
        !s.ok())
      return s;
    if (changed != 1) {
      std::vector<JobDatabase::Row> rows;
      // Given back before (a record imported twice) changes nothing.
      if (StoreStatus s = db_->Exec("SELECT id FROM corvalen_record WHERE item_id = $1 AND rom = $2 AND time = $3",
                                    {std::to_string(item.id), record.rom, record.time}, &rows);
          !s.ok())
        return s;
      if (!rows.empty()) return StoreStatus{};
      return StoreStatus::Fail(StoreError::kRefused, "item #" + std::to_string(item.number) +
                                                         " was taken by another station after its lease ran out");
    }
    if (outcome == ItemOutcome::kReturned) return StoreStatus{};
    return InsertRecord(item.id, record);
  });
}

StoreStatus JobStore::Note(const JobRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return InTransaction([&] { return InsertRecord(0, record); });
}

StoreStatus JobStore::Counts(JobCounts* counts) {
  std::lock_guard<std::mutex> lock(mutex_);
  *counts = {};
  // A waiting station looks here: a job gone is not one still to give.
  if (StoreStatus s = db_->StillThere(); !s.ok()) return s;
  std::vector<JobDatabase::Row> rows;
  const std::string now = std::to_string(Now());
  if (StoreStatus s = db_->Exec("SELECT state, CASE WHEN state = 'claimed' AND lease_until < $1 THEN 1 ELSE 0 END, "
                                "COUNT(*), written FROM corvalen_item GROUP BY 1, 2, 4",
                                {now}, &rows);
      !s.ok())
    return s;
  for (const auto& r : rows) {
    const std::string state = Text(r[0]);
    const bool run_out = Number(r[1]) != 0, written = Number(r[3]) != 0;
    const int64_t n = Number(r[2]);
    // A claim past its lease is in the queue again, as the next claim will
    // see, or held for its chip.
    if (state == "queued" || (state == "claimed" && run_out && !written)) counts->queued += n;
    else if (state == "claimed" && run_out) counts->held += n;
    else if (state == "claimed") counts->claimed += n;
    else if (state == "done") counts->done += n;
    else if (state == "failed") counts->failed += n;
  }
  rows.clear();
  if (StoreStatus s = db_->Exec("SELECT next_n, item_count FROM corvalen_job WHERE id = 1", {}, &rows); !s.ok())
    return s;
  if (!rows.empty() && rows[0][1] && (!settings_.data_template.empty() || !settings_.register_template.empty()))
    counts->left = Number(rows[0][1]) - Number(rows[0][0]);
  rows.clear();
  if (StoreStatus s = db_->Exec("SELECT COUNT(*) FROM corvalen_record", {}, &rows); !s.ok()) return s;
  counts->records = Number(rows[0][0]);
  return {};
}

StoreStatus JobStore::Held(std::vector<HeldClaim>* held) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<JobDatabase::Row> rows;
  if (StoreStatus s = db_->Exec("SELECT number, rom, station, port, lease_until FROM corvalen_item WHERE state = "
                                "'claimed' AND written = 1 AND lease_until < $1 ORDER BY number",
                                {std::to_string(Now())}, &rows);
      !s.ok())
    return s;
  held->clear();
  for (const auto& r : rows) held->push_back({Number(r[0]), Text(r[1]), Text(r[2]), Text(r[3]), Number(r[4])});
  return {};
}

StoreStatus JobStore::Records(std::vector<JobRecord>* records) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<JobDatabase::Row> rows;
  if (StoreStatus s = db_->Exec(std::string("SELECT ") + kRecordColumns + " FROM corvalen_record ORDER BY id", {},
                                &rows);
      !s.ok())
    return s;
  records->clear();
  for (const auto& r : rows) records->push_back(RecordOf(r));
  return {};
}

}  // namespace corvalen
