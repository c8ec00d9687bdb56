// Pages to try again later in the run: pages that failed for a reason that
// may pass (FetchKind::MayPass: a time-out, a reset, a 5xx) while the
// directory answered other pages. The harvester keeps its contact pages
// here, the crawler its result pages; each waits, still claimed, for its
// next try, a pause that doubles with each try (Settings::retry), while the
// worker goes on with the pages after it. A page out of tries is not taken
// (Add says so) and is kept failed with its reason. A 404 is gone and never
// comes here, nor does a refusal (a block's business) or a page that
// cannot be read however often it is fetched.
//
// Threads: its worker's only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/settings.h"
#include "store/job_store.h"
#include "web/fetch_outcome.h"

namespace nalvex {

// Unit: the worker's unit (EntryUnit, CrawlUnit); KeyOf gives its identity
// in the job.
template <typename Unit, std::int64_t (*KeyOf)(const Unit&)>
class RetryBookOf {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit RetryBookOf(RetryPolicy policy) : policy(policy) {}

  // Whether a page that failed with fetchResult is tried again at all.
  static bool MayRetry(int fetchResult) { return KindOfFetch(fetchResult) == FetchKind::MayPass; }
  // Takes unit (whose page failed with fetchResult at now) for a later try;
  // false when it is out of tries (or the failure is not one to try again).
  bool Add(Unit unit, int fetchResult, TimePoint now) {
    if (!MayRetry(fetchResult)) return false;
    int& n = tries[KeyOf(unit)];
    if (n >= policy.tries) return false;
    const auto pause = policy.firstPause * (1 << std::min(n, 10));
    ++n;
    waiting.emplace(now + pause, std::move(unit));
    return true;
  }
  // The unit whose try is due at now (the earliest first), no longer kept.
  std::optional<Unit> TakeDue(TimePoint now) {
    if (waiting.empty() || waiting.begin()->first > now) return std::nullopt;
    Unit unit = std::move(waiting.begin()->second);
    waiting.erase(waiting.begin());
    return unit;
  }
  // When the next try is due; nullopt when none waits.
  std::optional<TimePoint> NextDue() const {
    if (waiting.empty()) return std::nullopt;
    return waiting.begin()->first;
  }
  // Every unit waiting, no longer kept (a stop: they go back to the store).
  std::vector<Unit> TakeAll() {
    std::vector<Unit> out;
    for (auto& [due, unit] : waiting) out.push_back(std::move(unit));
    waiting.clear();
    return out;
  }
  bool empty() const { return waiting.empty(); }
  // Further fetches of this unit granted so far (by Add): each is made
  // unless the run stops first, when the unit goes back unfailed.
  int Tries(const Unit& unit) const {
    const auto it = tries.find(KeyOf(unit));
    return it == tries.end() ? 0 : it->second;
  }

 private:
  const RetryPolicy policy;
  std::multimap<TimePoint, Unit> waiting;
  std::map<std::int64_t, int> tries;  // by KeyOf
};

inline std::int64_t EntryKey(const EntryUnit& u) { return u.id; }
// A result page's place in its job: search, refinement, page.
inline std::int64_t CrawlKey(const CrawlUnit& u) {
  return (static_cast<std::int64_t>(u.searchSeq) << 48) ^ (static_cast<std::int64_t>(u.refSeq) << 32) ^
         u.page;
}

using RetryBook = RetryBookOf<EntryUnit, &EntryKey>;
using PageRetryBook = RetryBookOf<CrawlUnit, &CrawlKey>;

}  // namespace nalvex
