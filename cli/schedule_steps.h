// What a scheduled run of a job does, as nalvex-cli command lines: the one
// place that says it. Each step runs as its own nalvex-cli process (see
// cli/schedule_command.h), its output in the run's log.
#pragma once

#include <string>
#include <vector>

#include "jobs/schedules.h"

namespace nalvex::cli {

enum class StepPlan {
  // The job's known companies refreshed (`refresh NAME`), its searches run
  // again for the new ones (`resume NAME --again`), then what is new and
  // changed since the last good run exported (`export --new
  // --changed-since DAY`).
  Refresh,
  // The commands of this program today: the job resumed (what is left of
  // it), then its new records exported (`export --new`).
  Resume,
};

// The plan a run follows: NALVEX_SCHEDULE_STEPS=refresh or resume when set,
// else kDefaultPlan.
inline constexpr StepPlan kDefaultPlan = StepPlan::Resume;
StepPlan PlanFromEnvironment();

struct StepInput {
  const Schedule* schedule = nullptr;
  std::string exportFile;    // the dated export
  std::string changedSince;  // YYYY-MM-DD: the start day of the last good run (else the schedule's own)
};

// The arguments of each step (after the program's path), in order.
std::vector<std::vector<std::string>> ScheduledSteps(StepPlan plan, const StepInput& input);

}  // namespace nalvex::cli
