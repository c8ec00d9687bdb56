// The system's scheduler: the forms it takes (systemd units that systemd
// itself accepts, the schtasks command line), installing and removing a
// user timer with and without a user manager, and running a program.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/run_program.h"
#include "platform/scheduler.h"
#include "tests/support/posix_only.h"
#include "tests/support/temp_dir.h"

using namespace nalvex;
namespace fs = std::filesystem;

namespace {

// Words that a unit file or a command line would read as something else.
const std::string kAwkwardName = "周报 %h $HOME \"q\" back\\slash";

platform::ScheduledTask Task(const std::string& program) {
  platform::ScheduledTask task;
  task.id = "weekly";
  task.description = "Nalvex 计划：任务 周报，每 7 天 02:00 (100%)";
  task.everyDays = 7;
  task.hour = 2;
  task.minute = 5;
  task.command = {program, "schedule", "run", kAwkwardName, "--due"};
  return task;
}

TEST(SchedulerForms, SystemdUnitsSayTheTimeAndQuoteEveryWord) {
  const platform::SystemdUnits units = platform::SystemdUnitsFor(Task("/opt/nalvex/bin/nalvex-cli"));
  EXPECT_EQ(units.timerName, "nalvex-weekly.timer");
  EXPECT_EQ(units.serviceName, "nalvex-weekly.service");
  EXPECT_NE(units.serviceText.find("ExecStart=\"/opt/nalvex/bin/nalvex-cli\" \"schedule\" \"run\" "
                                   "\"周报 %%h $$HOME \\\"q\\\" back\\\\slash\" \"--due\"\n"),
            std::string::npos)
      << units.serviceText;
  EXPECT_NE(units.serviceText.find("Type=oneshot"), std::string::npos);
  EXPECT_NE(units.timerText.find("OnCalendar=*-*-* 02:05:00\n"), std::string::npos) << units.timerText;
  EXPECT_NE(units.timerText.find("Persistent=true"), std::string::npos);
  EXPECT_NE(units.timerText.find("Unit=nalvex-weekly.service"), std::string::npos);
  EXPECT_NE(units.timerText.find("WantedBy=timers.target"), std::string::npos);
  EXPECT_NE(units.timerText.find("(100%%)"), std::string::npos)
      << "a specifier in the description is doubled";
}

TEST(SchedulerForms, SystemdItselfAcceptsTheUnits) {
  NALVEX_SKIP_WITHOUT_POSIX("systemd-analyze");
  nalvex::testing::TempDir dir;
  // The program in a folder with a space, as an installed copy may be.
  const fs::path bin = dir.Path() / "my programs";
  fs::create_directories(bin);
  fs::copy_file("/bin/true", bin / "nalvex-cli");
  const platform::SystemdUnits units = platform::SystemdUnitsFor(Task(platform::Utf8(bin / "nalvex-cli")));
  nalvex::testing::WriteFile(dir.File(units.timerName), units.timerText);
  nalvex::testing::WriteFile(dir.File(units.serviceName), units.serviceText);
  std::string output;
  const platform::ProgramOutcome verified = platform::RunProgramReading(
      {"systemd-analyze", "verify", dir.File(units.timerName), dir.File(units.serviceName)}, &output);
  ASSERT_TRUE(verified.started) << "systemd-analyze is in scripts/packages.txt (systemd)";
  EXPECT_EQ(verified.exitCode, 0) << output;
  EXPECT_EQ(output, "") << "no warning either";

  // A service whose program is not there is what verify refuses: the check has teeth.
  const platform::SystemdUnits broken = platform::SystemdUnitsFor(Task(dir.File("missing/nalvex-cli")));
  nalvex::testing::WriteFile(dir.File(broken.serviceName), broken.serviceText);
  const platform::ProgramOutcome refused =
      platform::RunProgramReading({"systemd-analyze", "verify", dir.File(broken.serviceName)}, &output);
  EXPECT_NE(refused.exitCode, 0) << output;
}

TEST(SchedulerForms, TheUnitFolderFollowsXdgConfigHome) {
  struct Case {
    const char *xdg, *home, *folder;
  };
  for (const Case& c :
       {Case{"/cfg", "/home/u", "/cfg/systemd/user/"}, Case{"/cfg/", "/home/u", "/cfg/systemd/user/"},
        Case{"", "/home/u", "/home/u/.config/systemd/user/"},
        Case{"relative/cfg", "/home/u", "/home/u/.config/systemd/user/"},  // ignored as the rules say
        Case{"", "", ""}}) {
    SCOPED_TRACE(std::string(c.xdg) + " | " + c.home);
    EXPECT_EQ(platform::SystemdUserFolder(c.xdg, c.home), c.folder);
  }
}

TEST(SchedulerForms, WindowsCommandLinesSplitBackIntoTheSameWords) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"a", "b"}, "a b"},
      {{"C:\\Program Files\\Nalvex\\nalvex-cli.exe", "run"},
       "\"C:\\Program Files\\Nalvex\\nalvex-cli.exe\" run"},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\dir with space\\"},
       "\"C:\\dir with space\\\\\""},      // a last backslash doubled before the closing quote
      {{"a\\\\b"}, "a\\\\b"},              // backslashes elsewhere as they are
      {{"x\\\"y z"}, "\"x\\\\\\\"y z\""},  // a backslash before a quote doubled, the quote escaped
      {{""}, "\"\""},
      {{"周报", "a\tb"}, "周报 \"a\tb\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(platform::WindowsCommandLine(c.args), c.line);
  }
}

TEST(SchedulerForms, TheSchtasksCommandLineIsTheOneSchtasksTakes) {
  platform::ScheduledTask task = Task("C:\\Program Files\\Nalvex\\nalvex-cli.exe");
  task.command = {"C:\\Program Files\\Nalvex\\nalvex-cli.exe", "schedule", "run", "周报 2", "--due"};
  const std::vector<std::string> args = platform::SchtasksCreateArgs("schtasks.exe", task);
  const std::vector<std::string> expected = {
      "schtasks.exe",
      "/Create",
      "/F",
      "/SC",
      "DAILY",
      "/MO",
      "7",
      "/ST",
      "02:05",
      "/TN",
      "Nalvex\\weekly",
      "/TR",
      "\"C:\\Program Files\\Nalvex\\nalvex-cli.exe\" schedule run \"周报 2\" --due"};
  EXPECT_EQ(args, expected);
  // The line CreateProcess is given: the /TR value one argument, its quotes escaped.
  EXPECT_EQ(platform::WindowsCommandLine(args),
            "schtasks.exe /Create /F /SC DAILY /MO 7 /ST 02:05 /TN Nalvex\\weekly /TR "
            "\"\\\"C:\\Program Files\\Nalvex\\nalvex-cli.exe\\\" schedule run \\\"周报 2\\\" --due\"");
  EXPECT_LE(args.back().size(), platform::kTaskCommandLimit);
  EXPECT_EQ(platform::SchtasksDeleteArgs("schtasks.exe", "weekly"),
            (std::vector<std::string>{"schtasks.exe", "/Delete", "/F", "/TN", "Nalvex\\weekly"}));
}

TEST(RunProgram, ArgumentsPassWholeOutputIsAppendedAndTheExitCodeIsTheProgramsOwn) {
  NALVEX_SKIP_WITHOUT_POSIX("/bin/sh");
  nalvex::testing::TempDir dir;
  const std::string out = dir.File("out.log");
  nalvex::testing::WriteFile(out, "before\n");
  const platform::ProgramOutcome run = platform::RunProgram(
      {"/bin/sh", "-c", "printf '%s|' \"$@\"; echo err >&2; exit 7", "sh", "a b", "", "$HOME"}, out);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_EQ(nalvex::testing::ReadFile(out), "before\na b||$HOME|err\n");
  const platform::ProgramOutcome missing = platform::RunProgram({dir.File("no-such-program")}, out);
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.error, 0);
  std::string text;
  EXPECT_EQ(platform::RunProgramReading({"/bin/sh", "-c", "echo hello; exit 0"}, &text).exitCode, 0);
  EXPECT_EQ(text, "hello");
}

// Windows: CreateProcess of a command line made by WindowsCommandLine, its
// output through an inherited handle, its exit code.
TEST(RunProgram, AWindowsProgramsOutputAndExitCodeComeBack) {
  if (platform::kPosix) GTEST_SKIP() << "cmd.exe is Windows'";
  std::string text;
  const platform::ProgramOutcome run =
      platform::RunProgramReading({"cmd.exe", "/c", "echo hello&& exit 7"}, &text);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_EQ(text, "hello");
  nalvex::testing::TempDir dir;
  EXPECT_FALSE(platform::RunProgram({dir.File("no-such-program.exe")}, "").started);
}

// A systemctl that writes down how it was called and answers as told.
std::string FakeSystemctl(const nalvex::testing::TempDir& dir, int manager, int enable) {
  const std::string path = dir.File("systemctl");
  nalvex::testing::WriteFile(path, "#!/bin/sh\necho \"$*\" >> '" + dir.File("calls") + "'\ncase \"$*\" in\n" +
                                       "  *show-environment*) exit " + std::to_string(manager) + ";;\n" +
                                       "  *enable*) [ " + std::to_string(enable) +
                                       " = 0 ] || echo 'Failed to enable unit: Access denied'; exit " +
                                       std::to_string(enable) + ";;\nesac\nexit 0\n");
  fs::permissions(platform::FsPath(path), fs::perms::owner_all);
  return path;
}

TEST(SchedulerInstall, AUserTimerIsWrittenEnabledWhereAManagerRunsAndRemovedWhole) {
  NALVEX_SKIP_WITHOUT_POSIX("systemd user units");
  struct Case {
    const char* what;
    int manager;  // -1: no systemctl at all
    int enable;
    bool ok;
    std::vector<std::string> calls;  // what systemctl was asked to install
    const char* says;
  };
  const Case cases[] = {
      {"no systemctl",
       -1,
       0,
       true,
       {},
       "systemctl --user daemon-reload && systemctl --user enable --now nalvex-weekly.timer"},
      {"no user manager", 1, 0, true, {"--user show-environment"}, "没有正在运行的 systemd 用户管理器"},
      {"a user manager",
       0,
       0,
       true,
       {"--user show-environment", "--user daemon-reload", "--user enable --now nalvex-weekly.timer"},
       "已启用 systemd 定时器"},
      {"enabling refused",
       0,
       1,
       false,
       {"--user show-environment", "--user daemon-reload", "--user enable --now nalvex-weekly.timer",
        "--user daemon-reload"},
       "Access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nalvex::testing::TempDir dir;
    platform::SchedulerPlace place;
    place.unitFolder = dir.File("config/systemd/user") + "/";
    place.systemctl = c.manager < 0 ? dir.File("no-systemctl") : FakeSystemctl(dir, c.manager, c.enable);
    auto calls = [&dir] {
      std::vector<std::string> lines;
      std::istringstream in(nalvex::testing::ReadFile(dir.File("calls")));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return lines;
    };
    const platform::ScheduledTask task = Task("/bin/true");
    const platform::SchedulerOutcome installed = platform::InstallScheduledTask(task, place);
    EXPECT_EQ(installed.ok, c.ok) << installed.message;
    EXPECT_NE(installed.message.find(c.says), std::string::npos) << installed.message;
    EXPECT_EQ(calls(), c.calls);
    const std::string timer = place.unitFolder + "nalvex-weekly.timer";
    const std::string service = place.unitFolder + "nalvex-weekly.service";
    EXPECT_EQ(platform::InfoOf(timer).exists, c.ok);
    EXPECT_EQ(platform::InfoOf(service).exists, c.ok);
    EXPECT_EQ(platform::ScheduledTaskLocation("weekly", place), c.ok ? timer : "");
    if (c.ok) {
      EXPECT_EQ(nalvex::testing::ReadFile(timer), platform::SystemdUnitsFor(task).timerText);
    }
    // Removed: nothing of it left in the folder, the manager told.
    const std::size_t before = calls().size();
    const platform::SchedulerOutcome removed = platform::RemoveScheduledTask("weekly", place);
    EXPECT_TRUE(removed.ok) << removed.message;
    EXPECT_FALSE(platform::InfoOf(timer).exists);
    EXPECT_FALSE(platform::InfoOf(service).exists);
    EXPECT_EQ(platform::ScheduledTaskLocation("weekly", place), "");
    std::vector<std::string> after = calls();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.manager == 0) {
      EXPECT_EQ(after, (std::vector<std::string>{"--user show-environment",
                                                 "--user disable --now nalvex-weekly.timer",
                                                 "--user daemon-reload"}));
    }
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(platform::FsPath(place.unitFolder), ec) || ec) << "no temporary file left";
  }
}

}  // namespace
