// One harvest from the command line: the engine the window uses, given a
// request built from the options, its events heard through HarvestMonitor,
// ended as the stop button ends a search (keeping every stored record).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/harvest_monitor.h"
#include "cli/on_block.h"
#include "core/region_catalogue.h"
#include "core/search_request.h"
#include "engine/settings.h"

namespace nalvex {
class CSearchEngine;
}

namespace nalvex::cli {

// Exit codes of nalvex-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitEngineFailed = 1;
inline constexpr int kExitBadInput = 2;

enum class ProgressMode {
  Quiet,  // errors only
  Live,   // one line rewritten in place (stderr is a terminal)
  Lines,  // a plain line now and then, for logs
};

struct HarvestOptions {
  std::string keyword;   // GBK, as typed
  std::string province;  // UTF-8 name from the catalogue; empty: all provinces
  std::string city;      // UTF-8 name; empty: all cities (needs province)
  // Hosts, pacing, data folder; databaseFile names the store to fill.
  Settings settings;
  std::string outPath;           // export file (.csv or .txt); empty: none
  std::uint64_t maxRecords = 0;  // 0: no limit
  double maxSeconds = 0;         // 0: no limit
  ProgressMode progress = ProgressMode::Lines;
  std::chrono::milliseconds linePeriod{5000};  // ProgressMode::Lines
  std::FILE* errors = stderr;                  // progress, summary, errors
  OnBlock onBlock = OnBlock::Wait;             // --on-block
};

enum class StopReason { Finished, MaxRecords, MaxSeconds, Interrupted, Blocked };

struct HarvestStats {
  HarvestCounters counters;
  std::uint64_t records = 0;  // delivered records, all in the export
  double seconds = 0;
  StopReason reason = StopReason::Finished;
};

class HarvestRun {
 public:
  explicit HarvestRun(HarvestOptions options);
  HarvestRun(const HarvestRun&) = delete;
  HarvestRun& operator=(const HarvestRun&) = delete;

  // Checks the input, runs the search to its end, exports, prints the
  // summary. Returns an exit code. Builds its own web client, store and
  // engine and lets them go before returning.
  int Run();
  // Any thread (the signal watcher): end the harvest as the stop button
  // does. Before Run starts, makes Run stop at once after starting.
  void RequestStop() { monitor.RequestStop(); }

  const HarvestStats& Stats() const { return stats; }

 private:
  int Prepare(SearchRequest& request);
  void Loop(CSearchEngine& engine);
  void ShowProgress(bool final);
  void Error(const std::string& utf8);

  HarvestOptions options;
  HarvestMonitor monitor;
  HarvestStats stats;
  std::chrono::steady_clock::time_point started;
  bool liveLineShown = false;
};

}  // namespace nalvex::cli
