#include "cli/schedule_steps.h"

#include <cstdlib>
#include <string_view>

namespace nalvex::cli {

StepPlan PlanFromEnvironment() {
  const char* chosen = std::getenv("NALVEX_SCHEDULE_STEPS");
  if (chosen != nullptr && std::string_view(chosen) == "refresh") return StepPlan::Refresh;
  if (chosen != nullptr && std::string_view(chosen) == "resume") return StepPlan::Resume;
  return kDefaultPlan;
}

std::vector<std::vector<std::string>> ScheduledSteps(StepPlan plan, const StepInput& in) {
  const Schedule& s = *in.schedule;
  const std::vector<std::string> store = {"--store", s.store};
  auto with = [&store](std::vector<std::string> args) {
    args.insert(args.end(), store.begin(), store.end());
    return args;
  };
  if (plan == StepPlan::Refresh)
    return {with({"refresh", s.name}), with({"resume", s.name, "--again"}),
            with({"export", "--job", s.name, "--new", "--changed-since", in.changedSince, "--out",
                  in.exportFile})};
  return {with({"resume", s.name}), with({"export", "--job", s.name, "--new", "--out", in.exportFile})};
}

}  // namespace nalvex::cli
