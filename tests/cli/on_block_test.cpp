// The harvester's side of a block: --on-block, what the main thread knows of
// a block and the progress line that tells it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "cli/on_block.h"
#include "cli_support.h"
#include "core/gbk.h"
#include "engine/block_detector.h"
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

using namespace nalvex::cli;

// Takes one BlockWatch through its states in order: no block yet, blocked, resumed. ProgressText
// passes the caller's text through unless a pause is under way, when the block message takes its
// place.
TEST(OnBlock, ChoicesAndTheProgressLine) {
  EXPECT_EQ(ParseOnBlock("wait"), OnBlock::Wait);
  EXPECT_EQ(ParseOnBlock("stop"), OnBlock::Stop);
  // The match is case-sensitive, and a word that is not a choice gives an empty result rather than
  // a default.
  EXPECT_FALSE(ParseOnBlock("Stop"));
  EXPECT_FALSE(ParseOnBlock(""));

  BlockWatch watch;
  EXPECT_FALSE(watch.ResumeAt());
  EXPECT_EQ(ProgressText(watch, "结果页 3"), "结果页 3");
  EXPECT_FALSE(StopsOnBlock(OnBlock::Stop, watch));

  std::tm local{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  // Today's date with a fixed 07:03 local time makes the expected text a constant in every time
  // zone. It also stays within a day of now (at 23:59 it lies about 17 hours back), so the line
  // gives the time without a date.
  local.tm_hour = 7;
  local.tm_min = 3;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&local));
  watch.Blocked(at);
  EXPECT_EQ(watch.ResumeAt(), at);
  EXPECT_EQ(ProgressText(watch, "结果页 3"), "名录暂时拒绝访问，搜索已暂停，将在 07:03 自动继续。");
  // Stopping takes both the Stop choice and a block under way; the checks around this one each
  // drop one of the two.
  EXPECT_TRUE(StopsOnBlock(OnBlock::Stop, watch));
  EXPECT_FALSE(StopsOnBlock(OnBlock::Wait, watch));

  watch.Resumed();
  EXPECT_EQ(ProgressText(watch, "结果页 4"), "结果页 4");
  EXPECT_FALSE(StopsOnBlock(OnBlock::Stop, watch));
  // Resumed ends the pause but keeps the count of blocks.
  EXPECT_EQ(watch.Blocks(), 1u);
}

TEST(OnBlock, AResumeMoreThanADayAwayIsGivenWithItsDateAndPausesAreAddedUp) {
  BlockWatch watch;
  // 30 hours is past the one-day limit whatever the hour of the run, so the date must appear.
  const auto at = std::chrono::system_clock::now() + std::chrono::hours(30);
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  watch.Blocked(at);
  EXPECT_EQ(ProgressText(watch, ""), std::string("名录暂时拒绝访问，搜索已暂停，将在 ") + when + " 自动继续。");

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // No Resumed came in between, so this must not restart the pause's clock; if it did, first would
  // be close to zero and miss the 50 ms.
  watch.Blocked(at);  // the same pause, heard again
  watch.Resumed();
  const auto first = watch.Paused();
  EXPECT_GE(first, std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(watch.Paused(), first) << "no pause under way: nothing is added";
  watch.Blocked(std::chrono::system_clock::now() + std::chrono::minutes(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Paused is the sum of ended pauses and the running one. Only lower bounds are checked, since a
  // sleep may last longer than asked.
  EXPECT_GE(watch.Paused(), first + std::chrono::milliseconds(20)) << "the pause under way counts";
}

// A wait that ends on another day than today, however short, is given with
// its date: a Retry-After of a day (the same time tomorrow), one past
// midnight, a date in 2099; one later today is given as a time alone.
TEST(OnBlock, AResumeOnAnotherDayIsGivenWithItsDate) {
  using namespace std::chrono;
  std::tm noonTm{};
  noonTm.tm_year = 2027 - 1900, noonTm.tm_mon = 0, noonTm.tm_mday = 3, noonTm.tm_hour = 20, noonTm.tm_min = 1;
  noonTm.tm_isdst = -1;
  const system_clock::time_point now = system_clock::from_time_t(std::mktime(&noonTm));
  std::tm lateTm = noonTm;
  lateTm.tm_hour = 23, lateTm.tm_min = 50;
  const system_clock::time_point lateNow = system_clock::from_time_t(std::mktime(&lateTm));
  std::tm farTm{};
  farTm.tm_year = 2099 - 1900, farTm.tm_mon = 0, farTm.tm_mday = 1, farTm.tm_hour = 8;
  farTm.tm_isdst = -1;
  const struct {
    const char* name;
    system_clock::time_point now, at;
    const char* when;
  } cases[] = {
      {"a day", now, now + hours(24), "2027-01-04 20:01"},
      {"past midnight", lateNow, lateNow + minutes(20), "2027-01-04 00:10"},
      {"in 2099", now, system_clock::from_time_t(std::mktime(&farTm)), "2099-01-01 08:00"},
      {"later today", now, now + hours(2), "22:01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nalvex::BlockedMessage(c.at, c.now),
              std::string("名录暂时拒绝访问，搜索已暂停，将在 ") + c.when + " 自动继续。")
        << c.name;
}

// The option as the command line takes it (a closed loopback port: not one
// result page can be read, exit 3, whichever value is given).
TEST(OnBlock, OptionIsCheckedAndDocumented) {
  TempDir dir;
  ASSERT_EQ(CreateStore(dir.File("store.mdb")), 1);
  const std::vector<std::string> base = {
      "harvest",       "--keyword",          "手机",           "--db",       dir.File("store.mdb"),
      "--search-base", "http://127.0.0.1:1", "--company-host", "127.0.0.1:1"};
  struct Case {
    const char* value;
    int exitCode;
  };
  // Exit 3 shows that wait and stop were accepted and the harvest was tried; later is refused with
  // exit 2, and the message must name it.
  for (const Case& c : {Case{"wait", 3}, Case{"stop", 3}, Case{"later", 2}}) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--on-block", c.value});
    const Outcome o = RunCli(args, dir.Path());
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    if (c.exitCode == 2) {
      EXPECT_NE(o.err.find("later"), std::string::npos) << o.err;
    }
  }
  const Outcome help = RunCli({"harvest", "--help"}, dir.Path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--on-block"), std::string::npos);
  EXPECT_NE(help.out.find("退出码 4"), std::string::npos);
}

// --on-block stop: the first block ends the harvest with exit 4, the
// records before it stored (none of them a refusal), the job resumable; its
// resume once the directory relents gives exactly the truth.
TEST(OnBlock, StopEndsWithExitFourAndTheJobResumes) {
  using namespace gbk_literals;
  TempDir dir;
  const std::string db = dir.File("store.mdb");
  ASSERT_EQ(CreateStore(db), 1);
  sample::Options o;
  o.companiesPerSearch = 60;
  o.pushback = {25, sample::BlockMode::TooManyRequests, 3600};
  sample::SampleDirectory directory(o);
  ASSERT_TRUE(directory.Start());
  // Shared by the harvest and the resume, so both work on the same store and directory.
  const std::vector<std::string> where = {
      "--db",     db,    "--search-base", directory.BaseUrl(), "--company-host", directory.CompanyHost(),
      "--pacing", "none"};
  std::vector<std::string> args = {"harvest", "--keyword", "手机", "--job", "blocked", "--on-block", "stop"};
  args.insert(args.end(), where.begin(), where.end());
  const Outcome stopped = RunCli(args, dir.Path());
  EXPECT_EQ(stopped.exitCode, 4) << stopped.err;
  EXPECT_NE(stopped.err.find("名录暂时拒绝访问"), std::string::npos) << stopped.err;
  EXPECT_EQ(directory.GetCounters().blocks, 1u);

  const sample::SearchKey key{std::string("手机"_gbk), "", ""};
  std::vector<StoredRow> truth;
  // The order counts: the stored rows are compared with this list position by position.
  for (const ContactRecord& r : directory.ExpectedRecords(key)) truth.push_back(RowOf(r));
  const std::vector<StoredRow> before = ReadStore(db);
  // Strictly fewer rows prove that the harvest was cut short, and keep the three-iterator
  // std::equal below from reading past the end of truth.
  ASSERT_LT(before.size(), truth.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), truth.begin())) << "a row that is not the truth's";
  {
    // The inner scope destroys this job store before the resume opens the same file.
    auto jobs = SqliteJobStore::Open(db);
    ASSERT_TRUE(jobs.ok());
    const auto listed = jobs.value->ListJobs();
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_NE(jobs.value->Progress(listed.value[0].job.id).value.state, JobState::Finished);
  }

  directory.LiftBlock();
  // The pushback set at the start is replaced too, because with stop a further block would end the
  // resume with exit 4 instead of 0.
  directory.SetPushback({});
  std::vector<std::string> resume = {"resume", "blocked", "--on-block", "stop"};
  resume.insert(resume.end(), where.begin(), where.end());
  const Outcome resumed = RunCli(resume, dir.Path());
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  // Full equality catches a row lost where the harvest broke off as well as one stored twice.
  EXPECT_TRUE(ReadStore(db) == truth);
}

// A block met with --pacing none: the summary says the pace truthfully (no
// pauses, not "normal") and the block and its pause once, in one format.
TEST(OnBlock, APaceOfNoneIsSaidAsSuchAndThePauseOnce) {
  TempDir dir;
  const std::string db = dir.File("store.mdb");
  ASSERT_EQ(CreateStore(db), 1);
  sample::Options o;
  o.companiesPerSearch = 60;
  o.pushback = {25, sample::BlockMode::TooManyRequests, 1};
  sample::SampleDirectory directory(o);
  ASSERT_TRUE(directory.Start());
  const Outcome run =
      RunCli({"harvest", "--keyword", "手机", "--db", db, "--search-base", directory.BaseUrl(),
              "--company-host", directory.CompanyHost(), "--pacing", "none"},
             dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_GE(directory.GetCounters().blocks, 1u);
  EXPECT_NE(run.err.find("达到的节奏：不停顿"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("达到的节奏：正常"), std::string::npos) << run.err;
  const std::string said = "名录拒绝访问 ";
  const std::size_t first = run.err.rfind("\n暂停：" + said);
  ASSERT_NE(first, std::string::npos) << run.err;
  // The summary (after its first line) names the block once.
  const std::size_t summary = run.err.find("搜索完成：");
  ASSERT_NE(summary, std::string::npos) << run.err;
  std::size_t times = 0;
  for (std::size_t at = run.err.find(said, summary); at != std::string::npos; at = run.err.find(said, at + 1))
    ++times;
  EXPECT_EQ(times, 1u) << run.err;
  EXPECT_EQ(run.err.find("共暂停"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace nalvex::clitest
