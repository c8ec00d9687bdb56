// The harvester's entries: claimed from the job store in order, a few ahead
// of the fetches, and given back when they are not to be fetched now.
//
// Next hands out the entry to fetch next, in claim order. Claims are made
// through the RecordWriter's thread (RecordWriter::Claims), claimAhead at a
// time, and the next ones are asked for when half of those are used, so a
// claim overlaps the fetches. An entry handed out is the caller's until it
// goes to the writer (its outcome) or back to the store (GiveBack).
//
// Entries handed out whose outcome the harvester holds back are kept here
// by id (Hold, Take) until the held run is released or given back.
//
// GiveBack returns entries to the store together with every entry claimed
// ahead (and any claim asked for), in one store call, so the next claim
// starts again at the lowest free entry. Entries the store could not take
// back (it fails) are given back again before the next claim.
//
// A company listed twice may be claimed again before its first outcome is
// committed (a claim passes over only what the store holds): FetchedBefore
// tells such an entry, which is then given back once the writer is flushed,
// and passed over by the store's next claim as already harvested.
//
// Threads: the harvester's only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/record_writer.h"
#include "store/job_store.h"

namespace nalvex {

class EntryFeed {
 public:
  // skipped: told of every claim that passed entries over (duplicates, known).
  // noteStatus: told of every store call's status.
  EntryFeed(JobStore& jobs, RecordWriter& writer, std::string owner, std::int64_t jobId, int claimAhead,
            std::function<void(const EntryClaim&)> skipped, std::function<void(const Status&)> noteStatus);

  enum class Got {
    Entry,    // unit is the entry to fetch next
    Nothing,  // nothing free now; state says Wait or Done
    Failed,   // the store's claim failed
  };
  struct Next {
    Got got = Got::Nothing;
    EntryUnit unit;
    ClaimState state = ClaimState::Wait;
  };
  // The next entry, claiming when none is claimed ahead.
  Next Take();
  // Entries claimed ahead and not yet handed out.
  bool Ahead() const { return !ahead.empty(); }

  // Gives back units (in this order), then every entry claimed ahead.
  void GiveBack(std::vector<EntryUnit> units = {});
  // When the writer reported a batch the store did not take since the last
  // call, inHand and the entries claimed ahead go back (the store is
  // failing: nothing is fetched until it takes a claim again) and the
  // answer is true.
  bool AfterFailedBatch(std::vector<EntryUnit> inHand = {});

  // The entry's outcome is held back (HoldQueue): kept by id until Take.
  void Hold(const EntryUnit& unit) { held[unit.id] = unit; }
  // The entry held under id, no longer kept here.
  EntryUnit TakeHeld(std::int64_t id);

  // True when unit's contact URL was fetched just before (see above); else
  // notes it as fetched.
  bool FetchedBefore(const EntryUnit& unit);

 private:
  void Release(std::vector<EntryUnit> units);

  JobStore& jobs;
  RecordWriter& writer;
  const std::string owner;
  const std::int64_t jobId;
  const int claimAhead;
  const std::function<void(const EntryClaim&)> skipped;
  const std::function<void(const Status&)> noteStatus;
  std::deque<EntryUnit> ahead;              // claimed, not yet handed out, in claim order
  std::vector<EntryUnit> unreturned;        // given back while the store failed
  std::map<std::int64_t, EntryUnit> held;   // handed out, outcome held back
  std::deque<std::string> recentUrls;       // newest at the back
  std::uint64_t failuresSeen = 0;
};

}  // namespace nalvex
