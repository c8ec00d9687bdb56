// What happens during a search, as the engine tells it.
//
// One listener per engine (CSearchEngine::SetListener). Every call comes
// from one of the engine's worker threads, named beside it, while the search
// runs: the listing crawler, the detail harvester, or the harvester's record
// writer (which stores the harvester's outcomes behind it). A listener hands
// what it needs to its own thread (the window posts to its UI thread, the
// command-line harvester wakes its main thread) and returns quickly. A call must not call back into the engine's run
// control (Start, Pause, Resume, Stop), which waits for these very threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/records.h"
#include "engine/block_detector.h"
#include "store/store_result.h"

namespace nalvex {

class IEngineListener {
 public:
  virtual ~IEngineListener() = default;

  // Record writer. A record was read from its contact page and handed to
  // the store, which has answered (a stored record is committed); result
  // says whether the store took it (with its reason when not). The record
  // is already waiting for CSearchEngine::DeliverPending whatever the store
  // said, as the window shows and counts it either way.
  virtual void OnRecordHarvested(const ContactRecord& record, const StoreResult& result) {
    (void)record;
    (void)result;
  }
  // Detail harvester. A contact page gave a record, which is handed to the
  // store now; its answer comes later through OnRecordHarvested (written
  // behind, up to a batch's linger later). Tells a listener that counts
  // records towards a cap how many are on their way before they are stored.
  virtual void OnRecordRead() {}
  // Listing crawler. A result page was visited: productive when it was
  // fetched and yielded entries, which were queued (entries of them; 0 when
  // not productive). fetchResult is 1 when the page was read (whatever it
  // held), otherwise a failure. A first page whose page count could not be
  // read is reported too (not productive, fetchResult its failure, or 0
  // when it was read but held no page count) before the search
  // ends, so a listener can tell a search that could not be read from one
  // that was read and found nothing.
  virtual void OnResultPageVisited(bool productive, int entries, int fetchResult) {
    (void)productive;
    (void)entries;
    (void)fetchResult;
  }
  // Listing crawler. A result page could not be read at all (as after a
  // redesign of the directory: UnrecognisedPage, the page itself, and a page
  // that read well before, fetched at once, alike): its unit is failed.
  virtual void OnPageUnrecognised() {}
  // Detail harvester (record writer: a record another harvester stored
  // first). Entries passed over without fetching: duplicate ones
  // (their contact URL is stored in this job already, "already harvested")
  // and known ones (skip_known: stored by another job).
  virtual void OnEntriesSkipped(std::int64_t duplicate, std::int64_t known) {
    (void)duplicate;
    (void)known;
  }
  // Record writer. The contact page of entry gave no record: fetchResult
  // is the fetch's result (see PageSource; kFetchOk when the page came but
  // lacked its contact block). The entry is marked failed. An aborted
  // fetch (Stop) is not a failure and is not reported.
  virtual void OnContactFailed(const ListingEntry& entry, int fetchResult) {
    (void)entry;
    (void)fetchResult;
  }
  // Listing crawler. Every search of the job is finished (walked, or ended
  // at an unreadable page count); it queues nothing more. The harvester goes
  // on with what is queued.
  virtual void OnCrawlEnded() {}
  // Detail harvester. No entry was free; it is about to wait for entries
  // (and says so again each time it asks anew, every Settings::claimPoll,
  // while none comes).
  virtual void OnHarvesterIdle() {}
  // Either worker. The directory refused the search (see BlockDetector): it
  // pauses until notice.until, which on the wall clock is resumeAt (for
  // BlockedMessage), and then goes on by itself with one probe page. Told
  // again for each further block (a failed probe). The search is still
  // running and not paused in the sense of IsPaused; the owner's Resume
  // ends the pause at once.
  virtual void OnBlocked(const BlockNotice& notice, std::chrono::system_clock::time_point resumeAt) {
    (void)notice;
    (void)resumeAt;
  }
  // Either worker. The probe page after a block was good: the search goes on
  // at its usual pace.
  virtual void OnBlockResumed() {}
  // Either worker. A store call failed for a reason other than a busy
  // store (full disk, unwritable or moved-away file, I/O error): reason
  // (UTF-8) names the store. Said once at the start of each streak of such
  // failures; the workers go on trying, giving their units back, until a
  // call succeeds or the search is stopped. A record caught in it is
  // reported through OnRecordHarvested as not stored.
  virtual void OnStoreFailed(const std::string& reason) { (void)reason; }
  // Either worker. The directory could not be reached (fetchResult: how
  // the page failed: a refused connection, a time-out, a 5xx on a result
  // page) and a page known to hold data could not be had either: the
  // search waits and tries again at retryAt (for OutageMessage), longer
  // each time the directory is still away. Nothing is marked failed
  // meanwhile: the pages in hand are given back. Told again for each
  // further pause. Stop ends the wait.
  virtual void OnDirectoryLost(int fetchResult, std::chrono::system_clock::time_point retryAt) {
    (void)fetchResult;
    (void)retryAt;
  }
  // Either worker. The directory answers again: the search goes on. The
  // two are heard in the order they happened, whichever worker tells them:
  // a back always after the lost it ends.
  virtual void OnDirectoryBack() {}
};

}  // namespace nalvex
