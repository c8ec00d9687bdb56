#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/run_program.h"

namespace nalvex::platform {

ProgramOutcome RunProgramReading(const std::vector<std::string>& args, std::string* output) {
  output->clear();
  const std::string folder = CreateTempFolder("nalvex-run");
  const std::string out = folder.empty() ? std::string() : folder + "/output";
  const ProgramOutcome outcome = RunProgram(args, out);
  if (!out.empty()) {
    {
      std::ifstream in(FsPath(out), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      *output = text.str();
    }
    std::error_code ec;
    std::filesystem::remove_all(FsPath(folder), ec);
  }
  while (!output->empty() && (output->back() == '\n' || output->back() == '\r')) output->pop_back();
  return outcome;
}

}  // namespace nalvex::platform
