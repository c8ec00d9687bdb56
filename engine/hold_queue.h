// The harvester's held run: contact pages whose outcomes wait for what the
// next pages show.
//
// While the block detector sees a run of failed or empty contact pages
// shorter than a block's, their outcomes are held, not delivered: a good
// page that breaks the run releases them, in order, ahead of itself
// (records to store, failures to report); a run that becomes a block gives
// its pages back, in order, to be fetched again (never stored, never counted
// as failed). A run still open when a block is declared elsewhere (a result
// page, the other worker's probe) is given back at the next contact page,
// together with that page, so the order is kept.
//
// Second chance. A directory's block may end before a run grows into one,
// and a good page then breaks a run of refusals. So a released run's pages
// that look refused rather than failed (LooksRefused) are not reported
// failed the first time: the run is released up to the first of them, and
// that page and everything after it (the breaking page too, to keep the
// order) are given back to be fetched once more. A page given back so once
// is reported failed the next time it is released. Pages that answered 404,
// 500 and the like fail at once.
//
// Threads: one queue per harvester run, used by its thread only. The
// detector it asks is shared with the crawler (its own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "engine/block_detector.h"

namespace nalvex {

// What the harvester does with a contact page's outcome.
struct ContactVerdict {
  // To deliver now, in this order: each one with a record is stored and
  // reported as harvested, each one without is reported as failed. Empty
  // while the page is held back.
  std::vector<HeldContact> release;
  // To put back at the front of the queue, in this order (with a job: their
  // claims released, so they stay in their position, not done), to be
  // fetched again after the pause. Their record, if any, is dropped.
  std::vector<HeldContact> refetch;
  // Set when this page declared a block (tell the listener).
  std::optional<BlockNotice> block;
  // Set when this page was the good probe that ended a block.
  bool resumed = false;
  // The run (this page included) is held as long as a block's: fetch a
  // page known to hold data now and report it with OnCheck.
  bool check = false;
};

class HoldQueue {
 public:
  explicit HoldQueue(BlockDetector& detector) : detector(detector) {}

  // Reports the page to the detector and does what it decides. An aborted
  // fetch gives an empty verdict (the caller handles its entry as any
  // aborted one).
  ContactVerdict OnContactPage(ContactOutcome outcome);
  // The page known to hold data, fetched as ContactVerdict::check asked
  // (good: read well): the run released as a good page releases it, or
  // given back as a block.
  ContactVerdict OnCheck(bool good, const FetchInfo& info);
  // The outcomes held back, in order, leaving none (a search stopped in the
  // middle of a run: fetch them again next time, store nothing).
  std::vector<HeldContact> TakeHeld();
  // The outcomes held back, leaving none, released as a good page would
  // release them (the second chance included): a search with nothing left
  // to fetch that ends on a run shorter than a block's.
  ContactVerdict ReleaseHeld();
  // Some outcome held back now looks refused and has had no second chance
  // (releasing the run now would give it back).
  bool HeldLooksRefused() const;
  std::size_t Held() const { return held.size(); }

 private:
  // Moves run into v: released up to its first page that looks refused and
  // has had no second chance, given back from there on.
  void Release(std::vector<HeldContact> run, ContactVerdict& v);
  bool FirstChance(const HeldContact& h) const;

  BlockDetector& detector;
  std::vector<HeldContact> held;   // the open run
  std::size_t counted = 0;         // of held, the pages that count toward a block
  std::uint64_t since = 0;         // the detector's epoch when the run was opened
  std::set<std::int64_t> retried;  // tags given their second chance
};

}  // namespace nalvex
