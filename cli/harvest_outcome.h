// What a command-line harvest checks before it starts and reports after it
// ends: the caps' ranges, an export target that would overwrite the store,
// the store's refusals, and a directory of which not one result page could be read.
//
// Plain functions on the main thread; HarvestRun calls them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/harvest_monitor.h"
#include "core/records.h"
#include "engine/settings.h"
#include "store/job_store.h"

namespace nalvex::cli {

// The largest caps accepted: --max-seconds up to 1e7 s (about 115 days),
// --max-records up to 1e12. Larger values, zero, negatives, nan and
// infinities are bad input.
inline constexpr double kMaxSecondsLimit = 1e7;
inline constexpr double kMaxRecordsLimit = 1e12;
// --max-rate: pages a minute, up to 1e6.
inline constexpr double kMaxRateLimit = 1e6;

// Checks a cap as typed: a finite number > 0 and <= limit, and a whole
// number when whole. Empty when fine, else the message (UTF-8, without the
// option's name).
std::string CheckCap(const std::string& text, double limit, bool whole);

// Empty when out may be written, else the message: out is the store at
// storePath or one of its -wal, -shm, -journal files (ExportTargetIsStore).
std::string CheckExportTarget(const std::string& out, const std::string& storePath);

// Empty when the directory's addresses can be used, else the message:
// searchBase must be http://HOST[:PORT][/PATH] and companyHost HOST[:PORT]
// (no scheme, path, blank or control character). Checked before the search,
// so that a typing error is not found only after a whole run.
std::string CheckDirectory(const Settings& settings);

// True when result pages were visited but not one could be read. A search
// whose first page was read and showed no pages visits none and is not
// "nothing read".
bool NothingRead(const HarvestCounters& counters);

// A job's state for the summary and `jobs`: "完成" when every unit is
// done, "完成，有缺失" when it was walked to its end with units missing,
// else "未完成".
std::string JobStateText(JobState state, const JobMissing& missing);

// What a job misses, one line per kind and its reasons (UTF-8), e.g.
// "56 家公司的联系页无法读取：404 40 家，500 16 家（已重试 3 次）"; records
// the store refused on a line of their own ("2 家公司的记录被数据库拒收");
// none when nothing is missing.
std::vector<std::string> MissingLines(const JobMissing& missing);

void PrintRefusals(std::FILE* to, const std::map<std::string, std::uint64_t>& refusals,
                   const std::string& storeLocation);

}  // namespace nalvex::cli
