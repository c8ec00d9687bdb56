// Whole searches against the in-process sample directory, over the real web
// client and a real store.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "core/gbk.h"
#include "core/region_catalogue.h"
#include "engine/search_engine.h"
#include "engine_fakes.h"
#include "store/ado_database.h"
#include "store/store_readback.h"
#include "tools/sample_directory.h"
#include "web/web_access.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;
using namespace nalvex::testing;
using namespace std::chrono_literals;

namespace {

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
  bool WaitDone(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [&] { return crawlEnded && engine->HarvesterIdle(); });
  }

 private:
  void Note(bool ended) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (ended) crawlEnded = true;
    }
    cv.notify_all();
  }
  CSearchEngine* engine;
  std::atomic<int> posted{0};
  std::mutex mutex;
  std::condition_variable cv;
  bool crawlEnded = false;
};

class HarvestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeStore(dir.File("data.mdb"));
    WriteFile(dir.File("add.dat"), std::string("江苏*南京#苏州\n北京*北京\n"_gbk));
  }
  void StartEngine(sample::SampleDirectory& directory, Pacing pacing) {
    opened = SqliteStore::Open(dir.File("data.mdb"));
    ASSERT_TRUE(opened.store) << opened.message;
    Settings s;
    s.searchBase = directory.BaseUrl();
    s.companyHost = directory.CompanyHost();
    s.pacing = pacing;
    engine = std::make_unique<CSearchEngine>(s, web, *opened.store);
    auto loaded = LoadRegionCatalogue(dir.File("add.dat"));
    ASSERT_TRUE(loaded);
    provinces = *loaded;
  }
  void TearDown() override { engine.reset(); }

  TempDir dir;
  DUZI::CWebAccess web;
  SqliteStore::Opened opened;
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
  ASSERT_EQ(engine->Start({std::string("手机"_gbk), provinces[0].name, provinces[0].cities[0]}),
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
    ASSERT_EQ(engine->Start(request), StartResult::Started);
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

}  // namespace
