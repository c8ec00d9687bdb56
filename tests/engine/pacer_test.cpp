// The pacer on its own, on a clock the test moves: pauses by mode, the
// rate learned from blocks and softer signals, the user's ceiling, the
// hours.
#include "engine/pacer.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/engine/engine_fakes.h"

namespace nalvex {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;
using WallPoint = std::chrono::system_clock::time_point;

using testing::LocalAt;
using testing::MostInAMinute;

class PacerTest : public ::testing::Test {
 protected:
  std::unique_ptr<Pacer> Make(PacingMode mode, int maxRate = 0, std::optional<HourWindow> hours = {}) {
    Settings s;
    s.pacingMode = mode;
    s.maxRate = maxRate;
    s.hours = hours;
    auto p = std::make_unique<Pacer>(
        s, [this] { return clock; }, [this] { return wall; });
    p->Start(std::nullopt);
    return p;
  }
  void Advance(std::chrono::milliseconds d) {
    clock += d;
    wall += d;
  }
  // Fetches as fast as the pacer allows for `span` (each fetch taking
  // `each`), moving the clock to each gate's time. Returns the starts.
  std::vector<TimePoint> Fetch(Pacer& p, std::chrono::milliseconds span,
                               std::chrono::milliseconds each = 50ms) {
    std::vector<TimePoint> out;
    const TimePoint end = clock + span;
    while (clock < end) {
      const PaceGate g = p.Before();
      if (!g.go) {
        clock = std::max(clock, g.until);
        continue;
      }
      out.push_back(clock);
      Advance(each);
    }
    return out;
  }
  TimePoint clock = TimePoint{} + 1000h;
  WallPoint wall = LocalAt(12);
};

TEST_F(PacerTest, PausesFollowTheMode) {
  struct Case {
    PacingMode mode;
    PacePage kind;
    long ms;
  };
  for (const Case& c :
       {Case{PacingMode::Adaptive, PacePage::ProductiveResult, 2000},
        Case{PacingMode::Adaptive, PacePage::OtherResult, 500},
        Case{PacingMode::Adaptive, PacePage::Contact, 50}, Case{PacingMode::Adaptive, PacePage::Idle, 50},
        Case{PacingMode::Normal, PacePage::ProductiveResult, 2000},
        Case{PacingMode::Normal, PacePage::Contact, 50},
        Case{PacingMode::None, PacePage::ProductiveResult, 0},
        Case{PacingMode::None, PacePage::Contact, 0}}) {
    auto p = Make(c.mode);
    EXPECT_EQ(p->Pause(c.kind).count(), c.ms);
    EXPECT_EQ(p->After(c.kind, 1, FetchInfo{200, {}, false, {}}, 5ms).count(), c.ms);
    // Without pushback and without a ceiling nothing is waited for.
    EXPECT_TRUE(p->Before().go);
    EXPECT_TRUE(p->Before().go);
    EXPECT_EQ(p->State().rate, 0);
  }
}

TEST_F(PacerTest, ABlockTakesThePaceDownAndItCreepsBackToJustUnderTheLimit) {
  auto p = Make(PacingMode::Adaptive);
  // Normal's pace for ten seconds: 200 starts, the last 8 refused (a run of
  // login pages) when the directory had had enough.
  const auto before = Fetch(*p, 10s);
  ASSERT_EQ(before.size(), 200u);
  p->OnBlock(BlockNotice{}, 8);
  const PaceState down = p->State();
  EXPECT_DOUBLE_EQ(down.learned.ceiling, 192);
  // Refused at normal's pace: just under what the directory allowed, at once.
  EXPECT_DOUBLE_EQ(down.learned.rate, Pacer::kSettle * 192);
  EXPECT_DOUBLE_EQ(down.rate, down.learned.rate);
  EXPECT_EQ(down.blocks, 1);

  // A failed probe is the same refusal: counted, nothing more learned.
  Advance(60s);
  p->OnBlock(BlockNotice{}, 1);
  EXPECT_DOUBLE_EQ(p->State().learned.rate, down.learned.rate);
  Advance(60s);
  p->OnResumed();
  EXPECT_EQ(p->State().blocks, 2);
  EXPECT_EQ(p->State().paused, 120s);
  Fetch(*p, 2min);
  EXPECT_DOUBLE_EQ(p->State().learned.rate, Pacer::kSettle * 192);

  // Refused again at that rate, the directory allows less than it showed:
  // down below it, back up by a fixed step every 15 s, to just under the
  // new ceiling, and no further.
  p->OnBlock(BlockNotice{}, 1);
  const double ceiling = p->State().learned.ceiling;
  EXPECT_LT(ceiling, 192);
  EXPECT_NEAR(p->State().learned.rate, Pacer::kDecrease * ceiling, 1e-9);
  Advance(60s);
  p->OnResumed();
  const auto after = Fetch(*p, 16s);
  EXPECT_NEAR(p->State().learned.rate, Pacer::kDecrease * ceiling + Pacer::kCreepShare * ceiling, 1e-9);
  const auto settled = Fetch(*p, 10min);
  EXPECT_DOUBLE_EQ(p->State().learned.rate, Pacer::kSettle * ceiling);
  // Spaced for 61 s a rate: a start a second late still keeps every minute
  // under it.
  EXPECT_LE(MostInAMinute(settled), static_cast<int>(Pacer::kSettle * ceiling));
  EXPECT_GE(MostInAMinute(settled), static_cast<int>(Pacer::kSettle * ceiling * 60 / 61));
  EXPECT_LT(MostInAMinute(after), static_cast<int>(Pacer::kSettle * ceiling));

  // Settled long enough, the ceiling is raised a little to look for more.
  Fetch(*p, Pacer::kProbeAfter + 30s, 1000ms);
  EXPECT_NEAR(p->State().learned.ceiling, ceiling * Pacer::kProbeRaise, 1e-9);
}

TEST_F(PacerTest, ASecondBlockBelowTheLimitLowersItAgain) {
  auto p = Make(PacingMode::Adaptive);
  Fetch(*p, 10s);
  p->OnBlock(BlockNotice{}, 1);  // 199 allowed
  Advance(60s);
  p->OnResumed();
  Fetch(*p, 3min);
  const double settled = p->State().learned.rate;
  ASSERT_DOUBLE_EQ(settled, Pacer::kSettle * 199);
  // The directory now allows less: it refuses at the pace in force.
  p->OnBlock(BlockNotice{}, 1);
  EXPECT_LT(p->State().learned.ceiling, settled);
  EXPECT_NEAR(p->State().learned.rate, Pacer::kDecrease * p->State().learned.ceiling, 1e-9);
}

TEST_F(PacerTest, SofterSignalsSlowItWithoutACeilingAndItReturnsToNormal) {
  struct Case {
    const char* name;
    FetchInfo info;
    std::chrono::milliseconds latency;
  };
  {
    // One slow answer now and then among quick ones is no sign.
    auto q = Make(PacingMode::Adaptive);
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(q->Before().go);
      q->After(PacePage::Contact, 1, FetchInfo{200, {}, false, {}}, i % 10 == 9 ? 4000ms : 5ms);
      Advance(250ms);
    }
    EXPECT_EQ(q->State().rate, 0);
  }
  for (const Case& c : {Case{"Retry-After on a 200", FetchInfo{200, 30s, false, {}}, 5ms},
                        Case{"slow answers", FetchInfo{200, {}, false, {}}, 4000ms}}) {
    SCOPED_TRACE(c.name);
    auto p = Make(PacingMode::Adaptive);
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(p->Before().go);
      p->After(PacePage::Contact, 1, FetchInfo{200, {}, false, {}}, 5ms);
      Advance(250ms);  // 240 a minute
    }
    for (int i = 0; i < Pacer::kSlowInARow; ++i) p->After(PacePage::Contact, 1, c.info, c.latency);
    const PaceState s = p->State();
    EXPECT_NEAR(s.learned.rate, Pacer::kSoftDecrease * 240, 1e-6);
    EXPECT_EQ(s.learned.ceiling, 0);
    EXPECT_EQ(s.blocks, 0);
    // Calm: back to normal's pace (no rate at all) within a couple of minutes.
    Fetch(*p, 2min, 250ms);
    EXPECT_EQ(p->State().rate, 0);
  }
}

TEST_F(PacerTest, TheCeilingHoldsInEveryModeAndAnUnusedStartIsGivenBack) {
  for (PacingMode mode : {PacingMode::Adaptive, PacingMode::Normal, PacingMode::None}) {
    auto p = Make(mode, 120);
    const auto starts = Fetch(*p, 5min, 0ms);
    EXPECT_LE(MostInAMinute(starts), 120);
    EXPECT_GE(MostInAMinute(starts), 118);
    EXPECT_EQ(p->State().rate, 120);
    // Allowed, not used: the next may go at once.
    PaceGate g = p->Before();
    if (!g.go) {
      clock = g.until;
      g = p->Before();
    }
    ASSERT_TRUE(g.go);
    EXPECT_FALSE(p->Before().go);
    p->Unused(g);
    EXPECT_TRUE(p->Before().go);
  }
}

TEST_F(PacerTest, RestoredPaceIsWhereItStarts) {
  auto p = Make(PacingMode::Adaptive);
  p->Start(PaceMemory{150, 150});
  EXPECT_DOUBLE_EQ(p->State().rate, 150);
  const auto starts = Fetch(*p, 1min, 0ms);
  EXPECT_LE(MostInAMinute(starts), 150);
  EXPECT_GE(MostInAMinute(starts), 147);
  // Normal keeps no memory.
  auto n = Make(PacingMode::Normal);
  n->Start(PaceMemory{150, 150});
  EXPECT_EQ(n->State().rate, 0);
}

TEST_F(PacerTest, OutsideTheHoursItWaitsUntilTheyOpen) {
  struct Case {
    HourWindow window;
    int hour, minute;
    bool inside;
    int opensHour, opensDay;
  };
  for (const Case& c : {Case{{22, 7}, 21, 59, false, 22, 16}, Case{{22, 7}, 23, 0, true, 0, 0},
                        Case{{22, 7}, 6, 59, true, 0, 0}, Case{{22, 7}, 7, 0, false, 22, 16},
                        Case{{8, 18}, 19, 30, false, 8, 17}, Case{{8, 18}, 7, 0, false, 8, 16},
                        Case{{0, 24}, 3, 0, true, 0, 0}}) {
    SCOPED_TRACE(FormatHourWindow(c.window) + " at " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute));
    wall = LocalAt(c.hour, c.minute);
    EXPECT_EQ(InHourWindow(c.window, wall), c.inside);
    auto p = Make(PacingMode::Adaptive, 0, c.window);
    const PaceGate g = p->Before();
    EXPECT_EQ(g.go, c.inside);
    if (c.inside) continue;
    ASSERT_TRUE(g.opensAt);
    EXPECT_EQ(*g.opensAt, LocalAt(c.opensHour, 0, 0, c.opensDay));
    EXPECT_EQ(p->State().hoursOpenAt, g.opensAt);
    // Asked again within the minute; it opens at its hour.
    EXPECT_LE(g.until - clock, std::chrono::steady_clock::duration(60s));
    Advance(std::chrono::duration_cast<std::chrono::milliseconds>(*g.opensAt - wall));
    EXPECT_TRUE(p->Before().go);
    EXPECT_FALSE(p->State().hoursOpenAt);
  }
  EXPECT_EQ(HoursWaitMessage({22, 7}, LocalAt(22)), "不在采集时段（22:00-07:00），将在 22:00 开始采集。");
}

TEST(HourWindowText, ParsesWhatUsersType) {
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> window;
  };
  for (const Case& c :
       {Case{"22-07", std::pair{22, 7}}, Case{"22-7", std::pair{22, 7}}, Case{"8-18", std::pair{8, 18}},
        Case{"22:00-07:00", std::pair{22, 7}}, Case{"0-24", std::pair{0, 24}}, Case{"23-0", std::pair{23, 0}},
        Case{"7-7", {}}, Case{"0-0", {}}, Case{"24-5", {}}, Case{"5-25", {}}, Case{"22", {}}, Case{"-7", {}},
        Case{"22-07x", {}}, Case{"22:30-07", {}}, Case{"", {}}, Case{"123-4", {}}}) {
    SCOPED_TRACE(c.text);
    const auto w = ParseHourWindow(c.text);
    ASSERT_EQ(w.has_value(), c.window.has_value());
    if (w) {
      EXPECT_EQ(std::pair(w->from, w->to), *c.window);
    }
  }
}

}  // namespace
}  // namespace nalvex
