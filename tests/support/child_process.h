// Child processes for tests of process liveness: one that ends at once and
// one that runs until killed. POSIX forks; Windows starts cmd.exe. A child
// that has ended but is not reaped is a zombie on POSIX, and on Windows a
// process object still held open: either way its id stays taken.
#pragma once

#include <cstdint>

namespace nalvex::testing {

class Child {
 public:
  static Child Exiting();   // ends at once with status 0
  static Child Sleeping();  // runs until Kill
  Child(Child&& other) noexcept;
  ~Child();  // kills and reaps what is left

  void WaitUntilEnded();  // returns once it has ended, without reaping it
  void Kill();
  void Reap();

  // The id of this test process's parent (a process that runs).
  static std::int64_t ParentId();

  std::int64_t pid = -1;

 private:
  Child() = default;
  void* handle = nullptr;  // Windows: the process handle
  bool reaped = false;
};

}  // namespace nalvex::testing
