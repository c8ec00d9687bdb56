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

// True when the process runs with the rights to write anywhere (root);
// false on systems without such a user.
bool IsSuperUser();

// True when status, as a wait for a child gives it, says the child was
// ended by signal sig; false on systems without signals.
bool EndedBySignal(int status, int sig);

}  // namespace nalvex::platform
