// One harvest from the command line: a job of one or more searches, run by
// the engine the window uses, its events heard through HarvestMonitor, ended
// as the stop button ends a search. Whatever ends it (the end of the job,
// a cap, Ctrl-C, SIGTERM, a kill) leaves the job resumable in the store.
// The harvester holds no record once it is stored: --out reads the job's
// records back from the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/harvest_monitor.h"
#include "cli/on_block.h"
#include "cli/progress_line.h"
#include "core/region_catalogue.h"
#include "core/search_request.h"
#include "datadir/program_settings.h"
#include "engine/pacer.h"
#include "engine/settings.h"
#include "store/open_store.h"
#include "store/store_identity.h"

namespace nalvex {
class CSearchEngine;
class JobStore;
}  // namespace nalvex

namespace nalvex::cli {

enum class ProgressMode {
  Quiet,  // errors only
  Live,   // one line rewritten in place (stderr is a terminal)
  Lines,  // a plain line now and then, for logs
};

struct HarvestOptions {
  std::vector<std::string> keywords;   // GBK, as typed, in order
  std::vector<std::string> provinces;  // UTF-8 names from the catalogue; empty: all provinces
  std::string city;                    // UTF-8 name; empty: all cities (needs a province)
  bool eachCity = false;               // one search per city of each province
  std::string jobName;                 // UTF-8; empty: a generated name (harvest)
  bool resume = false;                 // resume the job jobName; the search options are unused
  // With resume: a finished job's searches are walked again from their
  // first page, harvesting only the companies the job has not stored
  // (JobStore::WalkAgain); a job not finished goes on where it stands.
  bool again = false;
  bool skipKnown = false;              // skip contact URLs stored by any job of the store
  // Hosts, pacing, data folder; databaseFile names the store to fill.
  ProgramSettings settings;
  std::string outPath;           // export file (.csv or .txt); empty: none
  std::uint64_t maxRecords = 0;  // 0: no limit
  double maxSeconds = 0;         // 0: no limit
  ProgressMode progress = ProgressMode::Lines;
  std::chrono::milliseconds linePeriod{5000};  // ProgressMode::Lines
  std::FILE* errors = stderr;                  // progress, summary, errors
  OnBlock onBlock = OnBlock::Wait;             // --on-block
  // The pacing's name, and which directory settings the command line gave:
  // a job found in the store goes on with its own directory for the others
  // (cli/job_directory.h).
  std::string pacingName = "adaptive";
  bool searchBaseGiven = false;
  bool companyHostGiven = false;
  bool pacingGiven = false;
  // A job found in the store gets its failed units back to try again: those
  // that may pass, or with retryFailed (--retry-failed) every one.
  bool retryFailed = false;
  // The job resumed is a refresh (JobStore::CreateRefreshJob): the summary
  // and the exit code tell what it found of the companies it revisits.
  bool refresh = false;
};

// The directory and the pace a command line gave (empty or 0: not given),
// set over the environment's settings in options, with which of them were
// given: what harvest, resume and refresh take alike. The texts are
// checked by the parser already (an unknown --on-block waits).
struct RunLine {
  std::string searchBase, companyHost, pacing, hours, onBlock;
  double maxRate = 0;
};
void ApplyRunLine(HarvestOptions& options, const RunLine& line);

enum class StopReason {
  Finished,
  MaxRecords,
  MaxSeconds,
  Interrupted,
  Blocked,
  StoreFailed,
  Unreachable,
  StoreOverwritten,  // the store file was written over by someone else (StoreIdentity)
};

struct HarvestStats {
  HarvestCounters counters;
  // Records stored by this run: the tally while it runs, then the job's
  // rows as the store holds them less those it held at the start (at most
  // the tally: other harvesters of a shared job store theirs meanwhile).
  std::uint64_t records = 0;
  std::uint64_t jobRecords = 0;  // records of the whole job (the export's)
  double seconds = 0;
  StopReason reason = StopReason::Finished;
  PaceState pace;  // the engine's, at the last progress tick and at the end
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
  // A store that is out of reach stops waiting for its server then.
  void RequestStop() {
    outage->GiveUp();
    monitor.RequestStop();
  }

  const HarvestStats& Stats() const { return stats; }

 private:
  int Prepare(std::vector<SearchRequest>& searches);
  int OpenJob(JobStore& jobs, const std::vector<SearchRequest>& searches);
  // A job found in the store: its own directory, its failed units put back.
  int GoOnWithJob(JobStore& jobs);
  void Loop(CSearchEngine& engine, JobStore& jobs);
  void ShowProgress(bool final, JobStore* jobs);
  // The live line redrawn within the terminal's width, or a plain line.
  void ShowLine(std::vector<LineField> fields);
  int LiveColumns() const;  // the live line's width
  // Writes the job's stored records to the export; empty, or the reason it
  // failed. Keeps in exportNotes what the file had to cut.
  std::string Export(JobStore& jobs);
  // A refresh's summary and its exit code from what the store holds
  // (replacing rc when the run itself ended well).
  int RefreshSummary(JobStore& jobs, int rc);
  void Error(const std::string& utf8);

  HarvestOptions options;
  HarvestMonitor monitor;
  // The PostgreSQL store's reachability: its calls wait for a lost server
  // (reported here) until a stop gives up (see store/open_store.h).
  std::shared_ptr<StoreOutage> outage = std::make_shared<StoreOutage>();
  HarvestStats stats;
  std::chrono::steady_clock::time_point started;
  bool liveLineShown = false;
  std::int64_t jobId = 0;
  std::vector<SearchRequest> jobSearches;
  std::int32_t searchesTotal = 0;
  bool jobCreated = false;  // by this run (not one resumed)
  std::vector<std::string> exportNotes;  // cells the export cut (CutCellNotes)
  // The store file's own mark, checked every second and at the end, and
  // what the check found (Ok: nothing wrong).
  StoreIdentity identity;
  Status overwritten;
  std::int64_t recordsBefore = 0;  // the job's rows at the start
  TimeLeftSmoother timeLeft;       // the progress line's
  // The time the store was out of reach (its observer, on store threads).
  std::chrono::steady_clock::duration storeLost{};
  std::optional<std::chrono::steady_clock::time_point> storeLostSince;
};

}  // namespace nalvex::cli
