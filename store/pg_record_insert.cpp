#include "store/pg_record_insert.h"

#include <array>
#include <cstdio>
#include <vector>

#include "core/gbk.h"
#include "store/pg_store.h"
#include "store/record_columns.h"

namespace nalvex {

namespace {

// The row and its key in one statement: the key is only stored with the row,
// and a key already present means an earlier attempt stored the row.
const std::string& InsertSql() {
  static const std::string sql = [] {
    std::string values;
    for (std::size_t i = 0; i < kRecordColumns.size(); ++i)
      values += (i > 0 ? ", $" : "$") + std::to_string(1 + i) + (i == kRecordSexColumn ? "::integer" : "::text");
    return "WITH row AS (INSERT INTO data (" + RecordColumnList() + ") SELECT " + values +
           " WHERE NOT EXISTS (SELECT 1 FROM data_insert_keys WHERE insert_key = $11::uuid)"
           " RETURNING id)"
           " INSERT INTO data_insert_keys (insert_key, data_id) SELECT $11::uuid, id FROM row";
  }();
  return sql;
}

std::string Utf8(const std::string& gbkText) { return gbk::GbkToUtf8(gbkText); }

}  // namespace

std::unique_ptr<PgRecordInserter> PgRecordInserter::Open(std::string_view url, PgStoreSettings settings,
                                                         pg::Error* error) {
  // Callers may pass no error object; the local one then takes the writes below.
  pg::Error local;
  pg::Error& err = error != nullptr ? *error : local;
  std::string why;
  auto parsed = pg::ParseUrl(url, &why);
  if (!parsed) {
    err = pg::Error{};
    err.kind = pg::ErrorKind::kOther;
    err.reason = why;
    return nullptr;
  }
  pg::Session session(*parsed, settings.connect, std::move(settings.retry));
  if (!session.Connect(&err)) return nullptr;
  err = CheckPgTables(*session.Current(), session.Location());
  if (err.Failed()) return nullptr;
  return std::unique_ptr<PgRecordInserter>(new PgRecordInserter(std::move(session)));
}

// Call with mutex_ held, as Insert does: each draw advances the shared random_.
std::string PgRecordInserter::NewInsertKey() {
  const std::uint64_t hi = random_(), lo = random_();
  // A version 4 UUID: 122 random bits.
  const std::uint64_t h = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  // Sets the top two bits to 10, the UUID variant, so the fourth group starts with 8, 9, a or b.
  const std::uint64_t l = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  // 32 hex digits, 4 hyphens and the terminating null make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(h >> 32),
                static_cast<unsigned>((h >> 16) & 0xFFFF), static_cast<unsigned>(h & 0xFFFF),
                static_cast<unsigned>(l >> 48), static_cast<unsigned long long>(l & 0xFFFFFFFFFFFFull));
  return text;
}

StoreResult PgRecordInserter::Insert(const ContactRecord& record) {
  std::lock_guard lock(mutex_);
  const std::string key = NewInsertKey();
  std::vector<pg::Param> params;
  ForEachRecordField(
      record, [&](const std::string& text) { params.emplace_back(Utf8(text)); },
      [&](std::int32_t number) { params.emplace_back(number); });
  params.emplace_back(key);
  pg::Error error = session_.Run([&](pg::Connection& conn) {
    pg::Error e;
    conn.Exec(InsertSql(), params, &e);
    // The key is there already: an attempt whose answer was lost stored it.
    if (e.kind == pg::ErrorKind::kUniqueViolation) return pg::Error{};
    return e;
  });
  StoreResult result;
  result.stored = !error.Failed();
  if (!result.stored) result.reason = error.reason;
  return result;
}

std::string PgRecordInserter::Location() const { return session_.Location(); }

int PgRecordInserter::BackendPid() {
  std::lock_guard lock(mutex_);
  // Null while there is no connection, reported as 0.
  auto* conn = session_.Current();
  return conn == nullptr ? 0 : conn->BackendPid();
}

}  // namespace nalvex
