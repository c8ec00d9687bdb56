// nalvex-cli: the command-line harvester.
//
//   nalvex-cli harvest --keyword TEXT [--keyword TEXT2 ...] [--keywords-file FILE]
//                      [--province NAME [--province NAME2 ...]] [--city NAME | --each-city]
//                      [--job NAME] [--skip-known] [--db FILE] [--out FILE]
//                      [--search-base URL] [--company-host HOST] [--pacing adaptive|normal|none]
//                      [--max-rate N] [--hours H-H]
//                      [--max-records N] [--max-seconds S] [--quiet] [--on-block wait|stop]
//   nalvex-cli resume NAME [--again] [--db FILE] [--out FILE] [...the same pacing, caps and output options]
//   nalvex-cli refresh NAME | --all [--seen-before DATE] [...the store, directory and pacing options of
//   resume]
//                      (cli/refresh_command.h)
//   nalvex-cli init-db FILE | postgresql://USER@HOST[:PORT]/DB
//   nalvex-cli jobs [NAME] [--delete [--with-records]] [--db FILE | --store FILE-OR-URL]
//   (harvest and resume also take --store FILE-OR-URL instead of --db; see cli/store_commands.h)
//   nalvex-cli regions [--province NAME]
//   nalvex-cli export [--db FILE | --store URL] --out FILE [filters...]  (cli/export_command.h)
//   nalvex-cli schedule add|list|remove|run ...  (cli/schedule_command.h)
//
// Arguments and output are UTF-8; the engine works in GBK.
#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/export_command.h"
#include "cli/harvest.h"
#include "cli/harvest_checks.h"
#include "cli/schedule_command.h"
#include "jobs/job_directory.h"
#include "jobs/job_searches.h"
#include "jobs/job_state.h"
#include "cli/option_errors.h"
#include "cli/refresh_command.h"
#include "cli/store_commands.h"
#include "core/gbk.h"
#include "core/region_catalogue.h"
#include "datadir/data_folder.h"
#include "datadir/program_settings.h"
#include "engine/pacer.h"
#include "export/export_formats.h"
#include "export/whole_file.h"
#include "jobs/clean_text.h"
#include "jobs/job_directory.h"
#include "jobs/job_searches.h"
#include "jobs/job_state.h"
#include "jobs/region_lookup.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/stop_signal.h"
#include "store/ado_database.h"
#include "store/open_store.h"

namespace {

using namespace nalvex;
using namespace nalvex::cli;

void Fail(const std::string& utf8) { platform::Printf(stderr, "%s\n", utf8.c_str()); }

// The parser's help, through the console writer like every other line.
int ShowHelp(const CLI::App& app, const CLI::Error& e) {
  std::ostringstream out, err;
  const int code = app.exit(e, out, err);
  platform::Write(stdout, out.str());
  platform::Write(stderr, err.str());
  return code;
}

// export with Ctrl-C: the export ends between two records; one that does
// not end within a second (inside a library's close of a big workbook)
// has its temporary files removed and the process ends there, the target
// as it was.
int Export(const ExportArgs& args) {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  platform::StopSignalWatcher watcher([&] {
    stop = true;
    std::unique_lock<std::mutex> lock(mutex);
    if (ended.wait_for(lock, std::chrono::milliseconds(800), [&] { return done; })) return;
    RemoveUnfinishedFiles();
    Fail("导出已中断，没有写出文件（" + args.out + " 保持原样）");
    std::fflush(stderr);
    std::_Exit(kExitEngineFailed);
  });
  const int rc = RunExport(args, &stop);
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ended.notify_all();
  return rc;
}

struct HarvestArgs {
  std::vector<std::string> keywords, provinces;
  // pacing empty: not given (a new job's is "adaptive"; a resumed job's its own).
  std::string keywordsFile, city, job, db, store, out, searchBase, companyHost, pacing, onBlock = "wait";
  double maxRate = 0;  // a whole number (checked)
  std::string hours;   // "22-07" (checked); empty: any hour
  bool eachCity = false, skipKnown = false, resume = false, retryFailed = false, again = false;
  double maxRecords = 0;  // a whole number (checked), read as a double so that 1e12 is taken
  double maxSeconds = 0;
  bool quiet = false;
};

int Harvest(const HarvestArgs& a) {
  HarvestOptions options;
  std::vector<std::string> typed = a.keywords;
  if (!a.keywordsFile.empty()) {
    std::string error;
    const std::optional<std::vector<std::string>> read = ReadKeywordsFile(a.keywordsFile, error);
    if (!read) {
      Fail(error);
      return kExitBadInput;
    }
    if (read->empty()) {
      Fail("关键字文件中没有关键字：" + a.keywordsFile);
      return kExitBadInput;
    }
    typed.insert(typed.end(), read->begin(), read->end());
  }
  if (!a.resume && typed.empty()) {
    Fail("请用 --keyword 或 --keywords-file 给出关键字。");
    return kExitBadInput;
  }
  for (const std::string& k : typed) {
    if (HasControlCharacter(k)) {
      Fail("关键字不能含有控制字符（换行、制表符、转义序列等）：" + Escaped(k));
      return kExitBadInput;
    }
    const std::optional<std::string> keyword = gbk::Utf8ToGbk(k);
    if (!keyword) {
      Fail("关键字“" + Escaped(k) + "”含有 GBK 无法表示的字符（或不是有效的 UTF-8）。");
      return kExitBadInput;
    }
    options.keywords.push_back(*keyword);
  }
  options.provinces = a.provinces;
  options.city = a.city;
  options.eachCity = a.eachCity;
  options.jobName = a.job;
  options.resume = a.resume;
  options.again = a.again;
  options.skipKnown = a.skipKnown;
  ApplyRunLine(options, {a.searchBase, a.companyHost, a.pacing, a.hours, a.onBlock, a.maxRate});
  options.retryFailed = a.retryFailed;
  // Without --store, --db or NALVEX_STORE the store is the data folder's,
  // made on first use.
  const std::string chosenStore = ChooseStoreName(a.store, a.db);
  const DataFolder data = CurrentDataFolder();
  options.settings.dataDir = data.RegionFolder();
  if (chosenStore.empty()) {
    std::string error;
    const PrepareOutcome prepared = PrepareDataFolder(data, &error);
    if (prepared == PrepareOutcome::Failed) {
      Fail(error);
      return kExitEngineFailed;
    }
    if (prepared == PrepareOutcome::Created && !a.quiet)
      platform::Printf(stderr, "已创建空的数据库：%s\n", data.store.c_str());
    options.settings.databaseFile = data.store;
  } else {
    options.settings.databaseFile = chosenStore;
  }
  options.outPath = a.out;
  options.maxRecords = static_cast<std::uint64_t>(a.maxRecords);
  options.maxSeconds = a.maxSeconds;
  options.progress = a.quiet                 ? ProgressMode::Quiet
                     : platform::IsTerminal(stderr) ? ProgressMode::Live
                                             : ProgressMode::Lines;

  HarvestRun run(std::move(options));
  // Ctrl-C and the system's stop: the harvest stops as the stop button
  // would; a second one ends the process at once.
  platform::StopSignalWatcher watcher([&run] { run.RequestStop(); });
  return run.Run();
}

int Regions(const std::string& province) {
  const DataFolder data = CurrentDataFolder();
  ProgramSettings settings = ProgramSettings::FromEnvironment();
  settings.dataDir = data.RegionFolder();
  const std::optional<std::vector<Province>> loaded = LoadRegionCatalogue(RegionCataloguePath(settings));
  if (!loaded) {
    Fail("无法读取地区目录 " + data.regionCatalogue + "。");
    return kExitEngineFailed;
  }
  const std::vector<Province>& provinces = *loaded;
  if (province.empty()) {
    for (const Province& p : provinces) platform::Printf(stdout, "%s\n", gbk::GbkToUtf8(p.name).c_str());
    return kExitOk;
  }
  std::vector<std::string> names;
  for (const Province& p : provinces) names.push_back(p.name);
  const int index = FindName(names, province);
  if (index < 0) {
    const std::vector<std::string> close = CloseMatches(names, province);
    Fail("未知的省份“" + province + "”。" +
         (close.empty() ? std::string("没有相近的省份。") : "相近的省份：" + JoinNames(close) + "。"));
    return kExitBadInput;
  }
  for (const std::string& c : provinces[static_cast<std::size_t>(index)].cities)
    platform::Printf(stdout, "%s\n", gbk::GbkToUtf8(c).c_str());
  return kExitOk;
}

// --pacing, --max-rate and --hours, the same for harvest and resume.
void AddPaceOptions(CLI::App& command, HarvestArgs& args, const std::string& pacingHelp) {
  command.add_option("--pacing", args.pacing, pacingHelp)->check(OneOf({"adaptive", "normal", "none"}));
  command
      .add_option("--max-rate", args.maxRate,
                  "每分钟最多请求这么多页（结果页和联系页合计，1 到 10^6 的整数）")
      ->check(CLI::Validator([](std::string& v) { return CheckCap(v, kMaxRateLimit, true); }, "整数"));
  command
      .add_option("--hours", args.hours,
                  "只在这些本地时间内采集，如 22-07（22:00 到次日 07:00）；其余时间任务等待，并显示何时继续")
      ->check(CLI::Validator(
          [](std::string& v) {
            return ParseHourWindow(v)
                       ? std::string()
                       : "“" + v +
                             "”不是采集时段：请写成两个整点，如 22-07（起 0 到 23，止 1 到 24，起止不同）";
          },
          "时段"));
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) then fails the write that passes it, as a
  // full disk does, and is reported as such (exit 1, no file left half
  // written) instead of ending the process without a word.
  platform::IgnoreFileSizeSignal();
  CLI::App app{"Nalvex 命令行采集器：按关键字（可限定省份、城市）从企业名录采集联系人，存入数据库并可导出。",
               "nalvex-cli"};
  UseChineseHelp(app);
  app.require_subcommand(1);
  // Where the data lives, told in --help and harvest --help.
  const DataFolder data = CurrentDataFolder();
  const std::string dataText = "数据文件夹：" + data.folder + "（默认数据库 " + data.store +
                               "，首次采集时自动创建；地区目录 " + data.regionCatalogue +
                               "）。环境变量 NALVEX_DATA_DIR 可另指数据文件夹。";
  const std::string exitCodes = ExitCodesHelp();
  app.footer(exitCodes + "\n环境变量 NALVEX_SEARCH_BASE、NALVEX_COMPANY_HOST 给出名录的地址，命令行选项优先。\n" +
             dataText);

  HarvestArgs h;
  CLI::App* harvest = app.add_subcommand(
      "harvest", "采集一次搜索，到搜索结束或达到上限为止（Ctrl-C 停止并保留已采集的记录）");
  harvest->add_option("--keyword", h.keywords, "搜索关键字（原样使用；可重复，每个关键字一组搜索）");
  harvest->add_option("--keywords-file", h.keywordsFile,
                      "关键字文件（UTF-8，每行一个，跳过空行和 # 开头的注释行），加在 --keyword 之后");
  CLI::Option* province = harvest->add_option(
      "--province", h.provinces, "省份，须是地区目录中的名称（见 regions；可重复，按给出的顺序）");
  CLI::Option* city = harvest->add_option("--city", h.city, "城市，须是每个所给省份的城市（需要 --province）")
                          ->needs(province);
  harvest->add_flag("--each-city", h.eachCity, "每个所给省份的每个城市各搜索一次（按地区目录的顺序）")
      ->needs(province)
      ->excludes(city);
  harvest->add_option("--job", h.job,
                      "任务名（默认自动生成并在开始时显示）；已有同名任务且搜索相同时继续它，搜索不同时拒绝");
  harvest->add_flag("--skip-known", h.skipKnown, "跳过数据库中任何任务已采集过的公司");
  CLI::Option* harvestDb = harvest->add_option(
      "--db", h.db, "存入的数据库文件（默认：数据文件夹中的 data.mdb，没有时自动创建，见下文）");
  harvest->add_option("--store", h.store, kStoreOptionHelp)->excludes(harvestDb);
  harvest->add_option("--out", h.out, "结束时导出到此文件，扩展名 " + ExportExtensionsText());
  harvest->add_option("--search-base", h.searchBase, "名录搜索主机的地址，如 http://127.0.0.1:8080");
  harvest->add_option("--company-host", h.companyHost, "名录的公司主机，如 127.0.0.1:8080");
  AddPaceOptions(*harvest, h,
                 "adaptive：从程序自己的节奏开始，名录拒绝访问时放慢、之后慢慢回升，停在名录容许的速度之下，"
                 "并记住这个节奏供下次使用（默认）；normal：程序自己的节奏（结果页后 2000/500 毫秒，"
                 "联系页后 50 毫秒）；none：不停顿，只可用于本机的名录（如示例名录），不可用于真实网站");
  harvest->add_option("--max-records", h.maxRecords, "采集到这么多条记录后停止（1 到 10^12 的整数）")
      ->check(CLI::Validator([](std::string& v) { return CheckCap(v, kMaxRecordsLimit, true); }, "整数"));
  harvest->add_option("--max-seconds", h.maxSeconds, "运行这么多秒后停止（大于 0，至多 10^7）")
      ->check(CLI::Validator([](std::string& v) { return CheckCap(v, kMaxSecondsLimit, false); }, "秒数"));
  harvest->add_flag("--quiet", h.quiet, "只输出错误");
  harvest
      ->add_option("--on-block", h.onBlock,
                   "名录拒绝访问时：wait 暂停并自动继续（默认），stop 停止搜索（退出码 4，可续采）")
      ->check(OneOf({"wait", "stop"}));
  harvest->footer(exitCodes + "\n" + dataText);

  HarvestArgs r;
  r.resume = true;
  CLI::App* resume = app.add_subcommand("resume", "继续一个没有完成的任务（任务名见开始时的显示）");
  resume->add_option("NAME", r.job, "任务名")->required();
  CLI::Option* resumeDb =
      resume->add_option("--db", r.db, "任务所在的数据库文件（默认：数据文件夹中的 data.mdb）");
  resume->add_option("--store", r.store, kStoreOptionHelp)->excludes(resumeDb);
  resume->add_option("--out", r.out, "结束时把整个任务的记录导出到此文件，扩展名 " + ExportExtensionsText());
  resume->add_option("--search-base", r.searchBase,
                     "名录搜索主机的地址（默认：任务记录的名录；给出不同的地址只用于这一次，并会提示）");
  resume->add_option("--company-host", r.companyHost, "名录的公司主机（默认：任务记录的）");
  AddPaceOptions(*resume, r, "adaptive、normal 或 none（只可用于本机的名录）；默认：任务记录的");
  resume->add_flag("--retry-failed", r.retryFailed,
                   "重试任务中全部失败的工作，包括 404（不给时只重试可能恢复的：超时、连接中断、5xx 等），"
                   "任务已完成时也可用");
  resume->add_flag("--again", r.again,
                   "再次搜索一个已完成的任务：从第一页起重新搜索它的每个搜索，只采集本任务还没有的公司"
                   "（已有的公司不再读取联系页），找出上次之后新出现的公司；任务还没有完成时照常继续");
  resume->add_option("--max-records", r.maxRecords, "采集到这么多条记录后停止（1 到 10^12 的整数）")
      ->check(CLI::Validator([](std::string& v) { return CheckCap(v, kMaxRecordsLimit, true); }, "整数"));
  resume->add_option("--max-seconds", r.maxSeconds, "运行这么多秒后停止（大于 0，至多 10^7）")
      ->check(CLI::Validator([](std::string& v) { return CheckCap(v, kMaxSecondsLimit, false); }, "秒数"));
  resume->add_flag("--quiet", r.quiet, "只输出错误");
  resume
      ->add_option("--on-block", r.onBlock,
                   "名录拒绝访问时：wait 暂停并自动继续（默认），stop 停止搜索（退出码 4，可续采）")
      ->check(OneOf({"wait", "stop"}));
  resume->footer(exitCodes + "\n" + dataText);

  std::string initPath;
  CLI::App* initDb = app.add_subcommand(
      "init-db", "用程序内置的表结构创建一个空的数据库（不覆盖已有文件），或在 PostgreSQL 数据库中建表");
  initDb->add_option("FILE", initPath, "要创建的数据库文件，或 postgresql://用户@主机[:端口]/数据库")
      ->required();
  initDb->footer(exitCodes);

  JobsArgs jobsArgs;
  CLI::App* jobs = app.add_subcommand(
      "jobs", "列出数据库中的任务（进度、记录数、状态、最近活动和正在采集的采集器），显示或删除一个任务");
  jobs->add_option("NAME", jobsArgs.name, "只显示这个任务：它的每个搜索的结果页和公司（已采集、失败、等待）");
  CLI::Option* jobsDbOption =
      jobs->add_option("--db", jobsArgs.db, "数据库文件（默认：数据文件夹中的 data.mdb）");
  jobs->add_option("--store", jobsArgs.store, kStoreOptionHelp)->excludes(jobsDbOption);
  CLI::Option* deleteOption =
      jobs->add_flag("--delete", jobsArgs.remove, "删除任务 NAME（它采集的记录保留在数据库中）");
  jobs->add_flag("--with-records", jobsArgs.withRecords, "与 --delete 同用：连同任务采集的记录一起删除")
      ->needs(deleteOption);
  jobs->footer(exitCodes);

  std::string regionProvince;
  CLI::App* regions = app.add_subcommand("regions", "列出地区目录中的省份，或某个省份的城市");
  regions->add_option("--province", regionProvince, "列出这个省份的城市");
  regions->footer(exitCodes);

  RefreshArgs refreshArgs;
  HarvestArgs refreshPace;  // --pacing, --max-rate, --hours as resume takes them
  CLI::App* refresh = app.add_subcommand(
      "refresh", "重新读取已采集公司的联系页，记下每家公司未变、有变化（哪些字段、旧值和新值）或已消失");
  refresh->add_option("NAME", refreshArgs.job, "刷新这个任务采集的公司");
  refresh->add_flag("--all", refreshArgs.all, "刷新数据库中全部任务采集的公司");
  refresh->add_option("--seen-before", refreshArgs.seenBefore,
                      "只刷新最近一次见到（采集或刷新时读到）早于这一天（YYYY-MM-DD，当地零点）的公司");
  CLI::Option* refreshDb =
      refresh->add_option("--db", refreshArgs.db, "数据库文件（默认：数据文件夹中的 data.mdb）");
  refresh->add_option("--store", refreshArgs.store, kStoreOptionHelp)->excludes(refreshDb);
  refresh->add_option("--search-base", refreshArgs.searchBase, "名录搜索主机的地址（默认：任务记录的名录）");
  refresh->add_option("--company-host", refreshArgs.companyHost, "名录的公司主机（默认：任务记录的）");
  AddPaceOptions(*refresh, refreshPace, "adaptive、normal 或 none（只可用于本机的名录）；默认：任务记录的");
  refresh->add_option("--max-seconds", refreshArgs.maxSeconds, "运行这么多秒后停止（大于 0，至多 10^7）")
      ->check(CLI::Validator([](std::string& v) { return CheckCap(v, kMaxSecondsLimit, false); }, "秒数"));
  refresh->add_flag("--quiet", refreshArgs.quiet, "只输出错误");
  refresh
      ->add_option("--on-block", refreshArgs.onBlock,
                   "名录拒绝访问时：wait 暂停并自动继续（默认），stop 停止刷新（退出码 4，可继续）")
      ->check(OneOf({"wait", "stop"}));
  refresh->footer(exitCodes + "\n" + dataText);

  ExportArgs exportArgs;
  CLI::App* exportCmd = AddExportCommand(app, exportArgs);

  ScheduleArgs scheduleArgs;
  CLI::App* scheduleCmd = AddScheduleCommand(app, scheduleArgs);

  // CLI11 would only say that a command is missing.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string command = argv[1];
    if (command != "harvest" && command != "resume" && command != "init-db" && command != "regions" &&
        command != "export" && command != "jobs" && command != "refresh" && command != "schedule") {
      Fail("未知的命令“" + command +
           "”：可用的命令是 harvest、resume、refresh、init-db、jobs、regions、export、schedule（见 nalvex-cli "
           "--help）。");
      return kExitBadInput;
    }
  }

  for (CLI::App* command : app.get_subcommands({})) command->group("命令");
  ChineseHelpGroups(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return ShowHelp(app, e);
  } catch (const CLI::CallForAllHelp& e) {
    return ShowHelp(app, e);
  } catch (const CLI::ParseError& e) {
    // The command being read when the parser gave up, for the pointer to its help.
    std::string command;
    for (const CLI::App* sub : app.get_subcommands({}))
      if (sub->parsed()) {
        command = sub->get_name();
        for (const CLI::App* inner : sub->get_subcommands({}))
          if (inner->parsed()) command += " " + inner->get_name();
      }
    Fail(ParseErrorText(e, command, std::vector<std::string>(argv + 1, argv + argc)));
    return kExitBadInput;
  }

  if (harvest->parsed()) return Harvest(h);
  if (resume->parsed()) return Harvest(r);
  if (initDb->parsed()) return InitStoreCommand(initPath);
  if (jobs->parsed()) {
    if (jobsArgs.remove && jobsArgs.name.empty()) {
      Fail("--delete 需要任务名：nalvex-cli jobs --delete NAME");
      return kExitBadInput;
    }
    return JobsCommand(jobsArgs);
  }
  if (regions->parsed()) return Regions(regionProvince);
  if (exportCmd->parsed()) return Export(exportArgs);
  if (refresh->parsed()) {
    refreshArgs.pacing = refreshPace.pacing;
    refreshArgs.maxRate = refreshPace.maxRate;
    refreshArgs.hours = refreshPace.hours;
    return RunRefresh(refreshArgs);
  }
  if (scheduleCmd->parsed()) return ScheduleCommand(scheduleArgs);
  return kExitBadInput;
}
