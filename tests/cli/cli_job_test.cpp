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
    options.companiesPerSearch = 400;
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
  const Outcome whole = RunCli(Resume(clean), dir.Path());
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const std::map<std::string, std::uint64_t> baseline = directory->PathCounts();

  const std::string db = dir.File("data.mdb");
  const std::int64_t jobId = MakeJob(db);
  directory->ResetCounters();
  std::mt19937 rng(20261216);
  int cuts = 0;
  for (int i = 0; i < Cycles(); ++i) {
    const auto wait = std::chrono::milliseconds(50 + rng() % 400);
    if (cut == Cut::MaxSeconds) {
      const Outcome o =
          RunCli(Resume(db, {"--max-seconds", std::to_string(wait.count() / 1000.0)}), dir.Path());
      ASSERT_EQ(o.exitCode, 0) << o.err;
    } else {
      CliProcess p(Resume(db), dir.Path());
      std::this_thread::sleep_for(wait);
      p.Signal(cut == Cut::Kill ? SIGKILL : SIGINT);
      const auto before = std::chrono::steady_clock::now();
      const Outcome o = p.Wait();
      if (cut == Cut::Interrupt) {
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "Ctrl-C ends a harvest promptly";
      }
    }
    ++cuts;
  }
  const Outcome last = RunCli(Resume(db), dir.Path());
  ASSERT_EQ(last.exitCode, 0) << last.err;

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

  // Fetched again: at most the two units in flight (a crawl unit and an
  // entry) at each cut.
  std::uint64_t extra = 0;
  for (const auto& [path, n] : directory->PathCounts()) {
    const auto it = baseline.find(path);
    const std::uint64_t need = it == baseline.end() ? 0 : it->second;
    if (n > need) extra += n - need;
  }
  EXPECT_LE(extra, 2u * static_cast<std::uint64_t>(cuts));
  std::printf("%s: %d cuts, %zu records, %llu pages fetched again\n", GetParam().name, cuts, stored.size(),
              static_cast<unsigned long long>(extra));
}

INSTANTIATE_TEST_SUITE_P(Cuts, CliJob,
                         ::testing::Values(CutCase{"sigkill", Cut::Kill}, CutCase{"sigint", Cut::Interrupt},
                                           CutCase{"max_seconds", Cut::MaxSeconds}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nalvex::clitest
