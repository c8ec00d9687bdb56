// Telling when the directory refuses the harvester, and what to do then.
//
// A directory that has had enough of one address answers with a login or
// verification page (200 without any of the markers), a redirect to one, or
// 429 / 503 (often with Retry-After). The workers feed the detector every
// page's outcome; it declares a block on:
//   - a run of BlockPolicy::contactRun consecutive contact pages that failed
//     or gave an empty record (none of person, tel, mobile, fax, address);
//   - a 429 or a 503 on any page;
//   - a redirect on a result page;
//   - a result page without entries that its page count promised.
// A shorter run of empty contact pages is taken as what it looks like:
// companies without contact data.
//
// Holding back. While a run is open its pages' outcomes are held, not
// delivered: a good contact page that breaks the run releases them, in
// order, ahead of itself (records to store, failures to report); a run that
// becomes a block gives back its entries, in order, to be fetched again
// (they are never stored or counted as failed). A run still open when a
// block is declared elsewhere (a result page, the other worker's probe) is
// given back at the next contact page, together with that page (whatever it
// was), so the order is kept; also when the search has gone on meanwhile.
//
// Second chance. A directory's block may end before a run grows into one,
// and a good page then breaks a run of refusals. So a released run's pages
// that look refused rather than failed (answered 200 without a contact
// block or without any of its labels, a redirect, 401 or 403) are not reported failed the first time:
// the run is released up to the first of them, and that page and everything
// after it (the breaking page too, to keep the order) are given back to be
// fetched once more. A page given back so once is reported failed the next
// time it is released. Pages that answered 404, 500 and the like fail at
// once, as without the detector.
//
// Pauses. A block pauses the search until the time it names: Retry-After
// when the page that declared it gave one, else a back-off of
// BlockPolicy::firstPause doubling on each further block up to
// longestPause. The back-off starts from firstPause again for a block that
// comes calmStretch or longer after the search last resumed (a good stretch
// of work in between), and for the first block of a search. A Retry-After
// pause does not move the back-off. When the pause is over, one worker
// fetches one probe page; the other waits for its outcome. A good probe (a
// contact page with a non-empty record, a result page with entries, or one
// whose page count promised none and that answered 200) resumes the search;
// anything else is a further block.
//
// Threads. One detector per search engine, shared by its two workers and its
// owner: every member is safe from any thread (one internal lock, never held
// while calling out, except the clock). It does no I/O and never sleeps; the
// workers wait as Before tells them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/records.h"
#include "engine/settings.h"
#include "web/page_source.h"

namespace nalvex {

// Why a block was declared.
enum class BlockReason {
  ContactRun,       // BlockPolicy::contactRun failed or empty contact pages in a row
  TooManyRequests,  // 429
  Unavailable,      // 503
  Redirect,         // a result page redirected
  EmptyResultPage,  // a result page without the entries its page count promised
  ProbeFailed,      // the probe page after a pause was not good
};

// A block as declared: the search waits until `until` (the detector's clock).
struct BlockNotice {
  BlockReason reason = BlockReason::ContactRun;
  std::chrono::steady_clock::time_point until;
  std::chrono::seconds pause{0};
  bool fromRetryAfter = false;  // the pause is the directory's Retry-After
};

// A contact page's outcome as held back, released or given back.
struct HeldContact {
  ListingEntry entry;
  // The caller's own mark for the entry, carried unchanged (the job store's
  // entry id, so a held or given-back entry's claim can be completed or
  // released); 0 when the caller has none.
  std::int64_t tag = 0;
  int fetchResult = kFetchOk;           // the fetch's result
  std::optional<ContactRecord> record;  // the record read; empty when none was
  // The page showed its layout's contact labels (a record read from a page
  // without any is a login page's as likely as a company's).
  bool labels = true;
  // The company's page failed before in this job (listed again): failing
  // again (404, 500, a transport error) says nothing about the directory.
  bool failedBefore = false;
};

// What a worker does with a contact page's outcome.
struct ContactVerdict {
  // To deliver now, in this order: each one with a record is stored and
  // reported as harvested, each one without is reported as failed. Empty
  // while the page is held back.
  std::vector<HeldContact> release;
  // To put back at the front of the queue, in this order (with a job: their
  // claims released, so they stay in their position, not done), to be
  // fetched again after the pause. Never stored, never reported as failed;
  // their record, if any, is dropped.
  std::vector<HeldContact> refetch;
  // Set when this page declared a block (tell the listener).
  std::optional<BlockNotice> block;
  // Set when this page was the good probe that ended a block (tell the
  // listener the search goes on).
  bool resumed = false;
};

// What the crawler does with a result page's outcome.
struct ResultVerdict {
  // Visit the same page again after the pause (its entries, if any, are not
  // queued); false: go on as usual.
  bool revisit = false;
  std::optional<BlockNotice> block;
  bool resumed = false;
};

// What a worker does before its next fetch.
struct Gate {
  enum Kind {
    Go,     // fetch as usual
    Probe,  // fetch one page: the probe; report it before anything else
    Wait,   // do not fetch; wait until `until` (or a stop), then ask again
  };
  Kind kind = Go;
  std::chrono::steady_clock::time_point until;
  // Blocks declared so far; handed back with the page's outcome, it tells a
  // fetch that began before a later block (and its whole pause) from one
  // after it.
  std::uint64_t epoch = 0;
};

class BlockDetector {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // now: the clock pauses are measured on (the engine's Env::Now). Called
  // under the detector's lock; it must not call back into the detector.
  BlockDetector(BlockPolicy policy, Clock now);

  // Forgets every block, run and back-off (a new search). Held outcomes are
  // dropped: take them with TakeHeld first.
  void Reset();

  // ---- The workers ----
  // Asked before every fetch of a result or contact page. A worker told to
  // Probe must report that page (OnContactPage / OnResultPage) before its
  // next Before; a worker that cannot fetch after all (nothing queued,
  // stopped) calls ReturnProbe.
  Gate Before();
  void ReturnProbe();

  // A contact page of entry was fetched: fetchResult and info as the fetch
  // gave them, record the record read from it (null when none was: a failed
  // fetch, or a page without its contact block). An aborted fetch
  // (kFetchAborted) says nothing about the directory: it changes nothing and
  // the verdict is empty (the caller handles the entry as any aborted one).
  // tag is carried into the verdict with the entry.
  // epoch: the Gate's for this fetch (a fetch that began before a block
  // declared since is sorted out as one landing during that block's pause);
  // UINT64_MAX: none.
  // labels: the page showed its layout's contact labels (HasContactLabels);
  // a record from a page without them counts as empty and looks refused.
  // failedBefore: the company's page failed before in this job. Failing
  // again in a way that does not look refused, it is released at once when
  // no run is open, and held in order without counting toward one when a
  // run is: a job whose later searches list companies again passes over
  // those already stored, so the pages that failed the first time would
  // otherwise come in a row and look like a block.
  ContactVerdict OnContactPage(const ListingEntry& entry, int fetchResult, const FetchInfo& info,
                               const ContactRecord* record, std::int64_t tag = 0,
                               std::uint64_t epoch = UINT64_MAX, bool labels = true, bool failedBefore = false);
  // A result page was fetched: entries found on it; promised when the page
  // count says this page exists (so it must hold entries). Aborted fetches
  // as above.
  ResultVerdict OnResultPage(int fetchResult, const FetchInfo& info, int entries, bool promised,
                             std::uint64_t epoch = UINT64_MAX);

  // ---- The owner ----
  // Ends the pause under way now (the user's "继续"); the next Before gives
  // the probe. Nothing when no block is under way. Returns whether one was.
  bool ResumeNow();
  // The outcomes held back, in order, leaving none (a search stopped in the
  // middle of a run: fetch them again next time, store nothing).
  std::vector<HeldContact> TakeHeld();
  // The outcomes held back, leaving none, released as a good page would
  // release them (the second chance included): a search with nothing left
  // to fetch that ends on a run shorter than a block's.
  ContactVerdict ReleaseHeld();
  // Some outcome held back now looks refused and has had no second chance
  // (releasing the run now would give it back).
  bool HeldLooksRefused();

  bool Blocked();                      // a pause or its probe is under way
  std::size_t Held();                  // outcomes held back now
  std::chrono::seconds NextBackOff();  // the pause the next block without Retry-After gets

 private:
  enum class State { Running, Paused, Probing };

  BlockNotice Declare(BlockReason reason, const FetchInfo& info);  // lock held
  bool IsGoodContact(int fetchResult, const ContactRecord* record) const;
  // The probe's outcome (lock held): good, the search runs again (true);
  // else a further block, declared into block.
  bool EndProbe(bool good, std::optional<BlockReason> refusal, const FetchInfo& info,
                std::optional<BlockNotice>& block);
  // Moves run into v: released up to its first page that looks refused and
  // has had no second chance, given back from there on (lock held).
  void Release(std::vector<HeldContact> run, ContactVerdict& v);
  bool FirstChance(const HeldContact& h) const;  // lock held

  const BlockPolicy policy;
  const Clock now;
  std::mutex lock;
  State state = State::Running;
  std::chrono::steady_clock::time_point until;  // Paused
  bool probeOut = false;                        // Probing: a worker holds the probe
  int backOffLevel = 0;                         // doublings of the next back-off
  std::optional<std::chrono::steady_clock::time_point> lastResume;
  std::vector<HeldContact> held;  // the open run
  std::uint64_t heldSince = 0;    // epoch when the open run began
  std::uint64_t epoch = 0;        // blocks declared
  std::set<std::int64_t> retried;  // tags given their second chance
};

// True when the record has none of person, tel, mobile, fax and address.
bool IsEmptyRecord(const ContactRecord& record);

// True when a contact page's outcome looks like a refusal rather than a
// failed page or a company without contact data: answered 200 without a
// contact block or without any of its labels, a redirect, 401, 403.
bool LooksRefused(const HeldContact& outcome);

// The message of a paused search, the same in the window's counter line and
// the command-line progress line (UTF-8): "名录暂时拒绝访问，搜索已暂停，将在 HH:MM
// 自动继续。" with HH:MM the local time of resumeAt (the minute it falls in),
// preceded by its date (YYYY-MM-DD HH:MM) when it is more than a day away.
std::string BlockedMessage(std::chrono::system_clock::time_point resumeAt);

// The wall-clock time a block's `until` (on the detector's clock, read as
// clockNow) stands for.
std::chrono::system_clock::time_point WallTimeOf(std::chrono::steady_clock::time_point until,
                                                 std::chrono::steady_clock::time_point clockNow,
                                                 std::chrono::system_clock::time_point wallNow);

}  // namespace nalvex
