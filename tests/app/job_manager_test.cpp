// The job manager against the in-process sample directory: a job of two
// keywords times two cities made in the new-job dialog runs to the
// directory's ground truth; pause, go on, stop and resume from the table;
// an export with filters read back by a real reader; the table's columns.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/export_dlg.h"
#include "app/gbk_text.h"
#include "app/job_manager_dlg.h"
#include "app/new_job_dlg.h"
#include "app_test_support.h"
#include "core/gbk.h"
#include "export/cell_text.h"
#include "export/export_writer.h"
#include "export/store_export.h"
#include "store/store_reader.h"
#include "tests/export/read_back.h"
#include "tools/sample_directory.h"

namespace nalvex::apptest {
namespace {

// Opened in binary so that a byte-order mark reaches the caller unchanged. A file that cannot be
// opened gives an empty string rather than an error.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tests press real buttons. A dialog that a button opens is answered by the function put in
// runDialog, so AnswerNewJob has to be called before the new-job button is clicked. Results are
// then checked from three sides: the window's labels, the manager's table, and the store file
// opened on its own.
class JobManagerTest : public DirectoryWindowTest {
 protected:
  // Opens the window and its job manager as the user does.
  app::CJobManagerDlg& OpenManager() {
    Open(DirectorySettings()).show();
    Control<QPushButton>(app::CMyNalvexDlg::IDC_JOBS)->click();
    app::CJobManagerDlg* m = window->JobManager();
    EXPECT_NE(m, nullptr);
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(m->windowTitle(), QString("任务"));
    return *m;
  }
  QPushButton* ManagerButton(const char* name) const {
    // Buttons are found by object name, not by caption, so renaming the object in the dialog
    // breaks the tests while rewording its text does not.
    auto* b = window->JobManager()->findChild<QPushButton*>(name);
    EXPECT_NE(b, nullptr) << name;
    return b;
  }
  // The new-job dialog answered: keywords, ticked regions (province/city,
  // city "" for 全部城市), the job's name.
  void AnswerNewJob(const QString& name, const QString& keywords,
                    const std::vector<std::pair<QString, QString>>& regions) {
    // Captures by copy: the function runs only when the button is clicked, after this call has
    // returned and its reference arguments may be gone.
    runDialog = [=](QDialog& d) {
      auto* dialog = dynamic_cast<app::CNewJobDlg*>(&d);
      EXPECT_NE(dialog, nullptr) << d.windowTitle().toStdString();
      if (dialog == nullptr) return int(QDialog::Rejected);
      dialog->findChild<QLineEdit*>("jobName")->setText(name);
      dialog->findChild<QPlainTextEdit*>("keywords")->setPlainText(keywords);
      for (const auto& [province, city] : regions) EXPECT_TRUE(dialog->Tick(province, city));
      // accept() runs the dialog's own checks, as its OK button would. The caller gets result()
      // and not a fixed Accepted, so a job the dialog refuses is not started.
      dialog->accept();
      EXPECT_TRUE(dialog->Problem().isEmpty()) << dialog->Problem().toStdString();
      return dialog->result();
    };
  }
  // Every record of the store, in stored order, with its job.
  std::vector<StoredRecord> StoredRecords() {
    // Reads the database file with a reader of its own, so what is compared is what was really
    // stored and not what the window or the engine holds in memory.
    std::vector<StoredRecord> rows;
    auto reader = OpenSqliteStoreReader((dataDir / "data.mdb").string());
    EXPECT_TRUE(reader.ok()) << reader.status.reason;
    if (!reader.ok()) return rows;
    EXPECT_TRUE(reader.value
                    ->ForEach({},
                              [&](const StoredRecord& r) {
                                rows.push_back(r);
                                return true;
                              })
                    .ok());
    return rows;
  }
  // Gives null when no listed job has the name, which the deletion test uses to show that a job is
  // gone. The pointer leads into the manager's listings, so look the job up again after a Reload.
  const JobListing* Listing(app::CJobManagerDlg& m, const std::string& name) {
    for (const JobListing& l : m.Listings())
      if (l.job.name == name) return &l;
    return nullptr;
  }
  // The four searches of the usual test job, keyword outermost: 阀门 in 南京, 阀门 in 苏州, then 水泵 in
  // both. The order matters, because the expected records built from these keys are compared with
  // the stored ones position by position.
  static std::vector<sample::SearchKey> Keys() {
    std::vector<sample::SearchKey> keys;
    for (const char* k : {"阀门", "水泵"})
      for (const char* c : {"南京", "苏州"}) keys.push_back({Gbk(k), Gbk("江苏"), Gbk(c)});
    return keys;
  }

};

// Follows one job from the dialog to its end. The first checks come right after the click, with
// the first of its searches in hand; the later ones wait for the completion text. The blank line
// and the "#" line in the keywords must not count, which leaves 2 keywords × 2 cities = 4
// searches.
TEST_F(JobManagerTest, ANewJobOfTwoKeywordsTimesTwoCitiesRunsToTheGroundTruth) {
  app::CJobManagerDlg& m = OpenManager();
  EXPECT_EQ(m.Table()->rowCount(), 0);
  AnswerNewJob("阀门水泵", "阀门\n\n# 注释行\n水泵\n", {{"江苏", "南京"}, {"江苏", "苏州"}});
  ManagerButton("newJob")->click();

  // It runs in the main window as a search does.
  EXPECT_EQ(StartButton()->text(), QString("停止"));
  EXPECT_EQ(Keyword()->text(), QString("阀门"));
  EXPECT_EQ(ProvinceCombo()->currentText(), QString("江苏"));
  EXPECT_EQ(CityCombo()->currentText(), QString("南京"));
  ASSERT_TRUE(m.Reload());
  ASSERT_EQ(m.Table()->rowCount(), 1);
  EXPECT_EQ(m.SelectedJob(), window->Engine()->JobId());
  EXPECT_EQ(JobCell(m, "阀门水泵", app::CJobManagerDlg::kSearches), QString("阀门、水泵 × 江苏/南京、江苏/苏州"));
  EXPECT_EQ(JobCell(m, "阀门水泵", app::CJobManagerDlg::kState), QString("正在采集"));

  const std::vector<ContactRecord> truth = directory->ExpectedJobRecords(Keys());
  // Four searches of 45 records each. Pinning the number here ties the directory's truth to the
  // literal 180 in the completion text awaited next; if the sample data changes, this line fails
  // first and says why.
  ASSERT_EQ(truth.size(), 180u);
  ASSERT_TRUE(WaitFor([&] { return CountLabel()->text() == QString("搜索完成，共 180 条"); }))
      << CountLabel()->text().toStdString();
  EXPECT_EQ(StartButton()->text(), QString("开始搜索"));
  EXPECT_FALSE(PauseButton()->isEnabled());
  // The engine's own list and the store are compared separately with the truth, both in order, so
  // a record lost or moved on its way to the database shows up as well.
  EXPECT_EQ(window->Engine()->CollectedRecords(), truth);
  std::vector<ContactRecord> stored;
  for (const StoredRecord& r : StoredRecords()) stored.push_back(r.record);
  EXPECT_EQ(stored, truth);

  // The table, live: every search done, the records, finished.
  ASSERT_TRUE(m.Reload());
  EXPECT_EQ(JobCell(m, "阀门水泵", app::CJobManagerDlg::kProgress), QString("4/4"));
  EXPECT_EQ(JobCell(m, "阀门水泵", app::CJobManagerDlg::kRecords), QString("180"));
  // An empty cell, not "0", stands for nothing missing.
  EXPECT_EQ(JobCell(m, "阀门水泵", app::CJobManagerDlg::kMissing), QString(""));
  EXPECT_EQ(JobCell(m, "阀门水泵", app::CJobManagerDlg::kState), QString("完成"));
  EXPECT_TRUE(JobCell(m, "阀门水泵", app::CJobManagerDlg::kActivity)
                  .startsWith(QDate::currentDate().toString("yyyy-MM-dd")));
  EXPECT_TRUE(m.Table()->isColumnHidden(app::CJobManagerDlg::kHarvesters)) << "not a team store";
  EXPECT_FALSE(ManagerButton("resume")->isEnabled()) << "a finished job";
  EXPECT_TRUE(ManagerButton("newJob")->isEnabled());
}

// 再次搜索 on a finished job, weeks later (the directory's second state):
// the job's searches are walked again and only the companies new since are
// harvested; no contact page of a company the job holds is asked for.
TEST_F(JobManagerTest, SearchAgainHarvestsOnlyTheCompaniesNewSince) {
  app::CJobManagerDlg& m = OpenManager();
  AnswerNewJob("阀门水泵", "阀门\n水泵\n", {{"江苏", "南京"}, {"江苏", "苏州"}});
  ManagerButton("newJob")->click();
  // Taken while the directory is still in its first state; after SetEpoch(2) the same question is
  // put to a changed directory.
  const std::vector<ContactRecord> first = directory->ExpectedJobRecords(Keys());
  ASSERT_TRUE(WaitFor([&] { return CountLabel()->text() == QString("搜索完成，共 180 条"); }))
      << CountLabel()->text().toStdString();
  std::set<std::string> known;
  for (const ListingEntry& e : directory->ExpectedJobEntries(Keys()))
    known.insert(e.contactUrl.substr(e.contactUrl.find('/', 7)));
  ASSERT_TRUE(m.Reload());
  ASSERT_TRUE(m.Select("阀门水泵"));
  EXPECT_TRUE(ManagerButton("searchAgain")->isEnabled()) << "a finished job";
  EXPECT_FALSE(ManagerButton("resume")->isEnabled());

  directory->SetEpoch(2);
  const std::vector<ContactRecord> fresh = directory->ExpectedJobNew(Keys());
  // Without new companies the rest of the test would pass without showing anything.
  ASSERT_FALSE(fresh.empty());
  // Marks the end of the first run in the request log. That run rightly asked for the known
  // companies' pages, so only entries from here on are examined.
  const std::size_t logged = directory->Requests().size();
  ManagerButton("searchAgain")->click();
  EXPECT_EQ(StartButton()->text(), QString("停止"));
  const QString done = QString("搜索完成，共 %1 条").arg(first.size() + fresh.size());
  ASSERT_TRUE(WaitFor([&] { return CountLabel()->text() == done; })) << CountLabel()->text().toStdString();

  // The second run appends: the first run's records keep their places and the new ones follow in
  // the directory's order.
  std::vector<ContactRecord> expected = first;
  expected.insert(expected.end(), fresh.begin(), fresh.end());
  std::vector<ContactRecord> stored;
  for (const StoredRecord& r : StoredRecords()) stored.push_back(r.record);
  EXPECT_EQ(stored, expected);
  std::size_t contactPages = 0;
  const std::vector<sample::RequestInfo> log = directory->Requests();
  for (std::size_t i = logged; i < log.size(); ++i) {
    const std::string& t = log[i].target;
    // Contact pages come under two forms of address; result lists and other requests are passed
    // over.
    if (t.rfind("/company/detail/", 0) != 0 && t.find("/contactinfo.htm") == std::string::npos) continue;
    ++contactPages;
    EXPECT_EQ(known.count(t), 0u) << "a known company's contact page: " << t;
  }
  // With no known page among them, an equal count means one contact page request for each new
  // company and no repeats.
  EXPECT_EQ(contactPages, fresh.size());
  ASSERT_TRUE(m.Reload());
  EXPECT_EQ(JobCell(m, "阀门水泵", app::CJobManagerDlg::kState), QString("完成"));
  EXPECT_EQ(JobCell(m, "阀门水泵", app::CJobManagerDlg::kRecords), QString::number(expected.size()));
  EXPECT_TRUE(ManagerButton("searchAgain")->isEnabled());
}

// Works on the dialog object directly, without the manager or a running search. The blocks cover
// keywords and name, then pace and hours, then how ticked regions turn into searches, and last the
// loading of a keywords file.
TEST_F(JobManagerTest, TheNewJobDialogRefusesWhatCannotBeAJob) {
  Open(DirectorySettings());
  struct Case {
    const char* name;
    const char* keywords;
    const char* problem;  // "" = accepted
  };
  // A line of blanks or a comment is no keyword, so the first case has none at all. The third
  // names both the whole keyword and the character in it that GBK lacks. The last shows that
  // spaces around a keyword do no harm.
  const Case cases[] = {
      {"a", "\n  \n# 只有注释\n", "请至少填写一个关键字。"},
      {"", "阀门", "请填写任务名称。"},
      {"b", "阀门\n😀泵", "关键字“😀泵”中的“😀”无法用于搜索，请删去或换用其他字词。"},
      {"c", " 阀门 \n水泵", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keywords);
    app::CNewJobDlg dialog(window->Provinces());
    dialog.findChild<QLineEdit*>("jobName")->setText(c.name);
    // Hours that wrap past midnight are a window; the default is 22 to 7.
    dialog.findChild<QCheckBox*>("hours")->setChecked(true);
    dialog.findChild<QPlainTextEdit*>("keywords")->setPlainText(c.keywords);
    dialog.accept();
    EXPECT_EQ(dialog.Problem(), QString(c.problem));
    EXPECT_EQ(dialog.result() == QDialog::Accepted, !*c.problem);
    EXPECT_EQ(dialog.findChild<QLabel*>("problem")->text(), QString(c.problem));
  }
  {
    // No name is entered here, yet the dialog is accepted at the end: the name it starts with is
    // good enough, unlike the emptied one above.
    app::CNewJobDlg dialog(window->Provinces());
    dialog.findChild<QPlainTextEdit*>("keywords")->setPlainText("阀门");
    EXPECT_EQ(dialog.Pace().adaptive, true) << "adaptive by default";
    EXPECT_FALSE(dialog.Pace().hours);
    dialog.findChild<QCheckBox*>("hours")->setChecked(true);
    dialog.findChild<QSpinBox*>("hoursFrom")->setValue(9);
    // Equal hours are refused, and the same dialog is then corrected and accepted, so a refusal
    // must leave it usable and must not stick.
    dialog.findChild<QSpinBox*>("hoursTo")->setValue(9);
    dialog.accept();
    EXPECT_EQ(dialog.Problem(), QString("采集时间的开始和结束不能是同一个钟点。"));
    dialog.findChild<QSpinBox*>("hoursTo")->setValue(18);
    dialog.findChild<QSpinBox*>("maxRate")->setValue(120);
    // Index 1 is the choice that is not adaptive, as the check on pace.adaptive below confirms;
    // reordering the list breaks this line.
    dialog.findChild<QComboBox*>("pace")->setCurrentIndex(1);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const app::PaceChoice pace = dialog.Pace();
    EXPECT_FALSE(pace.adaptive);
    EXPECT_EQ(pace.maxRate, 120);
    EXPECT_EQ(pace.hours, std::make_optional(std::make_pair(9, 18)));
  }
  // Nothing ticked is the whole country; "全部城市" the province search;
  // keywords outermost.
  app::CNewJobDlg dialog(window->Provinces());
  dialog.findChild<QPlainTextEdit*>("keywords")->setPlainText("阀门\n水泵");
  // 上海 is not a city of 江苏, so Tick refuses and must leave nothing ticked: the job made next still
  // covers the whole country, one search for each keyword with province and city empty.
  EXPECT_FALSE(dialog.Tick("江苏", "上海"));
  auto job = dialog.Job();
  ASSERT_TRUE(job);
  ASSERT_EQ(job->searches.size(), 2u);
  EXPECT_EQ(job->searches[1], (SearchRequest{Gbk("水泵"), "", ""}));
  EXPECT_TRUE(dialog.Tick("江苏", ""));
  EXPECT_TRUE(dialog.Tick("北京", "北京"));
  EXPECT_TRUE(dialog.Tick("", ""));
  job = dialog.Job();
  ASSERT_TRUE(job);
  // 2 keywords × 3 regions = 6 searches. Within a keyword the regions are not in the order of
  // ticking: 江苏 was ticked first, but the whole country and 北京 come before it.
  const std::vector<SearchRequest> want = {
      {Gbk("阀门"), "", ""}, {Gbk("阀门"), Gbk("北京"), Gbk("北京")}, {Gbk("阀门"), Gbk("江苏"), ""},
      {Gbk("水泵"), "", ""}, {Gbk("水泵"), Gbk("北京"), Gbk("北京")}, {Gbk("水泵"), Gbk("江苏"), ""}};
  EXPECT_EQ(job->searches, want);
  // A keywords file adds its lines (UTF-8, comments and blanks skipped).
  std::ofstream(dataDir / "keywords.txt") << "\xEF\xBB\xBF# 关键字\n轴承\r\n\n  电机 \n";
  // LoadKeywords answers with the problem as text, empty when all went well. The file opens with a
  // byte-order mark directly before "#"; unless the mark is dropped first, that comment would be
  // taken for a keyword. The carriage return and the spaces around 电机 must go too.
  EXPECT_EQ(dialog.LoadKeywords(QString::fromStdString((dataDir / "keywords.txt").string())), QString());
  EXPECT_EQ(dialog.Keywords(), (QStringList{"阀门", "水泵", "轴承", "电机"}));
  EXPECT_FALSE(dialog.LoadKeywords(QString::fromStdString((dataDir / "missing.txt").string())).isEmpty());
}

// Takes one job through every state the buttons can bring about: running, paused, running,
// stopped, resumed, finished. At each step the manager's table, its buttons and the main window
// must agree, since either window can show and change the same run.
TEST_F(JobManagerTest, PauseGoOnStopAndResumeFromTheTable) {
  sample::Faults slow;
  // Each answer is delayed so that the job is still under way when the buttons are pressed; at
  // full speed it could finish first.
  slow.delayMs = 40;
  directory->SetFaults(slow);
  app::CJobManagerDlg& m = OpenManager();
  AnswerNewJob("慢任务", "阀门\n水泵", {{"江苏", "南京"}, {"江苏", "苏州"}});
  ManagerButton("newJob")->click();
  ASSERT_TRUE(WaitFor([&] { return window->RecordCount() >= 2; }));

  ManagerButton("pause")->click();
  EXPECT_TRUE(window->Engine()->IsPaused());
  EXPECT_EQ(PauseButton()->text(), QString("继续"));
  EXPECT_EQ(JobCell(m, "慢任务", app::CJobManagerDlg::kState), QString("正在采集（已暂停）"));
  EXPECT_FALSE(ManagerButton("pause")->isEnabled());
  EXPECT_TRUE(ManagerButton("resume")->isEnabled());
  EXPECT_FALSE(ManagerButton("delete")->isEnabled()) << "the job in hand";
  // The first wait lets a fetch already under way reach the store before the rows are counted. The
  // second gives a job that is not really paused time to add more.
  QTest::qWait(300);
  const std::int64_t pausedAt = StoredRowCount(dataDir / "data.mdb");
  QTest::qWait(300);
  EXPECT_LE(StoredRowCount(dataDir / "data.mdb"), pausedAt + 1) << "at most the fetch in hand";

  ManagerButton("resume")->click();
  EXPECT_FALSE(window->Engine()->IsPaused());
  EXPECT_EQ(PauseButton()->text(), QString("暂停"));
  EXPECT_EQ(JobCell(m, "慢任务", app::CJobManagerDlg::kState), QString("正在采集"));
  // More than three rows beyond the paused count, so the one late record allowed above cannot be
  // mistaken for the job going on.
  ASSERT_TRUE(WaitFor([&] { return StoredRowCount(dataDir / "data.mdb") > pausedAt + 3; }));

  ManagerButton("stop")->click();
  EXPECT_FALSE(window->Engine()->IsRunning());
  EXPECT_EQ(StartButton()->text(), QString("开始搜索"));
  const std::int64_t stopped = StoredRowCount(dataDir / "data.mdb");
  // The stop has to fall before the end, or there would be nothing left to resume.
  ASSERT_LT(stopped, 180);
  ASSERT_TRUE(m.Reload());
  EXPECT_EQ(JobCell(m, "慢任务", app::CJobManagerDlg::kState), QString("未完成"));
  // The whole store's row count serves as the job's count because this is the only job in it.
  EXPECT_EQ(JobCell(m, "慢任务", app::CJobManagerDlg::kRecords), QString::number(stopped));
  EXPECT_TRUE(ManagerButton("resume")->isEnabled());
  EXPECT_TRUE(ManagerButton("delete")->isEnabled());

  // Resumed from the table: the keyword of the search in hand and the
  // job's count so far; it ends with the ground truth, each company once.
  directory->SetFaults({});
  // Emptied so that the text found after the click can only have been put there by the resume.
  Keyword()->clear();
  ManagerButton("resume")->click();
  EXPECT_EQ(StartButton()->text(), QString("停止"));
  EXPECT_FALSE(Keyword()->text().isEmpty());
  // At least, not exactly: new records may already have been added since the click.
  EXPECT_GE(window->RecordCount(), stopped);
  ASSERT_TRUE(WaitFor([&] { return CountLabel()->text() == QString("搜索完成，共 180 条"); }))
      << CountLabel()->text().toStdString();
  EXPECT_EQ(window->RecordCount(), 180);
  std::vector<ContactRecord> stored;
  for (const StoredRecord& r : StoredRecords()) stored.push_back(r.record);
  // Equality in order rules out both a gap and a company stored twice at the point where the job
  // was interrupted.
  EXPECT_EQ(stored, directory->ExpectedJobRecords(Keys()));
  ASSERT_TRUE(m.Reload());
  EXPECT_EQ(JobCell(m, "慢任务", app::CJobManagerDlg::kState), QString("完成"));
}

// Reads a file back with a real reader: each row's cells joined by tabs,
// an empty workbook cell empty.
std::string ReadBack(const std::filesystem::path& dir, const std::filesystem::path& file) {
  return testing::ReadBackRows(dir, file, "");
}

// A row as ReadBack prints it: a workbook leaves an empty cell empty.
std::string Line(const std::vector<std::string>& gbkCells, bool workbook) {
  // Builds the expected text of one row. Cells arrive in GBK and are compared in UTF-8. For the
  // cells 甲 and "" a workbook row reads "s:甲", a tab and nothing more, while a CSV row reads
  // "s:甲", a tab and "s:".
  std::string line;
  for (std::size_t i = 0; i < gbkCells.size(); ++i) {
    if (i > 0) line += '\t';
    const std::string cell = gbk::GbkToUtf8(gbkCells[i]);
    line += cell.empty() && workbook ? "" : "s:" + cell;
  }
  return line + "\n";
}

// Each case answers the export dialog, then works out from the stored records what the file should
// hold and compares the two. Selection and phone style are set in the dialog on one side and
// repeated in the test on the other, so a new filter has to be added to both.
TEST_F(JobManagerTest, AJobExportedWithFiltersIsReadBackAsTheFiltersSay) {
  app::CJobManagerDlg& m = OpenManager();
  // Two jobs; the export keeps to the first.
  AnswerNewJob("甲", "阀门\n水泵", {{"江苏", "南京"}, {"江苏", "苏州"}});
  ManagerButton("newJob")->click();
  ASSERT_TRUE(WaitFor([&] { return CountLabel()->text().startsWith("搜索完成"); }));
  AnswerNewJob("乙", "轴承", {{"北京", "北京"}});
  ManagerButton("newJob")->click();
  ASSERT_TRUE(WaitFor([&] { return CountLabel()->text().startsWith("搜索完成"); }));
  ASSERT_TRUE(m.Reload());
  // The selected job decides which job the dialog offers to export, and that it is the choice
  // ticked at first.
  ASSERT_TRUE(m.Select("甲"));

  // The exports are made and checked here on every system; the Python
  // readers read them back where they run (said at the end otherwise).
  const std::string withoutReaders = testing::WithoutPythonReaders();
  struct Case {
    const char* file;
    int format;       // index in the dialog's list
    bool wholeStore;  // else the job selected
    int sinceDays;    // from today; 1 = tomorrow: nothing stored since
    bool unique, mobileOnly, phones;
  };
  // The date filter is on in all three cases. 0 and -1 mean since today and since yesterday, which
  // lets through everything this test stored; 1 means tomorrow, so the last file holds the title
  // row alone.
  const Case cases[] = {
      {"甲.xlsx", 0, false, 0, true, true, true},
      {"全部.csv", 2, true, -1, false, false, false},
      {"明天起.xlsx", 0, false, 1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Captures by reference, which is sound because the click below runs it within the same turn
    // of the loop; it is set anew for each case.
    runDialog = [&](QDialog& d) {
      auto* dialog = dynamic_cast<app::CExportDlg*>(&d);
      EXPECT_NE(dialog, nullptr);
      if (dialog == nullptr) return int(QDialog::Rejected);
      EXPECT_TRUE(dialog->findChild<QRadioButton*>("thisJob")->isChecked()) << "the selected job first";
      EXPECT_EQ(dialog->findChild<QRadioButton*>("thisJob")->text(), QString("只导出任务“甲”的记录"));
      dialog->findChild<QRadioButton*>(c.wholeStore ? "wholeStore" : "thisJob")->setChecked(true);
      dialog->findChild<QCheckBox*>("since")->setChecked(true);
      dialog->findChild<QDateEdit*>("sinceDate")->setDate(QDate::currentDate().addDays(c.sinceDays));
      dialog->findChild<QCheckBox*>("unique")->setChecked(c.unique);
      dialog->findChild<QCheckBox*>("mobileOnly")->setChecked(c.mobileOnly);
      dialog->findChild<QCheckBox*>("standardPhones")->setChecked(c.phones);
      auto* format = dialog->findChild<QComboBox*>("format");
      EXPECT_EQ(format->itemText(0), QString("Excel 工作簿（.xlsx）")) << "the workbook first";
      format->setCurrentIndex(c.format);
      return int(QDialog::Accepted);
    };
    // The names are Chinese in UTF-8, so they go through u8path; a plain path could read the bytes
    // in the system's code page on Windows.
    const std::filesystem::path file = dataDir / std::filesystem::u8path(c.file);
    exportChoice = QString::fromStdString(file.string());
    messages.clear();
    ManagerButton("export")->click();

    // What the filters let through, from the job's records in stored order.
    const JobListing* jia = Listing(m, "甲");
    ASSERT_NE(jia, nullptr);
    std::vector<ContactRecord> kept;
    if (c.sinceDays <= 0) {
      for (const StoredRecord& r : StoredRecords()) {
        if (!c.wholeStore && r.jobId != jia->job.id) continue;
        // Judged by the standardized number: a mobile field that standardizing leaves empty counts
        // as having no mobile.
        if (c.mobileOnly && StandardizePhones(r.record).mobile.empty()) continue;
        kept.push_back(r.record);
      }
    }
    if (c.unique) {
      // Keeps each company's last record, at that record's place. For companies A, B, A the first
      // pass notes A at 2 and B at 1; the second then drops index 0 and keeps B, A.
      std::map<std::string, std::size_t> last;
      for (std::size_t i = 0; i < kept.size(); ++i) last[CompanyKey(kept[i])] = i;
      std::vector<ContactRecord> once;
      for (std::size_t i = 0; i < kept.size(); ++i)
        if (last[CompanyKey(kept[i])] == i) once.push_back(kept[i]);
      kept = once;
    }
    ASSERT_EQ(messages.size(), 1);
    // The message counts records only, without the title row, so the export since tomorrow must
    // report 0.
    EXPECT_EQ(messages[0], QString("已导出 %1 条记录到 %2").arg(kept.size()).arg(exportChoice));
    ExportOptions written;
    written.phones = c.phones ? PhoneStyle::E164 : PhoneStyle::AsIs;
    const bool workbook = c.format == 0;
    std::string want = Line(ExportTitles(written), workbook);
    for (const ContactRecord& r : kept) want += Line(ExportRowCells(r, written, !workbook), workbook);
    if (withoutReaders.empty()) EXPECT_EQ(ReadBack(dataDir, file), want);
    // Checked on the raw bytes, so it holds even where the Python readers do not run.
    if (c.format == 2) {
      EXPECT_TRUE(ReadFile(file).starts_with("\xEF\xBB\xBF")) << "UTF-8 with its mark";
    }
  }
  // Skips only here, after the dialog, the messages and the CSV mark have been checked for every
  // case.
  if (!withoutReaders.empty()) GTEST_SKIP() << "exports not read back: " << withoutReaders;
  // The filters did filter: fewer rows than the job's records.
  EXPECT_LT(ReadBack(dataDir, dataDir / std::filesystem::u8path("甲.xlsx")).size(),
            ReadBack(dataDir, dataDir / std::filesystem::u8path("全部.csv")).size());
}

// The cases run in order on one store and build on each other. Two jobs of 45 records start it at
// 90. A refusal leaves 2 jobs and 90 records, deleting 甲 with its records leaves 1 and 45, and
// deleting 乙 without them leaves 0 and 45.
TEST_F(JobManagerTest, DeletingAJobAsksFirstAndTakesItsRecordsOnlyWhenToldTo) {
  app::CJobManagerDlg& m = OpenManager();
  AnswerNewJob("甲", "阀门", {{"江苏", "南京"}});
  ManagerButton("newJob")->click();
  ASSERT_TRUE(WaitFor([&] { return !window->Engine()->IsRunning(); }));
  AnswerNewJob("乙", "水泵", {{"江苏", "苏州"}});
  ManagerButton("newJob")->click();
  ASSERT_TRUE(WaitFor([&] { return !window->Engine()->IsRunning(); }));
  ASSERT_TRUE(m.Reload());
  ASSERT_EQ(m.Table()->rowCount(), 2);
  ASSERT_EQ(StoredRowCount(dataDir / "data.mdb"), 90);

  struct Case {
    const char* job;
    // Replies to the questions in order: whether to delete the job, then whether to delete its
    // records too. A no to the first ends it, so that case has one reply.
    std::deque<bool> answers;
    const char* lastQuestion;
    const char* message;  // "" = none
    int rowsLeft;
    std::int64_t recordsLeft;
  };
  const Case cases[] = {
      {"甲", {false}, "删除任务“甲”吗？删除后不能恢复。", "", 2, 90},
      {"甲", {true, true}, "同时删除这个任务采集的 45 条记录吗？（选“否”：记录留在数据库中）",
       "已删除任务“甲”及其 45 条记录。", 1, 45},
      {"乙", {true, false}, "同时删除这个任务采集的 45 条记录吗？（选“否”：记录留在数据库中）",
       "已删除任务“乙”，它采集的记录留在数据库中。", 0, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(m.Select(c.job));
    // Copied for each case because the replies are used up as questions are asked. One left over
    // means that an expected question never came.
    answers = c.answers;
    questions.clear();
    messages.clear();
    ManagerButton("delete")->click();
    EXPECT_TRUE(answers.empty()) << "every question asked";
    ASSERT_FALSE(questions.isEmpty());
    EXPECT_EQ(questions.back(), QString(c.lastQuestion));
    EXPECT_EQ(messages, *c.message ? QStringList{c.message} : QStringList{});
    ASSERT_TRUE(m.Reload());
    EXPECT_EQ(m.Table()->rowCount(), c.rowsLeft);
    EXPECT_EQ(StoredRowCount(dataDir / "data.mdb"), c.recordsLeft);
  }
  EXPECT_EQ(Listing(m, "甲"), nullptr);
}

}  // namespace
}  // namespace nalvex::apptest
