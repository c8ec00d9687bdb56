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

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/env.h"
#include "engine/pacer.h"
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
  // How long the page took to come (measured around the fetch alone).
  std::chrono::milliseconds latency{0};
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

// What a gate that waits before a fetch needs of its engine: a wait ends at
// once on a stop, and the claims held meanwhile keep their leases.
struct GateWaits {
  std::function<bool()> stopped;  // the engine's stop flag
  std::function<void()> renew;    // renews the leases when due
};

// Sleeps towards until, at most a second, so that a stop or a resume is
// seen promptly; then renews the leases when due.
void SleepSlice(Env& env, std::chrono::steady_clock::time_point until, const GateWaits& waits);

// The pace of a Pacer (engine/pacer.h): Before waits for its turn and its
// hours (in slices, see SleepSlice; a stop ends the wait and the fetch that
// follows is aborted); After tells it the page's answer and latency and
// sleeps the pause it gives: the same pauses as FixedPacing (none in
// PacingMode::None).
class PacedGate : public PageGate {
 public:
  PacedGate(Pacer& pacer, Env& env, GateWaits waits) : pacer(pacer), env(env), waits(std::move(waits)) {}
  void Before(PageKind kind) override;
  void After(const PageVisit& visit) override;
  void Woken() override { env.Sleep(pacer.Pause(PacePage::Idle)); }

 private:
  Pacer& pacer;
  Env& env;
  const GateWaits waits;
  // Each worker's last start (by thread: a worker calls After on the
  // thread that called Before), so that the pacer knows which start a
  // page's answer belongs to.
  std::mutex turnsLock;
  std::map<std::thread::id, std::chrono::steady_clock::time_point> turns;
};

// The gate an engine with these settings uses: the fixed pauses in the
// normal and no pacing without a ceiling (Settings::maxRate) or hours,
// else pacer's (which the engine also tells of blocks and resumes).
std::unique_ptr<PageGate> MakePageGate(const Settings& settings, Env& env, Pacer& pacer, GateWaits waits);

}  // namespace nalvex
