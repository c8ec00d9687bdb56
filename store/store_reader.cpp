#include "store/store_reader.h"

#include <sqlite3.h>

#include <climits>
#include <string_view>
#include <vector>

#include "core/gbk.h"
#include "store/job_store_common.h"
#include "store/record_columns.h"
#include "store/sqlite_read_only.h"
#include "store/store_result.h"

namespace nalvex {

std::string StoreTextToGbk(std::string_view utf8) { return ToGbk(utf8); }

std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string NoSuchJobReason(const std::string& job, const std::string& location) {
  return "没有名为“" + job + "”的任务（" + location + "）";
}

namespace {

class SqliteStoreReader final : public StoreReader {
 public:
  SqliteStoreReader(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  ~SqliteStoreReader() override { sqlite3_close_v2(db_); }

  Result<std::int64_t> ForEach(const RecordFilter& filter, const StoredRecordSink& sink) override;
  std::string Location() const override { return path_; }

 private:
  Status Failure(const std::string& what) const {
    return Status::Error(StatusCode::Failed,
                         "无法读取数据库 " + path_ + "：" + what + "（" + sqlite3_errmsg(db_) + "）");
  }
  // Runs sql for its first column as a number; nullopt when it has no row.
  std::optional<std::int64_t> Scalar(const char* sql, const std::string& text, bool* failed);

  std::string path_;
  sqlite3* db_;
};

// Finalizes its statement on every way out.
struct Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

// nullopt alone is ambiguous: with *failed set the query broke, otherwise it had no row, so
// callers test the flag first. The flag is set but not cleared here, which lets one flag serve
// several calls. An empty text binds nothing, so it suits only sql without a parameter.
// SQLITE_STATIC spares a copy: text outlives the statement, which is finalized on return.
std::optional<std::int64_t> SqliteStoreReader::Scalar(const char* sql, const std::string& text,
                                                      bool* failed) {
  Statement s;
  if (sqlite3_prepare_v2(db_, sql, -1, &s.st, nullptr) != SQLITE_OK) {
    *failed = true;
    return std::nullopt;
  }
  if (!text.empty()) sqlite3_bind_text(s.st, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(s.st);
  if (rc == SQLITE_ROW) return sqlite3_column_int64(s.st, 0);
  if (rc != SQLITE_DONE) *failed = true;
  return std::nullopt;
}

// The fields changed since ?6, as one text "person,mobile".
constexpr const char* kChangedFieldsSql =
    ", (SELECT group_concat(DISTINCT c.field) FROM record_changes AS c JOIN record_history AS h"
    " ON h.id = c.history_id WHERE h.data_id = d.rowid AND h.at >= ?6)";

// NULL comes out as an empty string, so a record cannot tell the two apart. The byte count is
// taken after the text because it then refers to the UTF-8 form.
std::string ColumnText(sqlite3_stmt* st, int column) {
  const unsigned char* text = sqlite3_column_text(st, column);
  if (text == nullptr) return {};
  return StoreTextToGbk(std::string_view(reinterpret_cast<const char*>(text),
                                         static_cast<std::size_t>(sqlite3_column_bytes(st, column))));
}

Result<std::int64_t> SqliteStoreReader::ForEach(const RecordFilter& filter, const StoredRecordSink& sink) {
  Result<std::int64_t> out;
  // One read transaction: every query below sees the same snapshot.
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    out.status = Failure("BEGIN");
    return out;
  }
  struct EndRead {
    sqlite3* db;
    ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  } endRead{db_};

  bool failed = false;
  const bool linked = Scalar(
                          "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                          "('data_links', 'jobs', 'job_entries', 'job_searches')",
                          "", &failed)
                          .value_or(0) == 4;
  if (failed) {
    out.status = Failure("sqlite_master");
    return out;
  }
  std::int64_t jobId = 0;
  if (!filter.job.empty()) {
    std::optional<std::int64_t> id;
    if (linked) id = Scalar("SELECT id FROM jobs WHERE name = ?1", filter.job, &failed);
    if (failed) {
      out.status = Failure("jobs");
      return out;
    }
    if (!id) {
      out.status = Status::Error(StatusCode::NotFound, NoSuchJobReason(filter.job, path_));
      return out;
    }
    jobId = *id;
  }
  // A store without job tables has only unlinked rows: a filter keeps none.
  if (!linked && filter.Any()) return out;
  // A store no refresh has touched has nothing changed or gone (and of
  // what is new or changed, only what is new).
  const bool history =
      filter.ByRefresh() && Scalar(
                                "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                "('record_history', 'record_changes')",
                                "", &failed)
                                    .value_or(0) == 2;
  if (failed) {
    out.status = Failure("sqlite_master");
    return out;
  }
  if (filter.ByRefresh() && !history && !(filter.lastRun && !filter.goneSince)) return out;
  const bool changedPart = filter.changedSince && history;
  // A store made before runs were kept: a job's only run began when it was made.
  std::string runStart = "j.created";
  if (filter.lastRun) {
    if (Scalar("SELECT count(*) FROM pragma_table_info('jobs') WHERE name = 'run_started'", "", &failed)
            .value_or(0) == 1)
      runStart = "coalesce(j.run_started, j.created)";
    if (failed) {
      out.status = Failure("jobs");
      return out;
    }
  }

  std::string sql = "SELECT d.rowid, " + RecordColumnList("d.");
  sql += linked ? ", l.job_id, l.stored_at" + std::string(changedPart ? kChangedFieldsSql : ", NULL") +
                      " FROM data AS d LEFT JOIN data_links AS l ON l.data_id = d.rowid WHERE 1"
                : ", NULL, NULL, NULL FROM data AS d WHERE 1";
  if (!filter.job.empty()) sql += " AND l.job_id = ?1";
  if (filter.storedSince) sql += " AND l.stored_at >= ?2";
  const std::string changed =
      "d.rowid IN (SELECT data_id FROM record_history WHERE outcome = 'changed' AND at >= ?6)";
  const std::string lastRun = "l.stored_at >= (SELECT " + runStart + " FROM jobs AS j WHERE j.id = ?1)";
  if (filter.lastRun && changedPart)
    sql += " AND (" + lastRun + " OR " + changed + ")";
  else if (filter.lastRun)
    sql += " AND " + lastRun;
  else if (changedPart)
    sql += " AND " + changed;
  // Gone, and found so by the company's last line of history.
  if (filter.goneSince)
    sql +=
        " AND d.rowid IN (SELECT h.data_id FROM record_history AS h WHERE h.outcome = 'gone' AND h.at >= ?7"
        " AND h.id = (SELECT max(g.id) FROM record_history AS g WHERE g.data_id = h.data_id))";
  // The subquery is materialised once per statement (SQLite builds an
  // index on it), not run per row.
  if (filter.BySearch()) {
    sql +=
        " AND (l.job_id, l.contact_url) IN (SELECT e.job_id, e.contact_url FROM job_entries AS e"
        " JOIN job_searches AS s ON s.job_id = e.job_id AND s.seq = e.search_seq"
        " WHERE e.state = 'harvested'";
    if (!filter.keyword.empty()) sql += " AND s.keyword = ?3";
    if (!filter.province.empty()) sql += " AND s.province = ?4";
    if (!filter.province.empty() && !filter.city.empty()) sql += " AND s.city = ?5";
    sql += ")";
  }
  sql += " ORDER BY d.rowid";

  Statement s;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) {
    out.status = Failure("data");
    return out;
  }
  if (!filter.job.empty()) sqlite3_bind_int64(s.st, 1, jobId);
  if (filter.storedSince) sqlite3_bind_int64(s.st, 2, *filter.storedSince);
  if (changedPart) sqlite3_bind_int64(s.st, 6, *filter.changedSince);
  if (filter.goneSince) sqlite3_bind_int64(s.st, 7, *filter.goneSince);
  if (!filter.keyword.empty())
    sqlite3_bind_text(s.st, 3, filter.keyword.data(), static_cast<int>(filter.keyword.size()), SQLITE_STATIC);
  if (!filter.province.empty())
    sqlite3_bind_text(s.st, 4, filter.province.data(), static_cast<int>(filter.province.size()),
                      SQLITE_STATIC);
  if (!filter.province.empty() && !filter.city.empty())
    sqlite3_bind_text(s.st, 5, filter.city.data(), static_cast<int>(filter.city.size()), SQLITE_STATIC);

  StoredRecord row;
  for (;;) {
    const int rc = sqlite3_step(s.st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      out.status = Failure("data");
      return out;
    }
    row.id = sqlite3_column_int64(s.st, 0);
    ContactRecord& r = row.record;
    ReadRecordFields(
        r, 1, [&](int c) { return ColumnText(s.st, c); },
        [&](int c) { return sqlite3_column_int64(s.st, c); });
    row.jobId = sqlite3_column_int64(s.st, 11);  // 0 for NULL
    row.storedAt = sqlite3_column_int64(s.st, 12);
    row.changedFields = SplitFields(ColumnText(s.st, 13));
    ++out.value;
    if (!sink(row)) break;
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<StoreReader>> OpenSqliteStoreReader(const std::string& path) {
  Result<std::unique_ptr<StoreReader>> out;
  // Read only, also from a folder or a medium that cannot be written.
  std::string error;
  sqlite3* db = OpenSqliteForReading(path, error);
  if (db == nullptr) {
    out.status = Status::Error(StatusCode::Failed, "无法打开数据库 " + path + "：" + error);
    return out;
  }
  sqlite3_busy_timeout(db, static_cast<int>(kStoreBusyTimeout.count()));
  // The file must be a store: a database with table data.
  sqlite3_stmt* st = nullptr;
  bool isStore = false;
  std::string why;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'data'", -1,
                         &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    // Table names are unique, so the count is 0 or 1. A count query yields a row even when nothing
    // matches; the else branch therefore means an SQLite error, not a missing table.
    isStore = sqlite3_column_int64(st, 0) == 1;
    if (!isStore) why = "没有数据表 data";
  } else {
    // Copied now because the message belongs to the connection, which is closed below.
    why = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  if (!isStore) {
    sqlite3_close_v2(db);
    out.status = Status::Error(StatusCode::Failed, "无法读取数据库 " + path + "：" + why);
    return out;
  }
  // From here the reader owns db; the failing paths above close it themselves.
  out.value = std::make_unique<SqliteStoreReader>(path, db);
  return out;
}

}  // namespace nalvex
