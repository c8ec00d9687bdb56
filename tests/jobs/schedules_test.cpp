// Schedules as the window and nalvex-cli keep them: the interval and time
// read from what a user types, the schedule's id, when it runs next and
// when a timer's run does the work, the files kept in the data folder, and
// adding that checks everything before it writes and undoes what it wrote
// when the system's scheduler refuses.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobs/job_making.h"
#include "jobs/schedule_making.h"
#include "jobs/schedules.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "support/posix_only.h"
#include "support/temp_dir.h"

namespace nalvex {
namespace {

namespace fs = std::filesystem;

// A local moment, as the user's clock shows it.
std::int64_t Local(int year, int month, int day, int hour, int minute) {
  // Zeroing the struct sets tm_sec to 0, so each moment built here falls on a whole minute. tm
  // counts years from 1900 and months from 0, so 2027-01-04 becomes tm_year 127 and tm_mon 0.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // A negative value makes mktime work out for itself whether daylight saving holds on that date.
  // Leaving 0 would claim standard time and move summer moments by an hour in zones that change
  // their clocks.
  t.tm_isdst = -1;
  // mktime counts in seconds; the schedule code takes milliseconds.
  return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
}

// A refusal must come with a reason that quotes the input, and an accepted text must leave the
// error empty. An expected 0 stands for a refusal, so the error check is what tells a refused "0d"
// from one read as zero days.
TEST(ScheduleTexts, IntervalsAndTimesAsTypedAndTheirRefusals) {
  struct Every {
    const char* text;
    int days;  // 0: refused
  };
  // The limits are tried from both sides: 1 and 365 pass, 0 and 366 do not. A leading zero is
  // allowed ("07d" is 7), but a sign, a leading space, a missing unit or another unit is refused.
  for (const Every& c : {Every{"7d", 7}, Every{"1d", 1}, Every{"365d", 365}, Every{"07d", 7}, Every{"0d", 0},
                         Every{"366d", 0}, Every{"7", 0}, Every{"d", 0}, Every{"-1d", 0}, Every{"7h", 0},
                         Every{" 7d", 0}, Every{"1000d", 0}, Every{"", 0}}) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<int> days = ParseEvery(c.text, &error);
    EXPECT_EQ(days.value_or(0), c.days);
    EXPECT_EQ(error.empty(), c.days != 0) << error;
    if (c.days == 0) {
      // For the empty text this looks for the bare pair of quotation marks, so even then the
      // message shows what was typed.
      EXPECT_NE(error.find(std::string("“") + c.text + "”"), std::string::npos) << error;
    }
  }
  struct At {
    const char* text;
    int hour, minute;  // hour -1: refused
  };
  // The hour may have one or two digits, the minute needs exactly two: "2:05" is read and "12:5"
  // is not. Midnight is "00:00"; "24:00" is refused.
  for (const At& c :
       {At{"02:00", 2, 0}, At{"2:05", 2, 5}, At{"00:00", 0, 0}, At{"23:59", 23, 59}, At{"25:00", -1, 0},
        At{"24:00", -1, 0}, At{"12:60", -1, 0}, At{"12:5", -1, 0}, At{"1200", -1, 0}, At{"ab:cd", -1, 0},
        At{":30", -1, 0}, At{"", -1, 0}, At{"-1:00", -1, 0}}) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto at = ParseAt(c.text, &error);
    EXPECT_EQ(at.has_value(), c.hour >= 0) << error;
    if (at) {
      EXPECT_EQ(*at, std::make_pair(c.hour, c.minute));
    }
  }
  // Unlike what a user may type, the text written back is padded to two digits on both sides.
  EXPECT_EQ(AtText(2, 5), "02:05");
  EXPECT_EQ(EveryText(7), "7d");
}

// Letters, "-" and "." stand for themselves here; other bytes become "_" and two upper-case hex
// digits. A space is 0x20, so "a b" gives "a_20b". The escape works on UTF-8 bytes, not
// characters: the two characters of "周报" take three bytes each and give six escapes.
TEST(ScheduleTexts, IdsAreSafeEverywhereAndNeverMeet) {
  struct Case {
    const char* name;
    const char* id;
  };
  for (const Case& c :
       {Case{"weekly", "weekly"}, Case{"a-b.c", "a-b.c"}, Case{"a b", "a_20b"}, Case{"a_b", "a_5Fb"},
        Case{"a/b\\c", "a_2Fb_5Cc"}, Case{"周报", "_E5_91_A8_E6_8A_A5"}, Case{"%h$x\"", "_25h_24x_22"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScheduleId(c.name), c.id);
  }
  // "_" is escaped itself, so no name takes another's id.
  EXPECT_NE(ScheduleId("a_20b"), ScheduleId("a b"));
}

// NextRunMs and IsDue get the same schedule, state and clock in each case but answer different
// questions: the first names the coming run, the second says whether a timer firing at this moment
// should do the work.
TEST(ScheduleTimes, NextRunAndWhenATimersRunDoesTheWork) {
  Schedule s;
  s.everyDays = 7;
  s.hour = 2;
  s.minute = 0;
  const std::int64_t day = 24LL * 3600 * 1000;
  // A lastScheduled of 0 means that no timer has run the schedule yet.
  struct Case {
    const char* what;
    std::int64_t now, lastScheduled, next;
    bool due;
  };
  // A schedule that has not run does not wait out its interval: it takes the next 02:00, today
  // when asked at 01:00 and tomorrow when asked at 03:00. It is due in both cases, since IsDue
  // looks at the time since the last run and not at the hour of the day.
  const Case cases[] = {
      {"never run, before the time", Local(2027, 1, 4, 1, 0), 0, Local(2027, 1, 4, 2, 0), true},
      {"never run, after the time", Local(2027, 1, 4, 3, 0), 0, Local(2027, 1, 5, 2, 0), true},
      {"run today at 02:00", Local(2027, 1, 4, 2, 1), Local(2027, 1, 4, 2, 0), Local(2027, 1, 11, 2, 0),
       false},
      {"six days later", Local(2027, 1, 10, 2, 0), Local(2027, 1, 4, 2, 0), Local(2027, 1, 11, 2, 0), false},
      // The timer fires a few seconds before the seventh day is whole.
      {"seven days less a few seconds", Local(2027, 1, 11, 2, 0) - 5000, Local(2027, 1, 4, 2, 0) + 3000,
       Local(2027, 1, 11, 2, 0), true},
      {"missed for weeks", Local(2027, 2, 20, 12, 0), Local(2027, 1, 4, 2, 0), Local(2027, 2, 21, 2, 0),
       true},
      // A clock put back: the last run "in the future" does not stop the runs.
      {"a last run ahead of the clock", Local(2027, 1, 4, 1, 0), Local(2027, 1, 9, 2, 0),
       Local(2027, 1, 4, 2, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScheduleState state;
    state.lastScheduledMs = c.lastScheduled;
    // After missed weeks the next run is the nearest 02:00, not a multiple of seven days from the
    // last one. From 4 January that count would reach 22 February, but the run is expected on the
    // 21st.
    EXPECT_EQ(NextRunMs(s, state, c.now), c.next) << LocalMinuteText(NextRunMs(s, state, c.now));
    EXPECT_EQ(IsDue(s, state, c.now), c.due);
  }
  // Every day: the next day's run is due although a day is a few seconds short.
  s.everyDays = 1;
  ScheduleState state;
  state.lastScheduledMs = Local(2027, 1, 4, 2, 0) + 2000;
  // Four seconds less than 24 hours still counts as a day. Without that slack, a timer firing
  // slightly early would skip its run and the work would wait for another day.
  EXPECT_TRUE(IsDue(s, state, state.lastScheduledMs + day - 4000));
  // A timer that fires again one minute later finds nothing to do, so the slack does not let one
  // day's work run twice.
  EXPECT_FALSE(IsDue(s, state, state.lastScheduledMs + 60000));
}

// The path depends on which files are in the folder when it is asked for. The test therefore
// creates each answer before asking again, and the number moves from none to 2 to 3.
TEST(ScheduleFiles, DatedExportsNeverReplaceOneOfTheSameDay) {
  testing::TempDir dir;
  // The slash at the end matters: the expected paths are made by putting the file name straight
  // after this text.
  const std::string out = dir.File("out") + "/";
  fs::create_directories(dir.Path() / "out");
  const std::int64_t at = Local(2027, 1, 4, 2, 0);
  EXPECT_EQ(DatedExportPath(out, "weekly", at), out + "weekly-2027-01-04.csv");
  testing::WriteFile(out + "weekly-2027-01-04.csv", "x");
  EXPECT_EQ(DatedExportPath(out, "weekly", at), out + "weekly-2027-01-04-2.csv");
  testing::WriteFile(out + "weekly-2027-01-04-2.csv", "x");
  EXPECT_EQ(DatedExportPath(out, "weekly", at), out + "weekly-2027-01-04-3.csv");
  // What no file name may hold.
  EXPECT_EQ(DatedExportPath(out, "a/b:c*?", at), out + "a_b_c__-2027-01-04.csv");
}

// Two schedules go through the book's files and back, then a run's state, then a damaged
// definition and a removal. Save, SaveState and Remove return an empty text on success and a
// reason otherwise.
TEST(ScheduleFiles, DefinitionAndStateReadBackAndABrokenOneIsNamed) {
  testing::TempDir dir;
  const ScheduleBook book(dir.File("data") + "/");
  EXPECT_TRUE(book.List().empty()) << "no folder yet: no schedule";
  // The name holds Chinese, a space and a slash, and the folder a space, so both must come back
  // exactly from places where such characters could be lost.
  Schedule s{"周报 a/b", 3, 23, 45, "/tmp/out dir/", "/tmp/data.mdb", 1234};
  ASSERT_EQ(book.Save(s), "");
  Schedule t{"weekly", 7, 2, 0, "/x/", "postgresql://u@127.0.0.1/db", 99};
  ASSERT_EQ(book.Save(t), "");
  const std::vector<Schedule> listed = book.List();
  ASSERT_EQ(listed.size(), 2u);
  // The schedule saved first is listed second. That fits an order by name, where "w" comes before
  // the bytes of "周"; by folder id, "_E5" would come before "weekly".
  EXPECT_EQ(listed[1].name, s.name);
  EXPECT_EQ(listed[1].everyDays, 3);
  EXPECT_EQ(listed[1].hour, 23);
  EXPECT_EQ(listed[1].minute, 45);
  EXPECT_EQ(listed[1].outDir, s.outDir);
  EXPECT_EQ(listed[1].store, s.store);
  EXPECT_EQ(listed[1].createdMs, 1234);
  EXPECT_EQ(listed[0].store, t.store);

  ScheduleState state;
  // Asking for the state of a schedule that has none stored gives an empty state, not a failure.
  EXPECT_EQ(LastRunText(book.State(s.name)), "还没有运行过");
  // The numbers from 5 to 9 are small and mostly different, so fields swapped in writing or
  // reading would show up.
  state.lastScheduledMs = 5;
  state.lastSuccessMs = 6;
  // A result with a line end cannot forge a field.
  state.last = ScheduleRunRecord{7, 8, 9, 5, true, "失败：x\nrun.exit=0", "/log", "/out.csv"};
  ASSERT_EQ(book.SaveState(s.name, state), "");
  const ScheduleState back = book.State(s.name);
  EXPECT_EQ(back.lastScheduledMs, 5);
  EXPECT_EQ(back.lastSuccessMs, 6);
  // The last run is optional. Stopping here keeps the lines below from reading a record that is
  // not there.
  ASSERT_TRUE(back.last);
  EXPECT_EQ(back.last->exitCode, 5);
  // The line end comes back as a space, so "run.exit=0" stays part of the result text and the exit
  // code above is still 5.
  EXPECT_EQ(back.last->result, "失败：x run.exit=0");
  EXPECT_TRUE(back.last->scheduled);
  EXPECT_EQ(back.last->log, "/log");
  EXPECT_EQ(back.last->exportFile, "/out.csv");

  // A run without an end: running while its process lives, interrupted once it is gone.
  ScheduleState unfinished;
  // An end of 0 marks the run as unfinished. The id is this test's own process, which is certainly
  // alive while the text is made.
  unfinished.last = ScheduleRunRecord{
      Local(2027, 1, 4, 2, 0), 0, platform::CurrentProcessId(), -1, true, "正在运行", "/log", ""};
  EXPECT_EQ(LastRunText(unfinished),
            "正在运行（2027-01-04 02:00 开始，进程 " + std::to_string(platform::CurrentProcessId()) + "）");
  unfinished.last->pid = 2147483646;  // beyond any system's process ids
  EXPECT_EQ(LastRunText(unfinished), "中断：2027-01-04 02:00 开始的运行（进程 2147483646）没有写下结果");

  // A definition cut short is left out of the list and named.
  testing::WriteFile(book.FolderOf("weekly") + "schedule", "name=weekly\nevery=7\n");
  std::vector<std::string> problems;
  ASSERT_EQ(book.List(&problems).size(), 1u);
  ASSERT_EQ(problems.size(), 1u);
  // The problem names the schedule's folder, which tells a user where the broken file lies.
  EXPECT_NE(problems[0].find(book.FolderOf("weekly")), std::string::npos) << problems[0];

  // Removing a schedule takes its whole folder, the saved state included.
  ASSERT_EQ(book.Remove(s.name), "");
  EXPECT_FALSE(fs::exists(platform::FsPath(book.FolderOf(s.name))));
}

// Gives each test its own folder with a real job store, one job called "weekly", an export folder
// and a context that points the schedule code at that folder. Tests then change single fields of
// the context to choose how the system's scheduler behaves.
class ScheduleAdding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateStore(store), 1);
    // The open store is local to SetUp and closes when it returns, so no test body runs with this
    // handle still held.
    Result<std::unique_ptr<SqliteJobStore>> jobs = SqliteJobStore::Open(store);
    ASSERT_TRUE(jobs.ok()) << jobs.status.reason;
    ASSERT_TRUE(MakeJob(*jobs.value, JobSpec{"weekly", {{"k", "", ""}}, false, {}}).ok());
    fs::create_directories(platform::FsPath(out));
    // The data and unit folders are only named, not made. Left() depends on this: whatever it
    // finds there was written by the code under test.
    context.dataFolder = dir.File("data") + "/";
    context.cli = store;  // any file: the command is only written here
    context.place.unitFolder = dir.File("units") + "/";
    // With no systemctl an add still succeeds on POSIX, as the next test but one shows.
    context.place.systemctl = "";  // no user manager
    context.place.schtasks = "";   // nor a task scheduler: an install there fails
  }
  // Lists what an add has left in the data and unit folders. The data folder is matched as "data"
  // or "data/..." because a plain prefix would also catch the store, data.mdb.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const std::string& e : dir.Entries())
      if (e == "data" || e.rfind("data/", 0) == 0 || e.rfind("units", 0) == 0) names.push_back(e);
    return names;
  }
  // Must stay above store and out: members are initialised in the order of declaration, and both
  // take their paths from dir.
  testing::TempDir dir;
  std::string store = dir.File("data.mdb");
  std::string out = dir.File("out");
  ScheduleContext context;
};

// Each request differs from a good one in a single field, so the reason found in the message can
// only come from that field.
TEST_F(ScheduleAdding, BadInputIsRefusedWithItsReasonAndChangesNothing) {
  testing::WriteFile(dir.File("a-file"), "x");
  struct Case {
    const char* what;
    ScheduleRequest request;
    const char* says;
  };
  // The fields are job name, interval, time, export folder and store. /proc is a folder on Linux,
  // but no file can be created in it, even by root.
  const Case cases[] = {
      {"no interval", {"weekly", "0d", "02:00", out, store}, "“0d”不是间隔"},
      {"no such time", {"weekly", "7d", "25:00", out, store}, "“25:00”不是时间"},
      {"unknown job", {"monthly", "7d", "02:00", out, store}, "没有任务“monthly”"},
      {"no store", {"weekly", "7d", "02:00", out, dir.File("none.mdb")}, "数据库不存在"},
      {"folder missing", {"weekly", "7d", "02:00", dir.File("gone"), store}, "导出文件夹不存在"},
      {"a file as folder", {"weekly", "7d", "02:00", dir.File("a-file"), store}, "不是文件夹"},
      {"a folder nobody writes", {"weekly", "7d", "02:00", "/proc", store}, "导出文件夹不能写入"},
      {"a name with a line end", {"week\nly", "7d", "02:00", out, store}, "控制字符"},
      {"no name", {"", "7d", "02:00", out, store}, "任务名"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScheduleChange change = AddSchedule(context, c.request);
    EXPECT_FALSE(change.ok);
    // Marks a fault in the request itself; a refusal by the system's scheduler leaves this flag
    // false.
    EXPECT_TRUE(change.badInput);
    EXPECT_NE(change.message.find(c.says), std::string::npos) << change.message;
    // Holds only if the checks all come before the first write. front() is evaluated only when the
    // expectation fails, so it is not called on an empty list.
    EXPECT_TRUE(Left().empty()) << Left().front();
  }
}

// Follows one schedule through its life: added, refused a second time, replaced on request,
// listed, removed, and then no longer there to remove.
TEST_F(ScheduleAdding, AddedOnceAndAScheduleThereIsOnlyChangedWhenAskedTo) {
  if (!platform::kPosix) context.place.schtasks = "schtasks.exe";
  ScheduleRequest request{"weekly", "7d", "02:00", out, store};
  // The fixed clock becomes the creation time, which the check after the replacement compares
  // with.
  const ScheduleChange added = AddSchedule(context, request, Local(2027, 1, 4, 1, 0));
  if (!platform::kPosix && !added.ok)
    GTEST_SKIP() << "this schtasks does not make daily tasks (Wine's takes /XML only): " << added.message;
  ASSERT_TRUE(added.ok) << added.message;
  const ScheduleBook book(context.dataFolder);
  ASSERT_TRUE(book.Find("weekly"));
  // The folder was given without a slash at its end and is stored with one.
  EXPECT_EQ(book.Find("weekly")->outDir, out + "/");
  EXPECT_EQ(book.Find("weekly")->store, store);

  // The new interval must not reach the book while replace is unset, so the stored value is still
  // 7 below.
  request.every = "3d";
  const ScheduleChange again = AddSchedule(context, request);
  EXPECT_FALSE(again.ok);
  EXPECT_TRUE(again.badInput);
  EXPECT_NE(again.message.find("已有计划"), std::string::npos) << again.message;
  EXPECT_EQ(book.Find("weekly")->everyDays, 7);

  request.replace = true;
  // No clock is passed here, so the creation time expected below can only come from the earlier
  // definition.
  const ScheduleChange changed = AddSchedule(context, request);
  ASSERT_TRUE(changed.ok) << changed.message;
  EXPECT_EQ(book.Find("weekly")->everyDays, 3);
  EXPECT_EQ(book.Find("weekly")->createdMs, Local(2027, 1, 4, 1, 0)) << "an edit keeps when it was made";
  const std::vector<ScheduleListing> listed = ListSchedules(context, Local(2027, 1, 4, 1, 30));
  ASSERT_EQ(listed.size(), 1u);
  // Nothing has run yet, so the next run is 02:00 the same day and not three days on.
  EXPECT_EQ(listed[0].nextMs, Local(2027, 1, 4, 2, 0));
  EXPECT_EQ(listed[0].lastRun, "还没有运行过");
  EXPECT_FALSE(listed[0].systemPlace.empty());

  const ScheduleChange removed = RemoveSchedule(context, "weekly");
  ASSERT_TRUE(removed.ok) << removed.message;
  EXPECT_FALSE(book.Find("weekly"));
  EXPECT_EQ(ListSchedules(context).size(), 0u);
  const ScheduleChange twice = RemoveSchedule(context, "weekly");
  EXPECT_FALSE(twice.ok);
  EXPECT_TRUE(twice.badInput);
}

// A replacement touches both the stored definition and the timer files. When the scheduler refuses
// the new timer, both must return to what they were.
TEST_F(ScheduleAdding, AChangeTheSchedulerRefusesPutsTheEarlierScheduleBack) {
  NALVEX_SKIP_WITHOUT_POSIX("a systemctl stand-in as a shell script");
  // A user manager whose enable fails once, when told to.
  const std::string systemctl = dir.File("systemctl");
  // The script fails a call with "enable" in its arguments only while the file "refuse" exists,
  // and deletes that file as it fails. The next enable, the one that puts the old timer back,
  // therefore succeeds.
  testing::WriteFile(systemctl, "#!/bin/sh\ncase \"$*\" in *enable*) if [ -e '" + dir.File("refuse") +
                                    "' ]; then rm '" + dir.File("refuse") +
                                    "'; echo refused; exit 1; fi;; esac\nexit 0\n");
  fs::permissions(platform::FsPath(systemctl), fs::perms::owner_all);
  context.place.systemctl = systemctl;
  ASSERT_TRUE(AddSchedule(context, {"weekly", "7d", "02:00", out, store}).ok);
  const std::string timer = context.place.unitFolder + "nalvex-weekly.timer";
  // Kept whole, so that the restored timer can be compared byte for byte.
  const std::string before = testing::ReadFile(timer);
  ASSERT_NE(before.find("OnCalendar=*-*-* 02:00:00"), std::string::npos) << before;

  // Set only now, because the first add has to go through.
  testing::WriteFile(dir.File("refuse"), "");
  ScheduleRequest edit{"weekly", "1d", "05:00", out, store};
  edit.replace = true;
  const ScheduleChange change = AddSchedule(context, edit);
  EXPECT_FALSE(change.ok);
  // The word comes from the script's output, so the scheduler's own reason reaches the user. The
  // next check makes sure no failed restoration is reported with it.
  EXPECT_NE(change.message.find("refused"), std::string::npos) << change.message;
  EXPECT_EQ(change.message.find("无法恢复"), std::string::npos) << change.message;
  // A new book reads the definition from the files, not from anything the add kept in memory.
  const std::optional<Schedule> kept = ScheduleBook(context.dataFolder).Find("weekly");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->everyDays, 7);
  EXPECT_EQ(kept->hour, 2);
  EXPECT_EQ(testing::ReadFile(timer), before) << "the earlier timer is back";
}

// A first add has no earlier schedule to go back to, so undoing it means that nothing remains.
TEST_F(ScheduleAdding, ASchedulerThatRefusesLeavesNoScheduleBehind) {
  // A unit folder that cannot be made (a file is in its way); on Windows no schtasks.
  testing::WriteFile(dir.File("units"), "in the way");
  const ScheduleChange change = AddSchedule(context, {"weekly", "7d", "02:00", out, store});
  EXPECT_FALSE(change.ok);
  // The request was correct and the system refused it, which callers can tell apart by this flag.
  EXPECT_FALSE(change.badInput);
  EXPECT_FALSE(change.message.empty());
  EXPECT_FALSE(ScheduleBook(context.dataFolder).Find("weekly"));
  EXPECT_TRUE(ListSchedules(context).empty());
}

}  // namespace
}  // namespace nalvex
