// The PostgreSQL store: a team's shared store, named by a URL
// postgresql://USER@HOST[:PORT]/DB (see store/pg_client.h for the URL, the
// password and the errors).
//
// Tables. The same as data.mdb's (data/pg_schema.sql): table data with its
// ten columns in their order and a hidden identity column id after them, the
// job tables, and data_insert_keys. Create() is the one way they are made
// (nalvex-cli init-db postgresql://...); Open() refuses a database without
// them and never creates or alters a table.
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
// the same statement: an insert whose acknowledgement was lost with the
// connection is recognised as stored when it is sent again, so a record is
// never stored twice.
#pragma once

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "store/pg_client.h"
#include "store/record_store.h"

namespace nalvex {

struct PgStoreSettings {
  pg::ConnectOptions connect;
  // Per call: how long to wait for a lost server to come back, and the
  // observer told of each pause (called on the inserting thread, with the
  // store's lock held: it must not call the store).
  pg::RetryPolicy retry;
};

class PgStore : public RecordStore {
 public:
  // Opens the store at url: connects once (no retries: a store that cannot
  // be reached at start is an error to show, not to wait for) and checks
  // that the database is UTF8 and holds every table. Null on failure, with
  // the reason in *error: kConnection (server unreachable) or kOther (a URL
  // that is not valid, wrong credentials, unknown database, other encoding,
  // tables missing: "... has no Nalvex tables; create them with nalvex-cli
  // init-db URL").
  static std::unique_ptr<PgStore> Open(std::string_view url, PgStoreSettings settings, pg::Error* error);

  // Creates every table of data/pg_schema.sql in the database at url, in one
  // transaction. Refuses (false, *error) when the database already holds a
  // table data, or is not UTF8; on failure nothing is left behind.
  static bool Create(std::string_view url, const PgStoreSettings& settings, pg::Error* error);

  // Stores record as one new row of table data. Safe to call from any
  // thread (calls are serialized). May block up to the retry budget while
  // the server is out of reach.
  StoreResult Insert(const ContactRecord& record) override;

  // The URL without its password.
  std::string Location() const override;

  // For tests and diagnostics: the server process of the current
  // connection (0 when none).
  int BackendPid();

 private:
  explicit PgStore(pg::Session session) : session_(std::move(session)) {}
  std::string NewInsertKey();

  std::mutex mutex_;
  pg::Session session_;
  std::mt19937_64 random_{std::random_device{}()};
};

// The statements that make an empty PostgreSQL store (data/pg_schema.sql).
const char* PgSchemaSql();

// Checks that the database behind conn is UTF8 and holds every table of the
// store; kOther with a reason naming location when not.
pg::Error CheckPgTables(pg::Connection& conn, const std::string& location);

}  // namespace nalvex
