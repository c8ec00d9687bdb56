// The job store of a PostgreSQL store: several harvester processes, on
// several machines, share one job.
//
// Tables: those of data/pg_schema.sql, made by CreatePgStore (init-db);
// Open refuses a database without them and never creates a table.
//
// Claims. A claim reads the job's state in one statement and then takes
// the unit it picked with one statement of its own, SELECT ... FOR UPDATE
// SKIP LOCKED (or, for a new result page, one atomic advance of the
// refinement's next_page), which checks the unit again as it is then: two
// claimants never get the same unit and never wait for each other's picks.
// A search is marked finished only by a statement that finds all of it
// done; an entry claim that finds nothing tells Wait from Done (and
// finishes the job) in one statement. A unit is free when
// unclaimed or when its lease has run out. Owners may be on other machines:
// a harvester that died elsewhere holds its units until their leases end;
// one that died on this host loses them as soon as a claim finds nothing
// else free. A clean stop gives them back (ReleaseOwner).
//
// Time. Lease times are milliseconds since the Unix epoch from the SERVER's
// clock, so that machines whose clocks differ agree on when a lease ends;
// JobStoreOptions::clock, when set (tests), replaces it.
//
// Each company once per job: data_links' unique key on (job_id,
// contact_url) decides, also between harvesters racing for one company.
// CompleteEntry sent again after a lost acknowledgement finds its own entry
// harvested and reports Stored; nothing is stored twice.
//
// Losing the server. Every call runs on a pg::Session: a call that finds the
// server unreachable or the connection lost reconnects with back-off and
// runs its whole transaction again, for at most the retry budget (then
// Failed, with the reason). A transaction chosen as a deadlock victim or a
// serialization failure is run again too.
//
// Round trips. Open checks the tables, the rights, the columns and indexes
// and reads the server's clock in one statement. A transaction's BEGIN
// goes with its first statement. One round trip each: a batch of claims
// (ClaimEntries), a batch of outcomes (CompleteEntries, pipelined), a
// result page's entries, a page count, a refinement list, renewing and
// releasing an owner's units, making a job, entering a harvester, finding
// a job, a job's position; a crawl claim is two, or one right after the
// harvester's entry or a step that completed a crawl unit (whose batch
// read the crawl's state for it).
//
// Threads. Every call is safe from any thread. A call runs on a connection
// of its own while it lasts (an idle one of the store's, or a new one), so
// the crawler's calls and the harvester's never wait for each other. No
// call throws.
#pragma once

#include <memory>
#include <string>

#include "store/job_store_sql.h"
#include "store/pg_client.h"

namespace nalvex {

struct PgJobStoreOptions : JobStoreOptions {
  pg::ConnectOptions connect;
  // Per call: how long to wait for a lost server (30 s by default), and the
  // observer of each pause (on the calling thread, with the store's lock
  // held: it must not call the store).
  pg::RetryPolicy retry;
};

class PgJobStore final : public SqlJobStore {
 public:
  // Opens the job store at url (postgresql://USER@HOST[:PORT]/DB): one
  // connection, no retries, and the tables checked. Failed (server out of
  // reach, wrong credentials, unknown database) or Invalid (not a URL, not
  // UTF8, tables missing: "... has no Nalvex tables; create them with
  // nalvex-cli init-db URL"), with the reason.
  static Result<std::unique_ptr<PgJobStore>> Open(const std::string& url, PgJobStoreOptions options = {});
  ~PgJobStore() override;
  PgJobStore(const PgJobStore&) = delete;
  PgJobStore& operator=(const PgJobStore&) = delete;

  Result<CrawlClaim> ClaimCrawlUnit(std::int64_t jobId, const std::string& owner) override;

  Result<EntryClaim> ClaimEntry(std::int64_t jobId, const std::string& owner) override;
  Result<std::vector<EntryClaim>> ClaimEntries(std::int64_t jobId, const std::string& owner,
                                               int most) override;
  std::vector<Result<EntryStored>> CompleteEntries(const std::vector<EntryStep>& steps,
                                                   const std::string& owner) override;
  bool WritesInBatches() const override { return true; }

  std::string Location() const override;

  // For tests and diagnostics: the server process of the current
  // connection (0 when none).
  int BackendPid();

 private:
  // The shared statements' database: Read and Write are one transaction
  // (its BEGIN sent with its first statement), ReadEach and WriteEach send
  // each statement as its own.
  Status Run(Txn kind, const char* step, const Body& body) override;
  // The batch pipelined: BEGIN, the statements and COMMIT in one round trip.
  Status RunAll(const std::vector<sql::Statement>& statements, std::vector<sql::Rows>* rows, const char* step,
                Txn kind) override;
  std::int64_t Now() const override;
  std::int64_t LeaseMs() const override;
  bool Alive(const std::string& owner) const override;
  // A store made before paces were kept has no table for them (a harvester
  // never alters the tables): as found at open.
  bool KeepsPaces(const sql::Reader& read) override;
  // The crawl state read with the step, for the owner's next claim (which
  // then reads nothing before it takes a unit: one round trip).
  std::vector<sql::Statement> AfterCrawlStep(std::int64_t jobId) override;
  void KeepAfterCrawlStep(std::int64_t jobId, const std::string& owner, std::vector<sql::Rows> rows) override;
  bool LocksRows() const override { return true; }
  const char* DataKey() const override { return "id"; }

  class Impl;
  explicit PgJobStore(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace nalvex
