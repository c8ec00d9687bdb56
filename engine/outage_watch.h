// Telling when the directory has gone away, and waiting until it is back.
//
// A directory that cannot be reached (its host refuses the connection or
// does not answer in time, or answers result pages with 5xx) is an outage,
// not a verdict on the pages asked for: the workers give those pages back
// and wait, then try again. The fetch door decides what counts (see
// MayBeAway and the known-good check in engine/fetch_door.h); the watch
// keeps the state both workers share:
//   Running  fetch as usual;
//   Paused   wait until the pause is over (a back-off: OutagePolicy::firstPause,
//            doubled on each failed probe up to longestPause);
//   Probing  one worker fetches its next page as the probe; the other waits
//            for its outcome (asking again every probeRecheck).
// Any page answered ends an outage (Answered); a probe that fails as an
// absent directory fails extends it (Lost). A page that fails while a pause
// is under way says nothing new (it began before the pause, or the other
// worker's probe is out): its worker gives it back.
//
// Threads. One watch per engine, shared by both workers: every member is
// safe from any thread (one internal lock, never held while calling out
// except the clock). It does no I/O and never sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/block_detector.h"
#include "engine/settings.h"

namespace nalvex {

// An outage as declared: the workers wait until `until` (the watch's clock).
struct OutageNotice {
  int fetchResult = 0;  // how the page that declared it failed
  std::chrono::steady_clock::time_point until;
  std::chrono::seconds pause{0};
};

class OutageWatch {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  OutageWatch(OutagePolicy policy, Clock now);

  // Forgets an outage and its back-off (a new start).
  void Reset();

  // Asked before every fetch: Go, Probe (fetch and report the page: Lost or
  // Answered, or ReturnProbe when no fetch follows) or Wait until `until`.
  // Gate::epoch is not used.
  Gate Before();
  void ReturnProbe();

  // A page failed as a directory out of reach fails (and a page known to
  // hold data could not be had either); probe: it was the probe. Declares
  // an outage (Running), or a longer pause (a probe): the notice to tell.
  // Nothing while a pause is under way or another worker's probe is out.
  std::optional<OutageNotice> Lost(int fetchResult, bool probe);
  // The directory answered a page: ends an outage under way. True when one
  // was (tell that the search goes on).
  bool Answered();
  // An outage is under way (a pause or its probe).
  bool Down();

 private:
  enum class State { Running, Paused, Probing };

  const OutagePolicy policy;
  const Clock now;
  std::mutex lock;
  State state = State::Running;
  std::chrono::steady_clock::time_point until;  // Paused
  bool probeOut = false;                        // Probing
  std::chrono::seconds nextPause{0};            // the pause of the next failed probe
};

// The message of a search waiting for its directory, the same in the
// window's counter line and the command-line progress line (UTF-8):
// "名录无法连接，搜索已暂停，将在 HH:MM:SS 重试。", HH:MM:SS the local time of
// retryAt.
std::string OutageMessage(std::chrono::system_clock::time_point retryAt);

}  // namespace nalvex
