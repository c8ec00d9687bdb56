// nalvex-cli schedule: a job's schedule added with its systemd user timer,
// listed with its next run, last result and log, run by hand into a dated
// export that Python's csv reads back, refused whole on bad input, failed
// (never done) on a step this program does not have, waiting in its log
// for a directory away, and removed leaving nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "core/gbk.h"
#include "jobs/schedules.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/run_program.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The data rows of a GBK CSV file as Python's csv module reads them: the
// count, then each row's first cell.
std::string PythonCsv(const std::string& file) {
  std::string out;
  const platform::ProgramOutcome run = platform::RunProgramReading(
      {"/usr/bin/python3", "-c",
       "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],encoding='gbk',newline='')))\n"
       "print(len(rows)-1)\nfor r in rows[1:]: print(r[0])",
       file},
      &out);
  EXPECT_EQ(run.exitCode, 0) << out;
  return out;
}

class CliSchedule : public SampleHarvestTest {
 protected:
  CliSchedule() { noPacing = true; }
  void SetUp() override {
    fs::create_directories(dir.Path() / "out");
    platform::SetEnvironment("NALVEX_DATA_DIR", data);
    platform::SetEnvironment("XDG_CONFIG_HOME", dir.File("config"));
    platform::SetEnvironment("NALVEX_SYSTEMCTL", "");  // no user manager: the units are only written
  }
  void TearDown() override {
    for (const char* name :
         {"NALVEX_DATA_DIR", "XDG_CONFIG_HOME", "NALVEX_SYSTEMCTL", "NALVEX_SCHEDULE_STEPS"})
      platform::UnsetEnvironment(name);
  }
  // A job harvested whole (more: the job stopped early, its rest left).
  void HarvestJob(std::vector<std::string> more = {}) {
    StartDirectory(30);
    std::vector<std::string> args = {"--job", "weekly", "--keyword", "手机", "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    const Outcome o = RunCli(Harvest(args), dir.Path());
    ASSERT_TRUE(o.exitCode == 0) << o.err;
  }
  Outcome Schedule(std::vector<std::string> args) {
    args.insert(args.begin(), "schedule");
    return RunCli(args, dir.Path());
  }
  std::vector<std::string> Logs() const {
    std::vector<std::string> logs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(platform::FsPath(data + "schedules/weekly/logs"), ec))
      logs.push_back(platform::Utf8(e.path().generic_u8string()));
    std::sort(logs.begin(), logs.end());
    return logs;
  }
  std::vector<std::string> Under(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(platform::FsPath(folder), ec))
      names.push_back(platform::Utf8(e.path().generic_u8string()));
    return names;
  }
  std::string Today() const { return LocalDayText(NowMs()); }

  std::string data = dir.File("data") + "/";
  std::string out = dir.File("out");
  std::string units = dir.File("config") + "/systemd/user/";
};

TEST_F(CliSchedule, AddedListedRunByHandIntoADatedExportAndRemovedWithoutATrace) {
  HarvestJob();
  const std::vector<ContactRecord> truth = Truth(gbk::Utf8ToGbk("手机").value());
  Outcome o = Schedule({"add", "weekly", "--every", "7d", "--at", "02:00", "--out", out, "--db", db});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "已添加计划：任务 weekly 每 7 天 02:00 运行，导出到 " + out + "/")) << o.out;
  EXPECT_TRUE(Contains(o.out, "systemctl --user enable --now nalvex-weekly.timer")) << "how to enable it\n"
                                                                                    << o.out;

  // The units run this very nalvex-cli by its path and systemd takes them.
  const std::string service = testing::ReadFile(units + "nalvex-weekly.service");
  EXPECT_TRUE(Contains(service, "ExecStart=\"" + fs::canonical(NALVEX_CLI_PATH).string() +
                                    "\" \"schedule\" \"run\" \"weekly\" \"--due\" \"--data-dir\" \"" + data +
                                    "\"\n"))
      << service;
  std::string verify;
  const platform::ProgramOutcome verified = platform::RunProgramReading(
      {"systemd-analyze", "verify", units + "nalvex-weekly.timer", units + "nalvex-weekly.service"}, &verify);
  EXPECT_EQ(verified.exitCode, 0) << verify;

  o = Schedule({"list"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "计划 weekly：每 7 天 02:00，导出到 " + out + "/\n")) << o.out;
  EXPECT_TRUE(Contains(o.out, "  下次运行：")) << o.out;
  EXPECT_TRUE(Contains(o.out, "  上次运行：还没有运行过\n")) << o.out;
  EXPECT_TRUE(Contains(o.out, "  系统计划：" + units + "nalvex-weekly.timer\n")) << o.out;

  // Run by hand against the directory as harvested: the dated export holds
  // what is new or changed since the schedule was made, nothing (see
  // ARunAfterTheDirectoryChanged... for a directory that changed).
  o = Schedule({"run", "weekly"});
  ASSERT_EQ(o.exitCode, 0) << o.err << o.out;
  const std::string dated = out + "/weekly-" + Today() + ".csv";
  EXPECT_EQ(testing::ReadFile(dated), ExpectedExport({}, true));
  EXPECT_EQ(PythonCsv(dated), "0");
  ASSERT_EQ(Logs().size(), 1u);
  const std::string log = testing::ReadFile(Logs()[0]);
  EXPECT_TRUE(Contains(log, "运行：nalvex-cli refresh weekly --store " + db)) << log;
  EXPECT_TRUE(Contains(log, "运行：nalvex-cli resume weekly --again --store " + db)) << log;
  EXPECT_TRUE(Contains(log, "刷新完成：未变 " + std::to_string(truth.size()) + "，有变化 0，")) << log;
  EXPECT_TRUE(Contains(log, "已导出 0 条记录到 " + dated)) << log;
  EXPECT_TRUE(Contains(log, "计划运行结束：完成，导出 " + dated)) << log;

  o = Schedule({"list"});
  EXPECT_TRUE(Contains(o.out, "  上次运行：完成（")) << o.out;
  EXPECT_TRUE(Contains(o.out, "  导出：" + dated + "\n")) << o.out;
  EXPECT_TRUE(Contains(o.out, "退出码 0）\n")) << o.out;
  EXPECT_TRUE(Contains(o.out, "  日志：" + Logs()[0] + "\n")) << o.out;
  // A run by hand is not the timer's: the next run stays where it was.
  EXPECT_TRUE(Contains(o.out, "  下次运行：")) << o.out;

  // Again the same day: a file of its own, holding what is new since (nothing).
  o = Schedule({"run", "weekly"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::string second = out + "/weekly-" + Today() + "-2.csv";
  EXPECT_EQ(testing::ReadFile(second), ExpectedExport({}, true));
  EXPECT_EQ(PythonCsv(second), "0");
  testing::WriteFile(dated, "the user's");
  o = Schedule({"run", "weekly"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(testing::ReadFile(dated), "the user's") << "an export there stays";
  EXPECT_EQ(Logs().size(), 3u);

  o = Schedule({"remove", "weekly"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_TRUE(Under(units).empty()) << Under(units).front();
  EXPECT_TRUE(Under(data + "schedules").empty()) << Under(data + "schedules").front();
  o = Schedule({"list"});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_TRUE(Contains(o.out, "没有计划")) << o.out;
  EXPECT_EQ(Schedule({"remove", "weekly"}).exitCode, 2);
  EXPECT_EQ(Schedule({"run", "weekly"}).exitCode, 2);
  EXPECT_EQ(testing::ReadFile(second), ExpectedExport({}, true)) << "the exports are the user's";
}

TEST_F(CliSchedule, BadInputIsRefusedWithItsReasonAndChangesNothing) {
  HarvestJob();
  testing::WriteFile(dir.File("a-file"), "x");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"no days", {"weekly", "--every", "0d", "--at", "02:00"}, "“0d”不是间隔"},
      {"hours", {"weekly", "--every", "12h", "--at", "02:00"}, "“12h”不是间隔"},
      {"no such hour", {"weekly", "--every", "7d", "--at", "25:00"}, "“25:00”不是时间"},
      {"unknown job", {"monthly", "--every", "7d", "--at", "02:00"}, "没有任务“monthly”"},
      {"missing folder",
       {"weekly", "--every", "7d", "--at", "02:00", "--out", dir.File("gone")},
       "导出文件夹不存在"},
      {"a file", {"weekly", "--every", "7d", "--at", "02:00", "--out", dir.File("a-file")}, "不是文件夹"},
      {"a folder nobody writes",
       {"weekly", "--every", "7d", "--at", "02:00", "--out", "/proc"},
       "导出文件夹不能写入"},
      {"no store",
       {"weekly", "--every", "7d", "--at", "02:00", "--db", dir.File("none.mdb")},
       "数据库不存在"},
      {"no time", {"weekly", "--every", "7d"}, "--at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::string(c.what) != "no store") args.insert(args.end(), {"--db", db});
    const Outcome o = Schedule(args);
    EXPECT_EQ(o.exitCode, 2) << o.err;
    EXPECT_TRUE(Contains(o.err, c.says)) << o.err;
    EXPECT_TRUE(Under(units).empty());
    EXPECT_TRUE(Under(data + "schedules").empty());
  }
  // One there already is not replaced by an add.
  ASSERT_EQ(Schedule({"add", "weekly", "--every", "7d", "--at", "02:00", "--db", db}).exitCode, 0);
  const std::string timer = testing::ReadFile(units + "nalvex-weekly.timer");
  const Outcome o = Schedule({"add", "weekly", "--every", "1d", "--at", "03:00", "--db", db});
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_TRUE(Contains(o.err, "已有计划")) << o.err;
  EXPECT_EQ(testing::ReadFile(units + "nalvex-weekly.timer"), timer);
  EXPECT_TRUE(Contains(Schedule({"list"}).out, "每 7 天 02:00，导出到 " + data + "exports/"));
}

// A step the program does not have (an older nalvex-cli's case, here
// through the test plan whose first step no nalvex-cli has): the run
// fails, says which step, and claims no export.
TEST_F(CliSchedule, AStepThisProgramDoesNotHaveFailsTheRunAndSaysWhich) {
  HarvestJob();
  ASSERT_EQ(Schedule({"add", "weekly", "--every", "7d", "--at", "02:00", "--out", out, "--db", db}).exitCode,
            0);
  platform::SetEnvironment("NALVEX_SCHEDULE_STEPS", "unknown");
  const Outcome o = Schedule({"run", "weekly"});
  EXPECT_EQ(o.exitCode, 2) << o.err;
  EXPECT_TRUE(Contains(o.err, "失败：这个 nalvex-cli 不支持“nalvex-cli vanish weekly")) << o.err;
  ASSERT_EQ(Logs().size(), 1u);
  const std::string log = testing::ReadFile(Logs()[0]);
  EXPECT_TRUE(Contains(log, "未知的命令“vanish”")) << "the program's own words in the log\n" << log;
  EXPECT_TRUE(Contains(log, "计划运行结束：失败：这个 nalvex-cli 不支持")) << log;
  EXPECT_FALSE(Contains(log, "运行：nalvex-cli refresh")) << "nothing after the failed step\n" << log;
  EXPECT_FALSE(Contains(log, "运行：nalvex-cli resume")) << "nothing after the failed step\n" << log;
  EXPECT_TRUE(Under(out).empty()) << "no export";
  const std::string listed = Schedule({"list"}).out;
  EXPECT_TRUE(Contains(listed, "  上次运行：失败：这个 nalvex-cli 不支持")) << listed;
  EXPECT_TRUE(Contains(listed, "退出码 2）")) << listed;
  EXPECT_FALSE(Contains(listed, "  导出：")) << listed;
}

// Some weeks later the directory changed (its second state): a run by hand
// refreshes the job, walks its searches again and writes the dated export
// holding exactly the companies new since and those whose data changed
// (their values now), nothing of the rest; its log and `schedule list` say
// so, `jobs` counts the run's new companies, and a second run at once finds
// nothing new or changed. An export of what changed, by hand afterwards,
// holds the changed ones.
TEST_F(CliSchedule, ARunAfterTheDirectoryChangedExportsExactlyTheNewAndTheChanged) {
  HarvestJob();
  const sample::SearchKey key{gbk::Utf8ToGbk("手机").value(), "", ""};
  const std::vector<ListingEntry> known = directory->ExpectedEntries(key);
  ASSERT_EQ(Schedule({"add", "weekly", "--every", "7d", "--at", "02:00", "--out", out, "--db", db}).exitCode,
            0);
  directory->SetEpoch(2);
  const std::vector<sample::CompanyChange> changes = directory->ExpectedChanges(key);
  const std::vector<ContactRecord> fresh = directory->ExpectedNew(key);
  ASSERT_FALSE(changes.empty());
  ASSERT_FALSE(fresh.empty());
  ASSERT_FALSE(directory->ExpectedGone(key).empty()) << "the gone ones are left out, so some must be";
  // The changed companies with their values now, in the job's order, then the new ones as the walk stored
  // them.
  std::map<std::string, ContactRecord> now;
  const std::vector<ListingEntry> entries = directory->ExpectedEntries(key);
  const std::vector<ContactRecord> records = directory->ExpectedRecords(key);
  ASSERT_EQ(entries.size(), records.size());
  for (std::size_t i = 0; i < entries.size(); ++i) now[entries[i].contactUrl] = records[i];
  std::set<std::string> changed;
  for (const sample::CompanyChange& c : changes) changed.insert(c.contactUrl);
  std::vector<ContactRecord> expected;
  for (const ListingEntry& e : known)
    if (changed.count(e.contactUrl) != 0) expected.push_back(now.at(e.contactUrl));
  expected.insert(expected.end(), fresh.begin(), fresh.end());

  Outcome o = Schedule({"run", "weekly"});
  ASSERT_EQ(o.exitCode, 0) << o.err << o.out;
  const std::string dated = out + "/weekly-" + Today() + ".csv";
  EXPECT_EQ(testing::ReadFile(dated), ExpectedExport(expected, true));
  std::string names = std::to_string(expected.size()) + "\n";
  for (const ContactRecord& r : expected) names += gbk::GbkToUtf8(r.company) + "\n";
  names.pop_back();  // the last line's end, as the program's output is read
  EXPECT_EQ(PythonCsv(dated), names);
  ASSERT_EQ(Logs().size(), 1u);
  const std::string log = testing::ReadFile(Logs()[0]);
  for (const std::string& step :
       {"运行：nalvex-cli refresh weekly --store " + db,
        "运行：nalvex-cli resume weekly --again --store " + db,
        "运行：nalvex-cli export --job weekly --last-run --changed-since " + Today() + "T"})
    EXPECT_TRUE(Contains(log, step)) << step << "\n" << log;
  EXPECT_TRUE(Contains(log, "有变化 " + std::to_string(changes.size()) + "，")) << log;
  EXPECT_TRUE(Contains(log, "已导出 " + std::to_string(expected.size()) + " 条记录到 " + dated)) << log;
  EXPECT_TRUE(Contains(log, "计划运行结束：完成，导出 " + dated)) << log;
  o = Schedule({"list"});
  EXPECT_TRUE(Contains(o.out, "  上次运行：完成（")) << o.out;
  EXPECT_TRUE(Contains(o.out, "  导出：" + dated + "\n")) << o.out;
  EXPECT_TRUE(Contains(o.out, "  日志：" + Logs()[0] + "\n")) << o.out;
  // The job's last run is the re-run: its new companies are the new ones.
  o = RunCli({"jobs", "weekly", "--db", db}, dir.Path());
  EXPECT_TRUE(Contains(
      o.out, "：新增 " + std::to_string(fresh.size()) + "，有变化 " + std::to_string(changes.size()) + "，"))
      << o.out;

  // At once again: nothing new, nothing changed since the last export.
  o = Schedule({"run", "weekly"});
  ASSERT_EQ(o.exitCode, 0) << o.err << o.out;
  EXPECT_EQ(testing::ReadFile(out + "/weekly-" + Today() + "-2.csv"), ExpectedExport({}, true));
  EXPECT_EQ(testing::ReadFile(dated), ExpectedExport(expected, true)) << "the first export stays";

  // What changed today, exported by hand: exactly the changed ones.
  const std::string byHand = dir.File("changed.csv");
  o = RunCli({"export", "--db", db, "--out", byHand, "--changed-since", Today()}, dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(
      testing::ReadFile(byHand),
      ExpectedExport(std::vector<ContactRecord>(expected.begin(), expected.begin() + changes.size()), true));
}

// What the timer runs does the work once per interval; a run by hand
// always does and does not move the interval.
TEST_F(CliSchedule, TheTimersRunWorksOncePerIntervalAndSaysWhenNotDue) {
  HarvestJob();
  ASSERT_EQ(Schedule({"add", "weekly", "--every", "7d", "--at", "02:00", "--out", out, "--db", db}).exitCode,
            0);
  Outcome o = Schedule({"run", "weekly", "--due"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_TRUE(Contains(testing::ReadFile(Logs()[0]), "（由系统计划启动）"));
  o = Schedule({"run", "weekly", "--due"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "未到运行的日子")) << o.out;
  EXPECT_EQ(Logs().size(), 1u) << "nothing run, nothing written";
  EXPECT_EQ(Under(out).size(), 1u);
  o = Schedule({"list"});
  // The next run: seven days after the day of the timer's run, at 02:00.
  const std::int64_t day = 24LL * 3600 * 1000;
  EXPECT_TRUE(Contains(o.out, "  下次运行：" + LocalDayText(NowMs() + 7 * day) + " 02:00\n") ||
              Contains(o.out, "  下次运行：" + LocalDayText(NowMs() + 6 * day) + " 02:00\n"))
      << o.out;
  o = Schedule({"run", "weekly"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(Logs().size(), 2u);
}

// The directory is away when the run starts: the job's step waits for it
// and says so in the run's log, and the run ends well once it is back.
TEST_F(CliSchedule, ADirectoryAwayIsWaitedForAndTheLogSaysSo) {
  HarvestJob({"--max-records", "5"});
  ASSERT_EQ(Schedule({"add", "weekly", "--every", "7d", "--at", "02:00", "--out", out, "--db", db}).exitCode,
            0);
  directory->Stop();
  CliProcess run({"schedule", "run", "weekly"}, dir.Path());
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  bool waiting = false;
  while (!waiting && std::chrono::steady_clock::now() < deadline && !run.EndedWithin(100ms))
    waiting = !Logs().empty() && Contains(testing::ReadFile(Logs()[0]), "名录无法连接，5 秒后重试");
  ASSERT_TRUE(waiting) << (Logs().empty() ? "no log" : testing::ReadFile(Logs()[0]));
  ASSERT_TRUE(directory->Restart());
  const Outcome o = run.Wait();
  EXPECT_EQ(o.exitCode, 0) << o.err << testing::ReadFile(Logs()[0]);
  const std::vector<ContactRecord> truth = Truth(gbk::Utf8ToGbk("手机").value());
  EXPECT_EQ(testing::ReadFile(out + "/weekly-" + Today() + ".csv"), ExpectedExport(truth, true));
  EXPECT_TRUE(Contains(Schedule({"list"}).out, "  上次运行：完成（"));
  EXPECT_TRUE(Contains(testing::ReadFile(Logs()[0]), "任务完成")) << testing::ReadFile(Logs()[0]);
}

}  // namespace
}  // namespace nalvex::clitest
