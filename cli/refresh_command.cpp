#include "cli/refresh_command.h"

#include <chrono>

#include "cli/exit_codes.h"
#include "cli/export_command.h"
#include "cli/harvest.h"
#include "cli/on_block.h"
#include "cli/store_commands.h"
#include "engine/pacer.h"
#include "jobs/clean_text.h"
#include "jobs/job_directory.h"
#include "jobs/job_refresh.h"
#include "platform/console.h"
#include "platform/stop_signal.h"
#include "store/open_store.h"

namespace nalvex::cli {

namespace {
void Fail(const std::string& utf8) { platform::Printf(stderr, "%s\n", utf8.c_str()); }
}  // namespace

int RunRefresh(const RefreshArgs& a) {
  if (a.all == !a.job.empty()) {
    Fail(a.all ? "--all 与任务名只能给出一个。" : "请给出要刷新的任务名，或用 --all 刷新全部已采集的公司。");
    return kExitBadInput;
  }
  if (HasControlCharacter(a.job)) {
    Fail("任务名不能含有控制字符（换行、制表符、转义序列等）：" + Escaped(a.job));
    return kExitBadInput;
  }
  RefreshScope scope;
  if (!a.seenBefore.empty()) {
    scope.seenBefore = ParseDay(a.seenBefore);
    if (!scope.seenBefore) {
      Fail("日期“" + a.seenBefore + "”无效：应为 YYYY-MM-DD，如 2026-01-31");
      return kExitBadInput;
    }
  }
  const std::string storeName = StoreNameOrDefault(a.store, a.db);

  // The refresh job found or made, with the store closed again before the
  // run opens it as any resume does.
  std::string refreshName;
  bool resumed = false;
  {
    StoreOpenOptions storeOptions;
    storeOptions.lease = LeaseFromEnvironment();
    OpenedStore opened = OpenJobStore(storeName, storeOptions);
    if (!opened.ok()) {
      Fail(opened.message);
      return opened.failure == StoreOpenFailure::BadInput ? kExitBadInput : kExitEngineFailed;
    }
    JobStore& jobs = *opened.jobs;
    if (!a.all) {
      const Result<std::optional<Job>> found = jobs.FindJob(a.job);
      if (!found.ok()) {
        Fail(found.status.reason);
        return kExitEngineFailed;
      }
      if (!found.value) {
        Fail("数据库 " + opened.location + " 中没有名为“" + a.job + "”的任务。");
        return kExitBadInput;
      }
      scope.jobId = found.value->id;
    }
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const Result<RefreshToRun> toRun = FindOrMakeRefresh(jobs, scope, a.all ? "全部" : a.job, now);
    if (!toRun.ok()) {
      const StatusCode code = toRun.status.code;
      Fail("无法建立刷新任务：" + toRun.status.reason);
      return code == StatusCode::Invalid || code == StatusCode::Exists ? kExitBadInput : kExitEngineFailed;
    }
    refreshName = toRun.value.job.name;
    resumed = toRun.value.resumed;
  }
  if (!a.quiet)
    platform::Printf(stderr, "%s：%s（中断后再次运行同一条命令即可继续）\n", resumed ? "继续刷新" : "刷新",
                     refreshName.c_str());

  HarvestOptions options;
  options.jobName = refreshName;
  options.resume = true;
  options.refresh = true;
  ApplyRunLine(options, {a.searchBase, a.companyHost, a.pacing, a.hours, a.onBlock, a.maxRate});
  options.settings.databaseFile = storeName;
  options.maxSeconds = a.maxSeconds;
  options.progress = a.quiet                        ? ProgressMode::Quiet
                     : platform::IsTerminal(stderr) ? ProgressMode::Live
                                                    : ProgressMode::Lines;
  HarvestRun run(std::move(options));
  platform::StopSignalWatcher watcher([&run] { run.RequestStop(); });
  return run.Run();
}

}  // namespace nalvex::cli
