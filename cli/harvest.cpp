#include "cli/harvest.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/harvest_outcome.h"
#include "cli/job_run.h"
#include "cli/region_lookup.h"
#include "cli/store_commands.h"
#include "core/gbk.h"
#include "engine/search_engine.h"
#include "export/export_table.h"
#include "export/export_writer.h"
#include "web/web_access.h"

namespace nalvex::cli {

namespace {

using Clock = std::chrono::steady_clock;

const char* ReasonText(StopReason reason) {
  switch (reason) {
    case StopReason::Finished:
      return "搜索完成";
    case StopReason::MaxRecords:
      return "已达到记录上限，搜索停止";
    case StopReason::MaxSeconds:
      return "已达到时间上限，搜索停止";
    case StopReason::Interrupted:
      return "已中断，搜索停止";
    case StopReason::Blocked:
      return "名录暂时拒绝访问，搜索停止（--on-block stop）";
    case StopReason::StoreFailed:
      return "数据库出错，搜索停止";
  }
  return "";
}

}  // namespace

HarvestRun::HarvestRun(HarvestOptions options_) : options(std::move(options_)) {}

void HarvestRun::Error(const std::string& utf8) {
  if (liveLineShown) {
    std::fputs("\n", options.errors);
    liveLineShown = false;
  }
  std::fprintf(options.errors, "%s\n", utf8.c_str());
}

// Everything about the input that can be refused before the store is
// opened; fills searches (the region names as the catalogue spells them).
int HarvestRun::Prepare(std::vector<SearchRequest>& searches) {
  namespace fs = std::filesystem;
  if (!options.resume) {
    if (options.keywords.empty()) {
      Error("关键字不能为空！");
      return kExitBadInput;
    }
    for (const std::string& k : options.keywords)
      if (k.empty()) {
        Error("关键字不能为空！");
        return kExitBadInput;
      }
    if ((!options.city.empty() || options.eachCity) && options.provinces.empty()) {
      Error(std::string(options.eachCity ? "--each-city" : "--city") + " 需要同时给出 --province。");
      return kExitBadInput;
    }
  }
  if (!options.outPath.empty()) {
    if (ExportFormatFor(options.outPath) == ExportFormat::None) {
      Error("不支持导出文件的扩展名“" + std::string(ExportExtension(options.outPath)) + "”（" +
            options.outPath + "）：只能是 csv、txt 或 xlsx（小写）。");
      return kExitBadInput;
    }
    const fs::path parent = fs::path(options.outPath).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
      Error("导出文件所在的目录不存在：" + parent.string());
      return kExitBadInput;
    }
    if (fs::is_directory(options.outPath, ec)) {
      Error("导出文件的路径是一个目录：" + options.outPath);
      return kExitBadInput;
    }
    const std::string overStore = CheckExportTarget(options.outPath, options.settings.databaseFile);
    if (!overStore.empty()) {
      Error(overStore);
      return kExitBadInput;
    }
  }

  if (!options.resume) {
    std::vector<Province> catalogue;
    if (!options.provinces.empty()) {
      const std::optional<std::vector<Province>> loaded =
          LoadRegionCatalogue(RegionCataloguePath(options.settings));
      if (!loaded) {
        Error("无法读取地区目录 add.dat，不能按省份或城市搜索。");
        return kExitBadInput;
      }
      catalogue = *loaded;
    }
    std::string error;
    if (!BuildSearches(options.keywords, {options.provinces, options.city, options.eachCity}, catalogue,
                       searches, error)) {
      Error(error);
      return kExitBadInput;
    }
  }

  const std::string& db = options.settings.databaseFile;
  std::error_code ec;
  if (!IsStoreUrl(db) && !fs::exists(db, ec)) {
    Error("数据库文件不存在：" + db + "\n请先创建一个空的数据库：nalvex-cli init-db " + db);
    return kExitBadInput;
  }

  return kExitOk;
}

// Finds, checks or creates the job; sets jobId. Prints its name first
// thing, so that it can be resumed whatever happens next.
int HarvestRun::OpenJob(JobStore& jobs, const std::vector<SearchRequest>& searches) {
  const bool quiet = options.progress == ProgressMode::Quiet;
  if (!options.jobName.empty()) {
    const Result<std::optional<Job>> found = jobs.FindJob(options.jobName);
    if (!found.ok()) {
      Error(found.status.reason);
      return kExitEngineFailed;
    }
    if (found.value) {
      const Job& job = *found.value;
      if (!options.resume) {
        const std::string difference = DescribeDifference(job.searches, searches);
        if (!difference.empty()) {
          Error("任务“" + options.jobName + "”已存在，但搜索不同（" + difference +
                "）。请换一个任务名，或用 nalvex-cli resume " + options.jobName + " 继续它。");
          return kExitBadInput;
        }
      }
      jobId = job.id;
      jobSearches = job.searches;
      searchesTotal = static_cast<std::int32_t>(job.searches.size());
      if (!quiet)
        std::fprintf(options.errors, "继续任务：%s（%d 个搜索）\n", job.name.c_str(), searchesTotal);
      return kExitOk;
    }
    if (options.resume) {
      Error("数据库 " + options.settings.databaseFile + " 中没有名为“" + options.jobName + "”的任务。");
      return kExitBadInput;
    }
  }
  Result<Job> created;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = options.jobName.empty() ? GenerateJobName() : options.jobName;
    created = jobs.CreateJob(NewJob{name, searches, options.skipKnown});
    if (created.status.code != StatusCode::Exists || !options.jobName.empty()) break;
  }
  if (!created.ok()) {
    Error("无法在数据库中建立任务：" + created.status.reason);
    return kExitEngineFailed;
  }
  jobId = created.value.id;
  jobSearches = searches;
  searchesTotal = static_cast<std::int32_t>(searches.size());
  if (!quiet) {
    std::fprintf(options.errors, "任务：%s（%d 个搜索；中断后可用 nalvex-cli resume %s 继续）\n",
                 created.value.name.c_str(), searchesTotal, created.value.name.c_str());
    std::fflush(options.errors);
  }
  return kExitOk;
}

std::string HarvestRun::Export(JobStore& jobs) {
  ExportWriter writer(options.outPath);
  const Result<std::int64_t> streamed =
      jobs.ForEachRecord(jobId, [&](const ContactRecord& record) { return writer.Add(record); });
  const ExportResult result = writer.Finish();
  if (!streamed.ok()) return options.outPath + "：" + streamed.status.reason;
  if (!result.ok) return result.message;
  stats.jobRecords = static_cast<std::uint64_t>(streamed.value);
  return {};
}

int HarvestRun::Run() {
  std::vector<SearchRequest> searches;
  int rc = Prepare(searches);
  if (rc != kExitOk) return rc;

  const std::string& db = options.settings.databaseFile;
  // A path or a PostgreSQL URL (--store, NALVEX_STORE); tables are never
  // made here. The lease is the store's; the engine renews at a third of it.
  // The engine while it runs: told when the store is out of reach and when
  // it is back (declared before the store, whose calls tell it).
  std::atomic<CSearchEngine*> liveEngine{nullptr};
  StoreOpenOptions storeOptions;
  storeOptions.lease = LeaseFromEnvironment();
  storeOptions.outage = outage;
  OpenedStore opened = OpenJobStore(db, storeOptions);
  if (!opened.ok()) {
    Error(opened.message);
    return opened.failure == StoreOpenFailure::BadInput ? kExitBadInput : kExitEngineFailed;
  }
  options.settings.leaseRenewal = std::max(std::chrono::milliseconds(100), storeOptions.lease / 3);
  JobStore& jobs = *opened.jobs;
  // Said once when the server is lost and once when it is back; the workers
  // fetch nothing meanwhile.
  outage->SetObserver([this, &liveEngine](bool unreachable) {
    if (CSearchEngine* engine = liveEngine.load()) engine->SetStoreReachable(!unreachable);
    if (options.progress == ProgressMode::Quiet) return;
    std::fprintf(options.errors, "%s%s\n", options.progress == ProgressMode::Live ? "\n" : "",
                 unreachable ? kStoreUnreachableText : "数据库已重新连接，继续采集。");
    std::fflush(options.errors);
  });
  rc = OpenJob(jobs, searches);
  if (rc != kExitOk) return rc;

  // Made here, on the main thread, before any worker exists (libcurl's
  // process set-up).
  DUZI::CWebAccess web;
  CSearchEngine engine(options.settings, web, jobs);
  engine.SetListener(&monitor);
  monitor.SetRecordCap(options.maxRecords);
  engine.SetKeepRecords(false);
  engine.SetStoreReachable(!outage->Unreachable());
  liveEngine = &engine;

  started = Clock::now();
  const StartResult start = engine.StartJob(jobId);
  if (start != StartResult::Started) {
    liveEngine = nullptr;
    Error(start == StartResult::StoreFailed ? "无法启动任务：" + engine.StartError()
                                            : std::string("无法启动搜索线程，搜索已停止。"));
    return kExitEngineFailed;
  }

  Loop(engine, jobs);
  engine.Stop();
  liveEngine = nullptr;
  stats.counters = monitor.Counters();
  stats.records = stats.counters.recordsStored;
  stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const bool nothingRead = NothingRead(stats.counters);

  // Nothing read: an earlier export stays as it was rather than being
  // replaced by an empty one.
  std::string exportError;
  if (!options.outPath.empty() && !nothingRead) exportError = Export(jobs);

  const HarvestCounters& c = stats.counters;
  if (options.progress != ProgressMode::Quiet) {
    ShowProgress(true, nullptr);
    const double rate = stats.seconds > 0 ? static_cast<double>(stats.records) / stats.seconds : 0;
    std::fprintf(
        options.errors,
        "%s：结果页 %llu（有结果 %llu），排队公司 %llu，采集记录 %llu（存入 %llu，被拒 %llu），"
        "联系页失败 %llu，用时 %.1f 秒，平均 %.1f 条/秒\n",
        ReasonText(stats.reason), static_cast<unsigned long long>(c.resultPages),
        static_cast<unsigned long long>(c.productivePages),
        static_cast<unsigned long long>(c.companiesQueued), static_cast<unsigned long long>(c.recordsPosted),
        static_cast<unsigned long long>(c.recordsStored), static_cast<unsigned long long>(c.recordsRefused),
        static_cast<unsigned long long>(c.contactsFailed), stats.seconds, rate);
    if (c.alreadyHarvested > 0 || c.known > 0)
      std::fprintf(options.errors, "已采集过（未再读取）：本任务 %llu，其他任务 %llu\n",
                   static_cast<unsigned long long>(c.alreadyHarvested),
                   static_cast<unsigned long long>(c.known));
    const Result<JobProgress> progress = jobs.Progress(jobId);
    if (progress.ok())
      std::fprintf(options.errors, "任务：已完成搜索 %d/%d，共 %lld 条记录%s\n", progress.value.searchesDone,
                   progress.value.searchesTotal, static_cast<long long>(progress.value.recordsStored),
                   progress.value.state == JobState::Finished ? "，任务完成" : "，可继续");
    if (c.resultPages == 0 && stats.reason == StopReason::Finished)
      std::fprintf(options.errors, "这次搜索没有结果。\n");
    std::fprintf(options.errors, "数据库：%s\n", db.c_str());
    if (!options.outPath.empty() && !nothingRead && exportError.empty())
      std::fprintf(options.errors, "导出：%s（%llu 条记录）\n", options.outPath.c_str(),
                   static_cast<unsigned long long>(stats.jobRecords));
  }
  // Errors are said even with --quiet.
  if (c.recordsRefused > 0) {
    PrintRefusals(options.errors, c.refusals, db);
    rc = kExitEngineFailed;
  }
  if (stats.reason == StopReason::StoreFailed) {
    // Said once, unless a refusal above said this very reason.
    const std::string failure = monitor.StoreFailure();
    if (c.refusals.count(failure) == 0) Error("数据库出错，搜索停止：" + failure + "（任务可继续）");
    rc = kExitEngineFailed;
  }
  if (!exportError.empty()) {
    Error("导出失败：" + exportError + "（记录已存入数据库 " + db + "）");
    rc = kExitEngineFailed;
  }
  if (nothingRead) {
    Error("没有读到任何结果页：名录无法访问或拒绝了请求" +
          std::string(options.outPath.empty() ? "。" : "，没有导出（" + options.outPath + " 保持原样）。"));
    rc = kExitNothingRead;
  }
  // Stopped on a block (--on-block stop): the records so far are stored and
  // exported, the rest can be harvested later by resuming the job.
  if (rc == kExitOk && stats.reason == StopReason::Blocked) rc = kExitBlocked;
  return rc;
}

// Waits on the monitor until the job is done for this run, a cap is met or
// a stop is asked for.
void HarvestRun::Loop(CSearchEngine& engine, JobStore& jobs) {
  const Clock::time_point deadline = options.maxSeconds > 0
                                         ? started + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(options.maxSeconds))
                                         : Clock::time_point::max();
  Clock::duration period = Clock::duration::zero();
  if (options.progress == ProgressMode::Live) period = std::chrono::milliseconds(1000);
  if (options.progress == ProgressMode::Lines) period = options.linePeriod;
  Clock::time_point nextTick = period > Clock::duration::zero() ? started + period : Clock::time_point::max();

  std::uint64_t seen = 0;
  for (;;) {
    // A far time rather than time_point::max(): the wait converts it.
    const Clock::time_point far = Clock::now() + std::chrono::hours(1);
    seen = monitor.WaitForEvent(seen, std::min({deadline, nextTick, far}));

    if (monitor.StopRequested()) {
      stats.reason = StopReason::Interrupted;
      return;
    }
    // A store that fails (not busy) fails every step from now on: stop
    // rather than try for ever; the claims go back with the stop.
    if (!monitor.StoreFailure().empty()) {
      stats.reason = StopReason::StoreFailed;
      return;
    }
    if (StopsOnBlock(options.onBlock, monitor.Block())) {
      stats.reason = StopReason::Blocked;
      return;
    }
    if (options.maxRecords > 0 && monitor.Counters().recordsRead >= options.maxRecords) {
      stats.reason = StopReason::MaxRecords;
      return;
    }
    // Every search is walked and no entry is left for this harvester (and
    // no block pause holds entries back).
    if (monitor.CrawlEnded() && engine.HarvesterIdle() && !monitor.Block().ResumeAt()) {
      stats.reason = StopReason::Finished;
      return;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      stats.reason = StopReason::MaxSeconds;
      return;
    }
    if (now >= nextTick) {
      stats.counters = monitor.Counters();
      stats.records = stats.counters.recordsStored;
      stats.seconds = std::chrono::duration<double>(now - started).count();
      ShowProgress(false, &jobs);
      nextTick = now + period;
    }
  }
}

void HarvestRun::ShowProgress(bool final, JobStore* jobs) {
  if (options.progress == ProgressMode::Quiet) return;
  if (final) {
    if (liveLineShown) std::fputs("\n", options.errors);
    liveLineShown = false;
    return;
  }
  if (monitor.Block().ResumeAt()) {
    // The same message as the window's counter line.
    const std::string text = ProgressText(monitor.Block(), "");
    if (options.progress == ProgressMode::Live) {
      std::fprintf(options.errors, "\r%s\x1b[K", text.c_str());
      liveLineShown = true;
    } else {
      std::fprintf(options.errors, "[%.0f 秒] %s\n", stats.seconds, text.c_str());
    }
    std::fflush(options.errors);
    return;
  }
  const HarvestCounters& c = stats.counters;
  const double rate = stats.seconds > 0 ? static_cast<double>(stats.records) / stats.seconds : 0;
  // The job's position (one count over its entries, once a tick); not
  // asked while the store is out of reach.
  JobProgress p;
  if (outage->Unreachable()) {
    if (options.progress == ProgressMode::Live) {
      std::fprintf(options.errors, "\r%s\x1b[K", kStoreUnreachableText);
      liveLineShown = true;
    } else {
      std::fprintf(options.errors, "[%.0f 秒] %s\n", stats.seconds, kStoreUnreachableText);
    }
    std::fflush(options.errors);
    return;
  }
  if (jobs != nullptr) {
    const Result<JobProgress> read = jobs->Progress(jobId);
    if (read.ok()) p = read.value;
  }
  if (searchesDoneAtStart < 0) searchesDoneAtStart = p.searchesDone;
  // Time left at this run's pace: the queued entries at the rate entries
  // are done, and each search not yet walked at the time a search has
  // taken in this run (unknown until one has finished).
  const double entriesDone =
      static_cast<double>(c.recordsPosted + c.contactsFailed + c.alreadyHarvested + c.known);
  double left = -1;
  if (entriesDone > 0 && stats.seconds > 0) {
    left = static_cast<double>(p.entriesQueued + p.entriesClaimed) * stats.seconds / entriesDone;
    const int walked = p.searchesDone - searchesDoneAtStart;
    const int remaining = p.searchesTotal - p.searchesDone - 1;
    if (remaining > 0) left = walked > 0 ? left + remaining * stats.seconds / walked : -1;
  }
  std::string eta = "--";
  if (left >= 0) {
    char text[64];
    const long long secs = static_cast<long long>(left);
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
    eta = text;
  }
  std::string current = "--";
  if (p.currentSearch >= 0 && static_cast<std::size_t>(p.currentSearch) < jobSearches.size())
    current = std::to_string(p.currentSearch + 1) + "：" +
              SearchText(jobSearches[static_cast<std::size_t>(p.currentSearch)]);
  const char* format = options.progress == ProgressMode::Live
                           ? "\r搜索 %d/%d（当前 %s）| 结果页 %llu | 存入 %llu | 已采集过 %llu | 失败 %llu | "
                             "%.1f 条/秒 | 剩余约 %s\x1b[K"
                           : "[%.0f 秒] 搜索 %d/%d（当前 %s），结果页 %llu，存入 %llu，已采集过 %llu，失败 "
                             "%llu，%.1f 条/秒，剩余约 %s\n";
  if (options.progress == ProgressMode::Live) {
    std::fprintf(options.errors, format, p.searchesDone, p.searchesTotal, current.c_str(),
                 static_cast<unsigned long long>(c.resultPages),
                 static_cast<unsigned long long>(stats.records),
                 static_cast<unsigned long long>(c.alreadyHarvested + c.known),
                 static_cast<unsigned long long>(c.contactsFailed), rate, eta.c_str());
    liveLineShown = true;
  } else {
    std::fprintf(options.errors, format, stats.seconds, p.searchesDone, p.searchesTotal, current.c_str(),
                 static_cast<unsigned long long>(c.resultPages),
                 static_cast<unsigned long long>(stats.records),
                 static_cast<unsigned long long>(c.alreadyHarvested + c.known),
                 static_cast<unsigned long long>(c.contactsFailed), rate, eta.c_str());
  }
  std::fflush(options.errors);
}

}  // namespace nalvex::cli
