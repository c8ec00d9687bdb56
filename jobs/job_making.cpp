#include "jobs/job_making.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "jobs/job_directory.h"
#include "platform/local_time.h"

namespace nalvex {

std::string GenerateJobName() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = platform::LocalTime(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::random_device device;
  char tail[8];
  std::snprintf(tail, sizeof tail, "-%04x", static_cast<unsigned>(device() & 0xffffu));
  return std::string(stamp) + tail;
}

Result<Job> MakeJob(JobStore& jobs, const JobSpec& wanted) {
  Result<Job> created;
  // A generated name can meet one made in the same second: try another.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = wanted.name.empty() ? GenerateJobName() : wanted.name;
    created = jobs.CreateJob(NewJob{name, wanted.searches, wanted.skipKnown});
    if (created.status.code != StatusCode::Exists || !wanted.name.empty()) break;
  }
  if (!created.ok() || wanted.directory.empty()) return created;
  if (const Status kept = jobs.SetJobDirectory(created.value.id, wanted.directory); !kept.ok()) {
    (void)jobs.DeleteJob(created.value.id, false);
    return Result<Job>{kept};
  }
  return created;
}

StartResult StartSearch(CSearchEngine& engine, JobStore& jobs, const SearchRequest& request, bool skipKnown,
                        std::string* error) {
  if (error != nullptr) error->clear();
  if (request.keyword.empty()) return StartResult::EmptyKeyword;
  if (engine.IsRunning()) return StartResult::AlreadyRunning;
  const Settings& s = engine.GetSettings();
  const Result<Job> made = MakeJob(
      jobs,
      JobSpec{"", {request}, skipKnown, JobDirectory{s.searchBase, s.companyHost, PaceRecord(PaceOf(s))}});
  if (!made.ok()) {
    if (error != nullptr) *error = made.status.reason;
    return StartResult::StoreFailed;
  }
  const StartResult started = engine.StartJob(made.value.id);
  if (started == StartResult::StoreFailed && error != nullptr) *error = engine.StartError();
  if (started != StartResult::Started && started != StartResult::NoThread)
    (void)jobs.DeleteJob(made.value.id, false);
  return started;
}

bool SameSearches(const std::vector<SearchRequest>& a, const std::vector<SearchRequest>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].keyword != b[i].keyword || a[i].province != b[i].province || a[i].city != b[i].city)
      return false;
  return true;
}

std::optional<JobListing> UnfinishedJobFor(const std::vector<JobListing>& listings,
                                           const std::vector<SearchRequest>& searches) {
  const JobListing* newest = nullptr;
  for (const JobListing& l : listings) {
    if (l.progress.state == JobState::Finished || !l.harvesters.empty()) continue;
    if (!SameSearches(l.job.searches, searches)) continue;
    if (newest == nullptr || l.job.created > newest->job.created ||
        (l.job.created == newest->job.created && l.job.id > newest->job.id))
      newest = &l;
  }
  if (newest == nullptr) return std::nullopt;
  return *newest;
}

std::int64_t RecordsOfSameSearches(const std::vector<JobListing>& listings,
                                   const std::vector<SearchRequest>& searches) {
  std::int64_t records = 0;
  for (const JobListing& l : listings)
    if (SameSearches(l.job.searches, searches)) records += l.progress.recordsStored;
  return records;
}

Result<RequeuedUnits> RetryMissing(JobStore& jobs, std::int64_t jobId, bool everything) {
  return jobs.RequeueFailed(jobId, everything);
}

}  // namespace nalvex
