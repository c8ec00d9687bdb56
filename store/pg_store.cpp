#include "store/pg_store.h"

#include <array>
#include <vector>

#include "store/record_columns.h"

namespace nalvex {

namespace {

constexpr std::array<std::string_view, 9> kOtherTables = {"data_insert_keys", "jobs",       "job_searches",
                                                          "job_refinements",  "job_pages",  "job_entries",
                                                          "data_links",       "harvesters", "data"};

// Builds the error for a store that answers but cannot be used. The kind kOther sets it apart from
// a failed query, whose error is returned as it came.
pg::Error Refusal(std::string reason) {
  pg::Error e;
  e.kind = pg::ErrorKind::kOther;
  e.reason = std::move(reason);
  return e;
}

pg::Error CheckEncoding(pg::Connection& conn, const std::string& location) {
  pg::Error error;
  auto rows = conn.Exec(
      "SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()", {}, &error);
  if (!rows) return error;
  // With no row the encoding is the empty text, which differs from UTF8 and is therefore refused.
  const std::string encoding = rows->Rows() > 0 ? rows->Text(0, 0) : "";
  if (encoding != "UTF8") {
    return Refusal("the database " + location + " uses the encoding " + encoding +
                   "; the store needs a database in UTF8 (CREATE DATABASE ... ENCODING 'UTF8')");
  }
  return {};
}

// The refusal of a user who may not use a table of the store.
pg::Error NoRights(const std::string& user, std::string_view table, const std::string& location) {
  return Refusal("the user " + user + " has no rights on the table " + std::string(table) + " in " + location +
                 "; the tables' owner can grant them: GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN "
                 "SCHEMA public TO " + user + "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO " + user);
}

}  // namespace

// The included text stands in the middle of the return statement, so it has to form a single
// string expression.
const char* PgSchemaSql() {
  return
#include "pg_schema.inc"
      ;
}

pg::Error CheckPgTables(pg::Connection& conn, const std::string& location, PgStoreFacts* facts) {
  // Everything in one statement, so that opening a store far away costs one
  // round trip: the encoding, the user, data's columns in order, and per
  // table whether it is there and the user may read and change it.
  std::vector<std::string> tables(kOtherTables.begin(), kOtherTables.end());
  tables.insert(tables.begin(), "data");
  std::string names = "{";
  for (const std::string& t : tables) {
    if (names.size() > 1) names += ',';
    names += t;
  }
  names += "}";
  pg::Error error;
  auto rows = conn.Exec(
      "SELECT (SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()),"
      " current_user,"
      " (SELECT coalesce(string_agg(column_name::text, ',' ORDER BY ordinal_position), '')"
      "  FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = 'data'),"
      " (SELECT string_agg(CASE WHEN c.t IS NULL THEN '-' WHEN has_table_privilege(c.t, 'SELECT')"
      "   AND has_table_privilege(c.t, 'INSERT') AND has_table_privilege(c.t, 'UPDATE')"
      "   AND has_table_privilege(c.t, 'DELETE') THEN 'y' ELSE 'n' END, '' ORDER BY n.i)"
      "  FROM unnest($1::text[]) WITH ORDINALITY AS n(name, i),"
      "  LATERAL (SELECT to_regclass(quote_ident(current_schema()) || '.' || n.name) AS t) AS c),"
      " EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
      "  AND table_name = 'job_entries' AND column_name = 'retries')"
      " AND (to_regclass(quote_ident(current_schema()) || '.paces') IS NULL"
      "  OR EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
      "  AND table_name = 'paces' AND column_name = 'last_block_s'))"
      " AND to_regclass(quote_ident(current_schema()) || '.record_changes') IS NOT NULL"
      " AND EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
      "  AND table_name = 'job_entries' AND column_name = 'data_id')"
      " AND EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
      "  AND table_name = 'jobs' AND column_name = 'run_started'),"
      " (SELECT string_agg(i.name, ',') FROM unnest(ARRAY['job_searches_unfinished', 'job_pages_claimed']) "
      "AS i(name)"
      "  WHERE to_regclass(quote_ident(current_schema()) || '.' || i.name) IS NULL),"
      " (extract(epoch FROM clock_timestamp()) * 1000)::bigint,"
      " to_regclass(quote_ident(current_schema()) || '.paces') IS NOT NULL",
      {pg::Param(names)}, &error);
  if (!rows) return error;
  const std::string encoding = rows->Text(0, 0);
  if (encoding != "UTF8") {
    return Refusal("the database " + location + " uses the encoding " + encoding +
                   "; the store needs a database in UTF8 (CREATE DATABASE ... ENCODING 'UTF8')");
  }
  const std::string user = rows->Text(0, 1);
  const std::string columns = rows->Text(0, 2);
  const std::string rights = rows->Text(0, 3);  // one of '-', 'y', 'n' per table, in order
  const std::string hint = "; create them with: nalvex-cli init-db " + location;
  if (columns.empty()) {
    // No column the user may see: no table, or no right to it.
    if (!rights.empty() && rights[0] != '-') return NoRights(user, "data", location);
    return Refusal("the database " + location + " has no Nalvex tables" + hint);
  }
  // The record's columns, then the hidden identity column id.
  std::string wanted;
  for (std::string_view c : kRecordColumns) {
    wanted += c;
    wanted += ',';
  }
  wanted += "id";
  if (columns != wanted) return Refusal("the table data in " + location + " does not have the store's columns");
  for (std::size_t i = 1; i < tables.size(); ++i)
    if (i >= rights.size() || rights[i] == '-')
      return Refusal("the database " + location + " lacks the table " + tables[i] + hint);
  // The catalogue above shows only columns the user may use, so a user
  // without rights would read as a database without tables: said apart.
  for (std::size_t i = 0; i < tables.size(); ++i)
    if (rights[i] != 'y') return NoRights(user, tables[i], location);
  if (facts != nullptr) {
    facts->hasAddedColumns = rows->Text(0, 4) == "t";
    facts->missingIndexes = rows->Text(0, 5);
    facts->serverMs = rows->Int(0, 6);
    facts->hasPaces = rows->Text(0, 7) == "t";
  }
  return {};
}

bool CreatePgStore(std::string_view url, const pg::ConnectOptions& connect, pg::Error* error) {
  pg::Error local;
  // A caller may pass no error; err then refers to the local one, and the code below needs no null
  // tests.
  pg::Error& err = error != nullptr ? *error : local;
  std::string why;
  auto parsed = pg::ParseUrl(url, &why);
  if (!parsed) {
    err = Refusal(why);
    return false;
  }
  auto conn = pg::Connection::Open(*parsed, connect, &err);
  if (conn == nullptr) return false;
  const std::string location = pg::Location(*parsed);
  if ((err = CheckEncoding(*conn, location)).Failed()) return false;
  auto exists =
      conn->Exec("SELECT to_regclass(quote_ident(current_schema()) || '.data') IS NOT NULL", {}, &err);
  if (!exists) return false;
  if (exists->Text(0, 0) == "t") {
    err = Refusal("the database " + location + " already holds a table data; init-db makes a new store only");
    return false;
  }
  // The body hands its error back so that the transaction can tell a failed schema from a complete
  // one. Creating tables is transactional in PostgreSQL, so a failure halfway leaves none of them.
  err = pg::Transaction(*conn, [](pg::Connection& c) {
    pg::Error e;
    c.Run(PgSchemaSql(), &e);
    return e;
  });
  return !err.Failed();
}

}  // namespace nalvex
