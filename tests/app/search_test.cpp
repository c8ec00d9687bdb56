// The main window driving real searches against the in-process sample
// directory: the list, the count, the store, pause, stop and restart, the
// export and a search that goes on while the window is in the tray.
#include <sqlite3.h>
#include <QDir>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "app/gbk_text.h"
#include "app_test_support.h"
#include "tools/sample_directory.h"

namespace nalvex::apptest {
namespace {

class SearchTest : public DirectoryWindowTest {
 protected:
  QString CountText(int n) const { return QString("当前已搜集%1条记录").arg(n); }
  // n records counted; the line shows the count, or the end of a search
  // of n records.
  bool WaitForCount(int n) {
    return WaitFor([&] { return window->RecordCount() >= n; }) && window->RecordCount() == n &&
           (CountLabel()->text() == CountText(n) || CountLabel()->text() == FinishedText(n));
  }
  static QString FinishedText(int n) { return QString("搜索完成，共 %1 条").arg(n); }
  // The search ended by itself: the line says so, the buttons are idle.
  bool WaitForFinish(int n) {
    return WaitFor([&] { return !window->Engine()->IsRunning(); }) && CountLabel()->text() == FinishedText(n) &&
           StartButton()->text() == QString("开始搜索") && !PauseButton()->isEnabled();
  }
  // The list as the user reads it, top row first.
  QList<QStringList> ListRows() const {
    QList<QStringList> rows;
    QTreeWidget* list = List();
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < 9; ++c) cells << list->topLevelItem(r)->text(c);
      rows << cells;
    }
    return rows;
  }
  static QStringList Row(const ContactRecord& r) {
    using app::FromGbk;
    return {FromGbk(r.company),       FromGbk(r.mobile),  FromGbk(r.person),
            // No contact person: no sex.
            r.person.find_first_not_of(" \t\r\n") == std::string::npos ? "" : r.sex == 1 ? "男" : "女",
            FromGbk(r.job),     FromGbk(r.fax),
            FromGbk(r.capital),       FromGbk(r.regTime), FromGbk(r.address)};
  }

};

TEST_F(SearchTest, KeywordSearchFillsTheListTheCountAndTheStore) {
  Open(DirectorySettings());
  const auto expected = directory->ExpectedRecords({Gbk("阀门"), "", ""});
  ASSERT_EQ(expected.size(), 45u);

  Keyword()->setText("阀门");
  StartButton()->click();
  EXPECT_EQ(StartButton()->text(), QString("停止"));
  EXPECT_TRUE(PauseButton()->isEnabled());
  EXPECT_EQ(PauseButton()->text(), QString("暂停"));
  // Paused and resumed before any event of the workers is handled.
  PauseButton()->click();
  EXPECT_EQ(PauseButton()->text(), QString("继续"));
  EXPECT_TRUE(window->Engine()->IsPaused());
  PauseButton()->click();
  EXPECT_EQ(PauseButton()->text(), QString("暂停"));
  EXPECT_FALSE(window->Engine()->IsPaused());

  ASSERT_TRUE(WaitForCount(45)) << CountLabel()->text().toStdString();
  // The search ends by itself: buttons idle, the line says so.
  ASSERT_TRUE(WaitForFinish(45)) << CountLabel()->text().toStdString();
  EXPECT_EQ(PauseButton()->text(), QString("暂停搜索"));
  EXPECT_EQ(window->Engine()->CollectedRecords(), expected);
  // Newest on top, every column from its field; the sexes are mixed.
  QList<QStringList> want;
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) want << Row(*it);
  EXPECT_EQ(ListRows(), want);
  EXPECT_EQ(StoredRowCount(dataDir / "data.mdb"), 45);
  EXPECT_EQ(List()->topLevelItemCount(), 45);

  // A new search starts afresh; the line keeps the last words until its
  // first record comes.
  Keyword()->setText("水泵");
  StartButton()->click();
  EXPECT_EQ(StartButton()->text(), QString("停止"));
  EXPECT_EQ(CountLabel()->text(), FinishedText(45));
  ASSERT_TRUE(WaitForFinish(45)) << CountLabel()->text().toStdString();
  EXPECT_EQ(StoredRowCount(dataDir / "data.mdb"), 90);
}

// A search whose contact pages partly fail ends all the same, and the line
// says what is missing as nalvex-cli's summary says it: how many companies,
// by reason, and the retries made (the program's three, here with short
// pauses).
TEST_F(SearchTest, ASearchWithFailedContactPagesEndsSayingWhatIsMissing) {
  sample::Faults flaky;
  flaky.contactErrorShare = 0.2;
  directory->SetFaults(flaky);
  std::map<int, int> failing;
  for (const ListingEntry& e : directory->ExpectedEntries({Gbk("阀门"), "", ""}))
    if (const int status = directory->ContactErrorStatus(e.contactUrl)) ++failing[status];
  ASSERT_GT(failing[404], 0);
  ASSERT_GT(failing[500], 0);
  ProgramSettings settings = DirectorySettings();
  settings.retry.tries = 3;
  settings.retry.firstPause = std::chrono::milliseconds(10);
  Open(settings);
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(WaitFor([&] { return CountLabel()->text().startsWith("搜索完成"); }))
      << CountLabel()->text().toStdString();
  const std::int64_t stored = StoredRowCount(dataDir / "data.mdb");
  ASSERT_EQ(stored, 45 - failing[404] - failing[500]);
  EXPECT_EQ(CountLabel()->text(),
            QString("搜索完成，共 %1 条；缺失：%2 家公司的联系页无法读取：404 %3 家，500 %4 家（已重试 3 次）")
                .arg(stored)
                .arg(45 - stored)
                .arg(failing[404])
                .arg(failing[500]));
  EXPECT_EQ(StartButton()->text(), QString("开始搜索"));
  EXPECT_FALSE(PauseButton()->isEnabled());
}

TEST_F(SearchTest, StopWhilePausedKeepsTheResumeCaptionUntilTheNextStart) {
  sample::Faults slow;
  slow.delayMs = 50;
  directory->SetFaults(slow);
  Open(DirectorySettings());
  Keyword()->setText("阀门");
  StartButton()->click();
  PauseButton()->click();
  EXPECT_EQ(PauseButton()->text(), QString("继续"));
  StartButton()->click();  // stop while paused: both workers end
  EXPECT_FALSE(window->Engine()->IsRunning());
  EXPECT_EQ(StartButton()->text(), QString("开始搜索"));
  EXPECT_FALSE(PauseButton()->isEnabled());
  EXPECT_EQ(PauseButton()->text(), QString("继续"));  // kept until the next start
  StartButton()->click();
  EXPECT_EQ(PauseButton()->text(), QString("暂停"));
  EXPECT_TRUE(PauseButton()->isEnabled());
  EXPECT_FALSE(window->Engine()->IsPaused());
}

TEST_F(SearchTest, TheChosenProvinceAndCityNarrowTheSearch) {
  struct Case {
    const char* province;
    const char* city;  // "" = 所有城市
  };
  const Case cases[] = {{"江苏", ""}, {"江苏", "苏州"}, {"北京", "北京"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.province) + "/" + c.city);
    Open(DirectorySettings());
    Choose(ProvinceCombo(), c.province);
    if (*c.city) Choose(CityCombo(), c.city);
    const sample::SearchKey key{Gbk("轴承"), Gbk(c.province), *c.city ? Gbk(c.city) : std::string()};
    const auto expected = directory->ExpectedRecords(key);
    ASSERT_EQ(expected.size(), 45u);

    Keyword()->setText("轴承");
    StartButton()->click();
    ASSERT_TRUE(WaitForCount(45));
    EXPECT_EQ(window->Engine()->CollectedRecords(), expected);
    const std::string firstPage = directory->SearchUrl(key, 1);
    bool asked = false;
    for (const auto& r : directory->Requests())
      asked = asked || (!r.target.empty() && firstPage.ends_with(r.target));
    EXPECT_TRUE(asked) << firstPage;
    window.reset();
  }
}

TEST_F(SearchTest, AStopKeepsTheCountUntilTheNextSearchCountsAfresh) {
  sample::Faults slow;
  slow.delayMs = 50;
  directory->SetFaults(slow);
  Open(DirectorySettings());
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(WaitFor([&] { return window->RecordCount() >= 3; }));
  StartButton()->click();  // stop mid-search
  // The notifications the workers posted before they ended are handled
  // before the user can press the button again; each counts a stored record.
  QCoreApplication::sendPostedEvents();
  const int shown = window->RecordCount();
  ASSERT_LT(shown, 45);
  EXPECT_EQ(CountLabel()->text(), CountText(shown));
  EXPECT_EQ(StoredRowCount(dataDir / "data.mdb"), shown);
  EXPECT_EQ(StartButton()->text(), QString("开始搜索"));
  EXPECT_FALSE(PauseButton()->isEnabled());

  directory->SetFaults({});
  const auto expected = directory->ExpectedRecords({Gbk("水泵"), "", ""});
  Keyword()->setText("水泵");
  StartButton()->click();
  // The list and the collected records start empty; the label keeps the
  // last search's count until a record of this one arrives.
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_TRUE(window->Engine()->CollectedRecords().empty());
  EXPECT_EQ(CountLabel()->text(), CountText(shown));
  ASSERT_TRUE(WaitForCount(45)) << CountLabel()->text().toStdString();
  EXPECT_EQ(window->Engine()->CollectedRecords(), expected);
  EXPECT_EQ(List()->topLevelItemCount(), 45);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(SearchTest, ExportsThroughTheChosenFileAndKeepsTheCurrentDirectory) {
  Open(DirectorySettings());
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(WaitForCount(45));
  const auto& records = window->Engine()->CollectedRecords();

  const QString saved = QDir::currentPath();
  const std::filesystem::path elsewhere = dataDir / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  struct Case {
    const char* name;  // UTF-8 file name in the data folder; "" = cancelled
    bool written;
  };
  // (The upper-case name differs by more than its case: Windows' file names
  // ignore case, and 名录.csv is there by then.)
  const Case cases[] = {{"名录.csv", true}, {"名录.txt", true}, {"另一名录.CSV", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dataDir / std::filesystem::u8path(c.name);
    // The dialog leaves the process in another folder, as a file dialog may.
    exportWanderTo = QString::fromStdString(elsewhere.string());
    exportChoice = *c.name ? QString::fromStdString(file.string()) : QString();
    ExportButton()->click();
    EXPECT_EQ(QDir::currentPath(), saved);
    if (!*c.name) continue;
    ASSERT_EQ(std::filesystem::exists(file), c.written);
    if (!c.written) continue;
    const QString text = app::FromGbk(ReadFile(file));
    QStringList lines = text.split("\r\n");
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    ASSERT_EQ(lines.size(), 46);
    int at = 0;
    for (const char* title :
         {"公司", "手机号码", "姓名", "性别", "职位", "传真", "注册资金", "注册时间", "地址"}) {
      at = lines[0].indexOf(QString::fromUtf8(title), at);
      EXPECT_GE(at, 0) << title;
    }
    for (int k = 0; k < 45; ++k) EXPECT_TRUE(lines[k + 1].contains(app::FromGbk(records[k].company))) << k;
  }
}

// A store that refuses two of the records (a trigger standing in for any
// refusal): the window still shows and counts them, marks their rows and
// says it once, naming the store and the reason.
TEST_F(SearchTest, RecordsTheStoreRefusedAreShownCountedMarkedAndSaidOnce) {
  const std::vector<ContactRecord> truth = directory->ExpectedRecords({Gbk("阀门"), "", ""});
  ASSERT_GE(truth.size(), 45u);
  const QString refusedA = app::FromGbk(truth[3].company), refusedB = app::FromGbk(truth[30].company);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dataDir / "data.mdb").string().c_str(), &db), SQLITE_OK);
    const std::string sql = "CREATE TRIGGER refuse BEFORE INSERT ON data WHEN NEW.CAMPANY IN ('" +
                            refusedA.toStdString() + "', '" + refusedB.toStdString() +
                            "') BEGIN SELECT RAISE(ABORT, 'refused for the test'); END";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  Open(DirectorySettings());
  Keyword()->setText("阀门");
  StartButton()->click();
  // All 45 shown and counted; the end of the search tells the 43 stored
  // and the two missing.
  ASSERT_TRUE(WaitFor([&] { return !window->Engine()->IsRunning(); }));
  EXPECT_EQ(CountLabel()->text(), QString("搜索完成，共 43 条；缺失：2 家公司的记录被数据库拒收"));
  EXPECT_EQ(CountLabel()->toolTip(), CountLabel()->text()) << "the whole line, however wide";
  EXPECT_EQ(window->RecordCount(), 45);
  ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }));
  QTest::qWait(100);  // any further message would come now

  EXPECT_EQ(StoredRowCount(dataDir / "data.mdb"), 43);
  ASSERT_EQ(messages.size(), 1) << messages.join("\n").toStdString();
  EXPECT_TRUE(messages[0].contains(QString::fromStdString((dataDir / "data.mdb").string())))
      << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains("refused for the test")) << messages[0].toStdString();
  QTreeWidget* list = List();
  ASSERT_EQ(list->topLevelItemCount(), 45);
  const QColor normal = list->topLevelItem(0)->text(0) == refusedA
                            ? list->topLevelItem(1)->foreground(0).color()
                            : list->topLevelItem(0)->foreground(0).color();
  int marked = 0;
  for (int r = 0; r < list->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = list->topLevelItem(r);
    const bool refused = item->text(0) == refusedA || item->text(0) == refusedB;
    SCOPED_TRACE(item->text(0).toStdString());
    EXPECT_EQ(item->foreground(0).color() != normal, refused);
    EXPECT_EQ(item->toolTip(0).contains("refused for the test"), refused);
    marked += item->foreground(0).color() != normal;
  }
  EXPECT_EQ(marked, 2);
}

TEST_F(SearchTest, AnExportThatCannotBeWrittenSaysSoAndKeepsTheOldFile) {
  Open(DirectorySettings());
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(WaitForCount(45));
  // A folder that is not there, and a name no export format has.
  const std::filesystem::path missing = dataDir / "no-such-folder" / "名录.csv";
  const std::filesystem::path unknown = dataDir / "名录.doc";
  std::ofstream(unknown) << "old";
  for (const std::filesystem::path& file : {missing, unknown}) {
    SCOPED_TRACE(file.string());
    messages.clear();
    exportChoice = QString::fromStdString(file.string());
    ExportButton()->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("导出失败")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QString::fromStdString(file.string()))) << messages[0].toStdString();
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(ReadFile(unknown), "old");
}

TEST_F(SearchTest, TheSearchGoesOnWhileTheWindowIsInTheTray) {
  sample::Faults slow;
  slow.delayMs = 50;
  directory->SetFaults(slow);
  trayAvailable = true;
  auto& w = Open(DirectorySettings());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  Keyword()->setText("阀门");
  StartButton()->click();
  w.showMinimized();
  ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }));
  const int before = w.RecordCount();
  ASSERT_LT(before, 45);
  ASSERT_TRUE(WaitForCount(45));
  EXPECT_FALSE(w.isVisible());
  emit w.TrayIcon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(List()->topLevelItemCount(), 45);
}

TEST_F(SearchTest, ClosingTheWindowEndsARunningSearch) {
  sample::Faults slow;
  slow.delayMs = 50;
  directory->SetFaults(slow);
  Open(DirectorySettings());
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(WaitFor([&] { return window->RecordCount() >= 1; }));
  window.reset();  // joins the workers before the engine goes
  const auto requests = directory->GetCounters().requests;
  const auto stored = StoredRowCount(dataDir / "data.mdb");
  EXPECT_LT(stored, 45);
  QTest::qWait(300);
  EXPECT_EQ(directory->GetCounters().requests, requests);
  EXPECT_EQ(StoredRowCount(dataDir / "data.mdb"), stored);
}

// Every search runs as a job in data.mdb: one the window did not finish
// (closed mid-search, as after a crash) is offered once at the next start;
// no leaves it as it is, yes continues it where it stopped, each company
// stored once.
TEST_F(SearchTest, AnUnfinishedSearchIsOfferedAtStartAndContinuedOnYes) {
  sample::Faults slow;
  slow.delayMs = 50;
  directory->SetFaults(slow);
  Open(DirectorySettings()).show();
  ASSERT_TRUE(WaitFor([&] { return true; }));
  EXPECT_TRUE(questions.empty()) << "nothing to continue in a new store";
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(WaitFor([&] { return window->RecordCount() >= 3; }));
  window.reset();
  const std::int64_t stored = StoredRowCount(dataDir / "data.mdb");
  ASSERT_LT(stored, 45);
  const QString question =
      QString("上次的搜索没有完成（关键字：阀门，已采集 %1 条记录）。是否继续？").arg(stored);

  answerYes = false;
  Open(DirectorySettings()).show();
  ASSERT_TRUE(WaitFor([&] { return questions.size() == 1; }));
  EXPECT_EQ(questions[0], question);
  QTest::qWait(200);
  EXPECT_EQ(StartButton()->text(), QString("开始搜索"));
  EXPECT_EQ(StoredRowCount(dataDir / "data.mdb"), stored);
  window.reset();

  directory->SetFaults({});
  answerYes = true;
  Open(DirectorySettings()).show();
  ASSERT_TRUE(WaitFor([&] { return questions.size() == 2; }));
  EXPECT_EQ(questions[1], question);
  EXPECT_EQ(StartButton()->text(), QString("停止"));
  // The keyword box shows the search, the count goes on from the records
  // it holds.
  EXPECT_EQ(Keyword()->text(), QString("阀门"));
  EXPECT_EQ(window->RecordCount(), stored);
  EXPECT_EQ(CountLabel()->text(), CountText(static_cast<int>(stored)));
  // The rest of the search comes in as in any search.
  ASSERT_TRUE(WaitFor([&] { return StoredRowCount(dataDir / "data.mdb") == 45; }));
  ASSERT_TRUE(WaitForFinish(45)) << CountLabel()->text().toStdString();
  EXPECT_EQ(window->RecordCount(), 45);
  QTest::qWait(200);
  EXPECT_EQ(StoredRowCount(dataDir / "data.mdb"), 45) << "each company once";
  window.reset();

  Open(DirectorySettings()).show();
  QTest::qWait(200);
  EXPECT_EQ(questions.size(), 2) << "a finished search is not offered";
}

}  // namespace
}  // namespace nalvex::apptest
