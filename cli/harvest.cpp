#include "cli/harvest.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/region_lookup.h"
#include "core/gbk.h"
#include "engine/search_engine.h"
#include "export/export_table.h"
#include "store/ado_database.h"
#include "web/web_access.h"

namespace nalvex::cli {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ProvinceNames(const std::vector<Province>& provinces) {
  std::vector<std::string> names;
  names.reserve(provinces.size());
  for (const Province& p : provinces) names.push_back(p.name);
  return names;
}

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
// opened; fills request (the region names as the catalogue spells them).
int HarvestRun::Prepare(SearchRequest& request) {
  namespace fs = std::filesystem;
  if (options.keyword.empty()) {
    Error("关键字不能为空！");
    return kExitBadInput;
  }
  if (!options.city.empty() && options.province.empty()) {
    Error("--city 需要同时给出 --province。");
    return kExitBadInput;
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
  }

  request.keyword = options.keyword;
  if (!options.province.empty()) {
    const std::optional<std::vector<Province>> provinces =
        LoadRegionCatalogue(RegionCataloguePath(options.settings));
    if (!provinces) {
      Error("无法读取地区目录 add.dat，不能按省份或城市搜索。");
      return kExitBadInput;
    }
    const std::vector<std::string> names = ProvinceNames(*provinces);
    const int province = FindName(names, options.province);
    if (province < 0) {
      const std::vector<std::string> close = CloseMatches(names, options.province);
      std::string message = "未知的省份“" + options.province + "”。";
      message += close.empty() ? "没有相近的省份；" : "相近的省份：" + JoinNames(close) + "。";
      Error(message + "运行 nalvex-cli regions 可列出全部省份。");
      return kExitBadInput;
    }
    const Province& p = (*provinces)[static_cast<std::size_t>(province)];
    request.province = p.name;
    if (!options.city.empty()) {
      const int city = FindName(p.cities, options.city);
      if (city < 0) {
        const std::vector<std::string> close = CloseMatches(p.cities, options.city);
        std::string message = options.province + "没有城市“" + options.city + "”。";
        message += close.empty() ? "没有相近的城市。" : "相近的城市：" + JoinNames(close) + "。";
        const std::vector<std::string> elsewhere = ProvincesWithCity(*provinces, options.city);
        if (!elsewhere.empty()) message += "“" + options.city + "”属于：" + JoinNames(elsewhere) + "。";
        Error(message + "运行 nalvex-cli regions --province " + options.province + " 可列出它的城市。");
        return kExitBadInput;
      }
      request.city = p.cities[static_cast<std::size_t>(city)];
    }
  }

  const std::string& db = options.settings.databaseFile;
  std::error_code ec;
  if (!fs::exists(db, ec)) {
    Error("数据库文件不存在：" + db + "\n请先创建一个空的数据库：nalvex-cli init-db " + db);
    return kExitBadInput;
  }

  return kExitOk;
}

int HarvestRun::Run() {
  SearchRequest request;
  int rc = Prepare(request);
  if (rc != kExitOk) return rc;

  const std::string& db = options.settings.databaseFile;
  SqliteStore::Opened opened = SqliteStore::Open(db);
  if (!opened.store) {
    Error(opened.message);
    return kExitEngineFailed;
  }
  // Made here, on the main thread, before any worker exists (libcurl's
  // process set-up).
  DUZI::CWebAccess web;
  CSearchEngine engine(options.settings, web, *opened.store);
  engine.SetListener(&monitor);

  started = Clock::now();
  if (engine.Start(request) != StartResult::Started) {
    Error("无法启动搜索线程，搜索已停止。");
    return kExitEngineFailed;
  }

  Loop(engine);
  // Every record that reached the store is delivered before the workers go.
  engine.StopKeepingRecords();
  stats.counters = monitor.Counters();
  stats.records = engine.CollectedRecords().size();
  stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();

  if (!options.outPath.empty()) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The export reports nothing; a file that is there afterwards is this
    // export's own.
    fs::remove(options.outPath, ec);
    ExportRecords(engine.CollectedRecords(), options.outPath);
    if (!fs::is_regular_file(options.outPath, ec)) {
      Error("无法写入导出文件：" + options.outPath + "（" + std::to_string(stats.records) +
            " 条记录已存入数据库 " + options.settings.databaseFile + "）");
      rc = kExitEngineFailed;
    }
  }

  // Stopped on a block: the records so far are stored and exported, the
  // rest can be harvested later.
  if (rc == kExitOk && stats.reason == StopReason::Blocked) rc = kExitBlocked;

  if (options.progress != ProgressMode::Quiet) {
    ShowProgress(true);
    const HarvestCounters& c = stats.counters;
    const double rate = stats.seconds > 0 ? static_cast<double>(stats.records) / stats.seconds : 0;
    std::fprintf(options.errors,
                 "%s：结果页 %llu（有结果 %llu），排队公司 %llu，采集记录 %llu，联系页失败 %llu，"
                 "用时 %.1f 秒，平均 %.1f 条/秒\n",
                 ReasonText(stats.reason), static_cast<unsigned long long>(c.resultPages),
                 static_cast<unsigned long long>(c.productivePages),
                 static_cast<unsigned long long>(c.companiesQueued),
                 static_cast<unsigned long long>(stats.records),
                 static_cast<unsigned long long>(c.contactsFailed), stats.seconds, rate);
    if (c.resultPages == 0 && stats.reason == StopReason::Finished)
      std::fprintf(options.errors, "没有读到任何结果页：目录无法访问，或这次搜索没有结果。\n");
    std::fprintf(options.errors, "数据库：%s\n", options.settings.databaseFile.c_str());
    if (!options.outPath.empty() && (rc == kExitOk || rc == kExitBlocked))
      std::fprintf(options.errors, "导出：%s（%llu 条记录）\n", options.outPath.c_str(),
                   static_cast<unsigned long long>(stats.records));
  }
  return rc;
}

// Waits on the monitor; every record notification is handled as the window
// handles it (DeliverPending), so the collected records follow the store.
void HarvestRun::Loop(CSearchEngine& engine) {
  const Clock::time_point deadline = options.maxSeconds > 0
                                         ? started + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(options.maxSeconds))
                                         : Clock::time_point::max();
  Clock::duration period = Clock::duration::zero();
  if (options.progress == ProgressMode::Live) period = std::chrono::milliseconds(250);
  if (options.progress == ProgressMode::Lines) period = options.linePeriod;
  Clock::time_point nextTick = period > Clock::duration::zero() ? started + period : Clock::time_point::max();

  std::uint64_t seen = 0;
  std::uint64_t delivered = 0;
  for (;;) {
    // A far time rather than time_point::max(): the wait converts it.
    const Clock::time_point far = Clock::now() + std::chrono::hours(1);
    seen = monitor.WaitForEvent(seen, std::min({deadline, nextTick, far}));

    const std::uint64_t posted = monitor.Counters().recordsPosted;
    if (posted > delivered) {
      engine.DeliverPending();
      delivered = posted;
    }
    if (monitor.StopRequested()) {
      stats.reason = StopReason::Interrupted;
      return;
    }
    if (StopsOnBlock(options.onBlock, monitor.Block())) {
      stats.reason = StopReason::Blocked;
      return;
    }
    if (options.maxRecords > 0 && engine.CollectedRecords().size() >= options.maxRecords) {
      stats.reason = StopReason::MaxRecords;
      return;
    }
    // The crawl has walked its pages and the harvester has drained the
    // queue: nothing more can come.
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
      stats.records = engine.CollectedRecords().size();
      stats.seconds = std::chrono::duration<double>(now - started).count();
      ShowProgress(false);
      nextTick = now + period;
    }
  }
}

void HarvestRun::ShowProgress(bool final) {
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
  if (options.progress == ProgressMode::Live) {
    std::fprintf(options.errors, "\r结果页 %llu | 排队 %llu | 采集 %llu | 失败 %llu | %.1f 条/秒\x1b[K",
                 static_cast<unsigned long long>(c.resultPages),
                 static_cast<unsigned long long>(c.companiesQueued),
                 static_cast<unsigned long long>(stats.records),
                 static_cast<unsigned long long>(c.contactsFailed), rate);
    liveLineShown = true;
  } else {
    std::fprintf(options.errors, "[%.0f 秒] 结果页 %llu，排队 %llu，采集 %llu，失败 %llu，%.1f 条/秒\n",
                 stats.seconds, static_cast<unsigned long long>(c.resultPages),
                 static_cast<unsigned long long>(c.companiesQueued),
                 static_cast<unsigned long long>(stats.records),
                 static_cast<unsigned long long>(c.contactsFailed), rate);
  }
  std::fflush(options.errors);
}

}  // namespace nalvex::cli
