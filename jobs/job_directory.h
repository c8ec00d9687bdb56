// The directory a job harvests and its pace, kept with the job: a new job
// keeps the one its run uses; a resumed job goes on against its own, unless
// the command line names another (an override, said on the terminal, for
// this run only). The window and nalvex-cli read and write the kept record
// only through these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/settings.h"
#include "store/job_store.h"

namespace nalvex {

// A job's pace as the store keeps it (JobDirectory::pacing): the pacing's
// name ("adaptive", "normal" or "none") and, for a job whose maker chose
// them (the window), its ceiling and its hours. The record reads
// "adaptive", or "normal max=60 hours=3-4" ("max=0": no ceiling, chosen);
// words it does not know are ignored, so an older program reads the name
// alone. A job without limits of its own runs at the ceiling and hours of
// each run (nalvex-cli's --max-rate and --hours, the window's defaults).
struct JobPace {
  std::string name = "adaptive";
  bool limitsKept = false;                   // maxRate and hours are the job's own
  int maxRate = 0;                           // fetches a minute at most; 0: none
  std::optional<std::pair<int, int>> hours;  // local hours [from, to), may wrap past midnight
};
std::string PaceRecord(const JobPace& pace);
JobPace ParsePaceRecord(const std::string& record);

// The pacing's name of a mode, and the mode of a name (anything but
// "normal" and "none" is the adaptive pace).
std::string PacingName(PacingMode mode);

// Sets the pacing of settings (its pauses and mode) by its name.
void SetPacingByName(Settings& settings, const std::string& name);

// settings with a job's pace: its pacing (a base without pauses, a
// directory on this machine, stays so) and, when it keeps them, its
// ceiling and hours.
Settings WithJobPace(Settings settings, const JobPace& pace);

// The pace settings carry, as a job keeps it (with its limits).
JobPace PaceOf(const Settings& settings);

// The settings of a run of a job that keeps directory kept (empty: none):
// its search base, company host and pace over base's.
Settings WithKeptDirectory(Settings base, const JobDirectory& kept);

// The directory settings of one run, and which of them the command line gave.
struct DirectoryChoice {
  Settings* settings = nullptr;  // searchBase, companyHost and pacing, changed in place
  std::string pacingName;        // "adaptive", "normal" or "none"
  bool searchBaseGiven = false;
  bool companyHostGiven = false;
  bool pacingGiven = false;
};

// The job's directory as this run will use it.
JobDirectory DirectoryOf(const DirectoryChoice& choice);

// For a job found in the store: takes what it keeps for every setting the
// command line did not give, and keeps this run's with a job that keeps
// none. Fills notes (UTF-8) with each setting given that differs from the
// job's. A status that is not ok: the store could not be read or written.
Status UseJobDirectory(JobStore& jobs, std::int64_t jobId, DirectoryChoice& choice,
                       std::vector<std::string>& notes);

// Empty when the directory's addresses can be used, else the message:
// searchBase must be http://HOST[:PORT][/PATH] and companyHost HOST[:PORT]
// (no scheme, path, blank or control character). Checked before the search,
// so that a typing error is not found only after a whole run.
std::string CheckDirectory(const Settings& settings);

}  // namespace nalvex
