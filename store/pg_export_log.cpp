// The export log of a PostgreSQL store (store/export_log.h).
#include <optional>

#include "store/export_log.h"
#include "store/pg_client.h"

namespace nalvex {

namespace {

constexpr char kTables[] =
    "CREATE TABLE IF NOT EXISTS exports (id bigserial PRIMARY KEY, made_at bigint NOT NULL, "
    "filters text NOT NULL, file text NOT NULL, records bigint NOT NULL);"
    "CREATE INDEX IF NOT EXISTS exports_by_filters ON exports (filters);"
    "CREATE TABLE IF NOT EXISTS exported_records (export_id bigint NOT NULL, data_id bigint NOT NULL, "
    "PRIMARY KEY (export_id, data_id));";

class PgExportLog : public ExportLog {
 public:
  PgExportLog(std::unique_ptr<pg::Connection> conn, std::string location)
      : conn_(std::move(conn)), location_(std::move(location)) {}

  Result<std::vector<std::int64_t>> ExportedRecords(const std::string& filters) override {
    Result<std::vector<std::int64_t>> out;
    pg::Error error;
    std::optional<pg::Result> rows =
        conn_->Exec("SELECT DISTINCT r.data_id FROM exported_records r JOIN exports e ON e.id = r.export_id "
                    "WHERE e.filters = $1 ORDER BY r.data_id",
                    {pg::Param(filters)}, &error);
    if (!rows) {
      out.status = Failure(error);
      return out;
    }
    out.value.reserve(static_cast<std::size_t>(rows->Rows()));
    for (int i = 0; i < rows->Rows(); ++i) out.value.push_back(rows->Int(i, 0));
    return out;
  }

  Status Remember(const RememberedExport& e) override {
    std::string ids = "{";
    for (std::size_t i = 0; i < e.records.size(); ++i) {
      if (i > 0) ids += ',';
      ids += std::to_string(e.records[i]);
    }
    ids += '}';
    const pg::Error error = pg::Transaction(*conn_, [&](pg::Connection& c) {
      pg::Error err;
      std::optional<pg::Result> made = c.Exec(
          "INSERT INTO exports (made_at, filters, file, records) VALUES ($1, $2, $3, $4) RETURNING id",
          {pg::Param(e.madeAt), pg::Param(e.filters), pg::Param(e.file),
           pg::Param(static_cast<std::int64_t>(e.records.size()))},
          &err);
      if (!made) return err;
      c.Exec("INSERT INTO exported_records (export_id, data_id) SELECT $1, unnest($2::bigint[]) "
             "ON CONFLICT DO NOTHING",
             {pg::Param(made->Int(0, 0)), pg::Param(ids)}, &err);
      return err;
    });
    return error.Failed() ? Failure(error) : Status::Ok();
  }

 private:
  Status Failure(const pg::Error& error) const {
    return Status::Error(StatusCode::Failed, "无法在数据库 " + location_ + " 中记下这次导出：" + error.reason);
  }

  std::unique_ptr<pg::Connection> conn_;
  std::string location_;
};

}  // namespace

Result<std::unique_ptr<ExportLog>> OpenPgExportLog(const std::string& url) {
  Result<std::unique_ptr<ExportLog>> out;
  std::string why;
  std::optional<pg::Url> parsed = pg::ParseUrl(url, &why);
  if (!parsed) {
    out.status = Status::Error(StatusCode::Invalid, why);
    return out;
  }
  pg::Error error;
  std::unique_ptr<pg::Connection> conn = pg::Connection::Open(*parsed, pg::ConnectOptions{}, &error);
  const std::string location = pg::Location(*parsed);
  if (conn == nullptr || !conn->Run(kTables, &error)) {
    out.status = Status::Error(StatusCode::Failed, "无法在数据库 " + location + " 中记下导出：" + error.reason);
    return out;
  }
  out.value = std::make_unique<PgExportLog>(std::move(conn), location);
  return out;
}

}  // namespace nalvex
