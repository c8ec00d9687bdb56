// The search engine: runs one search at a time for its owner (the window or
// the command-line harvester) and tells its listener what happens.
//
// How a search flows: the owner builds a SearchRequest and calls Start. The
// listing crawler fetches the request's result pages (URLs from
// ResultPageUrl, core/) and queues the companies it finds; the detail
// harvester takes them off the queue, reads each contact page into a
// ContactRecord, hands it to the RecordStore and keeps it for delivery.
// The listener hears of each record (with the store's answer), each result
// page, each failed contact page, the crawl's end and the harvester running
// dry; the owner then takes the records with DeliverPending on its own
// thread.
//
// Parts. The engine is constructed from its settings, a page source, a
// record store and an environment (threads, sleeps, clock), all owned by
// the caller and outliving the engine. It holds nothing process-wide: any
// number of engines may exist.
//
// Threads. One owner thread (the window's UI thread, the harvester's main
// thread) calls every public operation. A search adds two workers: the
// listing crawler, the producer, which walks the result pages and queues
// ListingEntry values, and the detail harvester, the consumer. They meet at
// entryQueue and entriesEvent; they meet the owner only at pendingRecords
// and the listener, so they never wait for the owner, and the owner may wait
// for them (Stop joins both).
//
// Locks. Three, never two held at once: pauseLock guards running; queueLock
// guards stopped, entryQueue, harvesterWaiting and the reset and signal of
// entriesEvent; resultsLock guards pendingRecords. No lock is held while
// fetching, parsing, storing, sleeping, waiting or calling the listener.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/records.h"
#include "core/search_request.h"
#include "engine/engine_listener.h"
#include "engine/env.h"
#include "engine/manual_reset_event.h"
#include "engine/settings.h"
#include "store/record_store.h"
#include "web/page_source.h"

namespace nalvex {

using EntryQueue = std::deque<ListingEntry>;

// What Start did.
enum class StartResult {
  Started,         // the workers run the request
  EmptyKeyword,    // refused: a search needs a keyword; nothing changed
  AlreadyRunning,  // refused: a search runs; nothing changed
  NoThread,        // a worker could not be started; the search was stopped again
};

class CSearchEngine {
 public:
  // settings: hosts and pacing (the data folder is its owner's business).
  // pages, store and env must outlive the engine.
  CSearchEngine(Settings settings, PageSource& pages, RecordStore& store, Env& env = Env::Default());
  // Stops a running search (as Stop does): no worker outlives the engine.
  ~CSearchEngine();
  CSearchEngine(const CSearchEngine&) = delete;
  CSearchEngine& operator=(const CSearchEngine&) = delete;

  // The listener of later searches (null: none). Not while a search runs.
  void SetListener(IEngineListener* l) { listener = l; }
  const Settings& GetSettings() const { return settings; }

  // ---- Run control (owner thread) ----
  // Clears the collected records and runs request. A refused start changes
  // nothing; NoThread leaves the engine stopped (Stop has run).
  StartResult Start(const SearchRequest& request);
  // The workers finish the fetch in hand, then wait. Pausing a paused
  // engine does nothing; so does resuming a running one.
  void Pause();
  void Resume();
  // Stops the workers and waits for them; records harvested but not yet
  // delivered are discarded (they are in the store already). Leaves the
  // engine resumed, ready for the next Start.
  void Stop();
  // The same, but delivers those records first, so CollectedRecords holds
  // every record handed to the store (the command-line harvester).
  void StopKeepingRecords();
  bool IsRunning();  // a search was started and not stopped
  bool IsPaused();
  // True when the queue is empty and the harvester waits for entries.
  bool HarvesterIdle();

  // ---- Delivery (owner thread) ----
  // Moves the records harvested since the last call into CollectedRecords
  // and returns them, in the order they were harvested.
  std::vector<ContactRecord> DeliverPending();
  // Every record delivered since the last Start.
  const std::vector<ContactRecord>& CollectedRecords() const { return collectedRecords; }
  // The request of the last Start.
  const SearchRequest& Request() const { return request; }

  // ---- For tests: the state Stop must leave behind ----
  bool WorkersJoinable() const { return crawlerThread.joinable() || harvesterThread.joinable(); }
  std::size_t QueuedEntries();
  std::size_t PendingRecords();

 private:
  void CrawlListings();
  void HarvestDetails();
  void StopWorkers(bool deliver);
  // Waits on resumeEvent when paused (the workers' check at the top of a pass).
  void WaitWhilePaused();

  const Settings settings;
  PageSource& pages;
  RecordStore& store;
  Env& env;
  IEngineListener* listener = nullptr;

  SearchRequest request;                        // owner thread; read by the crawler while it runs
  std::vector<ContactRecord> pendingRecords;    // resultsLock
  std::vector<ContactRecord> collectedRecords;  // owner thread only
  std::thread crawlerThread;
  std::thread harvesterThread;
  ManualResetEvent entriesEvent{false};
  ManualResetEvent resumeEvent{false};
  std::mutex pauseLock;
  std::mutex queueLock;
  std::mutex resultsLock;
  bool stopped = true;            // queueLock
  bool running = false;           // pauseLock
  bool harvesterWaiting = false;  // queueLock
  EntryQueue entryQueue;          // queueLock
};

}  // namespace nalvex
