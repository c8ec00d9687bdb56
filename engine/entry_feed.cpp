#include "engine/entry_feed.h"

#include <algorithm>
#include <utility>

namespace nalvex {

EntryFeed::EntryFeed(JobStore& jobs_, RecordWriter& writer_, std::string owner_, std::int64_t jobId_,
                     int claimAhead_, std::function<void(const EntryClaim&)> skipped_,
                     std::function<void(const Status&)> noteStatus_)
    : jobs(jobs_),
      writer(writer_),
      owner(std::move(owner_)),
      jobId(jobId_),
      claimAhead(std::max(claimAhead_, 1)),
      skipped(std::move(skipped_)),
      noteStatus(std::move(noteStatus_)) {}

EntryFeed::Next EntryFeed::Take() {
  // Entries the store failed to take back come first: the claim then starts
  // at the lowest free entry again.
  if (!unreturned.empty()) Release({});
  while (ahead.empty()) {
    // Outcomes being written hold their entries, so a claim made meanwhile
    // may find nothing free while the job is all but done.
    const bool writing = writer.Pending();
    const Result<std::vector<EntryClaim>> claims = writer.Claims(jobId, claimAhead);
    noteStatus(claims.status);
    if (!claims.ok() || claims.value.empty()) return {Got::Failed, {}, ClaimState::Wait};
    for (const EntryClaim& c : claims.value) {
      skipped(c);
      if (c.state == ClaimState::Claimed) ahead.push_back(c.unit);
    }
    if (!ahead.empty()) break;
    // Written, the job may be done: ask again.
    if (writing || writer.Pending()) {
      writer.Flush();
      continue;
    }
    return {Got::Nothing, {}, claims.value.back().state};
  }
  Next next{Got::Entry, ahead.front(), ClaimState::Claimed};
  ahead.pop_front();
  // The next claims are made while these pages are fetched.
  if (claimAhead > 1 && ahead.size() == static_cast<std::size_t>(claimAhead) / 2)
    writer.RequestClaims(jobId, claimAhead);
  return next;
}

void EntryFeed::GiveBack(std::vector<EntryUnit> units) {
  units.insert(units.end(), ahead.begin(), ahead.end());
  ahead.clear();
  for (const EntryClaim& c : writer.DropClaims()) {
    skipped(c);
    if (c.state == ClaimState::Claimed) units.push_back(c.unit);
  }
  Release(std::move(units));
}

void EntryFeed::Release(std::vector<EntryUnit> units) {
  units.insert(units.begin(), unreturned.begin(), unreturned.end());
  unreturned.clear();
  if (units.empty()) return;
  const Status status = jobs.ReleaseEntries(units, owner);
  noteStatus(status);
  // A unit no longer this owner's is skipped by the store; any other
  // failure leaves them claimed, so they are given back again later.
  if (!status.ok() && status.code != StatusCode::LeaseLost) unreturned = std::move(units);
}

bool EntryFeed::AfterFailedBatch(std::vector<EntryUnit> inHand) {
  const std::uint64_t failures = writer.Failures();
  if (failures == failuresSeen) return false;
  failuresSeen = failures;
  GiveBack(std::move(inHand));
  return true;
}

EntryUnit EntryFeed::TakeHeld(std::int64_t id) {
  const auto it = held.find(id);
  EntryUnit unit = std::move(it->second);
  held.erase(it);
  return unit;
}

bool EntryFeed::FetchedBefore(const EntryUnit& unit) {
  // Those further back than this were committed before any entry still
  // ahead was claimed.
  const std::size_t recentLimit = static_cast<std::size_t>(claimAhead) * 4 + 4;
  const auto seen = std::find(recentUrls.begin(), recentUrls.end(), unit.entry.contactUrl);
  if (seen != recentUrls.end()) {
    recentUrls.erase(seen);
    return true;
  }
  recentUrls.push_back(unit.entry.contactUrl);
  if (recentUrls.size() > recentLimit) recentUrls.pop_front();
  return false;
}

}  // namespace nalvex
