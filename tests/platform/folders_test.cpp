// The program's own path, the user's data folder and making folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "tests/support/posix_only.h"
#include "tests/support/temp_dir.h"

using namespace nalvex;
namespace fs = std::filesystem;

namespace {

// Checks where the program finds itself, where it would keep a user's data, and how it makes and
// tests folders. The data folder is worked out from an environment passed in as values, so both
// systems' rules can be tabled without touching the real one. The folder tests work on the disk
// inside a temporary folder and expect error numbers, not just failure. The first test depends on
// the name of the test binary, which must contain "platform_tests".
TEST(ProgramPath, NamesThisTestBinary) {
  const std::string path = platform::ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.find('\\'), std::string::npos) << "separators are '/'";
  EXPECT_NE(platform::FsPath(path).filename().string().find("platform_tests"), std::string::npos) << path;
  EXPECT_TRUE(fs::is_regular_file(platform::FsPath(path)));
  const std::string folder = platform::ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // The folder, with its slash, is the exact beginning of the path, so a file name can be put
  // straight after it.
  EXPECT_EQ(path.substr(0, folder.size()), folder);
}

TEST(UserDataFolder, FollowsEachSystemsRule) {
  // The environment holds XDG_DATA_HOME, the home folder and LOCALAPPDATA, in that order. Without
  // LOCALAPPDATA, Windows falls back to AppData/Local under the home folder; with nothing known
  // the answer is empty.
  struct Case {
    const char* name;
    platform::UserFolderEnvironment env;
    std::string posix, windows;
  } cases[] = {
      {"XDG_DATA_HOME absolute",
       {"/x/data", "/home/u", ""},
       "/x/data/nalvex/",
       "/home/u/AppData/Local/Nalvex/"},
      {"XDG_DATA_HOME with slash",
       {"/x/data/", "/home/u", ""},
       "/x/data/nalvex/",
       "/home/u/AppData/Local/Nalvex/"},
      {"relative XDG_DATA_HOME ignored",
       {"data", "/home/u", ""},
       "/home/u/.local/share/nalvex/",
       "/home/u/AppData/Local/Nalvex/"},
      {"home only",
       {"", "/home/用户", ""},
       "/home/用户/.local/share/nalvex/",
       "/home/用户/AppData/Local/Nalvex/"},
      {"LOCALAPPDATA",
       {"", "C:/Users/u", "C:/Users/u/AppData/Local"},
       "/home/u/.local/share/nalvex/",
       "C:/Users/u/AppData/Local/Nalvex/"},
      {"nothing known", {"", "", ""}, "", ""},
  };
  for (Case& c : cases) {
    // One row cannot hold a home that suits both systems, so it is set here. This write is why the
    // loop takes its cases by a reference that is not const.
    if (std::string(c.name) == "LOCALAPPDATA") c.env.home = platform::kPosix ? "/home/u" : "C:/Users/u";
    EXPECT_EQ(platform::UserDataFolder(c.env), platform::kPosix ? c.posix : c.windows) << c.name;
  }
}

TEST(Folders, MadeOnceAndWritable) {
  nalvex::testing::TempDir dir;
  const std::string folder = platform::Utf8(dir.Path()) + "/数据";
  EXPECT_EQ(platform::MakePrivateFolder(folder), 0);
  // A folder that is already there is reported and not taken as success, so a caller who does not
  // mind must accept EEXIST.
  EXPECT_EQ(platform::MakePrivateFolder(folder), EEXIST);
  // Only the last part of a path is made. Its parent is missing here, which gives ENOENT.
  EXPECT_EQ(platform::MakePrivateFolder(folder + "/缺/深"), ENOENT);
  EXPECT_TRUE(platform::FolderIsWritable(folder));
  EXPECT_FALSE(platform::FolderIsWritable(folder + "/缺"));
  EXPECT_TRUE(fs::is_empty(platform::FsPath(folder))) << "the writability check leaves nothing behind";
  if (platform::kPosix) {
    EXPECT_EQ(platform::InfoOf(folder).mode, 0700u) << "private to the user";
  }
}

TEST(Folders, AReadOnlyFolderIsNotWritable) {
  NALVEX_SKIP_WITHOUT_POSIX("chmod");
  if (nalvex::platform::IsSuperUser()) GTEST_SKIP() << "root writes anywhere";
  nalvex::testing::TempDir dir;
  const std::string folder = platform::Utf8(dir.Path()) + "/ro";
  ASSERT_EQ(platform::MakePrivateFolder(folder), 0);
  // Reading and entering stay allowed, so only the missing write permission can cause the refusal.
  fs::permissions(platform::FsPath(folder), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(platform::FolderIsWritable(folder));
  // The function answers no more than yes or no; the reason is left in errno and has to be read at
  // once.
  EXPECT_EQ(errno, EACCES);
  fs::permissions(platform::FsPath(folder), fs::perms::owner_all);
}

}  // namespace
