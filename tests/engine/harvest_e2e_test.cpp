// Whole searches against the in-process sample directory, over the real web
// client and a real store.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "engine/search_engine.h"
#include "engine_fakes.h"
#include "core/gbk.h"
#include "store/store_readback.h"
#include "tools/sample_directory.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;
using namespace nalvex::testing;
using namespace std::chrono_literals;

namespace {

void MakeStore(const std::string& path) { ASSERT_EQ(CreateStore(path), 1); }

int StoredRows(const std::string& path) { return static_cast<int>(CountStoredRows(path)); }

// Wakes the test when the crawl has ended and the harvester has run dry.
class DoneWatch : public IEngineListener {
 public:
  explicit DoneWatch(CSearchEngine* e) : engine(e) {}
  void OnCrawlEnded() override { Note(true); }
  void OnHarvesterIdle() override { Note(false); }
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
  std::mutex mutex;
  std::condition_variable cv;
  bool crawlEnded = false;
};

class HarvestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessDatabaseSlot().reset();
    MakeStore(dir.File("data.mdb"));
    WriteFile(dir.File("add.dat"), std::string("江苏*南京#苏州\n北京*北京\n"_gbk));
  }
  void StartEngine(sample::SampleDirectory& directory, Pacing pacing) {
    engine = CSearchEngine::Instance();
    Settings s;
    s.dataDir = dir.Path().string();
    s.searchBase = directory.BaseUrl();
    s.companyHost = directory.CompanyHost();
    s.pacing = pacing;
    engine->SetSettings(s);
    ASSERT_EQ(engine->Initialize(&start, &pause, &list, &province, &city, &dialog), 1);
    ASSERT_TRUE(engine->LoadRegions());
    engine->FillProvinceCombo();
  }
  void TearDown() override {
    CSearchEngine::Destroy();
    ProcessDatabaseSlot().reset();
  }

  TempDir dir;
  FakeButton start, pause;
  FakeList list;
  FakeCombo province, city;
  FakeDialog dialog;
  CSearchEngine* engine = nullptr;
};

TEST_F(HarvestTest, ACitySearchStoresExactlyTheDirectorysRecordsInQueueOrder) {
  sample::Options options;
  options.companiesPerSearch = 130;
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  StartEngine(directory, Pacing::None());
  DoneWatch watch(engine);
  engine->SetListener(&watch);

  province.SetCurSel(province.Find(std::string("江苏"_gbk)));
  engine->OnProvinceChanged();
  city.SetCurSel(city.Find(std::string("南京"_gbk)));
  dialog.keyword = std::string("手机"_gbk);
  ASSERT_EQ(engine->OnStartClicked(), StartOutcome::Started);
  ASSERT_TRUE(watch.WaitDone(120s));
  engine->StopKeepingRecords();

  const auto expected =
      directory.ExpectedRecords({std::string("手机"_gbk), std::string("江苏"_gbk), std::string("南京"_gbk)});
  ASSERT_EQ(expected.size(), 130u);
  EXPECT_EQ(engine->collectedRecords, expected);
  EXPECT_EQ(StoredRows(dir.File("data.mdb")), 130);
  EXPECT_EQ(dialog.Posted(), 130);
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

  std::mt19937 rng(12345);
  auto pauseFor = [&](int maxMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (maxMs + 1)));
  };
  const char* keywords[] = {"a", "b b", "c_d"};
  long delivered = 0;
  for (int i = 0; i < cycles; ++i) {
    dialog.keyword = keywords[rng() % 3];
    province.SetCurSel(static_cast<int>(rng() % 3));
    engine->OnProvinceChanged();
    ASSERT_EQ(engine->OnStartClicked(), StartOutcome::Started);
    const int steps = static_cast<int>(rng() % 6);
    for (int s = 0; s < steps; ++s) {
      pauseFor(40);
      switch (rng() % 3) {
        case 0:
          engine->TogglePause();
          break;
        default:
          engine->DeliverPending();
          break;
      }
    }
    pauseFor(60);
    ASSERT_EQ(engine->OnStartClicked(), StartOutcome::Stopped);
    // Notifications that arrive after the stop deliver nothing.
    engine->DeliverPending();
    std::set<std::string> companies;
    for (const auto& r : engine->collectedRecords) companies.insert(r.company);
    ASSERT_EQ(companies.size(), engine->collectedRecords.size()) << "a record delivered twice";
    delivered += static_cast<long>(engine->collectedRecords.size());
    ASSERT_EQ(start.text, std::string("开始搜索"_gbk));
    ASSERT_FALSE(pause.enabled);
  }
  const int stored = StoredRows(dir.File("data.mdb"));
  EXPECT_LE(delivered, stored);
  std::printf("cycles %d, records delivered %ld, rows stored %d, notifications %d\n", cycles, delivered,
              stored, dialog.Posted());
}

}  // namespace
