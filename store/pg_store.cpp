/*
 * Sets up the tables of a new PostgreSQL store and checks those of an existing one before it is
 * used. Creation parses the URL, connects, refuses a wrong encoding or an existing table data, and
 * then runs the schema in one transaction. The check goes from the encoding to the columns of
 * data, the other tables and the user's rights, and stops at the first finding. Both report
 * through a pg::Error: a failed query passes on its own error, while a finding becomes a refusal
 * worded for the user.
 */
#include "store/pg_store.h"

#include <array>
#include <vector>

namespace nalvex {

namespace {

// The order counts: CheckPgTables compares these names by position with the columns in ordinal
// order, so a column moved, renamed or added in the database makes the check fail.
constexpr std::array<std::string_view, 11> kDataColumns = {
    "campany", "regtime", "cap", "addr", "person", "sex", "job", "tel", "mobile", "fax", "id"};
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

pg::Error CheckPgTables(pg::Connection& conn, const std::string& location) {
  // The encoding comes first: a database in another encoding is refused for that reason, whatever
  // tables it holds.
  if (pg::Error e = CheckEncoding(conn, location); e.Failed()) return e;
  pg::Error error;
  auto columns = conn.Exec(
      "SELECT column_name FROM information_schema.columns"
      " WHERE table_schema = current_schema() AND table_name = 'data' ORDER BY ordinal_position",
      {}, &error);
  if (!columns) return error;
  const std::string hint = "; create them with: nalvex-cli init-db " + location;
  if (columns->Rows() == 0) {
    // No column the user may see: no table, or no right to it.
    auto exists = conn.Exec("SELECT to_regclass(quote_ident(current_schema()) || '.data') IS NOT NULL, current_user",
                            {}, &error);
    if (!exists) return error;
    if (exists->Text(0, 0) == "t")
      return NoRights(exists->Text(0, 1), "data", location);
    return Refusal("the database " + location + " has no Nalvex tables" + hint);
  }
  // The counts are compared before the names, so the loop never reads past the end of
  // kDataColumns; it stops at the first name that differs.
  bool sameColumns = columns->Rows() == static_cast<int>(kDataColumns.size());
  for (int i = 0; sameColumns && i < columns->Rows(); ++i)
    sameColumns = columns->Text(i, 0) == kDataColumns[i];
  if (!sameColumns) {
    return Refusal("the table data in " + location + " does not have the store's columns");
  }
  for (std::string_view table : kOtherTables) {
    // to_regclass gives NULL for a name that does not exist instead of failing the statement.
    // quote_ident keeps a schema name with capitals or odd characters intact.
    auto found = conn.Exec("SELECT to_regclass(quote_ident(current_schema()) || '.' || $1) IS NOT NULL",
                           {pg::Param(table)}, &error);
    if (!found) return error;
    if (found->Text(0, 0) != "t") {
      return Refusal("the database " + location + " lacks the table " + std::string(table) + hint);
    }
  }
  // The catalogue above shows only columns the user may use, so a user
  // without rights would read as a database without tables: said apart.
  std::vector<std::string_view> tables(kOtherTables.begin(), kOtherTables.end());
  tables.insert(tables.begin(), "data");
  for (std::string_view table : tables) {
    // The cast to regclass raises an error for a missing table, so this query has to come after
    // the loop that proved the tables exist. The four rights are joined by AND: a user who may do
    // everything but DELETE is refused too.
    auto rights = conn.Exec(
        "SELECT current_user, has_table_privilege(t, 'SELECT') AND has_table_privilege(t, 'INSERT') AND "
        "has_table_privilege(t, 'UPDATE') AND has_table_privilege(t, 'DELETE') "
        "FROM (SELECT (quote_ident(current_schema()) || '.' || $1)::regclass AS t) AS named",
        {pg::Param(table)}, &error);
    if (!rights) return error;
    if (rights->Text(0, 1) != "t") {
      return NoRights(rights->Text(0, 0), table, location);
    }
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
