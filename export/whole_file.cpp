/*
 * Carries a file from a private working copy to its final name. Open chooses the descriptor and
 * the names, Write gathers bytes that Flush hands to the system, Seal syncs and closes, and Commit
 * seals if needed and renames. error_ ties the steps together: the first failure stays in it and
 * later steps do no more than clean up. Names of temporary files also go into a process-wide set
 * under a mutex, from which RemoveUnfinishedFiles can delete them without reaching the objects.
 */
#include "export/whole_file.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace nalvex {

namespace {

// The temporary files of this process not yet put in place nor removed.
std::mutex unfinishedMutex;
// Built on first use. The reference returned is unguarded, so callers hold unfinishedMutex for as
// long as they use it.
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

// A threshold of 65,536 bytes and no cap: one large Write may grow the buffer past it before it is
// flushed.
constexpr std::size_t kFlushAt = 1 << 16;

std::string Reason(int error) { return platform::ErrorText(error); }

// "out.csv" gives ".", "/out.csv" gives "/", and "/a/b/out.csv" gives "/a/b".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

WholeFile::~WholeFile() {
  if (!committed_) Abandon();
}

// The caller passes errno as an argument, so building the text here cannot change the code
// reported.
void WholeFile::FailErrno(const char* what, int error) {
  if (error_.empty()) error_ = std::string(what) + " " + target_ + ": " + Reason(error);
}

void WholeFile::Fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
}

bool WholeFile::Open(const std::string& path) {
  target_ = path;
  // System calls take the name up to its first NUL, so a longer one would reach a different file.
  if (path.empty() || path.find('\0') != std::string::npos) {
    error_ = "cannot write a file without a name";
    return false;
  }
  const platform::FileInfo existing = platform::InfoOf(path);
  const bool exists = existing.exists;
  if (exists && existing.folder) {
    FailErrno("cannot write", EISDIR);
    return false;
  }
  if (exists && !existing.regular) {
    // A device or a pipe: nothing to replace, so written where it is.
    fd_ = platform::OpenForWriting(path);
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
  if (exists && existing.link) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(platform::FsPath(path), ec);
    if (!ec) replaced_ = platform::Utf8(resolved);
  }
  const platform::TempFile temp = platform::CreateTempFileBeside(replaced_, "nalvex-export");
  if (temp.fd < 0) {
    if (temp.error == EEXIST) {
      FailErrno("cannot create a temporary file for", EEXIST);
    } else {
      error_ = "cannot create a file in " + FolderOf(replaced_) + " for " + path + ": " + Reason(temp.error);
    }
    return false;
  }
  fd_ = temp.fd;
  working_ = temp.path;
  Track(working_, true);
  // The replacement keeps the permissions of the file it replaces.
  if (exists) platform::SetPermissions(fd_, existing.mode);
  return true;
}

// write may take fewer bytes than offered: of 100 bytes it may take 60, and the next turn offers
// the other 40. The buffer is emptied after a failure too, as its bytes will not be used.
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

// true means the bytes were accepted, not that they are on disk; a write error may show only in a
// later call or in Seal.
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
  // Neither a descriptor nor a working name: never opened, or abandoned since. Without this check
  // Commit would report success for nothing.
  if (error_.empty() && fd_ < 0 && working_.empty())
    error_ = "cannot write " + target_ + ": the file is not open";
  if (error_.empty() && fd_ >= 0) {
    Flush();
    // A device or a pipe may not support fsync, so a target written in place skips it.
    if (const int synced = inPlace_ ? 0 : platform::SyncFile(fd_); error_.empty() && synced != 0)
      FailErrno("cannot save", synced);
    const int closed = ::close(fd_);
    // errno is saved before another call can change it. After EINTR the descriptor must not be
    // closed again, since Linux has already released it.
    const int closeError = errno;
    fd_ = -1;
    if (closed != 0 && closeError != EINTR) FailErrno("cannot save", closeError);
  } else if (error_.empty() && !inPlace_) {
    // Written by name (a library): its data still has to reach the disk.
    const int fd = platform::OpenForReading(working_);
    const int synced = fd < 0 ? errno : platform::SyncFile(fd);
    if (synced != 0) FailErrno("cannot save", synced);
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
    if (const int error = platform::ReplaceFile(working_, replaced_); error != 0) {
      FailErrno("cannot replace", error);
    } else {
      // The name is forgotten once renamed, so a later Abandon has nothing to remove. Syncing the
      // folder brings the rename itself to the disk.
      Track(working_, false);
      working_.clear();
      platform::SyncFolder(FolderOf(replaced_));
    }
  }
  if (!error_.empty()) Abandon();
  committed_ = true;
  result.ok = error_.empty();
  result.message = error_;
  return result;
}

// The descriptor and the name are reset, which makes a second call harmless. A target written in
// place is only closed, as working_ is then the target itself.
void WholeFile::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!inPlace_ && !working_.empty()) {
    platform::RemoveFile(working_);
    Track(working_, false);
  }
  working_.clear();
  buffer_.clear();
}

void RemoveUnfinishedFiles() {
  std::lock_guard<std::mutex> lock(unfinishedMutex);
  for (const std::string& name : Unfinished()) platform::RemoveFile(name);
  Unfinished().clear();
}

bool ExportTargetIsStore(const std::string& out, const std::string& storePath) {
  if (out.empty() || storePath.empty()) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::absolute(platform::FsPath(out), ec), ec);
  if (ec) return false;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string file = storePath + suffix;
    // Each companion has its own error code, so one that cannot be resolved skips only the path
    // comparison and is still tried with SameFile.
    std::error_code fileEc;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(platform::FsPath(file), fileEc), fileEc);
    if (!fileEc && resolved == target) return true;
    if (platform::SameFile(out, file)) return true;
  }
  return false;
}

}  // namespace nalvex
