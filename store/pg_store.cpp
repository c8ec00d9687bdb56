#include "store/pg_store.h"

#include <array>
#include <cstdio>
#include <vector>

#include "core/gbk.h"

namespace nalvex {

namespace {

constexpr std::array<std::string_view, 11> kDataColumns = {
    "campany", "regtime", "cap", "addr", "person", "sex", "job", "tel", "mobile", "fax", "id"};
constexpr std::array<std::string_view, 9> kOtherTables = {"data_insert_keys", "jobs",       "job_searches",
                                                          "job_refinements",  "job_pages",  "job_entries",
                                                          "data_links",       "harvesters", "data"};

// The row and its key in one statement: the key is only stored with the row,
// and a key already present means an earlier attempt stored the row.
constexpr std::string_view kInsert =
    "WITH row AS ("
    " INSERT INTO data (campany, regtime, cap, addr, person, sex, job, tel, mobile, fax)"
    " SELECT $1::text, $2::text, $3::text, $4::text, $5::text, $6::integer, $7::text, $8::text, $9::text, "
    "$10::text"
    " WHERE NOT EXISTS (SELECT 1 FROM data_insert_keys WHERE insert_key = $11::uuid)"
    " RETURNING id)"
    " INSERT INTO data_insert_keys (insert_key, data_id) SELECT $11::uuid, id FROM row";

pg::Error Refusal(std::string reason) {
  pg::Error e;
  e.kind = pg::ErrorKind::kOther;
  e.reason = std::move(reason);
  return e;
}

std::string Utf8(const std::string& gbkText) { return gbk::GbkToUtf8(gbkText); }

pg::Error CheckEncoding(pg::Connection& conn, const std::string& location) {
  pg::Error error;
  auto rows = conn.Exec(
      "SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()", {}, &error);
  if (!rows) return error;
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

const char* PgSchemaSql() {
  return
#include "pg_schema.inc"
      ;
}

pg::Error CheckPgTables(pg::Connection& conn, const std::string& location) {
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
  bool sameColumns = columns->Rows() == static_cast<int>(kDataColumns.size());
  for (int i = 0; sameColumns && i < columns->Rows(); ++i)
    sameColumns = columns->Text(i, 0) == kDataColumns[i];
  if (!sameColumns) {
    return Refusal("the table data in " + location + " does not have the store's columns");
  }
  for (std::string_view table : kOtherTables) {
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

std::unique_ptr<PgStore> PgStore::Open(std::string_view url, PgStoreSettings settings, pg::Error* error) {
  pg::Error local;
  pg::Error& err = error != nullptr ? *error : local;
  std::string why;
  auto parsed = pg::ParseUrl(url, &why);
  if (!parsed) {
    err = Refusal(why);
    return nullptr;
  }
  pg::Session session(*parsed, settings.connect, std::move(settings.retry));
  if (!session.Connect(&err)) return nullptr;
  err = CheckPgTables(*session.Current(), session.Location());
  if (err.Failed()) return nullptr;
  return std::unique_ptr<PgStore>(new PgStore(std::move(session)));
}

bool PgStore::Create(std::string_view url, const PgStoreSettings& settings, pg::Error* error) {
  pg::Error local;
  pg::Error& err = error != nullptr ? *error : local;
  std::string why;
  auto parsed = pg::ParseUrl(url, &why);
  if (!parsed) {
    err = Refusal(why);
    return false;
  }
  auto conn = pg::Connection::Open(*parsed, settings.connect, &err);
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
  err = pg::Transaction(*conn, [](pg::Connection& c) {
    pg::Error e;
    c.Run(PgSchemaSql(), &e);
    return e;
  });
  return !err.Failed();
}

std::string PgStore::NewInsertKey() {
  const std::uint64_t hi = random_(), lo = random_();
  // A version 4 UUID: 122 random bits.
  const std::uint64_t h = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  const std::uint64_t l = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(h >> 32),
                static_cast<unsigned>((h >> 16) & 0xFFFF), static_cast<unsigned>(h & 0xFFFF),
                static_cast<unsigned>(l >> 48), static_cast<unsigned long long>(l & 0xFFFFFFFFFFFFull));
  return text;
}

StoreResult PgStore::Insert(const ContactRecord& record) {
  std::lock_guard lock(mutex_);
  const std::string key = NewInsertKey();
  const std::array<pg::Param, 11> params = {Utf8(record.company),
                                            Utf8(record.regTime),
                                            Utf8(record.capital),
                                            Utf8(record.address),
                                            Utf8(record.person),
                                            record.sex,
                                            Utf8(record.job),
                                            Utf8(record.tel),
                                            Utf8(record.mobile),
                                            Utf8(record.fax),
                                            key};
  pg::Error error = session_.Run([&](pg::Connection& conn) {
    pg::Error e;
    conn.Exec(kInsert, params, &e);
    // The key is there already: an attempt whose answer was lost stored it.
    if (e.kind == pg::ErrorKind::kUniqueViolation) return pg::Error{};
    return e;
  });
  StoreResult result;
  result.stored = !error.Failed();
  if (!result.stored) result.reason = error.reason;
  return result;
}

std::string PgStore::Location() const { return session_.Location(); }

int PgStore::BackendPid() {
  std::lock_guard lock(mutex_);
  auto* conn = session_.Current();
  return conn == nullptr ? 0 : conn->BackendPid();
}

}  // namespace nalvex
