// A job's missing units (JobStore::Missing) as rows to compare whole.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "store/job_store.h"

namespace nalvex::testing {

// Each group as (reason, count, retries), in the store's order.
using MissingRows = std::vector<std::tuple<int, std::int64_t, int>>;

inline MissingRows RowsOf(const std::vector<MissingGroup>& groups) {
  MissingRows out;
  for (const MissingGroup& g : groups) out.emplace_back(g.fetchResult, g.count, g.retries);
  return out;
}

}  // namespace nalvex::testing
