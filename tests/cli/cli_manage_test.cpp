// Jobs a user can manage, and a command line that takes no abuse: `jobs
// NAME`, `jobs --delete NAME [--with-records]`, a first run that fails
// leaving no job, a forged job name shown escaped, a store on a read-only
// medium exported and listed by an unprivileged user, a file-size limit,
// and Ctrl-C while another program holds the store's write lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

namespace fs = std::filesystem;
using namespace gbk_literals;
using namespace std::chrono_literals;

class CliManage : public SampleHarvestTest {
 protected:
  CliManage() { noPacing = true; }
  std::size_t TruthCount(const char* keyword) const {
    return Truth(gbk::Utf8ToGbk(keyword).value()).size();
  }
  std::vector<std::string> JobNames() const {
    std::vector<std::string> names;
    auto opened = SqliteJobStore::Open(db);
    EXPECT_TRUE(opened.ok()) << opened.status.reason;
    if (!opened.ok()) return names;
    for (const JobListing& l : opened.value->ListJobs().value) names.push_back(l.job.name);
    return names;
  }
};

TEST_F(CliManage, JobsNameShowsEachSearchAndDeleteRemovesTheJob) {
  StartDirectory(30);
  Outcome o = RunCli(Harvest({"--job", "two", "--keyword", "手机", "--keyword", "阀门", "--quiet"}), dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::int64_t rows = CountStoreRows(db);
  ASSERT_EQ(static_cast<std::size_t>(rows), TruthCount("手机") + TruthCount("阀门"));

  o = RunCli({"jobs", "two", "--db", db}, dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("任务 two：搜索 2/2，记录 " + std::to_string(rows) + "，完成，"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("数据库：" + db), std::string::npos) << o.out;
  for (const char* keyword : {"手机", "阀门"}) {
    const std::string line = std::string("关键字 ") + keyword + "：已完成；结果页 ";
    const std::size_t at = o.out.find(line);
    ASSERT_NE(at, std::string::npos) << o.out;
    const std::string rest = o.out.substr(at, o.out.find('\n', at) - at);
    EXPECT_NE(rest.find("公司 已采集 " + std::to_string(TruthCount(keyword)) + "，失败 0，已采集过 0，等待 0"),
              std::string::npos)
        << rest;
  }
  EXPECT_NE(o.out.find("没有采集器正在采集这个任务"), std::string::npos) << o.out;

  // Deleted: the job goes, its records stay.
  o = RunCli({"jobs", "--delete", "two", "--db", db}, dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("已删除任务 two"), std::string::npos) << o.out;
  EXPECT_TRUE(JobNames().empty());
  EXPECT_EQ(CountStoreRows(db), rows);
  o = RunCli({"jobs", "two", "--db", db}, dir.Path());
  EXPECT_EQ(o.exitCode, 2) << o.err;

  // With --with-records its records go too, and only its own.
  o = RunCli(Harvest({"--job", "again", "--keyword", "手机", "--quiet"}), dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  ASSERT_EQ(CountStoreRows(db), rows + static_cast<std::int64_t>(TruthCount("手机")));
  o = RunCli({"jobs", "--delete", "again", "--with-records", "--db", db}, dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("连同它的 " + std::to_string(TruthCount("手机")) + " 条记录"), std::string::npos) << o.out;
  EXPECT_EQ(CountStoreRows(db), rows);
  EXPECT_TRUE(JobNames().empty());
}

// `jobs NAME` shows the directory a job keeps (what a resume harvests):
// the one its run used, none for a job made without one, and texts from
// the store with their control characters escaped.
TEST_F(CliManage, JobsNameShowsTheDirectoryTheJobKeeps) {
  StartDirectory(10);
  ASSERT_EQ(RunCli(Harvest({"--job", "kept", "--keyword", "手机", "--quiet"}), dir.Path()).exitCode, 0);
  {
    auto opened = SqliteJobStore::Open(db);
    ASSERT_TRUE(opened.ok());
    JobStore& jobs = *opened.value;
    ASSERT_TRUE(jobs.CreateJob(NewJob{"bare", {{std::string("手机"_gbk), "", ""}}, false}).ok());
    const auto forged = jobs.CreateJob(NewJob{"forged", {{std::string("手机"_gbk), "", ""}}, false});
    ASSERT_TRUE(forged.ok());
    ASSERT_TRUE(jobs.SetJobDirectory(forged.value.id, JobDirectory{"http://x\n  名录：fake\x1b[2J", "", "adaptive"}).ok());
  }
  const struct {
    const char* job;
    std::string line;
  } cases[] = {
      {"kept", "\n  名录：搜索地址 " + directory->BaseUrl() + "，公司页主机 " + directory->CompanyHost() +
                   "，节奏 none（续采时沿用）\n"},
      {"bare", "\n  名录：未记录（续采时用命令行给出的名录，未给出时用默认的）\n"},
      {"forged", "\n  名录：搜索地址 http://x\\n  名录：fake\\e[2J，公司页主机 未记录，节奏 adaptive（续采时沿用）\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    const Outcome o = RunCli({"jobs", c.job, "--db", db}, dir.Path());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
    std::size_t lines = 0;
    for (std::size_t at = o.out.find("\n  名录："); at != std::string::npos; at = o.out.find("\n  名录：", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << "one line, whatever the store holds";
  }

  // Another directory for one run leaves the kept one as it was.
  ASSERT_EQ(RunCli({"resume", "kept", "--db", db, "--search-base", "http://127.0.0.1:9", "--quiet"}, dir.Path())
                .exitCode,
            0);
  const Outcome o = RunCli({"jobs", "kept", "--db", db}, dir.Path());
  EXPECT_NE(o.out.find("名录：搜索地址 " + directory->BaseUrl() + "，"), std::string::npos) << o.out;
}

TEST_F(CliManage, AFirstRunThatFailsBeforeItsFirstPageLeavesNoJob) {
  StartDirectory(10);
  // The directory cannot be reached: exit 3, and no job.
  Outcome o = RunCli({"harvest", "--db", db, "--search-base", "http://127.0.0.1:1", "--company-host",
                      "127.0.0.1:1", "--keyword", "手机", "--job", "nowhere", "--pacing", "none"},
                     dir.Path());
  EXPECT_EQ(o.exitCode, 3) << o.err;
  EXPECT_TRUE(JobNames().empty());
  o = RunCli({"jobs", "--db", db}, dir.Path());
  EXPECT_NE(o.out.find("中没有任务"), std::string::npos) << o.out;

  // A job that was there before the failed run stays: it may be resumed.
  {
    auto opened = SqliteJobStore::Open(db);
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(opened.value->CreateJob(NewJob{"kept", {{std::string("手机"_gbk), "", ""}}, false}).ok());
  }
  o = RunCli({"resume", "kept", "--db", db, "--search-base", "http://127.0.0.1:1", "--company-host", "127.0.0.1:1",
              "--pacing", "none"},
             dir.Path());
  EXPECT_EQ(o.exitCode, 3) << o.err;
  EXPECT_EQ(JobNames(), std::vector<std::string>{"kept"});
}

TEST_F(CliManage, AForgedJobNameIsShownEscapedAndForgesNoLine) {
  ASSERT_EQ(CreateStore(db), 1);
  // Written by another program sharing the store: the command line would
  // refuse such a name.
  const std::string forged = "x\n任务 fake：搜索 9/9，记录 9，已完成\x1b]0;owned\x07\x1b[2J\xC2\x9B";
  {
    auto opened = SqliteJobStore::Open(db);
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(opened.value->CreateJob(NewJob{forged, {{std::string("手机"_gbk), "", ""}}, false}).ok());
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"jobs", "--db", db}, std::vector<std::string>{"jobs", forged, "--db", db}}) {
    const Outcome o = RunCli(args, dir.Path());
    ASSERT_EQ(o.exitCode, args.size() == 3 ? 0 : 2) << o.err;
    const std::string all = o.out + o.err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << "no escape sequence reaches the terminal";
    EXPECT_EQ(all.find('\x07'), std::string::npos);
    EXPECT_EQ(all.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(all.find("\n任务 fake"), std::string::npos) << "no forged line";
  }
  const Outcome o = RunCli({"jobs", "--db", db}, dir.Path());
  EXPECT_NE(o.out.find("任务 x\\n任务 fake：搜索 9/9，记录 9，已完成\\e]0;owned\\x07\\e[2J\\u009B：搜索 0/1"),
            std::string::npos)
      << o.out;
}

// A name another program wrote with characters that turn or break a line
// unseen is listed with them escaped.
TEST_F(CliManage, AJobNameWithBidiControlsOrALineSeparatorIsListedEscaped) {
  ASSERT_EQ(CreateStore(db), 1);
  {
    auto opened = SqliteJobStore::Open(db);
    ASSERT_TRUE(opened.ok());
    for (const char* name : {"invoice\u202Etxt.exe", "a\u2028b", "c\u2066d\u2069"})
      ASSERT_TRUE(opened.value->CreateJob(NewJob{name, {{std::string("手机"_gbk), "", ""}}, false}).ok());
  }
  const Outcome o = RunCli({"jobs", "--db", db}, dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  for (const char* raw : {"\u202E", "\u2028", "\u2066", "\u2069"})
    EXPECT_EQ(o.out.find(raw), std::string::npos) << o.out;
  for (const char* shown : {"invoice\\u202Etxt.exe", "a\\u2028b", "c\\u2066d\\u2069"})
    EXPECT_NE(o.out.find(shown), std::string::npos) << shown << "\n" << o.out;
}

// Commands that only read a store (jobs, export in every format) leave it
// as a writer does on its last close: no -wal or -shm file beside it.
TEST_F(CliManage, CommandsThatOnlyReadLeaveNoLogFilesBesideTheStore) {
  StartDirectory(30);
  noPacing = true;
  ASSERT_EQ(RunCli(Harvest({"--job", "read", "--keyword", "手机", "--quiet"}), dir.Path()).exitCode, 0);
  const auto leftovers = [&] {
    std::vector<std::string> left;
    for (const char* suffix : {"-wal", "-shm"})
      if (fs::exists(db + suffix)) left.push_back(db + suffix);
    return left;
  };
  ASSERT_TRUE(leftovers().empty()) << "the harvest left them";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"jobs", "--db", db}, std::vector<std::string>{"jobs", "read", "--db", db},
        std::vector<std::string>{"export", "--db", db, "--out", dir.File("a.csv")},
        std::vector<std::string>{"export", "--db", db, "--out", dir.File("a.xlsx"), "--job", "read"},
        std::vector<std::string>{"export", "--db", db, "--out", dir.File("a.vcf"), "--new"}}) {
    const Outcome o = RunCli(args, dir.Path());
    EXPECT_EQ(o.exitCode, 0) << args[0] << ": " << o.err;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << args[0] << " " << args[1];
  }
}

// The store on a medium nobody may write: a folder and a file without
// write rights, read by nobody (as root the test gives up its rights).
TEST_F(CliManage, AStoreOnAReadOnlyMediumIsExportedAndListedByAnUnprivilegedUser) {
  StartDirectory(20);
  ASSERT_EQ(RunCli(Harvest({"--job", "kept", "--keyword", "手机", "--quiet"}), dir.Path()).exitCode, 0);
  const std::string medium = dir.File("medium"), out = dir.File("out");
  fs::create_directory(medium);
  fs::create_directory(out);
  const std::string store = medium + "/data.mdb";
  fs::copy_file(db, store);
  ASSERT_FALSE(fs::exists(db + "-wal")) << "the harvest closed its store";
  const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms enterable = readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(store, readable);
  fs::permissions(medium, enterable);
  fs::permissions(out, fs::perms::all);
  fs::permissions(dir.Path(), enterable | fs::perms::owner_write);
  ChildSetup setup;
  if (geteuid() == 0) {
    if (!ReachableByAnyone(dir.Path()) || !ReachableByAnyone(fs::path(CliCopyForAnyUser()).parent_path()))
      GTEST_SKIP() << "the temporary folder cannot be reached by another user (TMPDIR under /root?)";
    setup.uid = 65534;
  }

  Outcome o = RunCli({"jobs", "--db", store}, out, setup);
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("任务 kept：搜索 1/1，记录 " + std::to_string(TruthCount("手机"))), std::string::npos) << o.out;
  o = RunCli({"jobs", "kept", "--db", store}, out, setup);
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("关键字 手机：已完成"), std::string::npos) << o.out;

  o = RunCli({"export", "--db", store, "--job", "kept", "--out", out + "/kept.csv"}, out, setup);
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("已导出 " + std::to_string(TruthCount("手机")) + " 条记录"), std::string::npos) << o.out;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(medium)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"data.mdb"}) << "nothing written beside the store";

  // Writing is refused before anything starts: a harvest into that store,
  // and an export into a folder the user cannot write.
  // Harvest() names the test's own store; these name another.
  auto harvestInto = [&](const std::string& into, std::vector<std::string> more) {
    std::vector<std::string> args = {"harvest",       "--db", into, "--search-base", directory->BaseUrl(),
                                     "--company-host", directory->CompanyHost(), "--keyword", "手机"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  o = RunCli(harvestInto(store, {}), out, setup);
  if (setup.uid >= 0 || geteuid() != 0) {
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_NE(o.err.find("不可写"), std::string::npos) << o.err;
    o = RunCli(harvestInto(db, {"--out", medium + "/list.csv"}), out, setup);
    EXPECT_EQ(o.exitCode, 2) << o.err;
    EXPECT_NE(o.err.find("无法在导出文件所在的目录中写入文件：" + medium), std::string::npos) << o.err;
  }
  fs::permissions(medium, fs::perms::owner_all);
}

// A file-size limit (prlimit --fsize) with SIGXFSZ at its default, which
// would end the process: the program ignores it, so the limit is an error
// like a full disk: said, exit 1, the earlier file kept, no temporary file.
TEST_F(CliManage, AFileSizeLimitIsAnErrorLikeAFullDisk) {
  StartDirectory(300);
  ASSERT_EQ(RunCli(Harvest({"--job", "big", "--keyword", "手机", "--quiet"}), dir.Path()).exitCode, 0);
  const std::string folder = dir.File("exports");
  fs::create_directory(folder);
  ChildSetup limited;
  limited.fileSizeLimit = 8 * 1024;  // the export of 300 records takes more
  limited.ignoreFileSizeSignal = false;
  for (const char* name : {"list.csv", "list.xlsx"}) {
    SCOPED_TRACE(name);
    const std::string target = folder + "/" + name;
    for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    std::ofstream(target) << "the previous export\r\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", "--db", db, "--out", target},
          Harvest({"--job", "big", "--keyword", "手机", "--out", target})}) {
      const Outcome o = RunCli(args, dir.Path(), limited);
      // Not ended by the signal (128 + SIGXFSZ): an error said, exit 1. The
      // harvest may meet the limit in its store first (said as the store's
      // error); the export names its file.
      EXPECT_EQ(o.exitCode, 1) << args[0] << ": " << o.err;
      EXPECT_NE(o.err.find(args[0] == "export" ? target : db), std::string::npos) << o.err;
      EXPECT_EQ(ReadFile(target), "the previous export\r\n");
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{name}) << "no temporary file is left";
    }
  }
}

// Ctrl-C while another program holds the store's write lock: the harvest
// ends within a second (its store calls stop waiting for the lock), and
// what was in hand is harvested again by the resume.
TEST_F(CliManage, CtrlCWhileAnotherProgramHoldsTheWriteLockEndsWithinASecond) {
  StartDirectory(200, 5);
  CliProcess child(Harvest({"--job", "locked", "--keyword", "手机"}), dir.Path());
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (CountStoreRows(db) < 10 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_GE(CountStoreRows(db), 10);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 10000);  // the harvester writes often
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::this_thread::sleep_for(500ms);  // the harvester is now waiting for the lock

  const auto signalled = std::chrono::steady_clock::now();
  child.Signal(SIGINT);
  const Outcome o = child.Wait(60s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  std::printf("[ measure  ] Ctrl-C with the write lock held elsewhere: ended after %.2f s\n", seconds);
  EXPECT_LT(seconds, 1.0 + 2.0) << "1 s, with 2 s of margin for a loaded machine";
  EXPECT_NE(o.exitCode, -1);
  EXPECT_NE(o.exitCode, 128 + SIGINT) << "ended by the handler, not by the signal";
  EXPECT_NE(o.err.find("locked"), std::string::npos) << o.err;

  const Outcome resumed = RunCli({"resume", "locked", "--db", db, "--search-base", directory->BaseUrl(),
                                  "--company-host", directory->CompanyHost(), "--pacing", "none", "--quiet"},
                                 dir.Path());
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(static_cast<std::size_t>(CountStoreRows(db)), TruthCount("手机")) << "each company once, none lost";
}

}  // namespace
}  // namespace nalvex::clitest
