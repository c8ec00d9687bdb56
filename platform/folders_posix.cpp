#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/folders.h"

namespace nalvex::platform {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::string ProgramPath() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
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
  env.xdgDataHome = Env("XDG_DATA_HOME");
  env.home = Env("HOME");
  if (env.home.empty()) {
    // A service or a bare environment: the password database still knows.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) env.home = pw->pw_dir;
  }
  return env;
}

std::string UserDataFolder(const UserFolderEnvironment& env) {
  if (!env.xdgDataHome.empty() && env.xdgDataHome.front() == '/')
    return WithSlash(env.xdgDataHome) + "nalvex/";
  if (!env.home.empty()) return WithSlash(env.home) + ".local/share/nalvex/";
  return {};
}

// A new name in a folder needs search permission as well as write.
bool FolderIsWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

int MakePrivateFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno; }

}  // namespace nalvex::platform
