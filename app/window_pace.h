// The pace of the window's runs: the new-job dialog's choices kept in the
// program's settings as the next default, the settings of each run made of
// them and of what a job keeps, and the words the window shows for the pace.
//
// Every run started from the window (a search, a new job, a resumed job)
// takes the kept choices: adaptive or normal, the ceiling per minute and
// the hours. A job keeps its pacing with it in the store (the same record
// nalvex-cli keeps: "adaptive", "normal" or "none"), so a resumed job goes
// on at its own pacing, whichever program made it; the ceiling and the
// hours are this computer's, as the command line's --max-rate and --hours
// are given for each run.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "app/new_job_dlg.h"
#include "engine/pacer.h"
#include "engine/settings.h"
#include "store/job_store.h"

class QSettings;

namespace nalvex::app {

// The kept choices (adaptive, no ceiling, any hour when nothing is kept).
PaceChoice LoadPaceChoice(QSettings& settings);
void SavePaceChoice(QSettings& settings, const PaceChoice& pace);

// The pacing's name as a job keeps it.
std::string PacingName(PacingMode mode);

// The settings of one run: the window's, with the kept choices, and for a
// job that keeps a directory its pacing, search base and company host.
Settings RunSettings(const Settings& window, const PaceChoice& pace, const JobDirectory* kept);

// The same pace: what a running engine could not change.
bool SamePace(const Settings& a, const Settings& b);

// The window's status line while a run's pace is below normal (a rate in
// force), waits for its hours, or was refused by the directory; empty
// otherwise. hours and maxRate: the run's (a rate at the ceiling is the
// user's, one below it learned from the directory).
QString PaceStatusText(const PaceState& state, const std::optional<HourWindow>& hours, int maxRate);

// The job manager's pace cell: the running job's pace now (with its blocks
// and time paused), or the pacing another job keeps.
QString PaceCellText(const PaceState& running);
QString KeptPacingText(const std::string& pacingName);

}  // namespace nalvex::app
