// The door every fetch of a search goes through.
//
// A worker says what it fetches (a PageKind and a URL); the door does the
// rest in one order, written once:
//   Enter   the outage gate (a directory away is waited out; the outage's
//           probe is a page known to hold data, fetched here), then the
//           block gate (a block's pause waited out; its probe handed to the
//           caller in the turn);
//   Fetch   the pace's turn, then, unless a block's pause began meanwhile
//           (the page is then not fetched: Aborted, to be given back), the
//           fetch, timed for the pace, and the sorting of its failure: a
//           page of the directory's own hosts that got no answer (or, for a
//           result page, a 5xx) is checked against a page known to hold
//           data, once for a run of such failures: read well, the failure
//           is the page's own; failed too, the directory is away (an
//           outage declared, Fetched::away) and the page goes back. A page
//           of another host, port or scheme is never checked and never
//           starts or ends an outage: its failure is its own;
//   After   the pace's pause after the page, once the caller has read it;
//   Leave   the probes of a turn that fetched nothing go back.
// The door tells the listener of outages (declared, over) and blocks
// (TellBlock), and teaches the pace of blocks.
//
// Threads. One door per engine, shared by both workers: every member is
// safe from any thread. Its known-good pages are guarded by one lock (never
// held while calling out); the outage's telling by another (tellLock), held
// while the listener hears of an outage declared or over, so that it hears
// the watch's changes in the order they were made. The watch, the
// detector, the gate and the pace have their own locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.h"
#include "engine/block_detector.h"
#include "engine/engine_listener.h"
#include "engine/env.h"
#include "engine/outage_watch.h"
#include "engine/pacer.h"
#include "engine/page_gate.h"
#include "engine/settings.h"
#include "web/fetch_outcome.h"
#include "web/page_source.h"

namespace nalvex {

// What the workers need to stop and to keep their claims while they wait:
// the engine's stop flag, the renewal of its leases and the clock they
// sleep on. Copied freely; env must outlive every copy.
struct StopContext {
  Env* env = nullptr;
  std::function<bool()> stopped;
  std::function<void()> renew;

  GateWaits Waits() const { return {stopped, renew}; }
  bool Stopped() const { return stopped && stopped(); }
  // Sleeps d in slices of at most a second (a stop ends it, the leases are
  // renewed meanwhile); false: stopped.
  bool PauseFor(std::chrono::milliseconds d) const;
};

// One fetch's turn, from Enter to After or Leave.
struct FetchTurn {
  // The block detector's probe: its outcome goes to the detector before
  // anything else (or Leave returns it).
  bool blockProbe = false;
  // The outage's probe, handed over when no page known to hold data was
  // there to probe with: this fetch's answer ends the outage or extends it.
  bool outageProbe = false;
  std::uint64_t epoch = 0;  // the block gate's (see Gate::epoch)
};

// Whether the page failed before in this run (a further try): failing again
// it says nothing new about the directory, and is not checked.
enum class Tries { First, Again };

// A page as it came through the door.
struct Fetched {
  FetchOutcome outcome;
  FetchInfo info;
  std::string body;
  std::chrono::milliseconds latency{0};
  // The page could not be had with the directory away (an outage declared
  // by this fetch or under way): it goes back, never failed.
  bool away = false;

  bool ok() const { return outcome.read(); }
  int result() const { return outcome.result; }
  std::string_view Text() const;  // the body up to its first NUL
};

// A check against a page known to hold data.
enum class GoodCheck {
  None,     // no such page (or it is the page that failed)
  Good,     // it read well: the directory answers
  Failed,   // it failed too
  Aborted,  // stopped, or a block's pause began before it was fetched
};

class FetchDoor {
 public:
  // Everything passed must outlive the door.
  FetchDoor(const Settings& settings, PageSource& pages, BlockDetector& blocks, OutageWatch& outage,
            PageGate& gate, Pacer& pace, StopContext stop);
  FetchDoor(const FetchDoor&) = delete;
  FetchDoor& operator=(const FetchDoor&) = delete;

  // Not while a search runs.
  void SetListener(IEngineListener* l) { listener = l; }
  // A new start: the known-good pages and runs are forgotten.
  void Reset();

  bool Enter(FetchTurn& turn);
  void Leave(FetchTurn& turn);

  // The sorted fetch of a page of kind (see above).
  Fetched Fetch(FetchTurn& turn, PageKind kind, const std::string& url, Tries tries = Tries::First);
  // The plain fetch of a check or probe page: the pace's turn, the
  // pause-begun look, the fetch; nothing sorted (the caller reads it).
  Fetched FetchAsIs(const FetchTurn& turn, PageKind kind, const std::string& url);
  void After(const PageVisit& visit) { gate.After(visit); }
  // productive: a listing page that gave entries, a contact page that gave
  // contact data.
  void After(PageKind kind, const Fetched& f, bool productive) {
    gate.After({kind, f.outcome.result, f.info, productive, false, f.latency});
  }

  // The check of a page that failed (failedUrl, of kind) against a page
  // known to hold data, the one of kind's worker first; checked gets the
  // check's page when given. Read well, a run of failures of kind's worker
  // counts as checked (RunChecked) until a page of it reads well.
  GoodCheck Check(const FetchTurn& turn, PageKind kind, const std::string& failedUrl,
                  Fetched* checked = nullptr);
  bool RunChecked(PageKind kind);
  // A page that the directory failed to give, checked and found away: the
  // outage declared, or extended by its probe (the listener told).
  void Lost(FetchTurn& turn, int fetchResult);

  // Pages known to hold data: a result page that showed its page count, a
  // contact page that gave a record with contact data. Each ends the run of
  // failures of its worker. Any thread.
  void ResultReadWell(const std::string& url);
  void ContactReadWell(const ListingEntry& entry);
  std::string KnownGoodResult();
  std::optional<ListingEntry> KnownGoodContact();

  // A page of the directory's own hosts: the search base's scheme, host
  // and port, or http:// and the company host.
  bool OwnPage(std::string_view url) const;
  // True when a block's pause (or its probe) has begun since the turn
  // passed the block gate and the turn is not the probe: nothing is fetched
  // inside a pause.
  bool PauseBegun(const FetchTurn& turn) { return !turn.blockProbe && blocks.Blocked(); }

  // Tells the pace and the listener of a block declared (refused: the pages
  // the detector took as refusals) and of a search going on again; saved
  // (when set) keeps a learned pace after a block.
  void TellBlock(const std::optional<BlockNotice>& block, bool resumed, int refused = 1);
  void OnBlockSaved(std::function<void()> saved) { savePace = std::move(saved); }

 private:
  // Asks ask until it does not say Wait, sleeping in slices; false: stopped.
  bool WaitAtGate(const std::function<Gate()>& ask, Gate& passed);
  // The outage's probe with a page known to hold data: None when there is
  // none (the caller's own fetch is the probe then).
  GoodCheck ProbeOutage();
  // A page answered: an outage under way is over (the listener told).
  void Answered();
  // Fetches a known-good page and reads it as such (page count, contact
  // data).
  GoodCheck FetchKnownGood(const FetchTurn& turn, PageKind kind, const std::string& url,
                           const std::optional<ListingEntry>& entry, Fetched* checked);

  const Settings& settings;
  PageSource& pages;
  BlockDetector& blocks;
  OutageWatch& outage;
  PageGate& gate;
  Pacer& pace;
  const StopContext stop;
  IEngineListener* listener = nullptr;
  std::function<void()> savePace;
  const std::string ownBase;     // the search base's scheme://host[:port], lower case
  const std::string ownCompany;  // http:// and the company host, lower case

  std::mutex tellLock;  // see Threads
  std::mutex knownLock;
  std::string knownResult;                   // knownLock
  std::optional<ListingEntry> knownContact;  // knownLock
  bool resultRunChecked = false;             // knownLock
  bool contactRunChecked = false;            // knownLock
};

// Whether a page of the directory's own hosts that failed with fetchResult
// may have failed because the directory is out of reach: a transport
// failure that may pass (refused, timed out, reset; not a scheme we do not
// fetch, a bad address or a page too large); for a result page also a 5xx
// (not 503, the directory pushing back) and an answer whose status could not
// be read.
bool MayBeAway(int fetchResult, PageKind kind);

// The scheme, host and port of url in lower case, without a port the
// scheme implies (http 80, https 443): "http://a.test:8080". Empty when url
// names no scheme.
std::string OriginOf(std::string_view url);

}  // namespace nalvex
