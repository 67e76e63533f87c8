// A job in a PostgreSQL database, for stations on several PCs: libpq takes
// the address (and PGPASSFILE, PGSERVICE and the rest of its variables);
// what it says of one is shown with its passwords masked; a claimed item's
// row is locked FOR UPDATE, and a station skips the rows that another one
// holds.
#include "jobs/job_store.h"

#ifdef CORVALEN_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace corvalen {

#ifdef CORVALEN_HAVE_LIBPQ
namespace {

class PostgresJob : public JobDatabase {
 public:
  PostgresJob(PGconn* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
  ~PostgresJob() override { PQfinish(conn_); }

  StoreStatus Exec(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows,
                   int64_t* changed) override {
    std::vector<const char*> values;
    for (const Value& v : params) values.push_back(v ? v->c_str() : nullptr);
    PGresult* res = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0);
    const ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      StoreStatus s = Failure(res);
      PQclear(res);
      return s;
    }
    if (rows) {
      for (int r = 0; r < PQntuples(res); ++r) {
        Row row;
        for (int c = 0; c < PQnfields(res); ++c) {
          if (PQgetisnull(res, r, c)) row.emplace_back(std::nullopt);
          else row.emplace_back(std::string(PQgetvalue(res, r, c), static_cast<size_t>(PQgetlength(res, r, c))));
        }
        rows->push_back(std::move(row));
      }
    }
    if (changed) {
      const char* n = PQcmdTuples(res);
      *changed = n && *n ? std::stoll(n) : 0;
    }
    PQclear(res);
    return {};
  }
  StoreStatus Begin() override { return Exec("BEGIN", {}, nullptr, nullptr); }
  StoreStatus Commit() override { return Exec("COMMIT", {}, nullptr, nullptr); }
  const char* ForUpdate() const override { return " FOR UPDATE SKIP LOCKED"; }
  const char* AutoId() const override { return "BIGSERIAL PRIMARY KEY"; }
  std::string Name() const override { return name_; }

 private:
  StoreStatus Failure(PGresult* res) const {
    std::string message = PQerrorMessage(conn_);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    const std::string why = name_ + ": " + message;
    if (PQstatus(conn_) != CONNECTION_OK) return StoreStatus::Fail(StoreError::kLost, why);
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state ? state : "";
    if (code == "25006") return StoreStatus::Fail(StoreError::kReadOnly, why);
    if (code == "55P03" || code == "40P01") return StoreStatus::Fail(StoreError::kLocked, why);
    if (code.rfind("08", 0) == 0 || code.rfind("57", 0) == 0) return StoreStatus::Fail(StoreError::kLost, why);
    return StoreStatus::Fail(StoreError::kRefused, why);
  }

  PGconn* conn_;
  std::string name_;
};

}  // namespace

std::unique_ptr<JobDatabase> OpenPostgresJob(const std::string& address, StoreStatus* status) {
  const std::string name = MaskPassword(address);
  PGconn* conn = PQconnectdb(LibpqAddress(address).c_str());
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    // libpq repeats a malformed address's text in what it says.
    std::string message = MaskPasswordIn(conn ? PQerrorMessage(conn) : "out of memory", address);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    PQfinish(conn);
    *status = StoreStatus::Fail(StoreError::kLost, "cannot reach the job " + name + ": " + message);
    return nullptr;
  }
  auto job = std::make_unique<PostgresJob>(conn, name);
  // Notices (a table that exists already) are not the station's business.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  std::vector<JobDatabase::Row> rows;
  if (StoreStatus s = job->Exec("SHOW transaction_read_only", {}, &rows, nullptr); !s.ok()) {
    *status = s;
    return nullptr;
  }
  if (!rows.empty() && rows[0][0] == std::optional<std::string>("on")) {
    *status = StoreStatus::Fail(StoreError::kReadOnly,
                                name + " takes no writes (a read-only server or user): a station must write its records there");
    return nullptr;
  }
  *status = {};
  return job;
}

#else

std::unique_ptr<JobDatabase> OpenPostgresJob(const std::string& address, StoreStatus* status) {
  *status = StoreStatus::Fail(StoreError::kLost, "cannot reach the job " + MaskPassword(address) +
                                                     ": this build of Corvalen has no PostgreSQL client (libpq)");
  return nullptr;
}

#endif

}  // namespace corvalen
