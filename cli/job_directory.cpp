/*
 * Settles which directory settings a run uses when a job already holds its own. For each setting,
 * the job's value replaces the run's unless the command line gave one; a given value that differs
 * wins and leaves a note. The job's stored values are written only when it has none.
 */
#include "cli/job_directory.h"

namespace nalvex::cli {

void SetPacingByName(Settings& settings, const std::string& name) {
  settings.pacing = name == "none" ? Pacing::None() : Pacing{};
  settings.pacingMode = name == "none"     ? PacingMode::None
                        : name == "normal" ? PacingMode::Normal
                                           : PacingMode::Adaptive;
}

JobDirectory DirectoryOf(const DirectoryChoice& choice) {
  return JobDirectory{choice.settings->searchBase, choice.settings->companyHost, choice.pacingName};
}

Status UseJobDirectory(JobStore& jobs, std::int64_t jobId, DirectoryChoice& choice,
                       std::vector<std::string>& notes) {
  const Result<JobDirectory> kept = jobs.JobDirectoryOf(jobId);
  if (!kept.ok()) return kept.status;
  // A job made before its directory was kept: it keeps this run's from now on.
  if (kept.value.empty()) return jobs.SetJobDirectory(jobId, DirectoryOf(choice));
  Settings& s = *choice.settings;
  auto take = [&notes](std::string& value, const std::string& keptValue, bool given, const char* option) {
    // An empty kept value leaves the run's setting alone, so a partly filled record is no error.
    if (keptValue.empty() || value == keptValue) return;
    if (!given) {
      value = keptValue;
      return;
    }
    notes.push_back(std::string("这次使用 ") + option + " " + value + "（任务记录的是 " + keptValue +
                    "，任务仍保留它）");
  };
  take(s.searchBase, kept.value.searchBase, choice.searchBaseGiven, "--search-base");
  take(s.companyHost, kept.value.companyHost, choice.companyHostGiven, "--company-host");
  const std::string before = choice.pacingName;
  take(choice.pacingName, kept.value.pacing, choice.pacingGiven, "--pacing");
  // The name alone changes nothing in settings; the pauses and mode follow only when the job's
  // name replaced this run's.
  if (choice.pacingName != before) SetPacingByName(s, choice.pacingName);
  return Status::Ok();
}

}  // namespace nalvex::cli
