#include "datadir/program_settings.h"

#include <cstdlib>
#include <filesystem>

#include "platform/folders.h"

namespace nalvex {

namespace {
// dataDir, else the executable's folder, with a trailing separator (the
// system's own when the folder has none, so that the store's path reads as
// the user's other paths do); empty when neither is known.
std::string DataFolder(const ProgramSettings& s) {
  std::string dir = s.dataDir.empty() ? ExecutableDir() : s.dataDir;
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  if (!dir.empty() && dir.back() != '/' && dir.back() != kSeparator) dir += kSeparator;
  return dir;
}
}  // namespace

ProgramSettings ProgramSettings::FromEnvironment() {
  ProgramSettings s;
  // Assigning through the base replaces the engine's part alone and leaves the defaults of the
  // derived fields in place.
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
