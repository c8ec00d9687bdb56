// Processes, host name, stop signals and local time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/stop_signal.h"
#include "tests/support/child_process.h"
#include "tests/support/posix_only.h"

using namespace nalvex;

namespace {

// Checks what the platform layer says about processes, the host name, stop signals and local time,
// using real child processes and real signals. A child is followed from running through ended to
// reaped. The signal tests raise a signal in this process and wait on a Stops object until the
// watcher's callback has counted it. A second signal would end the process, so that case runs as a
// death test.
TEST(Process, ThisProcessRunsAndImpossibleIdsAreUnknown) {
  EXPECT_GT(platform::CurrentProcessId(), 0);
  EXPECT_EQ(platform::StateOfProcess(platform::CurrentProcessId()), platform::ProcessState::Running);
  EXPECT_EQ(platform::StateOfProcess(0), platform::ProcessState::Unknown);
  EXPECT_EQ(platform::StateOfProcess(-5), platform::ProcessState::Unknown);
}

TEST(Process, HostNameIsAPlainName) {
  const std::string name = platform::HostName();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.find('\0'), std::string::npos);
  EXPECT_EQ(name.find(':'), std::string::npos) << "owner ids are host:pid:random";
  // Asked twice, the name must be the same.
  EXPECT_EQ(name, platform::HostName());
}

// A child that has ended is Ended whether or not its parent has reaped it:
// a killed harvester stays a zombie until its shell waits for it.
TEST(Process, AnEndedChildIsEndedBeforeAndAfterItIsReaped) {
  nalvex::testing::Child child = nalvex::testing::Child::Exiting();
  ASSERT_GT(child.pid, 0);
  child.WaitUntilEnded();  // ended, not reaped: a zombie
  EXPECT_EQ(platform::StateOfProcess(child.pid), platform::ProcessState::Ended);
  // Once reaped, the id belongs to no process and the system may give it out again, so the state
  // is asked for directly afterwards.
  child.Reap();
  EXPECT_EQ(platform::StateOfProcess(child.pid), platform::ProcessState::Ended);
}

TEST(Process, ARunningChildIsRunning) {
  nalvex::testing::Child child = nalvex::testing::Child::Sleeping();
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(platform::StateOfProcess(child.pid), platform::ProcessState::Running);
  child.Kill();
  child.Reap();
  EXPECT_EQ(platform::StateOfProcess(child.pid), platform::ProcessState::Ended);
}

// Carries the news of a stop from the watcher's thread to the test's thread: the callback calls
// Add, and the test blocks in WaitFor.
struct Stops {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void Add() {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    changed.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition looks at the count, so a stop that came before the wait began is not missed.
    // After 30 seconds the wait gives up and returns false, and the test fails instead of hanging.
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count >= n; });
  }
};

TEST(StopSignal, TheFirstSignalCallsOnStopOnTheWatchersThread) {
  NALVEX_SKIP_WITHOUT_POSIX("raise(SIGINT); Windows' console events need a console");
  for (int sig : {SIGINT, SIGTERM}) {
    Stops stops;
    // Declared outside the watcher's block because the callback writes to it; it is compared only
    // after the watcher has been destroyed.
    std::thread::id calledOn;
    {
      platform::StopSignalWatcher watcher([&] {
        calledOn = std::this_thread::get_id();
        stops.Add();
      });
      ASSERT_TRUE(watcher.Active());
      std::raise(sig);
      ASSERT_TRUE(stops.WaitFor(1)) << sig;
    }
    EXPECT_NE(calledOn, std::this_thread::get_id());
    EXPECT_EQ(stops.count, 1);
  }
}

TEST(StopSignalDeathTest, ASecondSignalEndsTheProcessAtOnce) {
  NALVEX_SKIP_WITHOUT_POSIX("raise(SIGINT)");
  // This style runs the test binary again for the death test instead of continuing in a bare fork,
  // which matters in a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child waits for the first signal to be handled before raising the second, so the two
  // cannot merge into one. Reaching exit(0) would fail the check, which wants an end by SIGINT.
  EXPECT_EXIT(
      {
        Stops stops;
        // onStop never returns control to a stop: the process must still end.
        platform::StopSignalWatcher watcher([&] { stops.Add(); });
        std::raise(SIGINT);
        stops.WaitFor(1);
        std::raise(SIGINT);
        std::exit(0);  // not reached
      },
      [](int status) { return platform::EndedBySignal(status, SIGINT); }, "");
}

// Made and destroyed again: each watcher hears its own first signal.
TEST(StopSignal, AWatcherAfterAnotherWorksAgain) {
  NALVEX_SKIP_WITHOUT_POSIX("raise(SIGINT)");
  // The watcher is destroyed at the end of each round. Anything left from the first signal would
  // make the second round's signal end the process.
  for (int round = 0; round < 2; ++round) {
    Stops stops;
    platform::StopSignalWatcher watcher([&] { stops.Add(); });
    std::raise(SIGINT);
    ASSERT_TRUE(stops.WaitFor(1)) << round;
  }
}

TEST(LocalTime, AgreesWithTheCLibrary) {
  for (std::time_t t : {std::time_t{0}, std::time_t{1700000000}, std::time(nullptr)}) {
    // Copied at once, because localtime returns a pointer to storage that a later call may
    // overwrite.
    const std::tm expected = *std::localtime(&t);
    const std::tm got = platform::LocalTime(t);
    EXPECT_EQ(got.tm_year, expected.tm_year);
    EXPECT_EQ(got.tm_yday, expected.tm_yday);
    EXPECT_EQ(got.tm_hour, expected.tm_hour);
    EXPECT_EQ(got.tm_min, expected.tm_min);
    EXPECT_EQ(got.tm_sec, expected.tm_sec);
  }
}

}  // namespace
