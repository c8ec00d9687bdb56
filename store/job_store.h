// Durable harvest jobs: the interface the engine drives a job through.
//
// A job is a named, ordered list of searches kept in the store with its whole
// position. The work is cut into four kinds of units, done in this order by
// a single harvester (exactly the order of a plain crawl):
//   1. read the refinements of a search (page 1 of the unrefined search);
//   2. read the page count of one refinement;
//   3. fetch one result page of a refinement (its listing entries);
//   4. harvest one listing entry's contact page (one record).
// Units 1-3 are the crawler's (ClaimCrawlUnit), unit 4 the harvester's
// (ClaimEntry). A unit is CLAIMED by an owner under a lease, done, and
// marked done in the same transaction as its result (Complete*), or given
// back (Release*). A process that dies leaves a store that says exactly what
// was done; whoever resumes the job repeats only the units in flight.
//
// Owners. An owner is "host:pid:random" (MakeOwnerId), one per process. A
// unit is free when unclaimed, when its lease has expired, or when its
// owner is on this host and its process is gone. A unit another owner
// holds is never free: the job is finished only when every unit is done.
//
// Text. Search and listing texts cross this interface as GBK bytes, as
// everywhere in the core; the store holds UTF-8. Job names and reasons are
// UTF-8. A stored text that GBK cannot represent comes back with '?' for
// each such character.
//
// Threads. Every call is safe from any thread: the engine's crawler and
// harvester threads call one store at the same time, each with its own
// claims; an implementation serialises inside. No call throws.
//
// Time. Times are milliseconds since the Unix epoch, from the store's clock
// (JobStoreOptions::clock), so tests move time instead of waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/search_request.h"
#include "core/status.h"

namespace nalvex {

enum class JobState { Active, Finished };

// What a job is made of; CreateJob's argument.
struct NewJob {
  std::string name;                     // UTF-8, not empty, unique in the store
  std::vector<SearchRequest> searches;  // in order; at least one, each with a keyword
  bool skipKnown = false;               // skip contact URLs stored by any job of this store
};

struct Job {
  std::int64_t id = 0;
  std::string name;
  std::vector<SearchRequest> searches;  // GBK, in order; compare with a new request to resume it
  bool skipKnown = false;
  JobState state = JobState::Active;
  std::int64_t created = 0;
  std::int64_t lastActivity = 0;  // the last completed unit (or the creation), to the second
};

// A job's position. Entry counts are by state; each entry is in exactly one.
struct JobProgress {
  std::int32_t searchesTotal = 0;
  std::int32_t searchesDone = 0;    // finished, failed ones included
  std::int32_t searchesFailed = 0;  // ended by an unreadable page count
  // Finished, and none of their companies waits or is being harvested.
  std::int32_t searchesComplete = 0;
  // Whose size is known: finished, or every refinement's page count read.
  std::int32_t searchesCounted = 0;
  std::int64_t pagesPromised = 0;  // the page counts read, added up (pages done included)
  std::int32_t currentSearch = -1;  // seq (from 0) of the first unfinished search; -1 when none
  std::int64_t pagesDone = 0;
  std::int64_t entriesQueued = 0;     // waiting to be harvested
  std::int64_t entriesClaimed = 0;    // being harvested now (or by a harvester that died)
  std::int64_t entriesHarvested = 0;  // a record of it is stored
  std::int64_t entriesFailed = 0;     // its contact page failed, or the store refused its record
  std::int64_t entriesDuplicate = 0;  // "already harvested": its contact URL was stored in this job
  std::int64_t entriesKnown = 0;      // skipped by skip_known: stored by another job
  std::int64_t recordsStored = 0;     // rows of data linked to the job
  std::int64_t lastActivity = 0;
  JobState state = JobState::Active;
};

// One search of a job and where it stands: its pages and its companies.
struct SearchProgress {
  std::int32_t seq = 0;  // from 0, in the job's order
  SearchRequest search;  // GBK
  bool refinementsRead = false;
  bool finished = false;  // every page walked (or its page count unreadable)
  bool failed = false;    // ended by an unreadable page count
  std::int32_t refinements = 0;         // known once refinementsRead
  std::int32_t refinementsCounted = 0;  // of those, the ones whose page count is read
  std::int64_t pagesPromised = 0;       // the page counts read, added up
  std::int64_t pagesDone = 0;
  // Its companies by state (as JobProgress counts them for the job).
  std::int64_t entriesQueued = 0;
  std::int64_t entriesClaimed = 0;
  std::int64_t entriesHarvested = 0;
  std::int64_t entriesFailed = 0;
  std::int64_t entriesDuplicate = 0;
  std::int64_t entriesKnown = 0;

  // Walked, and none of its companies waits or is being harvested.
  bool Complete() const { return finished && entriesQueued == 0 && entriesClaimed == 0; }
};

// A harvester that holds claims on a job now.
struct HarvesterInfo {
  std::string owner;
  std::string host;
  std::int64_t pid = 0;
  std::int64_t started = 0;
  std::int64_t lastSeen = 0;
  std::int64_t records = 0;     // stored by this harvester
  std::int64_t pages = 0;       // result pages done by this harvester
  double recordsPerSecond = 0;  // records over its time from started to lastSeen
};

// The directory a job harvests, kept with the job so that a resume goes on
// against it. Texts as the user gave them (UTF-8); empty when not kept (a
// job made before the directory was kept with it).
struct JobDirectory {
  std::string searchBase;   // "http://host[:port]"
  std::string companyHost;  // "host[:port]"
  std::string pacing;       // the pacing's name ("normal", "none", ...)

  bool empty() const { return searchBase.empty() && companyHost.empty() && pacing.empty(); }
};

// Failed units of one kind that share a reason.
struct MissingGroup {
  // The fetch's result (an HTTP status, a transport error, or kFetchOk for
  // a page that was read and held nothing usable). 0: for a search, the
  // store does not know it (ended before reasons were kept); for an entry,
  // the store refused its record.
  std::int32_t fetchResult = 0;
  std::int64_t count = 0;
  // The most times one of them was fetched again after its first fetch
  // (the unit's retry count): the further fetches runs made of it before
  // they failed it (EntryStep::retries, the retries of FailCrawlUnit and
  // FailPageCount), and one for each time RequeueFailed put it back, whose
  // run fetched it again. Tries of a run that gave the unit back unfinished
  // (a stop, a block, the directory away) may go uncounted: the count
  // never says more than was tried. 0 for a record the store refused.
  std::int32_t retries = 0;
};

// What a job misses, by kind, each list ordered by fetchResult.
struct JobMissing {
  std::vector<MissingGroup> searches;  // searches ended by a page count that could not be read
  std::vector<MissingGroup> pages;     // result pages that failed
  std::vector<MissingGroup> entries;   // companies whose contact page failed

  bool empty() const { return searches.empty() && pages.empty() && entries.empty(); }
};

// Units put back by RequeueFailed.
struct RequeuedUnits {
  std::int64_t searches = 0;
  std::int64_t pages = 0;
  std::int64_t entries = 0;

  std::int64_t total() const { return searches + pages + entries; }
};

// Whether a resume tries again a unit that failed with this result
// (FetchRetriedOnResume, web/fetch_outcome.h: the fetch's kind may pass or
// was refused).
bool FetchMayPass(std::int32_t fetchResult);

// The units one owner holds claimed in a job, its lease live or not: a
// job is not finished while any are left, whoever holds them.
struct ClaimHolder {
  std::string owner;
  std::string host;
  std::int64_t pid = 0;
  std::int64_t entries = 0;     // contact pages claimed
  std::int64_t crawlUnits = 0;  // refinement reads, page counts and result pages claimed
  std::int64_t leaseUntil = 0;  // the latest of its leases
  bool gone = false;            // its lease ran out, or it ran on this host and its process is gone
};

// One line of `nalvex-cli jobs`.
struct JobListing {
  Job job;
  JobProgress progress;
  std::vector<HarvesterInfo> harvesters;  // with a live lease only
  JobMissing missing;                     // its failed units (Missing)
  std::vector<ClaimHolder> claims;        // every owner holding units of the job now, by owner
};

// The job the window offers to continue.
struct UnfinishedJob {
  std::int64_t jobId = 0;
  std::string name;
  std::string keyword;  // GBK: the keyword of the job's first search
  std::int64_t storedRecords = 0;
};

// Crawler units (kinds 1-3).
enum class CrawlStep {
  Refinements,  // read the refinements of search (page 1 of the unrefined search)
  PageCount,    // read the page count of refinement
  Page,         // fetch result page `page` of refinement
};

struct CrawlUnit {
  CrawlStep step = CrawlStep::Refinements;
  std::int64_t jobId = 0;
  std::int32_t searchSeq = 0;  // from 0, in the job's order
  std::int32_t refSeq = 0;     // PageCount, Page: from 0 in the refinement list's order
  std::int64_t page = 0;       // Page: from 1
  std::int64_t pageCount = 0;  // Page: the refinement's page count
  SearchRequest search;        // GBK
  std::string refinement;      // GBK URL piece; "" for a search without refinements
};

enum class ClaimState {
  Claimed,  // unit holds a unit for the caller
  Wait,     // nothing free now: the rest is held by other owners (or, for entries, the crawl goes on)
  Done,     // nothing left: crawl units: every search finished; entries: the job is finished
};

struct CrawlClaim {
  ClaimState state = ClaimState::Wait;
  CrawlUnit unit;
};

// Harvester units (kind 4).
struct EntryUnit {
  std::int64_t id = 0;  // crawl order within the store
  std::int64_t jobId = 0;
  std::int32_t searchSeq = 0;
  ListingEntry entry;  // GBK
  // Set by the claim: the job holds an entry with this contact URL whose
  // page failed (the company listed again, by a later page or search). Its
  // page failing again is no news about the directory.
  bool failedBefore = false;
};

struct EntryClaim {
  ClaimState state = ClaimState::Wait;
  EntryUnit unit;
  // Entries passed over on the way without fetching (marked in the same
  // transaction as the claim): contact URL stored in this job already, or
  // (skip_known) by another job.
  std::int64_t skippedDuplicate = 0;
  std::int64_t skippedKnown = 0;
};

enum class EntryOutcome {
  Stored,     // the record and the entry's "harvested" mark are committed
  Duplicate,  // the job holds a record for this contact URL already: nothing stored, entry 'duplicate'
  Refused,    // the store refused the record (a value too long): nothing stored, entry 'failed'
};

struct EntryStored {
  EntryOutcome outcome = EntryOutcome::Stored;
  std::string reason;  // Refused: why, UTF-8
};

// One harvested entry's outcome, for CompleteEntries: a record to store, or
// (none) a contact page that failed with fetchResult.
struct EntryStep {
  EntryUnit unit;
  std::optional<ContactRecord> record;  // GBK
  std::int32_t fetchResult = 0;
  // A failed page: how many times this run fetched it again after its
  // first fetch (its tries within the run), added to the entry's retry
  // count. Not read for a record.
  std::int32_t retries = 0;
};

// A pace learned against a directory (engine/pacer.h), as a store keeps it:
// fetches per hour, whole numbers.
struct LearnedPace {
  std::int64_t ratePerHour = 0;     // the pace reached; 0 = unlimited (the fixed pauses only)
  std::int64_t ceilingPerHour = 0;  // what the directory allowed when it last pushed back; 0 = unknown
  std::string host;                 // the machine that learned it (LoadPace)
  std::int64_t updated = 0;         // when it was kept (LoadPace; the store's clock)
  // How long the directory's last block lasted (engine/block_detector.h),
  // seconds; 0 = none known.
  std::int64_t lastBlockSeconds = 0;
};

// --- Refreshes -------------------------------------------------------------
// A refresh revisits the contact pages of companies the store holds and
// keeps, per company, what it found: the company's history. It is a job
// like any other (claimed, leased, resumed, shared by a team), made by
// CreateRefreshJob: one search (the first of the job it refreshes, walked
// already, so the crawl has nothing to do) and one entry per stored row,
// whose contact URL and listing texts are the row's own. When such an
// entry's page is read, CompleteEntries compares it with the stored row in
// the step's transaction: the row takes the new values (it stays one row
// per company) and the history one line, with each changed field's old and
// new value. A contact page that is not there (a 404: FetchKind::Gone) or
// that shows none of the company's contact data (a record without any, or
// a page read without a record: kFetchOk) is the company gone (the
// row keeps its last values); any other failure is a failed entry, as in a
// harvest, never "gone".

// Which stored companies a refresh revisits: those of one job, or of every
// job; either only those last seen (stored, or found unchanged or changed
// by a refresh) before a time.
struct RefreshScope {
  std::int64_t jobId = 0;                  // 0: the companies of every job
  std::optional<std::int64_t> seenBefore;  // ms since the Unix epoch; unset: all
};

enum class RefreshOutcome { Unchanged, Changed, Gone };

// One field a refresh found changed: its column (kRecordColumns' name) and
// the stored value before and after (UTF-8; sex as its number).
struct FieldChange {
  std::string field;
  std::string oldValue;
  std::string newValue;
};

// One company's line of history: what one refresh found.
struct CompanyRefresh {
  std::int64_t dataId = 0;     // the stored row
  std::int64_t refreshId = 0;  // the refresh job
  std::string company;         // UTF-8, the row's company now
  std::string contactUrl;      // UTF-8
  RefreshOutcome outcome = RefreshOutcome::Unchanged;
  // Gone: the fetch's result (404...), or kFetchOk for a page without the
  // company's data. 0 otherwise.
  std::int32_t fetchResult = 0;
  std::int64_t at = 0;               // when (the store's clock)
  std::vector<FieldChange> changes;  // Changed: in column order
};

// What a refresh found so far, company by company (each in exactly one).
struct RefreshCounts {
  std::int64_t unchanged = 0;
  std::int64_t changed = 0;
  std::int64_t goneMissing = 0;  // the contact page not there (404, 410...)
  std::int64_t goneEmpty = 0;    // a contact page without the company's data
  std::int64_t failed = 0;       // the page could not be read (or the new values were refused)
  std::int64_t waiting = 0;      // not done yet (queued or claimed)

  std::int64_t gone() const { return goneMissing + goneEmpty; }
};

// A job's last refresh as `jobs NAME` shows it: the counts of the job's own
// companies in the newest refresh that found anything about them.
struct LastRefresh {
  std::int64_t refreshId = 0;
  std::string name;      // the refresh job's
  std::int64_t at = 0;   // when it was made
  RefreshCounts counts;  // of the job's companies; failed and waiting not counted
  // The companies first stored by the job's last run: since it was made,
  // or since its searches were last walked again (WalkAgain), a resumed
  // run counting on. A company the job held before is never counted.
  std::int64_t storedSince = 0;
};

// Called with each stored record of a job; false stops the stream.
using RecordSink = std::function<bool(const ContactRecord&)>;

struct JobStoreOptions {
  // How long a claim holds without renewal. The holder renews every lease/3.
  std::chrono::milliseconds lease{120000};
  // Milliseconds since the Unix epoch; empty: the system clock.
  std::function<std::int64_t()> clock;
};

// "host:pid:random" for this process (random: 8 hex digits, new per call).
std::string MakeOwnerId();

class JobStore {
 public:
  virtual ~JobStore() = default;

  // --- Jobs ---------------------------------------------------------------
  // Creates a job with its searches, all in one transaction. Exists when
  // the name is taken (the caller compares with FindJob and resumes),
  // Invalid for an empty name, no search or an empty keyword.
  virtual Result<Job> CreateJob(const NewJob& newJob) = 0;
  // The job of that name with its searches, or nullopt.
  virtual Result<std::optional<Job>> FindJob(const std::string& name) = 0;
  // The job of that id with its searches, or nullopt.
  virtual Result<std::optional<Job>> FindJobById(std::int64_t jobId) = 0;
  // Counts the job's entries by state: a pass over its entries, so a
  // progress line asks once a second or so, not per record.
  virtual Result<JobProgress> Progress(std::int64_t jobId) = 0;
  // Every job, oldest first, with its progress and live harvesters.
  virtual Result<std::vector<JobListing>> ListJobs() = 0;
  // The newest job (by creation) that is not finished; nullopt when none.
  virtual Result<std::optional<UnfinishedJob>> NewestUnfinishedJob() = 0;

  // --- Owners ---------------------------------------------------------------
  // Enters owner as a harvester of the job (host and pid taken from the id)
  // so that `jobs` can show it; calling it again for the same job keeps its
  // counts, for another job starts them afresh.
  virtual Status RegisterHarvester(const std::string& owner, std::int64_t jobId) = 0;
  // Extends every lease owner holds, in every job, to now + lease, and marks
  // the harvester seen. One transaction.
  virtual Status RenewLeases(const std::string& owner) = 0;
  // Gives back every unit owner holds (entries back to queued, pages,
  // page counts and refinement reads free again) and removes its harvester
  // entry. One transaction. For a clean stop.
  virtual Status ReleaseOwner(const std::string& owner) = 0;

  // --- Crawler units ----------------------------------------------------------
  // Claims the next free crawl unit of the job in crawl order: the first
  // unfinished search's refinement read; then per refinement in order its
  // page count, then its pages 1..count (a free claimed page before a new
  // one); a search whose pages are all done is marked finished on the way.
  // One transaction. Done when every search is finished.
  virtual Result<CrawlClaim> ClaimCrawlUnit(std::int64_t jobId, const std::string& owner) = 0;
  // Refinements step: stores the refinement list (GBK URL pieces, in order;
  // an empty list stands for one refinement "") with the "read" mark, one
  // transaction. LeaseLost when the unit is no longer owner's.
  virtual Status CompleteRefinements(const CrawlUnit& unit, const std::string& owner,
                                     const std::vector<std::string>& refinements) = 0;
  // PageCount step: stores the count (0 and more), one transaction.
  virtual Status CompletePageCount(const CrawlUnit& unit, const std::string& owner,
                                   std::int64_t pageCount) = 0;
  // PageCount step: the count could not be read. Ends the search (finished
  // and failed) as a plain crawl ends there, one transaction. retries: how
  // many times this run fetched the page again after its first fetch,
  // added to the search's retry count (see MissingGroup::retries).
  //
  // The retries parameters of FailPageCount, FailEntry and FailCrawlUnit
  // default to 0 here and in every implementation alike.
  virtual Status FailPageCount(const CrawlUnit& unit, const std::string& owner, std::int32_t retries = 0) = 0;
  // Page step: queues the page's entries (in the given order, after every
  // entry queued before) and marks the page done, one transaction. A page
  // that failed to load is completed with no entries.
  virtual Status CompletePage(const CrawlUnit& unit, const std::string& owner,
                              const std::vector<ListingEntry>& entries) = 0;
  // Gives a crawl unit back unfinished (stop, pause, an aborted fetch): it is
  // claimed again, first in order.
  virtual Status ReleaseCrawlUnit(const CrawlUnit& unit, const std::string& owner) = 0;

  // --- Harvester units ------------------------------------------------------
  // Claims the free entry of the job with the lowest id. Entries whose
  // contact URL is stored in this job already are marked 'duplicate' on the
  // way, and with skip_known those stored by any job are marked 'known'; both
  // without fetching, in the claim's transaction. Wait when nothing is free
  // but the crawl or another owner's entry may still give work; Done when
  // every search is finished and no entry is queued or claimed: the job is
  // then marked finished in the same transaction.
  virtual Result<EntryClaim> ClaimEntry(std::int64_t jobId, const std::string& owner) = 0;
  // Stores record (GBK) as one new row of data, links it to the job and the
  // entry's contact URL and marks the entry harvested: one transaction. The
  // database's unique key on (job, contact URL) decides Duplicate, also for
  // a second call for the same entry and for two owners racing. Does not
  // require the claim to be owner's still: a record fetched is never lost
  // to a lease that ran out. A status that is not ok means nothing was
  // written and the entry stays claimed.
  virtual Result<EntryStored> CompleteEntry(const EntryUnit& unit, const std::string& owner,
                                            const ContactRecord& record) = 0;
  // The contact page failed with fetchResult (the fetch's number): the
  // entry is done as 'failed' and is not fetched again; retries (as
  // EntryStep::retries) is added to its retry count. One transaction.
  // This call, ReleaseEntry, ReleaseCrawlUnit and the crawl units'
  // Complete*/Fail* need the unit to be owner's claim still (a lease that
  // ran out counts while nobody else took the unit); else LeaseLost.
  virtual Status FailEntry(const EntryUnit& unit, const std::string& owner, std::int32_t fetchResult,
                           std::int32_t retries = 0) = 0;
  // Gives the entry back to the queue unfetched (stop, aborted fetch).
  virtual Status ReleaseEntry(const EntryUnit& unit, const std::string& owner) = 0;
  // ReleaseEntry for each unit. A store that can makes them one transaction
  // (SQLite); the default makes one call each. The first status that is not
  // ok (a unit no longer owner's is skipped, the others are released).
  virtual Status ReleaseEntries(const std::vector<EntryUnit>& units, const std::string& owner);
  // Up to `most` ClaimEntry in order, stopping after the first that is not
  // Claimed (then the last of the result). A store that can makes them one
  // transaction (SQLite); the default makes one call each. A status that is
  // not ok: nothing claimed.
  virtual Result<std::vector<EntryClaim>> ClaimEntries(std::int64_t jobId, const std::string& owner, int most);
  // CompleteEntry for each step with a record and FailEntry for each without,
  // in order: one result a step, as those calls give them. A store that can
  // makes them one transaction (SQLite: all written or none, one status for
  // all; a Duplicate or Refused step does not undo the others); the default
  // makes one call a step.
  virtual std::vector<Result<EntryStored>> CompleteEntries(const std::vector<EntryStep>& steps,
                                                           const std::string& owner);
  // Whether CompleteEntries and ClaimEntries make one transaction of
  // several (a harvester then writes behind its fetches); false for the
  // default.
  virtual bool WritesInBatches() const { return false; }

  // --- Records ----------------------------------------------------------------
  // Calls sink with each record stored for the job, in stored order, as
  // GBK. Reads in batches and never holds the store between them, so a
  // harvest may go on meanwhile; records stored during the stream may or
  // may not be included. The number of records handed to sink.
  virtual Result<std::int64_t> ForEachRecord(std::int64_t jobId, const RecordSink& sink) = 0;
  // Rows of data linked to the job.
  virtual Result<std::int64_t> CountRecords(std::int64_t jobId) = 0;
  // Rows of data in the store, linked to a job or not.
  virtual Result<std::int64_t> CountAllRecords() = 0;

  // Each search of the job in order with its pages and companies: a pass
  // over the job's entries, so asked once a second or so, as Progress.
  // NotFound when there is no such job.
  virtual Result<std::vector<SearchProgress>> SearchProgresses(std::int64_t jobId) = 0;

  // --- Removing ---------------------------------------------------------------
  // Removes the job: its searches, its whole position, its harvesters and
  // the links of its records, in one transaction. With withRecords its
  // records (the rows of data linked to it) go too; without, they stay as
  // records outside any job. NotFound when there is no such job.
  virtual Status DeleteJob(std::int64_t jobId, bool withRecords) = 0;
  // --- Missing units --------------------------------------------------------
  // Keeps the directory the job harvests (replacing what was kept).
  // NotFound when there is no such job.
  virtual Status SetJobDirectory(std::int64_t jobId, const JobDirectory& directory) = 0;
  // The directory kept with the job; empty when none was kept.
  virtual Result<JobDirectory> JobDirectoryOf(std::int64_t jobId) = 0;
  // A crawl unit that failed with fetchResult. PageCount: ends the search
  // as FailPageCount does, keeping the reason. Page: the page is done
  // without entries and kept as failed with its reason. Refinements:
  // Invalid (an unreadable first page reads as a search without
  // refinements). retries (as FailPageCount's) is added to the search's or
  // the page's retry count. One transaction; LeaseLost as the other steps.
  virtual Status FailCrawlUnit(const CrawlUnit& unit, const std::string& owner, std::int32_t fetchResult,
                               std::int32_t retries = 0) = 0;
  // The job's failed searches, pages and entries, grouped by reason.
  virtual Result<JobMissing> Missing(std::int64_t jobId) = 0;
  // Puts the job's failed units back to be done again: those whose reason
  // may pass (FetchMayPass), or with everything every one (a 404 too).
  // Searches go back to their unread page count, pages and entries to the
  // queue, each counting one more retry (the fetch its next run makes); a
  // finished job with any unit put back is active again. One transaction.
  virtual Result<RequeuedUnits> RequeueFailed(std::int64_t jobId, bool everything) = 0;
  // --- Walking again -------------------------------------------------------
  // Puts a finished job's searches back to be walked again from their first
  // result page (a re-run: the directory lists new companies since): their
  // refinements, page counts and pages are forgotten and the job is active
  // again. Its records and their entries stay, so that a company already
  // stored for the job is passed over as 'duplicate' without a fetch when a
  // page lists it again (ClaimEntry), and a killed re-run resumes as any
  // job. Its failed entries go: a company not stored is fetched again where
  // a page lists it, once, and what the job misses afterwards (Missing) is
  // what the new walk missed, not companies no page lists any more.
  // One transaction. true when put back; false, changing nothing, for a job
  // that is not finished (its walk goes on where it stands). NotFound when
  // there is no such job; Invalid, changing nothing, for a refresh job. The default: Failed (a store that cannot).
  virtual Result<bool> WalkAgain(std::int64_t jobId);
  // Checks that the store is whole (a file truncated or overwritten while
  // open is found here). Ok, or Failed with a reason naming the store. The
  // default finds nothing.
  virtual Status CheckIntegrity() { return Status::Ok(); }
  // --- Paces -------------------------------------------------------------------
  // The pace kept for the directory whose search base is searchBase: this
  // host's own, else the one another machine kept last (a team's
  // harvesters start from what any of them learned; each keeps its own, as
  // a directory limits each address). nullopt when none is kept, and from a
  // PostgreSQL store made before paces were kept.
  virtual Result<std::optional<LearnedPace>> LoadPace(const std::string& searchBase,
                                                      const std::string& host) = 0;
  // Keeps host's pace for searchBase, replacing the one it kept before
  // (pace.host and pace.updated are not read). One transaction.
  virtual Status SavePace(const std::string& searchBase, const std::string& host,
                          const LearnedPace& pace) = 0;

  // --- Refreshes -------------------------------------------------------------
  // Makes a refresh job of that name over the companies of scope, in one
  // transaction, with the directory of the job it refreshes kept with it
  // (for every job's companies: the newest job's). Exists when the name is
  // taken, NotFound for a scope's job not there, Invalid when the scope
  // holds no company. The store holds at most one unfinished refresh per
  // scope (its unique key): a second made meanwhile fails (Failed, or
  // Exists), and its maker joins the first (UnfinishedRefresh). Invalid
  // for a scope's job that is a refresh itself. The
  // default: Invalid (a store without refreshes).
  virtual Result<Job> CreateRefreshJob(const std::string& name, const RefreshScope& scope);
  // The newest unfinished refresh made over exactly this scope (to resume
  // rather than start another), or nullopt.
  virtual Result<std::optional<Job>> UnfinishedRefresh(const RefreshScope& scope);
  // What the refresh job found so far. NotFound for no such job.
  virtual Result<RefreshCounts> CountRefresh(std::int64_t refreshId);
  // Every company the refresh job found something about, in the order
  // found.
  virtual Result<std::vector<CompanyRefresh>> RefreshFindings(std::int64_t refreshId);
  // One stored row's history, oldest first.
  virtual Result<std::vector<CompanyRefresh>> CompanyHistory(std::int64_t dataId);
  // The job's last refresh (nullopt: none found anything about its
  // companies). NotFound for no such job.
  virtual Result<std::optional<LastRefresh>> LastRefreshOf(std::int64_t jobId);

  // Where the store is, for messages (UTF-8; a URL without its password).
  virtual std::string Location() const = 0;
};

}  // namespace nalvex
