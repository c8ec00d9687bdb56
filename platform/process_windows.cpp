// <winsock2.h> before <windows.h>, which would bring the old winsock.
#include <winsock2.h>

#include <windows.h>

#include "platform/process.h"

namespace nalvex::platform {

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

std::string HostName() {
  // The DNS host name, as gethostname gives it elsewhere (the NetBIOS name
  // is upper-cased and cut at 15 characters).
  wchar_t name[256];
  DWORD size = sizeof name / sizeof name[0];
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "localhost";
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), out.data(), bytes, nullptr, nullptr);
  return out;
}

ProcessState StateOfProcess(std::int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return ProcessState::Unknown;
  const DWORD id = static_cast<DWORD>(pid);
  bool canWait = true;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
  if (process == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
    canWait = false;
    process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  }
  if (process == nullptr) {
    // No such process: the id is unknown to the system.
    return ::GetLastError() == ERROR_INVALID_PARAMETER ? ProcessState::Ended : ProcessState::Unknown;
  }
  DWORD code = 0;
  const BOOL got = ::GetExitCodeProcess(process, &code);
  // STILL_ACTIVE is also a possible exit code; where it may, the wait settles it.
  bool running = got && code == STILL_ACTIVE;
  if (running && canWait) running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  if (!got) return ProcessState::Unknown;
  return running ? ProcessState::Running : ProcessState::Ended;
}

bool IsSuperUser() { return false; }

bool EndedBySignal(int, int) { return false; }

}  // namespace nalvex::platform
