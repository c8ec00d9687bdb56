#include "store/pg_store_reader.h"

#include <vector>

#include "store/pg_store.h"
#include "store/record_columns.h"

namespace nalvex {

namespace {

class PgStoreReader final : public StoreReader {
 public:
  PgStoreReader(std::unique_ptr<pg::Connection> conn, std::string location)
      : conn_(std::move(conn)), location_(std::move(location)) {}

  Result<std::int64_t> ForEach(const RecordFilter& filter, const StoredRecordSink& sink) override;
  std::string Location() const override { return location_; }

 private:
  Status Failure(const pg::Error& error) const {
    return Status::Error(StatusCode::Failed, "无法读取数据库 " + location_ + "：" + error.reason);
  }
  // The body of ForEach, inside the read transaction.
  Result<std::int64_t> Stream(const RecordFilter& filter, const StoredRecordSink& sink);

  std::unique_ptr<pg::Connection> conn_;
  std::string location_;
};

Result<std::int64_t> PgStoreReader::ForEach(const RecordFilter& filter, const StoredRecordSink& sink) {
  Result<std::int64_t> out;
  pg::Error error;
  // One snapshot for the job lookup and every batch of the cursor.
  if (!conn_->Run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", &error)) {
    out.status = Failure(error);
    return out;
  }
  // Stream returns from several places, on success and on failure, so the transaction is ended
  // here, in one spot. Its end also closes the cursor, which leaves the fixed cursor name free for
  // the next run.
  out = Stream(filter, sink);
  pg::Error ignored;
  // Read only: ending it either way changes nothing.
  conn_->Run(out.ok() ? "COMMIT" : "ROLLBACK", &ignored);
  return out;
}

Result<std::int64_t> PgStoreReader::Stream(const RecordFilter& filter, const StoredRecordSink& sink) {
  Result<std::int64_t> out;
  pg::Error error;
  std::int64_t jobId = 0;
  if (!filter.job.empty()) {
    auto rows = conn_->Exec("SELECT id FROM jobs WHERE name = $1", {pg::Param(filter.job)}, &error);
    if (!rows) {
      out.status = Failure(error);
      return out;
    }
    if (rows->Rows() == 0) {
      out.status = Status::Error(StatusCode::NotFound, NoSuchJobReason(filter.job, location_));
      return out;
    }
    jobId = rows->Int(0, 0);
  }

  bool history = false;
  std::string runStart = "j.created";
  if (filter.ByRefresh() || filter.lastRun) {
    // A store no harvester has opened since refreshes came has none (and of
    // what is new or changed, only what is new); one made before runs were
    // kept began a job's only run when it was made.
    auto rows = conn_->Exec(
        "SELECT to_regclass('record_changes') IS NOT NULL, EXISTS (SELECT 1 FROM information_schema.columns"
        " WHERE table_schema = current_schema() AND table_name = 'jobs' AND column_name = 'run_started')",
        {}, &error);
    if (!rows) {
      out.status = Failure(error);
      return out;
    }
    history = rows->Text(0, 0) == "t";
    if (rows->Text(0, 1) == "t") runStart = "coalesce(j.run_started, j.created)";
    if (filter.ByRefresh() && !history && !(filter.lastRun && !filter.goneSince)) return out;
  }
  const bool changedPart = filter.changedSince && history;
  std::vector<pg::Param> params;
  std::string changed = ", NULL";
  if (changedPart) {
    params.emplace_back(*filter.changedSince);
    const std::string at = "$" + std::to_string(params.size());
    changed =
        ", (SELECT string_agg(DISTINCT c.field, ',') FROM record_changes AS c JOIN record_history AS h"
        " ON h.id = c.history_id WHERE h.data_id = d.id AND h.at >= " +
        at + ")";
  }
  std::string sql =
      "DECLARE nalvex_export NO SCROLL CURSOR FOR"
      " SELECT d.id, " +
      RecordColumnList("d.") + ", l.job_id, l.stored_at" + changed +
      " FROM data AS d LEFT JOIN data_links AS l ON l.data_id = d.id WHERE true";
  const std::string changedRows =
      "d.id IN (SELECT data_id FROM record_history WHERE outcome = 'changed' AND at >= $1)";
  if (changedPart && !filter.lastRun) sql += " AND " + changedRows;
  if (filter.goneSince) {
    params.emplace_back(*filter.goneSince);
    sql += " AND d.id IN (SELECT h.data_id FROM record_history AS h WHERE h.outcome = 'gone' AND h.at >= $" +
           std::to_string(params.size()) +
           " AND h.id = (SELECT max(g.id) FROM record_history AS g WHERE g.data_id = h.data_id))";
  }
  if (!filter.job.empty()) {
    params.emplace_back(jobId);
    sql += " AND l.job_id = $" + std::to_string(params.size());
    if (filter.lastRun) {
      const std::string lastRun = "l.stored_at >= (SELECT " + runStart + " FROM jobs AS j WHERE j.id = $" +
                                  std::to_string(params.size()) + ")";
      sql += changedPart ? " AND (" + lastRun + " OR " + changedRows + ")" : " AND " + lastRun;
    }
  }
  if (filter.storedSince) {
    params.emplace_back(*filter.storedSince);
    sql += " AND l.stored_at >= $" + std::to_string(params.size());
  }
  if (filter.BySearch()) {
    sql +=
        " AND (l.job_id, l.contact_url) IN (SELECT e.job_id, e.contact_url FROM job_entries AS e"
        " JOIN job_searches AS s ON s.job_id = e.job_id AND s.seq = e.search_seq"
        " WHERE e.state = 'harvested'";
    const auto match = [&](const char* column, const std::string& value) {
      params.emplace_back(value);
      sql += std::string(" AND s.") + column + " = $" + std::to_string(params.size());
    };
    if (!filter.keyword.empty()) match("keyword", filter.keyword);
    if (!filter.province.empty()) match("province", filter.province);
    if (!filter.province.empty() && !filter.city.empty()) match("city", filter.city);
    sql += ")";
  }
  sql += " ORDER BY d.id";
  if (!conn_->Exec(sql, std::span<const pg::Param>(params), &error)) {
    out.status = Failure(error);
    return out;
  }
  for (;;) {
    auto rows = conn_->Exec("FETCH FORWARD 2000 FROM nalvex_export", {}, &error);
    if (!rows) {
      out.status = Failure(error);
      return out;
    }
    if (rows->Rows() == 0) return out;
    StoredRecord row;
    for (int i = 0; i < rows->Rows(); ++i) {
      row.id = rows->Int(i, 0);
      ContactRecord& r = row.record;
      ReadRecordFields(
          r, 1, [&](int c) { return StoreTextToGbk(rows->Text(i, c)); }, [&](int c) { return rows->Int(i, c); });
      row.jobId = rows->Int(i, 11);  // 0 for NULL
      row.storedAt = rows->Int(i, 12);
      row.changedFields = SplitFields(rows->Text(i, 13));
      ++out.value;
      if (!sink(row)) return out;
    }
  }
}

}  // namespace

Result<std::unique_ptr<StoreReader>> OpenPgStoreReader(const std::string& url, pg::ConnectOptions connect) {
  Result<std::unique_ptr<StoreReader>> out;
  std::string why;
  auto parsed = pg::ParseUrl(url, &why);
  if (!parsed) {
    out.status = Status::Error(StatusCode::Invalid, why);
    return out;
  }
  pg::Error error;
  auto conn = pg::Connection::Open(*parsed, connect, &error);
  if (conn == nullptr) {
    out.status =
        Status::Error(StatusCode::Failed, "无法连接数据库 " + pg::Location(*parsed) + "：" + error.reason);
    return out;
  }
  const std::string location = pg::Location(*parsed);
  if (pg::Error e = CheckPgTables(*conn, location); e.Failed()) {
    // A lost server may come back, so it is Failed; a database with the wrong encoding, tables or
    // rights is Invalid, since trying again would not help.
    out.status = Status::Error(e.Retryable() ? StatusCode::Failed : StatusCode::Invalid, e.reason);
    return out;
  }
  out.value = std::make_unique<PgStoreReader>(std::move(conn), location);
  return out;
}

}  // namespace nalvex
