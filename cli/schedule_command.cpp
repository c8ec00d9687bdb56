/*
 * Puts the `schedule` command on the command line and carries out its subcommands:
 * AddScheduleCommand binds the options to one ScheduleArgs, and ScheduleCommand picks the branch
 * by the subcommand that was parsed. Adding, removing and listing hand the work to the schedule
 * functions and turn their answers into text and exit codes. A run saves its state as running,
 * starts the steps one after another as child processes that share one log, and saves the state
 * again with the result. A step's exit code, and for some codes its part of the log, decide
 * whether the next step starts.
 */
#include "cli/schedule_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/option_errors.h"
#include "cli/schedule_steps.h"
#include "cli/store_commands.h"
#include "jobs/clean_text.h"
#include "jobs/schedule_making.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/run_program.h"
#include "platform/scheduler.h"

namespace nalvex::cli {

namespace {

void Fail(const std::string& utf8) { platform::Printf(stderr, "%s\n", utf8.c_str()); }

// The waits for a directory out of reach: 5 s, doubling to 10 min, for at
// most 6 hours in all (then the run fails as the step did).
constexpr std::chrono::seconds kFirstRetry{5}, kLongestRetry{600}, kLongestWait{6 * 3600};

// A line of the run's own in its log, between the steps' output (each
// step appends to the same file, so nothing is held in a buffer here).
void Log(const std::string& log, const std::string& line) {
  // Binary mode keeps "\n" one byte on every platform, so byte offsets taken from the file's size
  // stay usable for reading it back.
  std::ofstream out(platform::FsPath(log), std::ios::binary | std::ios::app);
  out << "[" << LocalMinuteText(NowMs()) << "] " << line << "\n";
}

// The file's bytes from offset to its end; an empty string when the file cannot be opened. Run
// uses it to see only what one attempt of a step wrote.
std::string ReadFrom(const std::string& path, std::uintmax_t offset) {
  std::ifstream in(platform::FsPath(path), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A size that cannot be read counts as 0, so a ReadFrom that starts there takes the whole file.
std::uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(platform::FsPath(path), ec);
  return ec ? 0 : size;
}

// A command line for people to read in the log and in messages; the step itself is started from
// the argument list, not from this text. Empty arguments and those with a space or a quote are put
// in quotes: {"refresh", "a b"} becomes nalvex-cli refresh "a b".
std::string Words(const std::vector<std::string>& args) {
  std::string line = "nalvex-cli";
  for (const std::string& a : args)
    line += " " + (a.find_first_of(" \"'") == std::string::npos && !a.empty() ? Escaped(a)
                                                                              : "\"" + Escaped(a) + "\"");
  return line;
}

int Add(const ScheduleArgs& a, const ScheduleContext& context) {
  ScheduleRequest request;
  request.name = a.name;
  request.every = a.every;
  request.at = a.at;
  request.out = a.out;
  // The store is settled now, from the options, the environment or the data folder, because the
  // steps of a later run name the schedule's store with --store.
  request.store = StoreNameOrDefault(a.store, a.db);
  const ScheduleChange change = AddSchedule(context, request);
  if (!change.ok) {
    Fail(change.message);
    return change.badInput ? kExitBadInput : kExitEngineFailed;
  }
  platform::Printf(stdout, "%s\n", change.message.c_str());
  return kExitOk;
}

int Remove(const ScheduleArgs& a, const ScheduleContext& context) {
  const ScheduleChange change = RemoveSchedule(context, a.name);
  if (!change.ok) {
    Fail(change.message);
    return change.badInput ? kExitBadInput : kExitEngineFailed;
  }
  platform::Printf(stdout, "%s\n", change.message.c_str());
  return kExitOk;
}

int List(const ScheduleContext& context) {
  std::vector<std::string> problems;
  const std::vector<ScheduleListing> listings = ListSchedules(context, NowMs(), &problems);
  // Problems go to stderr and do not hide the schedules that could be read; they only turn the
  // exit code into a failure at the end.
  for (const std::string& p : problems) Fail(p);
  if (listings.empty()) {
    platform::Printf(stdout, "没有计划（数据文件夹 %s）\n", context.dataFolder.c_str());
    return problems.empty() ? kExitOk : kExitEngineFailed;
  }
  std::string text;
  for (const ScheduleListing& l : listings) {
    const Schedule& s = l.schedule;
    text += "计划 " + Escaped(s.name) + "：每 " + std::to_string(s.everyDays) + " 天 " +
            AtText(s.hour, s.minute) + "，导出到 " + Escaped(s.outDir) + "\n";
    text += "  下次运行：" + LocalMinuteText(l.nextMs) + "\n";
    text += "  上次运行：" + Escaped(l.lastRun) + "\n";
    if (!l.log.empty()) text += "  日志：" + Escaped(l.log) + "\n";
    if (l.state.last && !l.state.last->exportFile.empty())
      text += "  导出：" + Escaped(l.state.last->exportFile) + "\n";
    text += "  系统计划：" +
            (l.systemPlace.empty() ? std::string("没有（系统中找不到它的定时器或任务；删除后重新添加）")
                                   : Escaped(l.systemPlace)) +
            "\n";
  }
  platform::Write(stdout, text);
  return problems.empty() ? kExitOk : kExitEngineFailed;
}

// A step's exit code said as the run's result.
struct StepVerdict {
  // goOn tells Run whether the next step may start. It is separate from exitCode because a step
  // that left units missing has a nonzero code and still lets the run continue.
  bool goOn = false;
  int exitCode = kExitOk;
  std::string result;
};

// The order of the tests matters: a program that did not start has no exit code to judge, and the
// test for an unknown command must come before the last line, which would report the same code
// without the hint about the program's version. That hint depends on the wording nalvex-cli
// prints, so a change to those messages must be made here too.
StepVerdict Judge(const std::vector<std::string>& step, const platform::ProgramOutcome& outcome,
                  const std::string& output) {
  if (!outcome.started)
    return {false, kExitEngineFailed,
            "失败：无法运行 nalvex-cli（" + platform::ErrorText(outcome.error) + "）"};
  if (outcome.exitCode == kExitOk) return {true, kExitOk, {}};
  if (outcome.exitCode == kExitMissing) return {true, kExitMissing, "完成，有缺失"};
  // What an older nalvex-cli says of a command or option it does not have.
  if (outcome.exitCode == kExitBadInput &&
      (output.find("未知的命令") != std::string::npos || output.find("无法识别的参数") != std::string::npos))
    return {false, kExitBadInput, "失败：这个 nalvex-cli 不支持“" + Words(step) + "”（程序版本太旧？）"};
  // A negative exit code stands for an end by signal and is no code to pass on, so the run reports
  // an engine failure instead.
  if (outcome.exitCode < 0) return {false, kExitEngineFailed, "失败：“" + Words(step) + "”被信号终止"};
  return {false, outcome.exitCode, "失败：“" + Words(step) + "”退出码 " + std::to_string(outcome.exitCode)};
}

int Run(const ScheduleArgs& a, const ScheduleContext& context) {
  const ScheduleBook book(context.dataFolder);
  const std::optional<Schedule> schedule = book.Find(a.name);
  if (!schedule) {
    Fail("任务“" + Escaped(a.name) + "”没有计划（见 nalvex-cli schedule list）");
    return kExitBadInput;
  }
  ScheduleState state = book.State(a.name);
  const std::int64_t start = NowMs();
  // This comes before the log is made and the state is saved, so a timer that fires too early
  // leaves no trace in either.
  if (a.due && !IsDue(*schedule, state, start)) {
    platform::Printf(stdout, "计划 %s 未到运行的日子（下次：%s）\n", Escaped(a.name).c_str(),
                     LocalMinuteText(NextRunMs(*schedule, state, start)).c_str());
    return kExitOk;
  }
  std::string error;
  const std::string log = book.NewLogPath(a.name, start, &error);
  if (log.empty()) {
    Fail(error);
    return kExitEngineFailed;
  }
  // The record is saved twice: now as running, without an end, and after the steps with the
  // result. A run that is killed in between therefore leaves its start, process id and log path in
  // the state.
  ScheduleRunRecord run;
  run.startedMs = start;
  run.pid = platform::CurrentProcessId();
  run.scheduled = a.due;
  run.result = "正在运行";
  run.log = log;
  state.last = run;
  // Only a run with --due moves this time, so a run by hand is not recorded as a scheduled one. It
  // is set before the steps, whatever their result will be.
  if (a.due) state.lastScheduledMs = start;
  // No step starts unless the state could be written.
  if (const std::string bad = book.SaveState(a.name, state); !bad.empty()) {
    Fail(bad);
    return kExitEngineFailed;
  }

  StepInput input;
  input.schedule = &*schedule;
  // Built from the start time, so a run that goes on past midnight still exports to the file dated
  // by the day it began.
  input.exportFile = DatedExportPath(schedule->outDir, schedule->name, start);
  // Before the first good run there is no last success, and the time the schedule was made takes
  // its place.
  input.changedSince = LocalMomentText(state.lastSuccessMs > 0 ? state.lastSuccessMs : schedule->createdMs);
  const StepPlan plan = PlanFromEnvironment();
  Log(log, "计划运行开始：任务 " + Escaped(schedule->name) + (a.due ? "（由系统计划启动）" : "（手动启动）") +
               "，导出到 " + input.exportFile);
  platform::Printf(stdout, "计划运行：任务 %s，日志 %s\n", Escaped(schedule->name).c_str(), log.c_str());

  // Starts as success and is replaced only by a verdict that says something else, so it needs no
  // change when every step exits 0.
  StepVerdict total{true, kExitOk, "完成"};
  // When the last step (the export) began: the next run's --changed-since.
  std::int64_t lastStepAt = start;
  for (const std::vector<std::string>& step : ScheduledSteps(plan, input)) {
    // Taken before the first attempt, not after the waits: changes made while the export was
    // waiting for its turn then fall after this moment and are within the next run's range.
    lastStepAt = NowMs();
    Log(log, "运行：" + Words(step));
    std::vector<std::string> args = {context.cli};
    args.insert(args.end(), step.begin(), step.end());
    platform::ProgramOutcome outcome;
    std::string output;
    // A directory out of reach when a step starts ends that step at once
    // (nothing read); the run waits for it and tries again, as a job waits
    // for a directory that goes away in its middle.
    std::chrono::seconds waited{0}, pause = kFirstRetry;
    for (int attempt = 1;; ++attempt) {
      // Measured anew for each attempt, after the wait line was logged. That line contains the
      // very words searched for below, as does the output of the attempt before; reading from an
      // older offset would find them again and repeat a step for the wrong reason.
      const std::uintmax_t from = SizeOf(log);
      outcome = platform::RunProgram(args, log);
      output = ReadFrom(log, from);
      // Both the exit code and the message must match before a step is repeated; any other outcome
      // goes to Judge at once. The limit counts the pauses only, not the time the attempts take,
      // and starts from zero for each step.
      if (!outcome.started || outcome.exitCode != kExitNothingRead ||
          output.find("名录无法连接") == std::string::npos || waited >= kLongestWait)
        break;
      Log(log, "名录无法连接，" + std::to_string(pause.count()) + " 秒后重试（第 " + std::to_string(attempt) +
                   " 次等待，最多等 " + std::to_string(kLongestWait.count() / 3600) + " 小时）");
      std::this_thread::sleep_for(pause);
      waited += pause;
      // The pauses run 5, 10, 20, 40, 80, 160, 320 s and then stay at 600 s, since 640 is cut to
      // the longest one.
      pause = std::min(pause * 2, kLongestRetry);
    }
    const StepVerdict verdict = Judge(step, outcome, output);
    // A program that never started has no exit code worth logging, so the reason is written
    // instead.
    Log(log, outcome.started ? "退出码 " + std::to_string(outcome.exitCode) : verdict.result);
    // The steps after a failed one are skipped, so a failed refresh or search means no export in
    // this run.
    if (!verdict.goOn) {
      total = verdict;
      break;
    }
    // Missing units in one step are remembered through the good steps after it: when resume exits
    // 5 and the export 0, the run still ends with 5.
    if (verdict.exitCode != kExitOk) total = verdict;
  }
  // Exit codes alone are not enough: the run counts as good only if the export is there as a
  // regular file.
  const bool exported = total.goOn && platform::InfoOf(input.exportFile).regular;
  if (total.goOn && !exported)
    total = {false, kExitEngineFailed, "失败：没有写出导出文件 " + input.exportFile};
  // The result in a few words; the export has its own line.
  const std::string exportedText = exported ? "，导出 " + input.exportFile : std::string();
  Log(log, "计划运行结束：" + total.result + exportedText);

  run.endedMs = NowMs();
  run.exitCode = total.exitCode;
  run.result = total.result;
  run.exportFile = exported ? input.exportFile : std::string();
  state.last = run;
  // Moves on after a run with missing units too, since goOn holds there. After a failed run it
  // stays, so the next export reaches back to the last good one and skips nothing in between.
  if (total.goOn) state.lastSuccessMs = lastStepAt;
  // When the result cannot be saved the run reports a failure even if its steps went well, because
  // the next run would start from the old state.
  if (const std::string bad = book.SaveState(a.name, state); !bad.empty()) {
    Fail(bad);
    return kExitEngineFailed;
  }
  (total.goOn && total.exitCode == kExitOk
       ? platform::Printf(stdout, "%s%s\n", total.result.c_str(), exportedText.c_str())
       : platform::Printf(stderr, "%s%s（见日志 %s）\n", total.result.c_str(), exportedText.c_str(),
                          log.c_str()));
  return total.exitCode;
}

}  // namespace

// The options write straight into a, so it must outlive the parsing and be the same object that
// ScheduleCommand receives. The subcommands share fields such as name and dataDir, which works
// because just one of them may be given.
CLI::App* AddScheduleCommand(CLI::App& app, ScheduleArgs& a) {
  CLI::App* cmd = app.add_subcommand(
      "schedule",
      "按计划定期运行任务（由系统的定时器或任务计划程序启动），每次把新的和有变化的记录导出到带日期的文件");
  cmd->require_subcommand(1);
  a.add = cmd->add_subcommand("add", "为任务添加计划：每隔几天在某个时间运行，导出到 DIR/任务名-日期.csv");
  a.add->add_option("NAME", a.name, "任务名（见 nalvex-cli jobs）")->required();
  a.add->add_option("--every", a.every, "间隔天数加 d，如 7d（1d 到 365d）")->required();
  a.add->add_option("--at", a.at, "本地时间 时:分，如 02:00")->required();
  a.add->add_option("--out", a.out, "导出文件夹（须已存在且可写；默认：数据文件夹中的 exports）");
  CLI::Option* db = a.add->add_option("--db", a.db, "任务所在的数据库文件（默认：数据文件夹中的 data.mdb）");
  // --store and --db exclude each other, so the parser refuses a line with both and
  // StoreNameOrDefault need not choose between them here.
  a.add->add_option("--store", a.store, kStoreOptionHelp)->excludes(db);
  a.list = cmd->add_subcommand("list", "列出计划：下次运行、上次运行的结果和日志");
  a.remove = cmd->add_subcommand("remove", "删除任务的计划（连同系统中的定时器或任务）");
  a.remove->add_option("NAME", a.name, "任务名")->required();
  a.run = cmd->add_subcommand("run",
                              "现在运行任务的计划（系统计划启动的就是它）：刷新任务的公司、再次搜索新的公司，"
                              "把新的和有变化的导出到带日期的文件");
  a.run->add_option("NAME", a.name, "任务名")->required();
  a.run->add_flag("--due", a.due, "只在到了运行的日子时运行（系统计划用；手动运行不需要）");
  for (CLI::App* sub : {a.add, a.list, a.remove, a.run}) {
    sub->group("命令");
    sub->add_option("--data-dir", a.dataDir,
                    "数据文件夹（代替环境变量 NALVEX_DATA_DIR；系统计划运行时由它给出）");
    sub->footer(ExitCodesHelp());
  }
  cmd->footer(ExitCodesHelp());
  return cmd;
}

// Needs a ScheduleArgs that AddScheduleCommand has filled and the parser has read: the subcommand
// pointers are used without a null test.
int ScheduleCommand(const ScheduleArgs& a) {
  // The scheduler's run names its data folder; every step it starts finds it there too.
  if (!a.dataDir.empty()) platform::SetEnvironment("NALVEX_DATA_DIR", a.dataDir);
  // The timer runs the nalvex-cli that made it, by its absolute path.
  const ScheduleContext context = ScheduleContext::ForProcess(platform::ProgramPath());
  if (context.dataFolder.empty()) {
    Fail("找不到数据文件夹，计划无法保存");
    return kExitEngineFailed;
  }
  if (a.add->parsed()) return Add(a, context);
  if (a.list->parsed()) return List(context);
  if (a.remove->parsed()) return Remove(a, context);
  if (a.run->parsed()) return Run(a, context);
  return kExitBadInput;
}

}  // namespace nalvex::cli
