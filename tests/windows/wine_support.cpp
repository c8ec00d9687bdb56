/*
 * Lets a test run the Linux and the Windows build of one command-line program and compare what
 * they leave behind. LinuxCli or WindowsCli builds an argument vector, a Child spawns it with its
 * output going to files, and Wait reaps the process and reads those files back; RunProgram does
 * both in one call. StoreTables and WorkbookDifference then reduce databases and workbooks to text
 * without the parts that depend on the run. A Child's pid is above 0 just while there is a process
 * left to reap, and Wait and the destructor both rely on that.
 */
#include "wine_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

extern char** environ;

namespace nalvex::wintest {
namespace fs = std::filesystem;

std::string WindowsBin() {
  const char* bin = std::getenv("NALVEX_WINDOWS_BIN");
  // An unset variable, an empty one and a folder without the program give the same empty answer,
  // which WhyNoWindowsBuild turns into a reason to skip.
  if (bin == nullptr || *bin == '\0' || !fs::exists(fs::path(bin) / "nalvex-cli.exe")) return {};
  return bin;
}

std::string WhyNoWindowsBuild() {
  if (WindowsBin().empty())
    return "no Windows build to run: NALVEX_WINDOWS_BIN names no folder with nalvex-cli.exe "
           "(scripts/test sets it after scripts/package-windows)";
  if (std::system("command -v wine >/dev/null 2>&1") != 0) return "no wine on this machine";
  return {};
}

std::string WinePath(const fs::path& linuxPath) {
  // Made absolute and freed of dots first, since the drive letter is put before the root:
  // /tmp/a/../b.db becomes Z:\tmp\b.db.
  std::string p = fs::absolute(linuxPath).lexically_normal().string();
  std::replace(p.begin(), p.end(), '/', '\\');
  return "Z:" + p;
}

Child::Child(std::vector<std::string> argv, const fs::path& dir,
             const std::map<std::string, std::string>& env) {
  static int serial = 0;
  // The process id and a counter name the files, so children that share a dir do not overwrite
  // each other's output.
  const std::string stem = "child" + std::to_string(getpid()) + "_" + std::to_string(serial++);
  outFile = dir / (stem + ".out");
  errFile = dir / (stem + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which therefore have to live until the spawn call.
  // The list must end in a null pointer.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    // An inherited variable that env also names is dropped, so that the child gets the new value
    // and not two entries of one name.
    if (env.count(var.substr(0, var.find('='))) == 0) vars.push_back(var);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  // pid is set after a successful spawn and otherwise stays -1, on which Wait returns an untouched
  // Outcome at once.
  if (posix_spawnp(&child, args[0], &actions, nullptr, args.data(), envp.data()) == 0) pid = child;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

Outcome Child::Wait(std::chrono::seconds timeout) {
  Outcome o;
  if (pid <= 0) return o;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Polls instead of blocking, so that the deadline can be noticed while the child still runs.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      // Marks the time-out, so that exitCode is left alone below; the SIGKILL would otherwise show
      // as 128 + 9 = 137.
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The process is reaped and its number may be given out again; without this reset the destructor
  // could kill a stranger.
  pid = -1;
  if (status != -1) o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = clitest::ReadFile(outFile.string());
  o.err = clitest::ReadFile(errFile.string());
  return o;
}

std::string Child::OutputSoFar() const { return clitest::ReadFile(outFile.string()); }

std::vector<std::string> LinuxCli(std::vector<std::string> args) {
  args.insert(args.begin(), NALVEX_CLI_PATH);
  return args;
}

std::vector<std::string> WindowsCli(std::vector<std::string> args) {
  args.insert(args.begin(), (fs::path(WindowsBin()) / "nalvex-cli.exe").string());
  args.insert(args.begin(), "wine");
  return args;
}

Outcome RunProgram(std::vector<std::string> argv, const fs::path& dir,
                   const std::map<std::string, std::string>& env) {
  return Child(std::move(argv), dir, env).Wait();
}

std::map<std::string, std::vector<std::string>> StoreTables(const std::string& path) {
  static const std::set<std::string> volatileColumns = {
      "created", "last_activity", "lease_owner", "lease_until", "stored_at", "owner", "host",
      "pid",     "started",       "last_seen",   "made_at",     "updated",   "file"};
  std::map<std::string, std::vector<std::string>> tables;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and that handle has to be closed too.
    sqlite3_close(db);
    return tables;
  }
  std::vector<std::string> names;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &list,
                     nullptr);
  while (sqlite3_step(list) == SQLITE_ROW)
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  sqlite3_finalize(list);
  for (const std::string& table : names) {
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &rows, nullptr) != SQLITE_OK)
      continue;
    // Creates the entry before reading, so a table without rows still shows up and differs from a
    // missing one.
    std::vector<std::string>& lines = tables[table];
    while (sqlite3_step(rows) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(rows); ++c) {
        const std::string column = sqlite3_column_name(rows, c);
        if (volatileColumns.count(column) != 0 || (table == "jobs" && column == "name")) continue;
        const unsigned char* v = sqlite3_column_text(rows, c);
        line += column + "=" +
                (v == nullptr ? std::string("NULL") : std::string(reinterpret_cast<const char*>(v))) + "\x1f";
      }
      lines.push_back(line);
    }
    sqlite3_finalize(rows);
    // Two runs may insert the same rows in another order; sorting takes that difference away.
    std::sort(lines.begin(), lines.end());
  }
  sqlite3_close(db);
  return tables;
}

std::string WorkbookDifference(const std::string& a, const std::string& b) {
  static const char* const kScript = R"(
import re, sys, zipfile
def members(path):
    with zipfile.ZipFile(path) as z:
        out = {}
        for info in z.infolist():
            data = z.read(info.filename)
            if info.filename == 'docProps/core.xml':
                data = re.sub(rb'(<dcterms:(created|modified)[^>]*>)[^<]*', rb'\1', data)
            out[info.filename] = data
        return out
a, b = members(sys.argv[1]), members(sys.argv[2])
if list(a) != list(b):
    print('members differ:', sorted(set(a) ^ set(b)) or 'in order')
for name in a:
    if name in b and a[name] != b[name]:
        print('differs:', name)
)";
  const fs::path script = fs::temp_directory_path() / ("workbook_diff_" + std::to_string(getpid()) + ".py");
  nalvex::testing::WriteFile(script.string(), kScript);
  Outcome o = RunProgram({"/usr/bin/python3", script.string(), a, b}, fs::temp_directory_path());
  // Removed before the exit code is looked at, so the script goes away after a failure too.
  fs::remove(script);
  if (o.exitCode != 0) return "python3 could not read the workbooks: " + o.err;
  return o.out;
}

}  // namespace nalvex::wintest
