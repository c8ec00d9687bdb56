/*
 * Decides how long a worker sleeps around a page fetch. FixedPacing sleeps constants from its
 * settings, while PacedGate loops on the pacer's answer before a fetch and passes the outcome back
 * to it afterwards. The start time granted in Before is kept per thread and consumed by the next
 * After on that thread.
 */
#include "engine/page_gate.h"

#include <algorithm>

namespace nalvex {

void FixedPacing::After(const PageVisit& visit) {
  switch (visit.kind) {
    case PageKind::Summary:
      return;
    case PageKind::Listing:
      if (visit.refused) return;
      env.Sleep(visit.productive ? pacing.productivePage : pacing.otherPage);
      return;
    case PageKind::Contact:
      env.Sleep(pacing.contactPage);
      return;
  }
}

void SleepSlice(Env& env, std::chrono::steady_clock::time_point until, const GateWaits& waits) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - env.Now());
  // The lower bound keeps the loop in PacedGate::Before from spinning when less than a millisecond
  // is left, which the cast cuts to 0. With 2500 ms left the slice is 1000 ms.
  env.Sleep(std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(1000)));
  if (waits.renew) waits.renew();
}

void PacedGate::Before(PageKind) {
  for (;;) {
    if (waits.stopped && waits.stopped()) return;
    const PaceGate turn = pacer.Before();
    if (turn.go) {
      std::lock_guard<std::mutex> guard(turnsLock);
      // Overwrites the start an aborted fetch left behind, since no After erased it.
      turns[std::this_thread::get_id()] = turn.at;
      return;
    }
    SleepSlice(env, turn.until, waits);
  }
}

void PacedGate::After(const PageVisit& visit) {
  const PacePage page = visit.kind == PageKind::Contact ? PacePage::Contact
                        : visit.productive              ? PacePage::ProductiveResult
                                                        : PacePage::OtherResult;
  // Every answer teaches the pacer (latency, Retry-After); the pauses are
  // FixedPacing's.
  std::optional<std::chrono::steady_clock::time_point> started;
  {
    std::lock_guard<std::mutex> guard(turnsLock);
    const auto it = turns.find(std::this_thread::get_id());
    if (it != turns.end()) {
      started = it->second;
      turns.erase(it);
    }
  }
  const std::chrono::milliseconds pause =
      pacer.After(page, visit.fetchResult, visit.info, visit.latency, started, visit.productive && !visit.refused);
  // Skips only the sleep: the pacer has already been told of this page.
  if (visit.kind == PageKind::Summary || (visit.kind == PageKind::Listing && visit.refused)) return;
  env.Sleep(pause);
}

std::unique_ptr<PageGate> MakePageGate(const Settings& settings, Env& env, Pacer& pacer, GateWaits waits) {
  // One condition is enough for the pacer's gate, such as a maxRate of 1 in normal pacing.
  if (settings.pacingMode != PacingMode::Adaptive && settings.maxRate <= 0 && !settings.hours)
    return std::make_unique<FixedPacing>(settings.pacing, env);
  return std::make_unique<PacedGate>(pacer, env, std::move(waits));
}

}  // namespace nalvex
