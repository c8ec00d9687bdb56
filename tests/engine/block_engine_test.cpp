// The engine's two workers against a sample directory that pushes back, on a
// clock shared by the engine's Env and the server: the pauses move that
// clock, nothing waits them out in real time. Each block mode loses nothing
// and stores no refusal; a directory that never pushes back is fetched
// exactly as with the detector unable to fire.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <thread>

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
using TimePoint = std::chrono::steady_clock::time_point;

using testing::ClockEnv;
using testing::WaitFor;
using testing::TimedSource;

class Watch : public IEngineListener {
 public:
  void OnCrawlEnded() override { ended = true; }
  void OnContactFailed(const ListingEntry&, int) override { ++failed; }
  void OnBlocked(const BlockNotice& notice, std::chrono::system_clock::time_point) override {
    std::lock_guard<std::mutex> lock(mutex);
    notices.push_back(notice);
    blockedNow = true;
  }
  void OnBlockResumed() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++resumed;
    blockedNow = false;
  }
  std::vector<BlockNotice> Notices() {
    std::lock_guard<std::mutex> lock(mutex);
    return notices;
  }
  bool BlockedNow() {
    std::lock_guard<std::mutex> lock(mutex);
    return blockedNow;
  }
  // A new start: a block of the stopped search is over (no event says so).
  void Restart() {
    std::lock_guard<std::mutex> lock(mutex);
    blockedNow = false;
    ended = false;
  }
  int Resumed() {
    std::lock_guard<std::mutex> lock(mutex);
    return resumed;
  }
  std::atomic<bool> ended{false};
  std::atomic<int> failed{0};

 private:
  std::mutex mutex;
  std::vector<BlockNotice> notices;
  bool blockedNow = false;
  int resumed = 0;
};

// Compares stored records with the truth: first by company (a readable
// failure), then whole.
void ExpectRecords(const std::vector<ContactRecord>& stored, const std::vector<ContactRecord>& expected) {
  std::vector<std::string> a, b;
  for (const ContactRecord& r : stored) a.push_back(r.company);
  for (const ContactRecord& r : expected) b.push_back(r.company);
  std::size_t same = 0;
  while (same < a.size() && same < b.size() && a[same] == b[same]) ++same;
  EXPECT_EQ(a, b) << stored.size() << " stored, " << expected.size() << " expected, the first " << same
                  << " alike";
  for (std::size_t i = 0; i < stored.size() && i < expected.size(); ++i) {
    if (stored[i] == expected[i]) continue;
    ADD_FAILURE() << "record " << i << " (" << gbk::GbkToUtf8(stored[i].company) << ") stored as: person '"
                  << gbk::GbkToUtf8(stored[i].person) << "' tel '" << stored[i].tel << "' mobile '" << stored[i].mobile
                  << "', the truth: person '" << gbk::GbkToUtf8(expected[i].person) << "' tel '" << expected[i].tel
                  << "'";
    break;
  }
}

const sample::SearchKey kKey{std::string("手机"_gbk), "", ""};

// One engine over a fresh store, against dir.
struct EngineRun {
  EngineRun(sample::SampleDirectory& dir, const std::string& db, BlockPolicy policy = {}) {
    EXPECT_EQ(CreateStore(db), 1);
    auto opened = SqliteJobStore::Open(db);
    EXPECT_TRUE(opened.ok()) << opened.status.reason;
    jobs = std::move(opened.value);
    Settings s;
    s.searchBase = dir.BaseUrl();
    s.companyHost = dir.CompanyHost();
    s.pacing = Pacing::None();
    // The detector under a fixed pace: the pace that learns from it is
    // tested in pace_engine_test.
    s.pacingMode = PacingMode::Normal;
    s.block = policy;
    engine = std::make_unique<CSearchEngine>(s, source, *jobs, env);
    engine->SetListener(&watch);
    engine->SetKeepRecords(false);
  }
  void Start() { ASSERT_EQ(StartSearch(*engine, *jobs, {kKey.keyword, "", ""}), StartResult::Started); }
  // The crawl has ended, the harvester runs dry and no block is under way.
  bool WaitDone() {
    return WaitFor([&] { return watch.ended && engine->HarvesterIdle() && !watch.BlockedNow(); });
  }
  std::vector<ContactRecord> Stored() {
    std::vector<ContactRecord> out;
    EXPECT_TRUE(jobs->ForEachRecord(engine->JobId(),
                                    [&](const ContactRecord& r) {
                                      out.push_back(r);
                                      return true;
                                    })
                    .ok());
    return out;
  }

  ClockEnv env;
  DUZI::CWebAccess web;
  TimedSource source{web, env};
  Watch watch;
  std::unique_ptr<SqliteJobStore> jobs;
  std::unique_ptr<CSearchEngine> engine;
};

TEST(BlockEngine, EachModeLosesNothingStoresNoRefusalAndPausesOnTheClock) {
  struct Case {
    BlockMode mode;
    const char* name;
  };
  for (const Case& c : {Case{BlockMode::Login, "login"}, Case{BlockMode::Redirect, "redirect"},
                        Case{BlockMode::TooManyRequests, "429"}}) {
    SCOPED_TRACE(c.name);
    sample::Options o;
    o.companiesPerSearch = 100;
    o.pushback = {20, c.mode, 90};
    testing::TempDir temp;
    auto dir = std::make_unique<sample::SampleDirectory>(o);
    ASSERT_TRUE(dir->Start());
    EngineRun r(*dir, temp.File("data.mdb"));
    dir->SetClock([&r] { return r.env.Now(); });

    const auto realStart = std::chrono::steady_clock::now();
    r.Start();
    ASSERT_TRUE(r.WaitDone()) << "the harvest did not end";
    r.engine->Stop();
    const double realSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();

    const sample::Counters served = dir->GetCounters();
    EXPECT_GE(served.blocks, 2u);
    EXPECT_GT(served.blockedAnswers, 0u);
    // Exactly the truth, in crawl order: no row from a refused answer, none
    // missing, no contact page reported failed.
    ExpectRecords(r.Stored(), dir->ExpectedRecords(kKey));
    EXPECT_EQ(r.watch.failed.load(), 0);

    // The pauses: the directory's Retry-After (90 s at a block's start),
    // else a minute for the first, then about as long as the directory's
    // blocks last, with probes between: no pause more than half over its
    // 90 s (a probe's own answer takes time on this clock), and all of them
    // together no more than a quarter over the blocks' 90 s each (doubling
    // from a minute paused 180 s a block and more).
    const std::vector<BlockNotice> notices = r.watch.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_GE(r.watch.Resumed(), static_cast<int>(served.blocks));
    std::chrono::seconds total{0};
    for (const BlockNotice& b : notices) {
      total += b.pause;
      if (c.mode == BlockMode::TooManyRequests) {
        EXPECT_TRUE(b.fromRetryAfter);
        EXPECT_EQ(b.pause, 90s);
      } else {
        EXPECT_FALSE(b.fromRetryAfter);
        EXPECT_GE(b.pause, 15s);
        EXPECT_LE(b.pause, 135s);
      }
    }
    std::printf("%s: %zu blocks, paused %lld s\n", c.name, static_cast<std::size_t>(served.blocks),
                static_cast<long long>(total.count()));
    if (c.mode != BlockMode::TooManyRequests) {
      EXPECT_EQ(notices.front().pause, 60s);
      EXPECT_LE(total, 113s * static_cast<int>(served.blocks));
    }
    // Waited on the engine's clock: no fetch began inside a pause (one
    // already under way when it was declared began at its start, at the
    // latest), and the clock went through every pause.
    const std::vector<TimePoint> starts = r.source.Starts();
    const std::vector<std::string> urls = r.source.Urls();
    for (const BlockNotice& b : notices) {
      const TimePoint declared = b.until - b.pause;
      for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_FALSE(starts[i] > declared && starts[i] < b.until)
            << "a fetch inside a pause: " << urls[i] << ", " << (starts[i] - declared) / 1ms << " ms into "
            << b.pause.count() << " s";
    }
    EXPECT_GE(r.env.Elapsed(), total);
    std::printf(
        "%s: %zu pauses, %lld s on the engine's clock, %.1f s real\n", c.name, notices.size(),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(r.env.Elapsed()).count()),
        realSeconds);
    r.engine.reset();
    dir.reset();
  }
}

// A job started while the directory already refuses: its very first page
// is a login page (no page before it read well, nothing to compare with).
// The search pauses instead of ending as one without results, and after the
// block the store holds the truth.
TEST(BlockEngine, AJobStartedDuringABlockWaitsItOut) {
  for (const BlockMode mode : {BlockMode::Login, BlockMode::Redirect}) {
    SCOPED_TRACE(mode == BlockMode::Login ? "login" : "redirect");
    sample::Options o;
    o.companiesPerSearch = 60;
    testing::TempDir temp;
    sample::SampleDirectory dir(o);
    ASSERT_TRUE(dir.Start());
    EngineRun r(dir, temp.File("data.mdb"));
    dir.SetClock([&r] { return r.env.Now(); });
    dir.SetBlock(mode, 90s);

    r.Start();
    ASSERT_TRUE(r.WaitDone()) << "the harvest did not end";
    r.engine->Stop();
    ExpectRecords(r.Stored(), dir.ExpectedRecords(kKey));
    EXPECT_EQ(r.watch.failed.load(), 0);
    const std::vector<BlockNotice> notices = r.watch.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_GE(r.env.Elapsed(), 90s);
  }
}

// Outcomes are written behind the harvester, several to a transaction; a
// record is reported only once the store holds it: at every report the
// job's stored rows are at least the records reported so far.
TEST(BlockEngine, EveryRecordIsReportedAfterTheStoreHoldsIt) {
  sample::Options o;
  o.companiesPerSearch = 300;
  o.faults.contactErrorShare = 0.1;
  testing::TempDir temp;
  sample::SampleDirectory dir(o);
  ASSERT_TRUE(dir.Start());
  EngineRun r(dir, temp.File("data.mdb"));
  struct Counting : Watch {
    SqliteJobStore* jobs = nullptr;
    CSearchEngine* engine = nullptr;
    std::atomic<std::int64_t> reported{0};
    std::atomic<int> ahead{0};
    void OnRecordHarvested(const ContactRecord&, const StoreResult& result) override {
      if (!result.stored) return;
      const std::int64_t n = ++reported;
      const Result<std::int64_t> held = jobs->CountRecords(engine->JobId());
      if (!held.ok() || held.value < n) ++ahead;
    }
  } counting;
  counting.jobs = r.jobs.get();
  counting.engine = r.engine.get();
  r.engine->SetListener(&counting);
  r.Start();
  ASSERT_TRUE(WaitFor([&] { return counting.ended && r.engine->HarvesterIdle(); }));
  r.engine->Stop();
  EXPECT_EQ(counting.ahead.load(), 0);
  const auto entries = dir.ExpectedEntries(kKey);
  std::size_t good = 0;
  for (const ListingEntry& e : entries) good += dir.ContactPageFails(e.contactUrl) ? 0 : 1;
  EXPECT_EQ(counting.reported.load(), static_cast<std::int64_t>(good));
  EXPECT_EQ(counting.failed.load(), static_cast<int>(entries.size() - good));
  EXPECT_EQ(r.Stored().size(), good);
}

// The longest run of consecutive failing contact pages in crawl order.
std::size_t LongestFailingRun(const sample::SampleDirectory& dir) {
  std::size_t longest = 0, run = 0;
  for (const ListingEntry& e : dir.ExpectedEntries(kKey)) {
    run = dir.ContactPageFails(e.contactUrl) ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

TEST(BlockEngine, ADirectoryThatNeverPushesBackIsFetchedAsWithoutTheDetector) {
  sample::Options o;
  o.companiesPerSearch = 160;
  // Companies whose contact pages fail, some of them in a row (fewer than
  // a block's eight, more than two): not a block. The first generated
  // directory that has such a run and ends on a failing page (the job ends
  // on a held run).
  o.faults.contactErrorShare = 0.4;
  for (o.seed = 1; o.seed < 50; ++o.seed) {
    sample::SampleDirectory probe(o);
    ASSERT_TRUE(probe.Start());
    const std::size_t longest = LongestFailingRun(probe);
    if (longest >= 4 && longest < 8 && probe.ContactPageFails(probe.ExpectedEntries(kKey).back().contactUrl))
      break;
  }
  ASSERT_LT(o.seed, 50u);

  struct Outcome {
    std::map<std::string, std::uint64_t> paths;
    std::uint64_t requests = 0;
    std::vector<ContactRecord> stored;
    int failed = 0;
    std::size_t notices = 0;
  };
  auto harvest = [&](BlockPolicy policy) {
    Outcome out;
    testing::TempDir temp;
    sample::SampleDirectory dir(o);
    EXPECT_TRUE(dir.Start());
    const std::size_t longest = LongestFailingRun(dir);
    EXPECT_GE(longest, 4u);
    EXPECT_LT(longest, 8u);
    EngineRun r(dir, temp.File("data.mdb"), policy);
    dir.SetClock([&r] { return r.env.Now(); });
    r.Start();
    EXPECT_TRUE(r.WaitDone());
    r.engine->Stop();
    out.paths = dir.PathCounts();
    out.requests = dir.GetCounters().requests;
    out.stored = r.Stored();
    out.failed = r.watch.failed.load();
    out.notices = r.watch.Notices().size();

    // The truth without the companies whose pages fail.
    std::vector<ContactRecord> expected;
    const auto entries = dir.ExpectedEntries(kKey);
    const auto records = dir.ExpectedRecords(kKey);
    EXPECT_EQ(entries.size(), records.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (!dir.ContactPageFails(entries[i].contactUrl)) expected.push_back(records[i]);
    ExpectRecords(out.stored, expected);
    // Each contact page once, also when the job ends in a run of failing
    // pages (404 and 500 are failures, not refusals).
    const bool endsFailing = dir.ContactPageFails(entries.back().contactUrl);
    EXPECT_EQ(dir.GetCounters().contactPages, entries.size());
    std::printf("%zu contact pages, %zu failing, the last %s\n", entries.size(),
                entries.size() - expected.size(), endsFailing ? "failing" : "good");
    EXPECT_EQ(static_cast<std::size_t>(out.failed), entries.size() - expected.size());
    return out;
  };

  const Outcome withDetector = harvest(BlockPolicy{});
  BlockPolicy never;
  never.contactRun = INT_MAX;  // the only rule a directory without refusals could fire
  const Outcome without = harvest(never);

  EXPECT_EQ(withDetector.notices, 0u);
  EXPECT_EQ(without.notices, 0u);
  EXPECT_EQ(withDetector.paths, without.paths);
  EXPECT_EQ(withDetector.requests, without.requests);
  ExpectRecords(withDetector.stored, without.stored);
  EXPECT_EQ(withDetector.failed, without.failed);
}

// A job of a province and one of its cities in a directory whose searches
// overlap: the city lists again companies the province search had, and
// passes over those stored, so what it fetches are the companies whose
// pages failed the first time, in a row. Failing again, they are no block.
TEST(BlockEngine, CompaniesListedAgainWhosePagesFailedAgainAreNoBlock) {
  sample::Options o;
  o.companiesPerSearch = 600;
  o.overlappingSearches = true;
  o.faults.contactErrorShare = 0.3;
  sample::SampleDirectory dir(o);
  ASSERT_TRUE(dir.Start());
  const std::string k("阀门"_gbk), p("江苏"_gbk), c("南京"_gbk);
  const std::vector<sample::SearchKey> keys = {{k, p, ""}, {k, p, c}};
  std::size_t failingAgain = 0;
  for (const ListingEntry& e : dir.ExpectedEntries(keys[1])) failingAgain += dir.ContactPageFails(e.contactUrl);
  ASSERT_GE(failingAgain, 8u) << "the city must list more failing pages than a block's run";

  testing::TempDir temp;
  EngineRun r(dir, temp.File("data.mdb"));
  dir.SetClock([&r] { return r.env.Now(); });
  std::vector<SearchRequest> searches;
  for (const auto& key : keys) searches.push_back({key.keyword, key.province, key.city});
  const Result<Job> job = r.jobs->CreateJob(NewJob{"overlap", searches, false});
  ASSERT_TRUE(job.ok()) << job.status.reason;
  ASSERT_EQ(r.engine->StartJob(job.value.id), StartResult::Started);
  EXPECT_TRUE(r.WaitDone());
  r.engine->Stop();
  EXPECT_TRUE(r.watch.Notices().empty()) << r.watch.Notices().size() << " blocks";
  const std::vector<ListingEntry> entries = dir.ExpectedJobEntries(keys);
  const std::vector<ContactRecord> records = dir.ExpectedJobRecords(keys);
  std::vector<ContactRecord> expected;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!dir.ContactPageFails(entries[i].contactUrl)) expected.push_back(records[i]);
  ExpectRecords(r.Stored(), expected);
}

// "继续" during a long Retry-After: Resume ends the pause at once (the probe
// goes out without the clock reaching the pause's end), and a Stop during a
// pause is prompt and leaves the job to be resumed.
TEST(BlockEngine, ResumeEndsAPauseAndStopDuringOneIsPrompt) {
  testing::TempDir temp;
  sample::Options o;
  o.companiesPerSearch = 60;
  o.pushback = {20, BlockMode::TooManyRequests, 3600};
  sample::SampleDirectory dir(o);
  ASSERT_TRUE(dir.Start());
  EngineRun r(dir, temp.File("data.mdb"));
  dir.SetClock([&r] { return r.env.Now(); });

  r.Start();
  ASSERT_TRUE(WaitFor([&] { return r.watch.BlockedNow(); }));
  const BlockNotice first = r.watch.Notices().front();
  EXPECT_EQ(first.pause, 3600s);
  dir.LiftBlock();
  dir.SetPushback({});
  r.engine->Resume();
  ASSERT_TRUE(r.WaitDone());
  EXPECT_LT(r.env.Now(), first.until) << "the pause was waited out";
  EXPECT_EQ(r.watch.Notices().size(), 1u);
  r.engine->Stop();
  ExpectRecords(r.Stored(), dir.ExpectedRecords(kKey));

  // A fresh job, stopped in the middle of an hour's pause.
  testing::TempDir temp2;
  EngineRun again(dir, temp2.File("data.mdb"));
  dir.SetClock([&again] { return again.env.Now(); });
  dir.SetPushback({20, BlockMode::TooManyRequests, 3600});
  dir.ResetCounters();
  again.Start();
  ASSERT_TRUE(WaitFor([&] { return again.watch.BlockedNow(); }));
  std::this_thread::sleep_for(50ms);
  const auto before = std::chrono::steady_clock::now();
  again.engine->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  const std::int64_t jobId = again.engine->JobId();
  EXPECT_NE(again.jobs->Progress(jobId).value.state, JobState::Finished);
  const std::size_t storedAtStop = again.Stored().size();
  EXPECT_LT(storedAtStop, dir.ExpectedRecords(kKey).size());

  // Resumed once the directory relents: the rest, nothing twice.
  dir.LiftBlock();
  dir.SetPushback({});
  again.watch.Restart();
  ASSERT_EQ(again.engine->StartJob(jobId), StartResult::Started);
  ASSERT_TRUE(again.WaitDone());
  again.engine->Stop();
  ExpectRecords(again.Stored(), dir.ExpectedRecords(kKey));
}

}  // namespace
}  // namespace nalvex
