// <windows.h> first: the other Windows headers need its types.
#include <windows.h>

#include <tlhelp32.h>

#include <string>

#include "tests/support/child_process.h"

namespace nalvex::testing {

static bool StartProcess(const wchar_t* command, std::int64_t& pid, void*& handle) {
  // CreateProcessW may write into its command line, so it gets a mutable copy instead of the
  // literal.
  std::wstring line = command;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info))
    return false;
  ::CloseHandle(info.hThread);
  pid = info.dwProcessId;
  // The caller now owns this handle, which Reap closes; the thread handle has no further use.
  handle = info.hProcess;
  return true;
}

Child Child::Exiting() {
  Child c;
  StartProcess(L"cmd.exe /c exit 0", c.pid, c.handle);
  return c;
}

Child Child::Sleeping() {
  Child c;
  // 600 echoes about a second apart keep the command going for some ten minutes.
  StartProcess(L"cmd.exe /c ping -n 600 127.0.0.1", c.pid, c.handle);
  return c;
}

Child::Child(Child&& other) noexcept : pid(other.pid), handle(other.handle), reaped(other.reaped) {
  other.pid = -1;
  // Without its handle the moved-from object neither kills the child nor closes the handle a
  // second time.
  other.handle = nullptr;
  other.reaped = true;
}

Child::~Child() {
  if (handle != nullptr && !reaped) {
    Kill();
    Reap();
  }
}

void Child::WaitUntilEnded() {
  if (handle != nullptr) ::WaitForSingleObject(handle, INFINITE);
}

void Child::Kill() {
  if (handle != nullptr) ::TerminateProcess(handle, 1);
}

void Child::Reap() {
  if (reaped) return;
  if (handle != nullptr) {
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
    // With the handle null, a later Kill or WaitUntilEnded does nothing, while pid stays readable
    // for building owner ids.
    handle = nullptr;
  }
  reaped = true;
}

std::int64_t Child::ParentId() {
  const DWORD self = ::GetCurrentProcessId();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.th32ProcessID = 0;
  // Process32FirstW fails unless dwSize is set first.
  entry.dwSize = sizeof entry;
  std::int64_t parent = -1;
  if (snapshot != INVALID_HANDLE_VALUE && ::Process32FirstW(snapshot, &entry)) {
    do {
      // The parent's id stands in this process's own entry; without a match the result stays -1.
      if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
    } while (::Process32NextW(snapshot, &entry));
  }
  if (snapshot != INVALID_HANDLE_VALUE) ::CloseHandle(snapshot);
  return parent;
}

}  // namespace nalvex::testing
