// Running another program and waiting for its end: the scheduled run's
// steps (nalvex-cli itself) and the system's scheduler tools (systemctl,
// schtasks). Thread-safe; each call waits on the caller's thread.
#pragma once

#include <string>
#include <vector>

namespace nalvex::platform {

struct ProgramOutcome {
  bool started = false;  // false: the program could not be started (error says why)
  int exitCode = -1;     // its exit code once started; -1 when it was ended by a signal
  int error = 0;         // errno value when not started
};

// Runs args[0] (an absolute path, or a name looked up on PATH) with the
// rest as its arguments, each passed whole (no shell). Its standard output
// and error are appended to outputFile (made when missing; "" throws them
// away); its standard input reads nothing. Waits for its end.
ProgramOutcome RunProgram(const std::vector<std::string>& args, const std::string& outputFile);

// RunProgram with the output kept: *output gets what it printed (through a
// temporary file), its last line ends cut off.
ProgramOutcome RunProgramReading(const std::vector<std::string>& args, std::string* output);

// RunProgramReading's outcome with the output it read.
struct ProgramRead : ProgramOutcome {
  std::string output;
};
inline ProgramRead ReadProgram(const std::vector<std::string>& args) {
  ProgramRead read;
  static_cast<ProgramOutcome&>(read) = RunProgramReading(args, &read.output);
  return read;
}

// Another program of this installation, named without its system suffix
// ("nalvex-cli"): its absolute path beside the running program (with
// ".exe" on Windows); empty when the running program's folder is unknown.
std::string ProgramBeside(const std::string& name);

}  // namespace nalvex::platform
