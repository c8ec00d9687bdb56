// Telling when the directory refuses the harvester, and what to do then.
//
// A directory that has had enough of one address answers with a login or
// verification page (200 without any of the markers), a redirect to one, or
// 429 / 503 (often with Retry-After). The workers feed the detector every
// page's outcome; it declares a block on:
//   - a run of BlockPolicy::contactRun consecutive contact pages that failed
//     or gave an empty record (none of person, tel, mobile, fax, address),
//     unless a page known to hold data, fetched at once, reads well (the
//     harvester that can fetch one is told to: ContactDecision::Check);
//   - a 429 or a 503 on any page;
//   - a redirect on a result page;
//   - a result page without entries that its page count promised.
// A shorter run of empty contact pages is taken as what it looks like:
// companies without contact data.
//
// Holding back. The harvester holds the pages of an open run back (see
// engine/hold_queue.h: delivered in order when a good page breaks the run,
// given back when it turns into a block, and the second chance of pages
// that look refused). The detector decides what happens to each page and to
// the run; it does not keep the pages.
//
// Pauses. A block pauses the search until the time it names: Retry-After
// when the page that declared it gave one; else, for a directory's first
// block, BlockPolicy::firstPause, and for a later one the length the last
// block turned out to have (LastBlock, kept between runs by the engine).
// When the pause is over, one worker fetches one probe page; the other
// waits for its outcome. A good probe (a contact page with a non-empty
// record, a result page with entries, or one whose page count promised none
// and that answered 200) resumes the search; anything else is a further
// block of the same refusal, whose pause (without Retry-After) is a quarter
// of the refusal so far, at least BlockPolicy::probeEvery. No pause is
// longer than longestPause. The length a block turned out to have is the
// time from its declaration to the good probe that ended it, or three
// quarters of that when its first probe was good (it may have been
// shorter). So a 90 s block costs about 90 s (probes at 60, 75 and 93 s the
// first time; then one at 93 s, one at 69, 86 and 107 s, ...) where doubling
// from a minute cost 180 s, a directory whose blocks grow shorter is
// followed down, and a block of hours costs only a probe every quarter of
// its length so far.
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

// A contact page's outcome as the harvester reports it.
struct ContactOutcome {
  HeldContact page;
  FetchInfo info;  // what the answer said
  // The Gate's epoch for this fetch: a fetch that began before a block
  // declared since is sorted out as one landing during that block's pause;
  // UINT64_MAX: none.
  std::uint64_t epoch = UINT64_MAX;
  // The harvester can fetch a page known to hold data at once: a run that
  // grows to a block's length is then checked first (ContactDecision::Check)
  // rather than declared a block.
  bool canCheck = false;
};

// The run of contact pages held back now, as the detector needs to know it.
struct OpenRun {
  std::size_t length = 0;   // pages held; 0: no run is open
  std::size_t counted = 0;  // of them, those that count toward a block
  std::uint64_t since = 0;  // the detector's epoch when the run was opened
};

// What happens to a contact page's outcome and to the run held back.
struct ContactDecision {
  enum Action {
    Nothing,        // an aborted fetch: it says nothing; nothing changes
    ReleaseRun,     // a good page: the run, then this page, are released in order
    Release,        // this page alone is delivered now; the run stays as it is
    Refetch,        // this page alone is given back, to be fetched again
    Hold,           // this page joins the run (opening one), counting toward a block
    HoldUncounted,  // this page joins an open run without counting toward a block
    GiveBack,       // the run, then this page, are given back to be fetched again
    // This page joins the run (counting), which is now as long as a
    // block's: fetch a page known to hold data now and report it
    // (OnCheckPage) before anything else.
    Check,
  };
  Action action = Nothing;
  // Set when this page declared a block (tell the listener).
  std::optional<BlockNotice> block;
  // Set when this page was the good probe that ended a block (tell the
  // listener the search goes on).
  bool resumed = false;
  // Blocks declared so far: a run opened by Hold began at this epoch.
  std::uint64_t epoch = 0;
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

  // Forgets every block (a new run). lastBlock: the length of the
  // directory's last block as kept before (see Pauses); empty: none known,
  // the first block pauses firstPause.
  void Reset(std::optional<std::chrono::seconds> lastBlock = std::nullopt);

  // ---- The workers ----
  // Asked before every fetch of a result or contact page. A worker told to
  // Probe must report that page (OnContactPage / OnResultPage) before its
  // next Before; a worker that cannot fetch after all (nothing queued,
  // stopped) calls ReturnProbe.
  Gate Before();
  void ReturnProbe();

  // A contact page was fetched; run is the run held back now. An aborted
  // fetch (kFetchAborted) says nothing about the directory: Nothing. A page
  // that counts as good has a record with contact data; a record read from
  // a page without its layout's labels counts as empty and looks refused. A
  // page of a company whose page failed before in this job (failedBefore)
  // failing again in a way that does not look refused is no news: released
  // when no run is open, else held without counting toward one (a job whose
  // later searches list companies again passes over those already stored,
  // so the pages that failed the first time would otherwise come in a row
  // and look like a block).
  ContactDecision OnContactPage(const ContactOutcome& outcome, const OpenRun& run);
  // The page known to hold data, fetched as a ContactDecision::Check asked:
  // read well (good), the directory is not refusing and the run is what it
  // looks like: ReleaseRun (nothing of this page's own). Else the run is a
  // block: GiveBack, the block declared. Only while running with the run
  // asked about open; a block declared meanwhile gives the run back.
  ContactDecision OnCheckPage(bool good, const FetchInfo& info, const OpenRun& run);
  // A result page was fetched: entries found on it; promised when the page
  // count says this page exists (so it must hold entries). Aborted fetches
  // as above.
  ResultVerdict OnResultPage(int fetchResult, const FetchInfo& info, int entries, bool promised,
                             std::uint64_t epoch = UINT64_MAX);

  // ---- The owner ----
  // Ends the pause under way now (the user's "继续"); the next Before gives
  // the probe. Nothing when no block is under way. Returns whether one was.
  bool ResumeNow();

  bool Blocked();                      // a pause or its probe is under way
  std::chrono::seconds NextBackOff();  // the pause the next block without Retry-After gets, now
  // How long the directory's last block lasted, from its declaration to the
  // good probe that ended it (at least a second, at most longestPause);
  // empty until one ended (or Reset was given one).
  std::optional<std::chrono::seconds> LastBlock();

 private:
  enum class State { Running, Paused, Probing };

  BlockNotice Declare(BlockReason reason, const FetchInfo& info);  // lock held
  std::chrono::seconds PauseAt(std::chrono::steady_clock::time_point t) const;  // lock held
  bool IsGoodContact(int fetchResult, const ContactRecord* record) const;
  // The probe's outcome (lock held): good, the search runs again (true);
  // else a further block, declared into block.
  bool EndProbe(bool good, std::optional<BlockReason> refusal, const FetchInfo& info,
                std::optional<BlockNotice>& block);

  const BlockPolicy policy;
  const Clock now;
  std::mutex lock;
  State state = State::Running;
  std::chrono::steady_clock::time_point until;  // Paused
  bool probeOut = false;                        // Probing: a worker holds the probe
  // When the refusal under way (a block and the further blocks of its failed
  // probes) was first declared; empty while running.
  std::optional<std::chrono::steady_clock::time_point> refusalSince;
  int furtherBlocks = 0;  // of the refusal under way: its failed probes
  std::chrono::steady_clock::time_point probeAt{};  // when the last probe was granted
  std::optional<std::chrono::seconds> lastBlock;
  std::uint64_t epoch = 0;                      // blocks declared
};

// True when the record has none of person, tel, mobile, fax and address.
bool IsEmptyRecord(const ContactRecord& record);

// True when a contact page's outcome looks like a refusal rather than a
// failed page or a company without contact data: answered 200 without a
// contact block or without any of its labels, a redirect, 401, 403.
bool LooksRefused(const HeldContact& outcome);
// A page that failed before in this job failing again, not as a refusal
// looks: no news about the directory.
bool FailedAgain(const HeldContact& outcome);

// The message of a paused search, the same in the window's counter line and
// the command-line progress line (UTF-8): "名录暂时拒绝访问，搜索已暂停，将在 HH:MM
// 自动继续。" with HH:MM the local time of resumeAt (the minute it falls in),
// preceded by its date (YYYY-MM-DD HH:MM) when it falls on a later day than
// now (local time): a wait past midnight, a Retry-After of a day or a date
// years ahead never reads as a time of today.
std::string BlockedMessage(std::chrono::system_clock::time_point resumeAt);
std::string BlockedMessage(std::chrono::system_clock::time_point resumeAt,
                           std::chrono::system_clock::time_point now);

// The wall-clock time a block's `until` (on the detector's clock, read as
// clockNow) stands for.
std::chrono::system_clock::time_point WallTimeOf(std::chrono::steady_clock::time_point until,
                                                 std::chrono::steady_clock::time_point clockNow,
                                                 std::chrono::system_clock::time_point wallNow);

}  // namespace nalvex
