// The detail harvester: entries from its EntryFeed, each contact page
// through the FetchDoor, its outcome to the HoldQueue, and what the queue
// lets go to the RecordWriter, or to the RetryBook when the page failed
// for a reason that may pass (fetched again when its turn is due, before
// the entries queued).
//
// Threads. Run is the harvester thread's whole life; its RecordWriter adds
// a thread of its own, on which the writer's reports reach the link
// (HarvesterLink::Reported). It shares the door, the detector and the store
// with the crawler (each safe from any thread) and reaches its engine only
// through its HarvesterLink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/search_request.h"
#include "engine/block_detector.h"
#include "engine/engine_listener.h"
#include "engine/entry_feed.h"
#include "engine/fetch_door.h"
#include "engine/fetch_read.h"
#include "engine/hold_queue.h"
#include "engine/listing_crawler.h"
#include "engine/record_writer.h"
#include "engine/retry_book.h"
#include "engine/settings.h"
#include "store/job_store.h"

namespace nalvex {

// What the harvester tells its engine and asks of it beyond WorkerLink.
class HarvesterLink : public WorkerLink {
 public:
  // The record writer's report of one outcome with the store's answer (on
  // the writer's thread).
  virtual void Reported(const EntryStep& step, const Result<EntryStored>& stored) = 0;
  // Entries of this crawl the harvester has taken (claimed or passed over).
  virtual void EntriesTaken(std::int64_t count) = 0;
  // The crawler's count of pages completed so far: Idle waits only when
  // none came since the harvester last looked.
  virtual std::uint64_t CrawlGeneration() = 0;
  // Every search of the job is walked.
  virtual bool CrawlIsOver() = 0;
  // The harvester took an entry: it is not idle.
  virtual void Working() = 0;
  // Nothing was free to claim (state: Wait or Done) and no page came since
  // generation: marks the harvester idle when the job is Done, tells the
  // listener, and waits for the crawler's next page (or claimPoll); false:
  // stopped.
  virtual bool Idle(ClaimState state, std::uint64_t generation) = 0;
};

// Who the harvester works for and with.
struct HarvesterParts {
  const Settings& settings;
  JobStore& jobs;
  FetchDoor& door;
  BlockDetector& blocks;
  HarvesterLink& link;
  StopContext stop;
  IEngineListener* listener = nullptr;
  std::int64_t jobId = 0;
  std::string owner;
  // The job's first search: its page 1 is the check of a run when no page
  // has read well in this run.
  SearchRequest firstSearch;
};

class DetailHarvester {
 public:
  // Everything parts names must outlive the harvester.
  explicit DetailHarvester(HarvesterParts parts);
  DetailHarvester(const DetailHarvester&) = delete;
  DetailHarvester& operator=(const DetailHarvester&) = delete;

  // Harvests until a stop; what it holds then goes back to the store and
  // every outcome fetched is written.
  void Run();

 private:
  // Fetches unit's contact page and reports it (a further try of a page
  // that failed, or its first); false: stopped.
  bool Fetch(const EntryUnit& unit, Tries tries = Tries::First);
  // Nothing free to claim (state: Wait or Done); false: stopped.
  bool Dry(ClaimState state, std::uint64_t generation);
  // The page's outcome to the hold queue and what it lets go onwards; the
  // check of a run when the queue asks for one.
  void Deliver(const EntryUnit& unit, const ContactRead& read, const Fetched& fetched, std::uint64_t epoch);
  // The check a run as long as a block's asks for (ContactVerdict::check):
  // a page known to hold data fetched, its outcome to the hold queue.
  void CheckRun();
  // Fetches the last good page (no entry of its own) and reports it; the
  // turn's block probe is used up (reported, or returned).
  void Check(FetchTurn& turn);
  // Does what a verdict says: given back, then delivered to the writer.
  void Settle(const ContactVerdict& v);
  // entry's contact page through the door as it is (a check or probe page).
  ContactRead Plain(const FetchTurn& turn, const ListingEntry& entry, Fetched& fetched);
  // The last contact page that gave a record with contact data (the
  // door's, which also checks failures against it): fetched as the probe
  // after a pause, and as the check on a run still held when the job runs
  // out of entries (a page known to hold data tells a refusal from
  // companies that have none).
  std::optional<ListingEntry> LastGood() { return e.door.KnownGoodContact(); }

  const HarvesterParts e;
  RecordWriter writer;
  EntryFeed feed;
  HoldQueue hold;
  RetryBook retries;
};

}  // namespace nalvex
