// refresh on a team's PostgreSQL store: three nalvex-cli processes started
// together on one job's refresh against the sample directory's second state
// share it (one refresh made, each company found once), one of them killed
// with SIGKILL on the way, and what they found is exactly the directory's
// account of the change. Runs inside pg_virtualenv (label pg); without a
// server it skips.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "core/gbk.h"
#include "store/pg_job_store.h"
#include "tests/store/pg_test_support.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

using namespace gbk_literals;
using namespace std::chrono_literals;

TEST(CliRefreshTeam, HarvestersSharingARefreshFindEachCompanyOnceAndExactlyTheChange) {
  NALVEX_REQUIRE_PG();
  TempDir dir;
  testing::ScratchDatabase database;
  const std::string url = database.Url();
  ASSERT_EQ(RunCli({"init-db", url}, dir.Path()).exitCode, 0);
  sample::Options options;
  options.companiesPerSearch = 240;
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  const std::vector<std::string> where = {
      "--search-base", directory.BaseUrl(), "--company-host", directory.CompanyHost(), "--pacing", "none",
      "--quiet"};
  std::vector<std::string> harvest = {"harvest", "--keyword", "阀门", "--job", "valves", "--store", url};
  harvest.insert(harvest.end(), where.begin(), where.end());
  const Outcome harvested = RunCli(harvest, dir.Path());
  ASSERT_EQ(harvested.exitCode, 0) << harvested.err;
  const sample::SearchKey key{std::string("阀门"_gbk), "", ""};
  const std::size_t companies = directory.ExpectedRecords(key).size();

  directory.SetEpoch(2);
  sample::Faults slow;
  slow.delayMs = 5;  // long enough for the kill to land in the middle
  directory.SetFaults(slow);
  std::vector<std::string> refresh = {"refresh", "valves", "--store", url, "--pacing", "none", "--quiet"};
  std::vector<std::unique_ptr<CliProcess>> team;
  for (int i = 0; i < 3; ++i) team.push_back(std::make_unique<CliProcess>(refresh, dir.Path()));

  auto store = PgJobStore::Open(url);
  ASSERT_TRUE(store.ok()) << store.status.reason;
  JobStore& jobs = *store.value;
  // The first one killed once the team has found a few companies.
  std::int64_t refreshId = 0;
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    const auto open = jobs.UnfinishedRefresh(RefreshScope{jobs.FindJob("valves").value->id, std::nullopt});
    if (open.ok() && open.value) {
      refreshId = open.value->id;
      const RefreshCounts c = jobs.CountRefresh(refreshId).value;
      if (c.unchanged + c.changed + c.gone() >= 20) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(refreshId, 0);
  team[0]->Signal(SIGKILL);
  team[0]->Wait();
  for (std::size_t i = 1; i < team.size(); ++i) {
    const Outcome o = team[i]->Wait();
    EXPECT_EQ(o.exitCode, 0) << o.err;
  }
  // The killed one's claims were free again at once (its process gone):
  // the others ended the refresh.

  std::int64_t refreshes = 0;
  for (const JobListing& l : jobs.ListJobs().value)
    if (l.job.name.rfind("刷新-valves-", 0) == 0) ++refreshes;
  EXPECT_EQ(refreshes, 1);  // one refresh, shared

  const auto found = jobs.RefreshFindings(refreshId);
  ASSERT_TRUE(found.ok()) << found.status.reason;
  std::map<std::string, CompanyRefresh> byUrl;
  for (const CompanyRefresh& f : found.value)
    EXPECT_TRUE(byUrl.emplace(f.contactUrl, f).second) << f.contactUrl;
  EXPECT_EQ(byUrl.size(), companies);
  std::set<std::string> told;
  for (const sample::CompanyChange& c : directory.ExpectedChanges(key)) {
    const std::string u = gbk::GbkToUtf8(c.contactUrl);
    told.insert(u);
    ASSERT_EQ(byUrl.count(u), 1u) << u;
    EXPECT_EQ(byUrl[u].outcome, RefreshOutcome::Changed) << u;
    ASSERT_EQ(byUrl[u].changes.size(), c.fields.size()) << u;
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(byUrl[u].changes[i].field, c.fields[i].field);
      EXPECT_EQ(byUrl[u].changes[i].oldValue, gbk::GbkToUtf8(c.fields[i].oldValue));
      EXPECT_EQ(byUrl[u].changes[i].newValue, gbk::GbkToUtf8(c.fields[i].newValue));
    }
  }
  for (const sample::GoneCompany& g : directory.ExpectedGone(key)) {
    const std::string u = gbk::GbkToUtf8(g.contactUrl);
    told.insert(u);
    ASSERT_EQ(byUrl.count(u), 1u) << u;
    EXPECT_EQ(byUrl[u].outcome, RefreshOutcome::Gone) << u;
    EXPECT_EQ(byUrl[u].fetchResult, g.kind == sample::GoneCompany::NotFound ? 404 : 1) << u;
  }
  for (const auto& [u, f] : byUrl)
    if (told.count(u) == 0) EXPECT_EQ(f.outcome, RefreshOutcome::Unchanged) << u;
  const RefreshCounts counts = jobs.CountRefresh(refreshId).value;
  EXPECT_EQ(counts.failed + counts.waiting, 0);
  EXPECT_EQ(jobs.CountAllRecords().value, static_cast<std::int64_t>(companies));
}

// A refresh and a re-run on a PostgreSQL store, then the export a schedule
// writes: exactly the changed companies (their values now) and the new
// ones; `jobs` counts the re-run's new companies.
TEST(CliRefreshTeam, AnExportOfTheLastRunAndTheChangedHoldsExactlyTheNewAndTheChanged) {
  NALVEX_REQUIRE_PG();
  TempDir dir;
  testing::ScratchDatabase database;
  const std::string url = database.Url();
  ASSERT_EQ(RunCli({"init-db", url}, dir.Path()).exitCode, 0);
  sample::Options options;
  options.companiesPerSearch = 120;
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  const sample::SearchKey key{std::string("阀门"_gbk), "", ""};
  const std::vector<ListingEntry> known = directory.ExpectedEntries(key);
  ASSERT_EQ(RunCli({"harvest", "--keyword", "阀门", "--job", "valves", "--store", url, "--search-base",
                    directory.BaseUrl(), "--company-host", directory.CompanyHost(), "--pacing", "none", "--quiet"},
                   dir.Path())
                .exitCode,
            0);
  directory.SetEpoch(2);
  ASSERT_EQ(RunCli({"refresh", "valves", "--store", url, "--quiet"}, dir.Path()).exitCode, 0);
  ASSERT_EQ(RunCli({"resume", "valves", "--again", "--store", url, "--quiet"}, dir.Path()).exitCode, 0);

  std::map<std::string, ContactRecord> now;
  const std::vector<ListingEntry> entries = directory.ExpectedEntries(key);
  const std::vector<ContactRecord> records = directory.ExpectedRecords(key);
  for (std::size_t i = 0; i < entries.size() && i < records.size(); ++i) now[entries[i].contactUrl] = records[i];
  std::set<std::string> changed;
  for (const sample::CompanyChange& c : directory.ExpectedChanges(key)) changed.insert(c.contactUrl);
  const std::vector<ContactRecord> fresh = directory.ExpectedNew(key);
  ASSERT_FALSE(changed.empty());
  ASSERT_FALSE(fresh.empty());
  std::vector<ContactRecord> expected;
  for (const ListingEntry& e : known)
    if (changed.count(e.contactUrl) != 0) expected.push_back(now.at(e.contactUrl));
  expected.insert(expected.end(), fresh.begin(), fresh.end());

  char today[16];
  const std::time_t t = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&t));
  const std::string out = dir.File("fresh.csv");
  const Outcome exported = RunCli(
      {"export", "--store", url, "--job", "valves", "--last-run", "--changed-since", today, "--out", out},
      dir.Path());
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(testing::ReadFile(out), ExpectedExport(expected, true));
  const Outcome job = RunCli({"jobs", "valves", "--store", url}, dir.Path());
  EXPECT_NE(job.out.find("：新增 " + std::to_string(fresh.size()) + "，有变化 " + std::to_string(changed.size())),
            std::string::npos)
      << job.out;
}

}  // namespace
}  // namespace nalvex::clitest
