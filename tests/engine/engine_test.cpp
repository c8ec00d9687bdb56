// The engine's threads, run control, events and delivery, driven through a
// scripted directory, a recording environment and listener, and a real
// store.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/gbk.h"
#include "engine/search_engine.h"
#include "engine_fakes.h"
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "store/store_readback.h"
#include "tests/support/posix_only.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;
using namespace nalvex::testing;
using namespace std::chrono_literals;

namespace {

const std::string kBase = "http://dir.test";
const std::string kHost = "dir.test";

std::string G(std::string_view gbk) { return std::string(gbk); }

// ---- Pages in the directory's markup ----

std::string ResultPage(const std::vector<std::string>& refinements, int pageCount,
                       const std::vector<int>& companies = {}) {
  std::string p = "<html><body>";
  if (!refinements.empty()) {
    p += "<div class=\"sc-item-list\"><ul>";
    for (const auto& r : refinements) p += "<li><a href=\"/company/k-x_p-1" + r + "_n-y.html\">c</a></li>";
    p += "<li class=\"c-op\"><a>more</a></li></ul></div>";
  }
  if (pageCount >= 0)
    p += G("<span class=\"total-page\">共<b>"_gbk) + std::to_string(pageCount) + G("</b>页</span>"_gbk);
  for (int id : companies) {
    const std::string n = std::to_string(id);
    p += "<div class=\"item\"><a href=\"http://site" + n + ".test/\" class=\"l\">" + G("公司"_gbk) + n +
         "</a><span class=\"gray s_14 pd_2h\">ok</span><a href=\"http://site" + n + ".test/contact.htm\">" +
         G("联系方式</a>"_gbk) + "<div class=\"address\"><a href=x>" + n +
         G("万</a></div><div class=\"type\">2001</div></div>"_gbk);
  }
  return p + "</body></html>";
}

ContactRecord ExpectedRecord(int id) {
  const std::string n = std::to_string(id);
  ContactRecord r;
  r.company = G("公司"_gbk) + n;
  r.capital = n + G("万"_gbk);
  r.regTime = "2001";
  r.person = G("张"_gbk) + n;
  r.sex = 1;
  r.job = G("经理"_gbk);
  r.tel = "0571-" + n;
  r.mobile = "1390000000" + n;
  r.fax = "0571-9";
  r.address = G("杭州西湖"_gbk);
  return r;
}

void MakeStore(const std::string& path) { ASSERT_EQ(CreateStore(path), 1); }

std::vector<std::string> StoredCompanies(const std::string& path) {
  std::vector<std::string> out;
  for (const StoredRow& row : ReadStoredRows(path).value_or(std::vector<StoredRow>{}))
    out.push_back(*gbk::Utf8ToGbk(row.company));
  return out;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeStore(dir.File("data.mdb"));
    auto opened = SqliteJobStore::Open(dir.File("data.mdb"));
    ASSERT_TRUE(opened.ok()) << opened.status.reason;
    jobs = std::move(opened.value);
    Make();
  }
  void TearDown() override { engine.reset(); }

  // An engine on the scripted directory with the program's own pacing,
  // recorded instead of slept; inFlight: its harvestInFlight (0: the default).
  void Make(int inFlight = 0) {
    Settings s;
    s.searchBase = kBase;
    s.companyHost = kHost;
    if (inFlight > 0) s.harvestInFlight = inFlight;
    engine = std::make_unique<CSearchEngine>(s, source, *jobs, env);
    engine->SetListener(&watch);
  }
  std::int64_t CreateJob(const std::string& name, std::vector<SearchRequest> searches) {
    const Result<Job> job = jobs->CreateJob(NewJob{name, std::move(searches), false});
    EXPECT_TRUE(job.ok()) << job.status.reason;
    return job.value.id;
  }
  static SearchRequest Keyword(std::string k) { return SearchRequest{std::move(k), "", ""}; }
  std::string Page(int n, const std::string& refinement = "") {
    return ResultPageUrl(kBase, Keyword("k"), n, refinement);
  }
  void StartKeywordSearch() { ASSERT_EQ(engine->Start(Keyword("k")), StartResult::Started); }
  std::vector<std::string> ResultPagesFetched() {
    std::vector<std::string> out;
    for (const auto& u : source.Fetched())
      if (u.rfind(kBase, 0) == 0) out.push_back(u.substr(kBase.size()));
    return out;
  }
  std::vector<long> CrawlerSleeps() {
    std::vector<long> out;
    for (long d : env.Sleeps())
      if (d >= 500) out.push_back(d);
    return out;
  }
  bool WaitIdle() {
    return watch.WaitUntil([&] { return engine->HarvesterIdle(); });
  }

  TempDir dir;
  ScriptedSource source;
  RecordingEnv env;
  RecordingListener watch;
  std::unique_ptr<SqliteJobStore> jobs;
  std::unique_ptr<CSearchEngine> engine;
};

TEST_F(EngineTest, WalksRefinementsInOrderSkippingEmptyOnes) {
  auto& pages = source.pages;
  pages[Page(1)] = ResultPage({"_c-1", "_c-2", "_c-3"}, 9);
  pages[Page(1, "_c-1")] = ResultPage({}, 2, {1});
  pages[Page(2, "_c-1")] = ResultPage({}, 2, {2});
  pages[Page(1, "_c-2")] = ResultPage({}, 0);
  // Pages 2 and 3 of _c-3 cannot be read: visited, unproductive. (A page
  // that is read but holds none of the entries its page count promised is a
  // refusal of the directory, visited again after a pause.)
  pages[Page(1, "_c-3")] = ResultPage({}, 3, {3});
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitEnded());
  const std::string p = "/company/k-k_p-", s = "_isCreditFlag-false_pageSize-40_n-y.html";
  EXPECT_EQ(ResultPagesFetched(),
            (std::vector<std::string>{p + "1" + s, p + "1_c-1" + s, p + "1_c-1" + s, p + "2_c-1" + s,
                                      p + "1_c-2" + s, p + "1_c-3" + s, p + "1_c-3" + s, p + "2_c-3" + s,
                                      p + "3_c-3" + s}));
  // 2000 ms after a page that yielded entries, 500 ms after any other.
  EXPECT_EQ(CrawlerSleeps(), (std::vector<long>{2000, 2000, 2000, 500, 500}));
  // One event per visited page, with the entries it queued.
  EXPECT_EQ(watch.Pages(),
            (std::vector<std::pair<bool, int>>{{true, 1}, {true, 1}, {true, 1}, {false, 0}, {false, 0}}));
  EXPECT_EQ(watch.PageResults(), (std::vector<int>{1, 1, 1, 404, 404}));
  engine->Stop();
}

TEST_F(EngineTest, CrawlEndsWhenAPageCountCannotBeRead) {
  source.pages[Page(1)] = ResultPage({"_c-1", "_c-2", "_c-3"}, 1);
  source.pages[Page(1, "_c-1")] = ResultPage({}, 1, {1});
  // _c-2's first page is missing: its count cannot be read.
  source.pages[Page(1, "_c-3")] = ResultPage({}, 1, {3});
  source.pages[ContactUrl(1)] = ContactPage(1);
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitEnded());
  const auto fetched = ResultPagesFetched();
  ASSERT_EQ(fetched.size(), 4u);
  EXPECT_NE(fetched[3].find("p-1_c-2_"), std::string::npos);
  // _c-1's page was read; _c-2's unreadable first page is reported as a
  // page that could not be read, with its fetch result.
  EXPECT_EQ(watch.PageResults(), (std::vector<int>{1, 404}));
  // The entry already queued is still harvested.
  ASSERT_TRUE(watch.WaitPosted(1));
  engine->Stop();
}

TEST_F(EngineTest, WithoutRefinementsTheUnrefinedPagesAreWalkedOnce) {
  source.pages[Page(1)] = ResultPage({}, 2, {1});
  source.pages[Page(2)] = ResultPage({}, 2, {2});
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitEnded());
  const std::string p = "/company/k-k_p-", s = "_isCreditFlag-false_pageSize-40_n-y.html";
  EXPECT_EQ(ResultPagesFetched(),
            (std::vector<std::string>{p + "1" + s, p + "1" + s, p + "1" + s, p + "2" + s}));
  engine->Stop();
}

TEST_F(EngineTest, HarvestsInQueueOrderAndDropsAFailingContactPage) {
  source.pages[Page(1)] = ResultPage({}, 1, {1, 2, 3});
  source.pages[ContactUrl(1)] = ContactPage(1);
  source.pages[ContactUrl(3)] = ContactPage(3);  // company 2's contact page answers 404
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitPosted(2));
  ASSERT_TRUE(watch.WaitEnded());
  // The harvester has gone idle once the crawl has ended and the queue is empty.
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->DeliverPending(), (std::vector<ContactRecord>{ExpectedRecord(1), ExpectedRecord(3)}));
  EXPECT_EQ(engine->CollectedRecords(), (std::vector<ContactRecord>{ExpectedRecord(1), ExpectedRecord(3)}));
  // Nothing pending: nothing more is delivered.
  EXPECT_TRUE(engine->DeliverPending().empty());
  EXPECT_EQ(engine->CollectedRecords().size(), 2u);
  EXPECT_EQ(watch.Posted(), 2);
  EXPECT_EQ(watch.Failures(), (std::vector<std::pair<std::string, int>>{{ContactUrl(2), 404}}));
  for (const StoreResult& r : watch.Results()) {
    EXPECT_TRUE(r.stored);
    EXPECT_EQ(r.reason, "");
  }
  EXPECT_EQ(StoredCompanies(dir.File("data.mdb")),
            (std::vector<std::string>{G("公司1"_gbk), G("公司3"_gbk)}));
  engine->Stop();
}

TEST_F(EngineTest, ARecordTheStoreRefusesIsStillDeliveredAndTheReasonReported) {
  source.pages[Page(1)] = ResultPage({}, 1, {1, 2});
  // A contact name longer than the store's column takes.
  std::string page = ContactPage(1);
  page.insert(page.find(G("张"_gbk)) + 2, std::string(80, 'x'));
  source.pages[ContactUrl(1)] = page;
  source.pages[ContactUrl(2)] = ContactPage(2);
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitPosted(2));
  const std::vector<StoreResult> results = watch.Results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].stored);
  EXPECT_NE(results[0].reason, "");
  EXPECT_TRUE(results[1].stored);
  const std::vector<ContactRecord> delivered = engine->DeliverPending();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1], ExpectedRecord(2));
  EXPECT_EQ(StoredCompanies(dir.File("data.mdb")), std::vector<std::string>{G("公司2"_gbk)});
  engine->Stop();
}

// A store that fails (here: moved away mid-run) is reported once however
// often the workers then try it, and the record caught in it is reported
// as not stored. With one outcome in flight at most, the harvester fetches
// nothing after the page whose record the store did not take: what it had
// claimed ahead goes back.
TEST_F(EngineTest, AFailingStoreIsReportedOnceAndTheRecordCaughtInItIsNotStored) {
  NALVEX_SKIP_WITHOUT_POSIX("moving a file while it is open");
  Make(/*inFlight=*/1);
  source.pages[Page(1)] = ResultPage({}, 1, {1, 2, 3});
  for (int i : {1, 2, 3}) source.pages[ContactUrl(i)] = ContactPage(i);
  source.Gate(ContactUrl(2));
  StartKeywordSearch();
  ASSERT_TRUE(source.WaitAtGate());
  ASSERT_TRUE(watch.WaitPosted(1));
  std::filesystem::rename(dir.File("data.mdb"), dir.File("moved.mdb"));
  source.Open(ContactUrl(2));
  ASSERT_TRUE(watch.WaitPosted(2));
  // The harvester goes on asking the store for its next entry meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<StoreResult> results = watch.Results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].stored);
  EXPECT_FALSE(results[1].stored);
  const std::string reason = "数据库文件 " + dir.File("data.mdb") + " 已被移走或替换";
  EXPECT_EQ(results[1].reason, reason);
  EXPECT_EQ(watch.StoreFailures(), std::vector<std::string>{reason});
  EXPECT_EQ(source.Count(ContactUrl(3)), 0);
  engine->Stop();
  engine.reset();
  jobs.reset();
  EXPECT_EQ(StoredCompanies(dir.File("moved.mdb")), std::vector<std::string>{G("公司1"_gbk)});
}

TEST_F(EngineTest, PauseLetsTheFetchInHandFinish) {
  source.pages[Page(1)] = ResultPage({}, 1, {1, 2});
  source.pages[ContactUrl(1)] = ContactPage(1);
  source.pages[ContactUrl(2)] = ContactPage(2);
  source.Gate(ContactUrl(1));
  StartKeywordSearch();
  ASSERT_TRUE(source.WaitAtGate());
  engine->Pause();
  EXPECT_TRUE(engine->IsPaused());
  source.Open(ContactUrl(1));
  // The pass in hand completes, record and event included...
  ASSERT_TRUE(watch.WaitPosted(1));
  // ...and the next one waits for the resume.
  std::this_thread::sleep_for(200ms);
  const auto fetched = source.Fetched();
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), ContactUrl(2)), 0);
  engine->Resume();
  EXPECT_FALSE(engine->IsPaused());
  ASSERT_TRUE(watch.WaitPosted(2));
  engine->Stop();
}

TEST_F(EngineTest, PauseAndResumeTwiceChangeNothingMore) {
  StartKeywordSearch();
  engine->Pause();
  engine->Pause();
  EXPECT_TRUE(engine->IsPaused());
  engine->Resume();
  engine->Resume();
  EXPECT_FALSE(engine->IsPaused());
  engine->Stop();
}

TEST_F(EngineTest, StopWhilePausedEndsBothWorkers) {
  for (int n = 1; n <= 50; ++n) source.pages[Page(n)] = ResultPage({}, 50, {n});
  source.Gate(Page(3));
  StartKeywordSearch();
  ASSERT_TRUE(source.WaitAtGate());
  engine->Pause();  // takes effect after the page in hand
  source.Open(Page(3));
  engine->Stop();  // returns only once both workers have ended
  EXPECT_FALSE(engine->WorkersJoinable());
  EXPECT_EQ(engine->PendingRecords(), 0u);
  EXPECT_FALSE(engine->IsRunning());
  EXPECT_FALSE(engine->IsPaused());  // resumed, ready for the next start
  // Woken by the stop, the crawler visits at most the page it was about to
  // visit (page 4) and ends at the top of the next.
  const auto fetched = ResultPagesFetched();
  ASSERT_GE(fetched.size(), 5u);
  ASSERT_LE(fetched.size(), 6u);
  EXPECT_EQ(fetched[4], Page(3).substr(kBase.size()));
  if (fetched.size() == 6) {
    EXPECT_EQ(fetched[5], Page(4).substr(kBase.size()));
  }
  StartKeywordSearch();
  EXPECT_TRUE(engine->IsRunning());
  EXPECT_FALSE(engine->IsPaused());
  engine->Stop();
}

TEST_F(EngineTest, StopAfterTheCrawlEndedWakesTheIdleHarvester) {
  source.pages[Page(1)] = ResultPage({}, 0);  // no companies at all
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitEnded());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(engine->IsRunning());  // a finished crawl does not end the search
  engine->Stop();
  EXPECT_FALSE(engine->IsRunning());
  EXPECT_FALSE(engine->WorkersJoinable());
}

TEST_F(EngineTest, StopDiscardsUndeliveredRecordsButStopKeepingRecordsDeliversThem) {
  source.pages[Page(1)] = ResultPage({}, 1, {1, 2});
  source.pages[ContactUrl(1)] = ContactPage(1);
  source.pages[ContactUrl(2)] = ContactPage(2);
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitPosted(2));
  engine->Stop();
  EXPECT_TRUE(engine->CollectedRecords().empty());
  EXPECT_TRUE(engine->DeliverPending().empty());
  EXPECT_EQ(StoredCompanies(dir.File("data.mdb")).size(), 2u);  // already stored

  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitPosted(4));
  engine->StopKeepingRecords();
  EXPECT_EQ(engine->CollectedRecords(), (std::vector<ContactRecord>{ExpectedRecord(1), ExpectedRecord(2)}));
}

TEST_F(EngineTest, StartRefusesAnEmptyKeywordAndASecondStart) {
  EXPECT_EQ(engine->Start(Keyword("")), StartResult::EmptyKeyword);
  EXPECT_FALSE(engine->IsRunning());
  EXPECT_FALSE(engine->WorkersJoinable());

  ASSERT_EQ(engine->Start(Keyword("   ")), StartResult::Started);  // blanks are a keyword
  EXPECT_EQ(engine->Request().keyword, "   ");
  EXPECT_TRUE(engine->IsRunning());
  EXPECT_EQ(engine->Start(Keyword("other")), StartResult::AlreadyRunning);
  EXPECT_EQ(engine->Request().keyword, "   ");
  engine->Stop();
  EXPECT_FALSE(engine->IsRunning());
}

TEST_F(EngineTest, StartClearsTheCollectedRecords) {
  source.pages[Page(1)] = ResultPage({}, 1, {1});
  source.pages[ContactUrl(1)] = ContactPage(1);
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitPosted(1));
  engine->StopKeepingRecords();
  ASSERT_EQ(engine->CollectedRecords().size(), 1u);
  source.Gate(Page(1));  // nothing arrives during the check
  StartKeywordSearch();
  EXPECT_TRUE(engine->CollectedRecords().empty());
  source.Open(Page(1));
  engine->Stop();
}

TEST_F(EngineTest, AWorkerThatCannotStartLeavesTheEngineIdle) {
  env.failThread = 2;
  source.pages[Page(1)] = ResultPage({}, 1);
  EXPECT_EQ(engine->Start(Keyword("k")), StartResult::NoThread);
  EXPECT_FALSE(engine->IsRunning());
  EXPECT_FALSE(engine->IsPaused());
  EXPECT_FALSE(engine->WorkersJoinable());
  // The next start works.
  env.failThread = 0;
  StartKeywordSearch();
  EXPECT_TRUE(engine->IsRunning());
  engine->Stop();
}

TEST_F(EngineTest, TeardownDuringASearchEndsTheWorkers) {
  env.divisor = 100;
  for (int n = 1; n <= 20; ++n) source.pages[Page(n)] = ResultPage({}, 20, {n});
  for (int n = 1; n <= 20; ++n) source.pages[ContactUrl(n)] = ContactPage(n);
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitPosted(1));
  engine.reset();  // stops first; the directory, store and listener outlive it
  const std::size_t fetched = source.Fetched().size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(source.Fetched().size(), fetched);
}

// The request's form picks the URLs the crawler asks for.
TEST_F(EngineTest, TheRequestPicksTheUrlForm) {
  struct Case {
    SearchRequest request;
    std::string firstPage;
  } cases[] = {
      {{G("手机"_gbk), "", ""}, "/company/k-%CA%D6%BB%FA_p-1_isCreditFlag-false_pageSize-40_n-y.html"},
      {{G("手机"_gbk), G("江苏"_gbk), ""},
       "/company/k-%CA%D6%BB%FA_p-1_isCreditFlag-false_pageSize-40_province-%BD%AD%CB%D5_n-y.html"},
      {{G("手机"_gbk), G("江苏"_gbk), G("南京"_gbk)},
       "/company/k-%CA%D6%BB%FA_p-1_city-%C4%CF%BE%A9_isCreditFlag-false_pageSize-40_province-%BD%AD%CB%D5_"
       "n-y.html"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(engine->Start(c.request), StartResult::Started);
    ASSERT_TRUE(source.WaitFetched(kBase + c.firstPage));
    engine->Stop();
    const auto fetched = ResultPagesFetched();
    ASSERT_GT(fetched.size(), seen);
    EXPECT_EQ(fetched[seen], c.firstPage);
    seen = fetched.size();
  }
}

// Stop ends a fetch that would never return, gives its unit back (not a
// failed page) and the job resumes there: what was completed before the stop
// is not fetched again.
TEST_F(EngineTest, StopAbortsAHangingFetchAndTheResumeFetchesOnlyWhatWasInFlight) {
  source.pages[Page(1)] = ResultPage({}, 2, {1, 2});
  source.pages[Page(2)] = ResultPage({}, 2, {3});
  for (int n = 1; n <= 3; ++n) source.pages[ContactUrl(n)] = ContactPage(n);
  source.Gate(ContactUrl(2));
  StartKeywordSearch();
  ASSERT_TRUE(source.WaitAtGate());
  ASSERT_TRUE(watch.WaitPosted(1));
  const auto before = std::chrono::steady_clock::now();
  engine->Stop();  // the gate never opens: only the abort ends that fetch
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_GE(source.AbortedFetches(), 1);
  EXPECT_TRUE(watch.Failures().empty()) << "an aborted fetch is not a failed contact page";
  const std::int64_t job = engine->JobId();
  EXPECT_EQ(jobs->Progress(job).value.entriesClaimed, 0);

  source.Open(ContactUrl(2));
  ASSERT_EQ(engine->StartJob(job), StartResult::Started);
  ASSERT_TRUE(watch.WaitPosted(3));
  ASSERT_TRUE(watch.WaitUntil([&] { return jobs->Progress(job).value.state == JobState::Finished; }));
  engine->Stop();
  EXPECT_EQ(source.Count(ContactUrl(1)), 1);
  EXPECT_EQ(source.Count(ContactUrl(2)), 2);  // the aborted fetch, and the resumed one
  EXPECT_EQ(source.Count(ContactUrl(3)), 1);
  EXPECT_EQ(source.Count(Page(2)), 1);
  EXPECT_EQ(StoredCompanies(dir.File("data.mdb")),
            (std::vector<std::string>{G("公司1"_gbk), G("公司2"_gbk), G("公司3"_gbk)}));
}

// A company listed twice in one job (under two refinements, and by a second
// search) is fetched and stored once; the rest count as already harvested.
// The searches of a job run in their order.
TEST_F(EngineTest, AJobRunsItsSearchesInOrderAndStoresEachCompanyOnce) {
  const SearchRequest other{"m", "", ""};
  auto otherPage = [&](int n) { return ResultPageUrl(kBase, other, n, ""); };
  source.pages[Page(1)] = ResultPage({"_c-1", "_c-2"}, 1);
  source.pages[Page(1, "_c-1")] = ResultPage({}, 1, {1, 2});
  source.pages[Page(1, "_c-2")] = ResultPage({}, 1, {2, 3});
  source.pages[otherPage(1)] = ResultPage({}, 1, {3, 4});
  for (int n = 1; n <= 4; ++n) source.pages[ContactUrl(n)] = ContactPage(n);
  const std::int64_t job = CreateJob("two", {Keyword("k"), other});
  ASSERT_EQ(engine->StartJob(job), StartResult::Started);
  ASSERT_TRUE(watch.WaitUntil([&] { return jobs->Progress(job).value.state == JobState::Finished; }));
  engine->Stop();
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(source.Count(ContactUrl(n)), 1) << n;
  EXPECT_EQ(watch.Skipped(), (std::pair<std::int64_t, std::int64_t>{2, 0}));
  EXPECT_EQ(StoredCompanies(dir.File("data.mdb")),
            (std::vector<std::string>{G("公司1"_gbk), G("公司2"_gbk), G("公司3"_gbk), G("公司4"_gbk)}));
  // The first search's pages all come before the second's.
  const auto fetched = ResultPagesFetched();
  ASSERT_EQ(fetched.size(), 8u);
  EXPECT_EQ(kBase + fetched[5], otherPage(1));
  EXPECT_EQ(watch.PageResults(), (std::vector<int>{1, 1, 1}));
}

}  // namespace
