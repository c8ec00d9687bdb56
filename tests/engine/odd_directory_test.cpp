// A directory that goes away, pages that fail for a while, and genuine odd
// pages. An outage
// pauses both workers with a growing back-off and never fails a unit; Stop
// ends its wait; pages that fail for a reason that may pass are fetched
// again in the same run, then kept failed with their reason. Pauses run on
// a clock that only sleeps move (ClockEnv), so nothing waits them out. A
// run of odd contact pages or a result page without its count is checked
// against a page known to hold data before it is taken for a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/gbk.h"
#include "engine/outage_watch.h"
#include "engine/search_engine.h"
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "tests/engine/engine_fakes.h"
#include "tests/engine/fake_job_store.h"
#include "tests/support/temp_dir.h"

namespace nalvex {
namespace {

using namespace std::chrono_literals;
using namespace gbk_literals;
using testing::ClockEnv;
using testing::WaitFor;
using testing::ContactPage;
using testing::ContactUrl;
using testing::FakeJobStore;
using testing::RecordingListener;
using testing::ScriptedSource;
using State = FakeJobStore::State;

constexpr int kRefused = ScriptedSource::kRefused;
constexpr int kTimedOut = 12028;

const std::string kBase = "http://dir.test";

std::string ResultPage(int pageCount, const std::vector<int>& companies) {
  std::string p = "<html><body>";
  p += std::string("<span class=\"total-page\">共<b>"_gbk) + std::to_string(pageCount) +
       std::string("</b>页</span>"_gbk);
  for (int id : companies) {
    const std::string n = std::to_string(id);
    p += "<div class=\"item\"><a href=\"http://site" + n + ".test/\" class=\"l\">c" + n +
         "</a><span class=\"gray s_14 pd_2h\">ok</span><a href=\"" + ContactUrl(id) + "\">" +
         std::string("联系方式</a>"_gbk) + "<div class=\"address\"><a href=x>1</a></div><div "
         "class=\"type\">2001</div></div>";
  }
  return p + "</body></html>";
}

std::string Page(int n, const std::string& keyword = "k") {
  return ResultPageUrl(kBase, SearchRequest{keyword, "", ""}, n);
}
// What a directory that refuses shows in place of a page, and its own page
// for a search without results.
const std::string kLoginPage =
    "<html><form action=\"/login\"><input type=\"password\" name=\"p\"></form></html>";
const std::string kNoResultsPage = std::string("<html><p>没有找到相关的公司。</p></html>"_gbk);

Settings Retrying() {
  Settings s;
  s.searchBase = kBase;
  s.companyHost = "dir.test";
  s.pacing = Pacing::None();
  s.pacingMode = PacingMode::Normal;
  s.retry.tries = 3;
  return s;
}

// The watch's states and back-off, on a clock the test moves.
TEST(OutageWatch, PausesDoubleUpToTheLongestAndAnAnswerEndsThem) {
  std::chrono::steady_clock::time_point now{};
  OutagePolicy policy;
  policy.firstPause = 1s;
  policy.longestPause = 4s;
  OutageWatch w(policy, [&] { return now; });
  EXPECT_EQ(w.Before().kind, Gate::Go);
  EXPECT_FALSE(w.Answered());

  const std::optional<OutageNotice> first = w.Lost(kRefused, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pause, 1s);
  EXPECT_EQ(first->fetchResult, kRefused);
  EXPECT_FALSE(w.Lost(kRefused, false)) << "a pause under way says nothing new";
  EXPECT_EQ(w.Before().kind, Gate::Wait);

  // Each failed probe waits longer: 2, 4, then 4 s (the longest).
  for (const std::chrono::seconds expected : {2s, 4s, 4s}) {
    now += 10s;
    ASSERT_EQ(w.Before().kind, Gate::Probe);
    EXPECT_EQ(w.Before().kind, Gate::Wait) << "one probe at a time";
    EXPECT_FALSE(w.Lost(kTimedOut, false)) << "only the probe extends the outage";
    const std::optional<OutageNotice> again = w.Lost(kTimedOut, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pause, expected);
  }
  // A probe given back goes to the next worker; an answer ends the outage.
  now += 10s;
  ASSERT_EQ(w.Before().kind, Gate::Probe);
  w.ReturnProbe();
  ASSERT_EQ(w.Before().kind, Gate::Probe);
  EXPECT_TRUE(w.Answered());
  EXPECT_FALSE(w.Down());
  EXPECT_EQ(w.Before().kind, Gate::Go);
  // A new outage starts from the first pause again.
  EXPECT_EQ(w.Lost(kRefused, false)->pause, 1s);
}

TEST(OutageWatch, WhatCountsAsTheDirectoryAway) {
  struct Case {
    int result;
    bool resultPage;
    bool away;
  } cases[] = {
      {kRefused, false, true},  {kTimedOut, true, true}, {12056, false, true},  // refused, timed out, reset
      {12001, true, false},     {12063, true, false},                           // another scheme, too large
      {500, true, true},        {502, true, true},       {503, true, false},    // 503: pushback
      {500, false, false},      {404, true, false},      {kFetchOk, true, false},
      {12061, true, false},  // a body in an encoding nobody asked for: an answer
      {kFetchAborted, true, false}, {-21, true, true},   {-21, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MayBeAway(c.result, c.resultPage ? PageKind::Listing : PageKind::Contact), c.away)
        << c.result << (c.resultPage ? " result" : " contact");
}

// Contact pages: each failing page as scripted, the directory answering
// the others. What may pass is fetched again, three times at most with
// growing pauses; a 404 is gone at once; what still fails is kept failed
// with its reason and the further fetches made of it as its retry count.
TEST(InRunRetry, ContactPagesAreTriedAgainThenKeptFailedWithTheirReason) {
  struct Case {
    const char* name;
    std::vector<int> failFirst;  // then the page, or (gone) a 404
    bool gone;
    State state;
    // Fetches of the page; at least so many for a page that ends good (it
    // may then be the page known to hold data, fetched as a check of a
    // page that timed out).
    int fetches;
    int failedWith;
    int retries;  // the entry's retry count
  } cases[] = {
      {"good", {}, false, State::Harvested, 1, 0, 0},
      {"500 every time", std::vector<int>(8, 500), false, State::Failed, 4, 500, 3},
      {"500 twice, then good", {500, 500}, false, State::Harvested, 3, 0, 0},
      {"timed out once, then good", {kTimedOut}, false, State::Harvested, 2, 0, 0},
      {"404", {}, true, State::Failed, 1, 404, 0},
      {"timed out every time", std::vector<int>(8, kTimedOut), false, State::Failed, 4, kTimedOut, 3},
      {"500 once, then gone", {500}, true, State::Failed, 2, 404, 1},
  };
  const int n = static_cast<int>(std::size(cases));
  FakeJobStore store(n);
  ScriptedSource source;
  for (int i = 1; i <= n; ++i) {
    const Case& c = cases[i - 1];
    if (!c.gone) source.pages[ContactUrl(i)] = ContactPage(i);
    if (!c.failFirst.empty()) source.failFirst[ContactUrl(i)] = c.failFirst;
  }
  ClockEnv env;
  RecordingListener watch;
  CSearchEngine engine(Retrying(), source, store, env);
  engine.SetListener(&watch);
  ASSERT_EQ(engine.StartJob(FakeJobStore::kJob), StartResult::Started);
  ASSERT_TRUE(WaitFor([&] { return engine.HarvesterIdle(); }));
  engine.Stop();

  for (int i = 1; i <= n; ++i) {
    const Case& c = cases[i - 1];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store.StateOf(i), c.state);
    if (c.state == State::Failed) {
      EXPECT_EQ(source.Count(ContactUrl(i)), c.fetches);
    } else {
      EXPECT_GE(source.Count(ContactUrl(i)), c.fetches);
    }
    EXPECT_EQ(store.FailedWith(i), c.failedWith);
    EXPECT_EQ(store.Retries(i), c.retries);
  }
  // Each failure said once, when it is final (the 404 at once).
  auto failures = watch.Failures();
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(failures, (std::vector<std::pair<std::string, int>>{{ContactUrl(2), 500},
                                                                {ContactUrl(5), 404},
                                                                {ContactUrl(6), kTimedOut},
                                                                {ContactUrl(7), 404}}));
  // The pauses before the tries: 1, 2 and 4 s.
  EXPECT_GE(env.Elapsed(), 7s);
  EXPECT_TRUE(watch.Lost().empty()) << "the directory answered the other pages";
}

// Without tries (the engine's own default) every page is fetched once.
TEST(InRunRetry, NoTriesFetchesEachPageOnce) {
  FakeJobStore store(2);
  ScriptedSource source;
  source.pages[ContactUrl(1)] = ContactPage(1);
  source.failFirst[ContactUrl(2)] = {500, 500};
  source.pages[ContactUrl(2)] = ContactPage(2);
  ClockEnv env;
  Settings s = Retrying();
  s.retry.tries = 0;
  CSearchEngine engine(s, source, store, env);
  ASSERT_EQ(engine.StartJob(FakeJobStore::kJob), StartResult::Started);
  ASSERT_TRUE(WaitFor([&] { return engine.HarvesterIdle(); }));
  engine.Stop();
  EXPECT_EQ(store.StateOf(2), State::Failed);
  EXPECT_EQ(source.Count(ContactUrl(2)), 1);
  EXPECT_EQ(store.Retries(2), 0);
}

// A run of contact pages that look refused (no contact labels), longer
// than a block's: the last page that gave data is fetched at once. Read
// well, the run is taken as it is (each page given its second fetch, then
// failed), with no pause; refused too, it is a block, and nothing of the
// run is failed.
TEST(OddPages, ARunOfContactPagesIsCheckedAgainstAPageKnownToHoldData) {
  for (const bool refusedToo : {false, true}) {
    SCOPED_TRACE(refusedToo ? "the check refused too" : "the check reads well");
    FakeJobStore store(12);
    ScriptedSource source;
    source.pages[ContactUrl(1)] = ContactPage(1);
    for (int i = 2; i <= 11; ++i) source.pages[ContactUrl(i)] = kLoginPage;
    source.pages[ContactUrl(12)] = ContactPage(12);
    // The run is a block's (eight) at the ninth page.
    if (refusedToo) source.Gate(ContactUrl(9));
    ClockEnv env;
    RecordingListener watch;
    CSearchEngine engine(Retrying(), source, store, env);
    engine.SetListener(&watch);
    ASSERT_EQ(engine.StartJob(FakeJobStore::kJob), StartResult::Started);
    if (!refusedToo) {
      ASSERT_TRUE(WaitFor([&] { return engine.HarvesterIdle(); }));
      engine.Stop();
      EXPECT_TRUE(watch.Blocks().empty());
      EXPECT_LT(env.Elapsed(), 60s) << "paused";
      EXPECT_EQ(store.In(State::Harvested), (std::vector<std::int64_t>{1, 12}));
      for (int i = 2; i <= 11; ++i) EXPECT_EQ(store.FailedWith(i), kFetchOk) << i;
      EXPECT_GE(source.Count(ContactUrl(1)), 2) << "the check";
      continue;
    }
    ASSERT_TRUE(source.WaitAtGate());
    source.pages[ContactUrl(1)] = kLoginPage;  // the directory refuses everything now
    source.Open(ContactUrl(9));
    ASSERT_TRUE(WaitFor([&] { return !watch.Blocks().empty(); }));
    engine.Stop();
    EXPECT_EQ(watch.Blocks().front(), BlockReason::ContactRun);
    EXPECT_TRUE(store.In(State::Failed).empty());
    EXPECT_EQ(store.In(State::Harvested), (std::vector<std::int64_t>{1}));
  }
}

// A job resumed with only contact pages left, whose first pages are a run
// of companies that left (404): no page read well in this run, so page 1
// of the job's first search is the check. Shown with its page count, the
// run is taken as it is; not there, it is a block.
TEST(OddPages, WithNoPageReadWellYetTheFirstSearchsPageIsTheCheck) {
  for (const bool served : {true, false}) {
    SCOPED_TRACE(served ? "page 1 served" : "page 1 not served");
    FakeJobStore store(12);
    ScriptedSource source;
    for (int i = 11; i <= 12; ++i) source.pages[ContactUrl(i)] = ContactPage(i);  // 1..10: 404
    if (served) source.pages[Page(1)] = ResultPage(1, {});
    ClockEnv env;
    RecordingListener watch;
    CSearchEngine engine(Retrying(), source, store, env);
    engine.SetListener(&watch);
    ASSERT_EQ(engine.StartJob(FakeJobStore::kJob), StartResult::Started);
    if (served) {
      ASSERT_TRUE(WaitFor([&] { return engine.HarvesterIdle(); }));
      engine.Stop();
      EXPECT_TRUE(watch.Blocks().empty());
      EXPECT_EQ(store.In(State::Harvested), (std::vector<std::int64_t>{11, 12}));
      for (int i = 1; i <= 10; ++i) EXPECT_EQ(store.FailedWith(i), 404) << i;
      EXPECT_EQ(source.Count(Page(1)), 1);
    } else {
      ASSERT_TRUE(WaitFor([&] { return !watch.Blocks().empty(); }));
      engine.Stop();
      EXPECT_TRUE(store.In(State::Failed).empty());
    }
  }
}

// A job on a real store against the scripted directory.
struct StoreRun {
  explicit StoreRun(Settings s = Retrying()) {
    EXPECT_EQ(CreateStore(temp.File("data.mdb")), 1);
    auto opened = SqliteJobStore::Open(temp.File("data.mdb"));
    EXPECT_TRUE(opened.ok()) << opened.status.reason;
    jobs = std::move(opened.value);
    engine = std::make_unique<CSearchEngine>(s, source, *jobs, env);
    engine->SetListener(&watch);
  }
  void Start(const std::vector<std::string>& keywords = {"k"}) {
    std::vector<SearchRequest> searches;
    for (const std::string& k : keywords) searches.push_back({k, "", ""});
    const Result<Job> job = jobs->CreateJob(NewJob{"j", searches, false});
    ASSERT_TRUE(job.ok()) << job.status.reason;
    ASSERT_EQ(engine->StartJob(job.value.id), StartResult::Started);
  }
  bool WaitDone() {
    return WaitFor([&] { return watch.Ended() && engine->HarvesterIdle() && !watch.Away(); });
  }
  JobProgress Progress() { return jobs->Progress(engine->JobId()).value; }
  JobMissing Missing() { return jobs->Missing(engine->JobId()).value; }

  testing::TempDir temp;
  ScriptedSource source;
  ClockEnv env;
  RecordingListener watch;
  std::unique_ptr<SqliteJobStore> jobs;
  std::unique_ptr<CSearchEngine> engine;
};

// Result pages without their page count: the directory's "no results" page
// after a page that read well (checked: the search found nothing), before
// any (fetched once more after a moment, then read as it is), and a login
// page before any (a block: the search is not ended).
TEST(OddPages, AResultPageWithoutItsCountIsReadAsMeantOrIsABlock) {
  struct Case {
    const char* name;
    std::vector<std::string> keywords;  // "a" has results, "b" shows oddPage
    std::string oddPage;
    bool block;
    int oddFetches;  // of b's page 1 (a block: at least)
  } cases[] = {
      // Each of its two visits (refinements, page count): the page, the
      // check, the page once more.
      {"no results after a page that read well", {"a", "b"}, kNoResultsPage, false, 4},
      {"no results first", {"b", "a"}, kNoResultsPage, false, 4},
      {"a login page first", {"b", "a"}, kLoginPage, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRun r;
    r.source.pages[Page(1, "a")] = ResultPage(1, {1});
    r.source.pages[ContactUrl(1)] = ContactPage(1);
    r.source.pages[Page(1, "b")] = c.oddPage;
    r.Start(c.keywords);
    if (c.block) {
      ASSERT_TRUE(WaitFor([&] { return !r.watch.Blocks().empty(); }));
      r.engine->Stop();
      EXPECT_EQ(r.Progress().searchesDone, 0);
      EXPECT_GE(r.source.Count(Page(1, "b")), c.oddFetches);
    } else {
      ASSERT_TRUE(r.WaitDone());
      r.engine->Stop();
      EXPECT_TRUE(r.watch.Blocks().empty());
      EXPECT_EQ(r.Progress().searchesDone, 2);
      EXPECT_EQ(r.Progress().entriesHarvested, 1);
      EXPECT_EQ(r.source.Count(Page(1, "b")), c.oddFetches);
    }
    EXPECT_TRUE(r.Missing().empty()) << "a search without results is not a failed one";
    EXPECT_EQ(r.Progress().searchesFailed, 0);
  }
}

// A suspect page fetched once more while the directory goes away: the
// second fetch is sorted out as any failed page is (an outage, waited out),
// never read as the page's own failure.
TEST(OddPages, ASuspectPageWhoseSecondFetchFindsTheDirectoryGoneIsWaitedFor) {
  StoreRun r;
  r.source.pages[Page(1)] = ResultPage(1, {1});
  r.source.pages[ContactUrl(1)] = ContactPage(1);
  // Read for its refinements; then a redirect (suspect, nothing read well
  // yet to check it against), then no answer at all, then the page again.
  r.source.failFirst[Page(1)] = {0, 302, ScriptedSource::kRefused};
  r.Start();
  ASSERT_TRUE(r.WaitDone());
  r.engine->Stop();
  EXPECT_TRUE(r.Missing().empty()) << "the page was kept failed";
  EXPECT_EQ(r.Progress().searchesFailed, 0);
  EXPECT_EQ(r.Progress().entriesHarvested, 1);
  EXPECT_FALSE(r.watch.Lost().empty()) << "the outage was not said";
}

// A listing page inside the page count that shows the count but no company
// is the directory's own (emptied): the walk goes on, with no check.
TEST(OddPages, AnEmptiedListingPageIsPassedOver) {
  StoreRun r;
  r.source.pages[Page(1)] = ResultPage(3, {1});
  r.source.pages[Page(2)] = ResultPage(3, {});
  r.source.pages[Page(3)] = ResultPage(3, {3});
  for (int i : {1, 3}) r.source.pages[ContactUrl(i)] = ContactPage(i);
  r.Start();
  ASSERT_TRUE(r.WaitDone());
  r.engine->Stop();
  EXPECT_TRUE(r.watch.Blocks().empty());
  EXPECT_EQ(r.Progress().pagesDone, 3);
  EXPECT_EQ(r.Progress().entriesHarvested, 2);
  EXPECT_EQ(r.source.Count(Page(1)), 3) << "refinements, page count, page 1: no check";
  EXPECT_TRUE(r.Missing().empty());
}

// Result pages that cannot be read. A redirect is checked against a page
// that read well (read well: the page cannot be read, failed with its
// reason, and the walk goes on); with none yet, a redirect to a login is a
// block, any other is fetched once more and then failed with its reason.
// The fetch once more is the page's retry. A body in an encoding nobody
// asked for fails at once. Never a block that waits for ever.
TEST(OddPages, AResultPageThatCannotBeReadFailsWithItsReasonUnlessItAsksForALogin) {
  struct Case {
    const char* name;
    int page;              // the page that cannot be read (page 1 is fetched three times:
                           // refinements, page count, listing)
    int answer;            // what it answers
    std::string location;  // a redirect's target
    bool block;
    std::int64_t failedPages, failedSearches;
    std::int32_t retries;  // of the failed page or search
  } cases[] = {
      {"a listing page redirects, after a page that read well", 2, 302, "http://dir.test/elsewhere", false, 1, 0,
       1},
      {"redirects to itself, before any page read well", 1, 302, "", false, 0, 1, 1},
      {"redirects to another scheme, before any", 1, 301, "ftp://dir.test/x", false, 0, 1, 1},
      {"redirects to a login, before any", 1, 302, "http://dir.test/login?from=x", true, 0, 0, 0},
      {"a listing page in an encoding not asked for", 3, 12061, "", false, 1, 0, 0},
      {"the first page in an encoding not asked for", 1, 12061, "", false, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRun r;
    for (int n = 1; n <= 3; ++n) r.source.pages[Page(n)] = ResultPage(3, {n});
    for (int i = 1; i <= 3; ++i) r.source.pages[ContactUrl(i)] = ContactPage(i);
    r.source.failFirst[Page(c.page)] = std::vector<int>(16, c.answer);
    r.source.locations[Page(c.page)] = c.location.empty() ? Page(c.page) : c.location;
    r.Start();
    if (c.block) {
      ASSERT_TRUE(WaitFor([&] { return !r.watch.Blocks().empty(); }));
      r.engine->Stop();
      EXPECT_EQ(r.watch.Blocks().front(), BlockReason::Redirect);
      EXPECT_TRUE(r.Missing().empty());
      continue;
    }
    ASSERT_TRUE(r.WaitDone());
    r.engine->Stop();
    EXPECT_TRUE(r.watch.Blocks().empty());
    const JobMissing missing = r.Missing();
    std::int64_t pages = 0, searches = 0;
    for (const MissingGroup& g : missing.pages) {
      EXPECT_EQ(g.fetchResult, c.answer);
      EXPECT_EQ(g.retries, c.retries);
      pages += g.count;
    }
    for (const MissingGroup& g : missing.searches) {
      EXPECT_EQ(g.fetchResult, c.answer);
      EXPECT_EQ(g.retries, c.retries);
      searches += g.count;
    }
    EXPECT_EQ(pages, c.failedPages);
    EXPECT_EQ(searches, c.failedSearches);
    EXPECT_EQ(r.Progress().state, JobState::Finished);
  }
}

// Result pages: page 2 answers 500 every time, page 3 once: page 3 is read
// on its second try, page 2 is kept failed with its reason and its three
// tries as its retry count, and the walk goes on past it. A second search
// whose page 1 answers 500 every time is ended by its page count the same
// way (its first page is tried four times for its refinements, then four
// for its count).
TEST(InRunRetry, AResultPageIsTriedAgainThenKeptFailedWithItsReason) {
  StoreRun r;
  r.source.pages[Page(1)] = ResultPage(3, {1});
  r.source.pages[Page(2)] = ResultPage(3, {2});
  r.source.pages[Page(3)] = ResultPage(3, {3});
  r.source.failFirst[Page(2)] = std::vector<int>(8, 500);
  r.source.failFirst[Page(3)] = {502};
  r.source.failFirst[Page(1, "b")] = std::vector<int>(16, 500);
  for (int i = 1; i <= 3; ++i) r.source.pages[ContactUrl(i)] = ContactPage(i);
  r.Start({"k", "b"});
  ASSERT_TRUE(r.WaitDone());
  r.engine->Stop();
  EXPECT_EQ(r.source.Count(Page(2)), 4);
  // Page 3, the last page that read well, is then the check of the first of
  // b's eight failures; the run of failures after it is not checked again.
  EXPECT_EQ(r.source.Count(Page(3)), 2 + 1);
  EXPECT_EQ(r.source.Count(Page(1, "b")), 8);
  EXPECT_EQ(r.Progress().entriesHarvested, 2);
  const JobMissing missing = r.Missing();
  ASSERT_EQ(missing.pages.size(), 1u);
  EXPECT_EQ(missing.pages[0].fetchResult, 500);
  EXPECT_EQ(missing.pages[0].count, 1);
  EXPECT_EQ(missing.pages[0].retries, 3);
  ASSERT_EQ(missing.searches.size(), 1u);
  EXPECT_EQ(missing.searches[0].fetchResult, 500);
  EXPECT_EQ(missing.searches[0].count, 1);
  EXPECT_EQ(missing.searches[0].retries, 3);
  EXPECT_EQ(r.Progress().state, JobState::Finished);
  EXPECT_TRUE(r.watch.Lost().empty()) << "page 1 read well each time it was checked";
}

// The directory goes away after page 1: page 2 fails, and so does page 1,
// fetched as the check. The job pauses 1, 2, 4, 8... s, fetching nothing
// but its probe, fails nothing, and goes on when the directory is back.
TEST(Outage, PausesWithAGrowingBackOffFailsNothingAndGoesOnWhenTheDirectoryIsBack) {
  StoreRun r;
  r.source.pages[Page(1)] = ResultPage(2, {1, 2});
  r.source.pages[Page(2)] = ResultPage(2, {3, 4});
  for (int i = 1; i <= 4; ++i) r.source.pages[ContactUrl(i)] = ContactPage(i);
  r.source.Gate(Page(2));
  r.Start();
  ASSERT_TRUE(r.source.WaitAtGate());
  ASSERT_TRUE(r.watch.WaitPosted(2));
  r.source.down = true;
  r.source.Open(Page(2));
  ASSERT_TRUE(WaitFor([&] { return r.watch.Lost().size() >= 5; }));
  const std::size_t fetchedAway = r.source.Fetched().size();
  ASSERT_TRUE(WaitFor([&] { return r.watch.Lost().size() >= 6; }));
  // One probe a pause (the other worker waits for it).
  EXPECT_LE(r.source.Fetched().size(), fetchedAway + 2);
  r.source.down = false;
  ASSERT_TRUE(r.WaitDone());
  r.engine->Stop();

  const auto lost = r.watch.Lost();
  std::chrono::seconds expected = 1s;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(lost[i].first, kRefused);
    EXPECT_NEAR(lost[i].second.count(), expected.count(), 1) << "pause " << i;
    expected = std::min<std::chrono::seconds>(expected * 2, 30s);
  }
  EXPECT_EQ(r.watch.Back(), 1);
  EXPECT_EQ(r.Progress().entriesHarvested, 4);
  EXPECT_TRUE(r.Missing().empty());
  EXPECT_TRUE(r.watch.Failures().empty());
  EXPECT_EQ(r.Progress().state, JobState::Finished);
}

// The directory goes away while a contact page is on its way, and that
// page is answered just as the crawler declares the outage: the outage's
// end, told by the harvester, is heard after its start, told by the
// crawler, however the two threads fall (here the crawler is held between
// the two, as a busy machine may hold it), so that no one is left saying
// the directory is away.
TEST(Outage, ItsEndIsHeardAfterItsStartWhicheverWorkerTellsThem) {
  StoreRun r;
  r.source.pages[Page(1)] = ResultPage(2, {1});
  r.source.pages[Page(2)] = ResultPage(2, {2});
  for (int i = 1; i <= 2; ++i) r.source.pages[ContactUrl(i)] = ContactPage(i);
  r.source.Gate(Page(2));
  r.source.Gate(ContactUrl(1));
  std::atomic<bool> first{true};
  r.watch.onLost = [&] {
    if (!first.exchange(false)) return;
    r.source.down = false;
    r.source.Open(ContactUrl(1));
    std::this_thread::sleep_for(300ms);  // the harvester's page is answered meanwhile
  };
  r.Start();
  ASSERT_TRUE(r.source.WaitFetched(Page(2)));
  ASSERT_TRUE(r.source.WaitFetched(ContactUrl(1)));
  r.source.down = true;
  r.source.Open(Page(2));
  ASSERT_TRUE(WaitFor([&] { return r.watch.Ended() && r.engine->HarvesterIdle(); }));
  r.engine->Stop();
  EXPECT_EQ(r.watch.Lost().size(), 1u);
  EXPECT_EQ(r.watch.Back(), 1);
  EXPECT_FALSE(r.watch.Away()) << "the outage's end was heard before its start";
  EXPECT_EQ(r.Progress().entriesHarvested, 2);
  EXPECT_TRUE(r.Missing().empty());
}

// A suspect result page whose check finds no directory at all (here page 2
// is redirected as the directory stops, and page 1, fetched as the check,
// is refused): the directory is away, not refusing. An outage, waited out,
// and the page is read once the directory is back; no block.
TEST(Outage, ASuspectPageWhoseCheckFindsNoDirectoryIsAnOutageNotABlock) {
  StoreRun r;
  r.source.pages[Page(1)] = ResultPage(2, {1});
  r.source.pages[Page(2)] = ResultPage(2, {2});
  r.source.failFirst[Page(2)] = {302};
  r.source.failFirst[Page(1)] = {0, 0, 0, kRefused};  // its fourth fetch is the check
  for (int i = 1; i <= 2; ++i) r.source.pages[ContactUrl(i)] = ContactPage(i);
  r.Start();
  ASSERT_TRUE(r.WaitDone());
  r.engine->Stop();
  EXPECT_EQ(r.source.Count(Page(1)), 5)
      << "three fetches of its own, then the check, then the outage's probe (a page known to hold data)";
  EXPECT_TRUE(r.watch.Blocks().empty());
  ASSERT_EQ(r.watch.Lost().size(), 1u);
  EXPECT_EQ(r.watch.Lost()[0].first, kRefused);
  EXPECT_EQ(r.Progress().entriesHarvested, 2);
  EXPECT_TRUE(r.Missing().empty());
}

// Stop during an outage's pause is prompt, marks nothing failed and leaves
// the job to resume; so is a directory away from the first page (there is
// nothing to compare with: a refused connection says so by itself).
TEST(Outage, StopEndsTheWaitAndLeavesEveryUnitToResume) {
  for (const bool fromTheStart : {false, true}) {
    SCOPED_TRACE(fromTheStart ? "away from the start" : "away at a contact page");
    Settings s = Retrying();
    s.outage.firstPause = 600s;  // a pause nobody waits out
    StoreRun r(s);
    r.source.pages[Page(1)] = ResultPage(1, {1, 2});
    for (int i = 1; i <= 2; ++i) r.source.pages[ContactUrl(i)] = ContactPage(i);
    if (fromTheStart) {
      r.source.down = true;
    } else {
      r.source.Gate(ContactUrl(1));
    }
    r.Start();
    if (!fromTheStart) {
      ASSERT_TRUE(r.source.WaitAtGate());
      r.source.down = true;
      r.source.Open(ContactUrl(1));
    }
    // The clock stops short of the pause's end: only Stop can end the wait,
    // which has begun once the clock stands there.
    r.env.HoldAt(599s);
    ASSERT_TRUE(WaitFor([&] { return r.watch.Away() && r.env.Elapsed() == 599s; }));
    const auto before = std::chrono::steady_clock::now();
    r.engine->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_LT(r.env.Elapsed(), 600s) << "the pause was waited out";
    EXPECT_EQ(r.watch.Back(), 0) << "the directory was heard back during the pause";
    r.env.Release();
    const JobProgress p = r.Progress();
    EXPECT_NE(p.state, JobState::Finished);
    EXPECT_EQ(p.entriesFailed, 0);
    EXPECT_EQ(p.entriesClaimed, 0);
    EXPECT_EQ(p.searchesFailed, 0);
    EXPECT_TRUE(r.Missing().empty());
    EXPECT_TRUE(r.watch.Failures().empty());

    // Back: a resume harvests everything.
    r.source.down = false;
    ASSERT_EQ(r.engine->StartJob(r.engine->JobId()), StartResult::Started);
    ASSERT_TRUE(WaitFor([&] { return r.Progress().state == JobState::Finished; }));
    r.engine->Stop();
    EXPECT_EQ(r.Progress().entriesHarvested, 2);
    EXPECT_TRUE(r.Missing().empty());
  }
}

// A block declared by one worker while the other's page is on its way: that
// page's answer may be read, but nothing more is fetched until the pause is
// over. Here the crawler's page 2 times out while the harvester's 429 has
// just begun a pause: the crawler neither checks page 1 nor tries page 2
// again inside it; page 2 goes back and is the probe after it.
TEST(BlockGate, APageOnItsWayWhenABlockBeginsIsFollowedByNoFetchInsideThePause) {
  StoreRun r;
  r.source.pages[Page(1)] = ResultPage(2, {1, 2});
  r.source.pages[Page(2)] = ResultPage(2, {3});
  r.source.failFirst[Page(2)] = {kTimedOut};
  r.source.failFirst[ContactUrl(2)] = {429};
  for (int i = 1; i <= 3; ++i) r.source.pages[ContactUrl(i)] = ContactPage(i);
  r.source.Gate(Page(2));
  r.source.Gate(ContactUrl(2));
  std::atomic<bool> first{true};
  std::string next;
  bool afterPause = false;
  // On the harvester's thread, at the block's start: page 2 answers, and
  // the crawler's next fetch is noted (the harvester fetches nothing
  // meanwhile).
  r.watch.onBlocked = [&](const BlockNotice& b) {
    if (!first.exchange(false)) return;
    const std::size_t n = r.source.Fetched().size();
    r.source.Open(Page(2));
    if (!WaitFor([&] { return r.source.Fetched().size() > n; }, 60s)) return;
    next = r.source.Fetched()[n];
    afterPause = r.env.Now() >= b.until;
  };
  r.Start();
  ASSERT_TRUE(r.source.WaitFetched(Page(2)));
  ASSERT_TRUE(r.source.WaitFetched(ContactUrl(2)));
  r.source.Open(ContactUrl(2));
  ASSERT_TRUE(r.WaitDone());
  r.engine->Stop();
  EXPECT_EQ(r.watch.Blocks(), std::vector<BlockReason>{BlockReason::TooManyRequests});
  EXPECT_EQ(next, Page(2)) << "the crawler's next fetch";
  EXPECT_TRUE(afterPause) << "a fetch inside the pause";
  EXPECT_EQ(r.Progress().entriesHarvested, 3);
  EXPECT_TRUE(r.Missing().empty());
  EXPECT_TRUE(r.watch.Failures().empty());
}

// ---- Pages that fail for good cost about what the plain walk costs ----

namespace door {

// The fetches of url made before the fetch number nth (from 1) of other.
int FetchesBefore(const std::vector<std::string>& log, const std::string& url, const std::string& other,
                  int nth) {
  int seen = 0, before = 0;
  for (const std::string& u : log) {
    if (u == other && ++seen == nth) return before;
    if (u == url) ++before;
  }
  return before;
}

}  // namespace door

// A page count of 120 of which the directory serves page 1 only: each
// missing page costs about one fetch and no pause, whatever it answers
// (404: failed with its reason at once; the directory's "no results" page:
// checked once for the run, then taken as it is), and the search ends.
TEST(Walk, APageCountOf120WithOnlyPage1ServedEndsAtOnceWithAboutOneFetchPerMissingPage) {
  struct Case {
    const char* name;
    std::string missingPage;  // "": not there (404)
    std::int64_t failedPages;
  } cases[] = {
      {"missing pages answer 404", "", 119},
      {"missing pages are the directory's no-results page", kNoResultsPage, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRun r;
    r.source.pages[Page(1)] = ResultPage(120, {1, 2});
    for (int i = 1; i <= 2; ++i) r.source.pages[ContactUrl(i)] = ContactPage(i);
    if (!c.missingPage.empty())
      for (int n = 2; n <= 120; ++n) r.source.pages[Page(n)] = c.missingPage;
    r.Start();
    ASSERT_TRUE(r.WaitDone());
    r.engine->Stop();
    int missingFetches = 0;
    for (int n = 2; n <= 120; ++n) missingFetches += r.source.Count(Page(n));
    // The first page of the run is checked and fetched once more.
    EXPECT_LE(missingFetches, 119 + 1);
    EXPECT_LE(r.source.Count(Page(1)), 3 + 1) << "refinements, page count, listing, one check";
    EXPECT_LT(r.env.Elapsed(), 5s) << "no pause on a missing page, no retry of a gone one";
    EXPECT_TRUE(r.watch.Lost().empty());
    EXPECT_TRUE(r.watch.Blocks().empty());
    EXPECT_EQ(r.Progress().entriesHarvested, 2);
    EXPECT_EQ(r.Progress().state, JobState::Finished);
    const JobMissing missing = r.Missing();
    std::int64_t failed = 0;
    for (const MissingGroup& g : missing.pages) failed += g.count;
    EXPECT_EQ(failed, c.failedPages);
    if (c.failedPages > 0) {
      ASSERT_EQ(missing.pages.size(), 1u);
      EXPECT_EQ(missing.pages[0].fetchResult, 404);
      EXPECT_EQ(missing.pages[0].retries, 0) << "a page that is gone is not fetched again";
    }
  }
}

// A result page answering 500 for ever among pages that read well: four
// fetches of it at most, the walk going on past it meanwhile (the pages
// after it are fetched before its first retry), then kept failed with its
// reason and retries.
TEST(Walk, AResultPageAnswering500ForEverIsTriedLaterWhileTheWalkGoesOn) {
  StoreRun r;
  for (int n = 1; n <= 5; ++n) r.source.pages[Page(n)] = ResultPage(5, {n});
  for (int i = 1; i <= 5; ++i) r.source.pages[ContactUrl(i)] = ContactPage(i);
  r.source.failFirst[Page(2)] = std::vector<int>(100, 500);
  r.Start();
  ASSERT_TRUE(r.WaitDone());
  r.engine->Stop();
  EXPECT_EQ(r.source.Count(Page(2)), 4);
  const std::vector<std::string> log = r.source.Fetched();
  for (int n = 3; n <= 5; ++n)
    EXPECT_EQ(door::FetchesBefore(log, Page(n), Page(2), 2), 1)
        << "page " << n << " before page 2's first retry";
  EXPECT_EQ(r.Progress().entriesHarvested, 4);
  const JobMissing missing = r.Missing();
  ASSERT_EQ(missing.pages.size(), 1u);
  EXPECT_EQ(missing.pages[0].fetchResult, 500);
  EXPECT_EQ(missing.pages[0].retries, 3);
  EXPECT_TRUE(r.watch.Lost().empty()) << "the directory answered the check";
  EXPECT_EQ(r.Progress().state, JobState::Finished);
}

// A company whose contact link leads to another host that fails (refused,
// not resolved, timed out, a TLS failure, a scheme we do not fetch) while
// the directory answers: that company's failure with its reason, tried
// again as any failure that may pass (not at all for a scheme we do not
// fetch), never an outage; the companies beside it are stored. It is the
// first company, so no contact page has read well before it.
TEST(Outage, ACompanysLinkToAnotherHostThatFailsIsThatCompanysFailureNeverAnOutage) {
  const struct Case {
    int result;
    int fetches;
  } cases[] = {{kRefused, 4}, {12006, 4}, {kTimedOut, 4}, {12035, 4}, {12001, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    StoreRun r;
    r.source.pages[Page(1)] = ResultPage(1, {1, 2, 3});
    for (int i = 1; i <= 3; ++i) r.source.pages[ContactUrl(i)] = ContactPage(i);
    r.source.failFirst[ContactUrl(1)] = std::vector<int>(100, c.result);
    r.Start();
    ASSERT_TRUE(r.WaitDone());
    r.engine->Stop();
    EXPECT_EQ(r.source.Count(ContactUrl(1)), c.fetches);
    EXPECT_TRUE(r.watch.Lost().empty());
    EXPECT_EQ(r.Progress().entriesHarvested, 2);
    const JobMissing missing = r.Missing();
    ASSERT_EQ(missing.entries.size(), 1u);
    EXPECT_EQ(missing.entries[0].fetchResult, c.result);
    EXPECT_EQ(missing.entries[0].count, 1);
    EXPECT_EQ(r.Progress().state, JobState::Finished);
  }
}

}  // namespace
}  // namespace nalvex
