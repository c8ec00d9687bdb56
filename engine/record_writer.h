// The harvester's one way to write: every contact page's outcome goes
// through its RecordWriter, whatever the pacing and the store.
//
// The harvester hands each outcome (a record to store, or a failed page) to
// the writer and fetches on. The writer stores them in the order given, on
// a thread of its own, in batches: a batch closes when it holds maxBatch
// outcomes or when its oldest has waited `linger` (so records appear within
// about the linger), and goes to the store in one call of
// JobStore::CompleteEntries (one transaction where the store can). Only
// after that call does the writer hand each outcome with the store's answer
// to `report`: nothing is reported before the store holds it.
//
// Back-pressure. At most maxInFlight outcomes are added but not yet
// committed: WaitForRoom holds the harvester before its next fetch while
// that many are, and also while a store call has taken longer than the
// linger (a store that cannot be reached: the harvester stops fetching
// instead of piling up pages). So a process killed loses at most the
// outcomes in flight, fetched again when the job is resumed. A batch the
// store did not take is reported as such (each outcome with the store's
// reason) and counted in Failures, so the harvester gives back what it has
// claimed ahead.
//
// The writer also makes the harvester's claims (JobStore::ClaimEntries) on
// its thread, between batches, so that a claim never waits behind a batch
// being written: RequestClaims asks ahead, Claims takes the answer.
//
// Threads: every member but the constructor is for one thread (the
// harvester's); report runs on the writer's thread (or, without one, on the
// caller's).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/env.h"
#include "store/job_store.h"

namespace nalvex {

class RecordWriter {
 public:
  using Report = std::function<void(const EntryStep& step, const Result<EntryStored>& answer)>;

  // maxInFlight 1 makes the harvester wait for each outcome's commit before
  // its next fetch; twice maxBatch lets it fill a batch while the one
  // before is committed.
  RecordWriter(JobStore& jobs, std::string owner, Report report, std::size_t maxBatch,
               std::chrono::milliseconds linger, std::size_t maxInFlight);
  ~RecordWriter();  // Finish
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Starts the writing thread through env. False when it cannot be started:
  // then Add writes each outcome at once, on the caller's thread.
  bool Start(Env& env);
  // Queues step; waits while maxBatch steps wait already.
  void Add(EntryStep step);
  // Waits while maxInFlight steps are added and not yet reported, or while
  // a store call has taken longer than the linger; looks at stopped every
  // 100 ms at most. False when stopped said so.
  bool WaitForRoom(const std::function<bool()>& stopped);
  // Batches the store did not take so far.
  std::uint64_t Failures();
  // Waits until every step added so far is written and reported.
  void Flush();
  // Flush, then ends the writing thread.
  void Finish();
  // Steps added and not yet reported.
  bool Pending();

  // Asks for up to `most` claims of the job's entries, to be made before
  // the next batch; nothing when an answer is asked for already.
  void RequestClaims(std::int64_t jobId, int most);
  // The answer to the claims asked for (asking now when none are), waited
  // for. An answer asked for earlier that claimed nothing is not used: the
  // claims are asked for again.
  Result<std::vector<EntryClaim>> Claims(std::int64_t jobId, int most);
  // Waits for an answer asked for and hands it over (empty when none was
  // asked for): claims to give back.
  std::vector<EntryClaim> DropClaims();

 private:
  void Run();
  // Writes and reports steps; false when the store did not take them all.
  bool Write(const std::vector<EntryStep>& steps);
  void Ask(std::int64_t jobId, int most, bool early);  // lock held
  std::size_t InFlight() const;                        // lock held
  bool Stalled() const;                                // lock held

  JobStore& jobs;
  const std::string owner;
  const Report report;
  const std::size_t maxBatch;
  const std::chrono::milliseconds linger;
  const std::size_t maxInFlight;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<EntryStep> waiting;  // lock
  std::size_t writing = 0;        // lock: steps of the batch being written
  bool inCall = false;            // lock: a store call is under way...
  std::chrono::steady_clock::time_point callStarted;  // ...since (lock)
  std::uint64_t failures = 0;     // lock: batches the store did not take
  bool finishing = false;         // lock
  int flushing = 0;               // lock: callers of Flush waiting
  // lock: when the oldest waiting step was added (real time: the linger is
  // a bound on how late a record is shown, not part of the job's pacing).
  std::chrono::steady_clock::time_point oldestAdded;
  // Claims asked for (lock): jobId and most of the request, and its answer.
  bool claimAsked = false;
  bool claimAnswered = false;
  bool claimEarly = false;  // asked by RequestClaims, ahead of need
  std::int64_t claimJob = 0;
  int claimMost = 0;
  Result<std::vector<EntryClaim>> claimAnswer;
  std::thread thread;
};

}  // namespace nalvex
