/*
 * Keeps contact page outcomes in order until the detector decides on them, and turns its decisions
 * into pages to deliver or to fetch again. The detector is shown the open run as it was before the
 * new page, and its answer extends that run, empties it or leaves it alone. A run to be delivered
 * goes through Release, which may still divert its tail to be refetched.
 */
#include "engine/hold_queue.h"

#include <utility>

namespace nalvex {

bool HoldQueue::FirstChance(const HeldContact& h) const {
  return h.tag != 0 && LooksRefused(h) && retried.count(h.tag) == 0;
}

void HoldQueue::Release(std::vector<HeldContact> run, ContactVerdict& v) {
  // With three pages of which only the second is a first refusal, i stops at 1: page 0 is
  // released, pages 1 and 2 are refetched.
  std::size_t i = 0;
  while (i < run.size() && !FirstChance(run[i])) ++i;
  for (std::size_t k = 0; k < run.size(); ++k) {
    if (k < i) {
      v.release.push_back(std::move(run[k]));
    } else {
      // Later first refusals in the tail use up their chance here too, as they are refetched along
      // with it.
      if (FirstChance(run[k])) retried.insert(run[k].tag);
      v.refetch.push_back(std::move(run[k]));
    }
  }
}

std::vector<HeldContact> HoldQueue::TakeHeld() {
  std::vector<HeldContact> out = std::move(held);
  held.clear();
  counted = 0;
  return out;
}

ContactVerdict HoldQueue::OnContactPage(ContactOutcome outcome) {
  using Action = ContactDecision::Action;
  const ContactDecision d = detector.OnContactPage(outcome, OpenRun{held.size(), counted, since});
  ContactVerdict v;
  v.block = d.block;
  v.resumed = d.resumed;
  switch (d.action) {
    case Action::Nothing:
      break;
    case Action::ReleaseRun: {
      std::vector<HeldContact> run = TakeHeld();
      run.push_back(std::move(outcome.page));
      Release(std::move(run), v);
      break;
    }
    case Action::Release:
      v.release.push_back(std::move(outcome.page));
      break;
    case Action::Refetch:
      v.refetch.push_back(std::move(outcome.page));
      break;
    case Action::Hold:
    case Action::Check:
      // Only the page that opens the run sets since; later ones leave it alone.
      if (held.empty()) since = d.epoch;
      held.push_back(std::move(outcome.page));
      ++counted;
      v.check = d.action == Action::Check;
      break;
    case Action::HoldUncounted:
      held.push_back(std::move(outcome.page));
      break;
    case Action::GiveBack:
      v.refetch = TakeHeld();
      v.refetch.push_back(std::move(outcome.page));
      break;
  }
  return v;
}

ContactVerdict HoldQueue::OnCheck(bool good, const FetchInfo& info) {
  const ContactDecision d = detector.OnCheckPage(good, info, OpenRun{held.size(), counted, since});
  ContactVerdict v;
  v.block = d.block;
  if (d.action == ContactDecision::Action::ReleaseRun) {
    Release(TakeHeld(), v);
  } else {
    v.refetch = TakeHeld();
  }
  return v;
}

ContactVerdict HoldQueue::ReleaseHeld() {
  ContactVerdict v;
  Release(TakeHeld(), v);
  return v;
}

bool HoldQueue::HeldLooksRefused() const {
  for (const HeldContact& h : held)
    if (FirstChance(h)) return true;
  return false;
}

}  // namespace nalvex
