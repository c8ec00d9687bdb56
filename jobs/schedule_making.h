// Adding, changing, removing and listing schedules (jobs/schedules.h) with
// their timer or task in the system's scheduler (platform/scheduler.h): the
// window's 计划 dialog and `nalvex-cli schedule add|remove|list` do it
// here, with the same checks and the same words.
//
// A change is checked whole before anything is written, and a change that
// fails part way is undone: the definition and the system's timer or task
// stand or go together. Plain functions on the caller's thread; they run
// the system's tools (systemctl, schtasks) and wait for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/schedules.h"
#include "platform/scheduler.h"

namespace nalvex {

// Where schedules are kept and what the system's scheduler runs.
struct ScheduleContext {
  std::string dataFolder;  // ends in '/'
  // The data folder was named by NALVEX_DATA_DIR: the scheduler's command
  // names it too (--data-dir), since the scheduler's runs do not see this
  // environment.
  bool dataFolderNamed = false;
  std::string cli;  // nalvex-cli's absolute path, as the scheduler runs it
  platform::SchedulerPlace place;

  // The data folder of this process, cli beside (or as) the running program.
  static ScheduleContext ForProcess(const std::string& cli);
};

// A schedule as the user gives it (texts as typed).
struct ScheduleRequest {
  std::string name;      // the job's name
  std::string every;     // "7d"
  std::string at;        // "02:00"
  std::string out;       // the exports' folder; empty: the data folder's exports/
  std::string store;     // the job's store (a path or a URL); must hold the job
  bool replace = false;  // change the schedule of that name (the window's edit); else one there is refused
};

struct ScheduleChange {
  bool ok = false;
  bool badInput = false;  // refused before anything was changed (the input is wrong)
  std::string message;    // UTF-8: what was done (and what is left to do by hand), or why not
};

// The command the system's scheduler runs for a schedule.
std::vector<std::string> ScheduledCommand(const ScheduleContext& context, const std::string& name);
// The system's task of a schedule.
platform::ScheduledTask TaskFor(const ScheduleContext& context, const Schedule& schedule);

ScheduleChange AddSchedule(const ScheduleContext& context, const ScheduleRequest& request,
                           std::int64_t nowMs = NowMs());
ScheduleChange RemoveSchedule(const ScheduleContext& context, const std::string& name);

struct ScheduleListing {
  Schedule schedule;
  ScheduleState state;
  std::int64_t nextMs = 0;
  std::string lastRun;      // LastRunText
  std::string log;          // the last run's log; empty when none ran
  std::string systemPlace;  // where the system holds its timer or task; empty: not there
};
// Every schedule of the data folder, by name; unreadable ones named in *problems.
std::vector<ScheduleListing> ListSchedules(const ScheduleContext& context, std::int64_t nowMs = NowMs(),
                                           std::vector<std::string>* problems = nullptr);

}  // namespace nalvex
