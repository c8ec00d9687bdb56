/*
 * Opens a job store by name and sorts a failure into a StoreProblem. OpenStoreOfJobs sends a URL
 * through OpenJobStore and ProblemOf, which reads the kind of failure out of the message text; a
 * file name goes through two SQLite opens instead. On each failing path jobs stays null, so a
 * caller asks ok() before using it.
 */
#include "jobs/job_store_opening.h"

#include "store/sqlite_job_store.h"

namespace nalvex {

namespace {

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The user's words for a team store's problem; detail: the store's own.
std::string TeamMessage(StoreProblem problem, const std::string& location, const std::string& detail) {
  switch (problem) {
    case StoreProblem::Unreachable:
      return "无法连接数据库服务器 " + location +
             "：服务器没有应答。请检查服务器是否已启动、主机名和端口是否正确、防火墙是否放行该端口。\n（" +
             detail + "）";
    case StoreProblem::NeedsPassword:
      return "数据库 " + location + " 需要密码。\n（" + detail + "）";
    case StoreProblem::LoginRefused:
      return "数据库 " + location + " 拒绝了登录：用户名或密码有误，或该用户不能使用这个数据库。\n（" + detail +
             "）";
    // The empty text makes OpenStoreOfJobs fall back on the store's own message, as for BadName,
    // NotPrepared and Other.
    default:
      return {};
  }
}

}  // namespace

StoreProblem ProblemOf(const OpenedStore& opened) {
  if (opened.ok()) return StoreProblem::None;
  if (opened.failure == StoreOpenFailure::BadInput) return StoreProblem::BadName;
  const std::string& m = opened.message;
  if (Has(m, "没有采集器的表")) return StoreProblem::NotPrepared;
  // libpq's words: the server answered and wants a password, or refused it.
  if (Has(m, "no password supplied") || Has(m, "password is required")) return StoreProblem::NeedsPassword;
  // These tests come before the network ones, so a message holding phrases of both kinds counts as
  // LoginRefused. Role and database need two finds, because the name stands between the quoted
  // parts.
  if (Has(m, "password authentication failed") || Has(m, "authentication failed") ||
      Has(m, "no pg_hba.conf entry") || (Has(m, "role \"") && Has(m, "does not exist")) ||
      (Has(m, "database \"") && Has(m, "does not exist")))
    return StoreProblem::LoginRefused;
  if (Has(m, "Connection refused") || Has(m, "could not connect") || Has(m, "timeout expired") ||
      Has(m, "could not translate host name") || Has(m, "No route to host") || Has(m, "Network is unreachable") ||
      Has(m, "Connection timed out") || Has(m, "server closed the connection"))
    return StoreProblem::Unreachable;
  return StoreProblem::Other;
}

JobsStore OpenStoreOfJobs(const std::string& name, const StoreOpenOptions& options) {
  JobsStore out;
  out.team = IsStoreUrl(name);
  if (out.team) {
    OpenedStore opened = OpenJobStore(name, options);
    out.location = opened.location;
    out.problem = ProblemOf(opened);
    if (out.ok()) {
      out.jobs = std::move(opened.jobs);
      return out;
    }
    out.message = TeamMessage(out.problem, out.location, opened.message);
    if (out.message.empty()) out.message = opened.message;
    return out;
  }
  out.location = name;
  // The file's own connection first: it tells a converter missing and a
  // file that is not a store, and checks writability before each search.
  SqliteStore::Opened file = SqliteStore::Open(name);
  if (!file.store) {
    // A missing GBK converter is no matter of the file, so the store's message is kept; the other
    // errors get the advice to run init-db.
    out.problem = file.error == SqliteStore::OpenError::GbkMissing ? StoreProblem::Other : StoreProblem::NotPrepared;
    out.message = file.error == SqliteStore::OpenError::GbkMissing
                      ? file.message
                      : "无法打开数据库文件 " + name + "，不能搜索。请用 nalvex-cli init-db " + name +
                            " 创建一个空的数据库，然后重新启动本程序。";
    return out;
  }
  // The same file is opened a second time, for the jobs. If this fails, the first connection
  // closes with the local `file` and out.file stays null.
  Result<std::unique_ptr<SqliteJobStore>> jobs = SqliteJobStore::Open(name);
  if (!jobs.ok()) {
    out.problem = StoreProblem::Other;
    out.message = "无法打开数据库文件 " + name + "，不能搜索：" + jobs.status.reason;
    return out;
  }
  out.file = std::move(file.store);
  out.jobs = std::move(jobs.value);
  return out;
}

}  // namespace nalvex
