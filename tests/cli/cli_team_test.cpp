// A team on one PostgreSQL store: several nalvex-cli processes resuming one
// job against the sample directory in this process, the store's refusals,
// and `jobs` for both kinds of store. Runs inside pg_virtualenv (label pg);
// without a server the PostgreSQL cases skip.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "core/gbk.h"
#include "store/ado_database.h"
#include "store/open_store.h"
#include "store/pg_job_store.h"
#include "store/pg_store.h"
#include "store/sqlite_job_store.h"
#include "tests/store/pg_test_support.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

using namespace gbk_literals;
using nalvex::testing::CanStopCluster;
using nalvex::testing::ClosedPort;
using nalvex::testing::ClusterCtl;
using nalvex::testing::PgUrl;
using nalvex::testing::ScratchDatabase;
using Clock = std::chrono::steady_clock;

// Sets an environment variable for the children started meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

std::string G(std::string_view gbk) { return std::string(gbk); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// True when this build of nalvex-cli has the resume command (the job
// engine); the team harvests skip without it.
bool HaveResume(const std::filesystem::path& dir) { return RunCli({"resume", "--help"}, dir).exitCode == 0; }

// Records as sortable texts: harvesters finish in any order.
std::vector<std::string> Sorted(const std::vector<ContactRecord>& records) {
  std::vector<std::string> keys;
  for (const ContactRecord& r : records) {
    keys.push_back(r.company + '\x1f' + r.address + '\x1f' + r.person + '\x1f' + std::to_string(r.sex) +
                   '\x1f' + r.job + '\x1f' + r.tel + '\x1f' + r.mobile + '\x1f' + r.fax + '\x1f' + r.capital +
                   '\x1f' + r.regTime);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// ---- init-db, refusals, jobs ----------------------------------------------

class CliTeamStore : public ::testing::Test {
 protected:
  void SetUp() override {
    NALVEX_REQUIRE_PG();
    database = std::make_unique<ScratchDatabase>();
  }
  TempDir dir;
  std::unique_ptr<ScratchDatabase> database;
};

TEST_F(CliTeamStore, InitDbMakesTheTablesOnceAndJobsThenReadsThem) {
  const std::string url = database->Url();
  Outcome made = RunCli({"init-db", url}, dir.Path());
  EXPECT_EQ(made.exitCode, 0) << made.err;
  EXPECT_TRUE(Contains(made.out, "已创建")) << made.out;

  Outcome again = RunCli({"init-db", url}, dir.Path());
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(Contains(again.err, "already holds a table data")) << again.err;

  Outcome jobs = RunCli({"jobs", "--store", url}, dir.Path());
  EXPECT_EQ(jobs.exitCode, 0) << jobs.err;
  EXPECT_TRUE(Contains(jobs.out, "没有任务")) << jobs.out;
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> command;  // the store's URL is added after --store
};

// Every command that opens a store refuses one it cannot use with exit 1 and
// a message that says why; none of them creates a table, and no message
// holds the password.
TEST_F(CliTeamStore, UnusableStoresAreRefusedClearlyWithoutThePassword) {
  std::vector<std::vector<std::string>> commands = {{"jobs"}};
  if (HaveResume(dir.Path())) {
    commands.push_back({"resume", "somejob"});
    commands.push_back({"harvest", "--keyword", "valve", "--job", "somejob", "--search-base",
                        "http://127.0.0.1:1", "--company-host", "127.0.0.1:1"});
  }
  const std::string secret = "Wr0ng-s3cret";
  const std::string user = testing::Env("PGUSER");
  const std::string host = testing::Env("PGHOST");
  const std::string port = testing::Env("PGPORT");
  struct Case {
    const char* name;
    std::string url;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"unreachable server", PgUrl(database->Name(), ClosedPort()), "无法连接数据库"},
      {"wrong password",
       "postgresql://" + user + ":" + secret + "@" + host + ":" + port + "/" + database->Name(),
       "无法连接数据库"},
      {"unknown user",
       "postgresql://nalvex_nobody:" + secret + "@" + host + ":" + port + "/" + database->Name(),
       "无法连接数据库"},
      {"database without the tables", database->Url(), "nalvex-cli init-db"},
  };
  for (const Case& c : cases) {
    for (std::vector<std::string> command : commands) {
      command.push_back("--store");
      command.push_back(c.url);
      Outcome o = RunCli(command, dir.Path());
      EXPECT_EQ(o.exitCode, 1) << c.name << " / " << command[0] << "\n" << o.err;
      EXPECT_TRUE(Contains(o.err, c.says)) << c.name << " / " << command[0] << "\n" << o.err;
      EXPECT_FALSE(Contains(o.err + o.out, secret)) << c.name;
    }
  }
  // Nothing was created along the way.
  auto conn = testing::PgConnect(database->Url());
  EXPECT_EQ(testing::PgValue(*conn, "SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"),
            "0");

  Outcome bad = RunCli({"jobs", "--store", "postgresql://" + user + "@" + host}, dir.Path());
  EXPECT_EQ(bad.exitCode, 2) << bad.err;
}

// `jobs` on either kind of store: progress per job and the harvesters that
// hold claims now; NALVEX_STORE names the store when no option does.
TEST_F(CliTeamStore, JobsShowsProgressAndLiveHarvestersForBothStores) {
  ASSERT_EQ(RunCli({"init-db", database->Url()}, dir.Path()).exitCode, 0);
  const std::string file = dir.File("data.mdb");
  ASSERT_EQ(CreateStore(file), 1);

  for (const std::string& name : {file, database->Url()}) {
    SCOPED_TRACE(name);
    OpenedStore opened = OpenStore(name);
    ASSERT_TRUE(opened.ok()) << opened.message;
    JobStore& store = *opened.jobs;
    NewJob wanted{"阀门-浙江", {{"valve", "", ""}, {"pump", "", ""}}, false};
    Result<Job> job = store.CreateJob(wanted);
    ASSERT_TRUE(job.ok()) << job.status.reason;
    ASSERT_TRUE(store.CreateJob({"idle", {{"gear", "", ""}}, false}).ok());

    // One harvester that claimed its first unit and stored one record.
    const std::string owner = MakeOwnerId();
    ASSERT_TRUE(store.RegisterHarvester(owner, job.value.id).ok());
    Result<CrawlClaim> crawl = store.ClaimCrawlUnit(job.value.id, owner);
    ASSERT_TRUE(crawl.ok() && crawl.value.state == ClaimState::Claimed);
    ASSERT_TRUE(store.CompleteRefinements(crawl.value.unit, owner, {}).ok());
    crawl = store.ClaimCrawlUnit(job.value.id, owner);
    ASSERT_TRUE(store.CompletePageCount(crawl.value.unit, owner, 1).ok());
    crawl = store.ClaimCrawlUnit(job.value.id, owner);
    ListingEntry entry{G("Acme"_gbk), 0, "http://127.0.0.1/site/1/contactinfo.htm", "", ""};
    ASSERT_TRUE(store.CompletePage(crawl.value.unit, owner, {entry}).ok());
    Result<EntryClaim> claim = store.ClaimEntry(job.value.id, owner);
    ASSERT_TRUE(claim.ok() && claim.value.state == ClaimState::Claimed);
    ContactRecord record;
    record.company = G("Acme"_gbk);
    ASSERT_TRUE(store.CompleteEntry(claim.value.unit, owner, record).ok());
    ASSERT_TRUE(store.RenewLeases(owner).ok());

    const std::string host = owner.substr(0, owner.find(':'));
    const std::string pid = std::to_string(::getpid());
    ScopedEnv env("NALVEX_STORE", name);
    Outcome o = RunCli({"jobs"}, dir.Path());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(Contains(o.out, "任务 阀门-浙江：搜索 0/2，记录 1，正在采集，最近活动 ")) << o.out;
    EXPECT_TRUE(Contains(o.out, "  采集器 " + host + "（进程 " + pid + "）：记录 1，")) << o.out;
    EXPECT_TRUE(Contains(o.out, "任务 idle：搜索 0/1，记录 0，未完成")) << o.out;
    // The idle job has no harvester line after it.
    EXPECT_EQ(o.out.find("采集器", o.out.find("任务 idle")), std::string::npos) << o.out;
    EXPECT_FALSE(Contains(o.out, "已认领")) << o.out;

    // Units claimed are listed with their owner until they are done.
    ASSERT_EQ(store.ClaimCrawlUnit(job.value.id, owner).value.state, ClaimState::Claimed);
    o = RunCli({"jobs"}, dir.Path());
    EXPECT_TRUE(Contains(o.out, "  已认领 " + host + "（进程 " + pid + "）：公司 0 家，列表 1 项，租约至 "))
        << o.out;

    // A clean stop gives the claims back: no harvester is listed.
    ASSERT_TRUE(store.ReleaseOwner(owner).ok());
    o = RunCli({"jobs", "--store", name}, dir.Path());
    EXPECT_FALSE(Contains(o.out, "采集器")) << o.out;
    EXPECT_FALSE(Contains(o.out, "已认领")) << o.out;
  }
}

// ---- Team harvests (need the resume command) --------------------------------

class CliTeamHarvest : public CliTeamStore {
 protected:
  void SetUp() override {
    CliTeamStore::SetUp();
    if (IsSkipped()) return;
    if (!HaveResume(dir.Path())) GTEST_SKIP() << "this nalvex-cli has no resume command";
    ASSERT_EQ(RunCli({"init-db", database->Url()}, dir.Path()).exitCode, 0);
    sample::Options options;
    options.companiesPerSearch = 400;
    options.overlappingSearches = true;  // searches share companies: "once" is tested too
    options.faults.delayMs = 10;         // a run long enough to disturb
    directory = std::make_unique<sample::SampleDirectory>(options);
    ASSERT_TRUE(directory->Start());
    keys = {{G("阀门"_gbk), "", ""},
            {G("阀门"_gbk), G("江苏"_gbk), ""},
            {G("阀门"_gbk), G("江苏"_gbk), G("南京"_gbk)}};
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

  // The job's records as the store holds them, and all rows of data.
  std::vector<ContactRecord> Stored(std::int64_t* allRows) const {
    Result<std::unique_ptr<PgJobStore>> store = PgJobStore::Open(database->Url());
    EXPECT_TRUE(store.ok()) << store.status.reason;
    std::vector<ContactRecord> records;
    if (!store.ok()) return records;
    const Result<std::int64_t> streamed = store.value->ForEachRecord(jobId, [&](const ContactRecord& r) {
      records.push_back(r);
      return true;
    });
    EXPECT_TRUE(streamed.ok()) << streamed.status.reason;
    *allRows = store.value->CountAllRecords().value;
    return records;
  }

  std::int64_t StoredNow() const {
    Result<std::unique_ptr<PgJobStore>> store = PgJobStore::Open(database->Url());
    return store.ok() ? store.value->CountRecords(jobId).value : -1;
  }

  // Waits until the job holds at least n records (or the time-out).
  void WaitForRecords(std::int64_t n) const {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (StoredNow() < n && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  void ExpectTruth() const {
    const std::vector<ContactRecord> truth = directory->ExpectedJobRecords(keys);
    std::int64_t allRows = -1;
    const std::vector<ContactRecord> stored = Stored(&allRows);
    EXPECT_EQ(allRows, static_cast<std::int64_t>(truth.size()));
    EXPECT_EQ(stored.size(), truth.size());
    EXPECT_TRUE(Sorted(stored) == Sorted(truth)) << "the store differs from the ground truth";
  }

  std::unique_ptr<sample::SampleDirectory> directory;
  std::vector<sample::SearchKey> keys;
  std::int64_t jobId = 0;
};

enum class Disturbance { None, KillOne, StopServer };

class CliTeamHarvestRuns : public CliTeamHarvest, public ::testing::WithParamInterface<Disturbance> {};

// Four harvesters on one job end with exactly the ground truth, each
// company once: undisturbed, with one of them killed mid-run (its short
// lease lets the others take its claims), and with the server stopped for
// 10 s mid-run (each waits, says so, and goes on).
TEST_P(CliTeamHarvestRuns, FourHarvestersStoreTheTruthOnce) {
  const Disturbance disturbance = GetParam();
  if (disturbance == Disturbance::StopServer && !CanStopCluster()) GTEST_SKIP() << "not a throwaway cluster";
  // A short lease lets the others take a killed harvester's claims soon.
  ScopedEnv lease("NALVEX_LEASE_SECONDS", disturbance == Disturbance::KillOne ? "3" : "120");
  const std::int64_t truth = static_cast<std::int64_t>(directory->ExpectedJobRecords(keys).size());

  std::vector<std::unique_ptr<CliProcess>> team;
  for (int i = 0; i < 4; ++i) team.push_back(std::make_unique<CliProcess>(Resume(), dir.Path()));

  WaitForRecords(truth / 4);
  ASSERT_LT(StoredNow(), truth) << "the harvest ended before it could be looked at";
  // `jobs` shows the four harvesters at work, each with its host and process.
  const Outcome listing = RunCli({"jobs", "--store", database->Url()}, dir.Path());
  EXPECT_EQ(listing.exitCode, 0) << listing.err;
  std::size_t listed = 0;
  for (std::size_t at = listing.out.find("  采集器 "); at != std::string::npos;
       at = listing.out.find("  采集器 ", at + 1))
    ++listed;
  EXPECT_EQ(listed, 4u) << listing.out;

  if (disturbance == Disturbance::KillOne) team[1]->Signal(SIGKILL);
  if (disturbance == Disturbance::StopServer) {
    ASSERT_TRUE(ClusterCtl("stop"));
    const std::uint64_t requestsAtStop = directory->GetCounters().requests;
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // Fetching pauses: each of the eight workers ends at most the fetch in
    // hand, then waits in its store call.
    EXPECT_LE(directory->GetCounters().requests - requestsAtStop, 8u);
    ASSERT_TRUE(ClusterCtl("start"));
  }

  bool someoneSaidSo = false;
  for (std::size_t i = 0; i < team.size(); ++i) {
    Outcome o = team[i]->Wait();
    if (disturbance == Disturbance::KillOne && i == 1) {
      EXPECT_EQ(o.exitCode, 128 + SIGKILL);
      continue;
    }
    EXPECT_EQ(o.exitCode, 0) << "harvester " << i << "\n" << o.err;
    someoneSaidSo = someoneSaidSo || Contains(o.err, kStoreUnreachableText);
  }
  if (disturbance == Disturbance::StopServer) {
    EXPECT_TRUE(someoneSaidSo) << "no harvester said the store was lost";
  }
  ExpectTruth();
}

INSTANTIATE_TEST_SUITE_P(Team, CliTeamHarvestRuns,
                         ::testing::Values(Disturbance::None, Disturbance::KillOne, Disturbance::StopServer),
                         [](const ::testing::TestParamInfo<Disturbance>& info) {
                           switch (info.param) {
                             case Disturbance::None:
                               return "Undisturbed";
                             case Disturbance::KillOne:
                               return "OneKilled";
                             case Disturbance::StopServer:
                               return "ServerStopped10s";
                           }
                           return "";
                         });

// ---- One of four killed at many moments --------------------------------------

// Kills made by the test below: NALVEX_TEAM_KILLS (at least 30 for the full
// run), a few by default.
int TeamKills() {
  const char* env = std::getenv("NALVEX_TEAM_KILLS");
  return env != nullptr ? std::max(1, std::atoi(env)) : 3;
}

// The lease the harvesters run with: seconds, or "" for the default (120 s).
class CliTeamKilled : public CliTeamStore, public ::testing::WithParamInterface<const char*> {};

// Four harvesters share a job; one is killed (SIGKILL) at a moment that
// moves across the run from one kill to the next. However the kill falls,
// a claim the dead one held (a result page, entries claimed ahead, a
// record being written) is finished by a survivor: each survivor says the
// job is done and exits 0 only once it is, and the store then holds
// exactly the directory's companies, each once. With the default lease the
// survivors do not wait it out: the dead harvester ran on this host.
TEST_P(CliTeamKilled, EverySurvivorEndsTheJobWithTheTruth) {
  if (!HaveResume(dir.Path())) GTEST_SKIP() << "this nalvex-cli has no resume command";
  const std::string lease = GetParam();
  std::unique_ptr<ScopedEnv> leaseEnv;
  if (!lease.empty()) leaseEnv = std::make_unique<ScopedEnv>("NALVEX_LEASE_SECONDS", lease);
  sample::Options options;
  options.companiesPerSearch = 40;
  options.faults.delayMs = 20;  // the directory answers in 20 ms
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  std::vector<sample::SearchKey> keys;
  for (const char* k : {"阀门", "水泵", "电机", "轴承", "齿轮", "钢管", "电缆", "塑料"})
    keys.push_back({gbk::Utf8ToGbk(k).value(), "", ""});
  const std::vector<ContactRecord> truth = directory.ExpectedJobRecords(keys);
  ASSERT_FALSE(truth.empty());

  const int kills = TeamKills();
  int made = 0, landed = 0;  // kills made, and those that found the harvester still at work
  for (int i = 0; i < kills; ++i, ++made) {
    // Moments spread over the run (about two seconds), a different one
    // each time.
    const auto moment =
        std::chrono::milliseconds(100 + static_cast<int>(2000 * std::fmod(i * 0.618034, 1.0)));
    SCOPED_TRACE("kill " + std::to_string(i) + " at " + std::to_string(moment.count()) + " ms");
    ScratchDatabase db;
    ASSERT_EQ(RunCli({"init-db", db.Url()}, dir.Path()).exitCode, 0);
    {
      Result<std::unique_ptr<PgJobStore>> store = PgJobStore::Open(db.Url());
      ASSERT_TRUE(store.ok()) << store.status.reason;
      NewJob wanted{"team", {}, false};
      for (const sample::SearchKey& k : keys) wanted.searches.push_back({k.keyword, k.province, k.city});
      ASSERT_TRUE(store.value->CreateJob(wanted).ok());
    }
    const std::vector<std::string> resume = {"resume",         "team",
                                             "--store",        db.Url(),
                                             "--search-base",  directory.BaseUrl(),
                                             "--company-host", directory.CompanyHost(),
                                             "--pacing",       "none"};
    std::vector<std::unique_ptr<CliProcess>> team;
    for (int h = 0; h < 4; ++h) team.push_back(std::make_unique<CliProcess>(resume, dir.Path()));
    std::this_thread::sleep_for(moment);
    const std::size_t victim = static_cast<std::size_t>(i) % team.size();
    team[victim]->Signal(SIGKILL);
    for (std::size_t h = 0; h < team.size(); ++h) {
      const Outcome o = team[h]->Wait(std::chrono::seconds(200));
      if (h == victim) {
        if (o.exitCode == 128 + SIGKILL) ++landed;
        continue;
      }
      EXPECT_EQ(o.exitCode, 0) << "harvester " << h << "\n" << o.err;
      EXPECT_TRUE(Contains(o.err, "任务完成")) << "harvester " << h << " left an unfinished job\n" << o.err;
    }
    Result<std::unique_ptr<PgJobStore>> store = PgJobStore::Open(db.Url());
    ASSERT_TRUE(store.ok()) << store.status.reason;
    Result<std::optional<Job>> job = store.value->FindJob("team");
    ASSERT_TRUE(job.ok() && job.value);
    EXPECT_EQ(job.value->state, JobState::Finished);
    std::vector<ContactRecord> stored;
    EXPECT_TRUE(store.value
                    ->ForEachRecord(job.value->id,
                                    [&](const ContactRecord& r) {
                                      stored.push_back(r);
                                      return true;
                                    })
                    .ok());
    EXPECT_EQ(store.value->CountAllRecords().value, static_cast<std::int64_t>(truth.size()));
    EXPECT_TRUE(Sorted(stored) == Sorted(truth))
        << "the store differs from the ground truth: " << stored.size() << " of " << truth.size();
    if (HasFailure()) return;
  }
  // Most kills land while the job is at work (the last moments may find
  // the victim done).
  EXPECT_GE(landed * 2, made);
}

INSTANTIATE_TEST_SUITE_P(Lease, CliTeamKilled, ::testing::Values("3", ""),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param == '\0' ? "DefaultLease" : "ShortLease");
                         });

}  // namespace
}  // namespace nalvex::clitest
