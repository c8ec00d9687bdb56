/*
 * Remembers in an SQLite store which records went into which export, so that a later export can
 * ask what was already handed out under the same filters. OpenSqliteExportLog opens an existing
 * file, makes the two tables when they are absent and passes the connection to a SqliteExportLog.
 * Remember writes one export and its record ids in a single transaction; ExportedRecords joins the
 * two tables to read the ids back.
 */
#include "store/export_log.h"

#include <sqlite3.h>

#include "store/store_result.h"

namespace nalvex {

namespace {

constexpr char kTables[] =
    "CREATE TABLE IF NOT EXISTS exports (id INTEGER PRIMARY KEY, made_at INTEGER NOT NULL, "
    "filters TEXT NOT NULL, file TEXT NOT NULL, records INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS exports_by_filters ON exports (filters);"
    "CREATE TABLE IF NOT EXISTS exported_records (export_id INTEGER NOT NULL, data_id INTEGER NOT NULL, "
    "PRIMARY KEY (export_id, data_id)) WITHOUT ROWID;";

// Owns db_ from construction and closes it on destruction. The connection is opened without a
// mutex, so calls must not overlap between threads.
class SqliteExportLog : public ExportLog {
 public:
  SqliteExportLog(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  ~SqliteExportLog() override { sqlite3_close_v2(db_); }

  Result<std::vector<std::int64_t>> ExportedRecords(const std::string& filters) override {
    Result<std::vector<std::int64_t>> out;
    sqlite3_stmt* st = nullptr;
    // Filters match by exact text. DISTINCT merges exports: if exports 1 and 2 both hold record 7,
    // it is returned once.
    if (sqlite3_prepare_v2(db_,
                           "SELECT DISTINCT r.data_id FROM exported_records r JOIN exports e ON e.id = r.export_id "
                           "WHERE e.filters = ?1 ORDER BY r.data_id",
                           -1, &st, nullptr) != SQLITE_OK) {
      out.status = Failure();
      return out;
    }
    sqlite3_bind_text(st, 1, filters.data(), static_cast<int>(filters.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.value.push_back(sqlite3_column_int64(st, 0));
    if (rc != SQLITE_DONE) out.status = Failure();
    sqlite3_finalize(st);
    return out;
  }

  Status Remember(const RememberedExport& e) override {
    // Takes the write lock up front, so a busy or read-only store fails here before any row is
    // inserted.
    if (!Exec("BEGIN IMMEDIATE")) return Failure();
    Status status = Insert(e);
    if (status.ok() && !Exec("COMMIT")) status = Failure();
    // Also needed after a failed COMMIT, which can leave the transaction open and make the next
    // BEGIN fail. status was filled earlier, since ROLLBACK replaces the connection's error.
    if (!status.ok()) Exec("ROLLBACK");
    return status;
  }

 private:
  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  Status Failure() const {
    const int code = sqlite3_errcode(db_);
    return Status::Error(code == SQLITE_READONLY ? StatusCode::ReadOnly
                         : code == SQLITE_BUSY   ? StatusCode::Busy
                                                 : StatusCode::Failed,
                         "无法在数据库 " + path_ + " 中记下这次导出：" + sqlite3_errmsg(db_));
  }
  Status Insert(const RememberedExport& e) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO exports (made_at, filters, file, records) VALUES (?1, ?2, ?3, ?4)",
                           -1, &st, nullptr) != SQLITE_OK)
      return Failure();
    sqlite3_bind_int64(st, 1, e.madeAt);
    sqlite3_bind_text(st, 2, e.filters.data(), static_cast<int>(e.filters.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, e.file.data(), static_cast<int>(e.file.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(e.records.size()));
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return Failure();
    // Read before anything else is inserted: this id ties the record rows to their export.
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
    // A repeated id is skipped: records 7, 7, 9 give two rows.
    if (sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO exported_records (export_id, data_id) VALUES (?1, ?2)", -1,
                           &st, nullptr) != SQLITE_OK)
      return Failure();
    for (const std::int64_t record : e.records) {
      sqlite3_bind_int64(st, 1, id);
      sqlite3_bind_int64(st, 2, record);
      if (sqlite3_step(st) != SQLITE_DONE) {
        sqlite3_finalize(st);
        return Failure();
      }
      // A stepped statement must be reset before it takes new values.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return Status::Ok();
  }

  std::string path_;
  sqlite3* db_;
};

}  // namespace

Result<std::unique_ptr<ExportLog>> OpenSqliteExportLog(const std::string& path) {
  Result<std::unique_ptr<ExportLog>> out;
  // Keeps a relative name from being read as a URI: "file:a" is opened as "./file:a".
  const std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    out.status = Status::Error(StatusCode::Failed, "无法打开数据库 " + path + "：" +
                                                       (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    // Closed only after the message is built, because sqlite3_errmsg's text belongs to the
    // connection.
    sqlite3_close_v2(db);
    return out;
  }
  // Set before the tables are made, so that step waits for another writer too.
  sqlite3_busy_timeout(db, static_cast<int>(kStoreBusyTimeout.count()));
  if (sqlite3_exec(db, kTables, nullptr, nullptr, nullptr) != SQLITE_OK) {
    const int code = sqlite3_errcode(db);
    out.status = Status::Error(code == SQLITE_READONLY ? StatusCode::ReadOnly : StatusCode::Failed,
                               "无法在数据库 " + path + " 中记下导出：" + sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    return out;
  }
  out.value = std::make_unique<SqliteExportLog>(path, db);
  return out;
}

}  // namespace nalvex
