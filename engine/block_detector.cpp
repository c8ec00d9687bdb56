#include "engine/block_detector.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace nalvex {

namespace {

using std::chrono::seconds;

// A Retry-After beyond a day is taken as a day: the user can still resume at
// once, and a clock far in the future helps nobody.
constexpr seconds kLongestRetryAfter{24 * 3600};

std::optional<BlockReason> RefusalStatus(int fetchResult, const FetchInfo& info) {
  const int status = info.status != 0 ? info.status : fetchResult;
  if (status == 429) return BlockReason::TooManyRequests;
  if (status == 503) return BlockReason::Unavailable;
  return std::nullopt;
}

std::vector<HeldContact> GiveBack(std::vector<HeldContact>& held) {
  std::vector<HeldContact> out = std::move(held);
  held.clear();
  return out;
}

}  // namespace

bool IsEmptyRecord(const ContactRecord& r) {
  return r.person.empty() && r.tel.empty() && r.mobile.empty() && r.fax.empty() && r.address.empty();
}

bool LooksRefused(const HeldContact& h) {
  if (h.record) return !h.labels;
  const int r = h.fetchResult;
  return r == kFetchOk || (r >= 300 && r <= 399) || r == 401 || r == 403;
}

namespace {

// A page that failed before in this job failing again, not as a refusal
// looks.
bool FailedAgain(const HeldContact& h) { return h.failedBefore && !h.record && !LooksRefused(h); }

}  // namespace

BlockDetector::BlockDetector(BlockPolicy p, Clock clock) : policy(p), now(std::move(clock)) {}

void BlockDetector::Reset() {
  std::lock_guard<std::mutex> guard(lock);
  state = State::Running;
  probeOut = false;
  backOffLevel = 0;
  lastResume.reset();
  held.clear();
  retried.clear();
}

bool BlockDetector::EndProbe(bool good, std::optional<BlockReason> refusal, const FetchInfo& info,
                             std::optional<BlockNotice>& block) {
  if (!good) {
    block = Declare(refusal.value_or(BlockReason::ProbeFailed), info);
    return false;
  }
  state = State::Running;
  probeOut = false;
  lastResume = now();
  return true;
}

bool BlockDetector::FirstChance(const HeldContact& h) const {
  return h.tag != 0 && LooksRefused(h) && retried.count(h.tag) == 0;
}

void BlockDetector::Release(std::vector<HeldContact> run, ContactVerdict& v) {
  std::size_t i = 0;
  while (i < run.size() && !FirstChance(run[i])) ++i;
  for (std::size_t k = 0; k < run.size(); ++k) {
    if (k < i) {
      v.release.push_back(std::move(run[k]));
    } else {
      if (FirstChance(run[k])) retried.insert(run[k].tag);
      v.refetch.push_back(std::move(run[k]));
    }
  }
}

Gate BlockDetector::Before() {
  std::lock_guard<std::mutex> guard(lock);
  switch (state) {
    case State::Running:
      return {Gate::Go, {}, epoch};
    case State::Paused: {
      const auto t = now();
      if (t < until) return {Gate::Wait, until, epoch};
      state = State::Probing;
      probeOut = true;
      return {Gate::Probe, {}, epoch};
    }
    case State::Probing:
      if (!probeOut) {
        probeOut = true;
        return {Gate::Probe, {}, epoch};
      }
      return {Gate::Wait, now() + policy.probeRecheck, epoch};
  }
  return {Gate::Go, {}, epoch};
}

void BlockDetector::ReturnProbe() {
  std::lock_guard<std::mutex> guard(lock);
  if (state == State::Probing) probeOut = false;
}

bool BlockDetector::IsGoodContact(int fetchResult, const ContactRecord* record) const {
  return fetchResult == kFetchOk && record != nullptr && !IsEmptyRecord(*record);
}

BlockNotice BlockDetector::Declare(BlockReason reason, const FetchInfo& info) {
  const auto t = now();
  BlockNotice notice;
  notice.reason = reason;
  if (info.retryAfter) {
    // The directory said how long; at least a second, so a "0" does not
    // make the workers ask again in a tight loop.
    notice.pause = std::clamp(*info.retryAfter, seconds(1), kLongestRetryAfter);
    notice.fromRetryAfter = true;
  } else {
    // A good stretch since the last resume means the last pauses were long
    // enough: start the back-off afresh.
    if (lastResume && t - *lastResume >= policy.calmStretch) backOffLevel = 0;
    seconds pause = std::max(policy.firstPause, seconds(1));
    for (int i = 0; i < backOffLevel && pause < policy.longestPause; ++i) pause *= 2;
    notice.pause = std::min(pause, std::max(policy.longestPause, seconds(1)));
    if (notice.pause < policy.longestPause) ++backOffLevel;
  }
  notice.until = t + notice.pause;
  ++epoch;
  state = State::Paused;
  until = notice.until;
  probeOut = false;
  return notice;
}

ContactVerdict BlockDetector::OnContactPage(const ListingEntry& entry, int fetchResult, const FetchInfo& info,
                                            const ContactRecord* record, std::int64_t tag,
                                            std::uint64_t seen, bool labels, bool failedBefore) {
  ContactVerdict v;
  if (fetchResult == kFetchAborted) return v;
  HeldContact outcome{entry, tag, fetchResult,
                      record != nullptr ? std::optional<ContactRecord>(*record) : std::nullopt, labels,
                      failedBefore};
  const bool good = IsGoodContact(fetchResult, record);
  const std::optional<BlockReason> refusal = RefusalStatus(fetchResult, info);

  std::lock_guard<std::mutex> guard(lock);
  if (state != State::Paused && seen < epoch && !good) {
    // Begun before a block whose pause has passed meanwhile: it may be a
    // refusal of that block. Fetched again, with any run open before it.
    held.push_back(std::move(outcome));
    v.refetch = GiveBack(held);
    return v;
  }
  if (!held.empty() && heldSince < epoch) {
    // A run was open when a block was declared elsewhere (a result page,
    // the other worker's probe), whether or not the search has gone on
    // since: it is as suspicious as one that made the block itself, so it
    // goes back, and this page after it (stored ahead of them it would
    // break the order). A good probe still ends the pause.
    held.push_back(std::move(outcome));
    v.refetch = GiveBack(held);
    if (state == State::Probing) {
      v.resumed = EndProbe(good, refusal, info, v.block);
    }
    return v;
  }
  switch (state) {
    case State::Probing:
      // The first outcome after the pause is the probe's.
      v.resumed = EndProbe(good, refusal, info, v.block);
      (good ? v.release : v.refetch).push_back(std::move(outcome));
      return v;
    case State::Paused:
      // A fetch that began before the block: a good page is real, anything
      // else may be a refusal and is fetched again.
      if (good) {
        v.release.push_back(std::move(outcome));
      } else {
        v.refetch.push_back(std::move(outcome));
      }
      return v;
    case State::Running:
      break;
  }
  if (refusal) {
    held.push_back(std::move(outcome));
    v.refetch = GiveBack(held);
    v.block = Declare(*refusal, info);
    return v;
  }
  if (good) {
    std::vector<HeldContact> run = GiveBack(held);
    run.push_back(std::move(outcome));
    Release(std::move(run), v);
    return v;
  }
  if (FailedAgain(outcome)) {
    // No news: it neither opens a run nor counts toward one.
    (held.empty() ? v.release : held).push_back(std::move(outcome));
    return v;
  }
  if (held.empty()) heldSince = epoch;
  held.push_back(std::move(outcome));
  const auto counted = std::count_if(held.begin(), held.end(), [](const HeldContact& h) { return !FailedAgain(h); });
  if (counted >= std::max(policy.contactRun, 1)) {
    v.refetch = GiveBack(held);
    v.block = Declare(BlockReason::ContactRun, info);
  }
  return v;
}

ResultVerdict BlockDetector::OnResultPage(int fetchResult, const FetchInfo& info, int entries, bool promised,
                                          std::uint64_t seen) {
  ResultVerdict v;
  if (fetchResult == kFetchAborted) return v;
  std::optional<BlockReason> refusal = RefusalStatus(fetchResult, info);
  if (!refusal && (info.redirect || (fetchResult >= 300 && fetchResult <= 399)))
    refusal = BlockReason::Redirect;
  if (!refusal && fetchResult == kFetchOk && entries <= 0 && promised) refusal = BlockReason::EmptyResultPage;
  const bool good = !refusal && fetchResult == kFetchOk;

  std::lock_guard<std::mutex> guard(lock);
  if (state != State::Paused && seen < epoch && !good) {
    v.revisit = true;  // begun before a block that has passed meanwhile
    return v;
  }
  switch (state) {
    case State::Probing:
      v.resumed = EndProbe(good, refusal, info, v.block);
      v.revisit = !good;
      return v;
    case State::Paused:
      v.revisit = !good;
      return v;
    case State::Running:
      break;
  }
  if (refusal) {
    v.revisit = true;
    v.block = Declare(*refusal, info);
  }
  return v;
}

bool BlockDetector::ResumeNow() {
  std::lock_guard<std::mutex> guard(lock);
  if (state == State::Paused) {
    until = now();
    return true;
  }
  return state == State::Probing;
}

std::vector<HeldContact> BlockDetector::TakeHeld() {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<HeldContact> out = std::move(held);
  held.clear();
  return out;
}

ContactVerdict BlockDetector::ReleaseHeld() {
  std::lock_guard<std::mutex> guard(lock);
  ContactVerdict v;
  Release(GiveBack(held), v);
  return v;
}

bool BlockDetector::HeldLooksRefused() {
  std::lock_guard<std::mutex> guard(lock);
  for (const HeldContact& h : held)
    if (FirstChance(h)) return true;
  return false;
}

bool BlockDetector::Blocked() {
  std::lock_guard<std::mutex> guard(lock);
  return state != State::Running;
}

std::size_t BlockDetector::Held() {
  std::lock_guard<std::mutex> guard(lock);
  return held.size();
}

std::chrono::seconds BlockDetector::NextBackOff() {
  std::lock_guard<std::mutex> guard(lock);
  seconds pause = std::max(policy.firstPause, seconds(1));
  for (int i = 0; i < backOffLevel && pause < policy.longestPause; ++i) pause *= 2;
  return std::min(pause, std::max(policy.longestPause, seconds(1)));
}

std::string BlockedMessage(std::chrono::system_clock::time_point resumeAt) {
  const std::time_t t = std::chrono::system_clock::to_time_t(resumeAt);
  std::tm local{};
  localtime_r(&t, &local);
  char when[64];
  // A time more than a day away is given with its date.
  if (resumeAt - std::chrono::system_clock::now() > std::chrono::hours(24))
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
  else
    std::snprintf(when, sizeof when, "%02d:%02d", local.tm_hour, local.tm_min);
  return std::string("名录暂时拒绝访问，搜索已暂停，将在 ") + when + " 自动继续。";
}

std::chrono::system_clock::time_point WallTimeOf(std::chrono::steady_clock::time_point until,
                                                 std::chrono::steady_clock::time_point clockNow,
                                                 std::chrono::system_clock::time_point wallNow) {
  return wallNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(until - clockNow);
}

}  // namespace nalvex
