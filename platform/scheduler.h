// The system's scheduler: a command run by the system every N days at a
// local time, whether or not a Nalvex program runs then.
//
//   Linux (systemd): a user timer and its service, NAME.timer and
//     NAME.service in $XDG_CONFIG_HOME/systemd/user (when XDG_CONFIG_HOME
//     is an absolute path, else ~/.config/systemd/user). The timer fires
//     every day at the time (Persistent=true: a day missed while the
//     machine was off runs at the next start); the command decides itself
//     whether its N days are up (see jobs/schedules.h). When a user manager
//     runs, the units are loaded and the timer enabled; when none does, the
//     files are written and the outcome says how to enable them.
//   Windows: a Task Scheduler task \Nalvex\ID made by schtasks (/SC DAILY
//     /MO N /ST HH:MM), which runs the command every N days.
//
// The forms (the unit texts, the schtasks arguments, a Windows command
// line) are plain functions, the same on every system, so that each can be
// checked anywhere; installing and removing are per system. Thread-safe,
// except that two installs of one id at once race as two writers of a file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nalvex::platform {

struct ScheduledTask {
  std::string id;           // names the unit or task: only A-Z a-z 0-9 . _ -, at most 200 characters
  std::string description;  // UTF-8, one line
  int everyDays = 1;        // 1 to 365
  int hour = 0, minute = 0;
  std::vector<std::string> command;  // the program's absolute path, then its arguments (UTF-8)
};

// --- systemd ---
struct SystemdUnits {
  std::string timerName, timerText;      // "nalvex-ID.timer"
  std::string serviceName, serviceText;  // "nalvex-ID.service"
};
SystemdUnits SystemdUnitsFor(const ScheduledTask& task);
// The folder of a user's units, ending in '/'; empty when neither is known.
std::string SystemdUserFolder(const std::string& xdgConfigHome, const std::string& home);

// --- Task Scheduler ---
// One command line from arguments, quoted so that the C runtime (and
// CreateProcess' callee) splits it into the same arguments again.
std::string WindowsCommandLine(const std::vector<std::string>& args);
// "Nalvex\ID".
std::string TaskNameFor(const std::string& id);
// The longest /TR value schtasks takes.
inline constexpr std::size_t kTaskCommandLimit = 261;
// schtasks' arguments (program first) making or replacing the task; the
// /TR value is WindowsCommandLine(task.command).
std::vector<std::string> SchtasksCreateArgs(const std::string& schtasks, const ScheduledTask& task);
std::vector<std::string> SchtasksDeleteArgs(const std::string& schtasks, const std::string& id);

// Where this user's scheduler is, from the environment: XDG_CONFIG_HOME and
// HOME for the unit folder; NALVEX_SYSTEMCTL / NALVEX_SCHTASKS, when set,
// name the tool to run instead of systemctl / schtasks.exe (an empty value:
// none, as on a machine without it).
struct SchedulerPlace {
  std::string unitFolder;  // POSIX: SystemdUserFolder's
  std::string systemctl = "systemctl";
  std::string schtasks = "schtasks.exe";
  static SchedulerPlace FromProcess();
};

struct SchedulerOutcome {
  bool ok = false;
  // UTF-8 for the user: what was done, what is left to do by hand (how to
  // enable the timer without a user manager), or why it failed. On failure
  // nothing is left behind.
  std::string message;
};

// Makes the task, replacing one of the same id.
SchedulerOutcome InstallScheduledTask(const ScheduledTask& task, const SchedulerPlace& place);
// Removes the task of id; ok too when there was none.
SchedulerOutcome RemoveScheduledTask(const std::string& id, const SchedulerPlace& place);
// What the system holds for id, for a listing: "" when nothing; else where
// it is (the timer's file, the task's name).
std::string ScheduledTaskLocation(const std::string& id, const SchedulerPlace& place);

}  // namespace nalvex::platform
