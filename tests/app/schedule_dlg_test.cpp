// 计划 from the job manager, offscreen: a schedule added, changed and
// removed in the window is the one nalvex-cli schedule lists (the same
// library, the same files), bad input is said and changes nothing, and a
// last run is shown with its result and log.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <deque>
#include <fstream>
#include <sstream>

#include "app/job_manager_dlg.h"
#include "app/schedule_dlg.h"
#include "app_test_support.h"
#include "jobs/job_making.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/run_program.h"
#include "store/sqlite_job_store.h"
#include "tests/support/posix_only.h"

namespace nalvex::apptest {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScheduleDialogTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    CreateDatabase();
    Result<std::unique_ptr<SqliteJobStore>> jobs = SqliteJobStore::Open(platform::Utf8(dataDir / "data.mdb"));
    ASSERT_TRUE(jobs.ok()) << jobs.status.reason;
    ASSERT_TRUE(MakeJob(*jobs.value, JobSpec{"weekly", {{Gbk("阀门"), "", ""}}, false, {}}).ok());
    fs::create_directories(dataDir / "out");
    context.dataFolder = platform::Utf8((dataDir / "schedules-data").generic_u8string()) + "/";
    context.dataFolderNamed = true;
    context.cli = NALVEX_CLI_PATH;
    context.place.unitFolder = platform::Utf8((dataDir / "units").generic_u8string()) + "/";
    context.place.systemctl = "";
    // The window's dialogs: 计划 is driven by the test, each form it opens
    // answered by the next filler.
    runDialog = [this](QDialog& d) {
      if (auto* schedules = qobject_cast<app::CScheduleDlg*>(&d)) {
        drive(*schedules);
        return int(QDialog::Accepted);
      }
      if (auto* form = qobject_cast<app::CScheduleFormDlg*>(&d)) {
        EXPECT_FALSE(fill.empty()) << "a form nobody expected";
        if (fill.empty()) return int(QDialog::Rejected);
        auto next = std::move(fill.front());
        fill.pop_front();
        return next(*form);
      }
      return int(QDialog::Rejected);
    };
  }
  // Opens 计划 from the job manager and runs body in it.
  void InSchedules(std::function<void(app::CScheduleDlg&)> body) {
    drive = std::move(body);
    if (!window) Open().show();
    Control<QPushButton>(app::CMyNalvexDlg::IDC_JOBS)->click();
    app::CJobManagerDlg* manager = window->JobManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->Reload());
    manager->SetScheduleContext([this] { return context; });
    QPushButton* button = manager->findChild<QPushButton*>(QStringLiteral("schedules"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("计划…"));
    button->click();
  }
  static QString Cell(app::CScheduleDlg& d, int row, int column) {
    QTableWidgetItem* item = d.Table()->item(row, column);
    return item == nullptr ? QStringLiteral("(none)") : item->text();
  }
  // nalvex-cli schedule list on the same data folder.
  std::string CliList() {
    std::string out;
    platform::RunProgramReading({NALVEX_CLI_PATH, "schedule", "list", "--data-dir", context.dataFolder},
                                &out);
    return out;
  }
  static std::function<int(app::CScheduleFormDlg&)> Fill(int days, QTime at, QString out) {
    return [=](app::CScheduleFormDlg& form) {
      form.Days()->setValue(days);
      form.At()->setTime(at);
      form.Out()->setText(out);
      return int(QDialog::Accepted);
    };
  }

  ScheduleContext context;
  std::function<void(app::CScheduleDlg&)> drive;
  std::deque<std::function<int(app::CScheduleFormDlg&)>> fill;
};

TEST_F(ScheduleDialogTest, AddedChangedAndRemovedInTheWindowAsTheCommandLineSeesIt) {
  // The systemd units are looked at here; Wine's schtasks makes no daily
  // task (it takes /XML only), and the Windows build's schedules with
  // schtasks recorded are tests/windows' WindowsSchedule.
  NALVEX_SKIP_ON_WINDOWS("Wine's schtasks refuses /SC DAILY");
  const QString out = QString::fromStdString(platform::Utf8((dataDir / "out").generic_u8string()));
  bool ran = false;
  InSchedules([&](app::CScheduleDlg& d) {
    ran = true;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("计划"));
    EXPECT_EQ(d.Table()->rowCount(), 0);
    fill.push_back(Fill(3, QTime(4, 30), out));
    d.findChild<QPushButton*>(QStringLiteral("add"))->click();
    ASSERT_EQ(d.Table()->rowCount(), 1);
    EXPECT_EQ(Cell(d, 0, app::CScheduleDlg::kJob), QStringLiteral("weekly"));
    EXPECT_EQ(Cell(d, 0, app::CScheduleDlg::kEvery), QStringLiteral("每 3 天 04:30"));
    EXPECT_TRUE(Cell(d, 0, app::CScheduleDlg::kNext).endsWith(QStringLiteral(" 04:30")))
        << Cell(d, 0, 2).toStdString();
    EXPECT_EQ(Cell(d, 0, app::CScheduleDlg::kLast), QStringLiteral("还没有运行过"));
    EXPECT_EQ(Cell(d, 0, app::CScheduleDlg::kOut), out + "/");
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.back().startsWith(QStringLiteral("已添加计划：任务 weekly 每 3 天 04:30")))
        << messages.back().toStdString();
    // The command line lists what the window made.
    const std::string listed = CliList();
    EXPECT_NE(listed.find("计划 weekly：每 3 天 04:30，导出到 " + out.toStdString() + "/"), std::string::npos)
        << listed;
    EXPECT_TRUE(fs::exists(dataDir / "units" / "nalvex-weekly.timer"));

    // A folder that takes no file: said, nothing changed.
    fill.push_back(Fill(1, QTime(5, 0), QStringLiteral("/proc")));
    ASSERT_TRUE(d.Select(QStringLiteral("weekly")));
    d.findChild<QPushButton*>(QStringLiteral("edit"))->click();
    EXPECT_TRUE(messages.back().startsWith(QStringLiteral("导出文件夹不能写入")))
        << messages.back().toStdString();
    EXPECT_EQ(Cell(d, 0, app::CScheduleDlg::kEvery), QStringLiteral("每 3 天 04:30"));

    // Changed: every day at 05:00, the job fixed in the form.
    fill.push_back([&](app::CScheduleFormDlg& form) {
      EXPECT_FALSE(form.Job()->isEnabled());
      EXPECT_EQ(form.Job()->currentText(), QStringLiteral("weekly"));
      EXPECT_EQ(form.Days()->value(), 3);
      EXPECT_EQ(form.At()->time(), QTime(4, 30));
      return Fill(1, QTime(5, 0), out)(form);
    });
    d.findChild<QPushButton*>(QStringLiteral("edit"))->click();
    EXPECT_EQ(Cell(d, 0, app::CScheduleDlg::kEvery), QStringLiteral("每 1 天 05:00"));
    EXPECT_NE(CliList().find("计划 weekly：每 1 天 05:00"), std::string::npos) << CliList();
    EXPECT_NE(ReadFile(dataDir / "units" / "nalvex-weekly.timer").find("OnCalendar=*-*-* 05:00:00"),
              std::string::npos);

    // A last run, as the timer's run leaves it, is shown with its log.
    ScheduleState state;
    state.last = ScheduleRunRecord{NowMs() - 60000, NowMs(),           4242,           5, true,
                                   "完成，有缺失",  "/x/logs/run.log", "/x/weekly.csv"};
    ASSERT_EQ(ScheduleBook(context.dataFolder).SaveState("weekly", state), "");
    d.findChild<QPushButton*>(QStringLiteral("reload"))->click();
    EXPECT_TRUE(Cell(d, 0, app::CScheduleDlg::kLast).startsWith(QStringLiteral("完成，有缺失（")));
    EXPECT_EQ(d.Table()->item(0, app::CScheduleDlg::kOut)->toolTip(),
              QStringLiteral("上次导出：/x/weekly.csv"));
    EXPECT_TRUE(Cell(d, 0, app::CScheduleDlg::kLast).endsWith(QStringLiteral("退出码 5）")));
    EXPECT_EQ(Cell(d, 0, app::CScheduleDlg::kLog), QStringLiteral("/x/logs/run.log"));

    // Removed, once asked.
    answers.push_back(false);
    ASSERT_TRUE(d.Select(QStringLiteral("weekly")));
    d.findChild<QPushButton*>(QStringLiteral("remove"))->click();
    EXPECT_EQ(d.Table()->rowCount(), 1) << "not without a yes";
    answers.push_back(true);
    d.findChild<QPushButton*>(QStringLiteral("remove"))->click();
    EXPECT_EQ(d.Table()->rowCount(), 0);
    EXPECT_TRUE(questions.back().startsWith(QStringLiteral("删除任务 weekly 的计划？")));
    EXPECT_FALSE(fs::exists(dataDir / "units" / "nalvex-weekly.timer"));
    EXPECT_FALSE(fs::exists(dataDir / "units" / "nalvex-weekly.service"));
    EXPECT_NE(CliList().find("没有计划"), std::string::npos) << CliList();
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(fill.empty());
}

}  // namespace
}  // namespace nalvex::apptest
