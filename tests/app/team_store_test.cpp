// The window on a team's PostgreSQL store (a throwaway cluster: run under
// pg_virtualenv as scripts/test does; without one these tests skip): the
// store chosen and tested in "数据库设置", kept without its password, and
// the job manager listing the store's jobs with the harvesters on them,
// this window among them while it runs a job, and a job's refresh run from
// the window with a company's history read back.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QComboBox>
#include <fstream>
#include <set>
#include <sstream>

#include "app/company_history_dlg.h"
#include "app/gbk_text.h"
#include "app/job_manager_dlg.h"
#include "app/new_job_dlg.h"
#include "app/records_dlg.h"
#include "app/store_setting.h"
#include "app_test_support.h"
#include "core/gbk.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "store/open_store.h"
#include "store/pg_store_reader.h"
#include "tests/store/pg_test_support.h"
#include "tools/sample_directory.h"

namespace nalvex::apptest {
namespace {

class TeamStoreWindowTest : public DirectoryWindowTest {
 protected:
  // Answers the store setting dialog with the test server's database db.
  void AnswerStoreSetting(const std::string& host, const std::string& db, QString* tested) {
    runDialog = [=](QDialog& d) {
      auto* dialog = dynamic_cast<app::CStoreSettingDlg*>(&d);
      EXPECT_NE(dialog, nullptr) << d.windowTitle().toStdString();
      if (dialog == nullptr) return int(QDialog::Rejected);
      dialog->findChild<QRadioButton*>("team")->setChecked(true);
      dialog->findChild<QLineEdit*>("host")->setText(QString::fromStdString(host));
      dialog->findChild<QSpinBox*>("port")->setValue(std::stoi(testing::Env("PGPORT")));
      dialog->findChild<QLineEdit*>("database")->setText(QString::fromStdString(db));
      dialog->findChild<QLineEdit*>("user")->setText(QString::fromStdString(testing::Env("PGUSER")));
      dialog->TestConnection();
      *tested = dialog->TestResult();
      return int(QDialog::Accepted);
    };
  }

};

TEST_F(TeamStoreWindowTest, TheJobManagerListsATeamStoresJobsWithTheirHarvesters) {
  NALVEX_REQUIRE_PG();
  testing::ScratchDatabase scratch;
  ASSERT_EQ(CreatePgStoreAt(scratch.Url(), nullptr), "");
  // A job another machine works on now.
  {
    OpenedStore other = OpenJobStore(scratch.Url());
    ASSERT_TRUE(other.ok()) << other.message;
    NewJob job{"valves-zj", {{Gbk("阀门"), Gbk("江苏"), ""}}, false};
    const Result<Job> created = other.jobs->CreateJob(job);
    ASSERT_TRUE(created.ok()) << created.status.reason;
    ASSERT_TRUE(other.jobs->RegisterHarvester("pc-li:4121:abcd1234", created.value.id).ok());
  }

  Open(DirectorySettings()).show();
  window->OnJobsClicked();
  app::CJobManagerDlg& m = *window->JobManager();
  EXPECT_TRUE(m.Table()->isColumnHidden(app::CJobManagerDlg::kHarvesters));

  // A server that is not there: said, and the window stays on its store.
  QString tested;
  AnswerStoreSetting("127.0.0.1", "no_such_database_here", &tested);
  m.OnStoreSetting();
  EXPECT_TRUE(tested.startsWith("连接失败")) << tested.toStdString();
  EXPECT_EQ(window->Jobs(), nullptr);
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_TRUE(messages.back().contains("no_such_database_here")) << messages.back().toStdString();

  AnswerStoreSetting(testing::Env("PGHOST"), scratch.Name(), &tested);
  m.OnStoreSetting();
  EXPECT_TRUE(tested.startsWith("连接成功")) << tested.toStdString();
  ASSERT_NE(window->Jobs(), nullptr);
  EXPECT_TRUE(window->TeamStore());
  EXPECT_EQ(window->StoreLocation(), scratch.Url());
  EXPECT_FALSE(m.Table()->isColumnHidden(app::CJobManagerDlg::kHarvesters));
  ASSERT_TRUE(m.Reload());
  EXPECT_EQ(JobCell(m, "valves-zj", app::CJobManagerDlg::kHarvesters), QString("pc-li（进程 4121）：记录 0，0.0 条/秒"));
  EXPECT_EQ(JobCell(m, "valves-zj", app::CJobManagerDlg::kState), QString("正在采集"));
  EXPECT_EQ(JobCell(m, "valves-zj", app::CJobManagerDlg::kSearches), QString("阀门 × 江苏"));
  // Kept in the program's settings, without any password.
  {
    std::ifstream ini(dataDir / "nalvex.ini");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find("postgresql"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(scratch.Name()), std::string::npos) << text.str();
    if (!testing::Env("PGPASSWORD").empty()) {
      EXPECT_EQ(text.str().find(testing::Env("PGPASSWORD")), std::string::npos) << "no password kept";
    }
  }
  QSettings kept(QString::fromStdString((dataDir / "nalvex.ini").string()), QSettings::IniFormat);
  EXPECT_EQ(app::LoadStoreChoice(kept).Url(), window->StoreLocation());

  // A job of this window on the team store: listed with this window as its
  // harvester while it runs, and harvested to the directory's truth.
  sample::Faults slow;
  slow.delayMs = 30;
  directory->SetFaults(slow);
  runDialog = [](QDialog& d) {
    auto* dialog = dynamic_cast<app::CNewJobDlg*>(&d);
    if (dialog == nullptr) return int(QDialog::Rejected);
    dialog->findChild<QLineEdit*>("jobName")->setText("团队任务");
    dialog->findChild<QPlainTextEdit*>("keywords")->setPlainText("水泵");
    dialog->Tick("江苏", "南京");
    return int(QDialog::Accepted);
  };
  m.OnNewJob();
  ASSERT_TRUE(window->Engine()->IsRunning());
  const QString me = QString("（进程 %1）").arg(nalvex::platform::CurrentProcessId());
  ASSERT_TRUE(WaitFor([&] {
    m.Refresh();
    return JobCell(m, "团队任务", app::CJobManagerDlg::kHarvesters).contains(me);
  })) << JobCell(m, "团队任务", app::CJobManagerDlg::kHarvesters).toStdString();
  EXPECT_EQ(JobCell(m, "团队任务", app::CJobManagerDlg::kState), QString("正在采集"));
  directory->SetFaults({});
  ASSERT_TRUE(WaitFor([&] { return CountLabel()->text() == QString("搜索完成，共 45 条"); }))
      << CountLabel()->text().toStdString();
  ASSERT_TRUE(m.Reload());
  EXPECT_EQ(JobCell(m, "团队任务", app::CJobManagerDlg::kState), QString("完成"));
  EXPECT_EQ(JobCell(m, "团队任务", app::CJobManagerDlg::kRecords), QString("45"));
  auto reader = OpenPgStoreReader(scratch.Url());
  ASSERT_TRUE(reader.ok()) << reader.status.reason;
  std::vector<ContactRecord> stored;
  RecordFilter filter;
  filter.job = "团队任务";
  ASSERT_TRUE(reader.value
                  ->ForEach(filter,
                            [&](const StoredRecord& r) {
                              stored.push_back(r.record);
                              return true;
                            })
                  .ok());
  EXPECT_EQ(stored, directory->ExpectedRecords({Gbk("水泵"), Gbk("江苏"), Gbk("南京")}));
  window.reset();  // leaves the scratch database before it is dropped
}

// Without a password from libpq's own sources the window asks for it at
// start, and uses it for this run only: it is in the store name handed to
// the window, never in the settings or the store's location.
TEST(TeamStoreAtStart, APasswordLibpqCannotFindIsAskedFor) {
  NALVEX_REQUIRE_PG();
  const std::string password = testing::Env("PGPASSWORD");
  if (password.empty()) GTEST_SKIP() << "the test server takes no password";
  testing::ScratchDatabase scratch;
  ASSERT_EQ(CreatePgStoreAt(scratch.Url(), nullptr), "");
  app::StoreChoice choice;
  choice.team = true;
  choice.host = QString::fromStdString(testing::Env("PGHOST"));
  choice.port = std::stoi(testing::Env("PGPORT"));
  choice.database = QString::fromStdString(scratch.Name());
  choice.user = QString::fromStdString(testing::Env("PGUSER"));
  QStringList prompts;
  const auto ask = [&](const QString& prompt) {
    prompts << prompt;
    return QString::fromStdString(password);
  };

  // libpq finds it (PGPASSWORD): nothing is asked.
  EXPECT_EQ(app::StoreNameAtStart(choice, ask), choice.Url());
  EXPECT_TRUE(prompts.isEmpty());

  const std::string passfile = testing::Env("PGPASSFILE");
  nalvex::platform::UnsetEnvironment("PGPASSWORD");
  nalvex::platform::SetEnvironment("PGPASSFILE", "/nonexistent/pgpass");
  const std::string asked = app::StoreNameAtStart(choice, ask);
  const std::string refused = app::StoreNameAtStart(choice, nullptr);
  nalvex::platform::SetEnvironment("PGPASSWORD", password.c_str());
  if (passfile.empty()) {
    nalvex::platform::UnsetEnvironment("PGPASSFILE");
  } else {
    nalvex::platform::SetEnvironment("PGPASSFILE", passfile.c_str());
  }

  ASSERT_EQ(prompts.size(), 1);
  EXPECT_EQ(prompts[0], QString("数据库 %1 需要密码（只用于这次运行，不会保存）：").arg(QString::fromStdString(choice.Url())));
  EXPECT_EQ(asked, choice.UrlWithPassword(QString::fromStdString(password)));
  EXPECT_EQ(app::StoreDisplayName(asked), choice.Url()) << "never shown";
  EXPECT_TRUE(app::TestStoreConnection(asked).isEmpty());
  EXPECT_EQ(refused, choice.Url()) << "nobody to ask: the store is tried as it is";
}

// An empty database is made a team store from the dialog (as init-db does),
// and the records window reads it back by the region of each search.
TEST_F(TeamStoreWindowTest, AnEmptyDatabaseIsPreparedFromTheDialogAndItsRecordsReadByRegion) {
  NALVEX_REQUIRE_PG();
  testing::ScratchDatabase scratch;
  app::StoreChoice c;
  c.team = true;
  c.host = QString::fromStdString(testing::Env("PGHOST"));
  c.port = std::stoi(testing::Env("PGPORT"));
  c.database = QString::fromStdString(scratch.Name());
  c.user = QString::fromStdString(testing::Env("PGUSER"));
  app::CStoreSettingDlg dialog(c);
  EXPECT_FALSE(dialog.TestConnection().isEmpty());
  EXPECT_TRUE(dialog.TestResult().contains("还没有采集用的表：请点“创建数据库表”")) << dialog.TestResult().toStdString();
  EXPECT_EQ(dialog.PrepareStore(), QString());
  EXPECT_TRUE(dialog.TestResult().startsWith("已在 ")) << dialog.TestResult().toStdString();
  EXPECT_EQ(dialog.TestConnection(), QString()) << dialog.TestResult().toStdString();
  EXPECT_FALSE(dialog.PrepareStore().isEmpty()) << "made once";
  EXPECT_TRUE(dialog.TestResult().contains("已经有采集用的表")) << dialog.TestResult().toStdString();

  storeName = scratch.Url();
  auto& w = Open(DirectorySettings());
  ASSERT_TRUE(w.TeamStore());
  NewJob job;
  job.name = "阀门两城";
  for (const char* city : {"南京", "苏州"}) job.searches.push_back({Gbk("阀门"), Gbk("江苏"), Gbk(city)});
  ASSERT_TRUE(w.StartNewJob(job));
  ASSERT_TRUE(WaitFor([&] { return !w.Engine()->IsRunning(); }));
  w.OnRecordsClicked();
  app::CRecordsDlg& records = *w.RecordsWindow();
  for (const char* city : {"南京", "苏州"}) {
    SCOPED_TRACE(city);
    records.findChild<QComboBox*>("province")->setCurrentText("江苏");
    records.findChild<QComboBox*>("city")->setCurrentText(QString::fromUtf8(city));
    std::set<std::string> shown, want;
    for (const ContactRecord& r : records.ShownRecords()) shown.insert(r.company);
    for (const ContactRecord& r : directory->ExpectedRecords({Gbk("阀门"), Gbk("江苏"), Gbk(city)}))
      want.insert(r.company);
    EXPECT_FALSE(want.empty());
    EXPECT_TRUE(shown == want) << shown.size() << " shown, " << want.size() << " wanted";
  }
}

// 刷新 and 历史 on a team store: the refresh runs in the window against
// the PostgreSQL store, and a changed company's history, read through the
// team store's reader, holds exactly its changed fields.
TEST_F(TeamStoreWindowTest, ARefreshFromTheWindowAndACompanysHistoryOnATeamStore) {
  NALVEX_REQUIRE_PG();
  testing::ScratchDatabase scratch;
  ASSERT_EQ(CreatePgStoreAt(scratch.Url(), nullptr), "");
  storeName = scratch.Url();
  auto& w = Open(DirectorySettings());
  ASSERT_TRUE(w.TeamStore());
  NewJob job;
  job.name = "阀门两城";
  std::vector<sample::SearchKey> keys;
  for (const char* city : {"南京", "苏州"}) {
    job.searches.push_back({Gbk("阀门"), Gbk("江苏"), Gbk(city)});
    keys.push_back({Gbk("阀门"), Gbk("江苏"), Gbk(city)});
  }
  ASSERT_TRUE(w.StartNewJob(job));
  ASSERT_TRUE(WaitFor([&] { return !w.Engine()->IsRunning(); }));
  const std::int64_t companies = static_cast<std::int64_t>(directory->ExpectedJobRecords(keys).size());
  directory->SetEpoch(2);
  const std::vector<sample::CompanyChange> changes = directory->ExpectedJobChanges(keys);
  const std::vector<sample::GoneCompany> gone = directory->ExpectedJobGone(keys);
  ASSERT_FALSE(changes.empty());

  w.OnJobsClicked();
  app::CJobManagerDlg& m = *w.JobManager();
  ASSERT_TRUE(m.Reload());
  ASSERT_TRUE(m.Select("阀门两城"));
  const std::int64_t jobId = m.SelectedJob();
  m.RefreshJobButton()->click();
  const std::int64_t refresh = w.RunningJob();
  ASSERT_NE(refresh, 0);
  ASSERT_NE(refresh, jobId);
  ASSERT_TRUE(WaitFor([&] { return !w.Engine()->IsRunning(); }));
  const RefreshCounts counts = w.Jobs()->CountRefresh(refresh).value;
  EXPECT_EQ(counts.changed, static_cast<std::int64_t>(changes.size()));
  EXPECT_EQ(counts.gone(), static_cast<std::int64_t>(gone.size()));
  EXPECT_EQ(counts.unchanged + counts.changed + counts.gone(), companies);
  EXPECT_EQ(counts.failed + counts.waiting, 0);

  w.OnRecordsClicked(jobId);
  app::CRecordsDlg& records = *w.RecordsWindow();
  const sample::CompanyChange& changed = changes.front();
  int row = -1;
  for (int r = 0; r < records.ShownCount(); ++r)
    if (records.ShownText(r, 0) == app::FromGbk(changed.company)) row = r;
  ASSERT_GE(row, 0);
  QStringList seen;
  runDialog = [&seen](QDialog& d) {
    auto* history = dynamic_cast<app::CCompanyHistoryDlg*>(&d);
    EXPECT_NE(history, nullptr) << d.windowTitle().toStdString();
    if (history == nullptr) return int(QDialog::Rejected);
    for (int r = 0; r < history->Table()->rowCount(); ++r)
      seen << history->Table()->item(r, app::CCompanyHistoryDlg::kField)->text() + '|' +
                  history->Table()->item(r, app::CCompanyHistoryDlg::kOld)->text() + '|' +
                  history->Table()->item(r, app::CCompanyHistoryDlg::kNew)->text();
    return int(QDialog::Rejected);
  };
  records.OnHistory(row);
  QStringList want;
  for (const sample::FieldChange& f : changed.fields)
    want << app::CCompanyHistoryDlg::FieldTitle(f.field) + '|' +
                app::CCompanyHistoryDlg::FieldValue(f.field, gbk::GbkToUtf8(f.oldValue)) + '|' +
                app::CCompanyHistoryDlg::FieldValue(f.field, gbk::GbkToUtf8(f.newValue));
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace nalvex::apptest
