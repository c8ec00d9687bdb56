#include "datadir/data_folder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "store/ado_database.h"

namespace nalvex {

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Empty stays empty, so an unknown folder is never turned into the root folder "/".
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(platform::FsPath(path), ec));
}

}  // namespace

std::string InstalledDataDir() { return WithSlash(NALVEX_INSTALLED_DATA_DIR); }

DataFolderInputs DataFolderInputs::FromProcess() {
  DataFolderInputs in;
  in.executableDir = platform::ProgramFolder();
  in.nalvexDataDir = Env("NALVEX_DATA_DIR");
  const platform::UserFolderEnvironment user = platform::UserFolderEnvironment::FromProcess();
  in.xdgDataHome = user.xdgDataHome;
  in.home = user.home;
  in.localAppData = user.localAppData;
  in.installedDataDir = InstalledDataDir();
  return in;
}

std::string DataFolder::RegionFolder() const {
  // Cuts after the last slash: "/a/b/add.dat" gives "/a/b/", and a bare "add.dat" gives an empty
  // string.
  const std::size_t slash = regionCatalogue.rfind('/');
  return slash == std::string::npos ? std::string() : regionCatalogue.substr(0, slash + 1);
}

DataFolder ChooseDataFolder(const DataFolderInputs& in) {
  DataFolder d;
  const std::string exeDir = WithSlash(in.executableDir);
  if (!in.nalvexDataDir.empty()) {
    d.kind = DataFolderKind::Override;
    d.folder = WithSlash(in.nalvexDataDir);
  } else if (!exeDir.empty() && Exists(exeDir + "data.mdb") && platform::FolderIsWritable(exeDir)) {
    d.kind = DataFolderKind::Portable;
    d.folder = exeDir;
  } else if (const std::string user = platform::UserDataFolder({in.xdgDataHome, in.home, in.localAppData});
             !user.empty()) {
    d.kind = DataFolderKind::UserFolder;
    d.folder = user;
  } else {
    d.kind = DataFolderKind::Portable;
    d.folder = exeDir;
  }
  d.store = d.folder.empty() ? std::string() : d.folder + "data.mdb";

  const std::string installed = WithSlash(in.installedDataDir);
  if (!d.folder.empty() && Exists(d.folder + "add.dat")) {
    d.regionCatalogue = d.folder + "add.dat";
  } else if (!exeDir.empty() && Exists(exeDir + "add.dat")) {
    d.regionCatalogue = exeDir + "add.dat";
  } else if (!installed.empty()) {
    d.regionCatalogue = installed + "add.dat";
  } else {
    d.regionCatalogue = d.folder + "add.dat";
  }
  return d;
}

DataFolder CurrentDataFolder() { return ChooseDataFolder(DataFolderInputs::FromProcess()); }

PrepareOutcome PrepareDataFolder(const DataFolder& data, std::string* error) {
  auto fail = [error](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return PrepareOutcome::Failed;
  };
  if (data.folder.empty()) return fail("找不到可以存放数据的文件夹（没有 HOME）。");
  if (data.kind == DataFolderKind::Portable) return PrepareOutcome::Ready;

  bool made = false;
  // Each missing part with mode 0700, as the base directory rules ask; parts
  // that exist keep their modes.
  fs::path sofar;
  for (const fs::path& part : platform::FsPath(data.folder)) {
    if (part.empty()) continue;
    sofar /= part;
    const std::string name = platform::Utf8(sofar.generic_u8string());
    // A drive or a root that exists is not made again.
    if (platform::InfoOf(name).folder) continue;
    if (const int error = platform::MakePrivateFolder(name); error == 0) {
      made = true;
    } else if (error != EEXIST) {
      return fail("无法创建数据文件夹 " + name + "：" + platform::ErrorText(error));
    }
  }
  std::error_code ec;
  if (!fs::is_directory(platform::FsPath(data.folder), ec)) return fail("数据文件夹 " + data.folder + " 不是文件夹。");

  if (Exists(data.store)) return made ? PrepareOutcome::Created : PrepareOutcome::Ready;
  if (CreateStore(data.store) == 1) return PrepareOutcome::Created;
  // Another instance may have made it in the meantime; that one is kept.
  if (Exists(data.store)) return PrepareOutcome::Ready;
  return fail("无法在 " + data.folder + " 创建数据库文件 data.mdb。");
}

}  // namespace nalvex
