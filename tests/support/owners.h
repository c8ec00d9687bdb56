// Owner ids of processes on this host, for the claim tests of both stores.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace nalvex::testing {

inline std::string ThisHost() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// An owner id of a process on this host that has ended.
inline std::string DeadOwner() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return ThisHost() + ":" + std::to_string(pid) + ":dead";
}

// An owner id of another process on this host that runs (the test's parent).
inline std::string OtherLiveOwner() { return ThisHost() + ":" + std::to_string(getppid()) + ":other"; }

}  // namespace nalvex::testing
