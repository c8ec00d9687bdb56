// Durable jobs from the command line: a job of several searches (a
// province, then cities of it, sharing companies) cut short again and again
// (SIGKILL at random moments, Ctrl-C, --max-seconds) and resumed each time
// ends with exactly the directory's truth for the job, each company once,
// and only the units in flight at a cut are fetched again. Also the job
// options of harvest (several keywords and regions, --job, resume).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "core/gbk.h"
#include "core/region_catalogue.h"
#include "engine/settings.h"
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

using namespace gbk_literals;
using namespace std::chrono_literals;

enum class Cut { Kill, Interrupt, MaxSeconds };

struct CutCase {
  const char* name;
  Cut cut;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

int Cycles() {
  const char* env = std::getenv("NALVEX_KILL_CYCLES");
  return env != nullptr ? std::max(1, std::atoi(env)) : 4;
}

class CliJob : public ::testing::TestWithParam<CutCase> {
 protected:
  void SetUp() override {
    sample::Options options;
    // Long enough a job that every cut lands in the middle of it.
    options.companiesPerSearch = std::max(600, 150 * Cycles());
    options.overlappingSearches = true;
    options.faults.contactErrorShare = 0.05;
    directory = std::make_unique<sample::SampleDirectory>(options);
    ASSERT_TRUE(directory->Start());
    const std::string k("阀门"_gbk), p("江苏"_gbk);
    keys = {{k, p, ""},
            {k, p, std::string("南京"_gbk)},
            {k, p, std::string("苏州"_gbk)},
            {k, p, std::string("无锡"_gbk)}};
  }
  // A store holding the job "kill-test" of keys; its id.
  std::int64_t MakeJob(const std::string& db) {
    EXPECT_EQ(CreateStore(db), 1);
    auto opened = SqliteJobStore::Open(db);
    EXPECT_TRUE(opened.ok()) << opened.status.reason;
    std::vector<SearchRequest> searches;
    for (const auto& k : keys) searches.push_back({k.keyword, k.province, k.city});
    const Result<Job> job = opened.value->CreateJob(NewJob{"kill-test", searches, false});
    EXPECT_TRUE(job.ok()) << job.status.reason;
    return job.value.id;
  }
  std::vector<std::string> Resume(const std::string& db, std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"resume",         "kill-test",
                                     "--db",           db,
                                     "--search-base",  directory->BaseUrl(),
                                     "--company-host", directory->CompanyHost(),
                                     "--pacing",       "none",
                                     "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  TempDir dir;
  std::unique_ptr<sample::SampleDirectory> directory;
  std::vector<sample::SearchKey> keys;
};

TEST_P(CliJob, CutAndResumedAgainAndAgainTheJobEndsWithTheTruthEachCompanyOnce) {
  const Cut cut = GetParam().cut;

  // A run without cuts gives the fetches a job needs.
  const std::string clean = dir.File("clean.mdb");
  MakeJob(clean);
  directory->ResetCounters();
  // Some contact pages always fail: the job ends with them missing (5).
  const Outcome whole = RunCli(Resume(clean), dir.Path());
  ASSERT_EQ(whole.exitCode, 5) << whole.err;
  const std::map<std::string, std::uint64_t> baseline = directory->PathCounts();

  const std::string db = dir.File("data.mdb");
  const std::int64_t jobId = MakeJob(db);
  directory->ResetCounters();
  std::mt19937 rng(20261216);
  auto finished = [&] {
    auto opened = SqliteJobStore::Open(db);
    return opened.ok() && opened.value->Progress(jobId).value.state == JobState::Finished;
  };
  int cuts = 0, cleanInterrupts = 0;
  while (cuts < Cycles() && !finished()) {
    const auto wait = std::chrono::milliseconds(30 + rng() % 300);
    if (cut == Cut::MaxSeconds) {
      const Outcome o =
          RunCli(Resume(db, {"--max-seconds", std::to_string(wait.count() / 1000.0)}), dir.Path());
      // 5 when the job happened to end within the cap.
      ASSERT_TRUE(o.exitCode == 0 || o.exitCode == 5) << o.exitCode << "\n" << o.err;
    } else {
      const std::uint64_t requestsBefore = directory->GetCounters().requests;
      CliProcess p(Resume(db), dir.Path());
      // A Ctrl-C is meant for a running harvest: it is sent only once the
      // directory has been asked something (the handler is set up before
      // the first request), however slowly a loaded machine starts the
      // program. A kill lands at any moment, start-up included.
      if (cut == Cut::Interrupt) {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (directory->GetCounters().requests == requestsBefore &&
               std::chrono::steady_clock::now() < giveUp)
          std::this_thread::sleep_for(5ms);
      }
      std::this_thread::sleep_for(wait);
      p.Signal(cut == Cut::Kill ? SIGKILL : SIGINT);
      const auto before = std::chrono::steady_clock::now();
      const Outcome o = p.Wait();
      // A Ctrl-C that comes before the harvester has set up its handler
      // ends the process as the signal does (130): a kill, as far as the
      // job is concerned.
      if (cut == Cut::Interrupt && o.exitCode != 128 + SIGINT) {
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "Ctrl-C ends a harvest promptly";
        ++cleanInterrupts;
      }
    }
    ++cuts;
  }
  EXPECT_EQ(cuts, Cycles()) << "the job finished before every cut was made";
  if (cut == Cut::Interrupt) {
    EXPECT_GT(cleanInterrupts, 0);
  }
  const Outcome last = RunCli(Resume(db), dir.Path());
  ASSERT_EQ(last.exitCode, 5) << last.err;

  // The store: the job's truth in crawl order, each company once, nothing else.
  const std::vector<ListingEntry> entries = directory->ExpectedJobEntries(keys);
  const std::vector<ContactRecord> records = directory->ExpectedJobRecords(keys);
  ASSERT_EQ(entries.size(), records.size());
  std::vector<ContactRecord> expected;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!directory->ContactPageFails(entries[i].contactUrl)) expected.push_back(records[i]);
  ASSERT_GT(expected.size(), 1000u);
  ASSERT_LT(expected.size(), entries.size());
  auto opened = SqliteJobStore::Open(db);
  ASSERT_TRUE(opened.ok());
  std::vector<ContactRecord> stored;
  ASSERT_TRUE(opened.value
                  ->ForEachRecord(jobId,
                                  [&](const ContactRecord& r) {
                                    stored.push_back(r);
                                    return true;
                                  })
                  .ok());
  EXPECT_EQ(stored.size(), expected.size());
  EXPECT_TRUE(stored == expected) << "the stored records are not the job's truth in crawl order";
  EXPECT_EQ(opened.value->CountAllRecords().value, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(opened.value->Progress(jobId).value.state, JobState::Finished);

  // Fetched again: at most what was in flight at each cut: a crawl unit,
  // and the contact pages fetched whose outcomes were not yet committed
  // (unpaced, up to two batches behind the harvester, and the page being
  // fetched).
  std::uint64_t extra = 0;
  for (const auto& [path, n] : directory->PathCounts()) {
    const auto it = baseline.find(path);
    const std::uint64_t need = it == baseline.end() ? 0 : it->second;
    if (n > need) extra += n - need;
  }
  const std::uint64_t inFlight = 1 + 2 * static_cast<std::uint64_t>(Settings{}.harvestBatch) + 1;
  EXPECT_LE(extra, inFlight * static_cast<std::uint64_t>(cuts));
  std::printf("%s: %d cuts, %zu records, %llu pages fetched again\n", GetParam().name, cuts, stored.size(),
              static_cast<unsigned long long>(extra));
}

INSTANTIATE_TEST_SUITE_P(Cuts, CliJob,
                         ::testing::Values(CutCase{"sigkill", Cut::Kill}, CutCase{"sigint", Cut::Interrupt},
                                           CutCase{"max_seconds", Cut::MaxSeconds}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nalvex::clitest

namespace nalvex::clitest {
namespace {

class CliJobOptions : public SampleHarvestTest {
 protected:
  CliJobOptions() { noPacing = true; }
  void SetUp() override { StartDirectory(30); }
  std::vector<ContactRecord> JobTruth(const std::vector<sample::SearchKey>& keys) const {
    return directory->ExpectedJobRecords(keys);
  }
};

// Searches are every keyword (options, then the file) × every region, in
// that order; the job's name is printed first; --out holds the whole job.
TEST_F(CliJobOptions, KeywordsTimesRegionsInOrderWithTheNamePrintedAndTheWholeJobExported) {
  const std::string file = dir.File("keywords.txt");
  std::ofstream(file) << "\xEF\xBB\xBF# pumps next\n\n  水泵  \r\n#阀门\n";
  const std::string out = dir.File("job.csv");
  const Outcome o = RunCli(Harvest({"--keyword", "阀门", "--keywords-file", file, "--province", "江苏",
                                    "--province", "北京", "--out", out}),
                           dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.err.rfind("任务：", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("4 个搜索"), std::string::npos) << o.err;
  const std::string v("阀门"_gbk), b("水泵"_gbk), js("江苏"_gbk), bj("北京"_gbk);
  const std::vector<ContactRecord> truth = JobTruth({{v, js, ""}, {v, bj, ""}, {b, js, ""}, {b, bj, ""}});
  ASSERT_EQ(truth.size(), 120u);
  EXPECT_EQ(ReadStore(db), Rows(truth));
  EXPECT_EQ(ReadFile(out), ExpectedExport(truth, true));
}

TEST_F(CliJobOptions, EachCityIsOneSearchPerCityInCatalogueOrder) {
  const Outcome o = RunCli(Harvest({"--keyword", "阀门", "--province", "海南", "--each-city"}), dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::optional<std::vector<Province>> catalogue = LoadRegionCatalogue(NALVEX_ADD_DAT);
  ASSERT_TRUE(catalogue);
  std::vector<sample::SearchKey> keys;
  for (const Province& p : *catalogue)
    if (p.name == std::string("海南"_gbk))
      for (const std::string& c : p.cities) keys.push_back({std::string("阀门"_gbk), p.name, c});
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(ReadStore(db), Rows(JobTruth(keys)));
}

// --job: the same searches resume the job; other searches are refused,
// naming the difference; resume needs a job that exists.
TEST_F(CliJobOptions, ANamedJobResumesWithTheSameSearchesAndIsRefusedWithOthers) {
  const std::vector<std::string> job = {"--job", "valves", "--keyword", "阀门", "--province", "江苏"};
  std::vector<std::string> capped = job;
  capped.insert(capped.end(), {"--max-records", "7"});
  const Outcome first = RunCli(Harvest(capped), dir.Path());
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_LT(CountStoreRows(db), 30);

  const Outcome again = RunCli(Harvest(job), dir.Path());
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("继续任务：valves"), std::string::npos) << again.err;
  EXPECT_EQ(ReadStore(db), Rows(JobTruth({{std::string("阀门"_gbk), std::string("江苏"_gbk), ""}})));

  const Outcome other =
      RunCli(Harvest({"--job", "valves", "--keyword", "阀门", "--province", "北京", "--quiet"}), dir.Path());
  EXPECT_EQ(other.exitCode, 2);
  EXPECT_NE(other.err.find("第 1 个搜索不同"), std::string::npos) << other.err;
  EXPECT_NE(other.err.find("北京"), std::string::npos) << other.err;
  const Outcome more = RunCli(
      Harvest({"--job", "valves", "--keyword", "阀门", "--keyword", "水泵", "--province", "江苏", "--quiet"}),
      dir.Path());
  EXPECT_EQ(more.exitCode, 2);
  EXPECT_NE(more.err.find("搜索的个数不同"), std::string::npos) << more.err;

  const Outcome missing = RunCli({"resume", "nosuch", "--db", db}, dir.Path());
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("nosuch"), std::string::npos) << missing.err;
  EXPECT_EQ(CountStoreRows(db), 30);
}

// Without --skip-known a second job stores its companies again (its own
// copy); with it, companies stored by any job are passed over unfetched.
TEST_F(CliJobOptions, SkipKnownPassesOverCompaniesAnyJobStored) {
  ASSERT_EQ(RunCli(Harvest({"--keyword", "阀门"}), dir.Path()).exitCode, 0);
  ASSERT_EQ(CountStoreRows(db), 30);
  directory->ResetCounters();
  const Outcome skipped = RunCli(Harvest({"--keyword", "阀门", "--skip-known"}), dir.Path());
  ASSERT_EQ(skipped.exitCode, 0) << skipped.err;
  EXPECT_EQ(CountStoreRows(db), 30);
  EXPECT_EQ(directory->GetCounters().contactPages, 0u);
  EXPECT_NE(skipped.err.find("其他任务 30"), std::string::npos) << skipped.err;
  ASSERT_EQ(RunCli(Harvest({"--keyword", "阀门"}), dir.Path()).exitCode, 0);
  EXPECT_EQ(CountStoreRows(db), 60);
}

}  // namespace
}  // namespace nalvex::clitest
