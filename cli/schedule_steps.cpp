/*
 * Turns a schedule into the nalvex-cli argument lists of one run, with an environment variable
 * able to put a failing command in front.
 */
#include "cli/schedule_steps.h"

#include <cstdlib>
#include <string_view>

namespace nalvex::cli {

StepPlan PlanFromEnvironment() {
  const char* chosen = std::getenv("NALVEX_SCHEDULE_STEPS");
  if (chosen != nullptr && std::string_view(chosen) == "unknown") return StepPlan::WithUnknownStep;
  return StepPlan::Refresh;
}

std::vector<std::vector<std::string>> ScheduledSteps(StepPlan plan, const StepInput& in) {
  const Schedule& s = *in.schedule;
  const std::vector<std::string> store = {"--store", s.store};
  // Copies its arguments and appends the store, so the steps of a run work on the same one
  // whatever NALVEX_STORE says.
  auto with = [&store](std::vector<std::string> args) {
    args.insert(args.end(), store.begin(), store.end());
    return args;
  };
  // The export comes last because it picks up what the two steps before it stored.
  std::vector<std::vector<std::string>> steps = {
      with({"refresh", s.name}), with({"resume", s.name, "--again"}),
      with({"export", "--job", s.name, "--last-run", "--changed-since", in.changedSince, "--out",
            in.exportFile})};
  if (plan == StepPlan::WithUnknownStep) steps.insert(steps.begin(), with({"vanish", s.name}));
  return steps;
}

}  // namespace nalvex::cli
