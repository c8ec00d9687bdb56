#include "store/store_readback.h"

#include <sqlite3.h>

#include "store/record_columns.h"
#include "store/store_result.h"

namespace nalvex {

namespace {

// A read-only connection to the store at path; null when it cannot be had.
sqlite3* OpenForReading(const std::string& path) {
  sqlite3* db = nullptr;
  const std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must still be closed;
    // closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, static_cast<int>(kStoreBusyTimeout.count()));
  return db;
}

std::string ColumnText(sqlite3_stmt* st, int column) {
  const unsigned char* text = sqlite3_column_text(st, column);
  // SQL NULL becomes an empty string. The text is fetched before its byte count, so the count is
  // that of the UTF-8 form.
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(st, column)));
}

}  // namespace

std::optional<std::vector<StoredRow>> ReadStoredRows(const std::string& path) {
  sqlite3* db = OpenForReading(path);
  if (db == nullptr) return std::nullopt;
  sqlite3_stmt* st = nullptr;
  std::optional<std::vector<StoredRow>> rows;
  const std::string sql = "SELECT " + RecordColumnList() + " FROM data ORDER BY rowid";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    rows.emplace();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      StoredRow row;
      ReadRecordFields(
          row, 0, [&](int c) { return ColumnText(st, c); }, [&](int c) { return sqlite3_column_int64(st, c); });
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) rows.reset();
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::int64_t CountStoredRows(const std::string& path) {
  sqlite3* db = OpenForReading(path);
  if (db == nullptr) return -1;
  sqlite3_stmt* st = nullptr;
  std::int64_t count = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM data", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    count = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return count;
}

}  // namespace nalvex
