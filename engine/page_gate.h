// The pauses between pages: one object both workers call around each
// fetch, so that how a search is paced is decided in one place.
//
// The crawler and the harvester call Before just before each fetch (it may
// wait) and After once the page's outcome is read and handed on (it may
// wait: the pause after a page). The harvester calls Woken when new entries
// wake it after it ran dry. A fetch that was aborted (a stop) is followed by
// no After.
//
// Threads: both workers call one gate at the same time; an implementation
// is safe from any thread. It waits through the engine's Env, so tests
// record the pauses instead of sleeping them.
#pragma once

#include <memory>

#include "engine/env.h"
#include "engine/settings.h"
#include "web/page_source.h"

namespace nalvex {

enum class PageKind {
  Summary,  // a result page read for its refinements or page count
  Listing,  // a result page walked for its entries
  Contact,  // a company's contact page (the probe and the check page too)
};

// A page as it went.
struct PageVisit {
  PageKind kind = PageKind::Contact;
  int fetchResult = kFetchOk;
  FetchInfo info;
  // A listing page that gave entries; a contact page that gave a record
  // with contact data.
  bool productive = false;
  // The block detector took the page as the directory's refusal: the
  // block's pause (or a revisit) follows.
  bool refused = false;
};

class PageGate {
 public:
  virtual ~PageGate() = default;
  virtual void Before(PageKind kind) = 0;
  virtual void After(const PageVisit& visit) = 0;
  virtual void Woken() = 0;
};

// The fixed pauses of Pacing: after a listing page (longer when it gave
// entries), after a contact page, and after a wake-up; nothing before a
// fetch, after a summary page or after a listing page that was refused.
class FixedPacing : public PageGate {
 public:
  FixedPacing(Pacing pacing, Env& env) : pacing(pacing), env(env) {}
  void Before(PageKind) override {}
  void After(const PageVisit& visit) override;
  void Woken() override { env.Sleep(pacing.contactPage); }

 private:
  const Pacing pacing;
  Env& env;
};

// The gate an engine with these settings uses.
std::unique_ptr<PageGate> MakePageGate(const Settings& settings, Env& env);

}  // namespace nalvex
