// Processes: this one's id, this machine's name, and whether another
// process on this machine is still running (for claims whose owner has gone).
// All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace nalvex::platform {

// The id of the running process (a pid; on Windows the process id).
std::int64_t CurrentProcessId();

// This machine's name, as other processes on it see it; "localhost" when
// the system gives none.
std::string HostName();

enum class ProcessState {
  Running,  // the process exists and has not ended
  Ended,    // no such process, or one that has ended (also one not yet reaped)
  Unknown,  // the system would not say (no permission, say): take it as running
};

// The state of process pid on this machine. pid <= 0 is Unknown.
ProcessState StateOfProcess(std::int64_t pid);

}  // namespace nalvex::platform
