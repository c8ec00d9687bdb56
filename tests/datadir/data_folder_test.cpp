// The data folder rules: which folder, which store and which region
// catalogue a start-up picks, and what preparing the folder makes, on real
// temporary folders.
#include "datadir/data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/environment.h"
#include "platform/process.h"
#include "store/ado_database.h"
#include "tests/support/posix_only.h"
#include "tests/support/temp_dir.h"

namespace nalvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// Makes missing parent folders first, then truncates a file already there, so a second call
// replaces its content. Binary mode writes the text byte for byte, which lets tests compare it
// with ReadFile.
void Touch(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A machine in a temp folder: the executable's folder, a home, an
// XDG_DATA_HOME, an override and the installed share/nalvex.
class DataFolderTest : public ::testing::Test {
 protected:
  DataFolderTest() {
    for (const char* d : {"bin", "home", "xdg", "override", "share/nalvex"})
      fs::create_directories(root.Path() / d);
  }
  std::string P(const std::string& rel) const { return root.File(rel); }
  DataFolderInputs Inputs() const {
    DataFolderInputs in;
    in.executableDir = P("bin");
    in.home = P("home");
    in.installedDataDir = P("share/nalvex");
    return in;
  }
  TempDir root;
};

TEST_F(DataFolderTest, PicksTheFolderByTheRulesInOrder) {
  NALVEX_SKIP_WITHOUT_POSIX("the XDG rule; the Windows rule is tested in tests/platform");
  struct Case {
    const char* name;
    bool storeBesideExe;
    std::string nalvexDataDir, xdgDataHome, home;
    DataFolderKind kind;
    std::string folder;  // relative to root, "" for none
  };
  const std::string home = P("home");
  const Case cases[] = {
      {"build folder with a store stays as it is", true, "", "", home, DataFolderKind::Portable, "bin/"},
      {"override beats the build folder", true, P("override"), "", home, DataFolderKind::Override,
       "override/"},
      {"override without a store beside", false, P("override") + "/", P("xdg"), home,
       DataFolderKind::Override, "override/"},
      {"installed: XDG_DATA_HOME", false, "", P("xdg"), home, DataFolderKind::UserFolder, "xdg/nalvex/"},
      {"installed: relative XDG_DATA_HOME is ignored", false, "", "rel/xdg", home, DataFolderKind::UserFolder,
       "home/.local/share/nalvex/"},
      {"installed: no XDG_DATA_HOME", false, "", "", home, DataFolderKind::UserFolder,
       "home/.local/share/nalvex/"},
      {"no home at all: the executable's folder", false, "", "", "", DataFolderKind::Portable, "bin/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root.Path() / "bin/data.mdb");
    if (c.storeBesideExe) Touch(root.Path() / "bin/data.mdb");
    DataFolderInputs in = Inputs();
    in.nalvexDataDir = c.nalvexDataDir;
    in.xdgDataHome = c.xdgDataHome;
    in.home = c.home;
    const DataFolder d = ChooseDataFolder(in);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.folder, P(c.folder));
    EXPECT_EQ(d.store, d.folder + "data.mdb");
  }
}

TEST_F(DataFolderTest, AnExecutableFolderThatCannotBeWrittenIsNotUsedEvenWithAStore) {
  NALVEX_SKIP_WITHOUT_POSIX("chmod");
  if (nalvex::platform::IsSuperUser()) GTEST_SKIP() << "root writes everywhere; the package test covers this as a user";
  Touch(root.Path() / "bin/data.mdb");
  ASSERT_EQ(chmod(P("bin").c_str(), 0555), 0);
  const DataFolder d = ChooseDataFolder(Inputs());
  chmod(P("bin").c_str(), 0755);
  EXPECT_EQ(d.kind, DataFolderKind::UserFolder);
  EXPECT_EQ(d.folder, P("home/.local/share/nalvex/"));
}

// The files are added from the lowest rank to the highest and none is removed, so each new one has
// to win over those already there.
TEST_F(DataFolderTest, TheRegionCatalogueComesFromTheDataFolderElseBesideTheProgramElseTheInstalledFolder) {
  DataFolderInputs in = Inputs();
  in.nalvexDataDir = P("override");
  // None anywhere: the installed one is named (for the message).
  EXPECT_EQ(ChooseDataFolder(in).regionCatalogue, P("share/nalvex/add.dat"));
  Touch(root.Path() / "share/nalvex/add.dat");
  EXPECT_EQ(ChooseDataFolder(in).regionCatalogue, P("share/nalvex/add.dat"));
  // The override stays the data folder here, yet the catalogue comes from bin: the two are picked
  // separately.
  Touch(root.Path() / "bin/add.dat");
  EXPECT_EQ(ChooseDataFolder(in).regionCatalogue, P("bin/add.dat"));
  Touch(root.Path() / "override/add.dat");
  const DataFolder d = ChooseDataFolder(in);
  EXPECT_EQ(d.regionCatalogue, P("override/add.dat"));
  EXPECT_EQ(d.RegionFolder(), P("override/"));
}

TEST_F(DataFolderTest, FromProcessReadsTheEnvironmentAndFallsBackToThePasswordDatabaseForHome) {
  NALVEX_SKIP_WITHOUT_POSIX("HOME and the password database");
  nalvex::platform::SetEnvironment("NALVEX_DATA_DIR", P("override").c_str());
  nalvex::platform::SetEnvironment("XDG_DATA_HOME", P("xdg").c_str());
  nalvex::platform::SetEnvironment("HOME", P("home").c_str());
  DataFolderInputs in = DataFolderInputs::FromProcess();
  EXPECT_EQ(in.nalvexDataDir, P("override"));
  EXPECT_EQ(in.xdgDataHome, P("xdg"));
  EXPECT_EQ(in.home, P("home"));
  EXPECT_FALSE(in.executableDir.empty());
  EXPECT_EQ(in.executableDir.back(), '/');
  EXPECT_EQ(in.installedDataDir, InstalledDataDir());
  EXPECT_TRUE(in.installedDataDir.ends_with("/share/nalvex/")) << in.installedDataDir;

  nalvex::platform::UnsetEnvironment("NALVEX_DATA_DIR");
  nalvex::platform::UnsetEnvironment("XDG_DATA_HOME");
  nalvex::platform::UnsetEnvironment("HOME");
  in = DataFolderInputs::FromProcess();
  EXPECT_TRUE(in.nalvexDataDir.empty());
  EXPECT_TRUE(in.xdgDataHome.empty());
  EXPECT_FALSE(in.home.empty());  // from the password database
}

TEST_F(DataFolderTest, PreparingMakesTheFolderPrivateAndAnEmptyStoreThatOpens) {
  NALVEX_SKIP_WITHOUT_POSIX("permission bits");
  DataFolderInputs in = Inputs();
  in.xdgDataHome = P("xdg/deeper/still");
  const DataFolder d = ChooseDataFolder(in);
  std::string error;
  ASSERT_EQ(PrepareDataFolder(d, &error), PrepareOutcome::Created) << error;
  struct stat st {};
  ASSERT_EQ(stat(d.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(P("xdg/deeper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(P("xdg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "an existing folder keeps its mode";

  EXPECT_NE(SqliteStore::Open(d.store).store, nullptr);
  // The next start finds it ready.
  EXPECT_EQ(PrepareDataFolder(d), PrepareOutcome::Ready);
}

TEST_F(DataFolderTest, PreparingNeverReplacesWhatIsAtTheStoresPath) {
  NALVEX_SKIP_WITHOUT_POSIX("symbolic links");
  DataFolderInputs in = Inputs();
  in.nalvexDataDir = P("override");
  const DataFolder d = ChooseDataFolder(in);
  for (const char* kind : {"file", "dangling link"}) {
    SCOPED_TRACE(kind);
    fs::remove(d.store);
    if (std::string(kind) == "file") {
      Touch(d.store, "not a database, but the user's");
    } else {
      fs::create_symlink(P("elsewhere/data.mdb"), d.store);
    }
    EXPECT_EQ(PrepareDataFolder(d), PrepareOutcome::Ready);
    if (std::string(kind) == "file") {
      EXPECT_EQ(ReadFile(d.store), "not a database, but the user's");
    } else {
      EXPECT_TRUE(fs::is_symlink(d.store));
      EXPECT_FALSE(fs::exists(P("elsewhere")));
    }
  }
}

TEST_F(DataFolderTest, PreparingThePortableFolderMakesNothing) {
  Touch(root.Path() / "bin/data.mdb", "kept");
  const DataFolder d = ChooseDataFolder(Inputs());
  ASSERT_EQ(d.kind, DataFolderKind::Portable);
  EXPECT_EQ(PrepareDataFolder(d), PrepareOutcome::Ready);
  EXPECT_EQ(ReadFile(d.store), "kept");
  // The per-user folder must not appear as a side effect when the portable one is chosen.
  EXPECT_FALSE(fs::exists(P("home/.local")));
}

TEST_F(DataFolderTest, AFolderThatCannotBeMadeFailsWithItsName) {
  // A path through a regular file fails for root as well, so this test needs no skip, unlike those
  // that rely on mode bits.
  Touch(root.Path() / "blocked", "a file where a folder should be");
  DataFolderInputs in = Inputs();
  in.nalvexDataDir = P("blocked/nalvex");
  std::string error;
  EXPECT_EQ(PrepareDataFolder(ChooseDataFolder(in), &error), PrepareOutcome::Failed);
  // Looks for the common prefix, so the message may name either the blocking file or the folder
  // below it.
  EXPECT_NE(error.find(P("blocked")), std::string::npos) << error;

  DataFolder none;
  EXPECT_EQ(PrepareDataFolder(none, &error), PrepareOutcome::Failed);
  EXPECT_FALSE(error.empty());
}

TEST_F(DataFolderTest, AFolderThatCannotBeWrittenFailsWithoutAStore) {
  NALVEX_SKIP_WITHOUT_POSIX("chmod");
  if (nalvex::platform::IsSuperUser()) GTEST_SKIP() << "root writes everywhere";
  DataFolderInputs in = Inputs();
  in.nalvexDataDir = P("override");
  ASSERT_EQ(chmod(P("override").c_str(), 0555), 0);
  std::string error;
  const DataFolder d = ChooseDataFolder(in);
  EXPECT_EQ(PrepareDataFolder(d, &error), PrepareOutcome::Failed);
  chmod(P("override").c_str(), 0755);
  EXPECT_FALSE(fs::exists(d.store));
  EXPECT_NE(error.find("data.mdb"), std::string::npos) << error;
}

}  // namespace
}  // namespace nalvex
