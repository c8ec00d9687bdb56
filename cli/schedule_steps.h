// What a scheduled run of a job does, as nalvex-cli command lines: the one
// place that says it. Each step runs as its own nalvex-cli process (see
// cli/schedule_command.h), its output in the run's log.
#pragma once

#include <string>
#include <vector>

#include "jobs/schedules.h"

namespace nalvex::cli {

enum class StepPlan {
  // The job's known companies refreshed (`refresh NAME`), its searches
  // walked again for the new ones (`resume NAME --again`), then what that
  // walk stored first and what changed since the last good run's export began
  // (`export --job NAME --last-run --changed-since DAY`).
  Refresh,
  // For tests of a program that lacks a step: first a command no nalvex-cli
  // has (`vanish NAME`), then the refresh plan.
  WithUnknownStep,
};

// The plan a run follows: Refresh, unless NALVEX_SCHEDULE_STEPS=unknown
// (tests only) asks for WithUnknownStep.
StepPlan PlanFromEnvironment();

struct StepInput {
  const Schedule* schedule = nullptr;
  std::string exportFile;  // the dated export
  // YYYY-MM-DDTHH:MM:SS.mmm: when the export of the last good run began
  // (else when the schedule was made).
  std::string changedSince;
};

// The arguments of each step (after the program's path), in order.
std::vector<std::vector<std::string>> ScheduledSteps(StepPlan plan, const StepInput& input);

}  // namespace nalvex::cli
