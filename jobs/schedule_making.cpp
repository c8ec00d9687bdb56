/*
 * Keeps the two halves of a schedule in step: the definition in ScheduleBook and the task in the
 * system's scheduler. AddSchedule checks the request, saves the definition, then installs the
 * task, and tries to put the earlier pair back when the install fails. RemoveSchedule works the
 * other way round, task first. ScheduleId of the job's name leads to both halves, and the task's
 * command carries the name itself back to nalvex-cli.
 */
#include "jobs/schedule_making.h"

#include <filesystem>
#include <fstream>

#include "datadir/data_folder.h"
#include "jobs/clean_text.h"
#include "jobs/job_store_opening.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "store/open_store.h"

namespace nalvex {

namespace {

namespace fs = std::filesystem;

// Sets badInput, which tells a request turned down from a step that failed; those return {false,
// false, ...}.
ScheduleChange Refused(std::string message) { return {false, true, std::move(message)}; }

// An empty path stays empty; a slash added to it would name the root.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

// A scheduled run need not start in this process's directory, so a relative path is settled now:
// exports/a given in /home/u is kept as /home/u/exports/a. If that fails, the path is kept as
// typed.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path made = fs::absolute(platform::FsPath(path), ec);
  return ec ? path : platform::Utf8(made.lexically_normal().generic_u8string());
}

// The job in its store, read only to see that it is there.
std::string CheckJob(const std::string& store, const std::string& name) {
  // A missing file is reported before the open, whose message would advise creating an empty
  // database, and that could not hold the job either.
  if (!IsStoreUrl(store) && !platform::InfoOf(store).regular) return "数据库不存在：" + store;
  JobsStore opened = OpenStoreOfJobs(store);
  if (!opened.ok()) return opened.message;
  Result<std::optional<Job>> job = opened.jobs->FindJob(name);
  // FindJob has three outcomes: an error, no such job, or the job. Only the last gives the empty
  // string that means all is well.
  if (!job.ok()) return job.status.reason;
  if (!job.value)
    return "数据库 " + opened.location + " 中没有任务“" + Escaped(name) + "”（见 nalvex-cli jobs）";
  return {};
}

}  // namespace

ScheduleContext ScheduleContext::ForProcess(const std::string& cli) {
  ScheduleContext context;
  const DataFolder data = CurrentDataFolder();
  context.dataFolder = data.folder;
  context.dataFolderNamed = data.kind == DataFolderKind::Override;
  context.cli = cli;
  context.place = platform::SchedulerPlace::FromProcess();
  return context;
}

std::vector<std::string> ScheduledCommand(const ScheduleContext& context, const std::string& name) {
  std::vector<std::string> command = {context.cli, "schedule", "run", name, "--due"};
  if (context.dataFolderNamed) command.insert(command.end(), {"--data-dir", context.dataFolder});
  return command;
}

platform::ScheduledTask TaskFor(const ScheduleContext& context, const Schedule& schedule) {
  platform::ScheduledTask task;
  task.id = ScheduleId(schedule.name);
  task.description = "Nalvex 计划：任务 " + schedule.name + "，每 " + std::to_string(schedule.everyDays) +
                     " 天 " + AtText(schedule.hour, schedule.minute);
  task.everyDays = schedule.everyDays;
  task.hour = schedule.hour;
  task.minute = schedule.minute;
  task.command = ScheduledCommand(context, schedule.name);
  return task;
}

ScheduleChange AddSchedule(const ScheduleContext& context, const ScheduleRequest& request,
                           std::int64_t nowMs) {
  if (request.name.empty()) return Refused("请给出任务名");
  if (HasControlCharacter(request.name) || !IsValidUtf8(request.name))
    return Refused("任务名不能含有控制字符：" + Escaped(request.name));
  // The limit counts bytes, and ScheduleId makes three characters of each byte of a Chinese name:
  // ten such characters are 30 bytes and an id of 90.
  if (request.name.size() > kMaxScheduleName)
    return Refused("任务名太长，不能用于计划（最多 " + std::to_string(kMaxScheduleName) + " 个字节）");
  std::string error;
  const std::optional<int> every = ParseEvery(request.every, &error);
  if (!every) return Refused(error);
  const std::optional<std::pair<int, int>> at = ParseAt(request.at, &error);
  if (!at) return Refused(error);
  // Checked now, since otherwise the task would be installed with a command that cannot start.
  if (context.cli.empty() || !platform::InfoOf(context.cli).regular)
    return Refused("找不到 nalvex-cli（" + context.cli + "），计划任务无法运行它");
  if (context.dataFolder.empty()) return Refused("找不到数据文件夹，无法保存计划");

  const ScheduleBook book(context.dataFolder);
  // Also the copy that a failed install is undone from. Find passes over a definition it cannot
  // read, so such a schedule counts as absent here and is written anew.
  const std::optional<Schedule> before = book.Find(request.name);
  if (before && !request.replace)
    return Refused("任务“" + Escaped(request.name) + "”已有计划（先用 schedule remove 删除它）");

  Schedule schedule;
  schedule.name = request.name;
  schedule.everyDays = *every;
  schedule.hour = at->first;
  schedule.minute = at->second;
  // An edit keeps the time the schedule was first made.
  schedule.createdMs = before ? before->createdMs : nowMs;
  if (request.out.empty()) {
    // Only this default folder is created. A folder the user names must exist already, so a
    // mistyped path is reported and not turned into a new folder.
    schedule.outDir = context.dataFolder + "exports/";
    std::error_code ec;
    fs::create_directories(platform::FsPath(schedule.outDir), ec);
    if (ec) return {false, false, "无法创建导出文件夹 " + schedule.outDir + "：" + ec.message()};
  } else {
    const std::string folder = Absolute(request.out);
    const platform::FileInfo info = platform::InfoOf(folder);
    if (!info.exists) return Refused("导出文件夹不存在：" + request.out);
    if (!info.folder) return Refused("不是文件夹：" + request.out);
    schedule.outDir = WithSlash(folder);
    // A file made and removed again: what the rights say is not always
    // what the folder takes (a read-only medium, a system folder to root).
    const std::string probe =
        schedule.outDir + ".nalvex-probe-" + std::to_string(platform::CurrentProcessId());
    // The stream is a temporary and closes at the end of this statement, before RemoveFile;
    // Windows does not normally delete a file that is still open.
    const bool writable = std::ofstream(platform::FsPath(probe), std::ios::binary).is_open();
    platform::RemoveFile(probe);
    if (!writable) return Refused("导出文件夹不能写入：" + request.out);
  }
  schedule.store = IsStoreUrl(request.store) ? request.store : Absolute(request.store);
  // Comes after the local checks because a team store may mean waiting for a server, and before
  // Save so that an unknown job leaves no definition behind.
  if (const std::string bad = CheckJob(schedule.store, schedule.name); !bad.empty()) return Refused(bad);

  // A failed Save needs no undoing: WriteFields puts the new text in place only once it is
  // complete. Saving before the install means a task that fires at once finds its definition.
  if (const std::string bad = book.Save(schedule); !bad.empty()) return {false, false, bad};
  const platform::SchedulerOutcome installed =
      platform::InstallScheduledTask(TaskFor(context, schedule), context.place);
  if (!installed.ok) {
    // As it was: the earlier definition and its task back (a refused
    // install leaves none of its own behind), or nothing.
    if (before) {
      // The task is installed again even when this Save fails, so that as much as possible is
      // restored; the message then gives the Save's error first.
      const std::string saved = book.Save(*before);
      const platform::SchedulerOutcome again =
          platform::InstallScheduledTask(TaskFor(context, *before), context.place);
      if (!saved.empty() || !again.ok)
        return {false, false,
                installed.message + "\n原来的计划也无法恢复：" + (saved.empty() ? again.message : saved)};
    } else {
      (void)book.Remove(schedule.name);  // a folder left is listed as unreadable, never run
    }
    return {false, false, installed.message};
  }
  ScheduleChange change;
  change.ok = true;
  change.message = std::string(before ? "已修改" : "已添加") + "计划：任务 " + Escaped(schedule.name) +
                   " 每 " + std::to_string(schedule.everyDays) + " 天 " +
                   AtText(schedule.hour, schedule.minute) + " 运行，导出到 " + schedule.outDir + "\n" +
                   installed.message;
  return change;
}

ScheduleChange RemoveSchedule(const ScheduleContext& context, const std::string& name) {
  const ScheduleBook book(context.dataFolder);
  if (!book.Find(name)) return Refused("任务“" + Escaped(name) + "”没有计划（见 nalvex-cli schedule list）");
  // The task goes first. In the other order a failure here would leave a task firing for a
  // schedule that Find no longer knows, and a second attempt would be refused above.
  const platform::SchedulerOutcome removed = platform::RemoveScheduledTask(ScheduleId(name), context.place);
  if (!removed.ok) return {false, false, removed.message};
  if (const std::string bad = book.Remove(name); !bad.empty()) return {false, false, bad};
  return {true, false, "已删除任务 " + Escaped(name) + " 的计划\n" + removed.message};
}

std::vector<ScheduleListing> ListSchedules(const ScheduleContext& context, std::int64_t nowMs,
                                           std::vector<std::string>* problems) {
  const ScheduleBook book(context.dataFolder);
  std::vector<ScheduleListing> listings;
  for (Schedule& s : book.List(problems)) {
    ScheduleListing l;
    l.state = book.State(s.name);
    l.nextMs = NextRunMs(s, l.state, nowMs);
    l.lastRun = LastRunText(l.state);
    if (l.state.last) l.log = l.state.last->log;
    l.systemPlace = platform::ScheduledTaskLocation(ScheduleId(s.name), context.place);
    // Moved last, because the lines above still need s.name and the schedule's days and time.
    l.schedule = std::move(s);
    listings.push_back(std::move(l));
  }
  return listings;
}

}  // namespace nalvex
