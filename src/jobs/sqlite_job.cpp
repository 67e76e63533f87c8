// A job in an SQLite file: the write-ahead log lets stations read while one
// writes, every commit is on the disk before it returns (a power cut loses
// nothing committed), and a write transaction waits a few seconds for
// another station's to end before the job counts as locked. A file deleted
// or replaced under a running station is a job lost: each transaction
// looks, before it begins and once it is committed, that the file at the
// path is still the one the connection holds. A file that is no job is
// refused before anything in it or beside it changes.
#include <sqlite3.h>

#include <algorithm>

#include "jobs/job_store.h"

namespace corvalen {
namespace {

constexpr int kBusyWaitMs = 3000;

class SqliteJob : public JobDatabase {
 public:
  SqliteJob(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteJob() override { sqlite3_close_v2(db_); }

  StoreStatus Exec(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows,
                   int64_t* changed) override {
    sqlite3_stmt* stmt = nullptr;
    if (int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr); rc != SQLITE_OK)
      return Failure(rc);
    for (size_t k = 0; k < params.size(); ++k) {
      const std::string name = "$" + std::to_string(k + 1);
      const int at = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (at == 0) continue;
      const int rc = params[k] ? sqlite3_bind_text(stmt, at, params[k]->c_str(), static_cast<int>(params[k]->size()),
                                                   SQLITE_TRANSIENT)
                               : sqlite3_bind_null(stmt, at);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return Failure(rc);
      }
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (!rows) continue;
      Row row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
      rows->push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return Failure(rc);
    if (changed) *changed = sqlite3_changes64(db_);
    return {};
  }
  StoreStatus Begin() override {
    if (StoreStatus s = StillThere(); !s.ok()) return s;
    return Exec("BEGIN IMMEDIATE", {}, nullptr, nullptr);
  }
  // A commit that went into a file no longer at the path is not one the
  // job holds.
  StoreStatus Commit() override {
    if (StoreStatus s = Exec("COMMIT", {}, nullptr, nullptr); !s.ok()) return s;
    return StillThere();
  }
  const char* ForUpdate() const override { return ""; }
  const char* AutoId() const override { return "INTEGER PRIMARY KEY"; }
  std::string Name() const override { return path_; }

  // Whether the file at the path is the one opened: SQLite compares the
  // file it holds with what the path names now (where the system lets a
  // file open be deleted at all).
  StoreStatus StillThere() const override {
    int moved = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || !moved) return {};
    return StoreStatus::Fail(StoreError::kLost, path_ + " was deleted or replaced while this station held it: "
                                                "the job it opened is gone");
  }

  StoreStatus Failure(int rc) const {
    const std::string why = path_ + ": " + sqlite3_errmsg(db_);
    switch (rc & 0xFF) {
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return StoreStatus::Fail(StoreError::kLocked, why + " (another process holds the job)");
      case SQLITE_READONLY:
        return StoreStatus::Fail(StoreError::kReadOnly, why);
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
        return StoreStatus::Fail(StoreError::kCorrupt, why);
      case SQLITE_IOERR:
      case SQLITE_FULL:
      case SQLITE_CANTOPEN:
        return StoreStatus::Fail(StoreError::kLost, why);
      default:
        return StoreStatus::Fail(StoreError::kRefused, why);
    }
  }

 private:
  sqlite3* db_;
  std::string path_;
};

}  // namespace

std::unique_ptr<JobDatabase> OpenSqliteJob(const std::string& path, bool create, StoreStatus* status) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    *status = (rc & 0xFF) == SQLITE_CANTOPEN && !create
                  ? StoreStatus::Fail(StoreError::kMissing, "there is no job " + path)
                  : StoreStatus::Fail(StoreError::kLost, path + ": " + (db ? sqlite3_errmsg(db) : "cannot open it"));
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto job = std::make_unique<SqliteJob>(db, path);
  // A file the process may not write opens read-only without a word.
  if (sqlite3_db_readonly(db, "main") == 1) {
    *status = StoreStatus::Fail(StoreError::kReadOnly, path + " is read-only: a station must write its records there");
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyWaitMs);
  std::vector<JobDatabase::Row> rows;
  // A damaged file or one that is no database shows here, before any chip.
  if (StoreStatus s = job->Exec("PRAGMA quick_check", {}, &rows, nullptr); !s.ok()) {
    *status = s;
    return nullptr;
  }
  if (rows.empty() || rows[0].empty() || rows[0][0] != std::optional<std::string>("ok")) {
    *status = StoreStatus::Fail(StoreError::kCorrupt,
                                path + " is damaged (" + (rows.empty() || !rows[0][0] ? "?" : *rows[0][0]) + ")");
    return nullptr;
  }
  // What is no job is refused as it is found: before the write-ahead log
  // would give it a header and files beside it. One to be made a job must
  // hold no tables of another program.
  rows.clear();
  if (StoreStatus s = job->Exec("SELECT name FROM sqlite_master WHERE type = 'table'", {}, &rows, nullptr); !s.ok()) {
    *status = s;
    return nullptr;
  }
  const bool is_job = std::any_of(rows.begin(), rows.end(), [](const JobDatabase::Row& r) {
    return r[0] == std::optional<std::string>("corvalen_schema");
  });
  if (!is_job && (!create || !rows.empty())) {
    *status = StoreStatus::Fail(StoreError::kCorrupt,
                                rows.empty() ? path + " is no Corvalen job (it holds no tables): it was left as it was"
                                             : path + " is no Corvalen job (a database of another program): it was "
                                                      "left as it was");
    return nullptr;
  }
  if (path != ":memory:") {
    if (StoreStatus s = job->Exec("PRAGMA journal_mode = WAL", {}, nullptr, nullptr); !s.ok()) {
      *status = s;
      return nullptr;
    }
  }
  if (StoreStatus s = job->Exec("PRAGMA synchronous = FULL", {}, nullptr, nullptr); !s.ok()) {
    *status = s;
    return nullptr;
  }
  // A lock held by another process shows now, not with a chip in hand.
  if (StoreStatus s = job->Begin(); !s.ok()) {
    *status = s;
    return nullptr;
  }
  job->Exec("ROLLBACK", {}, nullptr, nullptr);
  *status = {};
  return job;
}

}  // namespace corvalen
