#include <windows.h>

#include <cerrno>

#include "platform/folders.h"
#include "platform/run_program.h"
#include "platform/scheduler.h"
#include "platform/wide.h"

namespace nalvex::platform {

ProgramOutcome RunProgram(const std::vector<std::string>& args, const std::string& outputFile) {
  ProgramOutcome outcome;
  if (args.empty()) {
    outcome.error = EINVAL;
    return outcome;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileW(outputFile.empty() ? L"NUL" : wide::Path(outputFile).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    outcome.error = EACCES;
    return outcome;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  // One command line, quoted as the C runtime splits it again.
  std::wstring line = wide::FromUtf8(WindowsCommandLine(args));
  const BOOL made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &startup, &process);
  CloseHandle(out);
  CloseHandle(in);
  if (!made) {
    outcome.error = GetLastError() == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES;
    return outcome;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  outcome.started = true;
  outcome.exitCode = static_cast<int>(code);
  return outcome;
}

std::string ProgramBeside(const std::string& name) {
  const std::string folder = ProgramFolder();
  return folder.empty() ? std::string() : folder + name + ".exe";
}

}  // namespace nalvex::platform
