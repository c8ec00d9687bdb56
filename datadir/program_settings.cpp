#include "datadir/program_settings.h"

#include <cstdlib>

#include "platform/folders.h"

namespace nalvex {

namespace {
// dataDir, else the executable's folder, with a trailing '/'; empty when
// neither is known.
std::string DataFolder(const ProgramSettings& s) {
  std::string dir = s.dataDir.empty() ? ExecutableDir() : s.dataDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}
}  // namespace

ProgramSettings ProgramSettings::FromEnvironment() {
  ProgramSettings s;
  static_cast<Settings&>(s) = Settings::FromEnvironment();
  if (const char* v = std::getenv("NALVEX_MAKER_ADDRESS"); v != nullptr && *v != '\0') s.makerAddress = v;
  if (const char* v = std::getenv("NALVEX_HOTLINE"); v != nullptr && *v != '\0') s.hotline = v;
  return s;
}

std::string ExecutableDir() { return platform::ProgramFolder(); }

std::string DatabasePath(const ProgramSettings& settings) {
  if (!settings.databaseFile.empty()) return settings.databaseFile;
  const std::string dir = DataFolder(settings);
  return dir.empty() ? std::string() : dir + "data.mdb";
}

std::string RegionCataloguePath(const ProgramSettings& settings) {
  const std::string dir = DataFolder(settings);
  return dir.empty() ? std::string() : dir + "add.dat";
}

}  // namespace nalvex
