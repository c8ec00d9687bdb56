#include "jobs/job_refresh.h"

#include <ctime>

#include "platform/local_time.h"

namespace nalvex {

std::string RefreshJobName(const std::string& what, long long nowMs) {
  const std::time_t t = static_cast<std::time_t>(nowMs / 1000);
  const std::tm local = platform::LocalTime(t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return "刷新-" + what + "-" + stamp;
}

Result<RefreshToRun> FindOrMakeRefresh(JobStore& jobs, const RefreshScope& scope, const std::string& what,
                                       long long nowMs) {
  Result<RefreshToRun> out;
  // One refresh of the same companies at a time: a stopped or killed one
  // goes on rather than a second being made beside it.
  Result<std::optional<Job>> unfinished = jobs.UnfinishedRefresh(scope);
  if (!unfinished.ok()) return {unfinished.status, {}};
  if (unfinished.value) {
    out.value.job = std::move(*unfinished.value);
    out.value.resumed = true;
    return out;
  }
  const std::string name = RefreshJobName(what, nowMs);
  Result<Job> made = jobs.CreateRefreshJob(name, scope);
  for (int n = 2; !made.ok() && n <= 100; ++n) {
    // Another harvester of the team made it meanwhile: this one joins.
    Result<std::optional<Job>> joined = jobs.UnfinishedRefresh(scope);
    if (joined.ok() && joined.value) {
      out.value.job = std::move(*joined.value);
      out.value.resumed = true;
      return out;
    }
    // Else a refresh made and finished within the same second (a scheduled
    // run soon after another) holds the name: -2, -3...
    if (made.status.code != StatusCode::Exists) break;
    made = jobs.CreateRefreshJob(name + "-" + std::to_string(n), scope);
  }
  if (!made.ok()) return {made.status, {}};
  out.value.job = std::move(made.value);
  return out;
}

namespace {

std::string GoneText(const RefreshCounts& c) {
  const auto n = [](std::int64_t v) { return std::to_string(v); };
  return "已消失 " + n(c.gone()) + "（联系页不存在 " + n(c.goneMissing) + "，页面没有公司资料 " +
         n(c.goneEmpty) + "）";
}

}  // namespace

std::string LastRefreshCountsText(const LastRefresh& last) {
  return "新增 " + std::to_string(last.storedSince) + "，有变化 " + std::to_string(last.counts.changed) +
         "，" + GoneText(last.counts) + "，未变 " + std::to_string(last.counts.unchanged);
}

std::string RefreshFoundText(const RefreshCounts& c) {
  return "未变 " + std::to_string(c.unchanged) + "，有变化 " + std::to_string(c.changed) + "，" +
         GoneText(c) + "，读取失败 " + std::to_string(c.failed) + "，未完成 " + std::to_string(c.waiting);
}

}  // namespace nalvex
