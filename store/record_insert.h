// Inserting single records into a store, for tests and benchmarks only
// (library nalvex_store_insert, never linked into the programs, which write
// every record through the job store: store/job_store.h).
//
// RecordStore is what a fixture fills a store through, whichever the store:
// SqliteRecordInserter on data.mdb (here) or PgRecordInserter on a team's
// PostgreSQL store (store/pg_record_insert.h). Each insert is one row of
// table data outside any job.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "core/records.h"
#include "store/ado_database.h"
#include "store/store_result.h"

namespace nalvex {

class RecordStore {
 public:
  virtual ~RecordStore() = default;
  // Stores record as one new row of table data. Safe to call from any
  // thread. stored is true only when the row is durably in the store.
  virtual StoreResult Insert(const ContactRecord& record) = 0;
  // Where the store is, for messages: a file path, or a URL without its
  // password (UTF-8).
  virtual std::string Location() const = 0;
};

// How SqliteRecordInserter::Insert waits for a store busy past its time-out:
// up to tries attempts in all, with a pause before each retry that starts at
// firstPause and doubles. With the defaults (4 tries, 250 ms) and the
// default busy time-out (5 s) one record waits at most
// 4 x 5 s + 0.25 s + 0.5 s + 1 s = 21.75 s before it is refused.
struct BusyRetry {
  int tries = 4;
  std::chrono::milliseconds firstPause{250};
};

// Inserts into data.mdb through an open SqliteStore's connection, so a
// record meets the store as the connection finds it: texts converted from
// GBK, a file deleted or replaced reopened (CADODatabase::Execute), and a
// lock held by another program waited for through the busy retry. Inserts
// from several threads are serialized.
class SqliteRecordInserter final : public RecordStore {
 public:
  // Opens the existing store at path as SqliteStore::Open does; null, with
  // its message in *message when given, on failure.
  static std::unique_ptr<SqliteRecordInserter> Open(const std::string& path, std::string* message = nullptr);

  StoreResult Insert(const ContactRecord& record) override;
  std::string Location() const override { return store_->Location(); }

  // The store inserted into, for its connection's settings (the busy
  // time-out) and its write check. Not to be used while an insert runs.
  SqliteStore& Store() { return *store_; }

  // Changes the busy retry (tests shorten it).
  void SetBusyRetry(BusyRetry retry) { busyRetry_ = retry; }

 private:
  explicit SqliteRecordInserter(std::unique_ptr<SqliteStore> store) : store_(std::move(store)) {}

  std::unique_ptr<SqliteStore> store_;
  BusyRetry busyRetry_;
  std::mutex mutex_;  // serializes Insert
};

}  // namespace nalvex
