// What a command-line harvest checks before it starts and reports after it
// ends: the caps' ranges, an export target that would overwrite the store,
// the store's refusals, and a directory of which not one result page could
// be read. (The job's own rules, its directory and its state in words, are
// the job library's: jobs/.)
//
// Plain functions on the main thread; HarvestRun calls them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "cli/harvest_monitor.h"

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

// True when result pages were visited but not one could be read. A search
// whose first page was read and showed no pages visits none and is not
// "nothing read".
bool NothingRead(const HarvestCounters& counters);

void PrintRefusals(std::FILE* to, const std::map<std::string, std::uint64_t>& refusals,
                   const std::string& storeLocation);

}  // namespace nalvex::cli
