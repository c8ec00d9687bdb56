// A job that says what it misses: contact pages that failed are counted by
// reason in the summary and in `jobs`, the run exits 5, and a resume tries
// them again (what may pass, or everything with --retry-failed) until the
// job holds the directory's truth. A job keeps its directory for resume. A
// store damaged during a run fails the run (exit 1) naming the file. And,
// waiting for the engine's part, a directory that goes away for a while and
// genuine odd pages end as the plain walk ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/harvest_checks.h"
#include "jobs/job_state.h"
#include "jobs/job_directory.h"
#include "cli_support.h"
#include "core/gbk.h"
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "tests/store/store_test_support.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

using namespace gbk_literals;
using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<StoredRow> SortedRows(std::vector<StoredRow> rows) {
  auto key = [](const StoredRow& r) {
    return std::tie(r.company, r.regTime, r.capital, r.address, r.person, r.sex, r.job, r.tel, r.mobile, r.fax);
  };
  std::sort(rows.begin(), rows.end(), [&](const StoredRow& a, const StoredRow& b) { return key(a) < key(b); });
  return rows;
}

class CliComplete : public SampleHarvestTest {
 protected:
  CliComplete() { noPacing = true; }
  JobDirectory KeptDirectory(const std::string& name) const {
    auto opened = SqliteJobStore::Open(db);
    EXPECT_TRUE(opened.ok()) << opened.status.reason;
    const auto job = opened.value->FindJob(name);
    EXPECT_TRUE(job.ok() && job.value);
    return opened.value->JobDirectoryOf(job.value->id).value;
  }
};

// A flaky directory: the job ends with its failed contact pages counted by
// status, exit 5, the export written; `jobs` says the same. Each 500 was
// tried three more times in the run; a resume against the same directory
// puts it back and tries it four times more: seven retries. Against the
// healthy directory a resume tries the 500s again (not the 404s: gone), and
// --retry-failed brings the 404s back too: the job ends with the truth.
TEST_F(CliComplete, AFlakyDirectoryGivesExit5WithTheMissingByReasonAndAResumeCompletesIt) {
  sample::Options options;
  options.companiesPerSearch = 200;
  options.faults.contactErrorShare = 0.15;
  Serve(options);
  const sample::SearchKey key{std::string("阀门"_gbk), "", ""};
  const std::vector<ListingEntry> entries = directory->ExpectedEntries(key);
  const std::vector<ContactRecord> truth = directory->ExpectedRecords(key);
  std::map<int, int> failing;
  for (const ListingEntry& e : entries)
    if (const int status = directory->ContactErrorStatus(e.contactUrl)) ++failing[status];
  ASSERT_GT(failing[404], 0);
  ASSERT_GT(failing[500], 0);
  const int failed = failing[404] + failing[500];
  auto missingLine = [&](int retries) {
    return std::to_string(failed) + " 家公司的联系页无法读取：404 " + std::to_string(failing[404]) + " 家，500 " +
           std::to_string(failing[500]) + " 家（已重试 " + std::to_string(retries) + " 次）";
  };

  const std::string out = dir.File("flaky.csv");
  const Outcome first = RunCli(Harvest({"--job", "flaky", "--keyword", "阀门", "--out", out}), dir.Path());
  EXPECT_EQ(first.exitCode, 5) << first.err;
  EXPECT_TRUE(Contains(first.err, "任务完成，有缺失")) << first.err;
  EXPECT_TRUE(Contains(first.err, "  " + missingLine(3) + "\n")) << first.err;
  EXPECT_FALSE(Contains(first.err, "这次搜索没有结果")) << first.err;
  const std::int64_t stored = static_cast<std::int64_t>(truth.size()) - failed;
  EXPECT_EQ(CountStoreRows(db), stored);
  EXPECT_TRUE(Contains(first.err, "导出：" + out + "（" + std::to_string(stored) + " 条记录）")) << first.err;

  const Outcome listed = RunCli({"jobs", "--db", db}, dir.Path());
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "任务 flaky：搜索 1/1，记录 " + std::to_string(stored) + "，完成，有缺失，"))
      << listed.out;
  EXPECT_TRUE(Contains(listed.out, "  " + missingLine(3) + "\n")) << listed.out;

  // Still flaky: the 500s put back fail again after their tries.
  directory->ResetCounters();
  const Outcome flakyAgain = RunCli({"resume", "flaky", "--db", db}, dir.Path());
  EXPECT_EQ(flakyAgain.exitCode, 5) << flakyAgain.err;
  EXPECT_EQ(directory->GetCounters().contactPages, static_cast<std::uint64_t>(4 * failing[500]));
  EXPECT_TRUE(Contains(flakyAgain.err, "  " + missingLine(1 + 3 + 3) + "\n")) << flakyAgain.err;
  EXPECT_EQ(CountStoreRows(db), stored);

  // Healthy again: a resume tries the 500s, not the 404s.
  directory->SetFaults({});
  directory->ResetCounters();
  const Outcome again = RunCli({"resume", "flaky", "--db", db}, dir.Path());
  EXPECT_EQ(again.exitCode, 5) << again.err;
  EXPECT_TRUE(Contains(again.err, "重新尝试上次失败的：搜索 0，结果页 0，公司 " + std::to_string(failing[500])))
      << again.err;
  EXPECT_EQ(directory->GetCounters().contactPages, static_cast<std::uint64_t>(failing[500]));
  EXPECT_TRUE(Contains(again.err, "  " + std::to_string(failing[404]) + " 家公司的联系页无法读取：404 " +
                                      std::to_string(failing[404]) + " 家\n"))
      << again.err;
  EXPECT_EQ(CountStoreRows(db), stored + failing[500]);

  // Everything: the job holds the directory's truth.
  const Outcome healed = RunCli({"resume", "flaky", "--db", db, "--retry-failed", "--out", out}, dir.Path());
  EXPECT_EQ(healed.exitCode, 0) << healed.err;
  EXPECT_TRUE(Contains(healed.err, "任务完成\n")) << healed.err;
  EXPECT_FALSE(Contains(healed.err, "无法读取")) << healed.err;
  EXPECT_EQ(SortedRows(ReadStore(db)), SortedRows(Rows(truth)));
  const Outcome done = RunCli({"jobs", "--db", db}, dir.Path());
  EXPECT_TRUE(Contains(done.out, "，完成，最近活动")) << done.out;
}

// The summary's lines: reasons in words, counts, the retries where any.
TEST(MissingLines, ByKindAndReasonWithTheirRetries) {
  JobMissing m;
  m.searches = {{0, 1, 0}};
  m.pages = {{500, 2, 1}, {12028, 1, 0}};
  m.entries = {{0, 2, 0}, {404, 40, 0}, {500, 16, 3}};
  EXPECT_EQ(MissingLines(m),
            (std::vector<std::string>{"1 个搜索读不出页数，没有走完：原因不明 1 个",
                                      "3 个结果页无法读取：500 2 个（已重试 1 次），超时 1 个",
                                      "56 家公司的联系页无法读取：404 40 家，500 16 家（已重试 3 次）",
                                      "2 家公司的记录被数据库拒收"}));
  EXPECT_EQ(MissingLines({}), std::vector<std::string>{});
  const std::tuple<JobState, bool, const char*> states[] = {{JobState::Finished, false, "完成"},
                                                            {JobState::Finished, true, "完成，有缺失"},
                                                            {JobState::Active, true, "未完成"},
                                                            {JobState::Active, false, "未完成"}};
  for (const auto& [state, missing, text] : states)
    EXPECT_EQ(JobStateText(state, missing ? m : JobMissing{}), text);
}

// resume NAME goes on against the job's own directory and pacing; another
// --search-base is used for that run only, and said.
TEST_F(CliComplete, ResumeWithoutSearchBaseContinuesAgainstTheJobsOwnDirectory) {
  sample::Options options;
  options.companiesPerSearch = 30;
  Serve(options);
  const Outcome first =
      RunCli(Harvest({"--job", "kept", "--keyword", "阀门", "--max-records", "5", "--quiet"}), dir.Path());
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_LT(CountStoreRows(db), 30);
  const JobDirectory kept = KeptDirectory("kept");
  EXPECT_EQ(kept.searchBase, directory->BaseUrl());
  EXPECT_EQ(kept.companyHost, directory->CompanyHost());
  EXPECT_EQ(kept.pacing, "none");

  const Outcome resumed = RunCli({"resume", "kept", "--db", db}, dir.Path());
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_FALSE(Contains(resumed.err, "这次使用")) << resumed.err;
  EXPECT_EQ(ReadStore(db), Rows(directory->ExpectedRecords({std::string("阀门"_gbk), "", ""})));

  const Outcome other = RunCli({"resume", "kept", "--db", db, "--search-base", "http://127.0.0.1:9"}, dir.Path());
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_TRUE(Contains(other.err, "这次使用 --search-base http://127.0.0.1:9（任务记录的是 " + directory->BaseUrl()))
      << other.err;
  EXPECT_EQ(KeptDirectory("kept").searchBase, directory->BaseUrl());
}

// A store cut short or written over while a harvest runs (after its
// write-ahead log was folded into the file and started afresh, so that the
// damage hits pages only the file holds): the run ends with exit 1 naming
// the file, and never says the job is done.
TEST_F(CliComplete, AStoreDamagedMidRunGivesExit1NamingTheFile) {
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut short" : "written over");
    sample::Options options;
    options.companiesPerSearch = 5000;
    directory = std::make_unique<sample::SampleDirectory>(options);
    ASSERT_TRUE(directory->Start());
    db = dir.File(cut ? "cut.mdb" : "over.mdb");
    ASSERT_EQ(CreateStore(db), 1);
    CliProcess p(Harvest({"--keyword", "阀门", "--max-seconds", "60"}), dir.Path());
    // Half the companies stored, the rest held back (every answer 2 ms late,
    // at least 5 s in all) while the store is damaged, so that the harvest
    // is still on however fast the machine; then at full speed again.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (CountStoreRows(db) < 2500 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_GE(CountStoreRows(db), 2500);
    sample::Faults slow = directory->GetFaults();
    slow.delayMs = 2;
    directory->SetFaults(slow);
    {
      nalvex::testing::OtherConnection other(db);
      ASSERT_TRUE(other.Exec("PRAGMA busy_timeout = 10000"));
      bool folded = false;
      // A checkpoint of the harvester's own under way makes this one busy
      // at once, without waiting: asked again a little later.
      for (int attempt = 0; attempt < 200 && !folded; ++attempt) {
        folded = other.Text("PRAGMA wal_checkpoint(RESTART)") == "0";
        if (!folded) std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(folded) << "the log could not be folded into the file";
    }
    if (cut) {
      ASSERT_EQ(truncate(db.c_str(), 8192), 0);
    } else {
      FILE* f = fopen(db.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      const std::string junk(64 * 1024, 'Z');
      fseek(f, 8192, SEEK_SET);
      fwrite(junk.data(), 1, junk.size(), f);
      fclose(f);
    }
    directory->SetFaults(options.faults);
    const Outcome o = p.Wait();
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_TRUE(Contains(o.err, db)) << o.err;
    EXPECT_TRUE(Contains(o.err, "已损坏") || Contains(o.err, "数据库出错")) << o.err;
    EXPECT_FALSE(Contains(o.err, "任务完成")) << o.err;
    EXPECT_FALSE(Contains(o.err, "已完成搜索")) << o.err;
  }
}

// The directory goes away for 20 s in the middle of a job and comes back on
// the same port: the job waits for it and ends with its truth, nothing failed.
TEST_F(CliComplete, ADirectoryStoppedFor20SecondsMidJobEndsWithTheTruth) {
  sample::Options options;
  options.companiesPerSearch = 400;
  options.faults.delayMs = 5;
  Serve(options);
  const std::vector<sample::SearchKey> keys = {{std::string("阀门"_gbk), "", ""}, {std::string("水泵"_gbk), "", ""}};
  CliProcess p(Harvest({"--job", "outage", "--keyword", "阀门", "--keyword", "水泵"}), dir.Path());
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(directory->StopFor(20s));
  const Outcome o = p.Wait();
  ASSERT_TRUE(directory->WaitOutageOver());
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_TRUE(Contains(o.err, "任务完成\n")) << o.err;
  EXPECT_TRUE(Contains(o.err, "名录无法连接，暂停共")) << o.err;
  EXPECT_EQ(ReadStore(db), Rows(directory->ExpectedJobRecords(keys)));
  auto opened = SqliteJobStore::Open(db);
  ASSERT_TRUE(opened.ok());
  const auto job = opened.value->FindJob("outage");
  ASSERT_TRUE(job.ok() && job.value);
  EXPECT_TRUE(opened.value->Missing(job.value->id).value.empty());
}

// Genuine odd pages (searches without results, emptied result pages, runs of
// companies that left) end as the plain walk ends, with the same records;
// only the companies whose pages answer 404 are missing.
TEST_F(CliComplete, GenuineOddPagesEndAsThePlainWalkEndsWithTheSameRecords) {
  sample::Options options;
  options.companiesPerSearch = 200;
  options.genuine = {0.3, 0.2, 0.3, 12};
  Serve(options);
  std::vector<sample::SearchKey> keys;
  std::vector<std::string> args = {"--job", "genuine"};
  for (const char* k : {"阀门", "水泵", "轴承", "电缆", "手机"}) {
    keys.push_back({*gbk::Utf8ToGbk(k), "", ""});
    args.insert(args.end(), {"--keyword", k});
  }
  bool anyNoResults = false;
  for (const auto& k : keys) anyNoResults = anyNoResults || directory->ExpectedNoResults(k);
  ASSERT_TRUE(anyNoResults);
  const std::vector<ContactRecord> truth = directory->ExpectedJobRecords(keys);
  const std::size_t gone = directory->ExpectedJobEntries(keys).size() - truth.size();
  const auto started = std::chrono::steady_clock::now();
  const Outcome o = RunCli(Harvest(args), dir.Path());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "a genuine page paused the job";
  EXPECT_EQ(o.exitCode, gone > 0 ? 5 : 0) << o.err;
  EXPECT_EQ(ReadStore(db), Rows(truth));
  auto opened = SqliteJobStore::Open(db);
  ASSERT_TRUE(opened.ok());
  const auto job = opened.value->FindJob("genuine");
  ASSERT_TRUE(job.ok() && job.value);
  const JobMissing missing = opened.value->Missing(job.value->id).value;
  EXPECT_TRUE(missing.searches.empty());
  EXPECT_TRUE(missing.pages.empty());
}

}  // namespace
}  // namespace nalvex::clitest
