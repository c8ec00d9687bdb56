// The job store of data.mdb (SQLite).
//
// Its own connection to the store file, beside the record store's: WAL
// journal and synchronous NORMAL, so readers never block a step and a
// commit does not wait for the disk. A commit is atomic and the store stays
// consistent after a crash of the process or of the machine; a power loss
// may take the last commits (those not yet in a checkpoint's fsync), which
// then are simply done again on resume. FULL would buy only those last
// commits at one fsync per record.
//
// Opening never creates the file: it must be a store (table data with its
// ten columns). The job tables are added when missing, in one transaction,
// never touching rows of data. A store that cannot be written is refused
// at open (ReadOnly, naming the file), unless it is opened only to read.
//
// Busy. Another program holding the write lock is waited for up to the busy
// time-out, and a step that still finds it busy is retried from its start
// with a growing pause (busyRetries times) before it fails with Busy.
//
// A file moved away, deleted or replaced while open. Every write step first
// checks that the path still names the open file; when it does not, the step
// fails (Failed, "数据库文件 PATH 已被移走或替换") and nothing is written, so
// no record goes into a file the user no longer has. Reads go on in the open
// file. The store is not reopened: open it again to use what is at the path.
//
// Leases in one file: besides expiry, a claim of an owner on this host whose
// process is gone is free at once, so a killed harvester resumes without
// waiting for its leases.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "store/job_store_sql.h"

struct sqlite3;

namespace nalvex {

struct SqliteJobStoreOptions : JobStoreOptions {
  std::chrono::milliseconds busyTimeout{5000};  // as the record store's
  int busyRetries = 4;                          // pauses of 50, 100, 200, 400 ms
  // Only to read jobs (`jobs`): opened read-only, also from a file, folder
  // or medium that cannot be written (see store/sqlite_read_only.h); the
  // job tables are not added, and a store without them has no job. Every
  // write then fails with ReadOnly.
  bool readOnly = false;
  // When set and true, a wait for another program's write lock ends now
  // (within about 10 ms) and is not retried: the step fails with Busy and
  // writes nothing. A harvest that is stopping sets it, so that a store
  // locked by someone else never holds the stop.
  std::function<bool()> giveUp;
  // Tests only: called inside each Complete*/Fail* transaction just before
  // its commit, with the step's name ("CompleteEntry", ...).
  std::function<void(const char* step)> beforeCommit;
};

class SqliteJobStore final : public SqlJobStore {
 public:
  // Opens the store at path (a file name as the file system spells it).
  static Result<std::unique_ptr<SqliteJobStore>> Open(const std::string& path,
                                                      SqliteJobStoreOptions options = {});
  ~SqliteJobStore() override;
  SqliteJobStore(const SqliteJobStore&) = delete;
  SqliteJobStore& operator=(const SqliteJobStore&) = delete;

  Result<CrawlClaim> ClaimCrawlUnit(std::int64_t jobId, const std::string& owner) override;

  Result<EntryClaim> ClaimEntry(std::int64_t jobId, const std::string& owner) override;
  Result<std::vector<EntryClaim>> ClaimEntries(std::int64_t jobId, const std::string& owner, int most) override;
  std::vector<Result<EntryStored>> CompleteEntries(const std::vector<EntryStep>& steps,
                                                   const std::string& owner) override;
  bool WritesInBatches() const override { return true; }

  // PRAGMA quick_check.
  Status CheckIntegrity() override;

  std::string Location() const override { return path_; }

 private:
  // The shared statements' database: a transaction of either kind is
  // SQLite's (Write: BEGIN IMMEDIATE) with mutex_ held.
  Status Run(Txn kind, const char* step, const Body& body) override;
  std::int64_t Now() const override;
  std::int64_t LeaseMs() const override;
  bool Alive(const std::string& owner) const override;
  bool HasJobTables() const override;
  bool LocksRows() const override { return false; }
  const char* DataKey() const override { return "rowid"; }
  bool KeepsHistory(const sql::Reader& read) override;

  class Impl;
  SqliteJobStore(std::string path, SqliteJobStoreOptions options, sqlite3* db);
  // One entry's record stored, or its failure marked, inside a write
  // transaction (mutex_ held); the harvester's count and the job's activity
  // are the caller's, once for several.
  Status StoreOne(const EntryUnit& unit, const ContactRecord& record, EntryStored& out);
  Status FailOne(const EntryUnit& unit, const std::string& owner, std::int32_t fetchResult,
                 std::int32_t retries);

  std::string path_;
  std::unique_ptr<Impl> impl_;
  std::mutex mutex_;  // one call at a time on the connection
};

}  // namespace nalvex
