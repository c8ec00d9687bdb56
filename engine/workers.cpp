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

GateWaits CSearchEngine::Waits() {
  return GateWaits{[this] { return Stopped(); }, [this] { RenewIfDue(); }};
}

bool CSearchEngine::WaitAtGate(const std::function<Gate()>& ask, Gate& passed) {
  const GateWaits waits = Waits();
  for (;;) {
    if (Stopped()) return false;
    passed = ask();
    if (passed.kind != Gate::Wait) return true;
    // Slices of at most a second: a Stop or a Resume (which ends the pause)
    // is seen promptly, and the claims held meanwhile keep their leases.
    SleepSlice(env, passed.until, waits);
  }
}

bool CSearchEngine::PassBlockGate(bool& probe, std::uint64_t& epoch) {
  Gate g;
  probe = false;
  if (!WaitAtGate([this] { return blocks.Before(); }, g)) return false;
  probe = g.kind == Gate::Probe;
  epoch = g.epoch;
  if (probe && Stopped()) {
    blocks.ReturnProbe();
    return false;
  }
  return true;
}

std::string CSearchEngine::KnownGoodResult() {
  std::lock_guard<std::mutex> lock(queueLock);
  return knownGoodResult;
}

bool CSearchEngine::PassOutageGate(bool& probe) {
  Gate g;
  probe = false;
  if (!WaitAtGate([this] { return outage.Before(); }, g)) return false;
  probe = g.kind == Gate::Probe;
  return true;
}

bool CSearchEngine::PauseFor(std::chrono::milliseconds d) {
  const auto until = env.Now() + d;
  const GateWaits waits = Waits();
  while (env.Now() < until) {
    if (Stopped()) return false;
    SleepSlice(env, until, waits);
  }
  return !Stopped();
}

void CSearchEngine::OutageAnswered() {
  std::lock_guard<std::mutex> lock(outageTellLock);
  TellOutage(std::nullopt, outage.Answered());
}

void CSearchEngine::OutageLost(int fetchResult, bool probe) {
  std::lock_guard<std::mutex> lock(outageTellLock);
  TellOutage(outage.Lost(fetchResult, probe), false);
}

void CSearchEngine::TellOutage(const std::optional<OutageNotice>& notice, bool back) {
  if (listener == nullptr) return;
  if (notice)
    listener->OnDirectoryLost(notice->fetchResult, WallTimeOf(notice->until, env.Now(), std::chrono::system_clock::now()));
  if (back) listener->OnDirectoryBack();
}

CSearchEngine::Away CSearchEngine::SortFailure(int fetchResult, bool probe, const std::function<GoodCheck()>& check) {
  // A pause under way: the page began before it, or the other worker's
  // probe is out.
  if (outage.Down() && !probe) return Away::Directory;
  bool answered = false;
  switch (check()) {
    case GoodCheck::Aborted:
      if (probe) outage.ReturnProbe();
      return Away::Directory;
    case GoodCheck::None:
      // Nothing to compare with: an answer (a 5xx) is the page's own, no
      // answer at all the directory's absence.
      answered = fetchResult >= 100 && fetchResult <= 999;
      break;
    case GoodCheck::Good:
      answered = true;
      break;
    case GoodCheck::Failed:
      break;
  }
  if (answered) {
    OutageAnswered();
    return Away::PagesOwn;
  }
  OutageLost(fetchResult, probe);
  return Away::Directory;
}

std::chrono::milliseconds CSearchEngine::RetryPause(int tries) const {
  return settings.retry.firstPause * (1 << std::min(tries, 10));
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

void CSearchEngine::TellBlock(const std::optional<BlockNotice>& block, bool resumed, int refused) {
  if (block) {
    pace.OnBlock(*block, refused);
    SavePace();
  }
  if (resumed) pace.OnResumed();
  if (listener == nullptr) return;
  if (block)
    listener->OnBlocked(*block, WallTimeOf(block->until, env.Now(), std::chrono::system_clock::now()));
  if (resumed) listener->OnBlockResumed();
}

}  // namespace nalvex
