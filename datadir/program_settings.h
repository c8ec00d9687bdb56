// The program's settings: the engine's (engine/settings.h) and what only
// the window and the command-line harvester use: the maker's address and
// hotline the window shows, the folder of add.dat and the database file.
#pragma once

#include <string>

#include "engine/settings.h"

namespace nalvex {

struct ProgramSettings : Settings {
  // The maker's web address and hotline, shown on the window's advertising
  // buttons. Environment: NALVEX_MAKER_ADDRESS, NALVEX_HOTLINE.
  std::string makerAddress = "http://www.nalvex.example";
  std::string hotline = "400-000-0000";
  // Folder of add.dat and data.mdb; empty means the executable's own folder.
  std::string dataDir;
  // The database file; empty means dataDir + "data.mdb". The window leaves it
  // empty; the command-line harvester's --db sets it.
  std::string databaseFile;

  // The defaults above and the engine's (Settings::FromEnvironment),
  // overridden by the environment variables named there.
  static ProgramSettings FromEnvironment();
};

// The folder of the running executable, with a trailing '/'; empty when it
// cannot be determined.
std::string ExecutableDir();

// The store a window opens: settings.databaseFile, else data.mdb in the data
// folder (dataDir, else the executable's folder); empty when neither folder
// is known.
std::string DatabasePath(const ProgramSettings& settings);
// The region catalogue: add.dat in the data folder; empty when no folder is
// known.
std::string RegionCataloguePath(const ProgramSettings& settings);

}  // namespace nalvex
