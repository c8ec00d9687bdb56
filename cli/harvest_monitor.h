// The command-line harvester's listener: carries the engine's events from
// the worker threads to the main thread, which waits on it.
//
// It counts what the progress display shows (result pages, queued
// companies, failed contact pages, harvested records), remembers the crawl's
// end and the store's first failure, and wakes the main thread on the
// record that meets the cap, on the crawl's end, on the harvester running
// dry, on a failing store and on a stop request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "cli/on_block.h"
#include "engine/engine_listener.h"

namespace nalvex::cli {

// Counters as the workers report them, read by the progress display.
struct HarvestCounters {
  std::uint64_t resultPages = 0;
  std::uint64_t productivePages = 0;
  std::uint64_t companiesQueued = 0;
  std::uint64_t contactsFailed = 0;
  std::uint64_t recordsRead = 0;                  // records read and handed to the store
  std::uint64_t recordsPosted = 0;                // of those, the ones answered (stored or refused)
  std::uint64_t recordsStored = 0;                // of those, the ones the store took
  std::uint64_t recordsRefused = 0;               // of those, the ones the store refused
  // Of those, the ones not stored because the run was stopping (a stop ends
  // the store's wait for a lock held elsewhere): not refusals, their
  // companies stay in the job and a resume fetches them again.
  std::uint64_t recordsGivenBack = 0;
  std::map<std::string, std::uint64_t> refusals;  // refusal reason (UTF-8) -> count
  std::uint64_t pagesRead = 0;                    // result pages whose fetch succeeded
  std::map<int, std::uint64_t> pageFailures;      // fetch result -> result pages it failed
  std::uint64_t alreadyHarvested = 0;             // entries passed over: stored in this job already
  std::uint64_t known = 0;                        // entries passed over: stored by another job (--skip-known)
  std::uint64_t unrecognisedPages = 0;            // result pages the program could not read at all
};

class HarvestMonitor : public IEngineListener {
 public:
  // ---- IEngineListener (worker threads) ----
  void OnRecordRead() override;
  void OnRecordHarvested(const ContactRecord& record, const StoreResult& result) override;
  void OnResultPageVisited(bool productive, int entries, int fetchResult) override;
  void OnPageUnrecognised() override;
  void OnEntriesSkipped(std::int64_t duplicate, std::int64_t known) override;
  void OnContactFailed(const ListingEntry& entry, int fetchResult) override;
  void OnCrawlEnded() override;
  void OnHarvesterIdle() override;
  void OnBlocked(const BlockNotice& notice, std::chrono::system_clock::time_point resumeAt) override;
  void OnBlockResumed() override;
  void OnStoreFailed(const std::string& reason) override;
  void OnDirectoryLost(int fetchResult, std::chrono::system_clock::time_point retryAt) override;
  void OnDirectoryBack() override;

  // Before the run: a record wakes the main thread only once this many are
  // read (0: never; the other events and the progress ticks do).
  void SetRecordCap(std::uint64_t cap);

  // Any thread, signal watcher included: ask the main thread to stop.
  void RequestStop();
  bool StopRequested();

  // Waits until something happened after `seen` (a value an earlier call
  // returned; 0 at first), a stop was requested, or `until` passed. Returns
  // the current event number.
  std::uint64_t WaitForEvent(std::uint64_t seen, std::chrono::steady_clock::time_point until);

  bool CrawlEnded();
  // The reason of the first store failure reported (OnStoreFailed); empty
  // while none was.
  std::string StoreFailure();
  HarvestCounters Counters();
  // The block under way, if any (each block event also wakes the main
  // thread).
  const BlockWatch& Block() const { return block; }
  // The directory out of reach, if it is (its pauses counted as a block's;
  // each event also wakes the main thread).
  const BlockWatch& Away() const { return away; }

 private:
  void Notify();

  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t events = 0;    // mutex
  bool crawlEnded = false;     // mutex
  bool stopRequested = false;  // mutex
  std::string storeFailure;    // mutex
  HarvestCounters counters;    // mutex
  std::uint64_t recordCap = 0;  // mutex
  BlockWatch block;            // its own lock
  BlockWatch away;             // its own lock
};

}  // namespace nalvex::cli
