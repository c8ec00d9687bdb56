// Making a job, and the questions asked before one is made: every search
// runs as a durable job of the store, made here by the window and nalvex-cli
// alike (a name given, or one generated and tried again when it meets
// another), with the directory and pace the job keeps.
//
// Plain functions on the caller's thread; the store's calls are its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/search_request.h"
#include "engine/search_engine.h"
#include "store/job_store.h"

namespace nalvex {

// A job name for a new job: "YYYYMMDD-HHMMSS-xxxx" (local time, 4 hex digits).
std::string GenerateJobName();

// What a new job is made of. name empty: a generated one.
struct JobSpec {
  std::string name;                     // UTF-8
  std::vector<SearchRequest> searches;  // GBK, in order, at least one
  bool skipKnown = false;               // pass over companies any job of the store holds
  // Kept with the job (empty: none kept; the job then takes each run's).
  JobDirectory directory;
};

// Creates the job. A generated name that meets another (two made in the
// same second) is made again, a few times; a name given that is taken is
// refused (StatusCode::Exists: the caller compares with FindJob and
// resumes). A job whose directory cannot be kept is deleted again, so that
// no empty job is left behind.
Result<Job> MakeJob(JobStore& jobs, const JobSpec& wanted);

// A job of the one search (a generated name, the engine's settings as its
// directory and pace) made and run on engine, as the window's start button
// and the engine's tests start a search. A refused start (EmptyKeyword,
// AlreadyRunning) makes nothing; a start that fails deletes the job it made.
// error: the store's reason when it says StoreFailed.
StartResult StartSearch(CSearchEngine& engine, JobStore& jobs, const SearchRequest& request,
                        bool skipKnown = false, std::string* error = nullptr);

// The searches as one key (GBK keyword, province, city of each, in order).
bool SameSearches(const std::vector<SearchRequest>& a, const std::vector<SearchRequest>& b);

// The newest job of listings (as ListJobs gives them) that is not finished,
// that nobody harvests, and whose searches are exactly searches: the job a
// new start of them may continue instead. nullopt when there is none.
std::optional<JobListing> UnfinishedJobFor(const std::vector<JobListing>& listings,
                                           const std::vector<SearchRequest>& searches);

// The records the store holds from earlier jobs of exactly these searches
// (the companies a new job of them would fetch again).
std::int64_t RecordsOfSameSearches(const std::vector<JobListing>& listings,
                                   const std::vector<SearchRequest>& searches);

// What retrying a finished job puts back: its failed units that may pass
// (every one with everything), for the next run of the job.
Result<RequeuedUnits> RetryMissing(JobStore& jobs, std::int64_t jobId, bool everything = false);

}  // namespace nalvex
