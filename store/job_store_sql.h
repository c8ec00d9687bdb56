// The job store's logic that is the same SQL over either database, written
// once: a job's position, its searches one by one, what it misses and who
// holds its units. Internal to store/.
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
// Each search of the job in order with its pages and companies.
std::vector<SearchProgress> SearchProgressesOf(const Reader& read, std::int64_t jobId);
// The job's failed units, grouped by reason.
JobMissing MissingOf(const Reader& read, std::int64_t jobId);
// Every owner holding units of the job now, by owner; gone when its lease
// ended by now or alive(owner) says its process is gone.
std::vector<ClaimHolder> ClaimsOf(const Reader& read, std::int64_t jobId, std::int64_t now,
                                  const std::function<bool(const std::string&)>& alive);

}  // namespace nalvex::sql
