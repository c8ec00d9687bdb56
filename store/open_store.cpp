#include "store/open_store.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "store/ado_database.h"
#include "store/pg_client.h"
#include "store/pg_job_store.h"
#include "store/pg_store.h"
#include "store/pg_store_reader.h"
#include "store/sqlite_job_store.h"

namespace nalvex {

void StoreOutage::Waiting(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    reason_ = reason;
  }
  if (!unreachable_.exchange(true) && observer_) observer_(true);
}

void StoreOutage::Back() {
  if (!unreachable_.exchange(false)) return;
  ++recoveries_;
  if (observer_) observer_(false);
}

void StoreOutage::GiveUp() { givingUp_ = true; }

std::string StoreOutage::Reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

bool IsStoreUrl(std::string_view name) { return pg::LooksLikeUrl(name); }

namespace {

OpenedStore Refused(StoreOpenFailure failure, std::string message) {
  OpenedStore opened;
  opened.failure = failure;
  opened.message = std::move(message);
  return opened;
}

// The retry policy of a harvest's PostgreSQL connections. The callbacks run
// with the store's lock held and touch only the outage object.
pg::RetryPolicy PolicyFor(const std::shared_ptr<StoreOutage>& outage) {
  pg::RetryPolicy policy;
  if (outage == nullptr) return policy;
  policy.budget = pg::RetryPolicy::kNoBudgetLimit;
  policy.onWait = [outage](const pg::Error& error, std::chrono::milliseconds) {
    outage->Waiting(error.reason);
  };
  policy.onBack = [outage] { outage->Back(); };
  policy.giveUp = [outage] { return outage->GivingUp(); };
  return policy;
}

// The user's message for a PostgreSQL store that cannot be opened. The
// store's reasons never hold the password (pg::Location drops it).
std::string PgRefusal(const std::string& url, const Status& status) {
  std::string reason;
  auto parsed = pg::ParseUrl(url, &reason);
  const std::string location = parsed ? pg::Location(*parsed) : std::string("(URL)");
  if (status.reason.find("has no rights on the table") != std::string::npos) {
    return "数据库 " + location + " 的用户没有使用采集器的表的权限，请让表的所有者授权。\n（" + status.reason + "）";
  }
  if (status.reason.find("no Nalvex tables") != std::string::npos ||
      status.reason.find("lacks the table") != std::string::npos) {
    return "数据库 " + location + " 中没有采集器的表（采集器不会自己建表）。请先创建：nalvex-cli init-db " +
           location + "\n（" + status.reason + "）";
  }
  if (status.code == StatusCode::Failed) {
    return "无法连接数据库 " + location + "：服务器无法访问，或用户名、密码、数据库名有误。\n（" +
           status.reason + "）";
  }
  return "无法使用数据库 " + location + "：" + status.reason;
}

// A file path that names no file: bad input, said the same way by every command.
std::string MissingFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(platform::FsPath(path), ec)) return {};
  return "数据库文件不存在：" + path + "\n请先创建一个空的数据库：nalvex-cli init-db " + path;
}

std::string BadUrl(const std::string& url) {
  std::string why;
  if (pg::ParseUrl(url, &why)) return {};
  return "数据库地址无效：" + why + "（应为 postgresql://用户@主机[:端口]/数据库）";
}

// The job store checks the database (UTF8, every table) as it opens.
OpenedStore OpenPg(const std::string& url, const StoreOpenOptions& options) {
  if (std::string bad = BadUrl(url); !bad.empty()) return Refused(StoreOpenFailure::BadInput, std::move(bad));
  PgJobStoreOptions jobOptions;
  jobOptions.lease = options.lease;
  jobOptions.retry = PolicyFor(options.outage);
  Result<std::unique_ptr<PgJobStore>> jobs = PgJobStore::Open(url, jobOptions);
  if (!jobs.ok()) return Refused(StoreOpenFailure::Failed, PgRefusal(url, jobs.status));

  OpenedStore opened;
  opened.kind = StoreKind::Postgres;
  opened.location = jobs.value->Location();
  opened.jobs = std::move(jobs.value);
  return opened;
}

// forHarvest: the file must also take records (a store with table data,
// texts that can be converted), checked before the harvest starts.
OpenedStore OpenSqlite(const std::string& path, const StoreOpenOptions& options, bool forHarvest) {
  if (std::string missing = MissingFile(path); !missing.empty())
    return Refused(StoreOpenFailure::BadInput, std::move(missing));
  OpenedStore opened;
  opened.kind = StoreKind::Sqlite;
  opened.location = path;
  if (forHarvest) {
    const SqliteStore::Opened records = SqliteStore::Open(path);
    if (!records.store) return Refused(StoreOpenFailure::Failed, records.message);
  }
  SqliteJobStoreOptions jobOptions;
  jobOptions.lease = options.lease;
  jobOptions.readOnly = options.readOnly;
  // A stop (the outage object's GiveUp) ends a wait for another program's lock.
  if (options.outage) jobOptions.giveUp = [outage = options.outage] { return outage->GivingUp(); };
  Result<std::unique_ptr<SqliteJobStore>> jobs = SqliteJobStore::Open(path, jobOptions);
  if (!jobs.ok()) return Refused(StoreOpenFailure::Failed, jobs.status.reason);
  opened.jobs = std::move(jobs.value);
  return opened;
}

}  // namespace

OpenedStore OpenStore(const std::string& name, const StoreOpenOptions& options) {
  return IsStoreUrl(name) ? OpenPg(name, options) : OpenSqlite(name, options, true);
}

OpenedStore OpenJobStore(const std::string& name, const StoreOpenOptions& options) {
  return IsStoreUrl(name) ? OpenPg(name, options) : OpenSqlite(name, options, false);
}

OpenedReader OpenStoreReader(const std::string& name) {
  OpenedReader opened;
  const bool isUrl = IsStoreUrl(name);
  opened.message = isUrl ? BadUrl(name) : MissingFile(name);
  if (!opened.message.empty()) {
    opened.failure = StoreOpenFailure::BadInput;
    return opened;
  }
  Result<std::unique_ptr<StoreReader>> reader = isUrl ? OpenPgStoreReader(name) : OpenSqliteStoreReader(name);
  if (!reader.ok()) {
    opened.failure = StoreOpenFailure::Failed;
    // The reader's own reason, unless it is about the tables or the rights.
    const std::string& reason = reader.status.reason;
    opened.message = isUrl && (reason.find("the table") != std::string::npos ||
                               reason.find("Nalvex tables") != std::string::npos)
                         ? PgRefusal(name, reader.status)
                         : reason;
    return opened;
  }
  opened.reader = std::move(reader.value);
  return opened;
}

std::string CreatePgStoreAt(const std::string& url, bool* badInput) {
  if (badInput != nullptr) *badInput = false;
  std::string why;
  auto parsed = pg::ParseUrl(url, &why);
  if (!parsed) {
    if (badInput != nullptr) *badInput = true;
    return "数据库地址无效：" + why + "（应为 postgresql://用户@主机[:端口]/数据库）";
  }
  pg::Error error;
  if (CreatePgStore(url, {}, &error)) return "";
  const std::string location = pg::Location(*parsed);
  if (error.Retryable()) {
    return "无法连接数据库 " + location + "：服务器无法访问。\n（" + error.reason + "）";
  }
  return "无法在数据库 " + location + " 中建表：" + error.reason;
}

std::string StoreLocation(const std::string& name) {
  if (!IsStoreUrl(name)) return name;
  std::string reason;
  const auto url = pg::ParseUrl(name, &reason);
  return url ? pg::Location(*url) : std::string("postgresql://…");
}

CreatedStore CreateStoreNamed(const std::string& name) {
  namespace fs = std::filesystem;
  CreatedStore out;
  if (IsStoreUrl(name)) {
    out.message = CreatePgStoreAt(name, &out.badInput);
    out.ok = out.message.empty();
    if (out.ok) out.message = "已创建数据库中的表：" + StoreLocation(name);
    return out;
  }
  std::error_code ec;
  out.badInput = true;
  if (name.empty()) {
    out.message = "数据库文件的路径不能为空。";
    return out;
  }
  if (fs::exists(fs::symlink_status(platform::FsPath(name), ec))) {
    out.message = "文件已存在，不会覆盖：" + name;
    return out;
  }
  const fs::path parent = platform::FsPath(name).parent_path();
  if (!parent.empty() && !fs::is_directory(parent, ec)) {
    out.message = "目录不存在：" + platform::Utf8(parent);
    return out;
  }
  out.badInput = false;
  if (CreateStore(name) != 1) {
    out.message = "无法创建数据库文件：" + name;
    return out;
  }
  out.ok = true;
  out.message = "已创建空的数据库：" + name;
  return out;
}

Result<std::unique_ptr<ExportLog>> OpenExportLog(const std::string& name) {
  return IsStoreUrl(name) ? OpenPgExportLog(name) : OpenSqliteExportLog(name);
}

}  // namespace nalvex
