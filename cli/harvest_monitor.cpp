/*
 * Gathers what worker threads report into tallies and flags under one mutex, for another thread to
 * read. Callbacks that call for a reaction also raise an event number and wake the waiter; plain
 * tallies wait for its next look. The waiter hands WaitForEvent the number it last got, then reads
 * the flags and a copy of the counters. Pauses live in two watches with their own locks.
 */
#include "cli/harvest_monitor.h"

namespace nalvex::cli {

// Call with mutex held: the waiter tests events under the same lock, so a change cannot fall
// between its test and its sleep.
void HarvestMonitor::Notify() {
  ++events;
  changed.notify_all();
}

// The equality test wakes the waiter once: with a cap of 100, record 100 notifies and record 101
// does not.
void HarvestMonitor::OnRecordRead() {
  std::lock_guard<std::mutex> lock(mutex);
  ++counters.recordsRead;
  // Only a cap met needs the main thread now; a wake-up a record would
  // cost a switch of threads a record. Counted when read, not when stored:
  // written behind, a batch is stored up to its linger later, and the
  // harvester would fetch on meanwhile.
  if (recordCap > 0 && counters.recordsRead == recordCap) Notify();
}

void HarvestMonitor::OnRecordHarvested(const ContactRecord&, const StoreResult& result) {
  std::lock_guard<std::mutex> lock(mutex);
  ++counters.recordsPosted;
  // An unstored record counts as refused only while no stop is requested; after one, its reason is
  // dropped.
  if (result.stored) {
    ++counters.recordsStored;
  } else if (stopRequested) {
    ++counters.recordsGivenBack;
  } else {
    ++counters.recordsRefused;
    ++counters.refusals[result.reason.empty() ? std::string("unknown") : result.reason];
  }
}

void HarvestMonitor::SetRecordCap(std::uint64_t cap) {
  std::lock_guard<std::mutex> lock(mutex);
  recordCap = cap;
}

void HarvestMonitor::OnEntriesSkipped(std::int64_t duplicate, std::int64_t known) {
  std::lock_guard<std::mutex> lock(mutex);
  counters.alreadyHarvested += static_cast<std::uint64_t>(duplicate);
  counters.known += static_cast<std::uint64_t>(known);
}

void HarvestMonitor::OnCrawlEnded() {
  std::lock_guard<std::mutex> lock(mutex);
  crawlEnded = true;
  Notify();
}

void HarvestMonitor::OnStoreFailed(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex);
  // StoreFailure returns an empty string for "no failure", so a failure without a reason is kept
  // as "unknown". Later failures do not replace the first.
  if (storeFailure.empty()) storeFailure = reason.empty() ? std::string("unknown") : reason;
  Notify();
}

std::string HarvestMonitor::StoreFailure() {
  std::lock_guard<std::mutex> lock(mutex);
  return storeFailure;
}

void HarvestMonitor::OnHarvesterIdle() {
  std::lock_guard<std::mutex> lock(mutex);
  Notify();
}

void HarvestMonitor::OnBlocked(const BlockNotice&, std::chrono::system_clock::time_point resumeAt) {
  // Updated before the wake-up, so the woken thread finds the new state.
  block.Blocked(resumeAt);
  std::lock_guard<std::mutex> lock(mutex);
  Notify();
}

void HarvestMonitor::OnBlockResumed() {
  block.Resumed();
  std::lock_guard<std::mutex> lock(mutex);
  Notify();
}

void HarvestMonitor::OnDirectoryLost(int, std::chrono::system_clock::time_point retryAt) {
  away.Blocked(retryAt);
  std::lock_guard<std::mutex> lock(mutex);
  Notify();
}

void HarvestMonitor::OnDirectoryBack() {
  away.Resumed();
  std::lock_guard<std::mutex> lock(mutex);
  Notify();
}

void HarvestMonitor::OnContactFailed(const ListingEntry&, int) {
  std::lock_guard<std::mutex> lock(mutex);
  ++counters.contactsFailed;
}

void HarvestMonitor::OnResultPageVisited(bool productive, int entries, int fetchResult) {
  std::lock_guard<std::mutex> lock(mutex);
  ++counters.resultPages;
  if (fetchResult == 1) {
    ++counters.pagesRead;
  } else {
    ++counters.pageFailures[fetchResult];
  }
  if (productive) {
    ++counters.productivePages;
    if (entries > 0) counters.companiesQueued += static_cast<std::uint64_t>(entries);
  }
}

void HarvestMonitor::OnPageUnrecognised() {
  std::lock_guard<std::mutex> lock(mutex);
  ++counters.unrecognisedPages;
}

void HarvestMonitor::RequestStop() {
  std::lock_guard<std::mutex> lock(mutex);
  stopRequested = true;
  Notify();
}

bool HarvestMonitor::StopRequested() {
  std::lock_guard<std::mutex> lock(mutex);
  return stopRequested;
}

std::uint64_t HarvestMonitor::WaitForEvent(std::uint64_t seen, std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex);
  // Events raised since the last call end the wait at once: seen 4 with events at 6 returns 6.
  // After a stop request no call sleeps, as the flag is never cleared.
  changed.wait_until(lock, until, [&] { return events != seen || stopRequested; });
  return events;
}

bool HarvestMonitor::CrawlEnded() {
  std::lock_guard<std::mutex> lock(mutex);
  return crawlEnded;
}

HarvestCounters HarvestMonitor::Counters() {
  std::lock_guard<std::mutex> lock(mutex);
  return counters;
}

}  // namespace nalvex::cli
