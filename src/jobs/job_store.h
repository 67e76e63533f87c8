// A job that stations share: what each chip gets (a template's numbers, or
// rows imported from a CSV) and the record of every chip taken. It lives in
// a database: an SQLite file on one PC, or PostgreSQL for stations on
// several. Both take the same schema and the same statements through
// JobDatabase; JobStore holds the rules:
//
//   - an item (a number, or a row) is claimed in one transaction, with a
//     lease, and never goes to two chips at once;
//   - a station marks its claim before the first byte goes to the chip; a
//     claim whose station died goes back to the queue when its lease runs
//     out only if it was never marked: a marked one is held for its chip
//     (whose bytes may be on it), given back to that chip when it returns
//     and never to another;
//   - a chip already recorded as done is not given a second item: it is
//     checked against what it got;
//   - the record is written in the transaction that consumes the item, after
//     the chip was verified;
//   - an item whose chip failed after its bytes reached it stays with that
//     chip (it gets the same again if it comes back) and no other chip gets
//     it; one whose chip got nothing goes back to the queue.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/onewire.h"

namespace corvalen {

// Why a job could not be used.
enum class StoreError {
  kNone,
  kMissing,   // no job at that name
  kExists,    // create: a job is there already
  kLocked,    // another process holds it longer than the wait allows
  kReadOnly,
  kCorrupt,   // not a database, or a damaged one, or not a job
  kNewer,     // made by a newer Corvalen
  kLost,      // the connection failed (a server gone, a disk error)
  kRefused,   // what was asked does not fit the job (a claim taken over, a bad import row)
};

struct StoreStatus {
  StoreError error = StoreError::kNone;
  std::string why;
  bool ok() const { return error == StoreError::kNone; }
  static StoreStatus Fail(StoreError e, std::string why) { return {e, std::move(why)}; }
};

// One connection to a job's database. Statements use $1, $2... for their
// parameters, in the order they first appear; every value goes as text (a
// null as nullopt) and comes back as text.
class JobDatabase {
 public:
  using Value = std::optional<std::string>;
  using Row = std::vector<Value>;
  virtual ~JobDatabase() = default;
  // Runs one statement; `rows` gets what it returns, `changed` the rows it
  // changed.
  virtual StoreStatus Exec(const std::string& sql, const std::vector<Value>& params = {},
                           std::vector<Row>* rows = nullptr, int64_t* changed = nullptr) = 0;
  // A transaction that will write: SQLite takes its write lock at once.
  virtual StoreStatus Begin() = 0;
  // Ends the transaction Begin began; kLost when what it wrote is not where
  // the job is.
  virtual StoreStatus Commit() = 0;
  // kLost when what the job's name points at is no longer what was opened
  // (Begin and Commit look themselves).
  virtual StoreStatus StillThere() const { return {}; }
  // What a row claimed for a write adds to its SELECT: PostgreSQL's row
  // locks, skipping rows that another station holds; nothing in SQLite,
  // whose write transactions take turns.
  virtual const char* ForUpdate() const = 0;
  // A column of its own numbers, for the records.
  virtual const char* AutoId() const = 0;
  // The job's name as it may be shown: a password in an address masked.
  virtual std::string Name() const = 0;
};

// An SQLite file (created when `create`), or ":memory:" for a job of one
// process. Missing, read-only, damaged and locked files are refused here.
std::unique_ptr<JobDatabase> OpenSqliteJob(const std::string& path, bool create, StoreStatus* status);
// Where a job's name points: an SQLite file; PostgreSQL, for a
// postgresql:// or postgres:// address (the scheme in any case) or a string
// of libpq's keywords (host=... dbname=...); or, for an address of another
// scheme, nowhere this tool can reach (no file is made of it).
enum class JobPlace { kSqlite, kPostgres, kUnknown };
JobPlace PlaceOf(const std::string& where);
bool IsPostgresAddress(const std::string& where);
// PostgreSQL's address as libpq takes it (PGPASSFILE, PGSERVICE and the
// other PG variables honoured by libpq itself): the scheme made lower case.
std::string LibpqAddress(const std::string& address);
std::unique_ptr<JobDatabase> OpenPostgresJob(const std::string& address, StoreStatus* status);
// `address` with every password in it replaced by ***: a user:password@
// part's, and a password= or sslpassword= parameter's or keyword's value,
// quoted or not.
std::string MaskPassword(const std::string& address);
// `text` (a message that may repeat the address, whole or in part) with the
// address masked and every password of it, as written or as decoded,
// replaced by ***.
std::string MaskPasswordIn(const std::string& text, const std::string& address);

// What a job gives each chip, set when it is created.
struct JobSettings {
  std::string data_template;      // filled per item; empty: the data comes from rows, or none
  std::string register_template;  // the DS2430's register, the same way
  std::string chip;               // only chips of this name; empty: any
  bool lock = false;              // lock each DS2430's register
  int offset = 0;                 // where the data goes
  std::optional<int64_t> count;   // the template's items; none: no end
  int lease_seconds = 600;        // how long a claim holds without its station
};

// A row of data for a chip: a ROM code's ("ROM" hex) or the next in order.
struct JobRow {
  std::string rom;  // RomHex, or empty for a row taken in order
  std::optional<std::vector<uint8_t>> data, reg;
};

struct JobItem {
  int64_t id = 0;
  int64_t number = 0;   // from 1: the template's n + 1, a row's place in the job
  std::string token;    // the claim, proved when the item is finished
  std::optional<std::vector<uint8_t>> data, reg;  // a row's bytes
  bool from_row = false;
  bool written = false;  // an earlier claim may have put its bytes on the chip
};

// A claim past its lease whose bytes may be on its chip: it waits for that
// chip.
struct HeldClaim {
  int64_t number = 0;
  std::string rom, station, port;
  int64_t lease_ended = 0;  // seconds since 1970
};

// A chip taken, as the job records it and exports it.
struct JobRecord {
  std::string time, station, port;
  int64_t number = 0;
  std::string rom, chip, data, reg, backup, backup_crc32, verify, lock, status, result, detail;
};

struct JobCounts {
  int64_t queued = 0, claimed = 0, done = 0, failed = 0;
  int64_t held = 0;  // claims past their lease held for their chips (HeldClaim)
  std::optional<int64_t> left;  // what a template job has still to give; none: no end
  int64_t records = 0;
};

enum class ClaimKind {
  kItem,      // `item` is the chip's
  kDone,      // the chip is in the record already: `record` is what it got
  kNone,      // the job has nothing left to give
  kNoRow,     // rows keyed by ROM code and none for this chip
  kHeld,      // another station's live claim holds this chip
};

// What becomes of a claimed item.
enum class ItemOutcome {
  kDone,      // verified: the record says ok
  kFailed,    // its bytes reached the chip: kept for that chip alone
  kReturned,  // nothing was written: back to the queue
};

class JobStore {
 public:
  explicit JobStore(std::unique_ptr<JobDatabase> db) : db_(std::move(db)) {}
  // A job by name: an SQLite file, ":memory:", or a PostgreSQL address. Open
  // checks it is a job of a schema this build knows (an older one is brought
  // up to date) and reads its settings.
  static std::unique_ptr<JobStore> Open(const std::string& where, StoreStatus* status);
  static std::unique_ptr<JobStore> Create(const std::string& where, const JobSettings& settings,
                                          StoreStatus* status);
  // The schema version this build writes.
  static constexpr int kSchemaVersion = 2;

  const JobSettings& settings() const { return settings_; }
  std::string name() const { return db_->Name(); }

  StoreStatus Import(const std::vector<JobRow>& rows);
  // The chip's item, claimed for `station` and `port` until its lease ends.
  StoreStatus Claim(const RomCode& rom, const std::string& station, const std::string& port, ClaimKind* kind,
                    JobItem* item, JobRecord* record);
  // Called before the first byte of the item goes to its chip: from here on
  // the item stays that chip's. Refused when the claim was taken over after
  // its lease ran out (nothing may be written then); a claim run out but not
  // yet taken is the station's again. The lease starts anew.
  StoreStatus MarkWriting(const JobItem& item, const RomCode& rom);
  // The record and the item's end, in one transaction; refused when the
  // claim was taken over after its lease ran out. An item given back that
  // was marked before stays its chip's (failed), not queued.
  StoreStatus Finish(const JobItem& item, ItemOutcome outcome, const JobRecord& record);
  // A record of a chip that held no item (a bad ROM code, a recorded chip
  // that failed its check).
  StoreStatus Note(const JobRecord& record);
  StoreStatus Counts(JobCounts* counts);
  StoreStatus Held(std::vector<HeldClaim>* held);
  StoreStatus Records(std::vector<JobRecord>* records);

  // Seconds since 1970, as the leases count them; a test may set its own.
  void SetNow(std::optional<int64_t> seconds) { now_ = seconds; }

 private:
  StoreStatus Migrate();
  StoreStatus ReadSettings();
  StoreStatus InTransaction(const std::function<StoreStatus()>& body);
  StoreStatus InsertRecord(int64_t item_id, const JobRecord& r);
  int64_t Now() const;

  std::unique_ptr<JobDatabase> db_;
  JobSettings settings_;
  std::optional<int64_t> now_;
  // Several workers of one process share the store and its connection.
  std::mutex mutex_;
};

// The CRC-32 (IEEE 802.3) of a backup's bytes, as the record keeps it.
uint32_t Crc32(const std::vector<uint8_t>& bytes);

}  // namespace corvalen
