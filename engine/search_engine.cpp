// The engine object: construction, teardown, run control and delivery.
// Everything here runs on the owner's thread.
#include "engine/search_engine.h"

#include <system_error>

namespace nalvex {

Env& Env::Default() {
  static Env real;
  return real;
}

CSearchEngine::CSearchEngine(Settings settings_, PageSource& pages_, RecordStore& store_, Env& env_)
    : settings(std::move(settings_)), pages(pages_), store(store_), env(env_) {}

CSearchEngine::~CSearchEngine() {
  // No worker may outlive the engine it works on.
  if (WorkersJoinable()) Stop();
}

StartResult CSearchEngine::Start(const SearchRequest& request_) {
  if (request_.keyword.empty()) return StartResult::EmptyKeyword;
  if (IsRunning()) return StartResult::AlreadyRunning;
  request = request_;
  collectedRecords.clear();
  {
    std::lock_guard<std::mutex> lock(queueLock);
    stopped = false;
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
  {
    std::lock_guard<std::mutex> lock(pauseLock);
    running = true;
  }
  if (crawlerThread.joinable()) crawlerThread.join();
  if (harvesterThread.joinable()) harvesterThread.join();
  {
    std::lock_guard<std::mutex> lock(queueLock);
    entryQueue.clear();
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
  return entryQueue.empty() && harvesterWaiting;
}

std::size_t CSearchEngine::QueuedEntries() {
  std::lock_guard<std::mutex> lock(queueLock);
  return entryQueue.size();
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

}  // namespace nalvex
