#include "cli/export_command.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string_view>

#include "cli/harvest.h"
#include "cli/option_errors.h"
#include "cli/out_target.h"
#include "cli/store_commands.h"
#include "export/export_writer.h"
#include "export/store_export.h"
#include "export/whole_file.h"
#include "platform/console.h"
#include "store/export_log.h"
#include "store/open_store.h"

namespace nalvex::cli {

namespace {

void Fail(const std::string& utf8) { platform::Printf(stderr, "%s\n", utf8.c_str()); }

}  // namespace

// Gives local midnight of the day in milliseconds since 1970, or nothing for a bad date. At UTC+8,
// 2026-01-31 gives 1769788800000.
std::optional<std::int64_t> ParseDay(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // With digits in all eight places, the stoi calls below cannot throw.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  std::tm day{};
  day.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  day.tm_mon = std::stoi(text.substr(5, 2)) - 1;
  day.tm_mday = std::stoi(text.substr(8, 2));
  // Lets mktime work out whether daylight saving time applies on that day.
  day.tm_isdst = -1;
  // mktime rewrites day in place, so the fields are kept for comparison: 2026-02-30 comes back as
  // March 2.
  const int year = day.tm_year, month = day.tm_mon, mday = day.tm_mday;
  const std::time_t t = std::mktime(&day);
  // mktime moves an impossible day (02-30) on; such a day is refused.
  if (t == static_cast<std::time_t>(-1) || day.tm_year != year || day.tm_mon != month || day.tm_mday != mday)
    return std::nullopt;
  return static_cast<std::int64_t>(t) * 1000;
}

std::optional<std::int64_t> ParseMoment(const std::string& text) {
  if (text.size() <= 10) return ParseDay(text);
  // YYYY-MM-DDTHH:MM:SS.mmm, each part after the minutes optional.
  static constexpr std::string_view kShape = "0000-00-00T00:00:00.000";
  if (text.size() != 16 && text.size() != 19 && text.size() != 23) return std::nullopt;
  for (std::size_t i = 10; i < text.size(); ++i)
    if (kShape[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return std::nullopt;
  const std::optional<std::int64_t> day = ParseDay(text.substr(0, 10));
  const int hour = std::stoi(text.substr(11, 2)), minute = std::stoi(text.substr(14, 2));
  const int second = text.size() >= 19 ? std::stoi(text.substr(17, 2)) : 0;
  const int milli = text.size() == 23 ? std::stoi(text.substr(20, 3)) : 0;
  if (!day || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // Through mktime again: a day on which the clocks change is not 24 hours.
  const std::time_t midnight = static_cast<std::time_t>(*day / 1000);
  std::tm at{};
#ifdef _WIN32
  localtime_s(&at, &midnight);
#else
  localtime_r(&midnight, &at);
#endif
  at.tm_hour = hour;
  at.tm_min = minute;
  at.tm_sec = second;
  at.tm_isdst = -1;
  const std::time_t t = std::mktime(&at);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t) * 1000 + milli;
}

CLI::App* AddExportCommand(CLI::App& app, ExportArgs& a) {
  CLI::App* cmd = app.add_subcommand("export", "把数据库中的记录导出到文件（不改动已存的记录；每次导出记在数据库中，供 --new 使用）");
  CLI::Option* db = cmd->add_option("--db", a.db, "读取的数据库文件（默认：数据文件夹中的 data.mdb）");
  cmd->add_option("--store", a.store, "读取的数据库：postgresql://用户@主机[:端口]/库名，或数据库文件")
      ->excludes(db);
  cmd->add_option("--out", a.out, "导出到此文件，格式按扩展名：" + ExportExtensionsText() + "（.vcf 为手机通讯录名片）")
      ->required();
  CLI::Option* job = cmd->add_option("--job", a.job, "只导出这个任务采集的记录");
  cmd->add_option("--keyword", a.keyword, "只导出用这个关键字搜索采集的记录");
  cmd->add_option("--since", a.since, "只导出这一天（本地时间 0 点）起存入的记录，格式 YYYY-MM-DD");
  cmd->add_option(
      "--changed-since", a.changedSince,
      "只导出这一天（本地时间 0 点）起刷新时发现有变化的公司（当前的值；工作簿中变化的单元格标为黄色），"
      "格式 YYYY-MM-DD");
  cmd->add_option("--gone-since", a.goneSince,
                  "只导出这一天（本地时间 0 点）起刷新时发现已消失的公司（最后的值），格式 YYYY-MM-DD");
  cmd->add_flag("--last-run", a.lastRun,
                "只导出任务最近一次运行（新建的任务，或 resume --again 再次搜索）首次存入的公司；"
                "与 --changed-since 同用时，导出其中之一即可的公司（新的和有变化的）")
      ->needs(job);
  cmd->add_flag("--unique", a.unique,
                "每家公司只保留一行（公司名相同且手机相同，无手机时电话相同），保留最近存入的");
  cmd->add_flag("--mobile-only", a.mobileOnly, "只导出有有效大陆手机号码的记录");
  cmd->add_flag("--new", a.onlyNew, "只导出新记录：以前用同样的筛选条件导出过的记录不再导出");
  cmd->add_option("--split-rows", a.splitRows, "每个文件最多这么多条记录，分成 名称-001、名称-002…… 多个文件")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // Checked on the text: the conversion would take a number past
            // the largest as the largest.
            errno = 0;
            char* end = nullptr;
            const long long n = v.empty() || v[0] < '0' || v[0] > '9' ? 0 : std::strtoll(v.c_str(), &end, 10);
            if (end == nullptr || *end != '\0' || errno == ERANGE || n < 1)
              return "“" + v + "”不是 1 到 " + std::to_string(std::numeric_limits<std::int64_t>::max()) +
                     " 的整数";
            return {};
          },
          "正整数"));
  cmd->add_option("--phones", a.phones,
                  "as-is：号码按原样（默认）；e164：另加三列标准格式的号码（手机列只有大陆手机号码，"
                  "写在手机栏的固定电话归入电话列）")
      ->check(OneOf({"as-is", "e164"}));
  cmd->add_option("--encoding", a.encoding, "CSV 与 TXT 的编码：gbk（默认）或 utf-8-bom")
      ->check(OneOf({"gbk", "utf-8-bom"}));
  cmd->footer(
      "没有任务的旧记录没有任务、关键字和存入时间，使用 --job、--keyword 或 --since 时不导出。\n"
      "每次导出都记在数据库中（时间、筛选条件、导出了哪些记录），供 --new 使用；记录本身不会被改动。\n" +
      ExitCodesHelp());
  return cmd;
}

int RunExport(const ExportArgs& a, const std::atomic<bool>* stop) {
  StoreExportOptions options;
  options.stop = stop;
  options.format.format = ExportKindFor(a.out);
  if (options.format.format == ExportKind::None) {
    Fail("无法识别导出文件的扩展名：" + a.out + "（应为 " + ExportExtensionsText() + "）");
    return kExitBadInput;
  }
  options.format.splitRows = a.splitRows;
  options.onlyNew = a.onlyNew;
  options.format.encoding = a.encoding == "utf-8-bom" ? ExportEncoding::Utf8Bom : ExportEncoding::Gbk;
  options.format.phones = a.phones == "e164" ? PhoneStyle::E164 : PhoneStyle::AsIs;
  options.unique = a.unique;
  options.mobileOnly = a.mobileOnly;
  options.filter.job = a.job;
  options.filter.keyword = a.keyword;
  options.filter.lastRun = a.lastRun;
  if (!a.since.empty()) {
    options.filter.storedSince = ParseDay(a.since);
    if (!options.filter.storedSince) {
      Fail("日期“" + a.since + "”无效：应为 YYYY-MM-DD，如 2026-01-31");
      return kExitBadInput;
    }
  }

  for (const auto& [text, day] : {std::pair{&a.changedSince, &options.filter.changedSince},
                                  std::pair{&a.goneSince, &options.filter.goneSince}}) {
    if (text->empty()) continue;
    *day = ParseMoment(*text);
    if (!*day) {
      Fail("日期“" + *text + "”无效：应为 YYYY-MM-DD，如 2026-01-31（或加上时间，如 2026-01-31T08:30）");
      return kExitBadInput;
    }
  }

  if (const std::string bad = CheckOutTarget(a.out); !bad.empty()) {
    Fail(bad);
    return kExitBadInput;
  }

  // The store: a URL, a file (--store, --db, NALVEX_STORE), or the data
  // folder's data.mdb; opened as every command opens it, only to read.
  const std::string source = StoreNameOrDefault(a.store, a.db);
  if (const std::string bad = CheckStoreFile(source); !bad.empty()) {
    Fail(bad);
    return kExitBadInput;
  }
  if (!IsStoreUrl(source) && ExportTargetIsStore(a.out, source)) {
    Fail("导出文件不能是数据库本身：" + a.out);
    return kExitBadInput;
  }
  OpenedReader opened = OpenStoreReader(source);
  if (!opened.ok()) {
    Fail(opened.message);
    return opened.failure == StoreOpenFailure::BadInput ? kExitBadInput : kExitEngineFailed;
  }

  // Every export is remembered; one of what is new cannot be made without
  // knowing what went before.
  Result<std::unique_ptr<ExportLog>> log = OpenExportLog(source);
  if (!log.ok() && a.onlyNew) {
    Fail(log.status.reason);
    return kExitEngineFailed;
  }
  options.log = log.ok() ? log.value.get() : nullptr;

  const StoreExportResult result = ExportStoredRecords(*opened.reader, a.out, options);
  if (result.read.code == StatusCode::NotFound) {
    Fail(result.read.reason);
    return kExitBadInput;
  }
  if (!result.ok()) {
    Fail(result.file.message.empty() ? result.read.reason : result.file.message);
    return kExitEngineFailed;
  }
  if (result.files.size() > 1)
    platform::Printf(stdout, "已导出 %lld 条记录到 %zu 个文件：%s … %s\n", static_cast<long long>(result.file.records),
                result.files.size(), result.files.front().c_str(), result.files.back().c_str());
  else
    platform::Printf(stdout, "已导出 %lld 条记录到 %s\n", static_cast<long long>(result.file.records),
                result.files.empty() ? a.out.c_str() : result.files.front().c_str());
  // The file is whole, but a workbook cell holds only so much.
  for (const std::string& note : ExportNotes(result.file)) Fail(note);
  const Status& remembered = log.ok() ? result.remembered : log.status;
  if (!remembered.ok()) {
    // The file is in place; only the memory of it is missing, so a later
    // --new would export these records again.
    Fail("注意：" + remembered.reason + "（以后用 --new 导出时，这些记录会再导出一次）");
    if (a.onlyNew) return kExitEngineFailed;
  }
  return kExitOk;
}

}  // namespace nalvex::cli
