// What the engine takes from outside: the directory's hosts, the pacing of
// a search, the block policy and how it uses the job store. The window's
// and the command-line harvester's own settings are datadir/'s
// (ProgramSettings).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace nalvex {

// Sleeps between pages. The defaults are the program's own pacing, which
// keeps the load on the directory modest; only tests and the command-line
// harvester's --pacing option change it.
struct Pacing {
  std::chrono::milliseconds productivePage{2000};  // after a result page that yielded entries
  std::chrono::milliseconds otherPage{500};        // after any other result page
  std::chrono::milliseconds contactPage{50};       // after each contact page and empty-queue wake-up

  static Pacing None() {
    return {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  }
};

// How a search paces its fetches (see engine/pacer.h).
enum class PacingMode {
  Adaptive,  // the pauses of Pacing, and a rate learned from the directory's pushback
  Normal,    // the pauses of Pacing only
  None,      // no pauses at all: for a directory on this machine only
};

// Local hours [from, to) of each day in which a search fetches; a window
// may wrap past midnight ({22, 7}: from 22:00 to 07:00). from 0..23, to
// 1..24, from != to.
struct HourWindow {
  int from = 0;
  int to = 0;
};

// When the engine takes the directory to be refusing it, and how long it
// then waits (see engine/block_detector.h).
struct BlockPolicy {
  // Consecutive contact pages that failed or gave an empty record (none of
  // person, telephone, mobile, fax, address) that make a block. A shorter
  // run is taken as companies that really have no contact data.
  int contactRun = 8;
  // Pauses without a Retry-After. A directory's first block pauses
  // firstPause; a later one the length its last block turned out to have
  // (BlockDetector::LastBlock). A probe that finds the directory still
  // refusing is followed by another after a quarter of the refusal so far,
  // at least probeEvery: a block that is over is found soon after, and a
  // long one costs few probes. No pause is longer than longestPause.
  std::chrono::seconds firstPause{60};
  std::chrono::seconds probeEvery{15};
  std::chrono::seconds longestPause{1800};
  // How long a worker waits before asking again while the other worker's
  // probe page is under way.
  std::chrono::milliseconds probeRecheck{1000};
};

// How the engine waits for a directory that went away (engine/outage_watch.h).
struct OutagePolicy {
  // The first pause, doubled after each probe that finds it still away, up
  // to the longest.
  std::chrono::seconds firstPause{1};
  std::chrono::seconds longestPause{30};
  // How long a worker waits before asking again while the other worker's
  // probe is under way.
  std::chrono::milliseconds probeRecheck{500};
};

// Pages that failed for a reason that may pass (a time-out, a reset, a 5xx;
// FetchMayPass) while the directory answers other pages: tried again in the
// same run before they are kept as failed.
struct RetryPolicy {
  // Further fetches of such a page in one run; 0: none, each page is
  // fetched once (the walk's own way; Settings::FromEnvironment, which the
  // program's runs start from, sets 3).
  int tries = 0;
  // The pause before the first further fetch, doubled before each next one.
  std::chrono::milliseconds firstPause{1000};
};

struct Settings {
  // Plain-HTTP address of the directory's search host; result-page URLs
  // start with it. Environment: NALVEX_SEARCH_BASE.
  std::string searchBase = "http://search.china.alibaba.com";
  // The directory's company host: contact links that start with
  // "http://" + companyHost + "/company/detail" lead to company-detail
  // pages. May carry a port ("127.0.0.1:8080"). Environment: NALVEX_COMPANY_HOST.
  std::string companyHost = "china.alibaba.com";
  // The HTTP proxy every fetch goes through ("host:port" or
  // "http://host:port"); empty: the environment's (http_proxy and the rest,
  // see DUZI::CWebAccess), else none. Given to the page source when it is
  // made, as the search base is given to the URLs. Environment: NALVEX_PROXY.
  std::string proxy;
  Pacing pacing;
  // Adaptive for new runs of nalvex-cli and the window; the command-line
  // harvester's --pacing sets it.
  PacingMode pacingMode = PacingMode::Adaptive;
  // The user's ceiling on fetches (result and contact pages of both workers
  // together) per minute, in every mode; 0 = none. --max-rate.
  int maxRate = 0;
  // Fetch only in these local hours; outside them the search waits. Empty:
  // any hour. --hours.
  std::optional<HourWindow> hours;
  // How often the engine renews its claims' leases: a third of the job
  // store's lease (JobStoreOptions::lease, 120 s by default).
  std::chrono::milliseconds leaseRenewal{40000};
  // How long a worker waits before asking again when the job store says
  // Wait (another harvester holds the units left) or a store call failed.
  std::chrono::milliseconds claimPoll{200};
  // Contact-page outcomes written in one store call at most, behind the
  // harvester's fetches (engine/record_writer.h); entries are claimed twice
  // this many at a time.
  int harvestBatch = 32;
  // A part batch is written once its oldest outcome has waited this long,
  // so a slow directory's records are still stored and shown about as they
  // come. A store call that takes longer holds the harvester's next fetch.
  std::chrono::milliseconds harvestLinger{100};
  // Outcomes fetched but not yet committed at most: a process killed
  // fetches up to this many pages again on resume. 1: each outcome is
  // committed before the next fetch.
  int harvestInFlight = 64;
  BlockPolicy block;
  OutagePolicy outage;
  RetryPolicy retry;

  // The defaults above (with RetryPolicy::tries 3), overridden by the environment variables named there.
  static Settings FromEnvironment();
};

}  // namespace nalvex
