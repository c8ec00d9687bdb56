// The window while the directory refuses the search: the counter line says
// when the search goes on, the pause button reads "继续" and resumes at once.
// The block events are given to the window's UI-thread handlers directly.
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "app_test_support.h"
#include "platform/local_time.h"
#include "tools/sample_directory.h"

namespace nalvex::apptest {
namespace {

class BlockWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    WriteRegions("北京*北京\n");
    CreateDatabase();
    sample::Options o;
    o.companiesPerSearch = 45;
    directory = std::make_unique<sample::SampleDirectory>(o);
    ASSERT_TRUE(directory->Start());
    // Slow pages keep the search running while the test looks.
    sample::Faults slow;
    slow.delayMs = 200;
    directory->SetFaults(slow);
    ProgramSettings s = TestSettings();
    s.searchBase = directory->BaseUrl();
    s.companyHost = directory->CompanyHost();
    Open(s);
    Keyword()->setText("阀门");
    StartButton()->click();
    ASSERT_TRUE(window->Engine()->IsRunning());
  }
  void TearDown() override {
    WindowTest::TearDown();
    directory.reset();
  }
  // A resume time and the text it reads as on this machine's clock.
  static std::chrono::system_clock::time_point At(int hour, int minute) {
    std::time_t now = std::time(nullptr);
    std::tm local = nalvex::platform::LocalTime(now);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 30;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
  }

  std::unique_ptr<sample::SampleDirectory> directory;
};

TEST_F(BlockWindowTest, TheCounterLineAndTheButtonTellOfTheBlockUntilTheSearchGoesOn) {
  const QString message = "名录暂时拒绝访问，搜索已暂停，将在 09:05 自动继续。";
  // The count and the notice, both on the counter line.
  const auto line = [&](const QString& notice) {
    return QString("当前已搜集%1条记录　").arg(window->RecordCount()) + notice;
  };
  window->OnSearchBlocked(At(9, 5));
  EXPECT_TRUE(window->ShowsBlock());
  EXPECT_EQ(CountLabel()->text(), line(message));
  EXPECT_EQ(PauseButton()->text(), QString("继续"));
  EXPECT_TRUE(PauseButton()->isEnabled());
  // Records fetched before the block still count, beside the message.
  const int before = window->RecordCount();
  window->OnRecordAdded();
  EXPECT_EQ(window->RecordCount(), before + 1);
  EXPECT_EQ(CountLabel()->text(), line(message));
  // The whole line can be read.
  EXPECT_LE(CountLabel()->fontMetrics().horizontalAdvance(CountLabel()->text()), CountLabel()->width());
  // A further block moves the time.
  window->OnSearchBlocked(At(23, 59));
  EXPECT_EQ(CountLabel()->text(), line("名录暂时拒绝访问，搜索已暂停，将在 23:59 自动继续。"));

  // The probe was good: back to the count and "暂停".
  window->OnSearchResumed();
  EXPECT_FALSE(window->ShowsBlock());
  EXPECT_EQ(PauseButton()->text(), QString("暂停"));
  EXPECT_EQ(CountLabel()->text(), QString("当前已搜集%1条记录").arg(window->RecordCount()));
  EXPECT_FALSE(window->Engine()->IsPaused());
}

TEST_F(BlockWindowTest, ContinuePressedDuringABlockResumesAtOnce) {
  window->OnSearchBlocked(At(9, 5));
  PauseButton()->click();
  EXPECT_FALSE(window->ShowsBlock());
  EXPECT_EQ(PauseButton()->text(), QString("暂停"));
  EXPECT_FALSE(window->Engine()->IsPaused());
  EXPECT_EQ(CountLabel()->text(), QString("当前已搜集%1条记录").arg(window->RecordCount()));
  // The button is the ordinary pause button again.
  PauseButton()->click();
  EXPECT_TRUE(window->Engine()->IsPaused());
  EXPECT_EQ(PauseButton()->text(), QString("继续"));
  // A resume notice after the user went on changes nothing.
  window->OnSearchResumed();
  EXPECT_EQ(PauseButton()->text(), QString("继续"));
  EXPECT_TRUE(window->Engine()->IsPaused());
}

TEST_F(BlockWindowTest, StoppingEndsTheBlockMessageAndLateNoticesAreIgnored) {
  window->OnSearchBlocked(At(9, 5));
  StartButton()->click();  // stop
  EXPECT_FALSE(window->Engine()->IsRunning());
  EXPECT_FALSE(window->ShowsBlock());
  EXPECT_EQ(CountLabel()->text(), QString("当前已搜集%1条记录").arg(window->RecordCount()));
  // A notice posted by a worker just before the stop arrives afterwards.
  window->OnSearchBlocked(At(10, 0));
  EXPECT_FALSE(window->ShowsBlock());
  EXPECT_EQ(CountLabel()->text(), QString("当前已搜集%1条记录").arg(window->RecordCount()));
}

}  // namespace
}  // namespace nalvex::apptest
