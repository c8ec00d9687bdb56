/*
 * Forks the children and ends them by signal; an ended child stays a zombie until Reap or the
 * destructor collects it.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_process.h"

namespace nalvex::testing {

Child Child::Exiting() {
  Child c;
  c.pid = fork();
  // _exit skips the atexit handlers and stdio buffers that the child inherited from the test.
  if (c.pid == 0) _exit(0);
  return c;
}

Child Child::Sleeping() {
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    for (;;) pause();
  }
  return c;
}

Child::Child(Child&& other) noexcept : pid(other.pid), handle(other.handle), reaped(other.reaped) {
  other.pid = -1;
  other.reaped = true;
}

Child::~Child() {
  if (pid > 0 && !reaped) {
    Kill();
    Reap();
  }
}

void Child::WaitUntilEnded() {
  siginfo_t info{};
  // WNOWAIT leaves the zombie in place, so Reap can still collect it.
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

void Child::Kill() { kill(static_cast<pid_t>(pid), SIGKILL); }

void Child::Reap() {
  if (reaped) return;
  waitpid(static_cast<pid_t>(pid), nullptr, 0);
  reaped = true;
}

std::int64_t Child::ParentId() { return getppid(); }

}  // namespace nalvex::testing
