// The search engine: runs one job at a time for its owner (the window or
// the command-line harvester) and tells its listener what happens.
//
// Jobs. Every search runs as a durable job in the job store (see
// store/job_store.h), made by the job library (jobs/job_making.h);
// StartJob(id) runs (or resumes) any job. The listing crawler
// claims the job's crawl units in order (refinements, page counts, result
// pages), fetches each and completes it in one transaction; the detail
// harvester claims the queued listing entries in order, reads each contact
// page into a ContactRecord and stores it together with the entry's
// "harvested" mark (through its RecordWriter: on the writer's own thread,
// several to a transaction). A process that ends in any way
// leaves a store from which the job resumes, repeating only the units in
// flight. The listener hears of each record (with the store's answer), each
// result page, each failed contact page, entries passed over as already
// harvested, the crawl's end and the harvester running dry; the window takes
// the records with DeliverPending on its own thread.
//
// Parts. The engine is constructed from its settings, a page source, a job
// store and an environment (threads, sleeps, clock), all owned by the
// caller and outliving the engine. It holds nothing process-wide: any
// number of engines may exist. Inside, the crawler (a ListingCrawler,
// listing_crawler.h, seeing the engine only as its CrawlerLink) and the
// harvester (a DetailHarvester, detail_harvester.h, seeing it as its
// HarvesterLink) fetch every page through one FetchDoor
// (fetch_door.h: the outage's and the block's gates, the pace's turn and
// pause through the PageGate, the fetch and the sorting of its failure),
// read it with fetch_read.h, and the harvester passes its outcomes through
// its EntryFeed, HoldQueue, RetryBook and RecordWriter (entry_feed.h,
// hold_queue.h, retry_book.h, record_writer.h); the crawler keeps its own
// RetryBook of result pages.
//
// Threads. One owner thread (the window's UI thread, the harvester's main
// thread) calls every public operation. A job adds three: the listing
// crawler, the detail harvester and the harvester's record writer (which
// stores its outcomes behind it and tells the listener of them). They
// meet through the job store and entriesEvent (the crawler wakes the
// harvester when it completes a page); they meet the owner only at
// pendingRecords and the listener, so they never wait for the owner, and
// the owner may wait for them (Stop joins the workers, the harvester its
// writer).
//
// Stop. Stop sets the stop flag (looked at before every fetch), aborts the
// fetches in flight (PageSource::Abort), joins the workers and gives every
// claim back to the store (ReleaseOwner), so a resume starts at once. An
// aborted fetch gives its unit back: it is fetched again on resume and never
// counted as a failed page. Stop returns within about a second whatever the
// directory does (a source whose Abort works).
//
// Blocks. Both workers report every page's outcome to one BlockDetector
// (engine/block_detector.h) and ask it before every fetch. While it declares
// a block they fetch nothing: they sleep through Env in slices of at most a
// second (so Stop, and Resume ending the pause, are seen promptly, and the
// leases are renewed), then one probe page goes first. A result page refused
// is given back and visited again; contact pages of a suspicious run are
// held by the harvester's HoldQueue (their entries stay claimed), then
// stored in order when a good page
// breaks the run, or given back (ReleaseEntry: claimed again first, as
// ClaimEntry takes the lowest free id) when the run turns into a block. The
// listener hears OnBlocked and OnBlockResumed. A directory that never
// pushes back is fetched exactly as without the detector.
//
// Pace. Both workers go through the PageGate around every fetch, after the
// detector's gate; unless the pacing is the fixed one (normal or none,
// without a ceiling or hours), the gate is one Pacer's (engine/pacer.h):
// its turn before the fetch, the pause it gives after the page. The
// detector's blocks and resumes teach it. Outside the hours and between the
// starts a rate allows they wait as during a block. An adaptive pace learned
// against the search base is read from the job store at each start (this
// machine's, else another's) and kept there at each block and at the stop.
//
// Outage. A page of the directory's own hosts that gets no answer (a
// refused connection, a time-out; a 5xx too on a result page) is checked
// by the door against a page known to hold data, once for a run of such
// failures: read well, the failure is the page's own (tried again later,
// up to Settings::retry, then kept failed with its reason); failed too,
// the directory is away (with no such page yet, its own silence says so by
// itself). The OutageWatch then pauses both workers with a back-off, the
// page is given back, never marked failed, and each try after a pause
// fetches that page known to hold data; its answer ends the outage. A
// company's page on another host, port or scheme never starts or ends an
// outage: its failure is that company's. The listener hears
// OnDirectoryLost and OnDirectoryBack.
//
// Leases. The workers renew the owner's leases every leaseRenewal while they
// work or wait (paused included).
//
// Locks. The engine's three, never two held at once: pauseLock guards
// running; queueLock guards stopped, harvesterWaiting, crawlGeneration,
// crawlEnded and the reset and signal of entriesEvent; resultsLock guards
// pendingRecords. None of them is held while fetching, parsing, storing,
// sleeping, waiting or calling the listener. The door, the detector, the
// watch, the pace and the gate have a lock each of their own, taken inside
// their calls only; the door holds its tellLock while the listener hears
// of an outage declared or over (so it hears the watch's changes in their
// order), and the listener must not call back into the engine meanwhile.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/records.h"
#include "core/search_request.h"
#include "engine/block_detector.h"
#include "engine/detail_harvester.h"
#include "engine/engine_listener.h"
#include "engine/env.h"
#include "engine/fetch_door.h"
#include "engine/fetch_read.h"
#include "engine/listing_crawler.h"
#include "engine/manual_reset_event.h"
#include "engine/outage_watch.h"
#include "engine/pacer.h"
#include "engine/page_gate.h"
#include "engine/settings.h"
#include "store/job_store.h"
#include "store/store_result.h"
#include "web/page_source.h"

namespace nalvex {

// What Start did.
enum class StartResult {
  Started,         // the workers run the request
  EmptyKeyword,    // refused: a search needs a keyword; nothing changed
  AlreadyRunning,  // refused: a search runs; nothing changed
  NoThread,        // a worker could not be started; the search was stopped again
  StoreFailed,     // the job could not be created or found in the store (StartError says why)
};

// The engine is its crawler's CrawlerLink and its harvester's
// HarvesterLink (privately: each link is that worker's view of it, no one
// else's).
class CSearchEngine : private CrawlerLink, private HarvesterLink {
 public:
  // settings: hosts and pacing (the data folder is its owner's business).
  // pages, jobs and env must outlive the engine.
  CSearchEngine(Settings settings, PageSource& pages, JobStore& jobs, Env& env = Env::Default());
  // Stops a running search (as Stop does): no worker outlives the engine.
  ~CSearchEngine();
  CSearchEngine(const CSearchEngine&) = delete;
  CSearchEngine& operator=(const CSearchEngine&) = delete;

  // The listener of later searches (null: none). Not while a search runs.
  void SetListener(IEngineListener* l) {
    listener = l;
    door.SetListener(l);
  }
  const Settings& GetSettings() const { return settings; }

  // ---- Run control (owner thread) ----
  // Clears the collected records and runs (or resumes) the job jobId of the
  // store (a job is made by the job library, jobs/job_making.h: a search
  // of its own is StartSearch). Request() becomes the job's first search. A
  // refused start changes nothing; NoThread leaves the engine stopped (Stop
  // has run).
  StartResult StartJob(std::int64_t jobId);
  // The job of the last start (0 before any) and the store's reason when a
  // start said StoreFailed.
  std::int64_t JobId() const { return jobId; }
  const std::string& StartError() const { return startError; }
  // false: records are not kept for DeliverPending / CollectedRecords (the
  // command-line harvester, which reads them back from the store). Not while
  // a job runs.
  void SetKeepRecords(bool keep) { keepRecords = keep; }
  // The workers finish the fetch in hand, then wait, keeping their claims. Pausing a paused
  // engine does nothing; so does resuming a running one. Resume also ends a
  // block's pause at once (the next fetch is the probe page).
  void Pause();
  void Resume();
  // Told by whoever watches the store's connection (the command-line
  // harvester) that the store cannot be reached, and that it can again.
  // Meanwhile the workers start no fetch, as while paused: the store's
  // calls wait for the server, and a harvester writing behind its fetches
  // would otherwise go on fetching what it cannot store.
  void SetStoreReachable(bool reachable) { storeReachable = reachable; }
  // Stops the workers (aborting their fetches) and waits for them, then
  // gives their claims back to the store; records harvested but not yet
  // delivered are discarded (they are in the store already). Leaves the
  // engine resumed, ready for the next Start.
  void Stop();
  // The same, but delivers those records first, so CollectedRecords holds
  // every record handed to the store (the command-line harvester).
  void StopKeepingRecords();
  bool IsRunning();  // a search was started and not stopped
  bool IsPaused();
  // True when the harvester found the job done: no entry queued or
  // claimed by anyone and every search walked (the store then marks the job
  // finished). An entry another harvester holds keeps it false.
  bool HarvesterIdle();
  // The last result page that read well in this run (its URL; empty: none
  // yet): what the harvester checks a run of odd contact pages against
  // when it has no contact page known to hold data. Any thread.
  std::string KnownGoodResult();
  // The pace now: the rate in force, blocks and time paused since the last
  // start, the hours waited for. Any thread.
  PaceState Pace() { return pace.State(); }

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
  std::size_t PendingRecords();
  const std::string& Owner() const { return owner; }

 private:
  void CrawlListings();
  void HarvestDetails();
  // The harvester's link (see HarvesterLink).
  void Reported(const EntryStep& step, const Result<EntryStored>& stored) override;
  void EntriesTaken(std::int64_t count) override { entriesAhead -= count; }
  std::uint64_t CrawlGeneration() override;
  bool CrawlIsOver() override;
  void Working() override;
  bool Idle(ClaimState state, std::uint64_t generation) override;
  void StopWorkers(bool deliver);
  // Waits on resumeEvent when paused (the workers' check at the top of a
  // pass), renewing the leases meanwhile.
  void WaitWhilePaused() override;
  bool Stopped() override;
  // Renews the owner's leases when leaseRenewal has passed since the last.
  void RenewIfDue() override;
  // Wakes the harvester: the crawler completed a page or ended.
  void WakeHarvester();
  void EntriesQueued(int count) override;
  void CrawlEnded() override;
  // The engine's side of the waits (its stop flag, leases and clock).
  StopContext MakeStop();
  // Under a rate the directory's allowance is shared by both workers: true
  // while the harvester has more than kEntriesAhead entries of this crawl
  // to go (the crawler then waits rather than fetch result pages whose
  // entries are not needed yet). Never while the harvester waits for work.
  bool CrawlerAhead() override;
  static constexpr std::int64_t kEntriesAhead = 80;
  // Keeps an adaptive pace in the job store for the search base (a store
  // that cannot keep it costs the search nothing).
  void SavePace();
  // Either worker, after each store call: a failure that is neither busy
  // nor a lost lease starts a streak, reported once through
  // IEngineListener::OnStoreFailed; a call that succeeds ends it.
  void NoteStoreStatus(const Status& status) override;

  const Settings settings;
  PageSource& pages;
  JobStore& jobs;
  Env& env;
  IEngineListener* listener = nullptr;
  BlockDetector blocks{settings.block, [this] { return env.Now(); }};  // any thread (its own lock)
  // Any thread (its own lock).
  Pacer pace{settings, [this] { return env.Now(); }, [this] { return env.WallNow(); }};
  OutageWatch outage{settings.outage, [this] { return env.Now(); }};  // any thread (its own lock)
  const StopContext stop;                                             // any thread
  // Any thread; made after pace, which it may wait on.
  const std::unique_ptr<PageGate> gate;
  FetchDoor door;  // any thread; made after what it calls

  SearchRequest request;                        // owner thread
  std::int64_t jobId = 0;                       // owner thread; read by the workers while they run
  std::string owner;                            // owner thread; read by the workers while they run
  std::string paceHost;                         // owner thread; read by the workers while they run
  std::string startError;                       // owner thread
  bool keepRecords = true;                      // owner thread; read by the harvester while it runs
  std::atomic<std::int64_t> lastRenewal{0};     // steady-clock ms of the last RenewLeases
  std::atomic<bool> storeFailing{false};        // a streak of store failures is reported
  std::atomic<std::int64_t> entriesAhead{0};    // queued by this crawl, not yet claimed by its harvester
  std::vector<ContactRecord> pendingRecords;    // resultsLock
  std::vector<ContactRecord> collectedRecords;  // owner thread only
  std::thread crawlerThread;
  std::thread harvesterThread;
  ManualResetEvent entriesEvent{false};
  ManualResetEvent resumeEvent{false};
  std::mutex pauseLock;
  std::mutex queueLock;
  std::mutex resultsLock;
  bool stopped = true;                // queueLock
  bool running = false;               // pauseLock
  bool harvesterWaiting = false;      // queueLock
  std::uint64_t crawlGeneration = 0;  // queueLock: + 1 at each WakeHarvester
  bool crawlEnded = false;            // queueLock
  std::atomic<bool> storeReachable{true};
};

}  // namespace nalvex
