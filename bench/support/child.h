// Child processes for the benchmarks that run nalvex-cli as users do: each
// started with its output thrown away, then signalled or waited for.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace nalvex::bench {

// Starts args[0] with args (stdin, stdout and stderr on /dev/null); the
// pid, or -1.
inline pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct ChildEnd {
  bool ok = false;     // exited with status 0
  int exitCode = -1;   // the exit status, or 128 + the signal that ended it
  double peakMiB = 0;  // peak resident memory
};

// Waits for pid to end.
inline ChildEnd WaitChild(pid_t pid) {
  ChildEnd end;
  int status = 0;
  struct rusage usage {};
  if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return end;
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.exitCode = 128 + WTERMSIG(status);
  end.ok = end.exitCode == 0;
  end.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  return end;
}

// Runs args to the end; its wall time in seconds in *seconds.
inline ChildEnd RunChild(std::vector<std::string> args, double* seconds) {
  const auto start = std::chrono::steady_clock::now();
  const ChildEnd end = WaitChild(Spawn(std::move(args)));
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return end;
}

}  // namespace nalvex::bench
