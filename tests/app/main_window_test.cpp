// The main window as an office user meets it, against the in-process sample
// directory: the list stays at the end of a search; the same search again
// offers to continue the unfinished job, and to skip the companies the store
// holds; Esc and the close box ask during a search; the boxes and the line
// under the list follow the job's current search; a job's pace stays with
// the job; a directory out of reach at the start is said at once and leaves
// no job behind; the job manager retries what a finished job misses; and a
// job's state reads the same in the window and in nalvex-cli jobs.
#include <QProcess>
#include <QProgressBar>
#include <QTableWidget>
#include <QTest>

#include "app/new_job_dlg.h"
#include "app/window_pace.h"
#include "app_test_support.h"
#include "jobs/job_directory.h"
#include "tools/sample_directory.h"

namespace nalvex::apptest {
namespace {

using namespace std::chrono_literals;

class MainWindowTest : public DirectoryWindowTest {
 protected:
  // A slow directory, so that a search can be caught under way.
  void Slow(int ms = 40) {
    sample::Faults slow;
    slow.delayMs = ms;
    directory->SetFaults(slow);
  }
  // Starts a quick search of keyword and stops it once it holds some
  // records; the job it made.
  std::int64_t StartAndStop(const char* keyword) {
    Keyword()->setText(keyword);
    StartButton()->click();
    EXPECT_TRUE(window->Engine()->IsRunning());
    const std::int64_t job = window->Engine()->JobId();
    EXPECT_TRUE(WaitFor([&] { return window->RecordCount() >= 3; }));
    StartButton()->click();
    EXPECT_FALSE(window->Engine()->IsRunning());
    return job;
  }
  std::vector<JobListing> Listed() {
    const Result<std::vector<JobListing>> l = window->Jobs()->ListJobs();
    EXPECT_TRUE(l.ok()) << l.status.reason;
    return l.ok() ? l.value : std::vector<JobListing>{};
  }
  // The run ended by itself (a new run keeps the last line until its
  // first record).
  bool Finished() { return !window->Engine()->IsRunning() && CountLabel()->text().startsWith("搜索完成"); }
};

TEST_F(MainWindowTest, TheEndOfASearchLeavesTheListAsItIs) {
  Open(DirectorySettings());
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(WaitFor([&] { return Finished(); })) << CountLabel()->text().toStdString();
  EXPECT_EQ(CountLabel()->text(), QString("搜索完成，共 45 条"));
  EXPECT_EQ(List()->topLevelItemCount(), 45);
  EXPECT_FALSE(window->ProgressBar()->isVisible());

  // A list at its limit stays too when the end brings nothing new; only a
  // new record makes room.
  std::vector<ContactRecord> many(300);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].company = Gbk("公司") + std::to_string(i);
  List()->clear();
  window->ShowRecords(many);
  ASSERT_EQ(List()->topLevelItemCount(), 300);
  window->OnRecordAdded();  // what the end of a run delivers: nothing
  EXPECT_EQ(List()->topLevelItemCount(), 300);
  window->ShowRecords({many[0]});
  EXPECT_EQ(List()->topLevelItemCount(), 1);
}

TEST_F(MainWindowTest, TheSameSearchAgainOffersToContinueOrToSkipWhatIsStored) {
  Slow();
  Open(DirectorySettings());
  struct Case {
    const char* name;
    std::deque<bool> answers;  // continue?, then skip?
    bool sameJob;
    bool skipKnown;
    int questions;
  };
  const Case cases[] = {
      {"continued", {true}, true, false, 1},
      {"new_job_skipping_known", {false, true}, false, true, 2},
      {"new_job_fetching_again", {false, false}, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t stopped = StartAndStop("阀门");
    questions.clear();
    answers = c.answers;
    StartButton()->click();
    ASSERT_TRUE(window->Engine()->IsRunning());
    ASSERT_EQ(questions.size(), c.questions) << questions.join("|").toStdString();
    EXPECT_TRUE(questions[0].contains("没有完成的任务")) << questions[0].toStdString();
    if (c.questions > 1) {
      EXPECT_TRUE(questions[1].contains("跳过已采集过的公司")) << questions[1].toStdString();
    }
    EXPECT_EQ(window->Engine()->JobId() == stopped, c.sameJob);
    const Result<std::optional<Job>> job = window->Jobs()->FindJobById(window->Engine()->JobId());
    ASSERT_TRUE(job.ok() && job.value);
    EXPECT_EQ(job.value->skipKnown, c.skipKnown);
    // Each case ends with its job finished, so the next one starts afresh.
    ASSERT_TRUE(WaitFor([&] { return Finished(); })) << CountLabel()->text().toStdString();
  }
  // Skipping the store's companies (the default answer, yes) fetches
  // none of them again.
  questions.clear();
  answers = {false, true};
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_EQ(questions.size(), 2);
  EXPECT_TRUE(questions[1].contains("跳过已采集过的公司")) << questions[1].toStdString();
  ASSERT_TRUE(WaitFor([&] { return Finished(); }));
  // Nothing fetched again: every company of it was stored already.
  const Result<JobProgress> p = window->Jobs()->Progress(window->Engine()->JobId());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value.entriesHarvested, 0);
  EXPECT_EQ(p.value.entriesKnown, 45);
}

TEST_F(MainWindowTest, EscOrTheCloseBoxAsksDuringASearch) {
  Slow();
  Open(DirectorySettings()).show();
  // Idle: no question.
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_TRUE(questions.isEmpty());
  EXPECT_FALSE(window->isVisible());
  window->show();

  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(WaitFor([&] { return window->RecordCount() >= 2; }));
  const std::int64_t job = window->Engine()->JobId();
  // No: the window stays and the search goes on, for Esc and the close box alike.
  answerYes = false;
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(window->close());
  ASSERT_EQ(questions.size(), 2);
  EXPECT_TRUE(questions[0].contains("以后可以在“任务”中继续")) << questions[0].toStdString();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->Engine()->IsRunning());
  // Yes: stopped, the job left unfinished in the store to be continued.
  answerYes = true;
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->Engine()->IsRunning());
  const Result<JobProgress> p = window->Jobs()->Progress(job);
  ASSERT_TRUE(p.ok());
  EXPECT_NE(p.value.state, JobState::Finished);
  EXPECT_GT(p.value.recordsStored, 0);
}

TEST_F(MainWindowTest, TheBoxesAndTheLineUnderTheListFollowTheJobsSearch) {
  Slow(15);
  Open(DirectorySettings()).show();
  const std::vector<SearchRequest> searches = {{Gbk("阀门"), Gbk("江苏"), Gbk("南京")},
                                               {Gbk("水泵"), Gbk("江苏"), Gbk("苏州")}};
  ASSERT_TRUE(window->StartNewJob(NewJob{"两个搜索", searches, false}));
  EXPECT_EQ(Keyword()->text(), QString("阀门"));
  EXPECT_EQ(CityCombo()->currentText(), QString("南京"));
  EXPECT_TRUE(window->ProgressBar()->isVisible());
  // Read off the UI thread, shown once read.
  EXPECT_TRUE(WaitFor([&] {
    return window->SearchLabel()->text().startsWith("正在采集：关键字 阀门，省份 江苏，城市 南京（第 1/2 个搜索）　剩余");
  })) << window->SearchLabel()->text().toStdString();
  // The second search under way: the boxes show it, not the one started.
  ASSERT_TRUE(WaitFor([&] {
    window->UpdatePace();
    return Keyword()->text() == "水泵" && window->SearchLabel()->text().contains("水泵");
  })) << window->SearchLabel()->text().toStdString();
  EXPECT_EQ(ProvinceCombo()->currentText(), QString("江苏"));
  EXPECT_EQ(CityCombo()->currentText(), QString("苏州"));
  EXPECT_TRUE(window->SearchLabel()->text().startsWith("正在采集：关键字 水泵，省份 江苏，城市 苏州（第 2/2 个搜索）"))
      << window->SearchLabel()->text().toStdString();
  EXPECT_GE(window->ProgressBar()->value(), 400) << "one search of two done";
  // Some seconds in, the time left is reckoned from the pace so far.
  EXPECT_TRUE(WaitFor([&] {
    window->UpdatePace();
    return window->SearchLabel()->text().contains("剩余约 ");
  })) << window->SearchLabel()->text().toStdString();
  ASSERT_TRUE(WaitFor([&] { return Finished(); }));
  EXPECT_FALSE(window->ProgressBar()->isVisible());
}

TEST_F(MainWindowTest, AJobsPaceAndHoursStayWithTheJob) {
  Slow();
  Open(DirectorySettings());
  const int hour = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour;
  }();
  // Hours around now, so that the job fetches.
  const std::pair<int, int> around{(hour + 23) % 24, (hour + 2) % 24};
  const Settings own = app::ApplyPace({false, 600, around}, window->BaseSettings());
  ASSERT_TRUE(window->StartNewJob(NewJob{"夜班", {{Gbk("阀门"), "", ""}}, false}, &own));
  const std::int64_t job = window->Engine()->JobId();
  ASSERT_TRUE(WaitFor([&] { return window->RecordCount() >= 2; }));
  window->StopSearch();

  // A quick search afterwards runs at the start button's pace.
  Keyword()->setText("水泵");
  StartButton()->click();
  ASSERT_TRUE(window->Engine()->IsRunning());
  EXPECT_EQ(window->Engine()->GetSettings().maxRate, 0);
  EXPECT_FALSE(window->Engine()->GetSettings().hours.has_value());
  EXPECT_EQ(window->Engine()->GetSettings().pacingMode, PacingMode::Adaptive);
  window->StopSearch();

  // The pace of quick searches, changed in the window, reaches the next one
  // and no job.
  app::PaceChoice quick{true, 120, std::nullopt};
  window->SetSearchPace(quick);
  EXPECT_EQ(app::LoadSearchPace(window->SavedSettings()).maxRate, 120);
  EXPECT_TRUE(window->SearchLabel()->text().contains("每分钟至多 120 次")) << window->SearchLabel()->text().toStdString();

  // The job resumed goes on at its own pace.
  ASSERT_TRUE(window->ResumeJob(job));
  const Settings& run = window->Engine()->GetSettings();
  EXPECT_EQ(run.pacingMode, PacingMode::Normal);
  EXPECT_EQ(run.maxRate, 600);
  ASSERT_TRUE(run.hours.has_value());
  EXPECT_EQ(std::make_pair(run.hours->from, run.hours->to), around);
  window->StopSearch();
}

TEST_F(MainWindowTest, ADirectoryOutOfReachAtTheStartIsSaidAtOnceAndLeavesNoJob) {
  // TestSettings: a search base where nothing listens.
  Open(TestSettings());
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }, 30s));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains("无法访问名录 http://127.0.0.1:9")) << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains("请检查")) << messages[0].toStdString();
  EXPECT_FALSE(window->Engine()->IsRunning());
  EXPECT_EQ(StartButton()->text(), QString("开始搜索"));
  EXPECT_TRUE(Listed().empty()) << "no empty job left behind";
  EXPECT_TRUE(CountLabel()->text().contains("无法访问名录")) << CountLabel()->text().toStdString();
}

TEST_F(MainWindowTest, TheJobManagerRetriesWhatAFinishedJobMisses) {
  sample::Faults failing;
  failing.contactErrorShare = 0.2;
  directory->SetFaults(failing);
  Open(DirectorySettings()).show();
  ASSERT_TRUE(window->StartNewJob(NewJob{"有缺失", {{Gbk("阀门"), "", ""}}, false}));
  const std::int64_t job = window->Engine()->JobId();
  ASSERT_TRUE(WaitFor([&] { return Finished(); }));
  EXPECT_TRUE(CountLabel()->text().contains("缺失")) << CountLabel()->text().toStdString();
  window->OnJobsClicked();
  app::CJobManagerDlg& m = *window->JobManager();
  ASSERT_TRUE(m.Reload());
  EXPECT_EQ(JobCell(m, "有缺失", app::CJobManagerDlg::kState), QString("完成，有缺失"));
  ASSERT_TRUE(m.Select("有缺失"));
  EXPECT_EQ(m.ResumeButton()->text(), QString("重试缺失"));
  ASSERT_TRUE(m.ResumeButton()->isEnabled());

  directory->SetFaults({});
  m.ResumeButton()->click();
  ASSERT_TRUE(WaitFor([&] { return Finished(); })) << CountLabel()->text().toStdString();
  EXPECT_EQ(CountLabel()->text(), QString("搜索完成，共 45 条"));
  ASSERT_TRUE(m.Reload());
  EXPECT_EQ(JobCell(m, "有缺失", app::CJobManagerDlg::kState), QString("完成"));
  EXPECT_EQ(m.SelectedJob(), job);
  EXPECT_EQ(m.ResumeButton()->text(), QString("继续"));
  EXPECT_FALSE(m.ResumeButton()->isEnabled());

  // A double-click opens the job's details (through the opener when set).
  std::int64_t opened = 0;
  m.SetDetailsOpener([&](QWidget&, std::int64_t id) { opened = id; });
  emit m.Table()->cellDoubleClicked(0, 0);
  EXPECT_EQ(opened, job);
}

// The state column of the job manager and the line of `nalvex-cli jobs`
// for the same job at the same moment.
TEST_F(MainWindowTest, AJobsStateReadsTheSameInTheWindowAndInNalvexCliJobs) {
  Slow(100);
  Open(DirectorySettings()).show();
  window->OnJobsClicked();
  app::CJobManagerDlg& m = *window->JobManager();
  auto cliLine = [&]() -> QString {
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NALVEX_STORE", QString::fromStdString((dataDir / "data.mdb").string()));
    cli.setProcessEnvironment(env);
    cli.start(NALVEX_CLI_PATH, {"jobs"});
    EXPECT_TRUE(cli.waitForFinished(60000));
    for (const QString& line : QString::fromUtf8(cli.readAllStandardOutput()).split('\n'))
      if (line.startsWith("任务 比对：")) return line;
    return {};
  };
  // One search: its count of searches done moves only at its end.
  ASSERT_TRUE(window->StartNewJob(NewJob{"比对", {{Gbk("阀门"), "", ""}}, false}));
  ASSERT_TRUE(WaitFor([&] { return window->RecordCount() >= 2; }));
  struct Moment {
    const char* name;
    const char* state;
  };
  for (const Moment& at : {Moment{"running", "正在采集"}, Moment{"finished", "完成"}}) {
    SCOPED_TRACE(at.name);
    if (std::string(at.name) == "finished") {
      directory->SetFaults({});
      ASSERT_TRUE(WaitFor([&] { return Finished(); }));
    }
    ASSERT_TRUE(m.Reload());
    const QString line = cliLine();
    const QString state = JobCell(m, "比对", app::CJobManagerDlg::kState);
    const QString searches = JobCell(m, "比对", app::CJobManagerDlg::kProgress);
    EXPECT_EQ(state, QString(at.state));
    EXPECT_TRUE(line.contains("：搜索 " + searches + "，")) << line.toStdString() << " / " << searches.toStdString();
    EXPECT_TRUE(line.contains("，" + state + "，最近活动")) << line.toStdString() << " / " << state.toStdString();
  }
}

}  // namespace
}  // namespace nalvex::apptest
