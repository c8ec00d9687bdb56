/*
 * Passes steps from the calling thread to a writing thread through a queue guarded by one mutex
 * and one condition variable, and brings claim answers back the same way. Add fills the queue; Run
 * takes a batch out, and Write calls the store and reports with the mutex released. A claim
 * request is a single slot that goes from asked to answered to taken. Until Start has succeeded,
 * Add and Claims call the store directly.
 */
#include "engine/record_writer.h"

#include <system_error>
#include <utility>
#include <vector>

namespace nalvex {

// With a maxBatch of 0 Add would wait forever, and with a maxInFlight of 0 WaitForRoom would never
// find room, so both are raised to 1.
RecordWriter::RecordWriter(JobStore& jobs_, std::string owner_, Report report_, std::size_t maxBatch_,
                           std::chrono::milliseconds linger_, std::size_t maxInFlight_)
    : jobs(jobs_),
      owner(std::move(owner_)),
      report(std::move(report_)),
      maxBatch(maxBatch_ == 0 ? 1 : maxBatch_),
      linger(linger_),
      maxInFlight(maxInFlight_ == 0 ? 1 : maxInFlight_) {}

RecordWriter::~RecordWriter() { Finish(); }

bool RecordWriter::Start(Env& env) {
  try {
    thread = env.StartThread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void RecordWriter::Add(EntryStep step) {
  if (!thread.joinable()) {
    std::vector<EntryStep> one;
    one.push_back(std::move(step));
    if (!Write(one)) {
      std::lock_guard<std::mutex> guard(lock);
      ++failures;
    }
    return;
  }
  std::unique_lock<std::mutex> guard(lock);
  changed.wait(guard, [this] { return waiting.size() < maxBatch; });
  if (waiting.empty()) oldestAdded = std::chrono::steady_clock::now();
  waiting.push_back(std::move(step));
  // The writer waits for the first step, then for a full batch; nobody
  // else waits for more steps.
  if (waiting.size() == 1 || waiting.size() >= maxBatch) changed.notify_all();
}

// A step leaves waiting before the store has it, so the batch being written counts too: 3 waiting
// and 10 being written give 13.
std::size_t RecordWriter::InFlight() const { return waiting.size() + writing; }

bool RecordWriter::Stalled() const {
  return inCall && std::chrono::steady_clock::now() - callStarted > linger;
}

bool RecordWriter::WaitForRoom(const std::function<bool()>& stopped) {
  if (!thread.joinable()) return !stopped();
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    if (InFlight() < maxInFlight && !Stalled()) return true;
    // The callback runs without the lock, so a slow one does not hold up the writer. A notify
    // missed in this gap costs at most one slice.
    guard.unlock();
    if (stopped()) return false;
    guard.lock();
    // In slices: stopped is looked at, and a call turns stalled without a
    // notify.
    changed.wait_for(guard, std::chrono::milliseconds(100));
  }
}

std::uint64_t RecordWriter::Failures() {
  std::lock_guard<std::mutex> guard(lock);
  return failures;
}

void RecordWriter::Flush() {
  std::unique_lock<std::mutex> guard(lock);
  // A nonzero count makes Run write a part batch without waiting out the linger.
  ++flushing;
  changed.notify_all();
  changed.wait(guard, [this] { return waiting.empty() && writing == 0; });
  --flushing;
}

void RecordWriter::Finish() {
  if (!thread.joinable()) return;
  Flush();
  {
    std::lock_guard<std::mutex> guard(lock);
    finishing = true;
  }
  changed.notify_all();
  thread.join();
}

bool RecordWriter::Pending() {
  std::lock_guard<std::mutex> guard(lock);
  return !waiting.empty() || writing > 0;
}

void RecordWriter::Ask(std::int64_t jobId, int most, bool early) {
  claimAsked = true;
  claimAnswered = false;
  claimEarly = early;
  claimJob = jobId;
  claimMost = most;
  changed.notify_all();
}

void RecordWriter::RequestClaims(std::int64_t jobId, int most) {
  if (!thread.joinable()) return;
  std::lock_guard<std::mutex> guard(lock);
  if (!claimAsked) Ask(jobId, most, true);
}

Result<std::vector<EntryClaim>> RecordWriter::Claims(std::int64_t jobId, int most) {
  if (!thread.joinable()) return jobs.ClaimEntries(jobId, owner, most);
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    // A request already made keeps its own job and count; the arguments given here are used only
    // when this loop asks.
    if (!claimAsked) Ask(jobId, most, false);
    changed.wait(guard, [this] { return claimAnswered; });
    Result<std::vector<EntryClaim>> answer = std::move(claimAnswer);
    const bool early = claimEarly;
    claimAsked = false;
    claimAnswered = false;
    // An answer asked for early that claimed nothing is old news (entries
    // may have come since): ask again.
    bool claimed = false;
    for (const EntryClaim& c : answer.value) claimed = claimed || c.state == ClaimState::Claimed;
    // The second request is not early, so its answer is returned even when it claimed nothing, and
    // the loop ends.
    if (claimed || !early) return answer;
  }
}

std::vector<EntryClaim> RecordWriter::DropClaims() {
  if (!thread.joinable()) return {};
  std::unique_lock<std::mutex> guard(lock);
  if (!claimAsked) return {};
  changed.wait(guard, [this] { return claimAnswered; });
  claimAsked = false;
  claimAnswered = false;
  return std::move(claimAnswer.value);
}

void RecordWriter::Run() {
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    changed.wait(guard, [this] { return !waiting.empty() || finishing || (claimAsked && !claimAnswered); });
    if (claimAsked && !claimAnswered) {
      const std::int64_t jobId = claimJob;
      const int most = claimMost;
      // Claims count as store calls too, so a slow one also makes WaitForRoom hold.
      inCall = true;
      callStarted = std::chrono::steady_clock::now();
      guard.unlock();
      Result<std::vector<EntryClaim>> answer = jobs.ClaimEntries(jobId, owner, most);
      guard.lock();
      inCall = false;
      claimAnswer = std::move(answer);
      claimAnswered = true;
      changed.notify_all();
      continue;
    }
    if (waiting.empty()) return;  // finishing, nothing left
    if (waiting.size() < maxBatch && !finishing && flushing == 0) {
      // A part batch: wait for the rest, up to the linger.
      const auto due = oldestAdded + linger;
      if (std::chrono::steady_clock::now() < due) {
        changed.wait_until(guard, due, [this] {
          return waiting.size() >= maxBatch || finishing || flushing > 0 || (claimAsked && !claimAnswered);
        });
        continue;  // a claim comes first; else write what waits
      }
    }
    std::vector<EntryStep> batch;
    // Add never lets waiting grow past maxBatch, so one batch empties the queue. That keeps
    // oldestAdded right, as it is set only when a step enters an empty queue.
    while (!waiting.empty() && batch.size() < maxBatch) {
      batch.push_back(std::move(waiting.front()));
      waiting.pop_front();
    }
    // Set before the lock is released; otherwise Flush and Pending would take the empty queue for
    // finished work.
    writing = batch.size();
    inCall = true;
    callStarted = std::chrono::steady_clock::now();
    changed.notify_all();  // room for Add
    guard.unlock();
    const bool taken = Write(batch);
    guard.lock();
    inCall = false;
    // Cleared only after Write has reported the batch, so Flush cannot return ahead of the
    // reports.
    writing = 0;
    if (!taken) ++failures;
    changed.notify_all();
  }
}

// Needs one answer per step, in the same order. A refused step does not end the loop: with 1 of 20
// refused, all 20 are reported and the caller counts one failure.
bool RecordWriter::Write(const std::vector<EntryStep>& steps) {
  const std::vector<Result<EntryStored>> answers = jobs.CompleteEntries(steps, owner);
  bool taken = true;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    taken = taken && answers[i].ok();
    report(steps[i], answers[i]);
  }
  return taken;
}

}  // namespace nalvex
