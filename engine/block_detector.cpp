#include "engine/block_detector.h"
#include "platform/local_time.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "web/fetch_outcome.h"

namespace nalvex {

namespace {

using std::chrono::seconds;

// A Retry-After beyond a day is taken as a day: the user can still resume at
// once, and a clock far in the future helps nobody.
constexpr seconds kLongestRetryAfter{24 * 3600};

std::optional<BlockReason> RefusalStatus(int fetchResult, const FetchInfo& info) {
  const FetchOutcome o = OutcomeOf(info.status != 0 ? info.status : fetchResult);
  if (o.kind != FetchKind::Refused) return std::nullopt;
  return o.status() == 429 ? BlockReason::TooManyRequests : BlockReason::Unavailable;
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

bool FailedAgain(const HeldContact& h) { return h.failedBefore && !h.record && !LooksRefused(h); }

BlockDetector::BlockDetector(BlockPolicy p, Clock clock) : policy(p), now(std::move(clock)) {}

void BlockDetector::Reset(std::optional<seconds> last) {
  std::lock_guard<std::mutex> guard(lock);
  state = State::Running;
  probeOut = false;
  refusalSince.reset();
  furtherBlocks = 0;
  lastBlock.reset();
  if (last && *last > seconds(0)) lastBlock = std::min(*last, std::max(policy.longestPause, seconds(1)));
}

bool BlockDetector::EndProbe(bool good, std::optional<BlockReason> refusal, const FetchInfo& info,
                             std::optional<BlockNotice>& block) {
  if (!good) {
    block = Declare(refusal.value_or(BlockReason::ProbeFailed), info);
    return false;
  }
  state = State::Running;
  probeOut = false;
  // The block lasted until this probe was sent (its answer's own time
  // left out), give or take the probe's interval: the next one is waited
  // out that long before it is asked. A first probe that was good says only
  // that it was no longer: the next one is tried a quarter sooner, so a
  // directory whose blocks grew shorter is followed down.
  if (refusalSince) {
    const auto sent = probeAt > *refusalSince ? probeAt : now();
    seconds lasted = std::chrono::duration_cast<seconds>(sent - *refusalSince);
    if (furtherBlocks == 0) lasted = lasted * 3 / 4;
    lastBlock = std::clamp(lasted, seconds(1), std::max(policy.longestPause, seconds(1)));
  }
  refusalSince.reset();
  furtherBlocks = 0;
  return true;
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
      probeAt = t;
      return {Gate::Probe, {}, epoch};
    }
    case State::Probing:
      if (!probeOut) {
        probeOut = true;
        probeAt = now();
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
    notice.pause = PauseAt(t);
  }
  if (refusalSince)
    ++furtherBlocks;
  else
    refusalSince = t;
  notice.until = t + notice.pause;
  ++epoch;
  state = State::Paused;
  until = notice.until;
  probeOut = false;
  return notice;
}

seconds BlockDetector::PauseAt(std::chrono::steady_clock::time_point t) const {
  const seconds longest = std::max(policy.longestPause, seconds(1));
  // A probe found the refusal still on: look again after a quarter of it
  // so far (rounded up), so the probes thin out as a long block goes on.
  if (refusalSince) {
    const auto sofar = std::chrono::ceil<seconds>(t - *refusalSince);
    return std::clamp(std::max(sofar / 4, policy.probeEvery), seconds(1), longest);
  }
  // A fresh block: as long as the last one was, else the first pause.
  return std::clamp(lastBlock.value_or(policy.firstPause), seconds(1), longest);
}

ContactDecision BlockDetector::OnContactPage(const ContactOutcome& outcome, const OpenRun& run) {
  using Action = ContactDecision::Action;
  ContactDecision d;
  const HeldContact& page = outcome.page;
  if (page.fetchResult == kFetchAborted) return d;
  const bool good = IsGoodContact(page.fetchResult, page.record ? &*page.record : nullptr);
  const std::optional<BlockReason> refusal = RefusalStatus(page.fetchResult, outcome.info);

  std::lock_guard<std::mutex> guard(lock);
  d.epoch = epoch;
  if (state != State::Paused && outcome.epoch < epoch && !good) {
    // Begun before a block whose pause has passed meanwhile: it may be a
    // refusal of that block. Fetched again, with any run open before it.
    d.action = Action::GiveBack;
    return d;
  }
  if (run.length > 0 && run.since < epoch) {
    // A run was open when a block was declared elsewhere (a result page,
    // the other worker's probe), whether or not the search has gone on
    // since: it is as suspicious as one that made the block itself, so it
    // goes back, and this page after it (stored ahead of them it would
    // break the order). A good probe still ends the pause.
    d.action = Action::GiveBack;
    if (state == State::Probing) d.resumed = EndProbe(good, refusal, outcome.info, d.block);
    return d;
  }
  switch (state) {
    case State::Probing:
      // The first outcome after the pause is the probe's.
      d.resumed = EndProbe(good, refusal, outcome.info, d.block);
      d.action = good ? Action::Release : Action::Refetch;
      return d;
    case State::Paused:
      // A fetch that began before the block: a good page is real, anything
      // else may be a refusal and is fetched again.
      d.action = good ? Action::Release : Action::Refetch;
      return d;
    case State::Running:
      break;
  }
  if (refusal) {
    d.action = Action::GiveBack;
    d.block = Declare(*refusal, outcome.info);
    d.epoch = epoch;
    return d;
  }
  if (good) {
    d.action = Action::ReleaseRun;
    return d;
  }
  if (FailedAgain(page)) {
    // No news: it neither opens a run nor counts toward one.
    d.action = run.length == 0 ? Action::Release : Action::HoldUncounted;
    return d;
  }
  if (run.counted + 1 >= static_cast<std::size_t>(std::max(policy.contactRun, 1))) {
    if (outcome.canCheck) {
      // Companies that left the directory come in runs too: a page known
      // to hold data tells them from a refusal, at once.
      d.action = Action::Check;
      return d;
    }
    d.action = Action::GiveBack;
    d.block = Declare(BlockReason::ContactRun, outcome.info);
    d.epoch = epoch;
    return d;
  }
  d.action = Action::Hold;
  return d;
}

ContactDecision BlockDetector::OnCheckPage(bool good, const FetchInfo& info, const OpenRun& run) {
  using Action = ContactDecision::Action;
  ContactDecision d;
  std::lock_guard<std::mutex> guard(lock);
  d.epoch = epoch;
  d.action = Action::GiveBack;
  // A block declared since the run opened (elsewhere): the run goes back.
  if (state != State::Running || run.since < epoch) return d;
  if (good) {
    d.action = Action::ReleaseRun;
    return d;
  }
  std::optional<BlockReason> refusal = RefusalStatus(info.status, info);
  d.block = Declare(refusal.value_or(BlockReason::ContactRun), info);
  d.epoch = epoch;
  return d;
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

bool BlockDetector::Blocked() {
  std::lock_guard<std::mutex> guard(lock);
  return state != State::Running;
}

std::chrono::seconds BlockDetector::NextBackOff() {
  std::lock_guard<std::mutex> guard(lock);
  return PauseAt(now());
}

std::optional<std::chrono::seconds> BlockDetector::LastBlock() {
  std::lock_guard<std::mutex> guard(lock);
  return lastBlock;
}

std::string BlockedMessage(std::chrono::system_clock::time_point resumeAt) {
  return BlockedMessage(resumeAt, std::chrono::system_clock::now());
}

std::string BlockedMessage(std::chrono::system_clock::time_point resumeAt,
                           std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(resumeAt);
  const std::tm local = platform::LocalTime(t);
  const std::tm today = platform::LocalTime(std::chrono::system_clock::to_time_t(now));
  char when[64];
  // A time on a later day than today is given with its date (one already
  // past is due now, whatever its day).
  if (local.tm_year > today.tm_year || (local.tm_year == today.tm_year && local.tm_yday > today.tm_yday))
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
