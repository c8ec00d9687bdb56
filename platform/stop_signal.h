// Ctrl-C and the system's request to end the program (SIGINT and SIGTERM;
// on Windows Ctrl-C, Ctrl-Break and the console being closed).
#pragma once

#include <functional>
#include <thread>

namespace nalvex::platform {

// While it lives, the first such signal calls onStop on the watcher's own
// thread (never inside a signal handler), so the program can stop as its
// stop button would; a second signal ends the process at once, as if no
// watcher were there. One watcher per process at a time; made and destroyed
// on one thread. The destructor restores the default handling and returns
// once onStop is no longer running.
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void()> onStop);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

  // False when the system refused to set the watch up; signals then end
  // the process as they would without it.
  bool Active() const { return active; }

 private:
  std::function<void()> onStop;
  std::thread watcher;
  bool active = false;
};

// A write past the file-size limit (ulimit -f) then fails as a full disk
// does, instead of ending the process with SIGXFSZ. Nothing to do on systems
// without the signal.
void IgnoreFileSizeSignal();

}  // namespace nalvex::platform
