// A job's state and what it misses, in the words every program says them:
// the window's job manager and main window, and nalvex-cli's summary and
// `jobs` listing read them from here only, so that one job reads the same
// wherever it is looked at.
//
// Plain functions of what the store says (JobListing, JobProgress,
// JobMissing) and, for the program's own run, what its engine says; any
// thread.
#pragma once

#include <string>
#include <vector>

#include "store/job_store.h"

namespace nalvex {

// A job's end state: "完成" when every unit is done, "完成，有缺失" when it
// was walked to its end with units missing, else "未完成".
std::string JobStateText(JobState state, const JobMissing& missing);

// What this program's own run of a job is doing (the window's engine).
struct OwnRun {
  bool running = false;  // a run of the job is in hand
  bool paused = false;
  bool blocked = false;          // the directory refused: a pause until it lets the run go on
  bool directoryAway = false;    // the directory cannot be reached: waited for
  bool waitingForHours = false;  // outside the job's hours
};

// A job's state in a listing: its end state once finished; "正在采集" while
// any harvester holds a live lease on it (another program's too); else
// "未完成". own: the program's own run of the job (null: none), which adds
// in brackets what the run waits for ("正在采集（等待采集时段）").
std::string JobStateText(const JobListing& listing, const OwnRun* own = nullptr);

// "3/6": the searches walked whose companies are all harvested, of all.
std::string SearchesDoneText(const JobProgress& progress);

// A finished job that misses units and that nobody harvests: what is
// missing can be tried again (RequeueFailed).
bool MayRetry(const JobListing& listing);

// Why a page could not be fetched, in a word or two ("无法连接", "超时", "404").
std::string FetchFailureText(int fetchResult);

// What a job misses, one line per kind and its reasons (UTF-8), e.g.
// "56 家公司的联系页无法读取：404 40 家，500 16 家（已重试 3 次）"; records
// the store refused on a line of their own ("2 家公司的记录被数据库拒收");
// none when nothing is missing.
std::vector<std::string> MissingLines(const JobMissing& missing);

}  // namespace nalvex
