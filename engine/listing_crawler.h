// The listing crawler: claims the job's crawl units in order (refinements,
// page counts, result pages), fetches each through the FetchDoor, reads it
// with the text parsers, tells the block detector how it went and
// completes the unit in the job store, one transaction a unit. A result
// page that failed for a reason that may pass waits in its RetryBook, still
// claimed, while the walk goes on.
//
// Threads. Run is the crawler thread's whole life; nothing else calls into
// a crawler. It shares the door, the detector and the store with the
// harvester (each safe from any thread) and reaches its engine only
// through its CrawlerLink.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/status.h"
#include "engine/block_detector.h"
#include "engine/engine_listener.h"
#include "engine/env.h"
#include "engine/fetch_door.h"
#include "engine/settings.h"
#include "store/job_store.h"

namespace nalvex {

// What a worker needs of the engine that runs it. Called on the worker's
// thread; the engine's side is safe from both workers at once.
class WorkerLink {
 public:
  virtual ~WorkerLink() = default;
  // A stop was asked for (looked at before every fetch and claim).
  virtual bool Stopped() = 0;
  // Waits while the search is paused (or its store out of reach), the
  // leases renewed meanwhile; returns at once otherwise, and on a stop.
  virtual void WaitWhilePaused() = 0;
  // Renews the owner's leases when they are due.
  virtual void RenewIfDue() = 0;
  // How a store call went (a streak of failures is told once).
  virtual void NoteStoreStatus(const Status& status) = 0;
};

// What the crawler tells its engine beyond that.
class CrawlerLink : public WorkerLink {
 public:
  // True while the crawler should wait rather than fetch more result pages
  // (under a rate, the harvester has enough entries to go).
  virtual bool CrawlerAhead() = 0;
  // A page's entries (count, 0 and more) were queued in the store: the
  // harvester is woken when there are any.
  virtual void EntriesQueued(int count) = 0;
  // Every search of the job is walked: the harvester is woken and the
  // listener told.
  virtual void CrawlEnded() = 0;
};

class ListingCrawler {
 public:
  // Everything passed must outlive the crawler; listener may be null.
  ListingCrawler(const Settings& settings, JobStore& jobs, FetchDoor& door, BlockDetector& blocks,
                 CrawlerLink& link, StopContext stop, IEngineListener* listener, std::int64_t jobId,
                 std::string owner);
  ListingCrawler(const ListingCrawler&) = delete;
  ListingCrawler& operator=(const ListingCrawler&) = delete;

  // Walks the job until every search is walked (CrawlEnded) or a stop; the
  // units it holds then go back to the store.
  void Run();

 private:
  class Visit;

  // Gives a crawl unit back to the store.
  void GiveBack(const CrawlUnit& unit);
  // After a crawl unit's Complete*/Fail*: a unit the store did not take is
  // given back (and the crawler pauses for claimPoll).
  void CompletedOrReleased(const Status& status, const CrawlUnit& unit);
  // The pause before further fetch number tries + 1 of a failed page.
  std::chrono::milliseconds RetryPause(int tries) const;

  const Settings& settings;
  JobStore& jobs;
  FetchDoor& door;
  BlockDetector& blocks;
  CrawlerLink& link;
  const StopContext stop;
  IEngineListener* const listener;
  const std::int64_t jobId;
  const std::string owner;
};

}  // namespace nalvex
