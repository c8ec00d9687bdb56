#include "cli/harvest.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "jobs/clean_text.h"
#include "cli/harvest_checks.h"
#include "jobs/job_state.h"
#include "jobs/job_directory.h"
#include "jobs/job_making.h"
#include "cli/progress_line.h"
#include "jobs/job_searches.h"
#include "jobs/page_source_making.h"
#include "jobs/pace_text.h"
#include "jobs/region_lookup.h"
#include "cli/out_target.h"
#include "cli/store_commands.h"
#include "core/gbk.h"
#include "engine/search_engine.h"
#include "export/export_table.h"
#include "export/export_writer.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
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
    case StopReason::Unreachable:
      return "名录无法连接，搜索停止";
    case StopReason::StoreOverwritten:
      return "数据库文件在运行中被改写，搜索停止";
  }
  return "";
}

std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

HarvestRun::HarvestRun(HarvestOptions options_) : options(std::move(options_)) {}

void HarvestRun::Error(const std::string& utf8) {
  if (liveLineShown) {
    platform::Write(options.errors, "\n");
    liveLineShown = false;
  }
  platform::Printf(options.errors, "%s\n", utf8.c_str());
}

// Everything about the input that can be refused before the store is
// opened; fills searches (the region names as the catalogue spells them).
int HarvestRun::Prepare(std::vector<SearchRequest>& searches) {
  namespace fs = std::filesystem;
  if (HasControlCharacter(options.jobName)) {
    Error("任务名不能含有控制字符（换行、制表符、转义序列等）：" + Escaped(options.jobName));
    return kExitBadInput;
  }
  const std::string directoryError = CheckDirectory(options.settings);
  if (!directoryError.empty()) {
    Error(directoryError);
    return kExitBadInput;
  }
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
    if (ExportFormatFor(options.outPath) == nullptr) {
      Error("不支持导出文件的扩展名“" + std::string(ExportExtension(options.outPath)) + "”（" +
            options.outPath + "）：只能是 " + ExportExtensionsText() + "（小写）。");
      return kExitBadInput;
    }
    // Checked now, or the whole harvest would end without its export.
    if (const std::string bad = CheckOutTarget(options.outPath); !bad.empty()) {
      Error(bad);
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

  if (const std::string bad = CheckStoreFile(options.settings.databaseFile); !bad.empty()) {
    Error(bad);
    return kExitBadInput;
  }
  // A store that is not there is refused by its opener (OpenJobStore).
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
      // A refresh has said its own name already.
      if (!quiet && !options.refresh)
        platform::Printf(options.errors, "继续任务：%s（%d 个搜索）\n", job.name.c_str(), searchesTotal);
      return GoOnWithJob(jobs);
    }
    if (options.resume) {
      Error("数据库 " + options.settings.databaseFile + " 中没有名为“" + options.jobName + "”的任务。");
      return kExitBadInput;
    }
  }
  DirectoryChoice choice{&options.settings, options.pacingName, options.searchBaseGiven,
                         options.companyHostGiven, options.pacingGiven};
  const Result<Job> created = MakeJob(jobs, JobSpec{options.jobName, searches, options.skipKnown, DirectoryOf(choice)});
  if (!created.ok()) {
    Error("无法在数据库中建立任务：" + created.status.reason);
    return kExitEngineFailed;
  }
  jobId = created.value.id;
  jobCreated = true;
  jobSearches = searches;
  searchesTotal = static_cast<std::int32_t>(searches.size());
  if (!quiet) {
    platform::Printf(options.errors, "任务：%s（%d 个搜索；中断后可用 nalvex-cli resume %s 继续）\n",
                 created.value.name.c_str(), searchesTotal, created.value.name.c_str());
    std::fflush(options.errors);
  }
  return kExitOk;
}

int HarvestRun::GoOnWithJob(JobStore& jobs) {
  DirectoryChoice choice{&options.settings, options.pacingName, options.searchBaseGiven,
                         options.companyHostGiven, options.pacingGiven};
  std::vector<std::string> notes;
  if (const Status used = UseJobDirectory(jobs, jobId, choice, notes); !used.ok()) {
    Error("无法读取任务的名录：" + used.reason);
    return kExitEngineFailed;
  }
  options.pacingName = choice.pacingName;
  // An override is said even with --quiet: the job's own directory is not searched.
  for (const std::string& note : notes) Error(note);
  if (options.again) {
    const Result<bool> again = jobs.WalkAgain(jobId);
    if (!again.ok()) {
      Error("无法再次搜索任务：" + again.status.reason);
      return again.status.code == StatusCode::NotFound || again.status.code == StatusCode::Invalid
                 ? kExitBadInput
                 : kExitEngineFailed;
    }
    if (options.progress != ProgressMode::Quiet)
      platform::Printf(options.errors, "%s\n",
                       again.value ? "再次搜索：从第一页起重新搜索任务的每个搜索，只采集本任务还没有的公司"
                                   : "任务还没有完成：从上次停下的地方继续（本任务已有的公司不会再读取）");
  }
  const Result<RequeuedUnits> back = jobs.RequeueFailed(jobId, options.retryFailed);
  if (!back.ok()) {
    Error("无法重新排入失败的工作：" + back.status.reason);
    return kExitEngineFailed;
  }
  if (back.value.total() > 0 && options.progress != ProgressMode::Quiet)
    platform::Printf(options.errors, "重新尝试上次失败的：搜索 %lld，结果页 %lld，公司 %lld\n",
                 static_cast<long long>(back.value.searches), static_cast<long long>(back.value.pages),
                 static_cast<long long>(back.value.entries));
  return kExitOk;
}

std::string HarvestRun::Export(JobStore& jobs) {
  ExportWriter writer(options.outPath);
  const Result<std::int64_t> streamed =
      jobs.ForEachRecord(jobId, [&](const ContactRecord& record) { return writer.Add(record); });
  // A stream that failed leaves the writer unfinished: its temporary file
  // goes and the previous export stays as it was.
  if (!streamed.ok()) return options.outPath + "：" + streamed.status.reason;
  const ExportResult result = writer.Finish();
  if (!result.ok) return result.message;
  exportNotes = ExportNotes(result);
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
    // The time without the store, for the summary.
    if (unreachable) {
      storeLostSince = Clock::now();
    } else if (storeLostSince) {
      storeLost += Clock::now() - *storeLostSince;
      storeLostSince.reset();
    }
    if (options.progress == ProgressMode::Quiet) return;
    platform::Printf(options.errors, "%s%s\n", options.progress == ProgressMode::Live ? "\n" : "",
                 unreachable ? kStoreUnreachableText : "数据库已重新连接，继续采集。");
    std::fflush(options.errors);
  });
  rc = OpenJob(jobs, searches);
  if (rc != kExitOk) return rc;
  // The file's own mark, before any worker writes (a PostgreSQL store is
  // not a file anyone copies over).
  if (!IsStoreUrl(db)) {
    Result<StoreIdentity> marked = StoreIdentity::Mark(db);
    if (!marked.ok()) {
      Error(marked.status.reason);
      return kExitEngineFailed;
    }
    identity = std::move(marked.value);
  }
  if (const Result<JobProgress> before = jobs.Progress(jobId); before.ok())
    recordsBefore = before.value.recordsStored;

  // Made here, on the main thread, before any worker exists (libcurl's
  // process set-up).
  const std::unique_ptr<PageSource> web = MakePageSource(options.settings);
  CSearchEngine engine(options.settings, *web, jobs);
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
  stats.pace = engine.Pace();
  stats.counters = monitor.Counters();
  stats.records = stats.counters.recordsStored;
  stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // A run whose directory was away before it read anything could not start.
  const bool nothingRead = NothingRead(stats.counters) || stats.reason == StopReason::Unreachable;
  // Pages the program cannot read at all (the directory's layout changed):
  // a failure, not a search without results.
  const bool unrecognised = stats.counters.unrecognisedPages > 0;
  // A store cut short or written over during the run: nothing it says can
  // be trusted, so no export, no count and no job state from it.
  Status whole = overwritten;
  if (whole.ok()) whole = identity.Check();
  if (whole.ok()) whole = jobs.CheckIntegrity();
  const bool damaged = !whole.ok();
  // What the store holds, not what the run counted on the way: the job's
  // rows gained since the start, no more than this run stored (other
  // harvesters of a shared job add theirs meanwhile).
  Result<JobProgress> progress{whole};
  if (!damaged) progress = jobs.Progress(jobId);
  std::optional<std::uint64_t> stored;
  if (progress.ok())
    stored = std::min<std::uint64_t>(
        stats.counters.recordsStored,
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, progress.value.recordsStored - recordsBefore)));
  stats.records = stored.value_or(0);

  // Nothing read, or a store that failed before it took a single record:
  // an earlier export stays as it was rather than being replaced by an
  // empty one.
  const bool storedNothing = stats.reason == StopReason::StoreFailed && stored.value_or(0) == 0;
  const bool exportKept = nothingRead || damaged || storedNothing;
  std::string exportError;
  if (!options.outPath.empty() && !exportKept && !unrecognised) exportError = Export(jobs);
  Result<JobMissing> missing{whole};
  if (!damaged) missing = jobs.Missing(jobId);

  const HarvestCounters& c = stats.counters;
  // A job this run made that failed before its first page is of no use to
  // anyone: it goes (below), and the summary says that rather than that it
  // can be resumed.
  const bool dropJob = !damaged && jobCreated && c.pagesRead == 0 && c.recordsStored == 0 &&
                       (nothingRead || c.recordsRefused > 0 || stats.reason == StopReason::StoreFailed);
  if (options.refresh && !damaged) {
    if (liveLineShown) platform::Write(options.errors, "\n");
    liveLineShown = false;
    rc = RefreshSummary(jobs, rc);
  } else if (options.progress != ProgressMode::Quiet) {
    ShowProgress(true, nullptr);
    const std::string storedText =
        stored ? "存入 " + std::to_string(*stored) : std::string("存入多少无法从数据库读出");
    // An average over a run too short to time says nothing.
    std::string timeText = "用时 " + OneDecimal(stats.seconds) + " 秒";
    if (stored && stats.seconds >= 0.5)
      timeText += "，平均 " + OneDecimal(static_cast<double>(*stored) / stats.seconds) + " 条/秒";
    platform::Printf(options.errors,
                 "%s：结果页 %llu（有结果 %llu），排队公司 %llu，采集记录 %llu（%s，被拒 %llu），"
                 "联系页失败 %llu，%s\n",
                 ReasonText(stats.reason), static_cast<unsigned long long>(c.resultPages),
                 static_cast<unsigned long long>(c.productivePages),
                 static_cast<unsigned long long>(c.companiesQueued),
                 static_cast<unsigned long long>(c.recordsPosted), storedText.c_str(),
                 static_cast<unsigned long long>(c.recordsRefused),
                 static_cast<unsigned long long>(c.contactsFailed), timeText.c_str());
    const std::string paceLine = PaceSummaryText(stats.pace);
    if (!paceLine.empty()) platform::Printf(options.errors, "%s\n", paceLine.c_str());
    if (c.alreadyHarvested > 0 || c.known > 0)
      platform::Printf(options.errors, "已采集过（未再读取）：本任务 %llu，其他任务 %llu\n",
                   static_cast<unsigned long long>(c.alreadyHarvested),
                   static_cast<unsigned long long>(c.known));
    if (progress.ok() && missing.ok() && !dropJob) {
      const std::string state = JobStateText(progress.value.state, missing.value);
      platform::Printf(options.errors, "任务：已完成搜索 %d/%d，共 %lld 条记录，%s\n", progress.value.searchesComplete,
                   progress.value.searchesTotal, static_cast<long long>(progress.value.recordsStored),
                   progress.value.state == JobState::Finished ? ("任务" + state).c_str() : "可继续");
      for (const std::string& line : MissingLines(missing.value))
        platform::Printf(options.errors, "  %s\n", line.c_str());
    }
    if (c.recordsGivenBack > 0)
      platform::Printf(options.errors, "停止时 %llu 条记录没有存入（数据库正被占用），续采时会重新采集。\n",
                   static_cast<unsigned long long>(c.recordsGivenBack));
    const double blocked = std::chrono::duration<double>(monitor.Block().Paused()).count();
    if (monitor.Block().Blocks() > 0 || monitor.Away().Blocks() > 0 || storeLost.count() > 0) {
      std::string paused;
      if (monitor.Block().Blocks() > 0)
        paused = "名录拒绝访问 " + std::to_string(monitor.Block().Blocks()) + " 次，暂停共 " + Duration(blocked);
      if (monitor.Away().Blocks() > 0)
        paused += (paused.empty() ? "" : "；") + std::string("名录无法连接，暂停共 ") +
                  Duration(std::chrono::duration<double>(monitor.Away().Paused()).count());
      if (storeLost.count() > 0)
        paused += (paused.empty() ? "" : "；") + std::string("数据库无法连接，暂停共 ") +
                  Duration(std::chrono::duration<double>(storeLost).count());
      platform::Printf(options.errors, "暂停：%s\n", paused.c_str());
    }
    // Said only of a job that holds no record at all.
    if (c.resultPages == 0 && !unrecognised && stats.reason == StopReason::Finished && stats.records == 0 &&
        progress.ok() && progress.value.recordsStored == 0)
      platform::Printf(options.errors, "这次搜索没有结果。\n");
    platform::Printf(options.errors, "数据库：%s\n", db.c_str());
    if (!options.outPath.empty() && !exportKept && !unrecognised && exportError.empty())
      platform::Printf(options.errors, "导出：%s（%llu 条记录）\n", options.outPath.c_str(),
                   static_cast<unsigned long long>(stats.jobRecords));
  }
  // Errors are said even with --quiet, and so is a cell the export had to
  // cut: the file holds less than the store.
  for (const std::string& note : exportNotes) Error(note);
  if (c.recordsRefused > 0) {
    PrintRefusals(options.errors, c.refusals, db);
    rc = kExitEngineFailed;
  }
  if (stats.reason == StopReason::StoreFailed) {
    // Said once, unless a refusal above said this very reason.
    const std::string failure = monitor.StoreFailure();
    if (c.refusals.count(failure) == 0) Error("数据库出错，搜索停止：" + failure + "（任务可继续）");
    if (storedNothing && !options.outPath.empty() && !nothingRead)
      Error("本次没有存入任何记录，没有导出（" + options.outPath + " 保持原样）。");
    rc = kExitEngineFailed;
  }
  if (!exportError.empty()) {
    Error("导出失败：" + exportError + "（记录已存入数据库 " + db + "）");
    rc = kExitEngineFailed;
  }
  if (unrecognised) {
    Error("名录页面无法识别（页面格式可能已变化）" +
          std::string(options.outPath.empty() ? "。" : "，没有导出（" + options.outPath + " 保持原样）。"));
    rc = kExitNothingRead;
  } else if (nothingRead && !options.refresh) {
    // Pages that came whole but too large are not a directory out of reach.
    const bool tooLarge = !c.pageFailures.empty() && c.pageFailures.size() == 1 &&
                          c.pageFailures.begin()->first == DUZI::kPageTooLarge;
    Error(std::string("没有读到任何结果页：") +
          (tooLarge ? "结果页过大（超过每页的大小上限），无法读取" : "名录无法访问或拒绝了请求") +
          std::string(options.outPath.empty() ? "。" : "，没有导出（" + options.outPath + " 保持原样）。"));
    rc = kExitNothingRead;
  }
  if (damaged) {
    Error(whole.reason + "：本次运行的结果不可信，没有导出" +
          (options.outPath.empty() ? std::string() : "（" + options.outPath + " 保持原样）") +
          "。请从备份恢复数据库，或换一个数据库重新采集。");
    rc = kExitEngineFailed;
  } else {
    identity.Remove();
  }
  // Rather than pile up as an empty job in `jobs`.
  if (dropJob) {
    const Status removed = jobs.DeleteJob(jobId, false);
    if (removed.ok() && options.progress != ProgressMode::Quiet)
      platform::Printf(options.errors, "任务没有开始（一个结果页也没有读到），已删除。\n");
  }
  // Stopped on a block (--on-block stop): the records so far are stored and
  // exported, the rest can be harvested later by resuming the job.
  if (rc == kExitOk && stats.reason == StopReason::Blocked) rc = kExitBlocked;
  // Walked to its end with units missing (said in the summary above).
  if (rc == kExitOk && stats.reason == StopReason::Finished && missing.ok() && !missing.value.empty())
    rc = kExitMissing;
  return rc;
}

int HarvestRun::RefreshSummary(JobStore& jobs, int rc) {
  const Result<RefreshCounts> counted = jobs.CountRefresh(jobId);
  if (!counted.ok()) {
    Error("无法读出刷新的结果：" + counted.status.reason);
    return kExitEngineFailed;
  }
  const RefreshCounts& c = counted.value;
  const bool ended = stats.reason == StopReason::Finished && c.waiting == 0;
  // The reason in a refresh's words.
  std::string reason = ReasonText(stats.reason);
  if (const std::size_t at = reason.find("搜索"); at != std::string::npos) reason.replace(at, 6, "刷新");
  if (options.progress != ProgressMode::Quiet) {
    platform::Printf(options.errors,
                     "%s：未变 %lld，有变化 %lld，已消失 %lld（联系页不存在 %lld，页面没有公司资料 %lld），"
                     "读取失败 %lld，未完成 %lld，用时 %s 秒\n",
                     ended ? "刷新完成" : reason.c_str(), static_cast<long long>(c.unchanged),
                     static_cast<long long>(c.changed), static_cast<long long>(c.gone()),
                     static_cast<long long>(c.goneMissing), static_cast<long long>(c.goneEmpty),
                     static_cast<long long>(c.failed), static_cast<long long>(c.waiting),
                     OneDecimal(stats.seconds).c_str());
    if (c.waiting > 0)
      platform::Printf(options.errors, "刷新没有完成，再次运行同一条 refresh 命令即可继续。\n");
    platform::Printf(options.errors, "数据库：%s\n", options.settings.databaseFile.c_str());
  }
  // A failed page is a failure: said in the exit code, never counted as gone.
  if (rc == kExitOk && stats.reason == StopReason::Finished && (c.failed > 0 || c.waiting > 0))
    rc = kExitMissing;
  if (rc == kExitOk && stats.reason == StopReason::Unreachable) rc = kExitNothingRead;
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

  // The store file's mark, once a second whatever the progress mode.
  constexpr auto kCheckPeriod = std::chrono::seconds(1);
  Clock::time_point nextCheck = started + kCheckPeriod;

  std::uint64_t seen = 0;
  for (;;) {
    // A far time rather than time_point::max(): the wait converts it.
    const Clock::time_point far = Clock::now() + std::chrono::hours(1);
    seen = monitor.WaitForEvent(seen, std::min({deadline, nextTick, nextCheck, far}));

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
    // The directory away before this run read anything: it could not
    // start (exit 3); the job keeps every unit for a later run.
    if (monitor.Away().ResumeAt()) {
      const HarvestCounters c = monitor.Counters();
      if (c.pagesRead == 0 && c.recordsRead == 0) {
        stats.reason = StopReason::Unreachable;
        return;
      }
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
    if (monitor.CrawlEnded() && engine.HarvesterIdle() && !monitor.Block().ResumeAt() &&
        !monitor.Away().ResumeAt()) {
      stats.reason = StopReason::Finished;
      return;
    }
    const Clock::time_point now = Clock::now();
    if (now >= nextCheck) {
      overwritten = identity.Check();
      if (!overwritten.ok()) {
        stats.reason = StopReason::StoreOverwritten;
        return;
      }
      nextCheck = now + kCheckPeriod;
    }
    if (now >= deadline) {
      stats.reason = StopReason::MaxSeconds;
      return;
    }
    if (now >= nextTick) {
      stats.counters = monitor.Counters();
      stats.records = stats.counters.recordsStored;
      stats.seconds = std::chrono::duration<double>(now - started).count();
      stats.pace = engine.Pace();
      ShowProgress(false, &jobs);
      nextTick = now + period;
    }
  }
}

void HarvestRun::ShowProgress(bool final, JobStore* jobs) {
  if (options.progress == ProgressMode::Quiet) return;
  if (final) {
    if (liveLineShown) platform::Write(options.errors, "\n");
    liveLineShown = false;
    return;
  }
  // A block, the hours' wait or a lost store is all the line says
  // meanwhile (the same message as the window's counter line).
  std::string special;
  if (monitor.Block().ResumeAt()) special = ProgressText(monitor.Block(), "");
  if (special.empty() && stats.pace.hoursOpenAt && options.settings.hours)
    special = HoursWaitMessage(*options.settings.hours, *stats.pace.hoursOpenAt);
  if (special.empty() && outage->Unreachable()) special = kStoreUnreachableText;
  if (special.empty() && monitor.Away().ResumeAt()) special = OutageMessage(*monitor.Away().ResumeAt());
  if (!special.empty()) {
    ShowLine({{special, 0, ""}});
    return;
  }
  const HarvestCounters& c = stats.counters;
  const double rate = stats.seconds > 0 ? static_cast<double>(stats.records) / stats.seconds : 0;
  // The job's position (one count over its entries, once a tick).
  JobProgress p;
  if (jobs != nullptr) {
    const Result<JobProgress> read = jobs->Progress(jobId);
    if (read.ok()) p = read.value;
  }
  // Time left at this run's pace: companies done a second in this run, and
  // what the job still holds or its page counts promise.
  const double entriesDone =
      static_cast<double>(c.recordsPosted + c.contactsFailed + c.alreadyHarvested + c.known);
  const double left =
      timeLeft.Next(stats.seconds > 0 ? TimeLeft(p, entriesDone / stats.seconds) : -1, stats.seconds);
  std::string current;
  if (p.currentSearch >= 0 && static_cast<std::size_t>(p.currentSearch) < jobSearches.size())
    current = Escaped(SearchText(jobSearches[static_cast<std::size_t>(p.currentSearch)]));
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.1f 条/秒", rate);
  const std::string searches = "搜索 " + std::to_string(p.searchesComplete) + "/" + std::to_string(p.searchesTotal);
  // Most important first; on a narrow terminal the fields of the highest
  // rank are shortened or dropped (see cli/progress_line.h). What is being
  // searched and why it goes slowly (the pace) stay longest: the counts
  // that can be read off later go first, and a long search is cut.
  const std::string opening = "（当前 " + std::to_string(p.currentSearch + 1) + "：";
  const std::string currentText = current.empty() ? "" : opening + current + "）";
  const std::string storedText = "存入 " + std::to_string(stats.records);
  const std::string leftText = "剩余约 " + ClockText(left);
  const std::string paceText = PaceProgressText(stats.pace);
  // Shortened, the search is cut to the room the fields that always stay
  // leave it on the live line.
  std::string shortCurrent;
  if (!current.empty() && options.progress == ProgressMode::Live) {
    const int fixed = DisplayWidth(searches + opening + "）") + DisplayWidth(storedText) +
                      DisplayWidth(leftText) + (paceText.empty() ? 0 : DisplayWidth(paceText) + 3) + 2 * 3;
    const int room = LiveColumns() - fixed;
    if (room >= 4) shortCurrent = searches + opening + FitWidth(current, room) + "）";
  }
  if (shortCurrent == searches + currentText) shortCurrent.clear();
  std::vector<LineField> fields = {
      {searches + currentText, 1, shortCurrent.empty() ? searches : shortCurrent},
      {storedText, 0, ""},
      {leftText, 0, ""},
      {rateText, 2, ""},
      {"结果页 " + std::to_string(c.resultPages), 3, ""},
      {"已采集过 " + std::to_string(c.alreadyHarvested + c.known), 4, ""},
      {"失败 " + std::to_string(c.contactsFailed), 2, ""},
  };
  // The pace while it is below normal.
  if (!paceText.empty()) fields.push_back({paceText, 0, ""});
  ShowLine(std::move(fields));
}

int HarvestRun::LiveColumns() const {
  // One column short of the width: a line that fills the last column
  // leaves some terminals at the next line.
  return std::max(10, TerminalColumns(options.errors) - 1);
}

void HarvestRun::ShowLine(std::vector<LineField> fields) {
  if (options.progress == ProgressMode::Live) {
    platform::Printf(options.errors, "\r%s\x1b[K", FitFields(std::move(fields), LiveColumns()).c_str());
    liveLineShown = true;
  } else {
    std::string line;
    for (const LineField& f : fields) line += (line.empty() ? "" : "，") + f.text;
    platform::Printf(options.errors, "[%.0f 秒] %s\n", stats.seconds, line.c_str());
  }
  std::fflush(options.errors);
}

void ApplyRunLine(HarvestOptions& options, const RunLine& line) {
  options.settings = ProgramSettings::FromEnvironment();
  if (!line.searchBase.empty()) options.settings.searchBase = line.searchBase;
  if (!line.companyHost.empty()) options.settings.companyHost = line.companyHost;
  options.pacingName = line.pacing.empty() ? "adaptive" : line.pacing;
  SetPacingByName(options.settings, options.pacingName);
  options.settings.maxRate = static_cast<int>(line.maxRate);
  if (!line.hours.empty()) options.settings.hours = ParseHourWindow(line.hours);
  options.searchBaseGiven = !line.searchBase.empty();
  options.companyHostGiven = !line.companyHost.empty();
  options.pacingGiven = !line.pacing.empty();
  options.onBlock = ParseOnBlock(line.onBlock).value_or(OnBlock::Wait);
}

}  // namespace nalvex::cli
