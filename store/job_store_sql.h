// The job store's logic that is the same SQL over either database, written
// once: a job's position, its searches one by one, what it misses and who
// holds its units, and the steps both databases take in the same
// statements (SqlJobStore). Internal to store/.
//
// The database layer a store gives it is one call: run a read statement
// (parameters $1, $2, ...) inside the caller's transaction and hand back
// its rows. A failure is the store's own (thrown by its reader and caught
// at the store's step boundary, as its other statements' failures are).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "store/job_store.h"

namespace nalvex::sql {

using Param = std::variant<std::nullptr_t, std::int64_t, std::string>;

// A statement's rows as text (SQL NULL: no value).
struct Rows {
  std::vector<std::vector<std::optional<std::string>>> cells;
  std::int64_t affected = 0;  // rows an INSERT, UPDATE or DELETE touched

  int Count() const { return static_cast<int>(cells.size()); }
  bool IsNull(int row, int col) const {
    return !cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  }
  std::string Text(int row, int col) const;  // "" for NULL
  std::int64_t Int(int row, int col) const;  // 0 for NULL; a real number truncated
  bool Bool(int row, int col) const;         // PostgreSQL's t, SQLite's 1
};

// sql is a literal, or a text that lives as long as the program (a store
// may keep its prepared form by the address).
using Reader = std::function<Rows(const char* sql, const std::vector<Param>& params)>;

// One statement of a batch (SqlJobStore::RunAll); text as Reader's sql.
struct Statement {
  const char* text;
  std::vector<Param> params;
};

// The job of that id or name (as the store holds it) with its searches.
std::optional<Job> JobById(const Reader& read, std::int64_t id);
std::optional<Job> JobByName(const Reader& read, const std::string& name);
// Every job, oldest first, with its progress, what it misses, who holds its
// units and the harvesters seen within a lease (and alive).
std::vector<JobListing> ListJobsOf(const Reader& read, std::int64_t now, std::int64_t leaseMs,
                                   const std::function<bool(const std::string&)>& alive);
// The newest job that is not finished.
std::optional<UnfinishedJob> NewestUnfinishedOf(const Reader& read);
// Puts the job's failed units back (RequeueFailed), inside the caller's
// write transaction.
RequeuedUnits RequeueFailedIn(const Reader& run, std::int64_t jobId, bool everything);

// Records linked to the job; nullopt when there is no such job.
std::optional<std::int64_t> LinkedRecordsOf(const Reader& read, std::int64_t jobId);
// Rows of data in the store.
std::int64_t AllRecordsOf(const Reader& read);
// The directory kept with the job; nullopt when there is no such job.
std::optional<JobDirectory> DirectoryOf(const Reader& read, std::int64_t jobId);
// Keeps the job's directory; false when there is no such job.
bool SetDirectoryIn(const Reader& run, std::int64_t jobId, const JobDirectory& directory);
// The pace kept for searchBase: host's own, else the newest of another's.
std::optional<LearnedPace> PaceOf(const Reader& read, const std::string& searchBase, const std::string& host);
// Keeps host's pace for searchBase as of now, replacing the one before.
void SavePaceIn(const Reader& run, const std::string& searchBase, const std::string& host,
                const LearnedPace& pace, std::int64_t now);

// The position of job (its state and last activity as read with it).
JobProgress ProgressOf(const Reader& read, const Job& job);
// The same as a statement and what its rows say, for a batch.
Statement JobByIdStatement(std::int64_t id);
std::optional<Job> JobFrom(const Rows& rows);
Statement ProgressStatement(std::int64_t jobId);
JobProgress ProgressFrom(const Rows& rows, const Job& job);
Statement MissingStatement(std::int64_t jobId);
JobMissing MissingFrom(const Rows& rows);
// Each search of the job in order with its pages and companies.
std::vector<SearchProgress> SearchProgressesOf(const Reader& read, std::int64_t jobId);
// The job's failed units, grouped by reason.
JobMissing MissingOf(const Reader& read, std::int64_t jobId);
// Every owner holding units of the job now, by owner; gone when its lease
// ended by now or alive(owner) says its process is gone.
std::vector<ClaimHolder> ClaimsOf(const Reader& read, std::int64_t jobId, std::int64_t now,
                                  const std::function<bool(const std::string&)>& alive);

}  // namespace nalvex::sql

namespace nalvex {

// The part of JobStore that is the same statements over either database,
// implemented once over the few calls a backend gives: a transaction of a
// kind with a reader of its statements, the clock, the lease and whether an
// owner's process may be alive. A backend implements the rest (making jobs,
// claims, the steps it writes in forms of its own) and may override any of
// these where its database does better.
//
// Thread-safety: as the backend's Run; every method here goes through it.
class SqlJobStore : public JobStore {
 public:
  // The job and its searches in one batch; a name taken is Exists (the
  // jobs table's unique name decides, also between two processes).
  Result<Job> CreateJob(const NewJob& newJob) override;
  Status RegisterHarvester(const std::string& owner, std::int64_t jobId) override;
  Status RenewLeases(const std::string& owner) override;
  Status ReleaseOwner(const std::string& owner) override;

  Result<std::optional<Job>> FindJob(const std::string& name) override;
  Result<std::optional<Job>> FindJobById(std::int64_t jobId) override;
  Result<JobProgress> Progress(std::int64_t jobId) override;
  Result<std::vector<JobListing>> ListJobs() override;
  Result<std::optional<UnfinishedJob>> NewestUnfinishedJob() override;

  // Each one batch: the unit's row locked where it is still the caller's,
  // the step's writes made only where it is, the job touched and the unit
  // given up (see CompleteUnit).
  Status CompleteRefinements(const CrawlUnit& unit, const std::string& owner,
                             const std::vector<std::string>& refinements) override;
  Status CompletePageCount(const CrawlUnit& unit, const std::string& owner, std::int64_t pageCount) override;
  Status CompletePage(const CrawlUnit& unit, const std::string& owner,
                      const std::vector<ListingEntry>& entries) override;
  Status FailPageCount(const CrawlUnit& unit, const std::string& owner, std::int32_t retries = 0) override;
  Status FailCrawlUnit(const CrawlUnit& unit, const std::string& owner, std::int32_t fetchResult,
                       std::int32_t retries = 0) override;
  Status ReleaseCrawlUnit(const CrawlUnit& unit, const std::string& owner) override;
  // One step each of CompleteEntries.
  Result<EntryStored> CompleteEntry(const EntryUnit& unit, const std::string& owner,
                                    const ContactRecord& record) override;
  Status FailEntry(const EntryUnit& unit, const std::string& owner, std::int32_t fetchResult,
                   std::int32_t retries = 0) override;
  Status ReleaseEntry(const EntryUnit& unit, const std::string& owner) override;
  Status ReleaseEntries(const std::vector<EntryUnit>& units, const std::string& owner) override;

  Result<std::int64_t> ForEachRecord(std::int64_t jobId, const RecordSink& sink) override;
  Result<std::int64_t> CountRecords(std::int64_t jobId) override;
  Result<std::int64_t> CountAllRecords() override;

  Result<std::vector<SearchProgress>> SearchProgresses(std::int64_t jobId) override;
  Status DeleteJob(std::int64_t jobId, bool withRecords) override;
  Status SetJobDirectory(std::int64_t jobId, const JobDirectory& directory) override;
  Result<JobDirectory> JobDirectoryOf(std::int64_t jobId) override;
  Result<JobMissing> Missing(std::int64_t jobId) override;
  Result<RequeuedUnits> RequeueFailed(std::int64_t jobId, bool everything) override;
  Result<bool> WalkAgain(std::int64_t jobId) override;
  Result<std::optional<LearnedPace>> LoadPace(const std::string& searchBase,
                                              const std::string& host) override;
  Status SavePace(const std::string& searchBase, const std::string& host, const LearnedPace& pace) override;

  // Refreshes (store/job_store_refresh.cpp), the same statements over either
  // database.
  Result<Job> CreateRefreshJob(const std::string& name, const RefreshScope& scope) override;
  Result<std::optional<Job>> UnfinishedRefresh(const RefreshScope& scope) override;
  Result<RefreshCounts> CountRefresh(std::int64_t refreshId) override;
  Result<std::vector<CompanyRefresh>> RefreshFindings(std::int64_t refreshId) override;
  Result<std::vector<CompanyRefresh>> CompanyHistory(std::int64_t dataId) override;
  Result<std::optional<LastRefresh>> LastRefreshOf(std::int64_t jobId) override;

 protected:
  // What a body runs in. Read and Write: one transaction (a consistent
  // view; Write takes the database's write lock as the backend does).
  // ReadEach and WriteEach: the body's statements may each be their own
  // transaction (a body of one statement then costs one round trip).
  enum class Txn { Read, ReadEach, Write, WriteEach };
  using Body = std::function<Status(const sql::Reader&)>;

  // Runs body as kind says, committing when it returns Ok and rolling back
  // otherwise; a statement's failure ends the body and is the answer. step
  // names a Write that completes or fails a unit ("FailCrawlUnit"), for a
  // backend's test hook; nullptr otherwise.
  virtual Status Run(Txn kind, const char* step, const Body& body) = 0;
  // Runs statements in order in one transaction of kind (Write or Read),
  // their rows in order in *rows when given; step as Run's. The default
  // runs them through Run; a backend may send them together (one round
  // trip). A statement that fails ends the batch, which then writes
  // nothing.
  virtual Status RunAll(const std::vector<sql::Statement>& statements, std::vector<sql::Rows>* rows,
                        const char* step = nullptr, Txn kind = Txn::Write);
  // Milliseconds since the epoch, as leases are counted.
  virtual std::int64_t Now() const = 0;
  // How long a claim is held without a renewal.
  virtual std::int64_t LeaseMs() const = 0;
  // Whether owner's process may still be running (OwnerMayBeAlive as seen
  // from this machine).
  virtual bool Alive(const std::string& owner) const = 0;
  // False for a store opened only to read that has no job tables: it has
  // no job.
  virtual bool HasJobTables() const { return true; }
  // Whether the store keeps paces (a store made before them may not).
  virtual bool KeepsPaces(const sql::Reader&) { return true; }
  // Whether the store keeps refreshes' history (a store opened only to read
  // that was made before them may not).
  virtual bool KeepsHistory(const sql::Reader&) { return true; }
  // Whether statements lock the rows they read for an update (FOR UPDATE);
  // false where a write transaction holds the whole database.
  virtual bool LocksRows() const = 0;
  // The data table's key column as data_links.data_id names it.
  virtual const char* DataKey() const = 0;
  // Statements read at the end of a step that completed a crawl unit of
  // jobId or entered a harvester in it, in its batch, their rows then
  // handed to KeepAfterCrawlStep with the step's owner when the step went
  // through. None by default.
  virtual std::vector<sql::Statement> AfterCrawlStep(std::int64_t) { return {}; }
  virtual void KeepAfterCrawlStep(std::int64_t, const std::string&, std::vector<sql::Rows>) {}

  // The steps of a refresh's entries (EntryUnit::searchSeq == kRefreshSeq),
  // written here for both databases: a backend's CompleteEntries hands
  // its steps over when the first is one, before taking any lock of its
  // own. nullopt when they are not; every step of a batch is of one job.
  static constexpr std::int32_t kRefreshSeq = -1;
  std::optional<std::vector<Result<EntryStored>>> CompleteRefreshSteps(const std::vector<EntryStep>& steps,
                                                                       const std::string& owner);

  // A new job's own faults (no name, no search, a search without keyword).
  static Status CheckNewJob(const NewJob& newJob);
  Status NoJob(std::int64_t jobId) const;
  // Inside a body: whether the job exists; the job marked active now, at
  // most once a second (so a step does not rewrite the jobs row every
  // time, and an UPDATE whose condition fails takes no lock).
  static bool JobExists(const sql::Reader& run, std::int64_t jobId);
  void Touch(const sql::Reader& run, std::int64_t jobId) const;

 private:
  Status HoldsRefinement(const sql::Reader& run, const CrawlUnit& unit, const std::string& owner) const;
  Status HoldsPage(const sql::Reader& run, const CrawlUnit& unit, const std::string& owner) const;
  struct HeldUnit;
  // A step that completes a crawl unit, as one batch: u's row locked where
  // it is owner's claim (key: its key's values, then owner), writes (each
  // statement's parameters after key's, made only where the unit is held),
  // the job touched, and the unit given up by release (set ... where held,
  // its own parameters after key's). Ok when the unit was held; else
  // LostLease, or NoJob when tellsNoJob and the unit's row is not there.
  Status CompleteUnit(const char* step, const HeldUnit& u, const std::vector<sql::Param>& key,
                      std::vector<sql::Statement> writes, const std::string& release,
                      const std::vector<sql::Param>& releaseParams, bool tellsNoJob);
  // Ends the search of a PageCount unit as failed, with its reason (NULL:
  // not known) and the run's retries.
  Status EndSearchFailed(const sql::Reader& run, const CrawlUnit& unit, const std::string& owner,
                         sql::Param fetchResult, std::int32_t retries) const;
};

}  // namespace nalvex
