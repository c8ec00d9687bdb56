// The job details and their retry, where the export dialogs open and what
// they remember, the new-job dialog's count and its refusal mended, the
// team-store dialog on a refused connection, and the list's last column.
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "app/export_dlg.h"
#include "app/export_place.h"
#include "app/job_details_dlg.h"
#include "app/new_job_dlg.h"
#include "app/store_setting.h"
#include "app_test_support.h"
#include "core/record_columns.h"

namespace nalvex::apptest {
namespace {

class JobDetailsTest : public DirectoryWindowTest {
 protected:
  app::CJobManagerDlg& HarvestAndOpenManager(const char* name, double contactErrors) {
    directory->SetFaults({.contactErrorShare = contactErrors});
    auto& w = Open(DirectorySettings());
    w.show();
    NewJob job;
    job.name = name;
    for (const char* c : {"南京", "苏州"}) job.searches.push_back({Gbk("阀门"), Gbk("江苏"), Gbk(c)});
    EXPECT_TRUE(w.StartNewJob(job));
    EXPECT_TRUE(WaitFor([&] { return !w.Engine()->IsRunning(); }));
    w.OnJobsClicked();
    app::CJobManagerDlg& m = *w.JobManager();
    EXPECT_TRUE(m.Reload());
    EXPECT_TRUE(m.Select(QString::fromUtf8(name)));
    return m;
  }
  // The details dialog shown next, as it was.
  struct Seen {
    QString title, summary, directoryText, missing;
    QStringList rows;  // cells joined by '|'
    bool retryOffered = false;
  };
  void LookAtDetails(Seen& seen, bool pressRetry) {
    runDialog = [&seen, pressRetry](QDialog& d) {
      auto* details = dynamic_cast<app::CJobDetailsDlg*>(&d);
      EXPECT_NE(details, nullptr) << d.windowTitle().toStdString();
      if (details == nullptr) return int(QDialog::Rejected);
      seen.title = details->windowTitle();
      seen.summary = details->SummaryText();
      seen.directoryText = details->DirectoryText();
      seen.missing = details->MissingText();
      seen.retryOffered = details->RetryButton()->isEnabled();
      QTableWidget* t = details->Searches();
      seen.rows.clear();
      for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c) cells << t->item(r, c)->text();
        seen.rows << cells.join('|');
      }
      if (pressRetry && seen.retryOffered) details->RetryButton()->click();
      return int(QDialog::Rejected);
    };
  }
};

TEST_F(JobDetailsTest, ADoubleClickShowsTheSearchesWhatIsMissingAndRetryCallsTheGivenFunction) {
  app::CJobManagerDlg& m = HarvestAndOpenManager("甲", 0.2);
  // The retry finds the directory mended.
  directory->SetFaults({});
  Seen seen;
  LookAtDetails(seen, true);
  const int row = m.Table()->currentRow();
  ASSERT_GE(row, 0);
  emit m.Table()->cellDoubleClicked(row, 0);

  EXPECT_EQ(seen.title, QString("任务详情：甲"));
  EXPECT_TRUE(seen.summary.contains("状态：完成，有缺失")) << seen.summary.toStdString();
  const JobListing l = m.Listings().front();  // a copy: the manager reads again
  EXPECT_TRUE(seen.summary.contains(QString("记录：%1 条").arg(l.progress.recordsStored)))
      << seen.summary.toStdString();
  EXPECT_TRUE(seen.directoryText.contains(QString::fromStdString(directory->BaseUrl())))
      << seen.directoryText.toStdString();
  EXPECT_TRUE(seen.directoryText.contains(QString::fromStdString(directory->CompanyHost())));
  EXPECT_TRUE(seen.directoryText.contains("节奏：自适应")) << seen.directoryText.toStdString();
  ASSERT_EQ(seen.rows.size(), 2);
  // Keyword, region, state, pages, harvested, failed, skipped.
  const auto pages = [&](const char* city) {
    const sample::SearchKey key{Gbk("阀门"), Gbk("江苏"), Gbk(city)};
    std::vector<std::string> refinements = directory->ExpectedRefinements(key);
    if (refinements.empty()) refinements.push_back("");
    int n = 0;
    for (const std::string& r : refinements) n += directory->ExpectedPageCount(key, r);
    return QString("%1 / %1").arg(n);
  };
  EXPECT_TRUE(seen.rows[0].startsWith("阀门|江苏/南京|完成|" + pages("南京") + "|"))
      << seen.rows[0].toStdString();
  EXPECT_TRUE(seen.rows[1].startsWith("阀门|江苏/苏州|完成|" + pages("苏州") + "|"))
      << seen.rows[1].toStdString();
  std::int64_t harvested = 0, failed = 0;
  for (const QString& r : seen.rows) {
    harvested += r.section('|', 4, 4).toLongLong();
    failed += r.section('|', 5, 5).toLongLong();
  }
  EXPECT_EQ(harvested, l.progress.recordsStored);
  EXPECT_EQ(failed, l.progress.entriesFailed);
  ASSERT_GT(failed, 0);
  EXPECT_TRUE(seen.missing.contains(QString("%1 家公司的联系页无法读取").arg(failed)))
      << seen.missing.toStdString();
  EXPECT_TRUE(seen.retryOffered);

  // The retry ran the job again in the window, the directory mended: what
  // it put back is harvested now, and the details say what is left.
  const std::int64_t id = l.job.id;
  ASSERT_TRUE(WaitFor([&] { return !window->Engine()->IsRunning(); }));
  const Result<JobProgress> after = window->Jobs()->Progress(id);
  ASSERT_TRUE(after.ok());
  EXPECT_LT(after.value.entriesFailed, failed);
  EXPECT_GT(after.value.recordsStored, l.progress.recordsStored);
  EXPECT_EQ(after.value.recordsStored + after.value.entriesFailed,
            static_cast<std::int64_t>(directory
                                          ->ExpectedJobRecords({{Gbk("阀门"), Gbk("江苏"), Gbk("南京")},
                                                                {Gbk("阀门"), Gbk("江苏"), Gbk("苏州")}})
                                          .size()));
  ASSERT_TRUE(m.Reload());
  ASSERT_TRUE(m.Select("甲"));
  m.findChild<QPushButton*>("details")->click();
  if (after.value.entriesFailed == 0) {
    EXPECT_EQ(seen.missing, QString("缺失：没有"));
  } else {
    EXPECT_TRUE(seen.missing.contains(QString("%1 家公司的联系页无法读取").arg(after.value.entriesFailed)))
        << seen.missing.toStdString();
  }
}

TEST_F(JobDetailsTest, AJobWithNothingMissingOffersNoRetry) {
  app::CJobManagerDlg& m = HarvestAndOpenManager("乙", 0);
  Seen seen;
  LookAtDetails(seen, true);
  m.findChild<QPushButton*>("details")->click();
  EXPECT_TRUE(seen.summary.contains("状态：完成\n")) << seen.summary.toStdString();
  EXPECT_EQ(seen.missing, QString("缺失：没有"));
  EXPECT_FALSE(seen.retryOffered);
  EXPECT_FALSE(window->Engine()->IsRunning());
}

// ---- Where the export dialogs open, what they remember ----

TEST(ExportPlace, SuggestedNamesHoldNothingAFileNameCannot) {
  struct Case {
    const char* what;
    const char* ext;
    const char* want;
  } cases[] = {
      {"阀门任务", "xlsx", "阀门任务-2027-01-03.xlsx"},
      {"", "csv", "记录-2027-01-03.csv"},
      {"  ", "csv", "记录-2027-01-03.csv"},
      {"南京/苏州: 阀门?", "vcf", "南京_苏州_ 阀门_-2027-01-03.vcf"},
      {"a\\b*c\"d<e>f|g", "txt", "a_b_c_d_e_f_g-2027-01-03.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::SuggestedExportName(QString::fromUtf8(c.what), c.ext, QDate(2027, 1, 3)),
              QString::fromUtf8(c.want))
        << c.what;
}

class ExportDialogTest : public DirectoryWindowTest {};

TEST_F(ExportDialogTest, TheSaveDialogOpensInTheDataFolderThenTheLastWithANameSuggested) {
  realSaveDialog = true;
  auto& w = Open(DirectorySettings());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QString data = QDir(QString::fromStdString(dataDir.string())).absolutePath();
  const QString elsewhere = data + "/导出";
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  struct Seen {
    QString folder, file;
  };
  const auto exportTo = [&](const QString& target) {
    Seen seen;
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(WaitFor([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }));
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      seen.folder = dialog->directory().absolutePath();
      seen.file = QFileInfo(dialog->selectedFiles().value(0)).fileName();
      dialog->selectFile(target);
      QMetaObject::invokeMethod(dialog, "accept");
    });
    w.ExportStoreAction()->trigger();
    return seen;
  };
  const Seen first = exportTo(elsewhere + "/一.csv");
  EXPECT_EQ(first.folder, data) << "the data folder first";
  EXPECT_EQ(first.file, "全部记录-" + today + ".csv");
  EXPECT_TRUE(QFileInfo::exists(elsewhere + "/一.csv"));
  const Seen second = exportTo(data + "/二.csv");
  EXPECT_EQ(second.folder, elsewhere) << "then the folder of the last export";
  // A last folder since removed is no start.
  QSettings& kept = w.SavedSettings();
  app::RememberExportFolder(kept, elsewhere + "/一.csv");
  ASSERT_TRUE(QDir(elsewhere).removeRecursively());
  EXPECT_EQ(app::ExportFolder(kept, w.BaseSettings()), data);
}

TEST_F(ExportDialogTest, OnlyNewIsRememberedAndNothingNewWritesNoFile) {
  auto& w = Open(DirectorySettings());
  NewJob job;
  job.name = "甲";
  job.searches.push_back({Gbk("阀门"), "", ""});
  ASSERT_TRUE(w.StartNewJob(job));
  ASSERT_TRUE(WaitFor([&] { return !w.Engine()->IsRunning(); }));
  w.OnJobsClicked();
  app::CJobManagerDlg& m = *w.JobManager();
  ASSERT_TRUE(m.Reload());
  ASSERT_TRUE(m.Select("甲"));

  QList<bool> shownOnlyNew;
  runDialog = [&](QDialog& d) {
    auto* dialog = dynamic_cast<app::CExportDlg*>(&d);
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return int(QDialog::Rejected);
    auto* onlyNew = dialog->findChild<QCheckBox*>("onlyNew");
    shownOnlyNew << onlyNew->isChecked();
    onlyNew->setChecked(true);
    return int(QDialog::Accepted);
  };
  const std::filesystem::path first = dataDir / "first.csv", second = dataDir / "second.csv";
  exportChoice = QString::fromStdString(first.string());
  m.OnExport();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith("已导出 45 条记录到")) << messages[0].toStdString();
  EXPECT_TRUE(std::filesystem::exists(first));

  exportChoice = QString::fromStdString(second.string());
  m.OnExport();
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[1],
            QString("没有新记录：符合条件的记录以前都已导出过，没有写文件 %1。").arg(exportChoice));
  EXPECT_FALSE(std::filesystem::exists(second)) << "no file of titles only";
  EXPECT_EQ(shownOnlyNew, (QList<bool>{false, true})) << "the choice of the last export";
  // The job manager's formats: the card file too.
  app::CExportDlg dialog("甲");
  QStringList formats;
  for (int i = 0; i < dialog.findChild<QComboBox*>("format")->count(); ++i)
    formats << dialog.findChild<QComboBox*>("format")->itemText(i);
  EXPECT_TRUE(formats.last().contains(".vcf")) << formats.join(", ").toStdString();
}

// ---- The new-job dialog ----

class NewJobDialogTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    WriteRegions("北京*北京\n江苏*南京#苏州#无锡\n");
    CreateDatabase();
    Open();
  }
};

TEST_F(NewJobDialogTest, TheCountOfSearchesFollowsWhatIsTypedAndTicked) {
  struct Case {
    const char* keywords;
    std::vector<std::pair<const char*, const char*>> ticked;
    const char* said;
  } cases[] = {
      {"", {}, "将进行 0 次搜索：请填写关键字。"},
      {"# 只有注释\n\n", {}, "将进行 0 次搜索：请填写关键字。"},
      {"阀门", {}, "将进行 1 次搜索（1 个关键字 × 全国）。"},
      {"阀门\n水泵\n轴承", {{"江苏", "南京"}}, "将进行 3 次搜索（3 个关键字 × 1 个地区）。"},
      {"阀门\n水泵",
       {{"江苏", "南京"}, {"江苏", "苏州"}, {"北京", ""}},
       "将进行 6 次搜索（2 个关键字 × 3 个地区）。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keywords);
    app::CNewJobDlg dialog(window->Provinces());
    dialog.findChild<QPlainTextEdit*>("keywords")->setPlainText(QString::fromUtf8(c.keywords));
    for (const auto& [p, city] : c.ticked)
      ASSERT_TRUE(dialog.Tick(QString::fromUtf8(p), QString::fromUtf8(city)));
    EXPECT_EQ(dialog.findChild<QLabel*>("searchCount")->text(), QString::fromUtf8(c.said));
    const std::optional<NewJob> job = dialog.Job();
    EXPECT_EQ(job ? static_cast<int>(job->searches.size()) : 0,
              QString::fromUtf8(c.said).section(' ', 1, 1).toInt())
        << "the count is the job's";
  }
}

TEST_F(NewJobDialogTest, TheKeywordRefusalGoesOnceTypedAndEnterInTheNameDoesNotStart) {
  app::CNewJobDlg dialog(window->Provinces());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* problem = dialog.findChild<QLabel*>("problem");
  dialog.accept();
  EXPECT_EQ(problem->text(), QString("请至少填写一个关键字。"));
  EXPECT_TRUE(dialog.isVisible());
  dialog.findChild<QPlainTextEdit*>("keywords")->setPlainText("阀门");
  EXPECT_EQ(problem->text(), QString()) << "mended by typing";

  auto* name = dialog.findChild<QLineEdit*>("jobName");
  name->setFocus();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(name, key);
    EXPECT_TRUE(dialog.isVisible()) << "Enter in the name field";
    EXPECT_NE(dialog.result(), int(QDialog::Accepted));
    EXPECT_TRUE(dialog.findChild<QPlainTextEdit*>("keywords")->hasFocus()) << "on to the keywords";
    name->setFocus();
  }
}

// ---- The team-store dialog ----

TEST(TeamStoreWords, LibpqsEnglishIsSaidInChinese) {
  app::StoreChoice c;
  c.team = true;
  c.host = "db.office";
  c.port = 5433;
  c.database = "leads";
  c.user = "anna";
  struct Case {
    const char* message;
    const char* said;
  } cases[] = {
      {"无法连接数据库 x：服务器无法访问。\n（connection to server at \"10.0.0.5\", port 5433 failed: "
       "Connection refused）",
       "无法连接到服务器 db.office:5433：连接被拒绝。请确认数据库服务器已启动，主机和端口填写正确。"},
      {"（could not translate host name \"db.office\" to address: Name or service not known）",
       "找不到主机“db.office”：请检查主机名。"},
      {"（timeout expired）", "连接服务器 db.office:5433 超时：请检查网络、防火墙和端口。"},
      {"（FATAL:  password authentication failed for user \"anna\"）",
       "用户“anna”的密码不对：请重新输入密码。"},
      {"（fe_sendauth: no password supplied）",
       "服务器要求密码：请填写密码，或把密码放在 PostgreSQL 密码文件（~/.pgpass）中。"},
      {"（FATAL:  database \"leads\" does not exist）",
       "服务器 db.office:5433 上没有数据库“leads”：请检查数据库名，或请管理员先创建它。"},
      {"（FATAL:  role \"anna\" does not exist）", "服务器 db.office:5433 上没有用户“anna”：请检查用户名。"},
      {"数据库 x 中没有采集器的表（采集器不会自己建表）。请先创建：nalvex-cli init-db x\n（no Nalvex "
       "tables）",
       "数据库“leads”中还没有采集用的表：请点“创建数据库表”。"},
      {"无法使用数据库 x：别的原因\n（something else）", "无法使用数据库 x：别的原因"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(app::StoreProblemText(QString::fromUtf8(k.message), c), QString::fromUtf8(k.said)) << k.message;
}

TEST_F(WindowTest, TheTeamStoreDialogKeepsItsLayoutOnARefusedConnection) {
  app::StoreChoice c;
  c.team = true;
  c.host = "127.0.0.1";
  c.port = 1;  // nothing listens there
  c.database = "nalvex";
  c.user = "nalvex";
  app::CStoreSettingDlg dialog(c);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QSize before = dialog.size();
  auto* test = dialog.findChild<QPushButton*>("test");
  const QRect testAt = test->geometry();
  for (const char* button : {"test", "prepare"}) {
    SCOPED_TRACE(button);
    dialog.findChild<QPushButton*>(button)->click();
    QTest::qWait(50);  // a layout pass
    const QString said = dialog.TestResult();
    EXPECT_TRUE(said.contains("无法连接到服务器 127.0.0.1:1：连接被拒绝")) << said.toStdString();
    EXPECT_FALSE(said.contains("Connection refused")) << said.toStdString();
    EXPECT_TRUE(dialog.findChild<QLabel*>("result")->toolTip().contains("Connection refused"));
    EXPECT_EQ(dialog.width(), before.width()) << "a long message wraps";
    EXPECT_EQ(test->geometry().left(), testAt.left());
    EXPECT_EQ(test->width(), testAt.width());
    EXPECT_LE(dialog.findChild<QLabel*>("result")->geometry().right(), dialog.width());
  }
  dialog.findChild<QRadioButton*>("local")->setChecked(true);
  EXPECT_FALSE(dialog.findChild<QPushButton*>("prepare")->isEnabled()) << "data.mdb needs no preparing";
}

// ---- The list's last column ----

TEST_F(WindowTest, MaximisedTheAddressColumnTakesTheRoomLeft) {
  WriteRegions("北京*北京\n");
  CreateDatabase();
  auto& w = Open();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTreeWidget* list = List();
  const int last = list->columnCount() - 1;
  EXPECT_GE(list->columnWidth(last), kRecordColumns.back().listWidth) << "never narrower than laid out";
  w.resize(1900, 900);
  ASSERT_TRUE(WaitFor([&] { return list->width() > 1500; }));
  ASSERT_TRUE(WaitFor([&] {
    return list->header()->sectionViewportPosition(last) + list->columnWidth(last) ==
           list->viewport()->width();
  })) << list->columnWidth(last)
      << " of " << list->viewport()->width();
  EXPECT_GT(list->columnWidth(last), kRecordColumns.back().listWidth);
}

}  // namespace
}  // namespace nalvex::apptest
