/*
 * Checks what the user typed before a harvest and words what went wrong after it. Each check
 * returns an empty string for acceptance, otherwise a finished UTF-8 message, so a caller tests
 * the result with empty(). On the reporting side, missing work arrives grouped by fetch result;
 * each group becomes a short reason, and the reasons are joined behind a total. Nothing is kept
 * between calls, and only the refusal printer writes output itself.
 */
#include "cli/harvest_outcome.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cli/clean_text.h"
#include "export/whole_file.h"
#include "platform/console.h"

namespace nalvex::cli {

std::string CheckCap(const std::string& text, double limit, bool whole) {
  // strtod takes "nan", "inf" and hexadecimal forms; each is judged by value.
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  const double value = std::strtod(begin, &end);
  // The whole text must be consumed: "5x" stops at the x and is refused.
  if (text.empty() || end == begin || *end != '\0') return "“" + text + "”不是数字";
  if (!std::isfinite(value) || errno == ERANGE) return "“" + text + "”不是有限的数";
  // nan must be gone by here: it compares false with both 0 and limit, so it would pass these two
  // tests.
  if (value <= 0) return "“" + text + "”必须大于 0";
  if (value > limit) {
    char max[32];
    std::snprintf(max, sizeof max, "%.0f", limit);
    return "“" + text + "”太大，最大为 " + max;
  }
  // Judged by value, not spelling: "1e3" and "5.0" are whole, "2.5" is not.
  if (whole && value != std::floor(value)) return "“" + text + "”必须是整数";
  return {};
}

std::string CheckExportTarget(const std::string& out, const std::string& storePath) {
  // An empty out names no export file, so there is nothing to compare with the store.
  if (out.empty() || !ExportTargetIsStore(out, storePath)) return {};
  return "导出文件 " + out + " 就是数据库 " + storePath +
         "（或它的 -wal、-shm、-journal 文件），不会覆盖它。";
}

namespace {

// HOST[:PORT]: letters, digits, '-', '.', or a bracketed IPv6 address; a
// port of 1-65535.
bool IsHostAndPort(const std::string& text) {
  std::string host = text, port;
  const std::size_t colon = text.rfind(':');
  // A ']' after the last colon means that colon is inside the address: "[::1]" stays whole, while
  // "[::1]:8080" splits into "[::1]" and "8080".
  if (colon != std::string::npos && text.find(']', colon) == std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // Digits only, because strtol would also take a sign or leading blanks; at most five, so the
    // value always fits a long.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const long n = std::strtol(port.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return false;
  }
  if (host.empty()) return false;
  if (host.front() == '[') return host.back() == ']' && host.find_first_not_of("0123456789abcdefABCDEF:.[]") == std::string::npos;
  // A colon is not in this set, so an unbracketed "::1", split into ":" and "1", is refused here.
  return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
             std::string::npos &&
         host.front() != '.' && host.front() != '-';
}

}  // namespace

std::string CheckDirectory(const Settings& settings) {
  const std::string& base = settings.searchBase;
  const std::string scheme = "http://";
  // A prefix test, case-sensitive; without the scheme rest stays empty, which the test below
  // refuses.
  std::string rest = base.rfind(scheme, 0) == 0 ? base.substr(scheme.size()) : std::string();
  const std::string host = rest.substr(0, rest.find('/'));
  // IsHostAndPort sees only the part before the first '/', so blanks and control characters are
  // looked for in the whole base, path included.
  if (rest.empty() || !IsHostAndPort(host) || base.find_first_of(" \t\r\n\x7f") != std::string::npos ||
      HasControlCharacter(base))
    return "名录地址“" + Escaped(base) + "”无效：--search-base（或 NALVEX_SEARCH_BASE）应为 http://主机[:端口]，" +
           "如 http://127.0.0.1:8080。";
  if (!IsHostAndPort(settings.companyHost))
    return "公司主机“" + Escaped(settings.companyHost) + "”无效：--company-host（或 NALVEX_COMPANY_HOST）应为 " +
           "主机[:端口]，不带 http:// 和路径，如 127.0.0.1:8080。";
  return {};
}

bool NothingRead(const HarvestCounters& counters) {
  return counters.resultPages > 0 && counters.pagesRead == 0;
}

std::string JobStateText(JobState state, const JobMissing& missing) {
  if (state != JobState::Finished) return "未完成";
  return missing.empty() ? "完成" : "完成，有缺失";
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
  // Codes above 12000 without wording of their own show their offset: 12030 gives "网络错误 30".
  if (fetchResult > 12000) return "网络错误 " + std::to_string(fetchResult - 12000);
  return "错误 " + std::to_string(fetchResult);
}

// Groups must not be empty, or the line would report a total of 0 with no reasons; MissingLines
// checks this before each call.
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

std::vector<std::string> MissingLines(const JobMissing& missing) {
  std::vector<std::string> lines;
  if (!missing.searches.empty()) lines.push_back(MissingLine(missing.searches, UnitKind::Search));
  if (!missing.pages.empty()) lines.push_back(MissingLine(missing.pages, UnitKind::Page));
  // A record the store refused was read from its page: said apart from the
  // pages that could not be read.
  std::vector<MissingGroup> unread;
  std::int64_t refused = 0;
  for (const MissingGroup& g : missing.entries) {
    // For entries, result 0 marks a store refusal, so it never reaches FailureText, whose wording
    // for 0 serves searches and pages.
    if (g.fetchResult == 0)
      refused += g.count;
    else
      unread.push_back(g);
  }
  if (!unread.empty()) lines.push_back(MissingLine(unread, UnitKind::Entry));
  if (refused > 0) lines.push_back(std::to_string(refused) + " 家公司的记录被数据库拒收");
  return lines;
}

void PrintRefusals(std::FILE* to, const std::map<std::string, std::uint64_t>& refusals,
                   const std::string& storeLocation) {
  // The map is ordered by reason, so the lines come out sorted by its text; an empty map prints
  // nothing.
  for (const auto& [reason, count] : refusals)
    platform::Printf(to, "数据库 %s 拒收了 %llu 条记录：%s\n", storeLocation.c_str(),
                 static_cast<unsigned long long>(count), reason.c_str());
}

}  // namespace nalvex::cli
