// nalvex-cli refresh against the sample directory: a job harvested, then
// its companies revisited. What the store holds is made to differ from
// the directory (rows written over, pages that go 404 or fail), and the
// refresh must find exactly that: each changed field with its old and new
// value, the gone ones apart from those whose page failed, the rest
// unchanged, each company once, also across a kill -9 and a resume.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "core/gbk.h"
#include "store/sqlite_job_store.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

using namespace gbk_literals;
using namespace std::chrono_literals;

class CliRefresh : public SampleHarvestTest {
 protected:
  void SetUp() override {
    noPacing = true;
    StartDirectory(kCompanies);
    const Outcome harvested =
        RunCli(Harvest({"--keyword", "阀门", "--job", "valves", "--quiet"}), dir.Path());
    ASSERT_EQ(harvested.exitCode, 0) << harvested.err;
    truth = Truth("阀门"_gbk);
    ASSERT_EQ(CountStoreRows(db), static_cast<std::int64_t>(truth.size()));
  }
  std::vector<std::string> Refresh(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"refresh", "valves", "--db", db, "--pacing", "none", "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Writes over one column of stored rows (by rowid, from 1 in crawl order).
  void Overwrite(const char* column, const std::map<int, std::string>& values) {
    sqlite3* sql = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &sql), SQLITE_OK);
    for (const auto& [rowid, value] : values) {
      const std::string text = std::string("UPDATE data SET ") + column + " = ?1 WHERE rowid = ?2";
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(sql, text.c_str(), -1, &st, nullptr), SQLITE_OK);
      sqlite3_bind_text(st, 1, value.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 2, rowid);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
    }
    sqlite3_close(sql);
  }
  std::unique_ptr<SqliteJobStore> Open() {
    auto opened = SqliteJobStore::Open(db);
    EXPECT_TRUE(opened.ok()) << opened.status.reason;
    return std::move(opened.value);
  }
  // The refresh jobs of the store, oldest first.
  std::vector<Job> Refreshes(JobStore& store) {
    std::vector<Job> out;
    for (const JobListing& l : store.ListJobs().value)
      if (l.job.name.rfind("刷新-valves-", 0) == 0) out.push_back(l.job);
    return out;
  }
  std::string Url(std::size_t i) const { return gbk::GbkToUtf8(Entries()[i].contactUrl); }
  std::vector<ListingEntry> Entries() const {
    return directory->ExpectedEntries(sample::SearchKey{std::string("阀门"_gbk), "", ""});
  }

  static constexpr int kCompanies = 120;
  std::vector<ContactRecord> truth;
};

TEST_F(CliRefresh, FindsEachChangedFieldTheGoneAndTheFailedApartAndTheRestUnchanged) {
  // Rows 1-6 hold an older person, rows 5-9 an older mobile (5 and 6
  // both); the directory's pages then differ from the store there.
  std::map<int, std::string> persons, mobiles;
  for (int r = 1; r <= 6; ++r) persons[r] = "旧联系人" + std::to_string(r);
  for (int r = 5; r <= 9; ++r) mobiles[r] = "1380000000" + std::to_string(r);
  Overwrite("person", persons);
  Overwrite("mobile", mobiles);
  sample::Faults faults;
  faults.contactErrorShare = 0.1;  // 404 (gone) or 500 (failed), per company
  directory->SetFaults(faults);

  const Outcome refreshed = RunCli(Refresh(), dir.Path());
  auto store = Open();
  const std::vector<Job> refreshes = Refreshes(*store);
  ASSERT_EQ(refreshes.size(), 1u) << refreshed.err;
  const auto found = store->RefreshFindings(refreshes[0].id);
  ASSERT_TRUE(found.ok());
  std::map<std::string, CompanyRefresh> byUrl;
  for (const CompanyRefresh& f : found.value)
    EXPECT_TRUE(byUrl.emplace(f.contactUrl, f).second) << f.contactUrl;

  std::int64_t failed = 0, gone = 0, changed = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    const int status = directory->ContactErrorStatus(gbk::Utf8ToGbk(Url(i)).value_or(""));
    SCOPED_TRACE("row " + std::to_string(row) + " " + Url(i));
    if (status == 500) {
      ++failed;
      EXPECT_EQ(byUrl.count(Url(i)), 0u);  // a failure is never "gone"
      continue;
    }
    ASSERT_EQ(byUrl.count(Url(i)), 1u);
    const CompanyRefresh& f = byUrl[Url(i)];
    if (status == 404) {
      ++gone;
      EXPECT_EQ(f.outcome, RefreshOutcome::Gone);
      EXPECT_EQ(f.fetchResult, 404);
      continue;
    }
    std::vector<std::vector<std::string>> want;
    if (persons.count(row)) want.push_back({"person", persons[row], gbk::GbkToUtf8(truth[i].person)});
    if (mobiles.count(row)) want.push_back({"mobile", mobiles[row], gbk::GbkToUtf8(truth[i].mobile)});
    EXPECT_EQ(f.outcome, want.empty() ? RefreshOutcome::Unchanged : RefreshOutcome::Changed);
    ASSERT_EQ(f.changes.size(), want.size());
    for (std::size_t c = 0; c < want.size(); ++c) {
      EXPECT_EQ(f.changes[c].field, want[c][0]);
      EXPECT_EQ(f.changes[c].oldValue, want[c][1]);
      EXPECT_EQ(f.changes[c].newValue, want[c][2]);
    }
    if (!want.empty()) ++changed;
  }
  ASSERT_GT(failed, 0);  // the seed gives both kinds of failure
  ASSERT_GT(gone, 0);
  EXPECT_EQ(refreshed.exitCode, 5) << refreshed.err;  // something failed
  const RefreshCounts counts = store->CountRefresh(refreshes[0].id).value;
  EXPECT_EQ(counts.changed, changed);
  EXPECT_EQ(counts.goneMissing, gone);
  EXPECT_EQ(counts.goneEmpty, 0);
  EXPECT_EQ(counts.failed, failed);
  EXPECT_EQ(counts.unchanged, static_cast<std::int64_t>(truth.size()) - changed - gone - failed);

  // The store holds one row per company, the changed ones as the
  // directory shows them now; a row whose page failed or went keeps what
  // it held.
  const std::vector<StoredRow> rows = ReadStore(db);
  ASSERT_EQ(rows.size(), truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    StoredRow want = RowOf(truth[i]);
    if (directory->ContactPageFails(gbk::Utf8ToGbk(Url(i)).value_or(""))) {
      if (persons.count(row)) want.person = persons[row];
      if (mobiles.count(row)) want.mobile = mobiles[row];
    }
    EXPECT_EQ(rows[i], want) << "row " << row;
  }

  // The pages back: a refresh made anew finds every company unchanged (a
  // gone one's row kept its values), and ends well.
  directory->SetFaults({});
  const Outcome again = RunCli(Refresh(), dir.Path());
  EXPECT_EQ(again.exitCode, 0) << again.err;
  const std::vector<Job> both = Refreshes(*store);
  ASSERT_EQ(both.size(), 2u);
  const RefreshCounts second = store->CountRefresh(both[1].id).value;
  EXPECT_EQ(second.unchanged + second.changed, static_cast<std::int64_t>(truth.size()));
  EXPECT_EQ(second.gone() + second.failed + second.waiting, 0);
}

TEST_F(CliRefresh, AKillInTheMiddleAndAResumeLoseAndDuplicateNothing) {
  std::map<int, std::string> persons;
  for (int r = 1; r <= kCompanies; r += 7) persons[r] = "旧联系人" + std::to_string(r);
  Overwrite("person", persons);
  sample::Faults slow;
  slow.delayMs = 20;  // so that the kill lands in the middle
  directory->SetFaults(slow);

  auto store = Open();
  {
    CliProcess p(Refresh(), dir.Path());
    // Killed once the refresh has found some companies, but not all.
    std::int64_t done = 0;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      const std::vector<Job> r = Refreshes(*store);
      if (!r.empty()) {
        const auto c = store->CountRefresh(r[0].id);
        if (c.ok()) done = c.value.unchanged + c.value.changed;
      }
      if (done >= 10) break;
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(done, 10);
    p.Signal(SIGKILL);
    p.Wait();
  }
  std::vector<Job> refreshes = Refreshes(*store);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_GT(store->CountRefresh(refreshes[0].id).value.waiting, 0);

  directory->SetFaults({});
  const Outcome resumed = RunCli(Refresh(), dir.Path());
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  refreshes = Refreshes(*store);
  ASSERT_EQ(refreshes.size(), 1u);  // the same refresh went on
  const auto found = store->RefreshFindings(refreshes[0].id);
  ASSERT_TRUE(found.ok());
  std::set<std::string> urls;
  std::int64_t changed = 0;
  for (const CompanyRefresh& f : found.value) {
    EXPECT_TRUE(urls.insert(f.contactUrl).second) << "twice: " << f.contactUrl;
    if (f.outcome == RefreshOutcome::Changed) {
      ++changed;
      ASSERT_EQ(f.changes.size(), 1u);
      EXPECT_EQ(f.changes[0].field, "person");
    }
  }
  EXPECT_EQ(urls.size(), truth.size());
  EXPECT_EQ(changed, static_cast<std::int64_t>(persons.size()));
  EXPECT_EQ(ReadStore(db), Rows(truth));
  const RefreshCounts counts = store->CountRefresh(refreshes[0].id).value;
  EXPECT_EQ(counts.waiting + counts.failed + counts.gone(), 0);
}

// The directory's second state: the refresh of a job harvested in epoch 1
// finds exactly the directory's own account of what changed.
class CliRefreshEpoch : public SampleHarvestTest {
 protected:
  void SetUp() override {
    noPacing = true;
    sample::Options options;
    options.companiesPerSearch = 200;
    Serve(options);
    const Outcome harvested =
        RunCli(Harvest({"--keyword", "阀门", "--job", "valves", "--quiet"}), dir.Path());
    ASSERT_EQ(harvested.exitCode, 0) << harvested.err;
    key = sample::SearchKey{std::string("阀门"_gbk), "", ""};
    before = Truth("阀门"_gbk);
    ASSERT_EQ(ReadStore(db), Rows(before));
    directory->SetEpoch(2);
  }
  sample::SearchKey key;
  std::vector<ContactRecord> before;
};

TEST_F(CliRefreshEpoch, ARefreshRecordsExactlyTheChangedFieldsTheGoneAndTheUnchanged) {
  const Outcome refreshed = RunCli({"refresh", "valves", "--db", db, "--pacing", "none"}, dir.Path());
  ASSERT_EQ(refreshed.exitCode, 0) << refreshed.err;

  const std::vector<sample::CompanyChange> changes = directory->ExpectedChanges(key);
  const std::vector<sample::GoneCompany> gone = directory->ExpectedGone(key);
  ASSERT_FALSE(changes.empty());
  ASSERT_FALSE(gone.empty());
  auto opened = SqliteJobStore::Open(db);
  ASSERT_TRUE(opened.ok());
  JobStore& store = *opened.value;
  std::int64_t refresh = 0;
  for (const JobListing& l : store.ListJobs().value)
    if (l.job.name.rfind("刷新-valves-", 0) == 0) refresh = l.job.id;
  ASSERT_NE(refresh, 0);
  std::map<std::string, CompanyRefresh> found;
  for (const CompanyRefresh& f : store.RefreshFindings(refresh).value) found[f.contactUrl] = f;
  ASSERT_EQ(found.size(), before.size());  // every company once

  std::set<std::string> told;
  for (const sample::CompanyChange& c : changes) {
    const std::string url = gbk::GbkToUtf8(c.contactUrl);
    SCOPED_TRACE(url);
    told.insert(url);
    ASSERT_EQ(found.count(url), 1u);
    const CompanyRefresh& f = found[url];
    EXPECT_EQ(f.outcome, RefreshOutcome::Changed);
    ASSERT_EQ(f.changes.size(), c.fields.size());
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(f.changes[i].field, c.fields[i].field);
      EXPECT_EQ(f.changes[i].oldValue, gbk::GbkToUtf8(c.fields[i].oldValue));
      EXPECT_EQ(f.changes[i].newValue, gbk::GbkToUtf8(c.fields[i].newValue));
    }
  }
  for (const sample::GoneCompany& g : gone) {
    const std::string url = gbk::GbkToUtf8(g.contactUrl);
    SCOPED_TRACE(url);
    told.insert(url);
    ASSERT_EQ(found.count(url), 1u);
    EXPECT_EQ(found[url].outcome, RefreshOutcome::Gone);
    EXPECT_EQ(found[url].fetchResult, g.kind == sample::GoneCompany::NotFound ? 404 : 1);
    EXPECT_TRUE(found[url].changes.empty());
  }
  std::int64_t unchanged = 0;
  for (const auto& [url, f] : found)
    if (told.count(url) == 0) {
      EXPECT_EQ(f.outcome, RefreshOutcome::Unchanged) << url;
      ++unchanged;
    }
  const RefreshCounts counts = store.CountRefresh(refresh).value;
  EXPECT_EQ(counts.changed, static_cast<std::int64_t>(changes.size()));
  EXPECT_EQ(counts.gone(), static_cast<std::int64_t>(gone.size()));
  EXPECT_EQ(counts.unchanged, unchanged);
  EXPECT_EQ(counts.failed + counts.waiting, 0);
  // The summary says the same.
  EXPECT_NE(refreshed.err.find("有变化 " + std::to_string(changes.size()) + "，"), std::string::npos)
      << refreshed.err;

  // `jobs` tells the same of the job's last refresh, and of the refresh.
  const std::string counted =
      "有变化 " + std::to_string(changes.size()) + "，已消失 " + std::to_string(gone.size());
  const Outcome job = RunCli({"jobs", "valves", "--db", db}, dir.Path());
  ASSERT_EQ(job.exitCode, 0) << job.err;
  EXPECT_NE(job.out.find("最近一次刷新 刷新-valves-"), std::string::npos) << job.out;
  // New: the companies the job's last run stored first; its only run stored them all.
  EXPECT_NE(job.out.find("：新增 " + std::to_string(before.size()) + "，" + counted), std::string::npos)
      << job.out;
  EXPECT_NE(job.out.find("，未变 " + std::to_string(unchanged) + "\n"), std::string::npos) << job.out;
  std::string refreshName;
  for (const JobListing& l : store.ListJobs().value)
    if (l.job.id == refresh) refreshName = l.job.name;
  const Outcome own = RunCli({"jobs", refreshName, "--db", db}, dir.Path());
  EXPECT_NE(own.out.find("刷新结果：未变 " + std::to_string(unchanged) + "，" + counted), std::string::npos)
      << own.out;

  // One row per company of epoch 1: the changed ones with epoch 2's
  // values, the gone ones with their last.
  std::map<std::string, ContactRecord> now;
  for (const ContactRecord& r : directory->ExpectedRecords(key)) now[r.company] = r;
  std::vector<StoredRow> want;
  for (const ContactRecord& r : before) want.push_back(RowOf(now.count(r.company) ? now[r.company] : r));
  EXPECT_EQ(ReadStore(db), want);
}

// Reads an export back with Python's readers: each row a line of cells,
// tab-separated, each cell its fill flag ('1': filled, as a changed value
// is; CSV cells '0') and then its text.
constexpr char kReader[] = R"(import csv, sys
path = sys.argv[1]
if path.endswith('.xlsx'):
    import openpyxl
    for row in openpyxl.load_workbook(path).active.iter_rows():
        flags = ['1' if c.fill is not None and c.fill.fill_type == 'solid' else '0' for c in row]
        sys.stdout.write('\t'.join(f + ('' if c.value is None else str(c.value)) for f, c in zip(flags, row)) + '\n')
else:
    with open(path, encoding='gbk', newline='') as f:
        for row in csv.reader(f):
            sys.stdout.write('\t'.join('0' + c for c in row) + '\n')
)";

struct Cell {
  bool filled = false;
  std::string text;
};

std::vector<std::vector<Cell>> ReadBack(const TempDir& dir, const std::string& file) {
  const std::string script = dir.File("reader.py");
  testing::WriteFile(script, kReader);
  FILE* pipe = popen(("/usr/bin/python3 '" + script + "' '" + file + "' 2>&1").c_str(), "r");
  std::string printed;
  char buffer[4096];
  for (std::size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    printed.append(buffer, n);
  EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << printed;
  std::vector<std::vector<Cell>> rows;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::vector<Cell> cells;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      const std::string cell = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      cells.push_back(Cell{!cell.empty() && cell[0] == '1', cell.empty() ? "" : cell.substr(1)});
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// A re-run and a refresh together: the re-run's new companies are the job's
// and a refresh after it revisits them too (unchanged: they were read in
// this state); a refresh job itself is neither walked again nor refreshed,
// each refused with its reason and nothing made.
TEST_F(CliRefreshEpoch, ARefreshAfterAReRunCoversItsNewCompaniesAndARefreshJobIsNeitherReRunNorRefreshed) {
  const Outcome again = RunCli({"resume", "valves", "--again", "--db", db}, dir.Path());
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const std::vector<ContactRecord> fresh = directory->ExpectedNew(key);
  const std::size_t changed = directory->ExpectedChanges(key).size(), gone = directory->ExpectedGone(key).size();
  ASSERT_FALSE(fresh.empty());
  const Outcome refreshed = RunCli({"refresh", "valves", "--db", db}, dir.Path());
  ASSERT_EQ(refreshed.exitCode, 0) << refreshed.err;
  const std::string summary = "刷新完成：未变 " + std::to_string(before.size() + fresh.size() - changed - gone) +
                              "，有变化 " + std::to_string(changed) + "，已消失 " + std::to_string(gone) + "（";
  EXPECT_NE(refreshed.err.find(summary), std::string::npos) << summary << "\n" << refreshed.err;
  const Outcome job = RunCli({"jobs", "valves", "--db", db}, dir.Path());
  EXPECT_NE(job.out.find("：新增 " + std::to_string(fresh.size()) + "，有变化 " + std::to_string(changed)),
            std::string::npos)
      << job.out;

  const std::size_t at = refreshed.err.find("刷新：") + std::string("刷新：").size();
  const std::string refreshName = refreshed.err.substr(at, refreshed.err.find("（", at) - at);
  ASSERT_EQ(refreshName.rfind("刷新-valves-", 0), 0u) << refreshed.err;
  const std::string listed = RunCli({"jobs", "--db", db}, dir.Path()).out;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"resume", refreshName, "--again", "--db", db}, "是一次刷新，不能再次搜索"},
      {{"refresh", refreshName, "--db", db}, "是一次刷新，不能再刷新"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Outcome o = RunCli(c.args, dir.Path());
    EXPECT_EQ(o.exitCode, 2) << o.err;
    EXPECT_NE(o.err.find("任务“" + refreshName + "”" + c.says), std::string::npos) << o.err;
    EXPECT_EQ(RunCli({"jobs", "--db", db}, dir.Path()).out, listed) << "nothing made or changed";
  }
}

TEST_F(CliRefreshEpoch,
       AnExportOfTheChangedHoldsExactlyThemWithTheirChangedCellsFilledAndOfTheGoneExactlyThose) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  ASSERT_EQ(RunCli({"refresh", "valves", "--db", db, "--pacing", "none", "--quiet"}, dir.Path()).exitCode, 0);
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));

  // The cell each changed field shows in (the export's titles).
  const std::map<std::string, std::string> titleOf = {
      {"person", "姓名"}, {"sex", "性别"}, {"job", "职位"}, {"tel", "电话"}, {"mobile", "手机号码"}};
  std::map<std::string, std::set<std::string>> wanted;  // company -> titles of its changed cells
  std::map<std::string, ContactRecord> current;
  for (const ContactRecord& r : directory->ExpectedRecords(key)) current[gbk::GbkToUtf8(r.company)] = r;
  for (const sample::CompanyChange& c : directory->ExpectedChanges(key)) {
    std::set<std::string>& titles = wanted[gbk::GbkToUtf8(c.company)];
    for (const sample::FieldChange& f : c.fields) titles.insert(titleOf.at(f.field));
  }
  ASSERT_FALSE(wanted.empty());

  for (const char* extension : {".xlsx", ".csv"}) {
    SCOPED_TRACE(extension);
    const std::string out = dir.File(std::string("changed") + extension);
    const Outcome o = RunCli({"export", "--db", db, "--out", out, "--changed-since", today}, dir.Path());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::vector<std::vector<Cell>> rows = ReadBack(dir, out);
    ASSERT_EQ(rows.size(), wanted.size() + 1);
    const std::vector<Cell>& titles = rows[0];
    std::set<std::string> companies;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      const std::string company = rows[r][0].text;
      SCOPED_TRACE(company);
      ASSERT_TRUE(companies.insert(company).second);
      ASSERT_EQ(wanted.count(company), 1u);
      ASSERT_EQ(current.count(company), 1u);
      std::set<std::string> filled, want;
      for (std::size_t c = 0; c < rows[r].size() && c < titles.size(); ++c) {
        if (rows[r][c].filled) filled.insert(titles[c].text);
        // The current values, as every export writes them.
        if (titles[c].text == "姓名") EXPECT_EQ(rows[r][c].text, gbk::GbkToUtf8(current[company].person));
        if (titles[c].text == "手机号码") EXPECT_EQ(rows[r][c].text, gbk::GbkToUtf8(current[company].mobile));
        if (titles[c].text == "电话") EXPECT_EQ(rows[r][c].text, gbk::GbkToUtf8(current[company].tel));
        // Only a cell with a text can be filled.
        if (wanted[company].count(titles[c].text) && !rows[r][c].text.empty()) want.insert(titles[c].text);
      }
      EXPECT_EQ(filled, std::string(extension) == ".xlsx" ? want : std::set<std::string>{});
    }
  }

  const std::string goneOut = dir.File("gone.csv");
  ASSERT_EQ(RunCli({"export", "--db", db, "--out", goneOut, "--gone-since", today}, dir.Path()).exitCode, 0);
  std::set<std::string> gone, wantGone;
  for (const sample::GoneCompany& g : directory->ExpectedGone(key))
    wantGone.insert(gbk::GbkToUtf8(g.company));
  const std::vector<std::vector<Cell>> rows = ReadBack(dir, goneOut);
  for (std::size_t r = 1; r < rows.size(); ++r) gone.insert(rows[r][0].text);
  EXPECT_EQ(rows.size(), wantGone.size() + 1);
  EXPECT_EQ(gone, wantGone);

  // From tomorrow on nothing changed yet.
  const std::string later = dir.File("later.csv");
  ASSERT_EQ(
      RunCli({"export", "--db", db, "--out", later, "--changed-since", "2999-01-01"}, dir.Path()).exitCode,
      0);
  EXPECT_EQ(ReadBack(dir, later).size(), 1u);
}

// A store made before refreshes (no history tables, no refresh columns),
// read by commands that only read: it lists and exports as before, with
// nothing changed or gone.
TEST_F(CliRefresh, AStoreMadeBeforeRefreshesIsListedAndExportedWithNothingChangedOrGone) {
  sqlite3* sql = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &sql), SQLITE_OK);
  for (const char* drop : {"DROP TABLE record_history", "DROP TABLE record_changes",
                           "DROP INDEX jobs_one_open_refresh", "ALTER TABLE jobs DROP COLUMN refresh_scope",
                           "ALTER TABLE job_entries DROP COLUMN data_id"})
    ASSERT_EQ(sqlite3_exec(sql, drop, nullptr, nullptr, nullptr), SQLITE_OK) << drop << ": " << sqlite3_errmsg(sql);
  sqlite3_close(sql);
  ASSERT_EQ(chmod(db.c_str(), 0444), 0);  // only read: nothing may add the tables

  const Outcome jobs = RunCli({"jobs", "valves", "--db", db}, dir.Path());
  EXPECT_EQ(jobs.exitCode, 0) << jobs.err;
  EXPECT_EQ(jobs.out.find("刷新"), std::string::npos) << jobs.out;
  for (const char* filter : {"--changed-since", "--gone-since"}) {
    const std::string out = dir.File(std::string("none") + filter + ".csv");
    const Outcome o = RunCli({"export", "--db", db, "--out", out, filter, "2000-01-01"}, dir.Path());
    EXPECT_EQ(o.exitCode, 0) << filter << ": " << o.err;
    EXPECT_NE(o.out.find("已导出 0 条记录"), std::string::npos) << filter << ": " << o.out;
  }
  ASSERT_EQ(chmod(db.c_str(), 0644), 0);
  // Opened to write, it gets them, and refreshes.
  const Outcome refreshed = RunCli(Refresh(), dir.Path());
  EXPECT_EQ(refreshed.exitCode, 0) << refreshed.err;
  auto store = Open();
  const std::vector<Job> refreshes = Refreshes(*store);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(store->CountRefresh(refreshes[0].id).value.unchanged, static_cast<std::int64_t>(truth.size()));
}

// A directory that does not answer at all: nothing is gone, nothing failed
// for good; the refresh says it could not reach the directory (exit 3) and
// goes on once it is back.
TEST_F(CliRefresh, ADirectoryAwayMakesNoCompanyGoneAndTheRefreshGoesOnWhenItIsBack) {
  directory->Stop();
  const Outcome away = RunCli(Refresh(), dir.Path());
  EXPECT_EQ(away.exitCode, 3) << away.err;
  auto store = Open();
  std::vector<Job> refreshes = Refreshes(*store);
  ASSERT_EQ(refreshes.size(), 1u);
  RefreshCounts counts = store->CountRefresh(refreshes[0].id).value;
  EXPECT_EQ(counts.gone() + counts.changed + counts.unchanged, 0);
  EXPECT_EQ(counts.waiting, static_cast<std::int64_t>(truth.size()));

  ASSERT_TRUE(directory->Restart());
  const Outcome back = RunCli(Refresh(), dir.Path());
  EXPECT_EQ(back.exitCode, 0) << back.err;
  refreshes = Refreshes(*store);
  ASSERT_EQ(refreshes.size(), 1u);
  counts = store->CountRefresh(refreshes[0].id).value;
  EXPECT_EQ(counts.unchanged, static_cast<std::int64_t>(truth.size()));
  EXPECT_EQ(counts.gone() + counts.failed + counts.waiting, 0);
}

// --all takes every job's companies; --seen-before only those not seen
// since that day (a refresh that read a company sees it).
TEST_F(CliRefresh, AllTakesEveryJobsCompaniesAndSeenBeforeThoseNotSeenSinceThatDay) {
  const Outcome second = RunCli(Harvest({"--keyword", "水泵", "--job", "pumps", "--quiet"}), dir.Path());
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const std::int64_t all = CountStoreRows(db);
  ASSERT_GT(all, static_cast<std::int64_t>(truth.size()));
  char today[16], tomorrow[16];
  const std::time_t now = std::time(nullptr), next = now + 24 * 3600;
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
  std::strftime(tomorrow, sizeof tomorrow, "%Y-%m-%d", std::localtime(&next));

  struct Case {
    std::vector<std::string> scope;
    int exitCode;
    std::int64_t companies;  // refreshed by it
  };
  const Case cases[] = {
      {{"--all"}, 0, all},
      // Every company was seen just now: none before today, all before tomorrow.
      {{"--all", "--seen-before", today}, 2, 0},
      {{"pumps", "--seen-before", tomorrow}, 0, all - static_cast<std::int64_t>(truth.size())},
  };
  auto store = Open();
  std::size_t made = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"refresh"};
    args.insert(args.end(), c.scope.begin(), c.scope.end());
    args.insert(args.end(), {"--db", db, "--pacing", "none", "--quiet"});
    const Outcome o = RunCli(args, dir.Path());
    EXPECT_EQ(o.exitCode, c.exitCode) << c.scope.back() << ": " << o.err;
    std::vector<Job> refreshes;
    for (const JobListing& l : store->ListJobs().value)
      if (l.job.name.rfind("刷新-", 0) == 0) refreshes.push_back(l.job);
    if (c.companies == 0) {
      EXPECT_EQ(refreshes.size(), made);
      continue;
    }
    ASSERT_EQ(refreshes.size(), ++made);
    const RefreshCounts counts = store->CountRefresh(refreshes.back().id).value;
    EXPECT_EQ(counts.unchanged, c.companies) << c.scope.back();
  }
  EXPECT_EQ(CountStoreRows(db), all);
}

TEST_F(CliRefresh, RefusesWhatCannotBeRefreshed) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {"no such job", {"refresh", "nope", "--db", db}, "没有名为“nope”的任务"},
      {"both a job and --all", {"refresh", "valves", "--all", "--db", db}, "只能给出一个"},
      {"neither", {"refresh", "--db", db}, "请给出要刷新的任务名"},
      {"a bad day", {"refresh", "valves", "--seen-before", "2026-02-30", "--db", db}, "日期"},
      {"nothing seen before",
       {"refresh", "valves", "--seen-before", "2000-01-01", "--db", db},
       "没有符合条件"},
  };
  for (const Case& c : cases) {
    const Outcome o = RunCli(c.args, dir.Path());
    EXPECT_EQ(o.exitCode, 2) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << c.name << ": " << o.err;
  }
  auto store = Open();
  EXPECT_TRUE(Refreshes(*store).empty());
}

}  // namespace
}  // namespace nalvex::clitest
