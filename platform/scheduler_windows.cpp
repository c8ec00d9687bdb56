#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "platform/files.h"
#include "platform/run_program.h"
#include "platform/scheduler.h"
#include "platform/wide.h"

namespace nalvex::platform {

namespace {

std::string Env(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v == nullptr ? std::string() : wide::ToUtf8(v);
}

}  // namespace

SchedulerPlace SchedulerPlace::FromProcess() {
  SchedulerPlace place;
  if (_wgetenv(L"NALVEX_SCHTASKS") != nullptr) place.schtasks = Env(L"NALVEX_SCHTASKS");
  if (_wgetenv(L"NALVEX_SYSTEMCTL") != nullptr) place.systemctl = Env(L"NALVEX_SYSTEMCTL");
  return place;
}

SchedulerOutcome InstallScheduledTask(const ScheduledTask& given, const SchedulerPlace& place) {
  SchedulerOutcome outcome;
  // The program as Windows writes paths (the program's own paths use '/').
  ScheduledTask task = given;
  if (!task.command.empty()) std::replace(task.command[0].begin(), task.command[0].end(), '/', '\\');
  const std::string command = WindowsCommandLine(task.command);
  if (command.size() > kTaskCommandLimit) {
    outcome.message = "计划任务的命令行太长（" + std::to_string(command.size()) +
                      " 个字符，任务计划程序最多 " + std::to_string(kTaskCommandLimit) + " 个）：" + command;
    return outcome;
  }
  if (place.schtasks.empty()) {
    outcome.message = "没有 schtasks，无法创建计划任务";
    return outcome;
  }
  const ProgramRead run = ReadProgram(SchtasksCreateArgs(place.schtasks, task));
  if (!run.started || run.exitCode != 0) {
    outcome.message = "schtasks 无法创建计划任务 " + TaskNameFor(task.id) + "：" +
                      (run.started ? run.output : std::string("无法运行 ") + place.schtasks);
    return outcome;
  }
  outcome.ok = true;
  outcome.message = "已创建计划任务 " + TaskNameFor(task.id);
  return outcome;
}

SchedulerOutcome RemoveScheduledTask(const std::string& id, const SchedulerPlace& place) {
  SchedulerOutcome outcome;
  if (ScheduledTaskLocation(id, place).empty()) {
    outcome.ok = true;
    outcome.message = "没有计划任务 " + TaskNameFor(id);
    return outcome;
  }
  const ProgramRead run = ReadProgram(SchtasksDeleteArgs(place.schtasks, id));
  if (!run.started || run.exitCode != 0) {
    outcome.message = "schtasks 无法删除计划任务 " + TaskNameFor(id) + "：" + run.output;
    return outcome;
  }
  outcome.ok = true;
  outcome.message = "已删除计划任务 " + TaskNameFor(id);
  return outcome;
}

std::string ScheduledTaskLocation(const std::string& id, const SchedulerPlace& place) {
  if (place.schtasks.empty()) return {};
  const ProgramRead run = ReadProgram({place.schtasks, "/Query", "/TN", TaskNameFor(id)});
  return run.started && run.exitCode == 0 ? TaskNameFor(id) : std::string();
}

}  // namespace nalvex::platform
