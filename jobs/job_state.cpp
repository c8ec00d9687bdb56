#include "jobs/job_state.h"

namespace nalvex {

std::string JobStateText(JobState state, const JobMissing& missing) {
  if (state != JobState::Finished) return "未完成";
  return missing.empty() ? "完成" : "完成，有缺失";
}

std::string JobStateText(const JobListing& listing, const OwnRun* own) {
  const JobProgress& p = listing.progress;
  if (own == nullptr || !own->running) {
    if (p.state == JobState::Finished) return JobStateText(p.state, listing.missing);
    // Any harvester with a live lease, this program's included.
    return listing.harvesters.empty() ? "未完成" : "正在采集";
  }
  // The run in hand: what it is doing now, after the word every program says.
  if (own->paused) return "正在采集（已暂停）";
  if (own->blocked) return "正在采集（名录拒绝访问，等待中）";
  if (own->directoryAway) return "正在采集（名录无法访问，等待中）";
  if (own->waitingForHours) return "正在采集（等待采集时段）";
  return "正在采集";
}

std::string SearchesDoneText(const JobProgress& progress) {
  return std::to_string(progress.searchesComplete) + "/" + std::to_string(progress.searchesTotal);
}

bool MayRetry(const JobListing& listing) {
  return listing.progress.state == JobState::Finished && !listing.missing.empty() && listing.harvesters.empty();
}

namespace {

enum class UnitKind { Search, Page, Entry };

// Why a unit failed, in a word or two.
std::string FailureText(std::int32_t fetchResult, UnitKind kind) {
  if (fetchResult >= 100 && fetchResult <= 999) return std::to_string(fetchResult);
  switch (fetchResult) {
    case 0:
      return "原因不明";
    case 1:  // read, but nothing usable in it
      return kind == UnitKind::Entry ? "页面中没有联系方式" : kind == UnitKind::Page ? "页面无法识别" : "没有页数";
    case -20:
    case -21:
      return "应答无法读取";
    case 12001:
      return "不支持的协议";
    case 12006:
      return "找不到主机";
    case 12007:
      return "无法连接";
    case 12028:
      return "超时";
    case 12052:
    case 12055:
    case 12056:
      return "连接中断";
    case 12063:
      return "页面过大";
    default:
      break;
  }
  if (fetchResult > 12000) return "网络错误 " + std::to_string(fetchResult - 12000);
  return "错误 " + std::to_string(fetchResult);
}

std::string MissingLine(const std::vector<MissingGroup>& groups, UnitKind kind) {
  const char* unit = kind == UnitKind::Entry ? " 家" : " 个";
  std::int64_t total = 0;
  std::string reasons;
  for (const MissingGroup& g : groups) {
    total += g.count;
    if (!reasons.empty()) reasons += "，";
    reasons += FailureText(g.fetchResult, kind) + " " + std::to_string(g.count) + unit;
    if (g.retries > 0) reasons += "（已重试 " + std::to_string(g.retries) + " 次）";
  }
  const char* what = kind == UnitKind::Entry  ? "家公司的联系页无法读取："
                     : kind == UnitKind::Page ? "个结果页无法读取："
                                              : "个搜索读不出页数，没有走完：";
  return std::to_string(total) + " " + what + reasons;
}

}  // namespace

std::string FetchFailureText(int fetchResult) { return FailureText(fetchResult, UnitKind::Page); }

std::vector<std::string> MissingLines(const JobMissing& missing) {
  std::vector<std::string> lines;
  if (!missing.searches.empty()) lines.push_back(MissingLine(missing.searches, UnitKind::Search));
  if (!missing.pages.empty()) lines.push_back(MissingLine(missing.pages, UnitKind::Page));
  // A record the store refused was read from its page: said apart from the
  // pages that could not be read.
  std::vector<MissingGroup> unread;
  std::int64_t refused = 0;
  for (const MissingGroup& g : missing.entries) {
    if (g.fetchResult == 0)
      refused += g.count;
    else
      unread.push_back(g);
  }
  if (!unread.empty()) lines.push_back(MissingLine(unread, UnitKind::Entry));
  if (refused > 0) lines.push_back(std::to_string(refused) + " 家公司的记录被数据库拒收");
  return lines;
}


}  // namespace nalvex
