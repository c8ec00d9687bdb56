// The PostgreSQL store's tables: a team's shared store, named by a URL
// postgresql://USER@HOST[:PORT]/DB (see store/pg_client.h for the URL, the
// password and the errors).
//
// Tables. The same as data.mdb's (data/pg_schema.sql): table data with its
// ten columns in their order and a hidden identity column id after them, the
// job tables, and data_insert_keys. CreatePgStore is the one way they are
// made (nalvex-cli init-db postgresql://...); CheckPgTables is how every
// opener (the job store, the reader) refuses a database without them.
//
// Records reach the store through the job store (store/pg_job_store.h).
// Tests and benchmarks insert single records through
// store/pg_record_insert.h, which is not linked into the programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/pg_client.h"

namespace nalvex {

// Creates every table of data/pg_schema.sql in the database at url, in one
// transaction. Refuses (false, *error) when the database already holds a
// table data, or is not UTF8; on failure nothing is left behind.
bool CreatePgStore(std::string_view url, const pg::ConnectOptions& connect, pg::Error* error);

// The statements that make an empty PostgreSQL store (data/pg_schema.sql).
const char* PgSchemaSql();

// What CheckPgTables learns besides: for the job store's open, so that it
// needs no statement of its own.
struct PgStoreFacts {
  bool hasAddedColumns = false;  // the job tables have the columns added since they were first made
  std::string missingIndexes;    // the claims' indexes not there, comma-separated
  std::int64_t serverMs = 0;     // the server's clock (ms since the Unix epoch) when it answered
  bool hasPaces = false;         // the table paces is there (a store made before it is not)
};

// Checks that the database behind conn is UTF8 and holds every table of the
// store, and that the user may read and change each; kOther with a reason
// naming location when not. One statement (one round trip).
pg::Error CheckPgTables(pg::Connection& conn, const std::string& location, PgStoreFacts* facts = nullptr);

}  // namespace nalvex
