// What both workers share: the stop flag, the pause, the leases, the wake-up
// of the harvester, the block gate and what the pacer is told.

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

}  // namespace nalvex
