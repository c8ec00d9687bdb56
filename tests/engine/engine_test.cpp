// The engine's threads, run control, delivery and initialisation, driven
// through recording fakes of the window and a scripted directory.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/search_engine.h"
#include "engine_fakes.h"
#include "core/gbk.h"
#include "store/store_readback.h"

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

std::string ContactUrl(int id) { return "http://site" + std::to_string(id) + ".test/contact.htm"; }

std::string ContactPage(int id) {
  const std::string n = std::to_string(id);
  return G("<title>联系我们</title><dt>联系人：</dt><dd><a href=\"#\" onclick=\"return aliclick(this,'?tracelog=website_menu_contact')\">张"_gbk) +
         n + G("</a>先生（经理）</dd><li >电话：0571-"_gbk) + n + G("</li><li >移动电话：1390000000"_gbk) +
         n + G("</li><li >传真：0571-9</li><li >地址：杭州 西湖</li>"_gbk);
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

// Hears the crawl's end.
class CrawlWatch : public IEngineListener {
 public:
  void OnCrawlEnded() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
    }
    cv.notify_all();
  }
  void OnContactFailed() override { ++contactFailures; }
  bool WaitEnded() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, 60s, [&] { return ended; });
  }
  std::atomic<int> contactFailures{0};

 private:
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessDatabaseSlot().reset();
    MakeStore(dir.File("data.mdb"));
    engine = CSearchEngine::Instance();
    Settings s;
    s.dataDir = dir.Path().string();
    s.searchBase = kBase;
    s.companyHost = kHost;
    engine->SetSettings(s);  // the program's own pacing, recorded instead of slept
    engine->sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> lock(sleepMutex);
      sleeps.push_back(d.count());
    };
    engine->SetListener(&watch);
    ASSERT_EQ(engine->Initialize(&start, &pause, &list, &province, &city, &dialog), 1);
    source = new ScriptedSource;
    engine->webClient.reset(source);
  }
  void TearDown() override {
    CSearchEngine::Destroy();
    ProcessDatabaseSlot().reset();
  }

  std::string Page(int n, const std::string& refinement = "") {
    engine->SetRequest("k", "", "", 0);
    engine->BuildKeywordUrl();
    return engine->PageUrl(n, refinement);
  }
  void StartKeywordSearch() {
    dialog.keyword = "k";
    ASSERT_EQ(engine->OnStartClicked(), StartOutcome::Started);
  }
  std::vector<std::string> ResultPagesFetched() {
    std::vector<std::string> out;
    for (const auto& u : source->Fetched())
      if (u.rfind(kBase, 0) == 0) out.push_back(u.substr(kBase.size()));
    return out;
  }
  std::vector<long> CrawlerSleeps() {
    std::lock_guard<std::mutex> lock(sleepMutex);
    std::vector<long> out;
    for (long d : sleeps)
      if (d >= 500) out.push_back(d);
    return out;
  }

  TempDir dir;
  FakeButton start, pause;
  FakeList list;
  FakeCombo province, city;
  FakeDialog dialog;
  CrawlWatch watch;
  CSearchEngine* engine = nullptr;
  ScriptedSource* source = nullptr;  // owned by the engine
  std::mutex sleepMutex;
  std::vector<long> sleeps;
};

TEST_F(EngineTest, WalksRefinementsInOrderSkippingEmptyOnes) {
  auto& pages = source->pages;
  pages[Page(1)] = ResultPage({"_c-1", "_c-2", "_c-3"}, 9);
  pages[Page(1, "_c-1")] = ResultPage({}, 2, {1});
  pages[Page(2, "_c-1")] = ResultPage({}, 2, {2});
  pages[Page(1, "_c-2")] = ResultPage({}, 0);
  pages[Page(1, "_c-3")] = ResultPage({}, 3);  // pages without companies
  pages[Page(2, "_c-3")] = ResultPage({}, 3);
  pages[Page(3, "_c-3")] = ResultPage({}, 3);
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitEnded());
  const std::string p = "/company/k-k_p-", s = "_isCreditFlag-false_pageSize-40_n-y.html";
  EXPECT_EQ(ResultPagesFetched(),
            (std::vector<std::string>{p + "1" + s, p + "1_c-1" + s, p + "1_c-1" + s, p + "2_c-1" + s,
                                      p + "1_c-2" + s, p + "1_c-3" + s, p + "1_c-3" + s, p + "2_c-3" + s,
                                      p + "3_c-3" + s}));
  // 2000 ms after a page that yielded entries, 500 ms after any other.
  EXPECT_EQ(CrawlerSleeps(), (std::vector<long>{2000, 2000, 500, 500, 500}));
  engine->Stop();
}

TEST_F(EngineTest, CrawlEndsWhenAPageCountCannotBeRead) {
  source->pages[Page(1)] = ResultPage({"_c-1", "_c-2", "_c-3"}, 1);
  source->pages[Page(1, "_c-1")] = ResultPage({}, 1, {1});
  // _c-2's first page is missing: its count cannot be read.
  source->pages[Page(1, "_c-3")] = ResultPage({}, 1, {3});
  source->pages[ContactUrl(1)] = ContactPage(1);
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitEnded());
  const auto fetched = ResultPagesFetched();
  ASSERT_EQ(fetched.size(), 4u);
  EXPECT_NE(fetched[3].find("p-1_c-2_"), std::string::npos);
  // The entry already queued is still harvested.
  ASSERT_TRUE(dialog.WaitPosted(1));
  engine->Stop();
}

TEST_F(EngineTest, WithoutRefinementsTheUnrefinedPagesAreWalkedOnce) {
  source->pages[Page(1)] = ResultPage({}, 2, {1});
  source->pages[Page(2)] = ResultPage({}, 2, {2});
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitEnded());
  const std::string p = "/company/k-k_p-", s = "_isCreditFlag-false_pageSize-40_n-y.html";
  EXPECT_EQ(ResultPagesFetched(),
            (std::vector<std::string>{p + "1" + s, p + "1" + s, p + "1" + s, p + "2" + s}));
  engine->Stop();
}

TEST_F(EngineTest, HarvestsInQueueOrderAndDropsAFailingContactPage) {
  source->pages[Page(1)] = ResultPage({}, 1, {1, 2, 3});
  source->pages[ContactUrl(1)] = ContactPage(1);
  source->pages[ContactUrl(3)] = ContactPage(3);  // company 2's contact page answers 404
  StartKeywordSearch();
  ASSERT_TRUE(dialog.WaitPosted(2));
  ASSERT_TRUE(watch.WaitEnded());
  // The harvester has gone idle once the crawl has ended and the queue is empty.
  for (int i = 0; i < 600 && !engine->HarvesterIdle(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(engine->HarvesterIdle());
  engine->DeliverPending();
  EXPECT_EQ(engine->collectedRecords, (std::vector<ContactRecord>{ExpectedRecord(1), ExpectedRecord(3)}));
  EXPECT_EQ(dialog.Posted(), 2);
  EXPECT_EQ(watch.contactFailures.load(), 1);
  EXPECT_EQ(StoredCompanies(dir.File("data.mdb")),
            (std::vector<std::string>{G("公司1"_gbk), G("公司3"_gbk)}));
  // Newest on top; the list shows no telephone.
  ASSERT_EQ(list.rows.size(), 2u);
  EXPECT_EQ(list.rows[0],
            (std::vector<std::string>{G("公司3"_gbk), "13900000003", G("张3"_gbk), G("男"_gbk), G("经理"_gbk),
                                      "0571-9", G("3万"_gbk), "2001", G("杭州西湖"_gbk)}));
  engine->Stop();
}

TEST_F(EngineTest, PauseLetsTheFetchInHandFinish) {
  source->pages[Page(1)] = ResultPage({}, 1, {1, 2});
  source->pages[ContactUrl(1)] = ContactPage(1);
  source->pages[ContactUrl(2)] = ContactPage(2);
  source->Gate(ContactUrl(1));
  StartKeywordSearch();
  ASSERT_TRUE(source->WaitAtGate());
  engine->TogglePause();
  EXPECT_EQ(pause.text, G("继续"_gbk));
  source->Open(ContactUrl(1));
  // The pass in hand completes, record and notification included...
  ASSERT_TRUE(dialog.WaitPosted(1));
  // ...and the next one waits for the resume.
  std::this_thread::sleep_for(200ms);
  const auto fetched = source->Fetched();
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), ContactUrl(2)), 0);
  engine->TogglePause();
  EXPECT_EQ(pause.text, G("暂停"_gbk));
  ASSERT_TRUE(dialog.WaitPosted(2));
  engine->Stop();
}

TEST_F(EngineTest, StopWhilePausedEndsBothWorkers) {
  for (int n = 1; n <= 50; ++n) source->pages[Page(n)] = ResultPage({}, 50, {n});
  source->Gate(Page(3));
  StartKeywordSearch();
  ASSERT_TRUE(source->WaitAtGate());
  engine->TogglePause();  // takes effect after the page in hand
  source->Open(Page(3));
  engine->Stop();  // returns only once both workers have ended
  EXPECT_FALSE(engine->crawlerThread.joinable());
  EXPECT_FALSE(engine->harvesterThread.joinable());
  EXPECT_TRUE(engine->entryQueue.empty());
  EXPECT_TRUE(engine->pendingRecords.empty());
  EXPECT_EQ(start.text, G("开始搜索"_gbk));
  EXPECT_FALSE(pause.enabled);
  EXPECT_EQ(pause.text, G("继续"_gbk));  // kept until the next start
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
  EXPECT_EQ(pause.text, G("暂停"_gbk));
  EXPECT_TRUE(pause.enabled);
  engine->Stop();
}

TEST_F(EngineTest, StopAfterTheCrawlEndedWakesTheIdleHarvester) {
  source->pages[Page(1)] = ResultPage({}, 1);  // no companies at all
  StartKeywordSearch();
  ASSERT_TRUE(watch.WaitEnded());
  for (int i = 0; i < 600 && !engine->HarvesterIdle(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(engine->IsRunning());  // a finished crawl does not end the search
  engine->Stop();
  EXPECT_FALSE(engine->IsRunning());
  EXPECT_EQ(start.text, G("开始搜索"_gbk));
}

TEST_F(EngineTest, StopDiscardsUndeliveredRecordsButStopKeepingRecordsDeliversThem) {
  source->pages[Page(1)] = ResultPage({}, 1, {1, 2});
  source->pages[ContactUrl(1)] = ContactPage(1);
  source->pages[ContactUrl(2)] = ContactPage(2);
  StartKeywordSearch();
  ASSERT_TRUE(dialog.WaitPosted(2));
  engine->Stop();
  EXPECT_TRUE(engine->collectedRecords.empty());
  EXPECT_EQ(StoredCompanies(dir.File("data.mdb")).size(), 2u);  // already stored

  StartKeywordSearch();
  ASSERT_TRUE(dialog.WaitPosted(4));
  engine->StopKeepingRecords();
  EXPECT_EQ(engine->collectedRecords, (std::vector<ContactRecord>{ExpectedRecord(1), ExpectedRecord(2)}));
}

TEST_F(EngineTest, DeliveryEmptiesTheListAtThreeHundredRows) {
  for (int i = 0; i < 299; ++i) list.InsertItem("old");
  ContactRecord a = ExpectedRecord(1), b = ExpectedRecord(2), c = ExpectedRecord(3);
  b.sex = 0;
  c.sex = 7;
  engine->pendingRecords = {a, b, c};
  engine->DeliverPending();
  EXPECT_EQ(list.rows.size(), 302u);
  EXPECT_EQ(list.rows[0][3], G("女"_gbk));
  EXPECT_EQ(list.rows[1][3], G("女"_gbk));
  EXPECT_EQ(list.rows[2][3], G("男"_gbk));
  engine->pendingRecords = {a};
  engine->DeliverPending();
  EXPECT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(engine->collectedRecords.size(), 4u);
  EXPECT_EQ(engine->collectedRecords[1], b);  // arrival order
  engine->DeliverPending();                   // nothing pending: nothing changes
  EXPECT_EQ(list.rows.size(), 1u);
}

TEST_F(EngineTest, StartButtonRefusesAnEmptyKeywordAndStopsARunningSearch) {
  dialog.keyword = "";
  EXPECT_EQ(engine->OnStartClicked(), StartOutcome::Refused);
  EXPECT_EQ(dialog.messages, std::vector<std::string>{G("关键字不能为空！"_gbk)});
  EXPECT_FALSE(engine->IsRunning());

  dialog.keyword = "   ";  // blanks are a keyword
  ASSERT_EQ(engine->OnStartClicked(), StartOutcome::Started);
  EXPECT_EQ(engine->keyword, "   ");
  EXPECT_EQ(start.text, G("停止"_gbk));
  const int reads = dialog.keywordReads;
  EXPECT_EQ(engine->OnStartClicked(), StartOutcome::Stopped);
  EXPECT_EQ(dialog.keywordReads, reads);
  EXPECT_FALSE(engine->IsRunning());
}

TEST_F(EngineTest, StartClearsTheCollectedRecordsAndTheList) {
  engine->collectedRecords = {ExpectedRecord(1)};
  list.InsertItem("row");
  StartKeywordSearch();
  EXPECT_TRUE(engine->collectedRecords.empty());
  EXPECT_TRUE(list.rows.empty());
  engine->Stop();
}

TEST_F(EngineTest, AWorkerThatCannotStartLeavesTheEngineIdle) {
  int calls = 0;
  engine->threadFactory = [&](std::function<void()> f) {
    if (++calls == 2)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(f));
  };
  source->pages[Page(1)] = ResultPage({}, 1);
  dialog.keyword = "k";
  EXPECT_EQ(engine->OnStartClicked(), StartOutcome::Refused);
  ASSERT_EQ(dialog.messages.size(), 1u);
  EXPECT_FALSE(engine->IsRunning());
  EXPECT_FALSE(engine->crawlerThread.joinable());
  EXPECT_EQ(start.text, G("开始搜索"_gbk));
  EXPECT_FALSE(pause.enabled);
}

TEST_F(EngineTest, TeardownDuringASearchEndsTheWorkers) {
  engine->sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 100); };
  for (int n = 1; n <= 20; ++n) source->pages[Page(n)] = ResultPage({}, 20, {n});
  for (int n = 1; n <= 20; ++n) source->pages[ContactUrl(n)] = ContactPage(n);
  StartKeywordSearch();
  ASSERT_TRUE(dialog.WaitPosted(1));
  CSearchEngine::Destroy();  // stops first; the fakes outlive it
  engine = nullptr;
}

// ---- Region catalogue and the request the start button builds ----

class CatalogueTest : public EngineTest {
 protected:
  void Load(const std::string& utf8) {
    WriteFile(dir.File("add.dat"), *gbk::Utf8ToGbk(utf8));
    engine->provinces.clear();
    ASSERT_TRUE(engine->LoadRegions());
  }
  std::vector<std::string> CityTexts() {
    std::vector<std::string> out;
    for (const auto& i : city.items) out.push_back(i.text);
    return out;
  }
};

TEST_F(CatalogueTest, FileCases) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::pair<std::string, std::vector<std::string>>> provinces;
  } cases[] = {
      {"one city", "北京*北京", {{"北京", {"北京"}}}},
      {"empty pieces dropped", "江苏*南京#苏州##无锡#\n", {{"江苏", {"南京", "苏州", "无锡"}}}},
      {"windows line ends", "北京*北京\r\n上海*上海\r\n", {{"北京", {"北京"}}, {"上海", {"上海"}}}},
      {"no city", "上海*#\n", {{"上海", {}}}},
      {"stray carriage return kept", "A*b\rc\n", {{"A", {"b\rc"}}}},
      {"blanks are part of names", " A *b #c\n", {{" A ", {"b ", "c"}}}},
      {"pieces after a second star ignored", "A*b*c\n", {{"A", {"b"}}}},
      {"lines without two pieces skipped", "\nA\n*b\nB*c\n\n", {{"B", {"c"}}}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    Load(c.file);
    ASSERT_EQ(engine->provinces.size(), c.provinces.size()) << c.name;
    for (std::size_t i = 0; i < c.provinces.size(); ++i) {
      EXPECT_EQ(engine->provinces[i].name, *gbk::Utf8ToGbk(c.provinces[i].first)) << c.name;
      std::vector<std::string> cities;
      for (const auto& city : c.provinces[i].second) cities.push_back(*gbk::Utf8ToGbk(city));
      EXPECT_EQ(engine->provinces[i].cities, cities) << c.name;
    }
  }
}

TEST_F(CatalogueTest, MissingFileLeavesTheCatalogueEmpty) {
  EXPECT_FALSE(engine->LoadRegions());
  EXPECT_TRUE(engine->provinces.empty());
}

TEST_F(CatalogueTest, CombosFollowTheChosenProvince) {
  Load("江苏*南京#苏州#无锡\n上海*#\n");
  engine->FillProvinceCombo();
  ASSERT_EQ(province.items.size(), 3u);
  EXPECT_EQ(province.items[0].text, G("所有省份"_gbk));
  EXPECT_EQ(province.items[0].data, -1);
  EXPECT_EQ(province.items[1].data, 0);
  EXPECT_EQ(province.sel, 0);

  province.SetCurSel(1);
  engine->OnProvinceChanged();
  EXPECT_TRUE(city.enabled);
  EXPECT_EQ(city.sel, 0);
  EXPECT_EQ(CityTexts()[0], G("所有城市"_gbk));
  EXPECT_EQ(city.items.size(), 4u);
  // Sorted by the combo, yet each city keeps its index in the file.
  const int wuxi = city.Find(G("无锡"_gbk));
  ASSERT_GE(wuxi, 0);
  EXPECT_EQ(city.items[wuxi].data, 2);

  province.SetCurSel(2);  // a province without cities
  engine->OnProvinceChanged();
  EXPECT_EQ(CityTexts(), std::vector<std::string>{G("所有城市"_gbk)});

  province.SetCurSel(0);
  engine->OnProvinceChanged();
  EXPECT_TRUE(city.items.empty());
  EXPECT_FALSE(city.enabled);
  EXPECT_EQ(engine->FillCityCombo(5), 0);
  EXPECT_EQ(engine->FillCityCombo(-1), 0);
}

TEST_F(CatalogueTest, TheChosenRegionPicksTheUrlForm) {
  Load("江苏*南京#苏州\n");
  engine->FillProvinceCombo();
  dialog.keyword = G("手机"_gbk);
  struct Case {
    int provinceSel;
    const char* city;  // nullptr: "所有城市"
    std::int32_t mode;
    std::string suffix;
  } cases[] = {
      {0, nullptr, 0, "_isCreditFlag-false_pageSize-40_n-y.html"},
      {1, nullptr, 1, "_isCreditFlag-false_pageSize-40_province-%BD%AD%CB%D5_n-y.html"},
      {1, "南京", 2, "_city-%C4%CF%BE%A9_isCreditFlag-false_pageSize-40_province-%BD%AD%CB%D5_n-y.html"},
  };
  for (const auto& c : cases) {
    province.SetCurSel(c.provinceSel);
    engine->OnProvinceChanged();
    if (c.city) city.SetCurSel(city.Find(*gbk::Utf8ToGbk(c.city)));
    ASSERT_EQ(engine->OnStartClicked(), StartOutcome::Started);
    EXPECT_EQ(engine->mode, c.mode);
    EXPECT_EQ(engine->urlPrefix, kBase + "/company/k-%CA%D6%BB%FA_p-");
    EXPECT_EQ(engine->urlSuffix, c.suffix);
    engine->Stop();
  }
}

// ---- Initialisation ----

TEST(EngineInitialize, WithoutTheDatabaseNothingIsCreatedAndNoSearchStarts) {
  ProcessDatabaseSlot().reset();
  TempDir dir;  // no data.mdb in it
  FakeButton start, pause;
  FakeList list;
  FakeCombo province, city;
  FakeDialog dialog;
  CSearchEngine* engine = CSearchEngine::Instance();
  Settings s;
  s.dataDir = dir.Path().string();
  engine->SetSettings(s);
  EXPECT_EQ(engine->Initialize(&start, &pause, &list, &province, &city, &dialog), 0);
  EXPECT_EQ(engine->webClient, nullptr);
  EXPECT_EQ(engine->resumeEvent, nullptr);
  EXPECT_EQ(engine->entriesEvent, nullptr);
  EXPECT_FALSE(engine->CanSearch());
  EXPECT_EQ(engine->DatabasePath(), dir.File("data.mdb"));
  dialog.keyword = "k";
  EXPECT_EQ(engine->OnStartClicked(), StartOutcome::Refused);
  ASSERT_EQ(dialog.messages.size(), 1u);
  EXPECT_NE(dialog.messages[0].find(dir.File("data.mdb")), std::string::npos);
  EXPECT_NE(dialog.messages[0].find("init-db"), std::string::npos);
  EXPECT_FALSE(engine->IsRunning());
  CSearchEngine::Destroy();
}

}  // namespace
