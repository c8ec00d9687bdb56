// How fast a search fetches: the pauses after each page, a rate of fetches
// per minute learned from the directory's pushback, the user's ceiling and
// the hours a search may fetch in.
//
// Modes (Settings::pacingMode):
//   Normal    the pauses of Settings::pacing after each page, nothing more;
//   Adaptive  the same pauses, and a learned rate on top (below);
//   None      no pauses (a directory on this machine only).
// In every mode the user's ceiling (Settings::maxRate) and hours
// (Settings::hours) hold. So adaptive is never faster than normal: it only
// ever adds waits to normal's pauses.
//
// Rate. While a rate applies (learned, or the ceiling, the lower of the
// two), fetch starts of both workers together are spaced at least
// 61 s / rate apart: no minute (a half-open sixty seconds) holds more than
// `rate` of them, even with a start up to a second late.
//
// Learning (Adaptive). A search starts unlimited (normal's pauses only) or
// at the pace learned before (Restore). When the directory pushes back
// (OnBlock: the block detector declared a block), the fetches it took in the
// last minute (since the search started or last resumed; the pages it
// refused are not counted) are what it allows: that becomes the ceiling.
// Pushed back at normal's pace, the rate goes to kSettle of it at once (the
// directory has just shown its limit); pushed back at a rate in force, to
// kDecrease of the lower of the ceiling and that rate (multiplicative
// decrease: it allows less than was learned). After the pause the rate creeps up by a fixed
// step (kCreepShare of the ceiling) every kCreepEvery of work, to
// kSettle of the ceiling: just under the directory's limit, where it stays
// (additive increase). After kProbeAfter settled there, the ceiling is
// raised by kProbeRaise, so that a directory that now allows more is found
// again. Further blocks of one pause (a failed probe) teach nothing.
// Softer signals lower the rate in force (at normal's pace: what was
// fetched) by kSoftDecrease, at most once a minute, without touching the
// ceiling: answers that grow slow (kSlowInARow in a row above three times
// the usual latency and a second more) and a Retry-After on an answer that
// is no block. A rate that creeps
// back to what the search fetched at normal's pace is dropped: normal again.
//
// Hours. Outside Settings::hours (local time of the wall clock), Before
// says to wait until they open; a search waits there, saying until when.
//
// Threads. One pacer per engine, shared by its workers and its owner: every
// member is safe from any thread (one lock, held while reading the clocks,
// which must not call back). It does no I/O and never sleeps; the workers
// wait as Before tells them, and the engine keeps the learned pace in the
// job store (Learned, Restore).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/block_detector.h"
#include "engine/settings.h"
#include "web/page_source.h"

namespace nalvex {

// The page just fetched, for the pause after it (the PageGate's kinds, with
// a result page told by whether it gave entries).
enum class PacePage {
  ProductiveResult,  // a result page that yielded entries
  OtherResult,       // any other result page
  Contact,           // a contact page
  Idle,              // not a page: the harvester woke from an empty queue
};

// What a worker does before a fetch.
struct PaceGate {
  bool go = true;  // fetch now (the start is counted)
  // !go: ask again at this time (the pacer's clock).
  std::chrono::steady_clock::time_point until;
  // !go outside the hours: when they open (wall clock).
  std::optional<std::chrono::system_clock::time_point> opensAt;
  // go: the start as counted (for Unused).
  std::chrono::steady_clock::time_point at;
};

// A learned pace as kept between runs: fetches per minute.
struct PaceMemory {
  double rate = 0;     // the rate reached; 0 = unlimited (normal's pauses only)
  double ceiling = 0;  // what the directory allowed when it last pushed back; 0 = unknown
};

// The pace as shown to the user.
struct PaceState {
  PacingMode mode = PacingMode::Adaptive;
  // Fetches per minute in force now (the learned rate or the user's
  // ceiling, the lower); 0 = none: normal's pauses only.
  double rate = 0;
  PaceMemory learned;  // Adaptive's own
  int blocks = 0;      // blocks declared since Start (failed probes included)
  // Time paused by blocks since Start (the pause under way included).
  std::chrono::milliseconds paused{0};
  // Waiting for the hours now: when they open.
  std::optional<std::chrono::system_clock::time_point> hoursOpenAt;
};

class Pacer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr double kDecrease = 0.8;
  static constexpr double kSoftDecrease = 0.9;
  static constexpr double kSettle = 0.96;
  static constexpr double kCreepShare = 0.025;
  static constexpr std::chrono::seconds kCreepEvery{15};
  static constexpr std::chrono::minutes kProbeAfter{30};
  static constexpr double kProbeRaise = 1.05;
  static constexpr double kMinRate = 6;  // fetches per minute: the slowest pace learned
  static constexpr int kSlowInARow = 5;

  // settings: pacingMode, pacing, maxRate and hours. now: the clock the rate
  // and pauses run on (the engine's Env::Now); wall: the clock of the hours
  // (Env::WallNow).
  Pacer(const Settings& settings, Clock now, WallClock wall);

  // A new run: its counts (blocks, paused) start at zero, its minute afresh.
  // memory: the pace learned before for this directory (Adaptive only;
  // empty keeps what this pacer learned so far).
  void Start(const std::optional<PaceMemory>& memory);

  // ---- The workers ----
  // Before each fetch. go: the fetch may start now (counted as started);
  // else wait until `until` (or a stop) and ask again.
  PaceGate Before();
  // The fetch Before allowed (gate.at) did not happen after all (nothing
  // to fetch): it is not counted, and unless another was allowed since, the
  // next may start as if it had not been asked.
  void Unused(const PaceGate& gate);
  // After a fetch: its result and answer and how long it took. Returns the
  // pause before the worker's next step. started: the start Before counted
  // for it (gate.at), if known; taken: the page gave what such a page holds
  // (entries, contact data), so the directory had not refused it.
  std::chrono::milliseconds After(PacePage kind, int fetchResult, const FetchInfo& info,
                                  std::chrono::milliseconds latency,
                                  std::optional<std::chrono::steady_clock::time_point> started = std::nullopt,
                                  bool taken = false);
  // The pause after kind in this mode (zero in None).
  std::chrono::milliseconds Pause(PacePage kind) const;

  // The detector declared a block; refused: the pages of the last minute it
  // took as refusals (its run given back; at least the page that declared).
  // What the directory allowed is the lower of the minute's starts less
  // refused and the starts up to the last one taken (After): every start
  // after that one, by either worker, met the refusal or was still under
  // way.
  void OnBlock(const BlockNotice& notice, int refused);
  // The probe after a pause was good: the search goes on.
  void OnResumed();

  // A rate applies now (learned or the user's ceiling).
  bool Limited();

  // ---- The owner ----
  PaceState State();
  PaceMemory Learned();
  PacingMode Mode() const { return mode; }

 private:
  double RateInForce() const;  // lock held
  void Lower(std::chrono::steady_clock::time_point t, double factor, bool learnCeiling,
             int refused);                              // lock held
  void Creep(std::chrono::steady_clock::time_point t);  // lock held
  void Trim(std::chrono::steady_clock::time_point t);   // lock held

  const PacingMode mode;
  const Pacing pacing;
  const int maxRate;
  const std::optional<HourWindow> hours;
  const Clock now;
  const WallClock wall;

  std::mutex lock;
  PaceMemory memory;
  double normalRate = 0;  // fetches per minute at normal's pace, measured when it was left; 0 = unknown
  double step = 0;        // the creep
  std::chrono::steady_clock::time_point nextSlot{};                // no start before it while a rate applies
  std::chrono::steady_clock::time_point slotBefore{};              // nextSlot before the last start allowed
  std::optional<std::chrono::steady_clock::time_point> lastGrant;  // that start, while a rate applies
  struct Began {
    std::chrono::steady_clock::time_point at;
    bool taken = false;  // After said the page was taken
  };
  std::deque<Began> starts;  // since `since`, within the last minute, in order
  std::chrono::steady_clock::time_point since{};                   // the run's start or the last resume
  std::chrono::steady_clock::time_point lastCreep{};
  std::optional<std::chrono::steady_clock::time_point> settledSince;
  std::optional<std::chrono::steady_clock::time_point> lastSoft;
  double usualLatency = 0;  // ms, a slow exponential mean
  int latencySamples = 0;
  int slowInARow = 0;
  int blocks = 0;
  std::chrono::milliseconds paused{0};
  std::optional<std::chrono::steady_clock::time_point> pausedSince;
  std::optional<std::chrono::system_clock::time_point> hoursOpenAt;
};

// "22-07" (or "22:00-07:00"): hours 0..24, from < 24, from != to; a
// window that ends at or before it starts wraps past midnight. Empty for
// anything else.
std::optional<HourWindow> ParseHourWindow(std::string_view text);
// "22:00-07:00".
std::string FormatHourWindow(const HourWindow& window);
// Whether the local time of `at` lies in the window.
bool InHourWindow(const HourWindow& window, std::chrono::system_clock::time_point at);
// When the window next opens after `at` (at itself when it is open).
std::chrono::system_clock::time_point NextOpening(const HourWindow& window,
                                                  std::chrono::system_clock::time_point at);

// The message of a search waiting for its hours (UTF-8), the same in the
// window and the command-line progress line: "不在采集时段（22:00-07:00），
// 将在 HH:MM 开始采集。" with HH:MM the local time of opensAt.
std::string HoursWaitMessage(const HourWindow& window, std::chrono::system_clock::time_point opensAt);
// The pace in force as shown (UTF-8): "每分钟 N 次"; empty when no rate
// applies (normal's pauses only).
std::string PaceRateText(const PaceState& state);

}  // namespace nalvex
