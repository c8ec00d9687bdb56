// The engine's pace against the sample directory, on a clock shared by the
// engine's Env and the server (sleeps move it; nothing waits in real time):
// the adaptive pace goes down on a block and back up after it, the next run
// starts where the last one got to, the hours are kept, and the user's
// ceiling holds at the directory.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "core/gbk.h"
#include "engine/search_engine.h"
#include "jobs/job_making.h"
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "tests/engine/engine_fakes.h"
#include "tests/support/temp_dir.h"
#include "tools/sample_directory.h"
#include "web/web_access.h"

namespace nalvex {
namespace {

using namespace std::chrono_literals;
using namespace gbk_literals;
using sample::BlockMode;
using testing::ClockEnv;
using testing::WaitFor;
using testing::LocalAt;
using testing::MostInAMinute;
using testing::TimedSource;
using TimePoint = std::chrono::steady_clock::time_point;

const sample::SearchKey kKey{std::string("手机"_gbk), "", ""};

class Watch : public IEngineListener {
 public:
  void OnCrawlEnded() override { ended = true; }
  void OnBlocked(const BlockNotice& notice, std::chrono::system_clock::time_point) override {
    if (blocks++ == 0) firstPause = notice.pause.count();
    blockedNow = true;
  }
  void OnBlockResumed() override { blockedNow = false; }
  std::atomic<bool> ended{false}, blockedNow{false};
  std::atomic<int> blocks{0};
  std::atomic<long long> firstPause{-1};  // seconds
};

// One engine on the store at db, against dir, on the shared clock.
struct PacedRun {
  PacedRun(sample::SampleDirectory& dir, const std::string& db, Settings s) {
    if (!std::filesystem::exists(db)) {
      EXPECT_EQ(CreateStore(db), 1);
    }
    auto opened = SqliteJobStore::Open(db);
    EXPECT_TRUE(opened.ok()) << opened.status.reason;
    jobs = std::move(opened.value);
    s.searchBase = dir.BaseUrl();
    s.companyHost = dir.CompanyHost();
    engine = std::make_unique<CSearchEngine>(s, source, *jobs, env);
    engine->SetListener(&watch);
    engine->SetKeepRecords(false);
    dir.SetClock([this] { return env.Now(); });
  }
  void Start() { ASSERT_EQ(StartSearch(*engine, *jobs, {kKey.keyword, "", ""}), StartResult::Started); }
  bool WaitDone() {
    return WaitFor([&] { return watch.ended && engine->HarvesterIdle() && !watch.blockedNow; });
  }
  std::size_t Stored() {
    const Result<std::int64_t> n = jobs->CountRecords(engine->JobId());
    return n.ok() ? static_cast<std::size_t>(n.value) : 0;
  }

  ClockEnv env;
  DUZI::CWebAccess web;
  TimedSource source{web, env};
  Watch watch;
  std::unique_ptr<SqliteJobStore> jobs;
  std::unique_ptr<CSearchEngine> engine;
};

// The directory allows 200 pages a minute; normal's pace asks far more.
// Each block mode: one block at normal's pace, the pace down to below what
// the directory allowed, then up again to just under it, and no further
// block while it holds there. The next run on the store starts at the pace
// reached and is never refused.
TEST(PaceEngine, ThePaceGoesDownOnABlockBackUpAfterItAndTheNextRunStartsThere) {
  for (const BlockMode mode : {BlockMode::TooManyRequests, BlockMode::Login, BlockMode::Redirect}) {
    SCOPED_TRACE(static_cast<int>(mode));
    testing::TempDir temp;
    const std::string db = temp.File("data.mdb");
    sample::Options o;
    o.companiesPerSearch = 900;
    o.pushback = {200, mode, 60};
    sample::SampleDirectory dir(o);
    ASSERT_TRUE(dir.Start());

    PaceState reached;
    std::chrono::milliseconds firstElapsed{0};
    {
      PacedRun r(dir, db, Settings{});
      r.Start();
      ASSERT_TRUE(WaitFor([&] { return r.watch.blocks.load() > 0; }));
      const PaceState down = r.engine->Pace();
      EXPECT_EQ(down.blocks, 1);
      EXPECT_GT(down.rate, 0) << "still at normal's pace after a block";
      // What the directory allowed, give or take the pages in flight.
      EXPECT_NEAR(down.learned.ceiling, 200, 4);
      // Refused at normal's pace: just under what it allowed, at once.
      EXPECT_NEAR(down.rate, Pacer::kSettle * down.learned.ceiling, 1e-6);
      ASSERT_TRUE(r.WaitDone()) << "the harvest did not end";
      r.engine->Stop();
      reached = r.engine->Pace();
      EXPECT_EQ(r.Stored(), dir.ExpectedRecords(kKey).size());
      EXPECT_EQ(dir.GetCounters().blocks, 1u) << "blocked again after learning";
      // Back up to just under what the directory allowed (a slow run, whose
      // test clock runs ahead with every sleeper, may have been settled long
      // enough to look a little higher), never above its own settling point.
      EXPECT_GE(reached.learned.rate, Pacer::kSettle * down.learned.ceiling - 1e-6);
      EXPECT_LE(reached.learned.rate, Pacer::kSettle * reached.learned.ceiling + 1e-6);
      EXPECT_EQ(reached.blocks, 1);
      EXPECT_GE(reached.paused, 59s);
      // Back after the pause (the longest gap between fetches), every
      // minute keeps under the pace reached.
      std::vector<TimePoint> starts = r.source.Starts();
      std::sort(starts.begin(), starts.end());
      TimePoint resumed = starts.front();
      for (std::size_t i = 1; i < starts.size(); ++i)
        if (starts[i] - starts[i - 1] > 30s) resumed = starts[i];
      EXPECT_LE(MostInAMinute(starts, resumed), static_cast<int>(reached.rate));
      firstElapsed = r.env.Elapsed();
    }

    // The next run: a new job on the same store starts at the pace reached.
    dir.ResetCounters();
    PacedRun next(dir, db, Settings{});
    // Its clock goes on from the first run's (the directory's minute).
    next.env.Sleep(firstElapsed + 120s);
    next.Start();
    EXPECT_NEAR(next.engine->Pace().rate, reached.learned.rate, 0.02);
    ASSERT_TRUE(next.WaitDone());
    next.engine->Stop();
    EXPECT_EQ(dir.GetCounters().blocks, 0u);
    EXPECT_EQ(next.engine->Pace().blocks, 0);
  }
}

// A directory that answers a login page for 90 s once it has had enough:
// the store keeps how long its last block lasted (about those 90 s), and the
// next run, on any pacing, waits its first block out that long instead of
// starting from a minute again.
TEST(PaceEngine, TheLengthOfTheLastBlockIsKeptForTheNextRun) {
  testing::TempDir temp;
  const std::string db = temp.File("data.mdb");
  sample::Options o;
  o.companiesPerSearch = 400;
  o.pushback = {200, BlockMode::Login, 90};
  sample::SampleDirectory dir(o);
  ASSERT_TRUE(dir.Start());
  Settings s;
  s.pacingMode = PacingMode::Normal;  // refused every minute or so
  std::int64_t kept = 0;
  std::chrono::milliseconds firstElapsed{0};
  {
    PacedRun r(dir, db, s);
    r.Start();
    ASSERT_TRUE(r.WaitDone()) << "the harvest did not end";
    r.engine->Stop();
    EXPECT_EQ(r.Stored(), dir.ExpectedRecords(kKey).size());
    EXPECT_GE(r.watch.blocks.load(), 2);
    EXPECT_EQ(r.watch.firstPause.load(), 60);
    const auto pace = r.jobs->LoadPace(dir.BaseUrl(), "");
    ASSERT_TRUE(pace.ok()) << pace.status.reason;
    ASSERT_TRUE(pace.value);
    kept = pace.value->lastBlockSeconds;
    // Three quarters of a block's length at the least, a quarter over it at most.
    EXPECT_GE(kept, 67);
    EXPECT_LE(kept, 113);
    firstElapsed = r.env.Elapsed();
  }
  dir.ResetCounters();
  PacedRun next(dir, db, s);
  next.env.Sleep(firstElapsed + 120s);
  next.Start();
  ASSERT_TRUE(WaitFor([&] { return next.watch.blocks.load() > 0; }));
  EXPECT_EQ(next.watch.firstPause.load(), kept);
  ASSERT_TRUE(next.WaitDone());
  next.engine->Stop();
  EXPECT_EQ(next.Stored(), dir.ExpectedRecords(kKey).size());
}

// --hours: a harvest started just before its window waits for it, fetches
// inside it, waits again when it closes and goes on when it opens again;
// nothing is fetched outside it and nothing is lost.
TEST(PaceEngine, OutsideItsHoursTheJobWaitsAndInsideItGoesOn) {
  testing::TempDir temp;
  sample::Options o;
  o.companiesPerSearch = 120;
  sample::SampleDirectory dir(o);
  ASSERT_TRUE(dir.Start());
  Settings s;
  s.hours = HourWindow{22, 21};  // closed from 21:00 to 22:00 only
  s.pacingMode = PacingMode::Normal;
  PacedRun r(dir, temp.File("data.mdb"), s);
  // Starts at 20:59:55: five seconds of work, then an hour's wait. (Local
  // times are made before the workers run: mktime rereads the time zone.)
  r.env.wallStart = LocalAt(20, 59, 55);
  const auto closes = LocalAt(21, 0, 3), opens = LocalAt(22, 0), closed = LocalAt(21, 0);
  r.Start();
  ASSERT_TRUE(WaitFor([&] { return r.engine->Pace().hoursOpenAt.has_value(); }));
  EXPECT_EQ(*r.engine->Pace().hoursOpenAt, opens);
  ASSERT_TRUE(r.WaitDone());
  r.engine->Stop();
  EXPECT_EQ(r.Stored(), dir.ExpectedRecords(kKey).size());
  EXPECT_FALSE(r.engine->Pace().hoursOpenAt);
  EXPECT_EQ(HoursWaitMessage(*s.hours, opens), "不在采集时段（22:00-21:00），将在 22:00 开始采集。");

  const auto wallOf = [&](TimePoint t) { return r.env.wallStart + (t - (TimePoint{} + 1000h)); };
  int before = 0, after = 0;
  for (const TimePoint t : r.source.Starts()) {
    const auto w = wallOf(t);
    // (A fetch allowed just before 21:00 may be seen to start up to the
    // crawler's pause later: the test's clock moves with any sleeper.)
    EXPECT_FALSE(w >= closes && w < opens) << "a fetch outside the hours";
    (w < closed ? before : after) += 1;
  }
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
}

// --max-rate in every mode: the directory, set to refuse the first page
// over that many within a minute, never refuses, and the harvest runs close
// to the ceiling.
TEST(PaceEngine, MaxRateIsNeverExceededAtTheDirectory) {
  for (const PacingMode mode : {PacingMode::None, PacingMode::Normal, PacingMode::Adaptive}) {
    SCOPED_TRACE(static_cast<int>(mode));
    testing::TempDir temp;
    sample::Options o;
    o.companiesPerSearch = 400;
    o.pushback = {90, BlockMode::TooManyRequests, 60};
    sample::SampleDirectory dir(o);
    ASSERT_TRUE(dir.Start());
    Settings s;
    s.pacingMode = mode;
    if (mode == PacingMode::None) s.pacing = Pacing::None();
    s.maxRate = 90;
    PacedRun r(dir, temp.File("data.mdb"), s);
    r.Start();
    ASSERT_TRUE(r.WaitDone());
    r.engine->Stop();
    const sample::Counters served = dir.GetCounters();
    EXPECT_EQ(served.blocks, 0u);
    EXPECT_EQ(served.blockedAnswers, 0u);
    EXPECT_EQ(r.Stored(), dir.ExpectedRecords(kKey).size());
    const std::vector<TimePoint> starts = r.source.Starts();
    EXPECT_LE(MostInAMinute(starts), 90);
    EXPECT_GE(MostInAMinute(starts), 80);
    EXPECT_EQ(r.engine->Pace().rate, 90);
  }
}

}  // namespace
}  // namespace nalvex
