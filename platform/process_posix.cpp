#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/process.h"

namespace nalvex::platform {

std::int64_t CurrentProcessId() { return ::getpid(); }

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

ProcessState StateOfProcess(std::int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return ProcessState::Unknown;
  const bool signalled = ::kill(static_cast<pid_t>(pid), 0) == 0;
  if (!signalled && errno == ESRCH) return ProcessState::Ended;
  // kill() finds a zombie too (and may not signal another user's process).
  // The state follows the command's closing parenthesis in /proc/PID/stat:
  // Z (zombie) or X (dead) has ended.
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (stat == nullptr) return signalled ? ProcessState::Running : ProcessState::Unknown;
  char buffer[512];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
  std::fclose(stat);
  const std::string_view line(buffer, n);
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos || close + 2 >= line.size()) return ProcessState::Running;
  const char state = line[close + 2];
  return state == 'Z' || state == 'X' ? ProcessState::Ended : ProcessState::Running;
}

bool IsSuperUser() { return ::geteuid() == 0; }

bool EndedBySignal(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

}  // namespace nalvex::platform
