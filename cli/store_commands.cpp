#include "cli/store_commands.h"

#include <cstdlib>
#include <ctime>

#include "cli/harvest.h"
#include "datadir/data_folder.h"
#include "store/open_store.h"
#include "store/pg_client.h"

namespace nalvex::cli {

std::string ChooseStoreName(const std::string& storeOption, const std::string& dbOption) {
  if (!storeOption.empty()) return storeOption;
  if (!dbOption.empty()) return dbOption;
  const char* env = std::getenv("NALVEX_STORE");
  return env == nullptr ? std::string() : std::string(env);
}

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

std::string LocalTime(std::int64_t epochMs) {
  if (epochMs <= 0) return "-";
  const std::time_t t = static_cast<std::time_t>(epochMs / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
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

std::string FormatJobs(const std::vector<JobListing>& listings, const std::string& location) {
  if (listings.empty()) return "数据库 " + location + " 中没有任务。\n";
  std::string out;
  for (const JobListing& l : listings) {
    const JobProgress& p = l.progress;
    out += "任务 " + l.job.name + "：搜索 " + std::to_string(p.searchesDone) + "/" +
           std::to_string(p.searchesTotal) + "，记录 " + std::to_string(p.recordsStored) + "，" +
           (p.state == JobState::Finished ? "已完成" : "未完成") + "，最近活动 " + LocalTime(p.lastActivity) +
           "\n";
    for (const HarvesterInfo& h : l.harvesters) {
      out += "  采集器 " + h.host + "（进程 " + std::to_string(h.pid) + "）：记录 " +
             std::to_string(h.records) + "，" + Rate(h.recordsPerSecond) + " 条/秒\n";
    }
    // Units still claimed: the job is not finished until they are done,
    // whoever holds them (a harvester that died keeps them until its lease
    // runs out or another harvester on its host finds it gone).
    for (const ClaimHolder& c : l.claims) {
      out += "  已认领 " + c.host + "（进程 " + std::to_string(c.pid) + "）：公司 " +
             std::to_string(c.entries) + " 家，列表 " + std::to_string(c.crawlUnits) + " 项，租约至 " +
             LocalTime(c.leaseUntil) + (c.gone ? "，已失效（其他采集器会接手）" : "") + "\n";
    }
  }
  return out;
}

int JobsCommand(const std::string& storeName) {
  std::string name = storeName;
  if (name.empty()) name = ChooseDataFolder(DataFolderInputs::FromProcess()).store;
  OpenedStore opened = OpenJobStore(name);
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.message.c_str());
    return opened.failure == StoreOpenFailure::BadInput ? kExitBadInput : kExitEngineFailed;
  }
  Result<std::vector<JobListing>> listings = opened.jobs->ListJobs();
  if (!listings.ok()) {
    std::fprintf(stderr, "无法读取任务列表（%s）：%s\n", opened.location.c_str(),
                 listings.status.reason.c_str());
    return kExitEngineFailed;
  }
  std::fputs(FormatJobs(listings.value, opened.location).c_str(), stdout);
  return kExitOk;
}

int InitPgStoreCommand(const std::string& url) {
  bool badInput = false;
  const std::string failure = CreatePgStoreAt(url, &badInput);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return badInput ? kExitBadInput : kExitEngineFailed;
  }
  std::string why;
  // Parsed already by CreatePgStoreAt; only the password-free form is shown.
  std::printf("已创建数据库中的表：%s\n", pg::Location(*pg::ParseUrl(url, &why)).c_str());
  return kExitOk;
}

}  // namespace nalvex::cli
