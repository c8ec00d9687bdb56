// The harvester's pages to try again: entries whose contact page failed
// for a reason that may pass (FetchMayPass: a time-out, a reset, a 5xx) while
// the directory answered other pages. Each waits, still claimed, for its
// next try, a pause that doubles with each try (Settings::retry); an entry
// out of tries is not taken (Add says so) and is kept failed with its
// reason. A 404 is gone and never comes here.
//
// Threads: the harvester's only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/settings.h"
#include "store/job_store.h"
#include "web/page_source.h"

namespace nalvex {

class RetryBook {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit RetryBook(RetryPolicy policy) : policy(policy) {}

  // Whether a page that failed with fetchResult is tried again at all.
  static bool MayRetry(int fetchResult);
  // Takes unit (whose page failed with fetchResult at now) for a later try;
  // false when it is out of tries (or the failure is not one to try again).
  bool Add(const EntryUnit& unit, int fetchResult, TimePoint now);
  // The entry whose try is due at now (the earliest first), no longer kept.
  std::optional<EntryUnit> TakeDue(TimePoint now);
  // When the next try is due; nullopt when none waits.
  std::optional<TimePoint> NextDue() const;
  // Every entry waiting, no longer kept (a stop: they go back to the store).
  std::vector<EntryUnit> TakeAll();
  bool empty() const { return waiting.empty(); }
  // Further fetches of this entry granted so far (by Add): each is made
  // unless the run stops first, when the entry goes back unfailed.
  int Tries(std::int64_t id) const;

 private:
  const RetryPolicy policy;
  std::multimap<TimePoint, EntryUnit> waiting;
  std::map<std::int64_t, int> tries;  // by entry id
};

}  // namespace nalvex
