// The pace of the window's runs against the in-process sample directory:
// the new-job dialog's choices reach the engine of the job's run and are
// kept as the next default (and for the start button's searches); a resumed
// job goes on at the pacing it keeps; the status line and the job manager
// tell a pace below normal, the hours waited for and the blocks; the job
// list is read off the UI thread, so a store locked by another program
// never holds the window.
#include <sqlite3.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <ctime>

#include "app/new_job_dlg.h"
#include "app/window_pace.h"
#include "app_test_support.h"
#include "platform/local_time.h"
#include "tools/sample_directory.h"

namespace nalvex::app {
bool operator==(const PaceChoice& a, const PaceChoice& b) {
  return a.adaptive == b.adaptive && a.maxRate == b.maxRate && a.hours == b.hours;
}
void PrintTo(const PaceChoice& p, std::ostream* os) {
  *os << (p.adaptive ? "adaptive" : "normal") << ", max " << p.maxRate << "/min, hours ";
  if (p.hours) {
    *os << p.hours->first << "-" << p.hours->second;
  } else {
    *os << "any";
  }
}
}  // namespace nalvex::app

namespace nalvex::apptest {
namespace {

using namespace std::chrono_literals;

int HourNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local = nalvex::platform::LocalTime(now);
  return local.tm_hour;
}

std::optional<std::pair<int, int>> Hours(int from, int to) { return std::make_pair(from, to); }

class WindowPaceTest : public DirectoryWindowTest {
 protected:
  app::CJobManagerDlg& OpenManager(const ProgramSettings& s) {
    Open(s).show();
    window->OnJobsClicked();
    return *window->JobManager();
  }
  app::CJobManagerDlg& OpenManager() { return OpenManager(DirectorySettings()); }
  QPushButton* ManagerButton(const char* name) const {
    return window->JobManager()->findChild<QPushButton*>(name);
  }
  // The new-job dialog answered with a job of one search and this pace;
  // `shown` gets the pace the dialog showed when it opened.
  void AnswerNewJob(const QString& name, const app::PaceChoice& pace, app::PaceChoice* shown = nullptr) {
    runDialog = [=](QDialog& d) {
      auto* dialog = dynamic_cast<app::CNewJobDlg*>(&d);
      EXPECT_NE(dialog, nullptr) << d.windowTitle().toStdString();
      if (dialog == nullptr) return int(QDialog::Rejected);
      if (shown != nullptr) *shown = dialog->Pace();
      dialog->findChild<QLineEdit*>("jobName")->setText(name);
      dialog->findChild<QPlainTextEdit*>("keywords")->setPlainText("阀门");
      EXPECT_TRUE(dialog->Tick("江苏", "南京"));
      // As the user sets the controls.
      dialog->findChild<QComboBox*>("pace")->setCurrentIndex(pace.adaptive ? 0 : 1);
      dialog->findChild<QSpinBox*>("maxRate")->setValue(pace.maxRate);
      dialog->findChild<QCheckBox*>("hours")->setChecked(pace.hours.has_value());
      if (pace.hours) {
        dialog->findChild<QSpinBox*>("hoursFrom")->setValue(pace.hours->first);
        dialog->findChild<QSpinBox*>("hoursTo")->setValue(pace.hours->second);
      }
      dialog->accept();
      EXPECT_TRUE(dialog->Problem().isEmpty()) << dialog->Problem().toStdString();
      return dialog->result();
    };
  }
  static std::optional<std::pair<int, int>> HoursOf(const Settings& s) {
    if (!s.hours) return std::nullopt;
    return std::make_pair(s.hours->from, s.hours->to);
  }
  app::PaceChoice Kept() { return app::LoadPaceChoice(window->SavedSettings()); }
  // The kept choices, as a fresh look at the settings file shows them.
  app::PaceChoice KeptInFile() const {
    QSettings file(QString::fromStdString((dataDir / "nalvex.ini").string()), QSettings::IniFormat);
    return app::LoadPaceChoice(file);
  }
};

TEST_F(WindowPaceTest, TheNewJobDialogsPaceReachesTheRunAndIsTheNextDefault) {
  const int h = HourNow();
  // Hours around now, so that the job fetches.
  const auto around = Hours((h + 23) % 24, (h + 2) % 24);
  struct Case {
    const char* job;
    app::PaceChoice pace;
    PacingMode mode;
    const char* kept;  // the pacing the job keeps in the store
  };
  const Case cases[] = {
      {"正常限速", {false, 600, around}, PacingMode::Normal, "normal"},
      {"自适应", {true, 0, std::nullopt}, PacingMode::Adaptive, "adaptive"},
      {"自适应限速", {true, 90, around}, PacingMode::Adaptive, "adaptive"},
  };
  sample::Faults slow;
  slow.delayMs = 30;
  directory->SetFaults(slow);
  app::CJobManagerDlg& m = OpenManager();
  app::PaceChoice before;  // the default at first: adaptive, no ceiling, any hour
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    app::PaceChoice shown{false, -1, std::nullopt};
    AnswerNewJob(c.job, c.pace, &shown);
    ManagerButton("newJob")->click();
    EXPECT_EQ(shown, before) << "the dialog opens at the kept choices";
    ASSERT_TRUE(window->Engine()->IsRunning());
    const Settings& run = window->Engine()->GetSettings();
    EXPECT_EQ(run.pacingMode, c.mode);
    EXPECT_EQ(run.maxRate, c.pace.maxRate);
    EXPECT_EQ(HoursOf(run), c.pace.hours);
    EXPECT_EQ(run.searchBase, directory->BaseUrl());
    EXPECT_EQ(KeptInFile(), c.pace);
    const Result<JobDirectory> kept = window->Jobs()->JobDirectoryOf(window->Engine()->JobId());
    ASSERT_TRUE(kept.ok()) << kept.status.reason;
    EXPECT_EQ(kept.value.pacing, c.kept);
    EXPECT_EQ(kept.value.searchBase, directory->BaseUrl());
    ASSERT_TRUE(WaitFor([&] { return window->RecordCount() >= 1; })) << "the hours let it fetch";
    ASSERT_TRUE(m.Reload());
    EXPECT_EQ(JobCell(m, c.job, app::CJobManagerDlg::kName), QString(c.job)) << "listed, and selected";
    EXPECT_EQ(m.SelectedJob(), window->Engine()->JobId());
    ManagerButton("stop")->click();
    ASSERT_FALSE(window->Engine()->IsRunning());
    before = c.pace;
  }
  // The start button's search runs at the kept pace too.
  Keyword()->setText("水泵");
  StartButton()->click();
  ASSERT_TRUE(window->Engine()->IsRunning());
  EXPECT_EQ(window->Engine()->GetSettings().pacingMode, PacingMode::Adaptive);
  EXPECT_EQ(window->Engine()->GetSettings().maxRate, 90);
  EXPECT_EQ(HoursOf(window->Engine()->GetSettings()), around);
  // A dialog cancelled keeps nothing.
  runDialog = [](QDialog& d) {
    dynamic_cast<app::CNewJobDlg&>(d).findChild<QSpinBox*>("maxRate")->setValue(5);
    return int(QDialog::Rejected);
  };
  StartButton()->click();  // stop
  ManagerButton("newJob")->click();
  EXPECT_EQ(KeptInFile(), cases[2].pace);
}

TEST_F(WindowPaceTest, AResumedJobGoesOnAtThePacingItKeeps) {
  Open(DirectorySettings());
  // This computer's ceiling, for every run.
  app::SavePaceChoice(window->SavedSettings(), {true, 3000, std::nullopt});
  struct Case {
    const char* job;
    const char* kept;  // "" = a job that keeps no directory
    PacingMode mode;
    const char* keptAfter;
  };
  const Case cases[] = {
      {"正常", "normal", PacingMode::Normal, "normal"},
      {"自适应", "adaptive", PacingMode::Adaptive, "adaptive"},
      {"本机名录", "none", PacingMode::None, "none"},
      {"旧任务", "", PacingMode::Adaptive, "adaptive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const Result<Job> created = window->Jobs()->CreateJob(NewJob{c.job, {{Gbk("阀门"), "", ""}}, false});
    ASSERT_TRUE(created.ok()) << created.status.reason;
    if (*c.kept) {
      ASSERT_TRUE(window->Jobs()
                      ->SetJobDirectory(created.value.id,
                                        JobDirectory{directory->BaseUrl(), directory->CompanyHost(), c.kept})
                      .ok());
    }
    ASSERT_TRUE(window->ResumeJob(created.value.id));
    const Settings& run = window->Engine()->GetSettings();
    EXPECT_EQ(run.pacingMode, c.mode);
    EXPECT_EQ(run.maxRate, 3000);
    EXPECT_EQ(run.searchBase, directory->BaseUrl());
    ASSERT_TRUE(WaitFor([&] { return CountLabel()->text().startsWith("搜索完成"); }))
        << CountLabel()->text().toStdString();
    const Result<JobDirectory> kept = window->Jobs()->JobDirectoryOf(created.value.id);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value.pacing, c.keptAfter);
  }
  // A job keeps its directory: resumed while the window's settings name
  // another, it still goes to its own.
  ProgramSettings elsewhere = TestSettings();  // a search base where nothing listens
  window.reset();
  Open(elsewhere);
  const Result<Job> created = window->Jobs()->CreateJob(NewJob{"远处", {{Gbk("水泵"), "", ""}}, false});
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(window->Jobs()
                  ->SetJobDirectory(created.value.id,
                                    JobDirectory{directory->BaseUrl(), directory->CompanyHost(), "normal"})
                  .ok());
  ASSERT_TRUE(window->ResumeJob(created.value.id));
  ASSERT_TRUE(WaitFor([&] { return CountLabel()->text() == QString("搜索完成，共 45 条"); }))
      << CountLabel()->text().toStdString();
}

TEST(PaceWords, TheStatusLineAndTheJobManagerSayAPaceBelowNormal) {
  const auto at = [](int hour) {
    std::time_t now = std::time(nullptr);
    std::tm local = nalvex::platform::LocalTime(now);
    local.tm_hour = hour;
    local.tm_min = 0;
    local.tm_sec = 0;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
  };
  struct Case {
    PaceState state;
    std::optional<HourWindow> hours;
    int maxRate;
    const char* status;
    const char* cell;
  };
  PaceState normal;
  PaceState limited;
  limited.rate = 152.7;
  PaceState blocked = limited;
  blocked.blocks = 2;
  blocked.paused = 125s;
  PaceState waiting;
  waiting.hoursOpenAt = at(22);
  PaceState fixed;
  fixed.mode = PacingMode::None;
  PaceState ceiling;
  ceiling.rate = 300;
  const Case cases[] = {
      {normal, std::nullopt, 0, "", "正常"},
      {fixed, std::nullopt, 0, "", "不限速"},
      {limited, std::nullopt, 0, "采集节奏：每分钟 152 次（名录限制访问，已自动放慢）", "每分钟 152 次"},
      {limited, std::nullopt, 300, "采集节奏：每分钟 152 次（名录限制访问，已自动放慢）", "每分钟 152 次"},
      {ceiling, std::nullopt, 300, "采集节奏：每分钟 300 次（设定的上限，低于正常速度）", "每分钟 300 次"},
      {blocked, std::nullopt, 0,
       "采集节奏：每分钟 152 次（名录限制访问，已自动放慢）　名录拒绝访问 2 次，共暂停 2 分 5 秒",
       "每分钟 152 次；名录拒绝访问 2 次，共暂停 2 分 5 秒"},
      {waiting, HourWindow{22, 7}, 0, "不在采集时段（22:00-07:00），将在 22:00 开始采集。", "正常，等待采集时段"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(app::PaceStatusText(c.state, c.hours, c.maxRate), QString(c.status));
    EXPECT_EQ(app::PaceCellText(c.state), QString(c.cell));
  }
  EXPECT_EQ(app::KeptPacingText("adaptive"), QString("自适应"));
  EXPECT_EQ(app::KeptPacingText("normal"), QString("正常（固定间隔）"));
  EXPECT_EQ(app::KeptPacingText("none"), QString("不限速"));
  EXPECT_EQ(app::KeptPacingText(""), QString(""));
}

TEST_F(WindowPaceTest, ABlockSlowsThePaceAndTheWindowSaysSoBesideTheCount) {
  sample::Faults slow;
  slow.delayMs = 20;
  directory->SetFaults(slow);
  ProgramSettings s = DirectorySettings();
  s.block.firstPause = 1s;
  app::CJobManagerDlg& m = OpenManager(s);
  AnswerNewJob("被拒", {true, 0, std::nullopt});
  ManagerButton("newJob")->click();
  ASSERT_TRUE(WaitFor([&] { return window->RecordCount() >= 5; }));
  EXPECT_EQ(window->PaceLabel()->text(), QString()) << "normal so far";
  ASSERT_TRUE(m.Reload());
  EXPECT_EQ(JobCell(m, "被拒", app::CJobManagerDlg::kPace), QString("正常"));

  directory->SetBlock(sample::BlockMode::TooManyRequests, 1500ms);
  ASSERT_TRUE(WaitFor([&] { return window->ShowsBlock(); }));
  // The count and the block notice keep the counter line; the pace has a
  // line of its own.
  EXPECT_TRUE(CountLabel()->text().startsWith(QString("当前已搜集%1条记录　").arg(window->RecordCount())))
      << CountLabel()->text().toStdString();
  EXPECT_TRUE(CountLabel()->text().contains("名录暂时拒绝访问")) << CountLabel()->text().toStdString();
  ASSERT_TRUE(WaitFor([&] { return window->PaceLabel()->text().contains("名录拒绝访问 1 次"); }))
      << window->PaceLabel()->text().toStdString();
  const PaceState pace = window->Engine()->Pace();
  ASSERT_GT(pace.rate, 0) << "slowed down";
  EXPECT_TRUE(window->PaceLabel()->text().startsWith(
      QString("采集节奏：每分钟 %1 次（名录限制访问，已自动放慢）").arg(static_cast<int>(pace.rate))))
      << window->PaceLabel()->text().toStdString();
  // Not hidden by the list or the bottom button.
  EXPECT_TRUE(window->PaceLabel()->isVisible());
  EXPECT_GE(window->PaceLabel()->geometry().top(), List()->geometry().bottom());
  EXPECT_LE(window->PaceLabel()->fontMetrics().horizontalAdvance(window->PaceLabel()->text()),
            window->PaceLabel()->width());
  m.Refresh();
  EXPECT_TRUE(JobCell(m, "被拒", app::CJobManagerDlg::kPace).contains("名录拒绝访问 1 次"))
      << JobCell(m, "被拒", app::CJobManagerDlg::kPace).toStdString();
  EXPECT_TRUE(JobCell(m, "被拒", app::CJobManagerDlg::kPace).startsWith("每分钟 "));

  // The block over, the search goes on at the slower pace, still said.
  ASSERT_TRUE(WaitFor([&] { return !window->ShowsBlock(); }));
  EXPECT_EQ(CountLabel()->text(), QString("当前已搜集%1条记录").arg(window->RecordCount()));
  EXPECT_TRUE(window->PaceLabel()->text().startsWith("采集节奏：每分钟 ")) << window->PaceLabel()->text().toStdString();

  // Stopped: the line goes; the job manager shows the pacing the job keeps.
  ManagerButton("stop")->click();
  EXPECT_EQ(window->PaceLabel()->text(), QString());
  EXPECT_EQ(JobCell(m, "被拒", app::CJobManagerDlg::kPace), QString("自适应"));
}

TEST_F(WindowPaceTest, OutsideItsHoursASearchWaitsAndTheWindowSaysUntilWhen) {
  Open(DirectorySettings()).show();
  const int h = HourNow();
  const int from = (h + 2) % 24, to = (h + 3) % 24;
  app::SavePaceChoice(window->SavedSettings(), {true, 0, Hours(from, to)});
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(window->Engine()->IsRunning());
  const QString wait = QString("不在采集时段（%1:00-%2:00），将在 %1:00 开始采集。")
                           .arg(from, 2, 10, QChar('0'))
                           .arg(to, 2, 10, QChar('0'));
  ASSERT_TRUE(WaitFor([&] { return window->PaceLabel()->text() == wait; }, 10s))
      << window->PaceLabel()->text().toStdString();
  EXPECT_EQ(CountLabel()->text(), QString("当前已搜集0条记录"));
  // Between the list and the bottom button, at the laid-out size and larger.
  auto* bottom = Control<QPushButton>(app::CMyNalvexDlg::IDC_AD_HOTLINE);
  for (const QSize grow : {QSize(0, 0), QSize(300, 150)}) {
    window->resize(window->minimumSize() + grow);
    const QRect line = window->PaceLabel()->geometry();
    EXPECT_GT(line.top(), List()->geometry().bottom());
    EXPECT_LT(line.bottom(), bottom->geometry().top());
    EXPECT_EQ(line.width(), List()->geometry().width());
    EXPECT_LE(window->PaceLabel()->fontMetrics().horizontalAdvance(wait), line.width());
  }
  EXPECT_EQ(directory->GetCounters().resultPages + directory->GetCounters().contactPages, 0u)
      << "nothing fetched outside the hours";
  window->OnJobsClicked();
  app::CJobManagerDlg& m = *window->JobManager();
  ASSERT_TRUE(m.Reload());
  ASSERT_EQ(m.Table()->rowCount(), 1);
  EXPECT_EQ(m.Table()->item(0, app::CJobManagerDlg::kPace)->text(), QString("正常，等待采集时段"));
}

// The directory goes away mid-search: the line under the list says the
// search waits and when it tries again, the count keeps its line, and once
// the directory is back the search goes on to the end.
TEST_F(WindowPaceTest, ADirectoryGoneAwayIsWaitedForAndSaidBesideTheCount) {
  sample::Faults slow;
  slow.delayMs = 20;
  directory->SetFaults(slow);
  Open(DirectorySettings()).show();
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(WaitFor([&] { return window->RecordCount() >= 3; }));
  ASSERT_TRUE(directory->StopFor(4s));
  ASSERT_TRUE(WaitFor([&] { return window->PaceLabel()->text().startsWith("名录无法连接，搜索已暂停，将在 "); }, 20s))
      << window->PaceLabel()->text().toStdString();
  EXPECT_TRUE(CountLabel()->text().startsWith("当前已搜集")) << CountLabel()->text().toStdString();
  ASSERT_TRUE(directory->WaitOutageOver());
  ASSERT_TRUE(WaitFor([&] { return !window->PaceLabel()->text().startsWith("名录无法连接"); }, 60s))
      << window->PaceLabel()->text().toStdString();
  ASSERT_TRUE(WaitFor([&] { return !window->Engine()->IsRunning(); }, 120s));
  EXPECT_EQ(window->RecordCount(), static_cast<int>(directory->ExpectedRecords({Gbk("阀门"), "", ""}).size()));
  EXPECT_EQ(window->PaceLabel()->text(), QString());
}

// Holds the write lock of a store file through a connection of its own
// (another program writing), until Release.
class ForeignWriter {
 public:
  explicit ForeignWriter(const std::filesystem::path& db) {
    EXPECT_EQ(sqlite3_open(db.string().c_str(), &conn), SQLITE_OK);
    // Between two of the window's writes.
    sqlite3_busy_timeout(conn, 10000);
    EXPECT_EQ(sqlite3_exec(conn, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void Release() {
    if (conn == nullptr) return;
    sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(conn);
    conn = nullptr;
  }
  ~ForeignWriter() { Release(); }

 private:
  sqlite3* conn = nullptr;
};

TEST_F(WindowPaceTest, AStoreLockedByAnotherProgramNeverHoldsTheWindow) {
  // Slow enough that the job is still harvesting when the lock is taken.
  sample::Faults slow;
  slow.delayMs = 50;
  directory->SetFaults(slow);
  app::CJobManagerDlg& m = OpenManager();
  AnswerNewJob("加锁", {true, 0, std::nullopt});
  ManagerButton("newJob")->click();
  ASSERT_TRUE(WaitFor([&] { return window->RecordCount() >= 3; }));
  ASSERT_TRUE(m.Reload());
  ASSERT_EQ(m.Table()->rowCount(), 1);

  // Another program takes the write lock: the engine's next write waits
  // for it, holding the window's store, and a read of the job list waits
  // behind it.
  ForeignWriter other(dataDir / "data.mdb");
  QTest::qWait(400);
  const std::int64_t heldAt = StoredRowCount(dataDir / "data.mdb");
  m.Refresh();
  ASSERT_TRUE(m.Reading());
  // The window goes on: its events are handled promptly all the while.
  QElapsedTimer clock;
  clock.start();
  qint64 longest = 0;
  while (clock.elapsed() < 2000) {
    QElapsedTimer turn;
    turn.start();
    QTest::qWait(20);
    longest = std::max(longest, turn.elapsed());
  }
  EXPECT_LT(longest, 500) << "an event-loop turn took " << longest << " ms";
  EXPECT_TRUE(m.Reading()) << "the read waits for the lock";
  EXPECT_EQ(m.Table()->rowCount(), 1) << "the table keeps what it showed";
  EXPECT_EQ(StoredRowCount(dataDir / "data.mdb"), heldAt);
  ManagerButton("pause")->click();  // the buttons answer too
  EXPECT_TRUE(window->Engine()->IsPaused());

  // The lock goes: the list is read, with the records stored since.
  other.Release();
  ASSERT_TRUE(WaitFor([&] { return !m.Reading(); }, 30s));
  // (The fetch in hand when it paused may still be stored meanwhile.)
  ASSERT_TRUE(WaitFor([&] {
    return m.Reload() &&
           JobCell(m, "加锁", app::CJobManagerDlg::kRecords) == QString::number(StoredRowCount(dataDir / "data.mdb"));
  })) << JobCell(m, "加锁", app::CJobManagerDlg::kRecords).toStdString();
  EXPECT_EQ(JobCell(m, "加锁", app::CJobManagerDlg::kState), QString("已暂停"));
}

}  // namespace
}  // namespace nalvex::apptest
