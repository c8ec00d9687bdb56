#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.h"
#include "platform/run_program.h"

extern char** environ;

namespace nalvex::platform {

ProgramOutcome RunProgram(const std::vector<std::string>& args, const std::string& outputFile) {
  ProgramOutcome outcome;
  if (args.empty()) {
    outcome.error = EINVAL;
    return outcome;
  }
  const int out = ::open(outputFile.empty() ? "/dev/null" : outputFile.c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) {
    outcome.error = errno;
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies only.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp looks a bare name up on PATH, and takes a path as it is.
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out);
  if (spawned != 0) {
    outcome.error = spawned;
    return outcome;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      outcome.error = errno;
      return outcome;
    }
  }
  outcome.started = true;
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string ProgramBeside(const std::string& name) {
  const std::string folder = ProgramFolder();
  return folder.empty() ? std::string() : folder + name;
}

}  // namespace nalvex::platform
