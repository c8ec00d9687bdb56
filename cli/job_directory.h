// The directory a job harvests, kept with the job: a new job keeps the one
// its run uses; a resumed job goes on against its own, unless the command
// line names another (an override, said on the terminal, for this run only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/settings.h"
#include "store/job_store.h"

namespace nalvex::cli {

// The directory settings of one run, and which of them the command line gave.
struct DirectoryChoice {
  Settings* settings = nullptr;  // searchBase, companyHost and pacing, changed in place
  std::string pacingName;        // "adaptive", "normal" or "none"
  bool searchBaseGiven = false;
  bool companyHostGiven = false;
  bool pacingGiven = false;
};

// Sets the pacing of settings (its pauses and mode) by its command-line
// name; anything but "normal" and "none" is the adaptive pace.
void SetPacingByName(Settings& settings, const std::string& name);

// The job's directory as this run will use it.
JobDirectory DirectoryOf(const DirectoryChoice& choice);

// For a job found in the store: takes what it keeps for every setting the
// command line did not give, and keeps this run's with a job that keeps
// none. Fills notes (UTF-8) with each setting given that differs from the
// job's. A status that is not ok: the store could not be read or written.
Status UseJobDirectory(JobStore& jobs, std::int64_t jobId, DirectoryChoice& choice,
                       std::vector<std::string>& notes);

}  // namespace nalvex::cli
