#include "engine/outage_watch.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/local_time.h"
#include "store/job_store.h"

namespace nalvex {

using std::chrono::seconds;

OutageWatch::OutageWatch(OutagePolicy p, Clock clock) : policy(p), now(std::move(clock)) {}

void OutageWatch::Reset() {
  std::lock_guard<std::mutex> guard(lock);
  state = State::Running;
  probeOut = false;
  nextPause = seconds(0);
}

Gate OutageWatch::Before() {
  std::lock_guard<std::mutex> guard(lock);
  switch (state) {
    case State::Running:
      return {Gate::Go, {}, 0};
    case State::Paused:
      if (now() < until) return {Gate::Wait, until, 0};
      state = State::Probing;
      probeOut = true;
      return {Gate::Probe, {}, 0};
    case State::Probing:
      if (!probeOut) {
        probeOut = true;
        return {Gate::Probe, {}, 0};
      }
      return {Gate::Wait, now() + policy.probeRecheck, 0};
  }
  return {Gate::Go, {}, 0};
}

void OutageWatch::ReturnProbe() {
  std::lock_guard<std::mutex> guard(lock);
  // The state stays Probing, so the next Before hands the probe out again without a new pause.
  if (state == State::Probing) probeOut = false;
}

std::optional<OutageNotice> OutageWatch::Lost(int fetchResult, bool probe) {
  std::lock_guard<std::mutex> guard(lock);
  // A first pause below one second is raised to one, and the longest is never shorter than the
  // first.
  const seconds first = std::max(policy.firstPause, seconds(1));
  const seconds longest = std::max(policy.longestPause, first);
  if (state == State::Paused) return std::nullopt;
  if (state == State::Probing && !probe) return std::nullopt;
  // Running: a new outage starts the back-off afresh; a failed probe waits
  // longer than the pause before it.
  const seconds pause = state == State::Running ? first : std::min(nextPause, longest);
  // With a first pause of 60 s and a longest of 200 s, failures in a row pause for 60, 120, 200
  // and 200 s.
  nextPause = std::min(pause * 2, longest);
  state = State::Paused;
  probeOut = false;
  until = now() + pause;
  return OutageNotice{fetchResult, until, pause};
}

bool OutageWatch::Answered() {
  std::lock_guard<std::mutex> guard(lock);
  if (state == State::Running) return false;
  state = State::Running;
  probeOut = false;
  return true;
}

bool OutageWatch::Down() {
  std::lock_guard<std::mutex> guard(lock);
  return state != State::Running;
}

// A 500 counts for a result page but not for a contact page; a 404 counts for neither.
bool MayBeAway(int fetchResult, bool resultPage) {
  if (fetchResult == kFetchOk || fetchResult == kFetchAborted) return false;
  // A body in an encoding nobody asked for (12061) came from the directory.
  if (fetchResult >= 12000) return fetchResult != 12061 && FetchMayPass(fetchResult);
  if (!resultPage) return false;
  if (fetchResult == -21) return true;
  return fetchResult >= 500 && fetchResult <= 599 && fetchResult != 503;
}

std::string OutageMessage(std::chrono::system_clock::time_point retryAt) {
  const std::time_t t = std::chrono::system_clock::to_time_t(retryAt);
  const std::tm local = platform::LocalTime(t);
  char when[32];
  std::snprintf(when, sizeof when, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return std::string("名录无法连接，搜索已暂停，将在 ") + when + " 重试。";
}

}  // namespace nalvex
