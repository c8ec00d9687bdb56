// Schedules: a job run again on its own every N days at a local time (its
// companies refreshed, its searches run again for the new ones) and what is
// new and changed written to a dated export, DIR/NAME-YYYY-MM-DD.csv. The
// window's 计划 dialog and nalvex-cli's `schedule` commands both work
// through here, so that one rule decides what a schedule is, when it runs
// next and what its last run did.
//
// Kept in the data folder, one folder per schedule, schedules/ID/ (ID:
// ScheduleId of the job's name):
//   schedule   the definition: key=value lines (UTF-8), written whole;
//   last       the state: the last run (start, end, process, exit code,
//              result, log, export) and when the last scheduled and the last
//              successful run started, written whole at each run's start
//              and end;
//   logs/      one log per run, YYYYMMDD-HHMMSS.log: each step's command
//              line, everything it printed (its progress lines, its waits
//              for a directory away or refusing), its exit code, the result.
// The system's scheduler (platform/scheduler.h) holds the timer or task
// that runs `nalvex-cli schedule run NAME --due`.
//
// Times are ms since the Unix epoch; days and clock times are local.
// Plain functions and a value type; files are read and written on the
// caller's thread. Two programs changing one schedule at once: the last
// writer's file stands, whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nalvex {

struct Schedule {
  std::string name;  // the job's name (UTF-8)
  int everyDays = 7;
  int hour = 2, minute = 0;
  std::string outDir;  // the dated exports' folder, absolute, ending in '/'
  std::string store;   // the job's store: a file's absolute path or a postgresql:// URL
  std::int64_t createdMs = 0;
};

struct ScheduleRunRecord {
  std::int64_t startedMs = 0, endedMs = 0;  // endedMs 0: running, or ended without a word
  std::int64_t pid = 0;                     // the run's process
  int exitCode = -1;
  bool scheduled = false;  // started by the system's scheduler (--due), not by hand
  std::string result;      // UTF-8, one line
  std::string log;         // the run's log file
  std::string exportFile;  // the dated export; empty when none was written
};

struct ScheduleState {
  std::optional<ScheduleRunRecord> last;
  std::int64_t lastScheduledMs = 0;  // the start of the last run the scheduler made
  // When the export of the last run that ended well began: what changed
  // after it is what the next run exports (--changed-since).
  std::int64_t lastSuccessMs = 0;
};

// The limits of a schedule.
inline constexpr int kMaxEveryDays = 365;
inline constexpr std::size_t kMaxScheduleName = 64;  // bytes of UTF-8

// A name every file system and scheduler takes, one to one with the job's
// name: A-Z a-z 0-9 . - kept, every other byte _XX (hex, so "_" is "_5F").
std::string ScheduleId(const std::string& name);

// "7d" (1 to 365 days): the days; nullopt, *error saying why (Chinese).
std::optional<int> ParseEvery(const std::string& text, std::string* error);
// "02:00" (00:00 to 23:59): hour and minute.
std::optional<std::pair<int, int>> ParseAt(const std::string& text, std::string* error);
// "7d", "02:00".
std::string EveryText(int days);
std::string AtText(int hour, int minute);

// The schedules of one data folder (ends in '/').
class ScheduleBook {
 public:
  explicit ScheduleBook(std::string dataFolder);

  std::string Folder() const { return folder_; }  // dataFolder + "schedules/"
  std::string FolderOf(const std::string& name) const;
  // Every schedule, by name; a folder whose definition cannot be read is
  // left out and named in *problems (when given).
  std::vector<Schedule> List(std::vector<std::string>* problems = nullptr) const;
  std::optional<Schedule> Find(const std::string& name) const;
  // "" when written whole; else why not.
  std::string Save(const Schedule& schedule) const;
  // Removes the schedule's folder with its state and logs; "" when gone.
  std::string Remove(const std::string& name) const;

  ScheduleState State(const std::string& name) const;
  std::string SaveState(const std::string& name, const ScheduleState& state) const;
  // A new log's path for a run starting at startedMs (its folder made).
  std::string NewLogPath(const std::string& name, std::int64_t startedMs, std::string* error) const;

 private:
  std::string folder_;
};

// Whether a run the scheduler starts now does the work: the first one does,
// then one each everyDays (half a day early counts, so that a timer that
// fires a few seconds early is not a day late).
bool IsDue(const Schedule& schedule, const ScheduleState& state, std::int64_t nowMs);
// The start of the next run that will do the work: the schedule's next
// clock time from now, and not before everyDays after the last scheduled
// run's day.
std::int64_t NextRunMs(const Schedule& schedule, const ScheduleState& state, std::int64_t nowMs);

// What the last run did, in words: "还没有运行过", "完成（…）", "失败：…",
// "正在运行（进程 N）", "中断：进程 N 没有写下结果".
std::string LastRunText(const ScheduleState& state);

// "YYYY-MM-DD HH:MM" local; "YYYY-MM-DD" local.
std::string LocalMinuteText(std::int64_t ms);
std::string LocalDayText(std::int64_t ms);
// YYYY-MM-DDTHH:MM:SS.mmm, local time: a moment as export's --changed-since takes it.
std::string LocalMomentText(std::int64_t ms);
std::int64_t NowMs();

// DIR/NAME-YYYY-MM-DD.csv for a run at ms; a name already taken gets -2,
// -3, ... (an earlier export of the day is never replaced). Characters no
// file name may hold become '_'.
std::string DatedExportPath(const std::string& outDir, const std::string& name, std::int64_t ms);

}  // namespace nalvex
