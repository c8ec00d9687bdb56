#include "engine/pacer.h"
#include "platform/local_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "web/fetch_outcome.h"

namespace nalvex {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

constexpr std::chrono::seconds kMinute{60};
// A rate this high is no limit at all: normal's pauses allow less.
constexpr double kUnlimitedFrom = 6000;
// A block this soon after the search (re)started says too little about
// the rate to measure it; the rate in force is taken as what was refused.
constexpr std::chrono::seconds kShortestMeasure{10};

// A start may come this much after the pacer allowed it (the fetch is
// begun a moment later; a directory counts arrivals) without a minute ever
// holding more than the rate.
constexpr double kSlackUs = 1e6;

// The spacing of starts at rate fetches a minute.
steady_clock::duration Interval(double rate) {
  const double us = std::ceil((60e6 + kSlackUs) / rate);
  return std::chrono::microseconds(static_cast<std::int64_t>(us));
}

std::tm LocalTime(system_clock::time_point at) {
  const std::time_t t = system_clock::to_time_t(at);
  const std::tm local = platform::LocalTime(t);
  return local;
}

}  // namespace

Pacer::Pacer(const Settings& s, Clock now_, WallClock wall_)
    : mode(s.pacingMode),
      pacing(s.pacing),
      maxRate(std::max(s.maxRate, 0)),
      hours(s.hours),
      now(std::move(now_)),
      wall(std::move(wall_)) {}

void Pacer::Start(const std::optional<PaceMemory>& m) {
  std::lock_guard<std::mutex> guard(lock);
  const auto t = now();
  if (mode == PacingMode::Adaptive && m) {
    // A stored pace is taken as far as it makes sense.
    memory.rate = std::isfinite(m->rate) && m->rate > 0 ? std::max(m->rate, kMinRate) : 0;
    if (memory.rate >= kUnlimitedFrom) memory.rate = 0;
    memory.ceiling = std::isfinite(m->ceiling) && m->ceiling > 0 ? m->ceiling : 0;
    normalRate = 0;
    step = kCreepShare * (memory.ceiling > 0 ? memory.ceiling : memory.rate);
    settledSince.reset();
    if (memory.ceiling > 0 && memory.rate >= kSettle * memory.ceiling) settledSince = t;
  }
  blocks = 0;
  paused = milliseconds(0);
  pausedSince.reset();
  starts.clear();
  since = t;
  lastCreep = t;
  nextSlot = {};
  lastGrant.reset();
  lastSoft.reset();
  hoursOpenAt.reset();
  usualLatency = 0;
  latencySamples = 0;
  slowInARow = 0;
}

double Pacer::RateInForce() const {
  double r = mode == PacingMode::Adaptive ? memory.rate : 0;
  if (maxRate > 0 && (r <= 0 || maxRate < r)) r = maxRate;
  return r;
}

void Pacer::Trim(steady_clock::time_point t) {
  while (!starts.empty() && starts.front().at <= t - kMinute) starts.pop_front();
}

PaceGate Pacer::Before() {
  std::lock_guard<std::mutex> guard(lock);
  const auto t = now();
  PaceGate gate;
  if (hours) {
    const auto w = wall();
    if (!InHourWindow(*hours, w)) {
      const auto opens = NextOpening(*hours, w);
      hoursOpenAt = opens;
      gate.go = false;
      gate.opensAt = opens;
      // Asked again at least every minute: the wall clock may be set or
      // the machine suspended meanwhile.
      const auto left = std::chrono::duration_cast<steady_clock::duration>(opens - w);
      gate.until = t + std::clamp<steady_clock::duration>(left, milliseconds(1), kMinute);
      return gate;
    }
    hoursOpenAt.reset();
  }
  Creep(t);
  const double r = RateInForce();
  if (r > 0) {
    if (t < nextSlot) {
      gate.go = false;
      gate.until = nextSlot;
      return gate;
    }
    slotBefore = nextSlot;
    nextSlot = t + Interval(r);
    lastGrant = t;
  } else {
    lastGrant.reset();
  }
  Trim(t);
  starts.push_back({t, false});
  gate.at = t;
  return gate;
}

void Pacer::Unused(const PaceGate& gate) {
  if (!gate.go) return;
  std::lock_guard<std::mutex> guard(lock);
  const auto it =
      std::find_if(starts.rbegin(), starts.rend(), [&](const Began& s) { return s.at == gate.at; });
  if (it != starts.rend()) starts.erase(std::next(it).base());
  if (lastGrant && *lastGrant == gate.at) {
    nextSlot = slotBefore;
    lastGrant.reset();
  }
}

std::chrono::milliseconds Pacer::Pause(PacePage kind) const {
  if (mode == PacingMode::None) return milliseconds(0);
  switch (kind) {
    case PacePage::ProductiveResult:
      return pacing.productivePage;
    case PacePage::OtherResult:
      return pacing.otherPage;
    case PacePage::Contact:
    case PacePage::Idle:
      return pacing.contactPage;
  }
  return milliseconds(0);
}

std::chrono::milliseconds Pacer::After(PacePage kind, int fetchResult, const FetchInfo& info,
                                       std::chrono::milliseconds latency,
                                       std::optional<steady_clock::time_point> started, bool taken) {
  if (mode != PacingMode::Adaptive) return Pause(kind);
  std::lock_guard<std::mutex> guard(lock);
  const auto t = now();
  if (started && taken) {
    const auto it =
        std::find_if(starts.begin(), starts.end(), [&](const Began& s) { return s.at == *started && !s.taken; });
    if (it != starts.end()) it->taken = true;
  }
  // 429 and 503 are blocks (OnBlock); a Retry-After on any other answer is
  // the directory asking for less all the same.
  bool soft =
      info.status > 0 && KindOfFetch(info.status) != FetchKind::Refused && info.retryAfter.has_value();
  if (info.status > 0 && fetchResult != kFetchAborted) {
    // Slow answers in a row, well above the usual: one slow page (or a
    // moment the machine was busy) is no sign.
    const double ms = static_cast<double>(latency.count());
    if (latencySamples >= 20 && ms > 3 * usualLatency && ms > usualLatency + 1000) {
      if (++slowInARow >= kSlowInARow) soft = true;
    } else {
      slowInARow = 0;
    }
    usualLatency = latencySamples == 0 ? ms : usualLatency + 0.02 * (ms - usualLatency);
    ++latencySamples;
  }
  if (soft && !pausedSince && (!lastSoft || t - *lastSoft >= kMinute)) {
    lastSoft = t;
    Lower(t, kSoftDecrease, false, 0);
    slowInARow = 0;
  }
  return Pause(kind);
}

void Pacer::Lower(steady_clock::time_point t, double factor, bool learnCeiling, int refused) {
  Trim(t);
  const double window = std::clamp(std::chrono::duration<double>(t - since).count(), 1.0, 60.0);
  const double count = static_cast<double>(starts.size());
  double accepted = count - refused;
  const auto lastTaken = std::find_if(starts.rbegin(), starts.rend(), [](const Began& s) { return s.taken; });
  if (refused > 0 && lastTaken != starts.rend())
    accepted = std::min(accepted, static_cast<double>(starts.rend() - lastTaken));
  accepted = std::max(accepted, 1.0);
  const double perMinute = accepted * 60 / window;
  const double inForce = RateInForce();
  double base;
  if (inForce <= 0) {
    // Leaving normal's pace: what it fetched is where the rate returns to
    // normal. A directory that counts a minute's fetches allowed the
    // minute's count, however soon it said no.
    normalRate = count * 60 / window;
    base = learnCeiling ? accepted : perMinute;
  } else if (!learnCeiling || t - since < kShortestMeasure) {
    // A softer signal slows the pace in force (what was fetched may be
    // less for other reasons: entries still to come, a slow store).
    base = inForce;
  } else {
    base = std::min(inForce, perMinute);
  }
  if (learnCeiling) memory.ceiling = std::max(base, kMinRate);
  memory.rate = std::max(factor * base, kMinRate);
  step = kCreepShare * (memory.ceiling > 0 ? memory.ceiling : normalRate > 0 ? normalRate : base);
  lastCreep = t;
  settledSince.reset();
}

void Pacer::Creep(steady_clock::time_point t) {
  if (mode != PacingMode::Adaptive || memory.rate <= 0 || pausedSince) return;
  // A long time without fetches (the hours, a paused or idle search) is
  // no calm work to creep on.
  if (t - lastCreep > 10 * kCreepEvery) lastCreep = t - kCreepEvery;
  while (t - lastCreep >= kCreepEvery) {
    lastCreep += kCreepEvery;
    const double cap =
        memory.ceiling > 0 ? kSettle * memory.ceiling : std::numeric_limits<double>::infinity();
    if (memory.rate < cap) {
      memory.rate = std::min(memory.rate + step, cap);
      if (memory.rate >= cap) settledSince = lastCreep;
    } else if (!settledSince) {
      settledSince = lastCreep;
    } else if (lastCreep - *settledSince >= kProbeAfter) {
      memory.ceiling *= kProbeRaise;
      step = kCreepShare * memory.ceiling;
      settledSince.reset();
    }
    if ((normalRate > 0 && memory.rate >= normalRate) || memory.rate >= kUnlimitedFrom) {
      memory.rate = 0;
      settledSince.reset();
      return;
    }
  }
}

void Pacer::OnBlock(const BlockNotice&, int refused) {
  std::lock_guard<std::mutex> guard(lock);
  const auto t = now();
  ++blocks;
  if (pausedSince) return;  // a failed probe: the same refusal, nothing new learned
  pausedSince = t;
  // Refused at normal's pace, the directory showed what it allows: the
  // pace goes just under it at once. Refused at a rate learned before, it
  // allows less than was thought: down below it, to creep back.
  if (mode == PacingMode::Adaptive) Lower(t, RateInForce() <= 0 ? kSettle : kDecrease, true, std::max(refused, 1));
}

void Pacer::OnResumed() {
  std::lock_guard<std::mutex> guard(lock);
  const auto t = now();
  if (pausedSince) {
    paused += std::chrono::duration_cast<milliseconds>(t - *pausedSince);
    pausedSince.reset();
  }
  // The directory starts its minute afresh after a block, and so does the
  // measure.
  since = t;
  starts.clear();
  lastCreep = t;
}

PaceState Pacer::State() {
  std::lock_guard<std::mutex> guard(lock);
  PaceState s;
  s.mode = mode;
  s.rate = RateInForce();
  s.learned = memory;
  s.blocks = blocks;
  s.paused = paused;
  if (pausedSince) s.paused += std::chrono::duration_cast<milliseconds>(now() - *pausedSince);
  s.hoursOpenAt = hoursOpenAt;
  return s;
}

bool Pacer::Limited() {
  std::lock_guard<std::mutex> guard(lock);
  return RateInForce() > 0;
}

PaceMemory Pacer::Learned() {
  std::lock_guard<std::mutex> guard(lock);
  return memory;
}

std::optional<HourWindow> ParseHourWindow(std::string_view text) {
  // H[:00]-H[:00], hours of one or two digits.
  auto hour = [&text](int& value) {
    std::size_t n = 0;
    value = 0;
    while (n < text.size() && n < 2 && text[n] >= '0' && text[n] <= '9')
      value = value * 10 + (text[n++] - '0');
    if (n == 0) return false;
    text.remove_prefix(n);
    if (text.starts_with(":00")) text.remove_prefix(3);
    return true;
  };
  HourWindow w;
  if (!hour(w.from) || !text.starts_with('-')) return std::nullopt;
  text.remove_prefix(1);
  if (!hour(w.to) || !text.empty()) return std::nullopt;
  if (w.from > 23 || w.to > 24 || w.from == w.to || (w.from == 0 && w.to == 0)) return std::nullopt;
  return w;
}

std::string FormatHourWindow(const HourWindow& w) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:00-%02d:00", w.from, w.to);
  return text;
}

bool InHourWindow(const HourWindow& w, system_clock::time_point at) {
  const int h = LocalTime(at).tm_hour;
  return w.from < w.to ? h >= w.from && h < w.to : h >= w.from || h < w.to;
}

system_clock::time_point NextOpening(const HourWindow& w, system_clock::time_point at) {
  if (InHourWindow(w, at)) return at;
  // From the local time of day, without mktime (which rereads the time
  // zone on every call, a race with the other threads' local times). A
  // change of summer time on the way may put it an hour off; the workers
  // ask again at least every minute and go once the hours have begun.
  const std::tm local = LocalTime(at);
  const auto sinceMidnight = std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
                             std::chrono::seconds(local.tm_sec);
  auto opens =
      std::chrono::time_point_cast<std::chrono::seconds>(at) - sinceMidnight + std::chrono::hours(w.from);
  if (opens <= at) opens += std::chrono::hours(24);
  return opens;
}

std::string HoursWaitMessage(const HourWindow& w, system_clock::time_point opensAt) {
  const std::tm local = LocalTime(opensAt);
  char text[160];
  std::snprintf(text, sizeof text, "不在采集时段（%s），将在 %02d:%02d 开始采集。",
                FormatHourWindow(w).c_str(), local.tm_hour, local.tm_min);
  return text;
}

std::string PaceRateText(const PaceState& state) {
  if (state.rate <= 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "每分钟 %.0f 次", std::floor(state.rate));
  return text;
}

}  // namespace nalvex
