// A job's companies revisited from the window: a job harvested from the
// sample directory, the directory moved on to its second state, and 刷新
// pressed in the job manager. The job details then count what the
// directory's ground truth says changed, left and stayed (as nalvex-cli
// jobs NAME counts it), and a company's history in the records window
// lists exactly its changed fields with their old and new values, or that
// it is gone.
#include <QItemSelectionModel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <map>
#include <set>

#include "app/company_history_dlg.h"
#include "app/gbk_text.h"
#include "app/job_details_dlg.h"
#include "app/records_dlg.h"
#include "app_test_support.h"
#include "core/gbk.h"

namespace nalvex::apptest {
namespace {

using app::FromGbk;

class RefreshWindowTest : public DirectoryWindowTest {
 protected:
  // Harvests job 阀门 (南京, 苏州) in epoch 1 and opens the job manager on it.
  app::CJobManagerDlg& Harvest() {
    auto& w = Open(DirectorySettings());
    w.show();
    NewJob job;
    job.name = "阀门";
    for (const char* c : {"南京", "苏州"}) {
      job.searches.push_back({Gbk("阀门"), Gbk("江苏"), Gbk(c)});
      keys.push_back({Gbk("阀门"), Gbk("江苏"), Gbk(c)});
    }
    EXPECT_TRUE(w.StartNewJob(job));
    EXPECT_TRUE(WaitFor([&] { return !w.Engine()->IsRunning(); }));
    companies = static_cast<std::int64_t>(directory->ExpectedJobRecords(keys).size());
    w.OnJobsClicked();
    app::CJobManagerDlg& m = *w.JobManager();
    EXPECT_TRUE(m.Reload());
    EXPECT_TRUE(m.Select("阀门"));
    jobId = m.SelectedJob();
    EXPECT_NE(jobId, 0);
    return m;
  }

  // 刷新 on the job, waited for to its end.
  void RefreshInWindow(app::CJobManagerDlg& m) {
    ASSERT_TRUE(m.Reload());
    ASSERT_TRUE(m.Select("阀门"));
    ASSERT_TRUE(m.RefreshJobButton()->isEnabled());
    m.RefreshJobButton()->click();
    ASSERT_NE(window->RunningJob(), 0);
    ASSERT_NE(window->RunningJob(), jobId);  // the refresh runs, as a job of its own
    ASSERT_TRUE(WaitFor([&] { return !window->Engine()->IsRunning(); }));
  }

  // The refresh jobs the store lists now.
  std::vector<Job> Refreshes() {
    std::vector<Job> found;
    for (const JobListing& l : window->Jobs()->ListJobs().value)
      if (l.job.name.rfind("刷新-阀门-", 0) == 0) found.push_back(l.job);
    return found;
  }

  // The job details' refresh text of the job named.
  QString DetailsRefreshText(app::CJobManagerDlg& m, const QString& name) {
    QString seen;
    runDialog = [&seen](QDialog& d) {
      auto* details = dynamic_cast<app::CJobDetailsDlg*>(&d);
      EXPECT_NE(details, nullptr);
      if (details != nullptr) seen = details->RefreshText();
      return int(QDialog::Rejected);
    };
    EXPECT_TRUE(m.Reload());
    EXPECT_TRUE(m.Select(name));
    m.OnDetails(m.SelectedJob());
    runDialog = nullptr;
    return seen;
  }

  // What nalvex-cli jobs NAME prints about the job.
  QString CliJob(const QString& name) {
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NALVEX_STORE", QString::fromStdString((dataDir / "data.mdb").string()));
    cli.setProcessEnvironment(env);
    cli.start(NALVEX_CLI_PATH, {"jobs", name});
    EXPECT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    return QString::fromUtf8(cli.readAllStandardOutput());
  }

  // The history dialog of the records window's row showing company (GBK),
  // as its table showed it: the cells of each row joined by '|'.
  struct History {
    QString head;
    QStringList rows;
  };
  History HistoryOf(app::CRecordsDlg& records, const std::string& company) {
    int row = -1;
    for (int r = 0; r < records.ShownCount(); ++r)
      if (records.ShownText(r, 0) == FromGbk(company)) {
        EXPECT_EQ(row, -1) << "two rows of " << gbk::GbkToUtf8(company);
        row = r;
      }
    History seen;
    if (row < 0) {
      ADD_FAILURE() << "no row of " << gbk::GbkToUtf8(company);
      return seen;
    }
    runDialog = [&seen](QDialog& d) {
      auto* history = dynamic_cast<app::CCompanyHistoryDlg*>(&d);
      EXPECT_NE(history, nullptr) << d.windowTitle().toStdString();
      if (history == nullptr) return int(QDialog::Rejected);
      seen.head = history->HeadText();
      QTableWidget* t = history->Table();
      for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c) cells << t->item(r, c)->text();
        seen.rows << cells.join('|');
      }
      return int(QDialog::Rejected);
    };
    records.OnHistory(row);
    runDialog = nullptr;
    return seen;
  }

  std::vector<sample::SearchKey> keys;
  std::int64_t jobId = 0;
  std::int64_t companies = 0;  // the job's, in epoch 1
};

TEST_F(RefreshWindowTest, TheJobDetailsCountTheDirectorysChangedGoneAndUnchangedAsTheCommandLineDoes) {
  app::CJobManagerDlg& m = Harvest();
  EXPECT_EQ(DetailsRefreshText(m, "阀门"), QString("最近一次刷新：没有（这个任务的公司还没有刷新过）"));

  directory->SetEpoch(2);
  const std::vector<sample::CompanyChange> changes = directory->ExpectedJobChanges(keys);
  const std::vector<sample::GoneCompany> gone = directory->ExpectedJobGone(keys);
  ASSERT_FALSE(changes.empty());
  ASSERT_FALSE(gone.empty());
  std::int64_t missing = 0;
  for (const sample::GoneCompany& g : gone) missing += g.kind == sample::GoneCompany::NotFound;
  const std::int64_t unchanged = companies - static_cast<std::int64_t>(changes.size() + gone.size());
  directory->ResetCounters();
  RefreshInWindow(m);
  // The refresh asked for each company's contact page (one that might be a
  // refusal is checked against another) and walked no result page.
  EXPECT_GE(static_cast<std::int64_t>(directory->GetCounters().contactPages), companies);
  EXPECT_EQ(directory->GetCounters().resultPages, 0u);

  const std::vector<Job> refreshes = Refreshes();
  ASSERT_EQ(refreshes.size(), 1u);
  const QString counts = QString("有变化 %1，已消失 %2（联系页不存在 %3，页面没有公司资料 %4），未变 %5")
                             .arg(changes.size())
                             .arg(gone.size())
                             .arg(missing)
                             .arg(static_cast<std::int64_t>(gone.size()) - missing)
                             .arg(unchanged);
  const QString text = DetailsRefreshText(m, "阀门");
  EXPECT_TRUE(text.startsWith("最近一次刷新：" + QString::fromStdString(refreshes[0].name) + "（"))
      << text.toStdString();
  // 新增: the companies the job's last run stored first, here its only run's.
  const QString added = QString("新增 %1，").arg(companies);
  EXPECT_TRUE(text.endsWith("\n" + added + counts)) << text.toStdString();
  // nalvex-cli jobs NAME says the same counts of the same refresh.
  const QString cli = CliJob("阀门");
  EXPECT_TRUE(cli.contains("最近一次刷新 " + QString::fromStdString(refreshes[0].name) + "（"))
      << cli.toStdString();
  EXPECT_TRUE(cli.contains("）：" + added + counts + "\n")) << cli.toStdString();

  // The refresh job's own details, and the main window's count line at the
  // refresh's end: what it found, nothing failed or left.
  const QString found = QString(
                            "未变 %1，有变化 %2，已消失 %3（联系页不存在 %4，页面没有公司资料 %5），"
                            "读取失败 0，未完成 0")
                            .arg(unchanged)
                            .arg(changes.size())
                            .arg(gone.size())
                            .arg(missing)
                            .arg(static_cast<std::int64_t>(gone.size()) - missing);
  const QString own = DetailsRefreshText(m, QString::fromStdString(refreshes[0].name));
  EXPECT_TRUE(own.contains("刷新结果：" + found)) << own.toStdString();
  EXPECT_EQ(CountLabel()->text(), "刷新完成：" + found);
  // A refresh job holds no records of its own: nothing to refresh.
  EXPECT_FALSE(m.RefreshJobButton()->isEnabled());
}

TEST_F(RefreshWindowTest, TheNewCountIsOfTheCompaniesTheJobsLastRunStoredFirst) {
  app::CJobManagerDlg& m = Harvest();
  directory->SetEpoch(2);
  const std::int64_t appeared = static_cast<std::int64_t>(directory->ExpectedJobNew(keys).size());
  ASSERT_GT(appeared, 0);
  // 再次搜索 walks the job's searches again and stores the companies new
  // since its first run; 刷新 then revisits every company the job holds.
  ASSERT_TRUE(window->SearchJobAgain(jobId));
  ASSERT_TRUE(WaitFor([&] { return !window->Engine()->IsRunning(); }));
  EXPECT_EQ(window->Jobs()->Progress(jobId).value.recordsStored, companies + appeared);
  RefreshInWindow(m);
  const RefreshCounts refreshed = window->Jobs()->CountRefresh(Refreshes().at(0).id).value;
  EXPECT_EQ(refreshed.unchanged + refreshed.changed + refreshed.gone(), companies + appeared);
  const QString text = DetailsRefreshText(m, "阀门");
  EXPECT_TRUE(text.contains(QString("\n新增 %1，有变化 %2，").arg(appeared).arg(refreshed.changed)))
      << text.toStdString();
  EXPECT_TRUE(CliJob("阀门").contains(QString("）：新增 %1，有变化 %2，").arg(appeared).arg(refreshed.changed)));
}

TEST_F(RefreshWindowTest, AStoppedRefreshGoesOnWhenPressedAgainAndFindsEachCompanyOnce) {
  app::CJobManagerDlg& m = Harvest();
  directory->SetEpoch(2);
  const std::vector<sample::CompanyChange> changes = directory->ExpectedJobChanges(keys);
  const std::vector<sample::GoneCompany> gone = directory->ExpectedJobGone(keys);
  // Slow pages, so that the stop comes with companies still to do.
  directory->SetFaults({.delayMs = 30});
  ASSERT_TRUE(m.Reload());
  ASSERT_TRUE(m.Select("阀门"));
  m.RefreshJobButton()->click();
  const std::int64_t first = window->RunningJob();
  ASSERT_NE(first, 0);
  ASSERT_TRUE(WaitFor([&] {
    const Result<RefreshCounts> c = window->Jobs()->CountRefresh(first);
    return c.ok() && c.value.unchanged + c.value.changed + c.value.gone() >= 5;
  }));
  window->StopSearch();
  ASSERT_TRUE(WaitFor([&] { return window->RunningJob() == 0; }));
  const RefreshCounts stopped = window->Jobs()->CountRefresh(first).value;
  ASSERT_GT(stopped.waiting, 0) << "the refresh ended before the stop";

  directory->SetFaults({});
  RefreshInWindow(m);
  const std::vector<Job> refreshes = Refreshes();
  ASSERT_EQ(refreshes.size(), 1u);  // the same refresh went on
  EXPECT_EQ(refreshes[0].id, first);
  const RefreshCounts counts = window->Jobs()->CountRefresh(first).value;
  EXPECT_EQ(counts.changed, static_cast<std::int64_t>(changes.size()));
  EXPECT_EQ(counts.gone(), static_cast<std::int64_t>(gone.size()));
  EXPECT_EQ(counts.unchanged + counts.changed + counts.gone(), companies);
  EXPECT_EQ(counts.failed + counts.waiting, 0);
  std::set<std::int64_t> rows;
  for (const CompanyRefresh& f : window->Jobs()->RefreshFindings(first).value)
    EXPECT_TRUE(rows.insert(f.dataId).second) << "found twice: " << f.contactUrl;
}

TEST_F(RefreshWindowTest, ACompanysHistoryListsExactlyItsChangedFieldsOrThatItIsGone) {
  app::CJobManagerDlg& m = Harvest();
  window->OnRecordsClicked(jobId);
  app::CRecordsDlg& records = *window->RecordsWindow();
  ASSERT_EQ(records.ShownCount(), companies);
  const std::string someCompany = records.ShownRecords().front().company;
  const History never = HistoryOf(records, someCompany);
  EXPECT_EQ(never.head, FromGbk(someCompany) + "：还没有刷新过。");
  EXPECT_TRUE(never.rows.isEmpty());

  directory->SetEpoch(2);
  const std::vector<sample::CompanyChange> changes = directory->ExpectedJobChanges(keys);
  const std::vector<sample::GoneCompany> gone = directory->ExpectedJobGone(keys);
  ASSERT_FALSE(changes.empty());
  ASSERT_FALSE(gone.empty());
  RefreshInWindow(m);
  const std::string refreshName = Refreshes().at(0).name;
  records.Reload();
  ASSERT_EQ(records.ShownCount(), companies);  // one row per company still

  std::set<std::string> told;
  for (const sample::CompanyChange& c : changes) {
    SCOPED_TRACE(gbk::GbkToUtf8(c.company));
    told.insert(c.company);
    const History h = HistoryOf(records, c.company);
    EXPECT_TRUE(h.head.contains(QString::fromStdString(gbk::GbkToUtf8(c.contactUrl))))
        << h.head.toStdString();
    EXPECT_TRUE(h.head.contains("刷新 1 次")) << h.head.toStdString();
    ASSERT_EQ(h.rows.size(), static_cast<int>(c.fields.size()));
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      const sample::FieldChange& f = c.fields[i];
      const QString field = app::CCompanyHistoryDlg::FieldTitle(f.field);
      const QString was = app::CCompanyHistoryDlg::FieldValue(f.field, gbk::GbkToUtf8(f.oldValue));
      const QString now = app::CCompanyHistoryDlg::FieldValue(f.field, gbk::GbkToUtf8(f.newValue));
      const QStringList cells = h.rows[static_cast<int>(i)].split('|');
      ASSERT_EQ(cells.size(), app::CCompanyHistoryDlg::kColumns);
      if (i == 0) {
        EXPECT_FALSE(cells[app::CCompanyHistoryDlg::kWhen].isEmpty());
        EXPECT_EQ(cells[app::CCompanyHistoryDlg::kRefresh], QString::fromStdString(refreshName));
        EXPECT_EQ(cells[app::CCompanyHistoryDlg::kOutcome], QString("已变"));
      } else {
        EXPECT_EQ(cells[app::CCompanyHistoryDlg::kOutcome], QString());
      }
      EXPECT_EQ(cells[app::CCompanyHistoryDlg::kField], field);
      EXPECT_EQ(cells[app::CCompanyHistoryDlg::kOld], was);
      EXPECT_EQ(cells[app::CCompanyHistoryDlg::kNew], now);
      EXPECT_NE(was, now);
    }
  }
  for (const sample::GoneCompany& g : gone) {
    SCOPED_TRACE(gbk::GbkToUtf8(g.company));
    told.insert(g.company);
    const History h = HistoryOf(records, g.company);
    ASSERT_EQ(h.rows.size(), 1);
    const QString outcome = h.rows[0].split('|')[app::CCompanyHistoryDlg::kOutcome];
    EXPECT_EQ(outcome, g.kind == sample::GoneCompany::NotFound ? QString("已不在（联系页不存在（404））")
                                                               : QString("已不在（联系页没有公司资料）"));
    EXPECT_TRUE(h.rows[0].endsWith("|||")) << h.rows[0].toStdString();  // no field
  }
  // Every other company: one line, unchanged.
  int others = 0;
  for (const ContactRecord& r : records.ShownRecords()) {
    if (told.count(r.company) != 0) continue;
    if (++others > 3) break;  // a few suffice: the counts cover the rest
    const History h = HistoryOf(records, r.company);
    ASSERT_EQ(h.rows.size(), 1);
    EXPECT_EQ(h.rows[0].split('|')[app::CCompanyHistoryDlg::kOutcome], QString("未变"));
  }
  EXPECT_GT(others, 0);

  // The button opens the selected row's history, and a double click its row's.
  int opened = 0;
  runDialog = [&opened](QDialog& d) {
    opened += dynamic_cast<app::CCompanyHistoryDlg*>(&d) != nullptr;
    return int(QDialog::Rejected);
  };
  EXPECT_FALSE(records.HistoryButton()->isEnabled());  // nothing selected after the read
  records.Table()->selectRow(0);
  ASSERT_TRUE(records.HistoryButton()->isEnabled());
  records.HistoryButton()->click();
  emit records.Table()->doubleClicked(records.Table()->model()->index(1, 0));
  EXPECT_EQ(opened, 2);
  runDialog = nullptr;
}

}  // namespace
}  // namespace nalvex::apptest
