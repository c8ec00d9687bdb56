// The engine's side of its workers: the stop flag, the pause, the leases,
// the wake-up of the harvester, and the links through which the crawler
// and the harvester reach the engine (CrawlerLink, HarvesterLink).

#include "engine/search_engine.h"

namespace nalvex {

bool CSearchEngine::Stopped() {
  std::lock_guard<std::mutex> lock(queueLock);
  return stopped;
}

void CSearchEngine::RenewIfDue() {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(env.Now().time_since_epoch()).count();
  std::int64_t last = lastRenewal.load();
  if (now - last < settings.leaseRenewal.count()) return;
  // One of the two workers renews; the other goes on.
  if (!lastRenewal.compare_exchange_strong(last, now)) return;
  NoteStoreStatus(jobs.RenewLeases(owner));
}

void CSearchEngine::WaitWhilePaused() {
  for (;;) {
    bool paused;
    {
      std::lock_guard<std::mutex> lock(pauseLock);
      if (running && storeReachable) return;
      paused = !running;
    }
    if (!paused) {
      // The store is out of reach: no fetch until it is back (or a stop).
      env.Sleep(std::chrono::milliseconds(100));
      if (Stopped()) return;
      continue;
    }
    // A long pause keeps the claims: the leases are renewed meanwhile.
    if (resumeEvent.WaitFor(settings.leaseRenewal)) return;
    RenewIfDue();
  }
}

void CSearchEngine::WakeHarvester() {
  std::lock_guard<std::mutex> lock(queueLock);
  ++crawlGeneration;
  harvesterWaiting = false;
  entriesEvent.Set();
}

StopContext CSearchEngine::MakeStop() {
  return StopContext{&env, [this] { return Stopped(); }, [this] { RenewIfDue(); }};
}

std::string CSearchEngine::KnownGoodResult() { return door.KnownGoodResult(); }

void CSearchEngine::CrawlListings() {
  ListingCrawler(settings, jobs, door, blocks, *this, stop, listener, jobId, owner).Run();
}

void CSearchEngine::EntriesQueued(int count) {
  entriesAhead += count;
  if (count > 0) WakeHarvester();
}

void CSearchEngine::CrawlEnded() {
  {
    std::lock_guard<std::mutex> lock(queueLock);
    crawlEnded = true;
  }
  WakeHarvester();
  if (listener) listener->OnCrawlEnded();
}

bool CSearchEngine::CrawlerAhead() {
  if (!pace.Limited()) return false;
  std::lock_guard<std::mutex> lock(queueLock);
  if (harvesterWaiting) {
    entriesAhead = 0;
    return false;
  }
  return entriesAhead.load() > kEntriesAhead;
}

void CSearchEngine::HarvestDetails() {
  DetailHarvester(HarvesterParts{settings, jobs, door, blocks, *this, stop, listener, jobId, owner, request})
      .Run();
}

std::uint64_t CSearchEngine::CrawlGeneration() {
  std::lock_guard<std::mutex> lock(queueLock);
  return crawlGeneration;
}

bool CSearchEngine::CrawlIsOver() {
  std::lock_guard<std::mutex> lock(queueLock);
  return crawlEnded;
}

void CSearchEngine::Working() {
  std::lock_guard<std::mutex> lock(queueLock);
  harvesterWaiting = false;
}

bool CSearchEngine::Idle(ClaimState state, std::uint64_t generation) {
  bool waitForEvent = false;
  {
    std::lock_guard<std::mutex> lock(queueLock);
    if (stopped) return false;
    if (generation != crawlGeneration) return true;  // a page came meanwhile
    harvesterWaiting = state == ClaimState::Done;
    if (state == ClaimState::Done || !crawlEnded) {
      entriesEvent.Reset();
      waitForEvent = true;
    }
  }
  if (listener) listener->OnHarvesterIdle();
  if (waitForEvent) {
    // Woken by this engine's crawler; after claimPoll it asks again anyway,
    // as another harvester's crawler may have queued entries.
    if (entriesEvent.WaitFor(settings.claimPoll)) gate->Woken();
  } else {
    env.Sleep(settings.claimPoll);
  }
  return true;
}

// The store's answer for each outcome, on the writer's thread: a record is
// reported with it (shown and counted whether the store took it or not), a
// failed page as failed.
void CSearchEngine::Reported(const EntryStep& step, const Result<EntryStored>& stored) {
  NoteStoreStatus(stored.status);
  if (!step.record) {
    if (listener) listener->OnContactFailed(step.unit.entry, step.fetchResult);
    return;
  }
  if (stored.ok() && stored.value.outcome == EntryOutcome::Duplicate) {
    // Another harvester stored this company first.
    if (listener) listener->OnEntriesSkipped(1, 0);
    return;
  }
  StoreResult result;
  if (!stored.ok()) {
    // Nothing written: counted as refused, and the entry goes back to the
    // queue so that a resume fetches it again. A store that cannot take it
    // back either leaves it claimed by this owner: a stop gives it back
    // (ReleaseOwner), a killed process's lease runs out.
    result = {false, stored.status.reason};
    (void)jobs.ReleaseEntry(step.unit, owner);
  } else if (stored.value.outcome == EntryOutcome::Refused) {
    result = {false, stored.value.reason};
  } else {
    result = {true, ""};
  }
  if (keepRecords) {
    std::lock_guard<std::mutex> lock(resultsLock);
    pendingRecords.push_back(*step.record);
  }
  if (listener) listener->OnRecordHarvested(*step.record, result);
}

}  // namespace nalvex
