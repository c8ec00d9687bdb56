// The engine object: construction, teardown, run control and delivery.
// Everything here runs on the owner's thread.
#include "engine/search_engine.h"
#include "platform/local_time.h"

#include <cmath>
#include <ctime>
#include <random>
#include <system_error>

namespace nalvex {

Env& Env::Default() {
  static Env real;
  return real;
}

CSearchEngine::CSearchEngine(Settings settings_, PageSource& pages_, JobStore& jobs_, Env& env_)
    : settings(std::move(settings_)),
      pages(pages_),
      jobs(jobs_),
      env(env_),
      stop(MakeStop()),
      gate(MakePageGate(settings, env, pace, stop.Waits())),
      door(settings, pages, blocks, outage, *gate, pace, stop) {
  door.OnBlockSaved([this] { SavePace(); });
}

CSearchEngine::~CSearchEngine() {
  // No worker may outlive the engine it works on.
  if (WorkersJoinable()) Stop();
}

StartResult CSearchEngine::StartJob(std::int64_t jobId_) {
  if (IsRunning()) return StartResult::AlreadyRunning;
  startError.clear();
  const Result<std::optional<Job>> found = jobs.FindJobById(jobId_);
  if (!found.ok() || !found.value || found.value->searches.empty()) {
    startError = found.ok() ? "no such job" : found.status.reason;
    return StartResult::StoreFailed;
  }
  const Job* job = &*found.value;
  if (job->searches.front().keyword.empty()) return StartResult::EmptyKeyword;
  owner = MakeOwnerId();
  const Status registered = jobs.RegisterHarvester(owner, jobId_);
  if (!registered.ok()) {
    startError = registered.reason;
    return StartResult::StoreFailed;
  }
  request = job->searches.front();
  jobId = jobId_;
  storeFailing = false;
  entriesAhead = 0;
  lastRenewal = std::chrono::duration_cast<std::chrono::milliseconds>(env.Now().time_since_epoch()).count();
  collectedRecords.clear();
  pages.ClearAbort();
  outage.Reset();
  door.Reset();
  // The pace learned against this directory on this machine (else on
  // another of the team), and how long its last block lasted; a store that
  // cannot say starts at normal's, its first block paused the first pause.
  paceHost = owner.substr(0, owner.find(':'));
  std::optional<PaceMemory> learned;
  std::optional<std::chrono::seconds> lastBlock;
  const Result<std::optional<LearnedPace>> kept = jobs.LoadPace(settings.searchBase, paceHost);
  if (kept.ok() && kept.value) {
    if (pace.Mode() == PacingMode::Adaptive)
      learned = PaceMemory{static_cast<double>(kept.value->ratePerHour) / 60,
                           static_cast<double>(kept.value->ceilingPerHour) / 60};
    if (kept.value->lastBlockSeconds > 0) lastBlock = std::chrono::seconds(kept.value->lastBlockSeconds);
  }
  blocks.Reset(lastBlock);
  pace.Start(learned);
  {
    std::lock_guard<std::mutex> lock(queueLock);
    stopped = false;
    crawlEnded = false;
    harvesterWaiting = false;
    entriesEvent.Reset();
  }
  {
    std::lock_guard<std::mutex> lock(pauseLock);
    running = true;
  }

  // The workers run on this engine; a thread that cannot be started leaves
  // the search unable to work, so it is stopped again at once.
  try {
    crawlerThread = env.StartThread([this] { CrawlListings(); });
    harvesterThread = env.StartThread([this] { HarvestDetails(); });
  } catch (const std::system_error&) {
    Stop();
    return StartResult::NoThread;
  }
  return StartResult::Started;
}

void CSearchEngine::StopWorkers(bool deliver) {
  {
    std::lock_guard<std::mutex> lock(queueLock);
    resumeEvent.Set();
    entriesEvent.Set();
    stopped = true;
  }
  // The fetches in flight end now, whatever the directory does; their
  // units go back to the store.
  pages.Abort();
  {
    std::lock_guard<std::mutex> lock(pauseLock);
    running = true;
  }
  if (crawlerThread.joinable()) crawlerThread.join();
  if (harvesterThread.joinable()) harvesterThread.join();
  // Every claim back, so a resume (this process or the next) starts at once.
  // A store that cannot take them back now leaves them to their leases.
  if (!owner.empty()) (void)jobs.ReleaseOwner(owner);
  if (!owner.empty()) SavePace();
  {
    std::lock_guard<std::mutex> lock(queueLock);
    harvesterWaiting = false;
  }
  if (deliver) DeliverPending();
  {
    std::lock_guard<std::mutex> lock(resultsLock);
    pendingRecords.clear();
  }
}

void CSearchEngine::Stop() { StopWorkers(false); }

void CSearchEngine::StopKeepingRecords() { StopWorkers(true); }

void CSearchEngine::Pause() {
  std::lock_guard<std::mutex> lock(pauseLock);
  if (!running) return;
  running = false;
  resumeEvent.Reset();
}

void CSearchEngine::Resume() {
  // "继续" during a block: the workers see it within a sleep slice.
  blocks.ResumeNow();
  std::lock_guard<std::mutex> lock(pauseLock);
  if (running) return;
  running = true;
  resumeEvent.Set();
}

bool CSearchEngine::IsRunning() {
  std::lock_guard<std::mutex> lock(queueLock);
  return !stopped;
}

bool CSearchEngine::IsPaused() {
  std::lock_guard<std::mutex> lock(pauseLock);
  return !running;
}

bool CSearchEngine::HarvesterIdle() {
  std::lock_guard<std::mutex> lock(queueLock);
  return harvesterWaiting;
}

std::size_t CSearchEngine::PendingRecords() {
  std::lock_guard<std::mutex> lock(resultsLock);
  return pendingRecords.size();
}

std::vector<ContactRecord> CSearchEngine::DeliverPending() {
  std::vector<ContactRecord> delivered;
  {
    std::lock_guard<std::mutex> lock(resultsLock);
    delivered.swap(pendingRecords);
  }
  collectedRecords.insert(collectedRecords.end(), delivered.begin(), delivered.end());
  return delivered;
}

void CSearchEngine::SavePace() {
  const std::optional<std::chrono::seconds> lastBlock = blocks.LastBlock();
  if (pace.Mode() != PacingMode::Adaptive && !lastBlock) return;
  LearnedPace kept;
  if (pace.Mode() == PacingMode::Adaptive) {
    const PaceMemory m = pace.Learned();
    kept.ratePerHour = std::llround(m.rate * 60);
    kept.ceilingPerHour = std::llround(m.ceiling * 60);
  } else {
    // Another pacing learns no rate: what the store kept stays.
    const Result<std::optional<LearnedPace>> before = jobs.LoadPace(settings.searchBase, paceHost);
    if (!before.ok()) return;
    if (before.value && before.value->host == paceHost) kept = *before.value;
  }
  kept.lastBlockSeconds = lastBlock ? lastBlock->count() : 0;
  (void)jobs.SavePace(settings.searchBase, paceHost, kept);
}

void CSearchEngine::NoteStoreStatus(const Status& status) {
  if (status.ok()) {
    storeFailing = false;
    return;
  }
  // Busy is retried by the store itself; a lost lease is another owner's
  // unit, not a failure.
  if (status.code == StatusCode::Busy || status.code == StatusCode::LeaseLost) return;
  if (!storeFailing.exchange(true) && listener) listener->OnStoreFailed(status.reason);
}

}  // namespace nalvex
