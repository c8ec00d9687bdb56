#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/stop_signal.h"

namespace nalvex::platform {

namespace {

// The handler only writes the signal's number into a pipe; the watcher
// thread reads it. Nothing else is safe inside a handler.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;

extern "C" void OnStopSignal(int sig) {
  if (g_signalled) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  g_signalled = 1;
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignalWatcher::StopSignalWatcher(std::function<void()> stop) : onStop(std::move(stop)) {
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
  g_signalled = 0;
  watcher = std::thread([this] {
    unsigned char byte = 0;
    for (;;) {
      const ssize_t n = read(g_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return;  // 0: the watcher is being destroyed
      onStop();
    }
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  active = true;
}

StopSignalWatcher::~StopSignalWatcher() {
  if (!watcher.joinable()) return;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  const unsigned char end = 0;
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &end, 1);
  watcher.join();
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

}  // namespace nalvex::platform
