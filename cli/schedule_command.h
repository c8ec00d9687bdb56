// nalvex-cli schedule: a job run again on its own (jobs/schedules.h).
//
//   nalvex-cli schedule add NAME --every 7d --at 02:00 [--out DIR] [--db FILE | --store FILE-OR-URL]
//   nalvex-cli schedule list
//   nalvex-cli schedule remove NAME
//   nalvex-cli schedule run NAME [--due]
// (each also takes --data-dir DIR instead of NALVEX_DATA_DIR)
//
// add checks everything first (the interval, the time, the job in its
// store, DIR writable) and then writes the schedule and the system's timer
// or task together; remove takes both away. run is what the timer runs:
// the steps of cli/schedule_steps.h, each a nalvex-cli process of its own
// with its output in the run's log, then the result in the schedule's
// state. A step that waits (a directory refusing, or going away in the
// middle) waits in the run, and its log says so as the step's progress
// lines do; a step that ends because the directory is out of reach from
// its start is run again after a pause (5 s, doubling to 10 min, at most 6
// hours in all), each wait a line of the log. --due: only
// when the schedule's days are up (else it exits 0 at once and writes
// nothing); the timer passes it, a run by hand does not.
//
// Exit codes (cli/exit_codes.h): run exits 0 when every step did; else
// the code of the step that failed, or 5 when the job's run left units
// missing (the export is still written). A step this nalvex-cli does not
// know (an older program) fails the run with 2, its log saying which.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace nalvex::cli {

struct ScheduleArgs {
  std::string name, every, at, out, db, store, dataDir;
  bool due = false;
  CLI::App *add = nullptr, *list = nullptr, *remove = nullptr, *run = nullptr;
};

CLI::App* AddScheduleCommand(CLI::App& app, ScheduleArgs& args);
int ScheduleCommand(const ScheduleArgs& args);

}  // namespace nalvex::cli
