// A team of one Linux and one Windows harvester (the Windows build under
// Wine) resuming one job on a PostgreSQL store against the sample directory
// in this process: the job ends with the ground truth, each company once.
// Runs inside pg_virtualenv (label pg); without a server, or without the
// Windows build, it skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/gbk.h"
#include "store/pg_job_store.h"
#include "tests/store/pg_test_support.h"
#include "tests/windows/wine_support.h"
#include "tools/sample_directory.h"

namespace nalvex::wintest {
namespace {

using namespace gbk_literals;
using clitest::TempDir;

sample::SearchKey Key(std::string_view keyword, std::string_view province = {}, std::string_view city = {}) {
  return {std::string(keyword), std::string(province), std::string(city)};
}
using nalvex::testing::ScratchDatabase;
using Clock = std::chrono::steady_clock;

std::vector<std::string> Sorted(const std::vector<ContactRecord>& records) {
  std::vector<std::string> keys;
  for (const ContactRecord& r : records)
    keys.push_back(r.company + '\x1f' + r.address + '\x1f' + r.person + '\x1f' + std::to_string(r.sex) +
                   '\x1f' + r.job + '\x1f' + r.tel + '\x1f' + r.mobile + '\x1f' + r.fax + '\x1f' + r.capital +
                   '\x1f' + r.regTime);
  std::sort(keys.begin(), keys.end());
  return keys;
}

class MixedTeam : public ::testing::Test {
 protected:
  void SetUp() override {
    NALVEX_REQUIRE_PG();
    NALVEX_REQUIRE_WINDOWS_BUILD();
    database = std::make_unique<ScratchDatabase>();
    ASSERT_EQ(RunProgram(LinuxCli({"init-db", database->Url()}), dir.Path()).exitCode, 0);
    sample::Options options;
    options.companiesPerSearch = 300;
    options.overlappingSearches = true;  // searches share companies: "once" is tested too
    options.faults.delayMs = 10;         // long enough for both to take part
    directory = std::make_unique<sample::SampleDirectory>(options);
    ASSERT_TRUE(directory->Start());
    keys = {Key("阀门"_gbk), Key("阀门"_gbk, "江苏"_gbk), Key("阀门"_gbk, "江苏"_gbk, "南京"_gbk)};
    NewJob wanted{"team", {}, false};
    for (const sample::SearchKey& k : keys) wanted.searches.push_back({k.keyword, k.province, k.city});
    Result<std::unique_ptr<PgJobStore>> store = PgJobStore::Open(database->Url());
    ASSERT_TRUE(store.ok()) << store.status.reason;
    Result<Job> job = store.value->CreateJob(wanted);
    ASSERT_TRUE(job.ok()) << job.status.reason;
    jobId = job.value.id;
  }

  std::vector<std::string> Resume() const {
    return {"resume",         "team",
            "--store",        database->Url(),
            "--search-base",  directory->BaseUrl(),
            "--company-host", directory->CompanyHost(),
            "--pacing",       "none"};
  }

  std::int64_t StoredNow() const {
    Result<std::unique_ptr<PgJobStore>> store = PgJobStore::Open(database->Url());
    return store.ok() ? store.value->CountRecords(jobId).value : -1;
  }

  TempDir dir;
  std::unique_ptr<ScratchDatabase> database;
  std::unique_ptr<sample::SampleDirectory> directory;
  std::vector<sample::SearchKey> keys;
  std::int64_t jobId = 0;
};

TEST_F(MixedTeam, ALinuxAndAWindowsHarvesterStoreTheTruthOnce) {
  const std::vector<ContactRecord> truth = directory->ExpectedJobRecords(keys);
  // Wine starts slower: the Windows harvester goes first, the Linux one
  // joins once it has stored something, while most of the job is left.
  Child windows(WindowsCli(Resume()), dir.Path());
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (StoredNow() < 1 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::int64_t atJoin = StoredNow();
  ASSERT_GE(atJoin, 1) << "the Windows harvester stored nothing";
  ASSERT_LT(atJoin, static_cast<std::int64_t>(truth.size()) / 2)
      << "the job was almost done before both took part";
  Child linux(LinuxCli(Resume()), dir.Path());

  const Outcome w = windows.Wait();
  const Outcome l = linux.Wait();
  EXPECT_EQ(w.exitCode, 0) << "Windows harvester\n" << w.err;
  EXPECT_EQ(l.exitCode, 0) << "Linux harvester\n" << l.err;

  Result<std::unique_ptr<PgJobStore>> store = PgJobStore::Open(database->Url());
  ASSERT_TRUE(store.ok()) << store.status.reason;
  std::vector<ContactRecord> stored;
  ASSERT_TRUE(store.value
                  ->ForEachRecord(jobId,
                                  [&](const ContactRecord& r) {
                                    stored.push_back(r);
                                    return true;
                                  })
                  .ok());
  EXPECT_EQ(store.value->CountAllRecords().value, static_cast<std::int64_t>(truth.size()));
  EXPECT_EQ(stored.size(), truth.size());
  EXPECT_TRUE(Sorted(stored) == Sorted(truth)) << "the store differs from the ground truth";
}

}  // namespace
}  // namespace nalvex::wintest
