// Whole searches against the in-process sample directory, over the real web
// client and a real store.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "core/gbk.h"
#include "core/region_catalogue.h"
#include "engine/search_engine.h"
#include "jobs/job_making.h"
#include "engine_fakes.h"
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "store/store_readback.h"
#include "tools/sample_directory.h"
#include "web/web_access.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;
using namespace nalvex::testing;
using namespace std::chrono_literals;

namespace {

// ASSERT_EQ returns only from this helper, not from the calling test, so after a failure the
// caller still runs on to its next line.
void MakeStore(const std::string& path) { ASSERT_EQ(CreateStore(path), 1); }

int StoredRows(const std::string& path) { return static_cast<int>(CountStoredRows(path)); }

// Wakes the test when the crawl has ended and the harvester has run dry;
// counts the records.
class DoneWatch : public IEngineListener {
 public:
  explicit DoneWatch(CSearchEngine* e) : engine(e) {}
  void OnCrawlEnded() override { Note(true); }
  void OnHarvesterIdle() override { Note(false); }
  void OnRecordHarvested(const ContactRecord&, const StoreResult&) override { ++posted; }
  int Posted() const { return posted.load(); }
  // Both conditions are needed: the harvester can run dry while the crawl is still finding
  // entries, and the crawl can end with entries left to harvest. The predicate asks the engine
  // with this mutex held. Returns false if the limit passes first.
  bool WaitDone(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [&] { return crawlEnded && engine->HarvesterIdle(); });
  }

 private:
  void Note(bool ended) {
    {
      // Taken even when there is no flag to set. The waiter checks HarvesterIdle() under this
      // mutex, so a notification sent between its check and its sleep would otherwise be lost.
      std::lock_guard<std::mutex> lock(mutex);
      if (ended) crawlEnded = true;
    }
    cv.notify_all();
  }
  CSearchEngine* engine;
  std::atomic<int> posted{0};
  std::mutex mutex;
  std::condition_variable cv;
  // Set once and not cleared, so a watch can wait for one crawl only; a second run needs a new
  // one.
  bool crawlEnded = false;
};

class HarvestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeStore(dir.File("data.mdb"));
    // One province a line: its name, a star, then its cities parted by #. This gives provinces[0]
    // the two cities 南京 and 苏州, and provinces[1] the single city 北京. The tests index into these,
    // so a change here must keep their order.
    WriteFile(dir.File("add.dat"), std::string("江苏*南京#苏州\n北京*北京\n"_gbk));
  }
  // Opens the store SetUp made, then builds an engine on it and loads the catalogue. The engine is
  // given *jobs, so the store has to be opened first and must outlive it. Each test starts its
  // directory before the call, because the directory's addresses are read into the settings here.
  void StartEngine(sample::SampleDirectory& directory, Pacing pacing) {
    auto opened = SqliteJobStore::Open(dir.File("data.mdb"));
    ASSERT_TRUE(opened.ok()) << opened.status.reason;
    jobs = std::move(opened.value);
    Settings s;
    s.searchBase = directory.BaseUrl();
    s.companyHost = directory.CompanyHost();
    s.pacing = pacing;
    engine = std::make_unique<CSearchEngine>(s, web, *jobs);
    auto loaded = LoadRegionCatalogue(dir.File("add.dat"));
    ASSERT_TRUE(loaded);
    provinces = *loaded;
  }
  // The engine goes while the store and the web client it was built on still exist.
  void TearDown() override { engine.reset(); }

  // Members are destroyed in reverse order, so the directory that holds the store's file outlives
  // the open store, and the store outlives the engine.
  TempDir dir;
  DUZI::CWebAccess web;
  std::unique_ptr<SqliteJobStore> jobs;
  std::vector<Province> provinces;
  std::unique_ptr<CSearchEngine> engine;
};

TEST_F(HarvestTest, ACitySearchStoresExactlyTheDirectorysRecordsInQueueOrder) {
  sample::Options options;
  options.companiesPerSearch = 130;
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  StartEngine(directory, Pacing::None());
  DoneWatch watch(engine.get());
  engine->SetListener(&watch);

  // The province and city as the catalogue spells them.
  ASSERT_EQ(provinces[0].name, std::string("江苏"_gbk));
  ASSERT_EQ(provinces[0].cities[0], std::string("南京"_gbk));
  ASSERT_EQ(StartSearch(*engine, *jobs, {std::string("手机"_gbk), provinces[0].name, provinces[0].cities[0]}),
            StartResult::Started);
  ASSERT_TRUE(watch.WaitDone(120s));
  engine->StopKeepingRecords();

  const auto expected =
      directory.ExpectedRecords({std::string("手机"_gbk), std::string("江苏"_gbk), std::string("南京"_gbk)});
  ASSERT_EQ(expected.size(), 130u);
  EXPECT_EQ(engine->CollectedRecords(), expected);
  EXPECT_EQ(StoredRows(dir.File("data.mdb")), 130);
  EXPECT_EQ(watch.Posted(), 130);
}

// Start, pause, resume and stop at random moments. Nothing may deadlock or
// race, and no record may be delivered twice or without being harvested.
TEST_F(HarvestTest, RandomRunControlCycles) {
  int cycles = 60;
  if (const char* env = std::getenv("NALVEX_STRESS_CYCLES")) cycles = std::atoi(env);
  sample::Options options;
  options.companiesPerSearch = 200;
  options.faults.contactErrorShare = 0.1;
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  StartEngine(directory, Pacing{3ms, 1ms, 1ms});
  DoneWatch watch(engine.get());
  engine->SetListener(&watch);

  std::mt19937 rng(12345);
  auto pauseFor = [&](int maxMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (maxMs + 1)));
  };
  const char* keywords[] = {"a", "b b", "c_d"};
  long delivered = 0;
  for (int i = 0; i < cycles; ++i) {
    // All provinces, or one of the catalogue's with all its cities.
    const std::string keyword = keywords[rng() % 3];
    const int province = static_cast<int>(rng() % 3);
    const SearchRequest request{keyword, province == 0 ? std::string() : provinces[province - 1].name, ""};
    ASSERT_EQ(StartSearch(*engine, *jobs, request), StartResult::Started);
    const int steps = static_cast<int>(rng() % 6);
    for (int s = 0; s < steps; ++s) {
      pauseFor(40);
      switch (rng() % 3) {
        case 0:
          if (engine->IsPaused()) {
            engine->Resume();
          } else {
            engine->Pause();
          }
          break;
        default:
          engine->DeliverPending();
          break;
      }
    }
    pauseFor(60);
    ASSERT_TRUE(engine->IsRunning());
    engine->Stop();
    // Notifications that arrive after the stop deliver nothing.
    ASSERT_TRUE(engine->DeliverPending().empty());
    std::set<std::string> companies;
    for (const auto& r : engine->CollectedRecords()) companies.insert(r.company);
    ASSERT_EQ(companies.size(), engine->CollectedRecords().size()) << "a record delivered twice";
    delivered += static_cast<long>(engine->CollectedRecords().size());
    ASSERT_FALSE(engine->IsRunning());
    ASSERT_FALSE(engine->IsPaused());
    ASSERT_FALSE(engine->WorkersJoinable());
  }
  const int stored = StoredRows(dir.File("data.mdb"));
  EXPECT_LE(delivered, stored);
  std::printf("cycles %d, records delivered %ld, rows stored %d, notifications %d\n", cycles, delivered,
              stored, watch.Posted());
}

// A job of several overlapping searches, stopped at random moments (fetches
// aborted, claims given back) and resumed each time until it finishes: the
// store ends with the directory's truth for the job, each company once, and
// a contact page is fetched again only when it was in flight at a stop.
TEST_F(HarvestTest, AJobStoppedAndResumedEndsWithTheTruthEachCompanyOnce) {
  sample::Options options;
  options.companiesPerSearch = 120;
  options.overlappingSearches = true;
  options.faults.contactErrorShare = 0.1;
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  StartEngine(directory, Pacing{2ms, 1ms, 1ms});
  DoneWatch watch(engine.get());
  engine->SetListener(&watch);

  const std::string keyword = "valve";
  // The first search covers the whole province and the other two its cities, so the same companies
  // turn up in more than one search.
  const std::vector<sample::SearchKey> keys = {{keyword, provinces[0].name, ""},
                                               {keyword, provinces[0].name, provinces[0].cities[0]},
                                               {keyword, provinces[0].name, provinces[0].cities[1]}};
  std::vector<SearchRequest> searches;
  for (const auto& k : keys) searches.push_back({k.keyword, k.province, k.city});
  const Result<Job> job = jobs->CreateJob(NewJob{"cycles", searches, false});
  ASSERT_TRUE(job.ok()) << job.status.reason;

  auto finished = [&] { return jobs->Progress(job.value.id).value.state == JobState::Finished; };
  std::mt19937 rng(777);
  int stops = 0;
  // Ends at 40 stops or when the job finishes, whichever comes first.
  while (stops < 40 && !finished()) {
    ASSERT_EQ(engine->StartJob(job.value.id), StartResult::Started);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 80));
    engine->Stop();
    ++stops;
    const Result<JobProgress> p = jobs->Progress(job.value.id);
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p.value.entriesClaimed, 0) << "a stop gives every claim back";
  }
  // Also reached when the loop ended because the job was finished, so StartJob has to accept a
  // finished job.
  ASSERT_EQ(engine->StartJob(job.value.id), StartResult::Started);
  // Waits at most 2400 times 50 ms, two minutes.
  for (int i = 0; i < 2400 && !finished(); ++i) std::this_thread::sleep_for(50ms);
  engine->Stop();
  ASSERT_TRUE(finished());

  const std::vector<ListingEntry> entries = directory.ExpectedJobEntries(keys);
  const std::vector<ContactRecord> records = directory.ExpectedJobRecords(keys);
  ASSERT_EQ(entries.size(), records.size());
  std::vector<ContactRecord> expected;
  // Entries and records are paired by index, which is why their sizes are compared first.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!directory.ContactPageFails(entries[i].contactUrl)) expected.push_back(records[i]);
  ASSERT_LT(expected.size(), entries.size());  // some contact pages failed
  std::vector<ContactRecord> stored;
  ASSERT_TRUE(jobs->ForEachRecord(job.value.id,
                                  [&](const ContactRecord& r) {
                                    stored.push_back(r);
                                    return true;
                                  })
                  .ok());
  EXPECT_EQ(stored, expected);

  std::uint64_t extra = 0;
  for (const ListingEntry& e : entries) {
    const std::uint64_t n = directory.CountFor(e.contactUrl);
    // The first fetch of a page is free: one fetched three times adds 2.
    if (n > 1) extra += n - 1;
  }
  // Allows one contact page in flight at each stop, so 10 stops excuse at most 10 extra fetches.
  EXPECT_LE(extra, static_cast<std::uint64_t>(stops)) << "contact pages fetched again beyond those in flight";
  std::printf("stops %d, records %zu, contact pages fetched again %llu\n", stops, stored.size(),
              static_cast<unsigned long long>(extra));
}

// Stop is prompt whatever the directory does: the fetches in flight are
// aborted (and given back, not counted as failures); the job then resumes
// and finishes once the directory answers again.
TEST_F(HarvestTest, StopIsPromptAgainstAServerThatDripsOrNeverAnswers) {
  struct Case {
    const char* name;
    sample::Faults faults;
  };
  sample::Faults silent, drip;
  silent.silent = true;
  drip.dripBytesPerSecond = 1;
  for (const Case& c : {Case{"silent", silent}, Case{"drip", drip}}) {
    SCOPED_TRACE(c.name);
    sample::Options options;
    options.companiesPerSearch = 20;
    sample::SampleDirectory directory(options);
    ASSERT_TRUE(directory.Start());
    StartEngine(directory, Pacing::None());
    RecordingListener watch;
    engine->SetListener(&watch);
    // The crawl runs, then the directory stops answering in the middle.
    ASSERT_EQ(StartSearch(*engine, *jobs, {"k", "", ""}), StartResult::Started);
    ASSERT_TRUE(watch.WaitPosted(3));
    directory.SetFaults(c.faults);
    std::this_thread::sleep_for(300ms);
    const auto before = std::chrono::steady_clock::now();
    engine->Stop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 1500ms) << "Stop took " << std::chrono::duration<double>(took).count() << " s";
    std::printf("%s: Stop took %.3f s\n", c.name, std::chrono::duration<double>(took).count());
    EXPECT_TRUE(watch.Failures().empty()) << "an aborted fetch is not a failed contact page";

    directory.SetFaults({});
    const std::int64_t job = engine->JobId();
    ASSERT_EQ(engine->StartJob(job), StartResult::Started);
    for (int i = 0; i < 1200 && jobs->Progress(job).value.state != JobState::Finished; ++i)
      std::this_thread::sleep_for(50ms);
    engine->Stop();
    EXPECT_EQ(jobs->CountRecords(job).value, 20);
    engine.reset();
    jobs.reset();
  }
}

// While paused the claims are kept and their leases renewed.
TEST_F(HarvestTest, APausedEngineRenewsItsLeases) {
  sample::Options options;
  options.companiesPerSearch = 40;
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  StartEngine(directory, Pacing{1ms, 1ms, 1ms});
  engine.reset();
  Settings s;
  s.searchBase = directory.BaseUrl();
  s.companyHost = directory.CompanyHost();
  s.pacing = Pacing{1ms, 1ms, 1ms};
  s.leaseRenewal = 20ms;
  engine = std::make_unique<CSearchEngine>(s, web, *jobs);
  RecordingListener watch;
  engine->SetListener(&watch);
  ASSERT_EQ(StartSearch(*engine, *jobs, {"k", "", ""}), StartResult::Started);
  ASSERT_TRUE(watch.WaitPosted(2));
  engine->Pause();
  auto seen = [&] {
    const auto listed = jobs->ListJobs();
    return listed.ok() && !listed.value.empty() && !listed.value[0].harvesters.empty()
               ? listed.value[0].harvesters[0].lastSeen
               : std::int64_t{-1};
  };
  std::this_thread::sleep_for(100ms);
  const std::int64_t first = seen();
  ASSERT_GT(first, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(seen(), first);
  engine->Stop();
  EXPECT_EQ(seen(), -1) << "a stop gives the claims back and leaves the harvesters' list";
}

}  // namespace
