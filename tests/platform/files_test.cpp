// Files by UTF-8 name: binary mode, replacing whole, moving without
// replacing, temporary files, what a name is, reserved memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/reserved_memory.h"
#include "tests/support/posix_only.h"
#include "tests/support/temp_dir.h"

using namespace nalvex;
namespace fs = std::filesystem;

namespace {

// Checks the file functions on real files inside a folder with a Chinese name, and reserved memory
// on its own. Put and Get carry most of the file tests: one creates a new file through the
// platform's descriptor and syncs it, the other reads it back whole, so both directions go through
// the code under test. Put refuses a name that is taken, so a test can use it once per path. A
// failed assertion in Put ends only Put, and the test goes on.
void Put(const std::string& path, std::string_view bytes) {
  const int fd = platform::CreateNewFile(path);
  ASSERT_GE(fd, 0) << path << ": " << platform::ErrorText(errno);
  ASSERT_EQ(::write(fd, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<long>(bytes.size()));
  ASSERT_EQ(platform::SyncFile(fd), 0);
  ASSERT_EQ(::close(fd), 0);
}

std::string Get(const std::string& path) {
  const int fd = platform::OpenForReading(path);
  // The marker keeps a file that cannot be opened apart from an empty one, which gives an empty
  // text.
  if (fd < 0) return "<missing>";
  std::string out;
  char buf[4096];
  for (long n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Each test gets a new folder, so fixed file names do not collide between tests.
class Files : public ::testing::Test {
 protected:
  nalvex::testing::TempDir dir;
  // A Chinese folder name: every call must take UTF-8 names.
  std::string folder = platform::Utf8(dir.Path()) + "/数据 目录";
  void SetUp() override { ASSERT_EQ(platform::MakePrivateFolder(folder), 0); }
};

TEST_F(Files, BytesGoInAndOutUnchangedUnderUtf8Names) {
  const std::string path = folder + "/钢材.csv";
  // The length is given because the text holds a NUL, where a plain conversion would stop. The 12
  // bytes include the literal's closing NUL, so the file ends with a NUL too.
  const std::string bytes("a\nb\r\nc\x1A\0d\xB8\xD6", 12);  // line ends, ^Z, NUL and GBK stay as they are
  Put(path, bytes);
  EXPECT_EQ(Get(path), bytes);
  EXPECT_TRUE(fs::exists(platform::FsPath(path)));
  EXPECT_EQ(fs::file_size(platform::FsPath(path)), bytes.size());
  // A new file never opens over an existing one.
  EXPECT_LT(platform::CreateNewFile(path), 0);
  // Read directly after the refused call, before another call can change errno.
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(Files, ReplaceFileReplacesWholeAndMoveWithoutReplacingRefuses) {
  const std::string target = folder + "/目标.txt", a = folder + "/a.tmp", b = folder + "/b.tmp";
  Put(target, "old");
  Put(a, "new");
  Put(b, "other");
  // The move uses up its source: the temporary name is gone afterwards.
  EXPECT_EQ(platform::ReplaceFile(a, target), 0);  // over an existing file
  EXPECT_EQ(Get(target), "new");
  EXPECT_FALSE(platform::InfoOf(a).exists);

  // The refusal comes back as an error number and leaves both files with their contents, so the
  // caller can try another name, as happens next.
  EXPECT_EQ(platform::MoveWithoutReplacing(b, target), EEXIST);
  EXPECT_EQ(Get(target), "new");
  EXPECT_EQ(Get(b), "other");
  const std::string fresh = folder + "/新.txt";
  EXPECT_EQ(platform::MoveWithoutReplacing(b, fresh), 0);
  EXPECT_EQ(Get(fresh), "other");
  EXPECT_FALSE(platform::InfoOf(b).exists);

  EXPECT_EQ(platform::ReplaceFile(folder + "/missing", target), ENOENT);
  EXPECT_EQ(platform::RemoveFile(fresh), 0);
  EXPECT_EQ(platform::RemoveFile(fresh), ENOENT);
}

// Three files for the same target must get three names. Lying in the target's folder, they can
// later be renamed over it without crossing to another file system.
TEST_F(Files, TemporaryFilesAreNewBesideTheirTargetAndDistinct) {
  const std::string target = folder + "/导出.csv";
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    platform::TempFile t = platform::CreateTempFileBeside(target, "nalvex-test");
    ASSERT_GE(t.fd, 0) << platform::ErrorText(t.error);
    EXPECT_EQ(platform::FsPath(t.path).parent_path(), platform::FsPath(folder));
    EXPECT_TRUE(names.insert(t.path).second);
    ::close(t.fd);
  }
  // A folder that is not there: no file, and the reason.
  platform::TempFile none = platform::CreateTempFileBeside(folder + "/nowhere/x.csv", "nalvex-test");
  EXPECT_LT(none.fd, 0);
  EXPECT_EQ(none.error, ENOENT);
  // With no file made, there is no path that a caller could try to delete.
  EXPECT_TRUE(none.path.empty());
}

TEST_F(Files, WhatANameIs) {
  const std::string file = folder + "/文件";
  Put(file, "x");
  struct Case {
    std::string path;
    bool exists, isFolder, regular;
  } cases[] = {
      {file, true, false, true},
      {folder, true, true, false},
      {folder + "/没有", false, false, false},
  };
  for (const Case& c : cases) {
    const platform::FileInfo info = platform::InfoOf(c.path);
    EXPECT_EQ(info.exists, c.exists) << c.path;
    EXPECT_EQ(info.folder, c.isFolder) << c.path;
    EXPECT_EQ(info.regular, c.regular) << c.path;
    EXPECT_FALSE(info.link) << c.path;
  }
  // The two paths differ as text but lead to one file, so comparing strings would not be enough. A
  // missing name is the same file as nothing.
  EXPECT_TRUE(platform::SameFile(file, folder + "/./文件"));
  EXPECT_FALSE(platform::SameFile(file, folder));
  EXPECT_FALSE(platform::SameFile(file, folder + "/没有"));
}

TEST_F(Files, LinksAndDevicesAreToldApart) {
  NALVEX_SKIP_WITHOUT_POSIX("symbolic links and /dev/null");
  const std::string file = folder + "/文件", link = folder + "/链接", dangling = folder + "/断链";
  Put(file, "x");
  fs::create_symlink(platform::FsPath(file), platform::FsPath(link));
  fs::create_symlink(platform::FsPath(folder + "/没有"), platform::FsPath(dangling));
  // Both flags hold at once: link describes the name itself, while regular describes the file it
  // leads to.
  EXPECT_TRUE(platform::InfoOf(link).link);
  EXPECT_TRUE(platform::InfoOf(link).regular);
  EXPECT_TRUE(platform::SameFile(file, link));
  EXPECT_TRUE(platform::InfoOf(dangling).exists) << "a dangling link still takes its name";
  const platform::FileInfo device = platform::InfoOf("/dev/null");
  EXPECT_TRUE(device.exists);
  EXPECT_FALSE(device.regular);
  EXPECT_FALSE(device.folder);
}

TEST_F(Files, PermissionsAreKeptWhereTheSystemHasThem) {
  NALVEX_SKIP_WITHOUT_POSIX("permission bits");
  const std::string path = folder + "/f";
  Put(path, "x");
  const int fd = platform::OpenForWriting(path);
  ASSERT_GE(fd, 0);
  platform::SetPermissions(fd, 0640);
  ::close(fd);
  // The mode holds the permission bits alone, without the file type, so it compares directly with
  // the octal value that was set.
  EXPECT_EQ(platform::InfoOf(path).mode, 0640u);
}

// These folders belong to no TempDir, so the test removes them itself. fs::remove takes a folder
// only when it is empty.
TEST(TempFolder, IsNewAndEmpty) {
  const std::string a = platform::CreateTempFolder("nalvex-platform-test");
  const std::string b = platform::CreateTempFolder("nalvex-platform-test");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::is_empty(platform::FsPath(a)));
  fs::remove(platform::FsPath(a));
  fs::remove(platform::FsPath(b));
}

// Memory is given as far as it is used, keeps what was written, and never
// past the reservation.
TEST(ReservedMemory, UsedInStepsKeepsItsContents) {
  platform::ReservedMemory memory;
  // 64 MiB, far more than the steps below use, so the growth happens inside one reservation.
  constexpr std::size_t kReserved = 64u << 20;
  ASSERT_TRUE(memory.Reserve(kReserved));
  ASSERT_NE(memory.data(), nullptr);
  std::size_t used = 0;
  // Use takes the total wanted, not the increase. The totals are 1, then 4096, then 1,052,672 and
  // at last 4,198,400 bytes, so growth is tried both by less than a usual page and by many pages.
  for (std::size_t step : {std::size_t{1}, std::size_t{4095}, std::size_t{1} << 20, std::size_t{3} << 20}) {
    ASSERT_TRUE(memory.Use(used + step));
    for (std::size_t i = used; i < used + step; ++i) memory.data()[i] = static_cast<char>(i * 7);
    used += step;
  }
  // Checks the bytes of the early steps after the later ones, which would show contents lost as
  // the memory grew.
  for (std::size_t i = 0; i < used; ++i) ASSERT_EQ(memory.data()[i], static_cast<char>(i * 7)) << i;
  // The limit is exact: the whole reservation may be used and its last byte written, and one byte
  // more is refused.
  EXPECT_TRUE(memory.Use(kReserved));
  memory.data()[kReserved - 1] = 'z';
  EXPECT_FALSE(memory.Use(kReserved + 1));
}

}  // namespace
