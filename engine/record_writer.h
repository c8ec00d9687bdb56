// Writing the harvester's outcomes behind it.
//
// The harvester hands each contact page's outcome (a record to store, or a
// failed page) to a RecordWriter and fetches on. The writer stores them in
// the order given, on a thread of its own, as many as wait (up to maxBatch)
// in one call of JobStore::CompleteEntries (one transaction in the SQLite
// store), and only after that call hands each outcome with the store's
// answer to `report`: nothing is reported before the store holds it. So the
// store's commit and the next page's fetch overlap, and a job's record costs
// the harvester little more than a plain insert would.
//
// At most 2 * maxBatch outcomes are fetched but not yet committed at any
// time (maxBatch waiting, maxBatch being written); a process killed then
// fetches those pages again when the job is resumed.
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

  RecordWriter(JobStore& jobs, std::string owner, Report report, std::size_t maxBatch,
               std::chrono::milliseconds linger);
  ~RecordWriter();  // Finish
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Starts the writing thread through env. False when it cannot be started:
  // then Add writes each outcome at once, on the caller's thread.
  bool Start(Env& env);
  // Queues step; waits while maxBatch steps wait already.
  void Add(EntryStep step);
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
  void Write(const std::vector<EntryStep>& steps);
  void Ask(std::int64_t jobId, int most, bool early);  // lock held

  JobStore& jobs;
  const std::string owner;
  const Report report;
  const std::size_t maxBatch;
  const std::chrono::milliseconds linger;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<EntryStep> waiting;  // lock
  bool writing = false;           // lock: a batch is being written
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
