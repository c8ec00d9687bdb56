// What the engine needs from its surroundings besides pages and a store:
// starting threads, sleeping and reading the clocks. The engine takes one at
// construction; Env::Default() is the real one, tests substitute their own
// (a thread starter that fails, sleeps that are recorded instead of slept).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace nalvex {

class Env {
 public:
  virtual ~Env() = default;

  // Starts a thread running work; throws std::system_error when it cannot.
  // Called on the thread that calls CSearchEngine::Start.
  virtual std::thread StartThread(std::function<void()> work) { return std::thread(std::move(work)); }
  // Sleeps for d (nothing for zero or less). Called on the worker threads.
  virtual void Sleep(std::chrono::milliseconds d) {
    if (d.count() > 0) std::this_thread::sleep_for(d);
  }
  // The monotonic clock.
  virtual std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }
  // The wall clock (the hours a search may fetch in are local hours of it).
  virtual std::chrono::system_clock::time_point WallNow() { return std::chrono::system_clock::now(); }

  // The real environment, shared by every engine of the process; it holds no
  // state.
  static Env& Default();
};

}  // namespace nalvex
