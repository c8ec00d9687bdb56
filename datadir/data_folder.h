// Where the program keeps its data: the store data.mdb and the region
// catalogue add.dat. The window and the command-line harvester both ask here.
//
// The data folder is, in this order:
//   1. $NALVEX_DATA_DIR when set and not empty;
//   2. the executable's own folder when it is writable and holds data.mdb
//      (a build folder or a portable copy: everything stays beside the program);
//   3. the user's own folder (platform/folders.h): $XDG_DATA_HOME/nalvex when
//      XDG_DATA_HOME is an absolute path, else $HOME/.local/share/nalvex (HOME
//      from the password database when unset); on Windows %LOCALAPPDATA%\Nalvex;
//   4. the executable's folder when no home folder can be found at all.
// The store is always data.mdb in the data folder. The region catalogue is
// the data folder's add.dat when there is one, else the one beside the
// executable, else the one in the installed data folder (share/nalvex under
// the install prefix, fixed at build time).
//
// Choosing reads the file system but changes nothing; PrepareDataFolder then
// makes the folder and an empty store in it. An existing store is never
// replaced. All paths are UTF-8 with '/' between their parts.
#pragma once

#include <string>

namespace nalvex {

// What the choice depends on.
struct DataFolderInputs {
  std::string executableDir;     // the running program's folder
  std::string nalvexDataDir;     // $NALVEX_DATA_DIR, empty when unset
  std::string xdgDataHome;       // $XDG_DATA_HOME, empty when unset
  std::string home;              // the user's home folder, empty when unknown
  std::string localAppData;      // Windows: %LOCALAPPDATA%, empty when unset
  std::string installedDataDir;  // share/nalvex under the install prefix

  // The running process's values: its executable, its environment, the
  // password database, and the installed folder this build was made for.
  static DataFolderInputs FromProcess();
};

enum class DataFolderKind {
  Override,    // NALVEX_DATA_DIR
  Portable,    // the executable's folder
  UserFolder,  // XDG_DATA_HOME/nalvex, ~/.local/share/nalvex or %LOCALAPPDATA%/Nalvex
};

struct DataFolder {
  DataFolderKind kind = DataFolderKind::Portable;
  std::string folder;           // ends in '/'; empty when nothing could be named
  std::string store;            // folder + "data.mdb"
  std::string regionCatalogue;  // the add.dat to read (may not exist)

  // The folder of regionCatalogue, ending in '/' (for ProgramSettings::dataDir).
  std::string RegionFolder() const;
};

DataFolder ChooseDataFolder(const DataFolderInputs& inputs);

// The data folder of this process: ChooseDataFolder(DataFolderInputs::FromProcess()).
// Every program and command asks here, so all of them agree.
DataFolder CurrentDataFolder();

// The installed data folder this build was made for (share/nalvex).
std::string InstalledDataDir();

enum class PrepareOutcome {
  Ready,    // the store was there already
  Created,  // the folder and/or an empty store were made now
  Failed,   // see the error text
};

// Makes the data folder (new parts with mode 0700) and, unless something is
// at the store's path already, an empty store from the built-in schema. In
// the portable case nothing is made: the store is there by definition. On
// Failed, *error (when given) says what could not be made, in Chinese like
// the program's other messages.
PrepareOutcome PrepareDataFolder(const DataFolder& data, std::string* error = nullptr);

}  // namespace nalvex
