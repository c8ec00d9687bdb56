// Where things are: the running program's own file, and the folder the
// user's data belongs in. Paths are UTF-8 with '/' between their parts on
// every system (Windows takes '/' as it takes '\').
#pragma once

#include <string>

namespace nalvex::platform {

// The running executable's full path; empty when the system will not say.
std::string ProgramPath();

// The folder of ProgramPath(), ending in '/'; empty when unknown.
std::string ProgramFolder();

// What the user's data folder depends on, read from the environment.
struct UserFolderEnvironment {
  std::string xdgDataHome;   // POSIX: $XDG_DATA_HOME
  std::string home;          // POSIX: $HOME, else the password database's
  std::string localAppData;  // Windows: %LOCALAPPDATA%

  static UserFolderEnvironment FromProcess();
};

// The folder this user's Nalvex data belongs in, ending in '/'; empty when
// none can be named. POSIX: $XDG_DATA_HOME/nalvex/ when that is an absolute
// path (the base directory rules ignore a relative one), else
// $HOME/.local/share/nalvex/. Windows: %LOCALAPPDATA%/Nalvex/.
std::string UserDataFolder(const UserFolderEnvironment& env);

// True when a file can be made in folder by this process; errno says why
// not when false.
bool FolderIsWritable(const std::string& folder);

// Makes one folder, private to the user where the system has modes (0700).
// 0 when made, EEXIST when something is at that name already, else the
// error number.
int MakePrivateFolder(const std::string& path);

}  // namespace nalvex::platform
