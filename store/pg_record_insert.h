// Inserting single records into a team's PostgreSQL store, for tests and
// benchmarks only (library nalvex_store_insert, never linked into the
// programs, which write every record through the job store:
// store/pg_job_store.h).
//
// Text. The core's texts are GBK; the store holds UTF-8. A byte sequence
// that is not valid GBK becomes U+FFFD, as in data.mdb. A value longer than
// its column's width in characters is refused, not cut; so is a value holding
// a NUL character, which PostgreSQL cannot store.
//
// Losing the server. An insert that finds the server unreachable or the
// connection lost reconnects with back-off (100 ms doubling up to 5 s) for
// at most the retry budget of its settings, then fails with the reason. Each
// insert carries a key chosen before it is first sent, stored with the row in
// table data_insert_keys in the same statement: an insert whose
// acknowledgement was lost with the connection is recognised as stored when
// it is sent again, so a record is never stored twice.
#pragma once

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "store/pg_client.h"
#include "store/record_insert.h"

namespace nalvex {

struct PgStoreSettings {
  pg::ConnectOptions connect;
  // Per call: how long to wait for a lost server to come back, and the
  // observer told of each pause (called on the inserting thread, with the
  // inserter's lock held: it must not call the inserter).
  pg::RetryPolicy retry;
};

class PgRecordInserter final : public RecordStore {
 public:
  // Opens the store at url: connects once (no retries: a store that cannot
  // be reached at start is an error, not a wait) and checks that the
  // database is UTF8 and holds every table (CheckPgTables). Null on failure,
  // with the reason in *error: kConnection (server unreachable) or kOther (a
  // URL that is not valid, wrong credentials, unknown database, other
  // encoding, tables missing: "... has no Nalvex tables; create them with:
  // nalvex-cli init-db URL").
  static std::unique_ptr<PgRecordInserter> Open(std::string_view url, PgStoreSettings settings, pg::Error* error);

  // Stores record as one new row of table data. Safe to call from any
  // thread (calls are serialized). May block up to the retry budget while
  // the server is out of reach.
  StoreResult Insert(const ContactRecord& record) override;

  // The URL without its password.
  std::string Location() const override;

  // The server process of the current connection (0 when none).
  int BackendPid();

 private:
  explicit PgRecordInserter(pg::Session session) : session_(std::move(session)) {}
  std::string NewInsertKey();

  std::mutex mutex_;
  pg::Session session_;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace nalvex
