/*
 * Finds the store a command works on, and prints, deletes from or creates stores. JobsCommand
 * settles the store's name, checks its input, and then either deletes a job or opens the store
 * read-only and gathers what the Format functions turn into text. Those functions only build
 * strings from the values passed in, so they need no open store. Failures are written to stderr,
 * with an exit code that separates bad input from a store that could not be used.
 */
#include "cli/store_commands.h"

#include <cstdlib>
#include <ctime>
#include <optional>

#include "jobs/clean_text.h"
#include "cli/harvest.h"
#include "jobs/job_searches.h"
#include "jobs/job_refresh.h"
#include "cli/harvest_checks.h"
#include "jobs/job_state.h"
#include "jobs/job_directory.h"
#include "cli/out_target.h"
#include "datadir/data_folder.h"
#include "platform/console.h"
#include "platform/local_time.h"
#include "store/open_store.h"
#include "store/pg_client.h"

namespace nalvex::cli {

// An option given as an empty string counts as not given, and so the search goes on to the next
// source.
std::string ChooseStoreName(const std::string& storeOption, const std::string& dbOption) {
  if (!storeOption.empty()) return storeOption;
  if (!dbOption.empty()) return dbOption;
  const char* env = std::getenv("NALVEX_STORE");
  return env == nullptr ? std::string() : std::string(env);
}

std::string StoreNameOrDefault(const std::string& storeOption, const std::string& dbOption) {
  std::string name = ChooseStoreName(storeOption, dbOption);
  if (name.empty()) name = CurrentDataFolder().store;
  return name;
}

// The whole value must be a number of at least 1: "90" gives 90 s, while "90s", "0" and an empty
// value fall back to 120 s without a message.
std::chrono::milliseconds LeaseFromEnvironment() {
  const char* env = std::getenv("NALVEX_LEASE_SECONDS");
  if (env != nullptr) {
    char* end = nullptr;
    const long seconds = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && seconds >= 1) return std::chrono::seconds(seconds);
  }
  return std::chrono::milliseconds(120000);
}

namespace {

// Zero or less means that no time is known and is shown as "-", not as a date in 1970.
// Milliseconds are dropped.
std::string LocalTime(std::int64_t epochMs) {
  if (epochMs <= 0) return "-";
  const std::time_t t = static_cast<std::time_t>(epochMs / 1000);
  const std::tm tm = platform::LocalTime(t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string Rate(double perSecond) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", perSecond);
  return text;
}

}  // namespace

namespace {

// The job's missing units by reason, one indented line each.
std::string MissingText(const JobListing& l) {
  std::string out;
  for (const std::string& line : MissingLines(l.missing)) out += "  " + Escaped(line) + "\n";
  return out;
}

// Units still claimed: the job is not finished until they are done,
// whoever holds them (a harvester that died keeps them until its lease runs
// out or another harvester on its host finds it gone).
std::string ClaimLines(const JobListing& l) {
  std::string out;
  for (const ClaimHolder& c : l.claims)
    out += "  已认领 " + Escaped(c.host) + "（进程 " + std::to_string(c.pid) + "）：公司 " +
           std::to_string(c.entries) + " 家，列表 " + std::to_string(c.crawlUnits) + " 项，租约至 " +
           LocalTime(c.leaseUntil) + (c.gone ? "，已失效（其他采集器会接手）" : "") + "\n";
  return out;
}

// The block that the list of jobs and the view of a single job have in common. The missing units
// and the claims come with their own line ends and add nothing when there are none.
std::string JobLine(const JobListing& l) {
  const JobProgress& p = l.progress;
  return "任务 " + Escaped(l.job.name) + "：搜索 " + SearchesDoneText(p) + "，记录 " +
         std::to_string(p.recordsStored) + "，" + JobStateText(l) + "，最近活动 " + LocalTime(p.lastActivity) + "\n" + MissingText(l) + ClaimLines(l);
}

std::string HarvesterLines(const JobListing& l) {
  std::string out;
  for (const HarvesterInfo& h : l.harvesters) {
    out += "  采集器 " + Escaped(h.host) + "（进程 " + std::to_string(h.pid) + "）：记录 " +
           std::to_string(h.records) + "，" + Rate(h.recordsPerSecond) + " 条/秒\n";
  }
  return out;
}

// The directory a job keeps; a job made before directories were kept has none.
std::string DirectoryText(const JobDirectory& d) {
  if (d.empty()) return "未记录（续采时用命令行给出的名录，未给出时用默认的）";
  auto value = [](const std::string& text) { return text.empty() ? std::string("未记录") : Escaped(text); };
  return "搜索地址 " + value(d.searchBase) + "，公司页主机 " + value(d.companyHost) + "，节奏 " +
         value(d.pacing) + "（续采时沿用）";
}

// The tests go from the most to the least advanced state. Complete must come first, since a
// finished search whose companies are still being harvested would otherwise look the same as one
// that is done.
std::string SearchState(const SearchProgress& s) {
  if (s.Complete()) return s.failed ? "已结束（页数读不到）" : "已完成";
  if (s.finished) return "结果页已读完，公司采集中";
  if (s.refinementsRead || s.pagesDone > 0) return "进行中";
  return "未开始";
}

}  // namespace

std::string FormatJobs(const std::vector<JobListing>& listings, const std::string& location) {
  if (listings.empty()) return "数据库 " + Escaped(location) + " 中没有任务。\n";
  std::string out;
  for (const JobListing& l : listings) out += JobLine(l) + HarvesterLines(l);
  return out;
}

std::string FormatJob(const JobListing& l, const JobDirectory& directory,
                      const std::vector<SearchProgress>& searches, const std::string& location) {
  std::string out = JobLine(l);
  out += "  数据库：" + Escaped(location) + "；创建于 " + LocalTime(l.job.created) +
         (l.job.skipKnown ? "；跳过其他任务已采集的公司" : "") + "\n";
  out += "  名录：" + DirectoryText(directory) + "\n";
  for (const SearchProgress& s : searches) {
    // The total is shown only once the refinements have been read and each is counted, because
    // until then pagesPromised covers just a part. With 3 pages done and 10 promised, 2 of 2
    // refinements counted gives "3/10" and 1 of 2 gives "3/?".
    const std::string pages =
        s.refinementsCounted == s.refinements && s.refinementsRead
            ? std::to_string(s.pagesDone) + "/" + std::to_string(s.pagesPromised)
            : std::to_string(s.pagesDone) + "/?";
    // seq counts from 0 and is shown from 1. Four groups come out of the six counters: duplicates
    // and companies known already are added together, and so are queued and claimed ones.
    out += "  搜索 " + std::to_string(s.seq + 1) + "：" + Escaped(SearchText(s.search)) + "：" + SearchState(s) +
           "；结果页 " + pages + "；公司 已采集 " + std::to_string(s.entriesHarvested) + "，失败 " +
           std::to_string(s.entriesFailed) + "，已采集过 " + std::to_string(s.entriesDuplicate + s.entriesKnown) +
           "，等待 " + std::to_string(s.entriesQueued + s.entriesClaimed) + "\n";
  }
  out += l.harvesters.empty() ? "  没有采集器正在采集这个任务。\n" : HarvesterLines(l);
  return out;
}

std::string RefreshLines(const std::optional<LastRefresh>& last, const RefreshCounts& own) {
  std::string out;
  if (last)
    out += "  最近一次刷新 " + Escaped(last->name) + "（" + LocalTime(last->at) + "）：" +
           LastRefreshCountsText(*last) + "\n";
  // A job that is no refresh has zero in all these counts, and then no line is added.
  if (own.unchanged + own.changed + own.gone() + own.failed + own.waiting > 0)
    out += "  刷新结果：" + RefreshFoundText(own) + "\n";
  return out;
}

namespace {

int Refuse(const OpenedStore& opened) {
  platform::Printf(stderr, "%s\n", opened.message.c_str());
  return opened.failure == StoreOpenFailure::BadInput ? kExitBadInput : kExitEngineFailed;
}

// The listing of the job called name, or the exit code and message.
std::optional<JobListing> FindListing(JobStore& jobs, const std::string& name, const std::string& location,
                                      int& rc) {
  // Goes through the full list and compares the exact stored name; escaping is applied only to
  // what is printed. On failure the message is already written and rc is set; on success rc is
  // left as it was, so the caller must look at the returned value first.
  Result<std::vector<JobListing>> listings = jobs.ListJobs();
  if (!listings.ok()) {
    platform::Printf(stderr, "无法读取任务列表（%s）：%s\n", location.c_str(), listings.status.reason.c_str());
    rc = kExitEngineFailed;
    return std::nullopt;
  }
  // The list is local and about to go away, so the match is moved out instead of copied.
  for (JobListing& l : listings.value)
    if (l.job.name == name) return std::move(l);
  platform::Printf(stderr, "数据库 %s 中没有名为“%s”的任务（nalvex-cli jobs 可列出全部任务）。\n", location.c_str(),
               Escaped(name).c_str());
  rc = kExitBadInput;
  return std::nullopt;
}

// Opens the store twice: first read-only, to make sure that the job exists, then for writing. The
// inner block ends the first opening before the second begins.
int DeleteJobCommand(const JobsArgs& args, const std::string& storeName) {
  // Looked up read-only first: a job that is not there changes nothing.
  int rc = kExitOk;
  {
    StoreOpenOptions readOnly;
    readOnly.readOnly = true;
    OpenedStore look = OpenJobStore(storeName, readOnly);
    if (!look.ok()) return Refuse(look);
    if (!FindListing(*look.jobs, args.name, look.location, rc)) return rc;
  }
  OpenedStore opened = OpenJobStore(storeName);
  if (!opened.ok()) return Refuse(opened);
  // Looked up again because the job may have changed or gone between the two openings; the id, the
  // harvesters and the record count used below come from this second look.
  const std::optional<JobListing> listing = FindListing(*opened.jobs, args.name, opened.location, rc);
  if (!listing) return rc;
  // A job with harvesters at work is refused, and nothing is stopped on the user's behalf.
  if (!listing->harvesters.empty()) {
    platform::Printf(stderr, "任务“%s”正在被采集（%zu 个采集器），没有删除：请先停止它的采集器。\n",
                 Escaped(args.name).c_str(), listing->harvesters.size());
    return kExitBadInput;
  }
  const Status removed = opened.jobs->DeleteJob(listing->job.id, args.withRecords);
  if (!removed.ok()) {
    platform::Printf(stderr, "无法删除任务“%s”：%s\n", Escaped(args.name).c_str(), removed.reason.c_str());
    // NotFound means that the job went away after the lookup, which is reported like a name that
    // was never there.
    return removed.code == StatusCode::NotFound ? kExitBadInput : kExitEngineFailed;
  }
  // The count comes from the listing read before the deletion, as the job can no longer be asked
  // for it.
  const long long records = listing->progress.recordsStored;
  platform::Printf(stdout, "已删除任务 %s（%s）。\n", Escaped(args.name).c_str(),
              args.withRecords ? ("连同它的 " + std::to_string(records) + " 条记录").c_str()
                               : ("它的 " + std::to_string(records) + " 条记录保留在数据库中").c_str());
  return kExitOk;
}

}  // namespace

int JobsCommand(const JobsArgs& args) {
  const std::string name = StoreNameOrDefault(args.store, args.db);
  // Checked before any store is opened, and the name is escaped in the message so that its control
  // characters do not reach the terminal.
  if (!args.name.empty() && HasControlCharacter(args.name)) {
    platform::Printf(stderr, "任务名不能含有控制字符：%s\n", Escaped(args.name).c_str());
    return kExitBadInput;
  }
  if (const std::string bad = CheckStoreFile(name); !bad.empty()) {
    platform::Printf(stderr, "%s\n", bad.c_str());
    return kExitBadInput;
  }
  // Deleting must branch off here, as the store opened below is read-only.
  if (args.remove) return DeleteJobCommand(args, name);
  // Only read: also a store on a read-only medium, and nothing is added.
  StoreOpenOptions options;
  options.readOnly = true;
  OpenedStore opened = OpenJobStore(name, options);
  if (!opened.ok()) return Refuse(opened);
  if (args.name.empty()) {
    Result<std::vector<JobListing>> listings = opened.jobs->ListJobs();
    if (!listings.ok()) {
      platform::Printf(stderr, "无法读取任务列表（%s）：%s\n", opened.location.c_str(),
                   listings.status.reason.c_str());
      return kExitEngineFailed;
    }
    platform::Write(stdout, FormatJobs(listings.value, opened.location));
    return kExitOk;
  }
  int rc = kExitOk;
  const std::optional<JobListing> listing = FindListing(*opened.jobs, args.name, opened.location, rc);
  if (!listing) return rc;
  // The searches, the directory and the refresh data are all read before the first line is
  // printed, so a failed read gives an error message and no half-finished report.
  const Result<std::vector<SearchProgress>> searches = opened.jobs->SearchProgresses(listing->job.id);
  if (!searches.ok()) {
    platform::Printf(stderr, "无法读取任务“%s”的搜索：%s\n", Escaped(args.name).c_str(),
                 searches.status.reason.c_str());
    return kExitEngineFailed;
  }
  const Result<JobDirectory> directory = opened.jobs->JobDirectoryOf(listing->job.id);
  if (!directory.ok()) {
    platform::Printf(stderr, "无法读取任务“%s”的名录：%s\n", Escaped(args.name).c_str(),
                 directory.status.reason.c_str());
    return kExitEngineFailed;
  }
  const Result<std::optional<LastRefresh>> last = opened.jobs->LastRefreshOf(listing->job.id);
  // Read for every job, whether or not it is a refresh; RefreshLines decides from the counts if
  // there is something to show.
  const Result<RefreshCounts> own = opened.jobs->CountRefresh(listing->job.id);
  if (!last.ok() || !own.ok()) {
    // If both reads failed, the reason given is that of the last refresh.
    platform::Printf(stderr, "无法读取任务“%s”的刷新：%s\n", Escaped(args.name).c_str(),
                     (last.ok() ? own.status : last.status).reason.c_str());
    return kExitEngineFailed;
  }
  platform::Write(stdout, FormatJob(*listing, directory.value, searches.value, opened.location) +
                              RefreshLines(last.value, own.value));
  return kExitOk;
}

int InitStoreCommand(const std::string& name) {
  const CreatedStore made = CreateStoreNamed(name);
  platform::Printf(made.ok ? stdout : stderr, "%s\n", made.message.c_str());
  // badInput matters only when the store was not made: it separates a wrong name or path from a
  // store that could not be created.
  return made.ok ? kExitOk : made.badInput ? kExitBadInput : kExitEngineFailed;
}

}  // namespace nalvex::cli
