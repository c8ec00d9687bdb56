// Owner ids of processes on this host, for the claim tests of both stores.
#pragma once

#include <string>

#include "platform/process.h"
#include "tests/support/child_process.h"

namespace nalvex::testing {

inline std::string ThisHost() { return platform::HostName(); }

// An owner id of a process on this host that has ended.
inline std::string DeadOwner() {
  Child child = Child::Exiting();
  child.Reap();
  return ThisHost() + ":" + std::to_string(child.pid) + ":dead";
}

// An owner id of another process on this host that runs (the test's parent).
inline std::string OtherLiveOwner() {
  return ThisHost() + ":" + std::to_string(Child::ParentId()) + ":other";
}

}  // namespace nalvex::testing
