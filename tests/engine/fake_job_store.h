// A job store in memory, for testing the engine's contract with JobStore
// apart from any database: one job, its entries queued in order, no crawl
// (the crawl of every job has ended). Calls can be made to fail or to hang,
// and the store records the batches it was given.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/job_store.h"

namespace nalvex::testing {

// Keeps the entries of one job in a map and moves them between states as callers claim, complete,
// fail or release them, so the writing half of a store's contract can be driven without a
// database. ClaimEntry hands out queued entries in id order, and CompleteEntries later settles a
// batch of them or ReleaseEntries puts them back. A test steers this from another thread: it arms
// failures or holds writes, then reads back states, batch sizes and write order. One mutex guards
// that shared state, and one condition variable serves both the held writers and the test waiting
// for them.
class FakeJobStore : public JobStore {
 public:
  // ClaimEntry turns Queued into Claimed and a release turns it back. Nothing returns a Harvested
  // or Failed entry to Queued, so it is not handed out again.
  enum class State { Queued, Claimed, Harvested, Failed, Duplicate };
  struct Entry {
    EntryUnit unit;
    State state = State::Queued;
    // Who claimed the entry last. It stays set after a release, so it means something only
    // together with the state Claimed.
    std::string owner;
    std::optional<ContactRecord> record;
    int failedWith = 0;
    int retries = 0;  // added by each failure, as a store's retry count
  };

  static constexpr std::int64_t kJob = 1;

  // Queues entries 1..n of the job, company "c<i>".
  explicit FakeJobStore(int n) {
    // Ids start at 1 and entries begin Queued. With n = 0 the map stays empty and the first
    // ClaimEntry answers Done.
    for (int i = 1; i <= n; ++i) {
      Entry e;
      e.unit.id = i;
      e.unit.jobId = kJob;
      e.unit.entry.company = "c" + std::to_string(i);
      e.unit.entry.contactUrl = "http://site" + std::to_string(i) + ".test/contact.htm";
      entries[i] = e;
    }
  }

  // ---- Faults ----
  // The next n calls of CompleteEntries / ReleaseEntries fail (nothing
  // written).
  void FailWrites(int n) {
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces what is left of an earlier count rather than adding to it.
    failWrites = n;
  }
  void FailReleases(int n) {
    std::lock_guard<std::mutex> lock(mutex);
    failReleases = n;
  }
  // While held, CompleteEntries waits (a server out of reach).
  void HoldWrites(bool hold) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      holding = hold;
    }
    // Wakes all waiters, since held writers and WaitHolding share the condition variable and a
    // single wake-up could reach the wrong one.
    cv.notify_all();
  }

  // ---- What happened ----
  State StateOf(std::int64_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    // Throws std::out_of_range for an id outside 1..n.
    return entries.at(id).state;
  }
  std::vector<std::size_t> Batches() {
    std::lock_guard<std::mutex> lock(mutex);
    return batches;
  }
  // Ids of the entries in state, in id order.
  std::vector<std::int64_t> In(State state) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::int64_t> out;
    for (const auto& [id, e] : entries)
      if (e.state == state) out.push_back(id);
    return out;
  }
  // The fetch result an entry was failed with (0: not failed).
  int FailedWith(std::int64_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.at(id).failedWith;
  }
  // The entry's retry count (the further fetches its failure said).
  int Retries(std::int64_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.at(id).retries;
  }
  // Ids harvested, in the order their records were written.
  std::vector<std::int64_t> Written() {
    std::lock_guard<std::mutex> lock(mutex);
    return written;
  }
  // Lets a test know that a writer is really blocked before it goes on. Returns false if none is
  // within ten seconds.
  bool WaitHolding() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return held > 0; });
  }

  // ---- JobStore ----
  Result<Job> CreateJob(const NewJob&) override { return {Status::Error(StatusCode::Invalid, "fake"), {}}; }
  Result<std::optional<Job>> FindJob(const std::string&) override { return {}; }
  Result<std::optional<Job>> FindJobById(std::int64_t jobId) override {
    // Another id is not an error: the result carries no job.
    if (jobId != kJob) return {};
    Job job;
    job.id = kJob;
    job.name = "fake";
    job.searches.push_back({"k", "", ""});
    return {Status::Ok(), job};
  }
  Result<JobProgress> Progress(std::int64_t) override { return {}; }
  Result<std::vector<JobListing>> ListJobs() override { return {}; }
  Result<std::optional<UnfinishedJob>> NewestUnfinishedJob() override { return {}; }
  Status RegisterHarvester(const std::string&, std::int64_t) override { return Status::Ok(); }
  Status RenewLeases(const std::string&) override { return Status::Ok(); }
  Status ReleaseOwner(const std::string& owner) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Only claims of this owner go back; settled entries and other owners' claims stay as they
    // are.
    for (auto& [id, e] : entries)
      if (e.state == State::Claimed && e.owner == owner) e.state = State::Queued;
    return Status::Ok();
  }
  Result<CrawlClaim> ClaimCrawlUnit(std::int64_t, const std::string&) override {
    // Done on the first call leaves no crawl unit to work on, which is why the methods that
    // complete or fail one can simply refuse.
    return {Status::Ok(), CrawlClaim{ClaimState::Done, {}}};
  }
  Status CompleteRefinements(const CrawlUnit&, const std::string&, const std::vector<std::string>&) override {
    return Status::Error(StatusCode::Invalid, "no crawl");
  }
  Status CompletePageCount(const CrawlUnit&, const std::string&, std::int64_t) override {
    return Status::Error(StatusCode::Invalid, "no crawl");
  }
  Status FailPageCount(const CrawlUnit&, const std::string&, std::int32_t = 0) override {
    return Status::Error(StatusCode::Invalid, "no crawl");
  }
  Status CompletePage(const CrawlUnit&, const std::string&, const std::vector<ListingEntry>&) override {
    return Status::Error(StatusCode::Invalid, "no crawl");
  }
  Status ReleaseCrawlUnit(const CrawlUnit&, const std::string&) override { return Status::Ok(); }

  Result<EntryClaim> ClaimEntry(std::int64_t jobId, const std::string& owner) override {
    std::lock_guard<std::mutex> lock(mutex);
    EntryClaim claim;
    bool open = false;
    for (auto& [id, e] : entries) {
      if (e.unit.jobId != jobId) continue;
      // Remembered in case no queued entry turns up: a claimed one may still be released and
      // become available.
      if (e.state == State::Claimed) open = true;
      if (e.state != State::Queued) continue;
      e.state = State::Claimed;
      e.owner = owner;
      claim.state = ClaimState::Claimed;
      claim.unit = e.unit;
      return {Status::Ok(), claim};
    }
    // Reached only when nothing is queued. With entry 1 Harvested, 2 Claimed and 3 Failed the
    // answer is Wait; once 2 is settled too, it is Done.
    claim.state = open ? ClaimState::Wait : ClaimState::Done;
    return {Status::Ok(), claim};
  }
  // Takes no lock, because CompleteEntries calls it with the mutex held and a std::mutex must not
  // be locked twice by one thread. A second completion of an entry would show as a repeated id in
  // written.
  Result<EntryStored> CompleteEntry(const EntryUnit& unit, const std::string&,
                                    const ContactRecord& record) override {
    Entry& e = entries.at(unit.id);
    e.state = State::Harvested;
    e.record = record;
    written.push_back(unit.id);
    return {Status::Ok(), {}};
  }
  // Like CompleteEntry, relies on the caller's lock. The entry must still be claimed by this
  // owner; otherwise nothing changes and the answer is LeaseLost.
  Status FailEntry(const EntryUnit& unit, const std::string& owner, std::int32_t fetchResult,
                   std::int32_t retries = 0) override {
    Entry& e = entries.at(unit.id);
    if (e.state != State::Claimed || e.owner != owner) return Status::Error(StatusCode::LeaseLost, "lost");
    e.state = State::Failed;
    e.failedWith = fetchResult;
    e.retries += retries;
    return Status::Ok();
  }
  Status ReleaseEntry(const EntryUnit& unit, const std::string& owner) override {
    std::lock_guard<std::mutex> lock(mutex);
    return ReleaseLocked(unit, owner);
  }
  Status ReleaseEntries(const std::vector<EntryUnit>& units, const std::string& owner) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Checked before any unit is touched, so a failing call leaves the claims in place and can be
    // repeated.
    if (failReleases > 0) {
      --failReleases;
      return Status::Error(StatusCode::Failed, "releases fail");
    }
    Status first;
    for (const EntryUnit& u : units) {
      Status s = ReleaseLocked(u, owner);
      // Keeps the first error but goes on through the list: if the second of three units is lost,
      // the third is still released and the caller gets the second's status.
      if (first.ok()) first = std::move(s);
    }
    return first;
  }
  // One "transaction": all written or, failing, none.
  std::vector<Result<EntryStored>> CompleteEntries(const std::vector<EntryStep>& steps,
                                                   const std::string& owner) override {
    std::unique_lock<std::mutex> lock(mutex);
    // Counted before the wait so that WaitHolding can see this call. When writes are not held, the
    // wait returns without giving up the mutex, and no other thread sees the count raised.
    ++held;
    cv.notify_all();
    cv.wait(lock, [&] { return !holding; });
    --held;
    // Recorded before the failure check, so a batch that fails is listed too, and again when it is
    // retried.
    batches.push_back(steps.size());
    std::vector<Result<EntryStored>> out;
    // Looked at after the wait, so FailWrites also affects a call that is already being held.
    if (failWrites > 0) {
      --failWrites;
      // One error per step keeps results and steps aligned by index. The entries remain Claimed by
      // the owner, who can retry or release them.
      for (std::size_t i = 0; i < steps.size(); ++i) out.push_back({Status::Error(StatusCode::Failed, "down"), {}});
      return out;
    }
    for (const EntryStep& s : steps) {
      // A step with a record is a harvest, one without is a failure: a step with fetchResult 404
      // and no record leaves its entry Failed with failedWith 404.
      if (s.record) {
        out.push_back(CompleteEntry(s.unit, owner, *s.record));
      } else {
        out.push_back({FailEntry(s.unit, owner, s.fetchResult, s.retries), {}});
      }
    }
    return out;
  }
  bool WritesInBatches() const override { return true; }
  Result<std::int64_t> ForEachRecord(std::int64_t, const RecordSink&) override { return {}; }
  Result<std::int64_t> CountRecords(std::int64_t) override { return {}; }
  Result<std::int64_t> CountAllRecords() override { return {}; }
  // Job management and what a job misses are the real stores' business;
  // the engine's contract does not use them.
  Result<std::vector<SearchProgress>> SearchProgresses(std::int64_t) override { return {}; }
  Status DeleteJob(std::int64_t, bool) override { return Status::Error(StatusCode::Invalid, "not kept"); }
  Status SetJobDirectory(std::int64_t, const JobDirectory&) override { return Status::Ok(); }
  Result<JobDirectory> JobDirectoryOf(std::int64_t) override { return {}; }
  Status FailCrawlUnit(const CrawlUnit&, const std::string&, std::int32_t, std::int32_t = 0) override {
    return Status::Error(StatusCode::Invalid, "not kept");
  }
  Result<JobMissing> Missing(std::int64_t) override { return {}; }
  Result<RequeuedUnits> RequeueFailed(std::int64_t, bool) override { return {}; }
  Result<std::optional<LearnedPace>> LoadPace(const std::string&, const std::string&) override { return {}; }
  Status SavePace(const std::string&, const std::string&, const LearnedPace&) override { return Status::Ok(); }
  std::string Location() const override { return "memory"; }

 private:
  // The caller must hold the mutex. A claim already given back, for instance through ReleaseOwner,
  // yields LeaseLost instead of being released twice.
  Status ReleaseLocked(const EntryUnit& unit, const std::string& owner) {
    Entry& e = entries.at(unit.id);
    if (e.state != State::Claimed || e.owner != owner) return Status::Error(StatusCode::LeaseLost, "lost");
    e.state = State::Queued;
    return Status::Ok();
  }

  // Guards the fields below. The constructor fills entries without it, before another thread can
  // know the object.
  std::mutex mutex;
  std::condition_variable cv;
  // Ordered by id, which gives ClaimEntry its queue order and In its sorted result.
  std::map<std::int64_t, Entry> entries;
  std::vector<std::size_t> batches;
  // Follows the order of completion, which can differ from id order when a later entry is
  // completed first.
  std::vector<std::int64_t> written;
  int failWrites = 0;
  int failReleases = 0;
  bool holding = false;
  int held = 0;  // calls waiting in HoldWrites
};

}  // namespace nalvex::testing
