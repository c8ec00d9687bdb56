#include "export/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace nalvex {

namespace {

// The temporary files of this process not yet put in place nor removed.
std::mutex unfinishedMutex;
std::set<std::string>& Unfinished() {
  static std::set<std::string> files;
  return files;
}
void Track(const std::string& name, bool open) {
  std::lock_guard<std::mutex> lock(unfinishedMutex);
  if (open) {
    Unfinished().insert(name);
  } else {
    Unfinished().erase(name);
  }
}

constexpr std::size_t kFlushAt = 1 << 16;

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Names unique within the process; O_EXCL settles clashes with other
// processes and with leftovers of a killed one.
std::string TemporaryName(const std::string& folder, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  return folder + "/.nalvex-export-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(attempt) + ".tmp";
}

void SyncFolder(const std::string& folder) {
  // Makes the rename itself durable; a file system that cannot sync a
  // folder still has the whole file in place, so failures are not reported.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

WholeFile::~WholeFile() {
  if (!committed_) Abandon();
}

void WholeFile::FailErrno(const char* what, int error) {
  if (error_.empty()) error_ = std::string(what) + " " + target_ + ": " + Reason(error);
}

void WholeFile::Fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
}

bool WholeFile::Open(const std::string& path) {
  target_ = path;
  if (path.empty() || path.find('\0') != std::string::npos) {
    error_ = "cannot write a file without a name";
    return false;
  }
  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    FailErrno("cannot write", EISDIR);
    return false;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or a pipe: nothing to replace, so written where it is.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      FailErrno("cannot write", errno);
      return false;
    }
    inPlace_ = true;
    working_ = path;
    return true;
  }
  // A symbolic link stays a link: the file it points to is replaced.
  replaced_ = path;
  struct stat link;
  if (exists && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (!ec) replaced_ = resolved.string();
  }
  const std::string folder = FolderOf(replaced_);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(folder, attempt);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      working_ = name;
      Track(name, true);
      break;
    }
    if (errno != EEXIST) {
      error_ = "cannot create a file in " + folder + " for " + path + ": " + Reason(errno);
      return false;
    }
  }
  if (fd_ < 0) {
    FailErrno("cannot create a temporary file for", EEXIST);
    return false;
  }
  // The replacement keeps the permissions of the file it replaces.
  if (exists) ::fchmod(fd_, existing.st_mode & 07777);
  return true;
}

bool WholeFile::Flush() {
  const char* data = buffer_.data();
  std::size_t size = buffer_.size();
  while (size > 0 && error_.empty()) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailErrno("cannot write", errno);
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return error_.empty();
}

bool WholeFile::Write(std::string_view bytes) {
  if (!error_.empty()) return false;
  if (fd_ < 0) {
    error_ = "cannot write " + target_ + ": the file is not open";
    return false;
  }
  buffer_.append(bytes);
  return buffer_.size() < kFlushAt || Flush();
}

bool WholeFile::Seal() {
  if (sealed_) return error_.empty();
  sealed_ = true;
  if (error_.empty() && fd_ < 0 && working_.empty())
    error_ = "cannot write " + target_ + ": the file is not open";
  if (error_.empty() && fd_ >= 0) {
    Flush();
    if (error_.empty() && !inPlace_ && ::fsync(fd_) != 0) FailErrno("cannot save", errno);
    const int closed = ::close(fd_);
    const int closeError = errno;
    fd_ = -1;
    if (closed != 0 && closeError != EINTR) FailErrno("cannot save", closeError);
  } else if (error_.empty() && !inPlace_) {
    // Written by name (a library): its data still has to reach the disk.
    const int fd = ::open(working_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) FailErrno("cannot save", errno);
    if (fd >= 0) ::close(fd);
  }
  if (!error_.empty()) Abandon();
  return error_.empty();
}

ExportResult WholeFile::Commit() {
  ExportResult result;
  if (committed_) {
    result.ok = error_.empty();
    result.message = error_;
    return result;
  }
  Seal();
  if (error_.empty() && !inPlace_) {
    if (::rename(working_.c_str(), replaced_.c_str()) != 0) {
      FailErrno("cannot replace", errno);
    } else {
      Track(working_, false);
      working_.clear();
      SyncFolder(FolderOf(replaced_));
    }
  }
  if (!error_.empty()) Abandon();
  committed_ = true;
  result.ok = error_.empty();
  result.message = error_;
  return result;
}

void WholeFile::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!inPlace_ && !working_.empty()) {
    ::unlink(working_.c_str());
    Track(working_, false);
  }
  working_.clear();
  buffer_.clear();
}

void RemoveUnfinishedFiles() {
  std::lock_guard<std::mutex> lock(unfinishedMutex);
  for (const std::string& name : Unfinished()) ::unlink(name.c_str());
  Unfinished().clear();
}

bool ExportTargetIsStore(const std::string& out, const std::string& storePath) {
  if (out.empty() || storePath.empty()) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::absolute(out, ec), ec);
  if (ec) return false;
  struct stat outStat;
  const bool outExists = ::stat(out.c_str(), &outStat) == 0;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string file = storePath + suffix;
    std::error_code fileEc;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(file, fileEc), fileEc);
    if (!fileEc && resolved == target) return true;
    struct stat fileStat;
    if (outExists && ::stat(file.c_str(), &fileStat) == 0 && fileStat.st_dev == outStat.st_dev &&
        fileStat.st_ino == outStat.st_ino)
      return true;
  }
  return false;
}

}  // namespace nalvex
