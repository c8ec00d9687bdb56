// Helpers both job stores share: texts read back from a store, owner ids,
// job states. Internal to store/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/gbk.h"
#include "store/job_store.h"
#include "web/fetch_outcome.h"

namespace nalvex {

// UTF-8 from a store back to GBK; a character GBK lacks becomes '?' so one
// odd character does not cost the whole value.
std::string ToGbk(std::string_view utf8);
inline std::string ToUtf8(std::string_view gbkText) { return gbk::GbkToUtf8(gbkText); }

struct OwnerParts {
  std::string host;
  std::int64_t pid = 0;
};

// "host:pid:random"; a malformed id gives pid 0.
OwnerParts ParseOwner(std::string_view owner);

// Whether owner's process may still be running, as seen from a process on
// host. Only an owner on host can be checked; any other is taken as alive
// (its lease decides). A process that has ended counts as gone even before
// its parent has reaped it (a zombie holds and renews nothing).
bool OwnerMayBeAlive(std::string_view owner, const std::string& host);

// This machine's host name ("localhost" when it has none).
std::string HostName();

// The answers of a step on a job the store at location does not hold, and
// on a unit that is no longer the caller's.
Status NoSuchJob(const std::string& location, std::int64_t jobId);
Status LostLease();

// A job's stored state text ("finished"; anything else is active).
inline JobState ParseState(std::string_view s) {
  return s == "finished" ? JobState::Finished : JobState::Active;
}

// Adds count to the entry count of p named by a stored entry state.
template <typename Counts>
void CountEntries(Counts& p, std::string_view state, std::int64_t count) {
  if (state == "queued") p.entriesQueued += count;
  if (state == "claimed") p.entriesClaimed += count;
  if (state == "harvested") p.entriesHarvested += count;
  if (state == "failed") p.entriesFailed += count;
  if (state == "duplicate") p.entriesDuplicate += count;
  if (state == "known") p.entriesKnown += count;
}
// FetchMayPass as an SQL condition on a column named fetch_result (NULL: an
// unknown reason, which may pass), made from the same table.
inline const std::string kMayPassSql = FetchRetriedOnResumeSql("fetch_result");

}  // namespace nalvex
