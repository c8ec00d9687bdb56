#include "engine/retry_book.h"

#include <algorithm>

namespace nalvex {

bool RetryBook::MayRetry(int fetchResult) {
  // 429 is the directory pushing back (a block), not a failed page.
  // Nor is a body in an encoding nobody asked for (12061) going to change.
  return fetchResult != kFetchOk && fetchResult != 429 && fetchResult != 12061 && FetchMayPass(fetchResult);
}

bool RetryBook::Add(const EntryUnit& unit, int fetchResult, TimePoint now) {
  if (!MayRetry(fetchResult)) return false;
  int& n = tries[unit.id];
  if (n >= policy.tries) return false;
  const auto pause = policy.firstPause * (1 << std::min(n, 10));
  ++n;
  EntryUnit again = unit;
  // Failing again it is no news about the directory (see BlockDetector).
  again.failedBefore = true;
  waiting.emplace(now + pause, std::move(again));
  return true;
}

std::optional<EntryUnit> RetryBook::TakeDue(TimePoint now) {
  if (waiting.empty() || waiting.begin()->first > now) return std::nullopt;
  EntryUnit unit = std::move(waiting.begin()->second);
  waiting.erase(waiting.begin());
  return unit;
}

std::optional<RetryBook::TimePoint> RetryBook::NextDue() const {
  if (waiting.empty()) return std::nullopt;
  return waiting.begin()->first;
}

std::vector<EntryUnit> RetryBook::TakeAll() {
  std::vector<EntryUnit> out;
  for (auto& [due, unit] : waiting) out.push_back(std::move(unit));
  waiting.clear();
  return out;
}

int RetryBook::Tries(std::int64_t id) const {
  const auto it = tries.find(id);
  return it == tries.end() ? 0 : it->second;
}

}  // namespace nalvex
