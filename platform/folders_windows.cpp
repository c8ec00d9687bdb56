#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/wide.h"

namespace nalvex::platform {

namespace {

std::string Slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string Env(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  return v == nullptr ? std::string() : Slashes(wide::ToUtf8(v));
}

}  // namespace

std::string ProgramPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return Slashes(wide::ToUtf8(std::wstring_view(buf.data(), n)));
    buf.resize(buf.size() * 2);
  }
}

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

UserFolderEnvironment UserFolderEnvironment::FromProcess() {
  UserFolderEnvironment env;
  env.localAppData = Env(L"LOCALAPPDATA");
  env.home = Env(L"USERPROFILE");
  return env;
}

std::string UserDataFolder(const UserFolderEnvironment& env) {
  std::string base = env.localAppData;
  if (base.empty() && !env.home.empty()) base = env.home + "/AppData/Local";
  if (base.empty()) return {};
  if (base.back() != '/') base += '/';
  return base + "Nalvex/";
}

bool FolderIsWritable(const std::string& folder) {
  // The read-only attribute says nothing of a folder's permissions (Program
  // Files is not read-only, yet a user cannot write there): try it.
  static std::atomic<unsigned> counter{0};
  std::string probe = folder;
  if (!probe.empty() && probe.back() != '/') probe += '/';
  probe += ".nalvex-probe-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(counter++);
  HANDLE h = ::CreateFileW(wide::Path(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ::GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    return false;
  }
  ::CloseHandle(h);
  return true;
}

int MakePrivateFolder(const std::string& path) {
  // A folder under the user's profile is the user's own already.
  if (::CreateDirectoryW(wide::Path(path).c_str(), nullptr)) return 0;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return EEXIST;
  if (error == ERROR_ACCESS_DENIED) return EACCES;
  if (error == ERROR_PATH_NOT_FOUND) return ENOENT;
  return EIO;
}

}  // namespace nalvex::platform
