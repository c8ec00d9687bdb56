/*
 * Wraps the POSIX file calls so that a failure comes back as an errno value, or as -1 with errno
 * set where a descriptor is returned. The pieces fit together to replace a file whole: a temp file
 * beside the target is written and synced, renamed over it, and the folder synced. It has to be in
 * the target's folder because rename cannot cross file systems.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/files.h"

namespace nalvex::platform {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/a.csv" has its slash at 0; cutting there would give an empty name instead of the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
int OpenForWriting(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); }
int CreateNewFile(const std::string& path) {
  // O_EXCL makes the check and the creation one step, so two programs cannot both create the name.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int SyncFile(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

void SyncFolder(const std::string& folder) {
  // A file system that cannot sync a folder still has the file in place.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int ReplaceFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two codes mean that no-replace is unsupported; any other, EEXIST included, is the
  // answer itself.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without no-replace renames: a hard link fails the same
  // way on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

TempFile CreateTempFileBeside(const std::string& target, std::string_view tag) {
  // Names unique within the process; O_EXCL settles clashes with other
  // processes and with leftovers of a killed one.
  static std::atomic<unsigned> counter{0};
  TempFile out;
  const std::string folder = FolderOf(target);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // Target "data/a.csv" with tag "save" in process 4711 gives "data/.save-4711-0.tmp" first.
    out.path = folder + "/." + std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter++) + ".tmp";
    out.fd = CreateNewFile(out.path);
    if (out.fd >= 0) return out;
    // Only a taken name is worth another try; a missing folder would fail the same way each time.
    if (errno != EEXIST) break;
  }
  out.error = errno;
  out.path.clear();
  return out;
}

std::string CreateTempFolder(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/" + std::string(tag) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

FileInfo InfoOf(const std::string& path) {
  FileInfo info;
  struct stat st;
  // lstat looks at the name itself; the stat below follows a link to its target.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) info.link = true;
  if (::stat(path.c_str(), &st) != 0) {
    info.exists = info.link;  // a dangling link is still a name taken
    return info;
  }
  info.exists = true;
  info.folder = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  info.mode = st.st_mode & 07777;
  return info;
}

void SetPermissions(int fd, unsigned mode) { ::fchmod(fd, static_cast<mode_t>(mode)); }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // An inode number is unique only within its device, so both must match.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace nalvex::platform
