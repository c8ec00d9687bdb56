#include "engine/settings.h"

#include <unistd.h>

#include <cstdlib>

namespace nalvex {

namespace {
// dataDir, else the executable's folder, with a trailing '/'; empty when
// neither is known.
std::string DataFolder(const Settings& s) {
  std::string dir = s.dataDir.empty() ? ExecutableDir() : s.dataDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

void FromEnv(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (v != nullptr && *v != '\0') value = v;
}
}  // namespace

Settings Settings::FromEnvironment() {
  Settings s;
  FromEnv("NALVEX_SEARCH_BASE", s.searchBase);
  FromEnv("NALVEX_COMPANY_HOST", s.companyHost);
  FromEnv("NALVEX_MAKER_ADDRESS", s.makerAddress);
  FromEnv("NALVEX_HOTLINE", s.hotline);
  return s;
}

std::string ExecutableDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

std::string DatabasePath(const Settings& settings) {
  if (!settings.databaseFile.empty()) return settings.databaseFile;
  const std::string dir = DataFolder(settings);
  return dir.empty() ? std::string() : dir + "data.mdb";
}

std::string RegionCataloguePath(const Settings& settings) {
  const std::string dir = DataFolder(settings);
  return dir.empty() ? std::string() : dir + "add.dat";
}

}  // namespace nalvex
