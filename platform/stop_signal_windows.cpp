#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/stop_signal.h"

namespace nalvex::platform {

namespace {

// The system calls the handler on a thread of its own; it hands the signal
// to the watcher thread, as the POSIX form does, so onStop runs on one
// known thread.
std::mutex g_mutex;
std::condition_variable g_wake;
int g_pending = 0;      // signals not yet handed to onStop
bool g_ending = false;  // the watcher is being destroyed
std::atomic<bool> g_signalled{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      break;
    default:
      return FALSE;
  }
  // A second signal: the default handler ends the process.
  if (g_signalled.exchange(true)) return FALSE;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_pending;
  }
  g_wake.notify_all();
  return TRUE;
}

}  // namespace

StopSignalWatcher::StopSignalWatcher(std::function<void()> stop) : onStop(std::move(stop)) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pending = 0;
    g_ending = false;
  }
  g_signalled = false;
  watcher = std::thread([this] {
    std::unique_lock<std::mutex> lock(g_mutex);
    for (;;) {
      g_wake.wait(lock, [] { return g_pending > 0 || g_ending; });
      if (g_ending) return;
      --g_pending;
      lock.unlock();
      onStop();
      lock.lock();
    }
  });
  active = ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

StopSignalWatcher::~StopSignalWatcher() {
  if (active) ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ending = true;
  }
  g_wake.notify_all();
  if (watcher.joinable()) watcher.join();
}

void IgnoreFileSizeSignal() {}

}  // namespace nalvex::platform
