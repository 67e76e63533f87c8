// Shared jobs: the store's rules run over both of its databases, a real
// SQLite file and a real PostgreSQL server that the tests start themselves
// (tests/support/pg-server.sh); then corvalen-cli's stations on simulated
// gateways sharing one job across processes and ports, a station killed
// with a chip in hand at each point of its programme, a claim taken over
// while its station stalls, a server lost mid-chip, and the jobs refused
// before any chip is touched.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "cli_support.h"
#include "core/onewire.h"
#include "emulator/onewire_device.h"
#include "jobs/job_store.h"
#include "os/folders.h"
#include "process.h"
#include "sim_process.h"
#include "temp_folder.h"

using namespace corvalen;
using namespace corvalen::cli;
using namespace corvalen::test;

namespace {

// One PostgreSQL server for the whole run (the tests run in one process).
class PostgresServer {
 public:
  static PostgresServer& Get() {
    static PostgresServer server;
    return server;
  }
  const std::string& address() const { return address_; }
  bool running() const { return !address_.empty(); }
  // A database of its own for a test.
  std::string NewDatabase() {
    const std::string name = "job" + std::to_string(++databases_);
    StoreStatus st;
    std::unique_ptr<JobDatabase> db = OpenPostgresJob(address_, &st);
    EXPECT_TRUE(db) << st.why;
    if (db) {
      EXPECT_TRUE(db->Exec("CREATE DATABASE " + name).ok());
    }
    return address_.substr(0, address_.rfind('/') + 1) + name;
  }
  void Stop() { Script("stop"); }
  void Start() { Script("again"); }
  ~PostgresServer() {
    if (running()) Stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

 private:
  PostgresServer() {
    char pattern[] = "/tmp/corvalen-pg-XXXXXX";
    dir_ = mkdtemp(pattern);
    chmod(dir_.c_str(), 0755);  // the server's user, when it is not ours, must reach its folder
    ProcessResult r = RunProcess({"/bin/bash", CORVALEN_PG_SERVER, "start", dir_ + "/pg"}, false, {}, 120000);
    if (r.exit_code == 0) address_ = Lines(r.out).at(0);
    else ADD_FAILURE() << "the PostgreSQL server did not start: " << r.err;
  }
  void Script(const char* what) {
    ProcessResult r = RunProcess({"/bin/bash", CORVALEN_PG_SERVER, what, dir_ + "/pg"}, false, {}, 60000);
    EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
  }
  std::string dir_, address_;
  int databases_ = 0;
};

RomCode Chip(int n) { return emu::MakeFamilyRom(0x14, static_cast<uint64_t>(0x100 + n)); }

JobSettings Numbered(std::optional<int64_t> count = std::nullopt) {
  JobSettings j;
  j.data_template = "serial(1,1,4)";
  j.count = count;
  j.lease_seconds = 60;
  return j;
}

JobRecord Done(const RomCode& rom, int64_t number) {
  JobRecord r;
  r.time = "2026-12-18T00:00:00Z";
  r.station = "bench";
  r.port = "p";
  r.number = number;
  r.rom = RomHex(rom);
  r.chip = "DS2430";
  r.result = "ok";
  return r;
}

// The store's rules, the same on both databases.
class JobStores : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "sqlite") {
      where = folder / "job.db";
    } else {
      ASSERT_TRUE(PostgresServer::Get().running());
      where = PostgresServer::Get().NewDatabase();
    }
  }
  std::unique_ptr<JobStore> Make(const JobSettings& j) {
    StoreStatus st;
    auto store = JobStore::Create(where, j, &st);
    EXPECT_TRUE(store) << st.why;
    return store;
  }
  std::unique_ptr<JobStore> Open() {
    StoreStatus st;
    auto store = JobStore::Open(where, &st);
    EXPECT_TRUE(store) << st.why;
    return store;
  }
  ClaimKind Claim(JobStore& store, const RomCode& rom, JobItem* item, JobRecord* prior = nullptr) {
    ClaimKind kind = ClaimKind::kNone;
    JobRecord ignored;
    StoreStatus st = store.Claim(rom, "bench", "p", &kind, item, prior ? prior : &ignored);
    EXPECT_TRUE(st.ok()) << st.why;
    return kind;
  }

  TempFolder folder{"corvalen-job"};
  std::string where;
};

// Four stations, each with its own connection, take 30 chips each at once
// from a job of 100: every number goes out once, and then there are none.
TEST_P(JobStores, NumbersAreGivenOnceToStationsThatClaimAtOnce) {
  Make(Numbered(100));
  std::vector<std::vector<int64_t>> got(4);
  std::vector<std::thread> stations;
  for (int s = 0; s < 4; ++s) {
    stations.emplace_back([&, s] {
      std::unique_ptr<JobStore> store = Open();
      if (!store) return;
      for (int k = 0; k < 30; ++k) {
        const RomCode rom = Chip(s * 100 + k);
        JobItem item;
        if (Claim(*store, rom, &item) != ClaimKind::kItem) continue;
        got[s].push_back(item.number);
        StoreStatus st = store->Finish(item, ItemOutcome::kDone, Done(rom, item.number));
        EXPECT_TRUE(st.ok()) << st.why;
      }
    });
  }
  for (std::thread& t : stations) t.join();
  std::multiset<int64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  ASSERT_EQ(all.size(), 100u) << "the job gives 100 and no more";
  EXPECT_EQ(std::set<int64_t>(all.begin(), all.end()).size(), 100u) << "no number twice";
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), 100);
  auto store = Open();
  JobCounts c;
  ASSERT_TRUE(store->Counts(&c).ok());
  EXPECT_EQ(c.done, 100);
  EXPECT_EQ(c.records, 100);
  EXPECT_EQ(c.left, 0);
}

// A chip in the record gets its record back, not a number; an item whose
// chip got bytes and failed stays with that chip; one whose chip got
// nothing goes to the next chip.
TEST_P(JobStores, AnItemEndsAsItsChipDid) {
  auto store = Make(Numbered());
  JobItem a, b, c, again;
  ASSERT_EQ(Claim(*store, Chip(1), &a), ClaimKind::kItem);
  ASSERT_TRUE(store->Finish(a, ItemOutcome::kDone, Done(Chip(1), a.number)).ok());
  JobRecord prior;
  EXPECT_EQ(Claim(*store, Chip(1), &again, &prior), ClaimKind::kDone);
  EXPECT_EQ(prior.number, a.number);

  ASSERT_EQ(Claim(*store, Chip(2), &b), ClaimKind::kItem);
  JobRecord failed = Done(Chip(2), b.number);
  failed.result = "failed";
  ASSERT_TRUE(store->Finish(b, ItemOutcome::kFailed, failed).ok());
  ASSERT_EQ(Claim(*store, Chip(3), &c), ClaimKind::kItem);
  EXPECT_NE(c.number, b.number) << "a failed chip's number goes to no other chip";
  ASSERT_TRUE(store->Finish(c, ItemOutcome::kReturned, Done(Chip(3), c.number)).ok());
  ASSERT_EQ(Claim(*store, Chip(2), &again), ClaimKind::kItem);
  EXPECT_EQ(again.number, b.number) << "the failed chip gets its own number again";
  JobItem d;
  ASSERT_EQ(Claim(*store, Chip(4), &d), ClaimKind::kItem);
  EXPECT_EQ(d.number, c.number) << "a number no chip got goes to the next";
}

// A claim whose station went quiet holds until its lease runs out, then
// the item goes to the next chip, and the old claim can no longer end it.
TEST_P(JobStores, AClaimWhoseStationDiedReturnsWhenItsLeaseEnds) {
  Make(Numbered());
  auto dead = Open(), live = Open();
  dead->SetNow(1000);
  JobItem lost, early, taken;
  ASSERT_EQ(Claim(*dead, Chip(1), &lost), ClaimKind::kItem);
  live->SetNow(1000 + 59);
  ASSERT_EQ(Claim(*live, Chip(2), &early), ClaimKind::kItem);
  EXPECT_NE(early.number, lost.number) << "the lease still holds";
  ASSERT_TRUE(live->Finish(early, ItemOutcome::kDone, Done(Chip(2), early.number)).ok());
  live->SetNow(1000 + 61);
  ASSERT_EQ(Claim(*live, Chip(3), &taken), ClaimKind::kItem);
  EXPECT_EQ(taken.number, lost.number) << "the dead station's item, back in the queue";
  StoreStatus st = dead->Finish(lost, ItemOutcome::kDone, Done(Chip(1), lost.number));
  EXPECT_EQ(st.error, StoreError::kRefused) << "the item is another chip's now";
  ASSERT_TRUE(live->Finish(taken, ItemOutcome::kDone, Done(Chip(3), taken.number)).ok());
  JobCounts c;
  ASSERT_TRUE(live->Counts(&c).ok());
  EXPECT_EQ(c.done, 2);
  EXPECT_EQ(c.records, 2) << "one record an item";
}

// A claim marked before its bytes went to the chip is held for that chip
// once its lease runs out: no other chip gets it, job status names it, the
// chip gets it back when it returns (saying it may hold it), and given back
// unwritten it stays the chip's. A claim never marked, run out but not yet
// taken, is its station's again when it marks it.
TEST_P(JobStores, AClaimWhoseBytesMayBeOnItsChipIsHeldForIt) {
  Make(Numbered());
  auto dead = Open(), live = Open();
  dead->SetNow(1000);
  live->SetNow(1000 + 61);
  JobItem lost, other, back, late;
  ASSERT_EQ(Claim(*dead, Chip(1), &lost), ClaimKind::kItem);
  ASSERT_TRUE(dead->MarkWriting(lost, Chip(1)).ok());
  ASSERT_EQ(Claim(*live, Chip(2), &other), ClaimKind::kItem);
  EXPECT_NE(other.number, lost.number) << "held for the chip its bytes may be on";
  JobCounts c;
  ASSERT_TRUE(live->Counts(&c).ok());
  EXPECT_EQ(c.held, 1);
  EXPECT_EQ(c.queued, 0);
  std::vector<HeldClaim> held;
  ASSERT_TRUE(live->Held(&held).ok());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].number, lost.number);
  EXPECT_EQ(held[0].rom, RomHex(Chip(1)));
  EXPECT_EQ(held[0].station, "bench");
  EXPECT_EQ(held[0].lease_ended, 1000 + 60);
  ASSERT_TRUE(live->Finish(other, ItemOutcome::kDone, Done(Chip(2), other.number)).ok());

  ASSERT_EQ(Claim(*live, Chip(1), &back), ClaimKind::kItem);
  EXPECT_EQ(back.number, lost.number) << "given back to its chip";
  EXPECT_TRUE(back.written);
  EXPECT_EQ(dead->MarkWriting(lost, Chip(1)).error, StoreError::kRefused) << "the chip is claimed anew";
  ASSERT_TRUE(live->Finish(back, ItemOutcome::kReturned, Done(Chip(1), back.number)).ok());
  ASSERT_EQ(Claim(*live, Chip(3), &late), ClaimKind::kItem);
  EXPECT_NE(late.number, lost.number) << "given back unwritten, it is still the chip's";
  ASSERT_TRUE(live->Counts(&c).ok());
  EXPECT_EQ(c.failed, 1);
  EXPECT_EQ(c.held, 0);

  // Never marked: back in the queue, and its own station's again untaken.
  JobItem slow;
  dead->SetNow(2000);
  ASSERT_EQ(Claim(*dead, Chip(4), &slow), ClaimKind::kItem);
  EXPECT_FALSE(slow.written);
  live->SetNow(2000 + 61);
  ASSERT_TRUE(live->Counts(&c).ok());
  EXPECT_EQ(c.held, 0);
  JobItem again;
  ASSERT_EQ(Claim(*live, Chip(4), &again), ClaimKind::kItem);
  EXPECT_EQ(again.number, slow.number);
  EXPECT_EQ(dead->MarkWriting(slow, Chip(4)).error, StoreError::kRefused);
}

// A job of the first schema, as an earlier Corvalen made it, with a claim
// run out mid-chip, a failed item and a queued one: it opens, brought up to
// date in place, and its claim and failure stay their chips'.
TEST_P(JobStores, AJobOfTheFirstSchemaOpensAndKeepsItsClaimsForTheirChips) {
  const std::string& path = where;
  {
    StoreStatus st;
    std::unique_ptr<JobDatabase> db = std::string(GetParam()) == "sqlite" ? OpenSqliteJob(where, true, &st)
                                                                          : OpenPostgresJob(where, &st);
    ASSERT_TRUE(db) << st.why;
    const std::string sql =
        "CREATE TABLE corvalen_schema (version INTEGER NOT NULL);"
        "INSERT INTO corvalen_schema VALUES (1);"
        "CREATE TABLE corvalen_job (id INTEGER PRIMARY KEY CHECK (id = 1), data_template TEXT NOT NULL,"
        " register_template TEXT NOT NULL, chip TEXT NOT NULL, lock_register INTEGER NOT NULL,"
        " data_offset INTEGER NOT NULL, item_count BIGINT, next_n BIGINT NOT NULL, lease_seconds INTEGER NOT NULL,"
        " created TEXT NOT NULL);"
        "CREATE TABLE corvalen_item (id BIGINT PRIMARY KEY, number BIGINT NOT NULL, row_rom TEXT NOT NULL,"
        " from_row INTEGER NOT NULL, data TEXT, reg TEXT, state TEXT NOT NULL, token TEXT, rom TEXT, station TEXT,"
        " port TEXT, lease_until BIGINT, attempts INTEGER NOT NULL);"
        "CREATE INDEX corvalen_item_state ON corvalen_item (state, id);"
        "CREATE INDEX corvalen_item_rom ON corvalen_item (rom);"
        "CREATE TABLE corvalen_record (id " + std::string(db->AutoId()) + ", item_id BIGINT, time TEXT NOT NULL,"
        " station TEXT NOT NULL, port TEXT NOT NULL, number BIGINT NOT NULL, rom TEXT NOT NULL, chip TEXT NOT NULL,"
        " data TEXT NOT NULL, reg TEXT NOT NULL, backup TEXT NOT NULL, backup_crc32 TEXT NOT NULL,"
        " verify TEXT NOT NULL, lock_state TEXT NOT NULL, status TEXT NOT NULL, result TEXT NOT NULL,"
        " detail TEXT NOT NULL);"
        "CREATE INDEX corvalen_record_rom ON corvalen_record (rom, result);"
        "INSERT INTO corvalen_job VALUES (1, 'serial(1,1,4)', '', '', 0, 0, NULL, 3, 60, '2026-12-18T00:00:00Z');"
        "INSERT INTO corvalen_item VALUES (1, 1, '', 0, NULL, NULL, 'claimed', 'x', '" + RomHex(Chip(1)) +
        "', 'bench', 'p', 1060, 1);"
        "INSERT INTO corvalen_item VALUES (2, 2, '', 0, NULL, NULL, 'failed', NULL, '" + RomHex(Chip(2)) +
        "', 'bench', 'p', NULL, 1);"
        "INSERT INTO corvalen_item VALUES (3, 3, '', 0, NULL, NULL, 'queued', NULL, NULL, NULL, NULL, NULL, 0);";
    for (size_t at = 0, end; at < sql.size(); at = end + 1) {
      end = sql.find(';', at);
      const StoreStatus made = db->Exec(sql.substr(at, end - at));
      ASSERT_TRUE(made.ok()) << made.why;
    }
  }
  StoreStatus st;
  std::unique_ptr<JobStore> store = JobStore::Open(path, &st);
  ASSERT_TRUE(store) << st.why;
  store->SetNow(2000);
  JobCounts c;
  ASSERT_TRUE(store->Counts(&c).ok());
  EXPECT_EQ(c.held, 1) << "the claim may have reached its chip";
  EXPECT_EQ(c.failed, 1);
  EXPECT_EQ(c.queued, 1);
  ClaimKind kind = ClaimKind::kNone;
  JobItem item;
  JobRecord prior;
  ASSERT_TRUE(store->Claim(Chip(3), "bench", "p", &kind, &item, &prior).ok());
  ASSERT_EQ(kind, ClaimKind::kItem);
  EXPECT_EQ(item.number, 3) << "neither chip's item";
  ASSERT_TRUE(store->Claim(Chip(1), "bench", "p", &kind, &item, &prior).ok());
  ASSERT_EQ(kind, ClaimKind::kItem);
  EXPECT_EQ(item.number, 1);
  EXPECT_TRUE(item.written);
  ASSERT_TRUE(store->Finish(item, ItemOutcome::kDone, Done(Chip(1), 1)).ok());
  store.reset();
  store = JobStore::Open(path, &st);
  EXPECT_TRUE(store) << "opens again, as it now is: " << st.why;
}

// Rows: one keyed by ROM code goes to that chip alone, the others in order;
// a chip with no row of its own once only keyed rows are left has none.
TEST_P(JobStores, RowsGoToTheirChipOrInOrder) {
  JobSettings j;
  auto store = Make(j);
  std::vector<JobRow> rows = {{RomHex(Chip(9)), std::vector<uint8_t>{0x99}, std::nullopt},
                              {"", std::vector<uint8_t>{0x01}, std::nullopt},
                              {"", std::vector<uint8_t>{0x02}, std::vector<uint8_t>(8, 0x22)}};
  ASSERT_TRUE(store->Import(rows).ok());
  EXPECT_EQ(store->Import({rows[0]}).error, StoreError::kRefused) << "a ROM code's row twice";
  JobItem item;
  ASSERT_EQ(Claim(*store, Chip(1), &item), ClaimKind::kItem);
  EXPECT_EQ(item.data, std::vector<uint8_t>{0x01});
  ASSERT_TRUE(store->Finish(item, ItemOutcome::kDone, Done(Chip(1), item.number)).ok());
  ASSERT_EQ(Claim(*store, Chip(9), &item), ClaimKind::kItem);
  EXPECT_EQ(item.data, std::vector<uint8_t>{0x99});
  ASSERT_TRUE(store->Finish(item, ItemOutcome::kReturned, Done(Chip(9), item.number)).ok());
  ASSERT_EQ(Claim(*store, Chip(2), &item), ClaimKind::kItem);
  EXPECT_EQ(item.reg, std::vector<uint8_t>(8, 0x22));
  ASSERT_TRUE(store->Finish(item, ItemOutcome::kDone, Done(Chip(2), item.number)).ok());
  EXPECT_EQ(Claim(*store, Chip(3), &item), ClaimKind::kNoRow) << "chip 9's row is chip 9's";
  ASSERT_EQ(Claim(*store, Chip(9), &item), ClaimKind::kItem);
  ASSERT_TRUE(store->Finish(item, ItemOutcome::kDone, Done(Chip(9), item.number)).ok());
  EXPECT_EQ(Claim(*store, Chip(3), &item), ClaimKind::kNone);
}

// A job of a newer schema, a database with no job, and a second create are
// refused; the settings come back as they were made.
TEST_P(JobStores, WhatIsNoJobOfOursIsRefused) {
  JobSettings j = Numbered(5);
  j.register_template = "serial(1,1,8)";
  j.lock = true;
  j.chip = "DS2430";
  j.offset = 4;
  Make(j);
  auto store = Open();
  EXPECT_EQ(store->settings().register_template, j.register_template);
  EXPECT_EQ(store->settings().count, 5);
  EXPECT_TRUE(store->settings().lock);
  EXPECT_EQ(store->settings().offset, 4);
  StoreStatus st;
  EXPECT_FALSE(JobStore::Create(where, j, &st));
  EXPECT_EQ(st.error, StoreError::kExists);
  {
    std::unique_ptr<JobDatabase> db = std::string(GetParam()) == "sqlite" ? OpenSqliteJob(where, false, &st)
                                                                          : OpenPostgresJob(where, &st);
    ASSERT_TRUE(db && db->Exec("UPDATE corvalen_schema SET version = 99").ok());
  }
  EXPECT_FALSE(JobStore::Open(where, &st));
  EXPECT_EQ(st.error, StoreError::kNewer) << st.why;
  EXPECT_NE(st.why.find("newer"), std::string::npos) << st.why;

  const std::string empty = std::string(GetParam()) == "sqlite" ? folder / "empty.db" : PostgresServer::Get().NewDatabase();
  if (std::string(GetParam()) == "sqlite") OpenSqliteJob(empty, true, &st);
  EXPECT_FALSE(JobStore::Open(empty, &st));
  EXPECT_EQ(st.error, StoreError::kCorrupt) << st.why;
}

INSTANTIATE_TEST_SUITE_P(, JobStores, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// An SQLite job that cannot be used is named for what it is.
TEST(SqliteJob, AFileThatCannotHoldAJobIsRefusedForWhatItIs) {
  TempFolder folder{"corvalen-job"};
  StoreStatus st;
  EXPECT_FALSE(JobStore::Open(folder / "missing.db", &st));
  EXPECT_EQ(st.error, StoreError::kMissing);
  std::ofstream(folder / "junk.db") << std::string(4096, 'x');
  EXPECT_FALSE(JobStore::Open(folder / "junk.db", &st));
  EXPECT_EQ(st.error, StoreError::kCorrupt) << st.why;
  EXPECT_TRUE(JobStore::Create(folder / "job.db", Numbered(), &st)) << st.why;
  // Another process's write transaction that does not end: locked, after a wait.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "job.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(JobStore::Open(folder / "job.db", &st));
  EXPECT_EQ(st.error, StoreError::kLocked) << st.why;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(JobStore::Open(folder / "job.db", &st)) << st.why;
}

// A job's file deleted under a store that holds it, and a job made again at
// its path: the store takes nothing more, into neither file, and says why.
TEST(SqliteJob, AFileDeletedUnderTheStoreIsAJobLost) {
  TempFolder folder{"corvalen-job"};
  const std::string path = folder / "job.db";
  StoreStatus st;
  std::unique_ptr<JobStore> store = JobStore::Create(path, Numbered(), &st);
  ASSERT_TRUE(store) << st.why;
  ClaimKind kind = ClaimKind::kNone;
  JobItem first, held;
  JobRecord prior;
  ASSERT_TRUE(store->Claim(Chip(1), "bench", "p", &kind, &first, &prior).ok());
  ASSERT_TRUE(store->Finish(first, ItemOutcome::kDone, Done(Chip(1), first.number)).ok());
  ASSERT_TRUE(store->Claim(Chip(2), "bench", "p", &kind, &held, &prior).ok());
  for (const char* end : {"", "-wal", "-shm"}) std::remove((path + end).c_str());

  st = store->Finish(held, ItemOutcome::kDone, Done(Chip(2), held.number));
  EXPECT_EQ(st.error, StoreError::kLost) << st.why;
  EXPECT_NE(st.why.find("deleted or replaced"), std::string::npos) << st.why;
  std::unique_ptr<JobStore> again = JobStore::Create(path, Numbered(), &st);
  ASSERT_TRUE(again) << st.why;
  JobItem item;
  st = store->Claim(Chip(3), "bench", "p", &kind, &item, &prior);
  EXPECT_EQ(st.error, StoreError::kLost) << "a job made again at the path is not the one held: " << st.why;
  EXPECT_EQ(store->Note(Done(Chip(4), 0)).error, StoreError::kLost);
  JobCounts c;
  EXPECT_EQ(store->Counts(&c).error, StoreError::kLost) << "a waiting station looks at the counts alone";
  ASSERT_TRUE(again->Counts(&c).ok());
  EXPECT_EQ(c.records, 0) << "nothing of the old job's station went into the new one";
  EXPECT_EQ(c.claimed, 0);
}

// What is not a job is refused and left as it was: its bytes, and no
// journal, log or shared-memory file beside it.
TEST(SqliteJob, AFileThatIsNoJobIsLeftAsItWas) {
  TempFolder folder{"corvalen-job"};
  auto foreign = [&](const std::string& name, const char* mode) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((folder / name).c_str(), &db), SQLITE_OK);
    for (const std::string& sql : {std::string("PRAGMA journal_mode = ") + mode, std::string("CREATE TABLE parts (n)"),
                                  std::string("INSERT INTO parts VALUES (1)")})
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
    return folder / name;
  };
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  std::ofstream(folder / "empty.db").close();
  std::ofstream(folder / "notes.txt") << "a text file, not a job\n";
  const std::vector<std::string> files = {folder / "empty.db", folder / "notes.txt", foreign("parts.db", "DELETE"),
                                          foreign("parts-wal.db", "WAL")};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string before = bytes(file);
    std::vector<std::vector<std::string>> commands = {{"job", "status", file}, {"job", "export", file},
                                                      {"program", "--job", file, "--port", folder / "no-port"}};
    if (file.find("parts") != std::string::npos) commands.push_back({"job", "create", file, "--template", "serial(1,1,4)"});
    for (std::vector<std::string> args : commands) {
      args.insert(args.begin(), CORVALEN_CLI);
      ProcessResult r = RunProcess(args, false, {}, 20000);
      EXPECT_EQ(r.exit_code, kExitFile) << args[1] << " " << args[2] << ": " << r.out << r.err;
      EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
      const std::string after = bytes(file);
      EXPECT_TRUE(after == before) << args[1] << " " << args[2] << " changed it: " << before.size() << " bytes, then "
                                   << after.size();
      for (const char* beside : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(std::filesystem::exists(file + beside)) << args[1] << " " << args[2] << " left " << beside;
    }
  }
}

// Which store each form of address names, and how it is shown. libpq takes
// the scheme in lower case alone; every case is taken here, and a name
// with another scheme is no file.
TEST(JobAddress, EachFormNamesItsStoreAndItsPasswordIsNeverShown) {
  const struct {
    const char* address;
    JobPlace place;
    const char* shown;
  } cases[] = {
      {"postgresql://line:s3cret@db.example/jobs", JobPlace::kPostgres, "postgresql://line:***@db.example/jobs"},
      {"postgres://line@db.example/jobs?password=s3cret&sslmode=require", JobPlace::kPostgres,
       "postgres://line@db.example/jobs?password=***&sslmode=require"},
      {"postgresql://db.example/jobs", JobPlace::kPostgres, "postgresql://db.example/jobs"},
      {"postgresql://line:pa@ss@db.example/jobs", JobPlace::kPostgres, "postgresql://line:***@db.example/jobs"},
      {"POSTGRESQL://line:s3cret@db.example/jobs", JobPlace::kPostgres, "POSTGRESQL://line:***@db.example/jobs"},
      {"PostgreS://line:s3cret@db.example:5432/jobs?sslpassword=k3y", JobPlace::kPostgres,
       "PostgreS://line:***@db.example:5432/jobs?sslpassword=***"},
      {"postgresql://line:s%40cret@db.example/jobs", JobPlace::kPostgres, "postgresql://line:***@db.example/jobs"},
      {"host=db.example dbname=jobs user=line password=s3cret", JobPlace::kPostgres,
       "host=db.example dbname=jobs user=line password=***"},
      {"password = 's3 c\\'ret' host=db.example", JobPlace::kPostgres, "password = *** host=db.example"},
      {"  dbname=jobs password=s3cret", JobPlace::kPostgres, "dbname=jobs password=***"},
      {"HOST=db.example PASSWORD=s3cret", JobPlace::kPostgres, "HOST=db.example PASSWORD=***"},
      {"jobs.db password=s3cret", JobPlace::kPostgres, "jobs.db password=***"},
      {"service=line", JobPlace::kPostgres, "service=line"},
      {"mysql://line:s3cret@db.example/jobs", JobPlace::kUnknown, "mysql://line:***@db.example/jobs"},
      {"/srv/line/batch.db", JobPlace::kSqlite, "/srv/line/batch.db"},
      {"/srv/host=a/batch.db", JobPlace::kSqlite, "/srv/host=a/batch.db"},
      {"batch=1.db", JobPlace::kSqlite, "batch=1.db"},
      {"C://jobs/batch.db", JobPlace::kSqlite, "C://jobs/batch.db"},
      {"C:\\jobs\\batch.db", JobPlace::kSqlite, "C:\\jobs\\batch.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(PlaceOf(c.address), c.place);
    EXPECT_EQ(MaskPassword(c.address), c.shown);
  }
  // What libpq says may repeat the address, or the password as it read it.
  const std::string uri = "postgresql://line:s%40cret@db.example/my jobs";
  EXPECT_EQ(MaskPasswordIn("unexpected spaces found in \"" + uri + "\"; for s@cret and s%40cret", uri),
            "unexpected spaces found in \"postgresql://line:***@db.example/my jobs\"; for *** and ***");
  EXPECT_EQ(MaskPasswordIn("after \"s3 c'ret\"", "password='s3 c\\'ret'"), "after \"***\"");
  EXPECT_EQ(LibpqAddress("POSTGRESQL://Line:PW@db.example/Jobs"), "postgresql://Line:PW@db.example/Jobs");
}

// corvalen-cli's stations on simulated gateways.
class Stations : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "sqlite") {
      job = folder / "batch.db";
    } else {
      ASSERT_TRUE(PostgresServer::Get().running());
      job = PostgresServer::Get().NewDatabase();
    }
  }
  // A gateway with these chips (`chip` their kind), its pty returned.
  std::string Gateway(const std::vector<RomCode>& roms, const char* chip = "ds2430") {
    const std::string n = std::to_string(sims.size());
    std::vector<std::string> args = {"--devices", "0", "--control", folder / ("bus" + n), "--link",
                                     folder / ("pty" + n), "--chip", chip};
    for (const RomCode& rom : roms) {
      args.push_back("--rom");
      args.push_back(RomHex(rom));
    }
    sims.push_back(std::make_unique<SimProcess>(args));
    EXPECT_EQ(sims.back()->Line().rfind("/dev/", 0), 0u);
    return folder / ("pty" + n);
  }
  // `halt`: where the station stops, as CORVALEN_TEST_HALT takes it.
  ProcessResult Cli(std::vector<std::string> args, int timeout_ms = 60000, std::atomic<pid_t>* pid = nullptr,
                    const std::string& halt = {}) {
    args.insert(args.begin(), {CORVALEN_CLI, "--boot-wait", "0", "--backup-dir", backups.path()});
    if (!halt.empty()) args.insert(args.begin(), {"/usr/bin/env", "CORVALEN_TEST_HALT=" + halt});
    return RunProcess(args, false, {}, timeout_ms, pid);
  }
  std::map<std::string, int64_t> Status() {
    ProcessResult r = Cli({"job", "status", job, "--json"});
    std::map<std::string, int64_t> counts;
    for (const char* key : {"queued", "claimed", "held", "done", "failed", "records"}) {
      const size_t at = r.out.find(std::string("\"") + key + "\": ");
      counts[key] = at == std::string::npos ? -1 : std::stoll(r.out.substr(at + std::string(key).size() + 4));
    }
    return counts;
  }
  // The job's record: rom -> (index, data, result).
  std::vector<std::vector<std::string>> Exported() {
    ProcessResult r = Cli({"job", "export", job});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : Lines(r.out)) {
      std::vector<std::string> cells(1);
      for (char c : line) {
        if (c == ',') cells.emplace_back();
        else cells.back() += c;
      }
      if (cells[0] != "time") rows.push_back(cells);
    }
    return rows;
  }
  std::string Memory(const std::string& port, const RomCode& rom, int size) {
    ProcessResult r =
        Cli({"--port", port, "--rom", RomHex(rom), "read", "--size", std::to_string(size), "--json"});
    const size_t at = r.out.find("\"data\": \"");
    return at == std::string::npos ? "" : r.out.substr(at + 9, r.out.find('"', at + 9) - at - 9);
  }

  TempFolder folder{"corvalen-stations"};
  TempFolder backups{"corvalen-stations-backups"};
  std::string job;
  std::vector<std::unique_ptr<SimProcess>> sims;
};

enum { kTime, kPort, kIndex, kRom, kChip, kData, kRegister, kBackup, kVerify, kLock, kStatus, kResult, kDetail,
       kStation, kBackupCrc };

// Four stations (processes) and one station with four ports, each port on
// a gateway of its own whose chips arrive through its control pipe in three
// lots while the stations wait, share one job: every chip gets its own
// serial number and is in the record once, with a true result; every
// station ends when the job has nothing left to give. Three chips a gateway
// show it; CORVALEN_LINE_CHIPS=25 makes it the 200-chip line of a real
// production run (about a minute a store; bench/job_bench.sh times lines).
TEST_P(Stations, ALineOfStationsSharesOneJob) {
  constexpr int kGateways = 8;
  const int kChips = std::max(3, std::atoi(EnvironmentVariable("CORVALEN_LINE_CHIPS").value_or("3").c_str()));
  const int kLot = (kChips + 2) / 3;
  const size_t total = static_cast<size_t>(kGateways * kChips);
  std::vector<std::string> ports;
  for (int g = 0; g < kGateways; ++g) ports.push_back(Gateway({}));
  ProcessResult made =
      Cli({"job", "create", job, "--template", "serial(5000,1,4) fill(00)", "--count", std::to_string(total)});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::vector<ProcessResult> results(5);
  std::vector<std::thread> stations;
  for (int s = 0; s < 4; ++s) {
    stations.emplace_back([&, s] {
      results[s] = Cli({"program", "--job", job, "--port", ports[s], "--all", "--station", "s" + std::to_string(s)},
                       180000);
    });
  }
  stations.emplace_back([&] {
    results[4] = Cli({"program", "--job", job, "--port", ports[4], "--port", ports[5], "--port", ports[6], "--port",
                      ports[7], "--all", "--station", "four"},
                     180000);
  });
  // The chips come in three lots while the stations run.
  for (int lot = 0; lot < 3; ++lot) {
    for (int g = 0; g < kGateways; ++g) {
      for (int k = lot * kLot; k < std::min(kChips, (lot + 1) * kLot); ++k) {
        ASSERT_TRUE(Send(folder / ("bus" + std::to_string(g)), "add " + RomHex(Chip(g * 100 + k)) + "\n"));
        EXPECT_EQ(sims[g]->Line().rfind("ok", 0), 0u);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  for (std::thread& t : stations) t.join();
  for (const ProcessResult& r : results) {
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    EXPECT_NE(r.out.find("station ended (the job has nothing left to give)"), std::string::npos) << r.out;
  }
  EXPECT_NE(results[4].out.find(ports[7] + ": #"), std::string::npos) << "a line a port, led by its port\n"
                                                                       << results[4].out;
  const auto records = Exported();
  ASSERT_EQ(records.size(), total);
  std::set<std::string> roms, serials, numbers;
  for (const auto& r : records) {
    EXPECT_EQ(r[kResult], "ok") << r[kDetail];
    EXPECT_EQ(r[kVerify], "ok");
    roms.insert(r[kRom]);
    serials.insert(r[kData].substr(0, 8));
    numbers.insert(r[kIndex]);
    const size_t g = std::find(ports.begin(), ports.end(), r[kPort]) - ports.begin();
    EXPECT_EQ(r[kStation], g < 4 ? "s" + std::to_string(g) : "four");
    EXPECT_EQ(r[kBackupCrc].size(), 8u);
  }
  EXPECT_EQ(roms.size(), total) << "every chip once";
  EXPECT_EQ(serials.size(), total) << "no serial twice";
  EXPECT_EQ(numbers.size(), total);
  // The serial a chip holds is the one its record names (a sample).
  for (size_t k = 0; k < records.size(); k += 5) {
    EXPECT_EQ(Memory(records[k][kPort], ParseRomCodeAnyForm(records[k][kRom]).value(), 4), records[k][kData].substr(0, 8));
  }
  std::map<std::string, int64_t> s = Status();
  EXPECT_EQ(s["done"], static_cast<int64_t>(total));
  EXPECT_EQ(s["records"], static_cast<int64_t>(total));
}

// A station that has done its chips and waits learns that another station
// took the job's last item, and ends too.
TEST_P(Stations, AWaitingStationEndsWhenAnotherTakesTheLastItem) {
  const std::string first = Gateway({Chip(1)});
  const std::string second = Gateway({Chip(2)});
  ASSERT_EQ(Cli({"job", "create", job, "--template", "serial(1,1,4)", "--count", "2"}).exit_code, 0);
  ProcessResult waiting;
  std::atomic<pid_t> pid{-1};
  std::atomic<bool> ended{false};
  std::thread t([&] {
    waiting = Cli({"--port", first, "program", "--job", job, "--all"}, 90000, &pid);
    ended = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Status()["done"] < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::map<std::string, int64_t> before = Status();
  ProcessResult last = Cli({"--port", second, "program", "--job", job, "--all"});
  // Ended by the job within a few of its looks, else stopped (it then says
  // where it stood).
  const auto taken = std::chrono::steady_clock::now();
  while (!ended && std::chrono::steady_clock::now() - taken < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool by_the_job = ended;
  if (!ended && pid.load() > 0) kill(pid.load(), SIGTERM);
  t.join();
  std::string seen;
  for (const auto& [key, n] : Status()) seen += key + " " + std::to_string(n) + ", ";
  EXPECT_EQ(before.at("done"), 1) << "the first chip was done before the second station came";
  EXPECT_EQ(last.exit_code, kExitOk) << last.out << last.err;
  EXPECT_TRUE(by_the_job) << "the job at the end: " << seen << "\n" << waiting.out << waiting.err;
  EXPECT_EQ(waiting.exit_code, kExitOk) << waiting.out << waiting.err;
  EXPECT_NE(waiting.out.find("station ended (the job has nothing left to give)"), std::string::npos) << waiting.out;
}

// A chip in the record comes to another station: it is checked against
// what it got, not numbered again; one whose memory changed since fails.
TEST_P(Stations, AChipInTheRecordIsCheckedNotNumberedAgain) {
  const std::string first = Gateway({Chip(1), Chip(2)});
  ASSERT_EQ(Cli({"job", "create", job, "--template", "serial(1,1,4)"}).exit_code, 0);
  ProcessResult r = Cli({"--port", first, "program", "--job", job, "--all", "--count", "2"});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  // Both move to another gateway: chip 1 as it was, chip 2 rewritten since.
  std::map<std::string, std::string> got;
  for (const auto& rec : Exported()) got[rec[kRom]] = rec[kData];
  const std::string second = Gateway({});
  const std::string bus = folder / "bus1";
  ASSERT_TRUE(Send(bus, "add " + RomHex(Chip(1)) + " data " + got[RomHex(Chip(1))] + "\n"));
  EXPECT_EQ(sims[1]->Line().rfind("ok", 0), 0u);
  ASSERT_TRUE(Send(bus, "add " + RomHex(Chip(2)) + " data DEAD" + got[RomHex(Chip(2))].substr(4) + "\n"));
  EXPECT_EQ(sims[1]->Line().rfind("ok", 0), 0u);
  // The job has no end: the station waits on until it is stopped.
  r = Cli({"--port", second, "program", "--job", job, "--all", "--station", "other"}, 4000);
  EXPECT_NE(r.out.find(RomHex(Chip(1)) + " DS2430: in the job already"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(RomHex(Chip(2)) + " DS2430: FAILED: in the job already as #"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("it reads DE at 0000h"), std::string::npos) << r.out;
  std::map<std::string, int64_t> s = Status();
  EXPECT_EQ(s["done"], 2) << "no new number";
  EXPECT_EQ(s["queued"], 0);
}

// A station killed (SIGKILL) with a chip in hand before it wrote to it (it
// stalls there after the backup): its item returns to the queue when the
// lease ends and goes to the next chip; the record holds it once.
TEST_P(Stations, AStationKilledMidChipLeavesItsItemToTheNext) {
  const std::string slow = Gateway({emu::MakeFamilyRom(0x23, 0x77)}, "ds2433");
  const std::string next = Gateway({Chip(5)});
  ASSERT_EQ(Cli({"job", "create", job, "--template", "serial(1,1,4) fill(55)", "--lease", "2"}).exit_code, 0);
  std::atomic<pid_t> pid{-1};
  ProcessResult station;
  std::atomic<bool> ended{false};
  std::thread killed([&] {
    station = Cli({"--port", slow, "program", "--job", job}, 60000, &pid, "backup:20000");
    ended = true;
  });
  // The claim is seen from here, not through a process of its own: the
  // 2 s it shows as claimed are too short for a slow build's status runs.
  auto claimed = [&] {
    StoreStatus st;
    JobCounts counts;
    std::unique_ptr<JobStore> store = JobStore::Open(job, &st);
    return store && store->Counts(&counts).ok() ? counts.claimed : -1;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (claimed() != 1 && !ended && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t seen = claimed();
  while (pid.load() <= 0 && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!ended) kill(pid.load(), SIGKILL);
  killed.join();
  ASSERT_EQ(seen, 1) << station.out << station.err;
  // Leases count whole seconds: past the 2 s lease, whatever second it began in.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  EXPECT_EQ(Status()["queued"], 1) << "the lease ran out";
  ProcessResult r = Cli({"--port", next, "program", "--job", job, "--count", "1"});
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  EXPECT_NE(r.out.find("#1 " + RomHex(Chip(5))), std::string::npos) << "number 1 was never given\n" << r.out;
  const auto records = Exported();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][kIndex], "1");
}

// A station dies (as kill -9 leaves it) at each point of a chip's programme:
// with the item claimed and nothing done, with the backup kept and nothing
// written, with the bytes on the chip, and with the chip done but its record
// not yet in the job. Once the leases run out, the two claims that wrote
// nothing go to the next chips; the two whose bytes reached their chips are
// held for them (job status names them), and each chip, when it returns,
// gets its own back and is found to hold it. No serial goes to two chips.
TEST_P(Stations, AStationKilledMidChipNeverGivesItsChipsSerialToAnother) {
  const std::vector<std::string> points = {"claimed", "backup", "written", "record"};
  std::vector<std::string> ports;
  for (size_t k = 0; k < points.size(); ++k) ports.push_back(Gateway({Chip(20 + static_cast<int>(k))}));
  ASSERT_EQ(Cli({"job", "create", job, "--template", "serial(5000,1,4)", "--lease", "2"}).exit_code, 0);
  // The chips whose bytes reach them first, so that theirs are the job's
  // first numbers, the next to give were they put back in the queue.
  std::vector<ProcessResult> killed(points.size());
  for (size_t first : {2, 0}) {
    std::vector<std::thread> stations;
    for (size_t k = first; k < first + 2; ++k) {
      stations.emplace_back(
          [&, k] { killed[k] = Cli({"--port", ports[k], "program", "--job", job}, 60000, nullptr, points[k]); });
    }
    for (std::thread& t : stations) t.join();
  }
  for (size_t k = 0; k < points.size(); ++k) {
    EXPECT_EQ(killed[k].exit_code, 137) << points[k] << ": " << killed[k].out << killed[k].err;
    EXPECT_EQ(killed[k].out.find("#"), std::string::npos) << points[k] << ": " << killed[k].out;
  }
  auto counts = [&] {
    StoreStatus st;
    JobCounts c;
    std::unique_ptr<JobStore> store = JobStore::Open(job, &st);
    if (store) store->Counts(&c);
    return c;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (counts().queued < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::map<std::string, int64_t> s = Status();
  EXPECT_EQ(s["queued"], 2) << "the claims that wrote nothing";
  EXPECT_EQ(s["held"], 2) << "the claims whose bytes reached their chips";
  EXPECT_EQ(s["records"], 0);
  ProcessResult text = Cli({"job", "status", job});
  EXPECT_NE(text.out.find("held 2"), std::string::npos) << text.out;
  ProcessResult json = Cli({"job", "status", job, "--json"});
  for (int k = 0; k < 4; ++k) {
    const std::string rom = RomHex(Chip(20 + k));
    EXPECT_EQ(text.out.find(rom) != std::string::npos, k >= 2) << rom << "\n" << text.out;
    EXPECT_EQ(json.out.find("\"rom\": \"" + rom + "\"") != std::string::npos, k >= 2) << rom << "\n" << json.out;
  }
  // Serials from 5000 (1388h): the chips that wrote nothing hold none.
  std::vector<std::string> held;
  for (int k = 0; k < 4; ++k) {
    const std::string memory = Memory(ports[k], Chip(20 + k), 4);
    EXPECT_EQ(memory.rfind("0000138", 0) == 0, k >= 2) << points[k] << ": " << memory;
    if (k >= 2) held.push_back(memory);
  }

  // Two new chips take the two numbers no chip holds.
  const std::string next = Gateway({Chip(30), Chip(31)});
  ProcessResult r = Cli({"--port", next, "program", "--job", job, "--all", "--count", "2"});
  EXPECT_EQ(r.exit_code, kExitOk) << r.out << r.err;
  for (const auto& rec : Exported()) {
    EXPECT_EQ(std::count(held.begin(), held.end(), rec[kData]), 0) << rec[kRom] << " got a chip's serial\n" << r.out;
  }
  // The chips whose bytes reached them come back: each is given its own.
  for (int k = 2; k < 4; ++k) {
    r = Cli({"--port", ports[k], "program", "--job", job, "--count", "1"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.out << r.err;
    EXPECT_NE(r.out.find(RomHex(Chip(20 + k)) + " DS2430: held its data already"), std::string::npos) << r.out;
  }
  const auto records = Exported();
  ASSERT_EQ(records.size(), 4u);
  std::set<std::string> serials, numbers;
  for (const auto& rec : records) {
    EXPECT_EQ(rec[kResult], "ok") << rec[kDetail];
    serials.insert(rec[kData]);
    numbers.insert(rec[kIndex]);
  }
  EXPECT_EQ(serials.size(), 4u) << "no serial twice";
  EXPECT_EQ(numbers, (std::set<std::string>{"1", "2", "3", "4"})) << "the numbers that reached no chip were given again";
  s = Status();
  EXPECT_EQ(s["held"], 0);
  EXPECT_EQ(s["done"], 4);
}

// The job lost under a running station with a chip in hand: the SQLite
// file deleted (and a job made again at its path), the PostgreSQL database
// dropped. The station finishes the chip, keeps its record in a spill file,
// says why and stops; it never reports the run as done, and the job made
// again gets nothing of it.
TEST_P(Stations, AJobLostMidChipIsSpilledAndTheStationStops) {
  const bool sqlite = std::string(GetParam()) == "sqlite";
  const RomCode rom = emu::MakeFamilyRom(0x2D, 0x7A);
  const std::string slow = Gateway({rom}, "ds2431");
  ASSERT_EQ(Cli({"job", "create", job, "--template", "serial(1,1,4) fill(55)", "--lease", "1"}).exit_code, 0);
  ProcessResult station;
  std::thread t([&] {
    // In the test's folder, where a PostgreSQL job's spill file goes.
    // It stalls with the bytes on the chip; its claim, marked before they
    // went, shows as held once its lease has run out: the job goes then.
    station = RunProcess({"/usr/bin/env", "-C", folder.path(), "CORVALEN_TEST_HALT=written:3000", CORVALEN_CLI,
                          "--boot-wait", "0", "--backup-dir", backups.path(), "--port", slow, "program", "--job", job,
                          "--all"},
                         false, {}, 30000);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Status()["held"] != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (sqlite) {
    for (const char* end : {"", "-wal", "-shm"}) std::remove((job + end).c_str());
    EXPECT_EQ(Cli({"job", "create", job, "--template", "serial(1,1,4)"}).exit_code, 0);
  } else {
    StoreStatus st;
    std::unique_ptr<JobDatabase> server = OpenPostgresJob(PostgresServer::Get().address(), &st);
    ASSERT_TRUE(server) << st.why;
    st = server->Exec("DROP DATABASE " + job.substr(job.rfind('/') + 1) + " WITH (FORCE)");
    EXPECT_TRUE(st.ok()) << st.why;
  }
  t.join();
  const std::string spill = sqlite ? job + ".spill.csv" : folder / "corvalen-spill.csv";
  EXPECT_EQ(station.exit_code, kExitFile) << station.out << station.err;
  EXPECT_NE(station.out.find("#1 " + RomHex(rom)), std::string::npos) << "the chip in hand was finished\n" << station.out;
  EXPECT_NE(station.out.find("station ended (the job could not be reached)"), std::string::npos) << station.out;
  EXPECT_NE(station.err.find("it is kept in " + (sqlite ? spill : std::string("corvalen-spill.csv"))),
            std::string::npos)
      << station.err;
  if (sqlite) {
    EXPECT_NE(station.err.find("was deleted or replaced"), std::string::npos) << station.err;
  }
  std::ifstream kept(spill);
  const std::string spilled((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_NE(spilled.find(RomHex(rom)), std::string::npos) << spilled;
  if (sqlite) {
    std::map<std::string, int64_t> s = Status();
    EXPECT_EQ(s["records"], 0) << "the job made again is not the one the station held";
    EXPECT_EQ(s["claimed"], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(, Stations, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// What a station says of a chip does not depend on the job's database.
class StationLines : public Stations {};

// A station stalls with its chip done while its lease runs out, and the
// chip is claimed at another station meanwhile (the same code on another
// gateway) and programmed there: the stalled station's one line for it is
// the failure.
TEST_P(StationLines, AClaimTakenOverMakesTheChipsOneLineAFailure) {
  const std::string first = Gateway({Chip(40)});
  const std::string second = Gateway({Chip(40)});
  ASSERT_EQ(Cli({"job", "create", job, "--template", "serial(1,1,4)", "--lease", "1"}).exit_code, 0);
  ProcessResult stalled;
  std::thread t([&] {
    stalled = Cli({"--port", first, "program", "--job", job, "--count", "1"}, 60000, nullptr, "record:4000");
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Status()["held"] != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ProcessResult other = Cli({"--port", second, "program", "--job", job, "--count", "1", "--station", "other"});
  t.join();
  EXPECT_EQ(other.exit_code, kExitOk) << other.out << other.err;
  EXPECT_NE(other.out.find("#1 " + RomHex(Chip(40)) + " DS2430: data written, verified"), std::string::npos)
      << other.out;
  EXPECT_EQ(stalled.exit_code, kExitSomeFailed) << stalled.out << stalled.err;
  std::vector<std::string> lines;
  for (const std::string& line : Lines(stalled.out)) {
    if (line.find(RomHex(Chip(40))) != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1u) << stalled.out;
  EXPECT_EQ(lines[0].rfind("#1 " + RomHex(Chip(40)) + " DS2430: FAILED: item #1 was taken by another station", 0), 0u)
      << lines[0];
}

INSTANTIATE_TEST_SUITE_P(, StationLines, ::testing::Values("sqlite"),
                         [](const auto& info) { return std::string(info.param); });

// The server goes away while a chip is being written: the station finishes
// the chip, keeps its record in a spill file and stops; job import gives
// the record to the job once, however often it is run.
TEST(StationsOnPostgres, ALostServerSpillsTheChipInHandAndImportTakesItOnce) {
  ASSERT_TRUE(PostgresServer::Get().running());
  TempFolder folder{"corvalen-spill"};
  const std::string job = PostgresServer::Get().NewDatabase();
  SimProcess sim({"--devices", "0", "--chip", "ds2433", "--rom", RomHex(emu::MakeFamilyRom(0x23, 0x78)), "--link",
                  folder / "pty"});
  ASSERT_EQ(sim.Line().rfind("/dev/", 0), 0u);
  auto cli = [&](std::vector<std::string> args, const std::string& halt = {}) {
    args.insert(args.begin(), {CORVALEN_CLI, "--boot-wait", "0", "--backup-dir", folder / "backups"});
    if (!halt.empty()) args.insert(args.begin(), {"/usr/bin/env", "CORVALEN_TEST_HALT=" + halt});
    return RunProcess(args, false, {}, 60000);
  };
  ASSERT_EQ(cli({"job", "create", job, "--template", "serial(1,1,4) fill(66)", "--lease", "1"}).exit_code, 0);
  ProcessResult station;
  const std::string here = folder.path();
  // The station stalls with the bytes on the chip; its claim, marked before
  // they went, shows as held once its lease has run out: the server goes then.
  std::thread t([&] {
    station = cli({"--port", folder / "pty", "program", "--job", job}, "written:3000");
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cli({"job", "status", job, "--json"}).out.find("\"held\": 1") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  PostgresServer::Get().Stop();
  t.join();
  PostgresServer::Get().Start();
  EXPECT_EQ(station.exit_code, kExitFile) << station.out << station.err;
  EXPECT_NE(station.out.find("#1 "), std::string::npos) << "the chip in hand was finished\n" << station.out;
  EXPECT_NE(station.err.find("it is kept in corvalen-spill.csv"), std::string::npos) << station.err;
  for (int k = 0; k < 2; ++k) {
    ProcessResult r = cli({"job", "import", job, "corvalen-spill.csv"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  ProcessResult status = cli({"job", "status", job, "--json"});
  EXPECT_NE(status.out.find("\"done\": 1"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\"records\": 1"), std::string::npos) << "never doubled\n" << status.out;
  std::remove("corvalen-spill.csv");
}

// The disk under an SQLite job fills while a chip is written (a tmpfs of
// its own, mounted in a user namespace): the chip's record is never lost
// nor doubled, whether the job still took it or a spill file did.
TEST(StationsOnSqlite, AFullDiskUnderTheJobLosesNoRecord) {
  TempFolder folder{"corvalen-full"};
  SimProcess sim({"--devices", "0", "--chip", "ds2433", "--rom", RomHex(emu::MakeFamilyRom(0x23, 0x79)), "--link",
                  folder / "pty"});
  ASSERT_EQ(sim.Line().rfind("/dev/", 0), 0u);
  const std::string disk = folder / "disk";
  mkdir(disk.c_str(), 0755);
  const std::string cli = std::string(CORVALEN_CLI) + " --boot-wait 0 --backup-dir " + folder / "backups";
  const std::string job = disk + "/batch.db";
  const std::string script =
      "set -e; mount -t tmpfs -o size=400k tmpfs " + disk + "; cd " + folder.path() + "; " + cli + " job create " +
      job + " --template 'serial(1,1,4) fill(77)' --lease 1 >/dev/null; CORVALEN_TEST_HALT=written:3000 " + cli +
      " --port " + folder / "pty" + " program --job " + job + " --count 1 >out.txt 2>err.txt & pid=$!; "
      "until " + cli + " job status " + job + " --json | grep -q '\"held\": 1'; do sleep 0.05; done; "
      "dd if=/dev/zero of=" + disk + "/fill bs=4k >/dev/null 2>&1 || true; "
      "rc=0; wait $pid || rc=$?; echo station $rc; rm " + disk + "/fill; "
      "for f in " + job + ".spill.csv corvalen-spill.csv; do [ -f $f ] && " + cli + " job import " + job +
      " $f; done; " + cli + " job status " + job + " --json";
  ProcessResult r = RunProcess({"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c", script},
                               false, {}, 120000);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::ifstream out(folder / "out.txt"), err(folder / "err.txt");
  const std::string said((std::istreambuf_iterator<char>(out)), {}), errors((std::istreambuf_iterator<char>(err)), {});
  EXPECT_NE(said.find("#1 "), std::string::npos) << said << errors;
  const bool spilled = errors.find("it is kept in") != std::string::npos;
  EXPECT_NE(r.out.find(spilled ? "station 7" : "station"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"done\": 1"), std::string::npos) << r.out << errors;
  EXPECT_NE(r.out.find("\"records\": 1"), std::string::npos) << "never lost, never doubled\n" << r.out << errors;
}

// A station waiting for a chip learns that its job's file was deleted, and
// stops rather than wait on a job that is gone.
TEST(StationsOnSqlite, AWaitingStationWhoseJobIsDeletedStops) {
  TempFolder folder{"corvalen-deleted"};
  SimProcess sim({"--devices", "0", "--link", folder / "pty"});
  ASSERT_EQ(sim.Line().rfind("/dev/", 0), 0u);
  const std::string job = folder / "batch.db";
  ASSERT_EQ(RunProcess({CORVALEN_CLI, "job", "create", job, "--template", "serial(1,1,4)"}).exit_code, 0);
  ProcessResult station;
  std::thread t([&] {
    station = RunProcess({CORVALEN_CLI, "--boot-wait", "0", "--port", folder / "pty", "program", "--job", job, "--all"},
                         false, {}, 20000);
  });
  // The station holds the job open once its shared-memory file is there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(job + "-shm") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const char* end : {"", "-wal", "-shm"}) std::remove((job + end).c_str());
  t.join();
  EXPECT_EQ(station.exit_code, kExitFile) << station.out << station.err;
  EXPECT_NE(station.err.find("was deleted or replaced"), std::string::npos) << station.err;
  EXPECT_NE(station.out.find("station ended (the job could not be reached): 0 programmed"), std::string::npos)
      << station.out;
}

// A job that cannot be used stops the station before the port opens: the
// chip keeps its bytes. A password in the address is never printed.
TEST(StationsRefuse, AJobThatCannotBeUsedBeforeAnyChipIsTouched) {
  TempFolder folder{"corvalen-refuse"};
  SimProcess sim({"--devices", "0", "--rom", RomHex(Chip(1)), "--data", "A5A5A5A5", "--link", folder / "pty"});
  ASSERT_EQ(sim.Line().rfind("/dev/", 0), 0u);
  auto cli = [&](std::vector<std::string> args, bool as_nobody = false) {
    args.insert(args.begin(), {CORVALEN_CLI, "--boot-wait", "0", "--backup-dir", folder / "backups"});
    if (as_nobody) args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    return RunProcess(args, false, {}, 60000);
  };
  const std::string good = folder / "good.db";
  ASSERT_EQ(cli({"job", "create", good, "--template", "serial(1,1,4)"}).exit_code, 0);
  const std::string newer = folder / "newer.db";
  ASSERT_EQ(cli({"job", "create", newer, "--template", "serial(1,1,4)"}).exit_code, 0);
  {
    sqlite3* db = nullptr;
    sqlite3_open(newer.c_str(), &db);
    sqlite3_exec(db, "UPDATE corvalen_schema SET version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::ofstream(folder / "junk.db") << "not a database";
  const std::string readonly = folder / "readonly.db";
  ASSERT_EQ(cli({"job", "create", readonly, "--template", "serial(1,1,4)"}).exit_code, 0);
  chmod(folder.path().c_str(), 0755);
  chmod(readonly.c_str(), 0444);
  struct Case {
    std::string job, said;
    bool as_nobody = false;
  } cases[] = {
      {folder / "missing.db", "there is no job " + folder / "missing.db" + ": make it with"},
      {folder / "junk.db", "file is not a database"},
      {newer, "made by a newer Corvalen"},
      {readonly, "is read-only", getuid() == 0},
      {"postgresql://corvalen:s3cret@127.0.0.1:1/jobs", "cannot reach the job postgresql://corvalen:***@127.0.0.1:1/jobs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    ProcessResult r = cli({"--port", folder / "pty", "program", "--job", c.job}, c.as_nobody);
    EXPECT_EQ(r.exit_code, kExitFile) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no chip was touched"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
  ProcessResult read = cli({"--port", folder / "pty", "read", "--size", "4", "--json"});
  EXPECT_NE(read.out.find("\"data\": \"A5A5A5A5\""), std::string::npos) << read.out;
}

// A PostgreSQL address in any form libpq takes, one of another scheme, or
// one that libpq finds malformed and repeats: every command refuses it
// without a file made of it, and its password is never shown.
TEST(StationsRefuse, AnAddressIsNeverAFileAndItsPasswordNeverShown) {
  TempFolder folder{"corvalen-address"};
  const char* addresses[] = {
      "POSTGRESQL://corvalen:s3cret@127.0.0.1:1/jobs",
      "Postgres://corvalen:s3cret@127.0.0.1:1/jobs",
      "postgresql://corvalen@127.0.0.1:1/jobs?password=s3cret",
      "host=127.0.0.1 port=1 dbname=jobs user=corvalen password=s3cret",
      "host=127.0.0.1 port=1 password='s3cret words'",
      "HOST=127.0.0.1 PASSWORD=s3cret",
      "postgresql://corvalen:s3cret@127.0.0.1:1/my jobs",
      "postgresql://corvalen:s3%zzcret@127.0.0.1:1/jobs",
      "mysql://corvalen:s3cret@127.0.0.1/jobs",
      "jobs.db password=s3cret",
  };
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"job", "create", address, "--template", "serial(1,1,4)"},
             {"job", "status", address},
             {"--port", folder / "no-port", "program", "--job", address}}) {
      args.insert(args.begin(), {"/usr/bin/env", "-C", folder.path(), CORVALEN_CLI});
      ProcessResult r = RunProcess(args, false, {}, 20000);
      EXPECT_EQ(r.exit_code, kExitFile) << args[4] << " " << args[5] << ": " << r.out << r.err;
      EXPECT_EQ((r.out + r.err).find("s3"), std::string::npos) << args[4] << " " << args[5] << ": " << r.out << r.err;
      EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << args[4] << " " << args[5] << " made a file";
      std::filesystem::remove_all(folder.path());
      std::filesystem::create_directory(folder.path());
    }
  }
}

// Several ports without a job share one in the process: the numbers still
// go out once.
TEST(StationsWithoutAJob, SeveralPortsStillGiveEachChipItsOwnSerial) {
  TempFolder folder{"corvalen-ports"};
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> args = {CORVALEN_CLI, "--boot-wait", "0", "--backup-dir", folder / "backups", "--log",
                                   folder / "log.csv"};
  for (int g = 0; g < 3; ++g) {
    const std::string pty = folder / ("pty" + std::to_string(g));
    sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
        "--devices", "0", "--rom", RomHex(Chip(10 * g + 1)), "--rom", RomHex(Chip(10 * g + 2)), "--link", pty}));
    ASSERT_EQ(sims.back()->Line().rfind("/dev/", 0), 0u);
    args.insert(args.end(), {"--port", pty});
  }
  args.insert(args.end(), {"program", "--all", "--template", "serial(1,1,2)", "--count", "6"});
  ProcessResult r = RunProcess(args, false, {}, 60000);
  ASSERT_EQ(r.exit_code, kExitOk) << r.err;
  std::set<std::string> serials;
  std::ifstream log(folder / "log.csv");
  for (std::string line; std::getline(log, line);) {
    std::vector<std::string> cells(1);
    for (char c : line) {
      if (c == ',') cells.emplace_back();
      else cells.back() += c;
    }
    if (cells.size() > kResult && cells[kResult] == "ok") serials.insert(cells[kData].substr(0, 4));
  }
  EXPECT_EQ(serials.size(), 6u) << r.out;
  for (int n = 1; n <= 6; ++n) EXPECT_NE(r.out.find("#" + std::to_string(n) + " "), std::string::npos) << r.out;
}

// job create and job import read a CSV as a spreadsheet saves it (quoted
// cells, CRLF, a line break inside quotes) and answer --json with one
// object; a quote left open is refused with its line, and nothing of that
// file goes into the job.
TEST(JobCommand, QuotedCsvCellsAndJsonAnswers) {
  TempFolder folder{"corvalen-job-csv"};
  auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), CORVALEN_CLI);
    return RunProcess(args, false, {}, 60000);
  };
  const std::string job = folder / "job.db", named = folder / "a, b.bin";
  std::ofstream(named, std::ios::binary) << "AB";
  std::ofstream(folder / "rows.csv", std::ios::binary)
      << "index,data,register\r\n1,\"5A5A\",\r\n2,\"" << named << "\",\"01 02 03 04\r\n05 06 07 08\"\r\n";
  ProcessResult created = cli({"job", "create", job, "--csv", folder / "rows.csv", "--json"});
  ASSERT_EQ(created.exit_code, kExitOk) << created.err;
  EXPECT_EQ(created.out, "{\"version\": 1, \"job\": \"" + job +
                             "\", \"template\": \"\", \"register\": \"\", \"chip\": null, \"lock\": false, "
                             "\"offset\": 0, \"count\": null, \"lease\": 600, \"rows\": 2}\n");

  std::ofstream(folder / "more.csv", std::ios::binary) << "\"14D4C3B2A10000B0\",\" 6B 6C \"\n3,\"7A\"\n";
  std::ofstream(folder / "open.csv", std::ios::binary) << "4,7B\n5,\"7C\n6,7D\n";
  ProcessResult open = cli({"job", "import", job, folder / "open.csv", "--json"});
  EXPECT_EQ(open.exit_code, kExitFile);
  EXPECT_NE(open.err.find("open.csv line 2: a quote opened here is never closed"), std::string::npos) << open.err;
  EXPECT_EQ(open.out, "");
  ProcessResult imported = cli({"job", "import", job, folder / "more.csv", "--json"});
  ASSERT_EQ(imported.exit_code, kExitOk) << imported.err;
  EXPECT_EQ(imported.out, "{\"version\": 1, \"job\": \"" + job + "\", \"file\": \"" + folder / "more.csv" +
                              "\", \"kind\": \"rows\", \"taken\": 2, \"failed\": 0}\n");
  EXPECT_NE(imported.err.find("2 rows of"), std::string::npos) << "the text goes to standard error";
  ProcessResult status = cli({"job", "status", job, "--json"});
  EXPECT_NE(status.out.find("\"queued\": 4"), std::string::npos) << status.out;

  // The rows, as a station claims them.
  StoreStatus st;
  std::unique_ptr<JobStore> store = JobStore::Open(job, &st);
  ASSERT_TRUE(store) << st.why;
  std::map<std::string, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> got;
  for (int n = 0; n < 3; ++n) {
    ClaimKind kind;
    JobItem item;
    JobRecord record;
    ASSERT_TRUE(store->Claim(emu::MakeFamilyRom(0x14, 0x900 + n), "test", "p", &kind, &item, &record).ok());
    got[std::to_string(item.number)] = {item.data.value_or(std::vector<uint8_t>{}), item.reg.value_or(std::vector<uint8_t>{})};
  }
  EXPECT_EQ(got["1"].first, (std::vector<uint8_t>{0x5A, 0x5A}));
  EXPECT_EQ(got["2"].first, (std::vector<uint8_t>{'A', 'B'}));
  EXPECT_EQ(got["2"].second, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
