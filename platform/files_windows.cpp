/*
 * Does the file work through wide Win32 and C runtime calls, with UTF-8 names converted by
 * wide::Path. Descriptors come from _wopen, which reports in errno; the Win32 calls report through
 * GetLastError, which ErrnoOf turns into errno values, so that callers can test for the same codes
 * as on POSIX. A rename is made durable by the move call itself, which leaves SyncFolder nothing
 * to do.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <system_error>

// <windows.h> names its own ReplaceFile (a macro for ReplaceFileA/W).
#undef ReplaceFile

#include "platform/files.h"
#include "platform/process.h"
#include "platform/wide.h"

namespace nalvex::platform {

namespace {

std::string FolderOf(const std::string& path) {
  // Either separator ends the folder. "C:/a.csv" gives "C:", which alone would mean the drive's
  // current folder; it works because the caller appends "/" before the file name.
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

// Many codes fall together: a file another program holds open gives EACCES just as a refused
// permission does, and a code not listed becomes EIO.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

int Open(const std::string& path, int flags) {
  // The permission argument counts only with _O_CREAT; opening an existing file ignores it.
  return ::_wopen(wide::Path(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

}  // namespace

int OpenForReading(const std::string& path) { return Open(path, _O_RDONLY); }
int OpenForWriting(const std::string& path) { return Open(path, _O_WRONLY); }
int CreateNewFile(const std::string& path) { return Open(path, _O_WRONLY | _O_CREAT | _O_EXCL); }

int SyncFile(int fd) { return ::_commit(fd) == 0 ? 0 : errno; }

void SyncFolder(const std::string&) {
  // MoveFileEx with MOVEFILE_WRITE_THROUGH has made the rename durable.
}

int ReplaceFile(const std::string& from, const std::string& to) {
  // rename() refuses an existing target here; this replaces it in one step.
  if (::MoveFileExW(wide::Path(from).c_str(), wide::Path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  // Read before InfoOf runs, whose own system calls can overwrite the last error.
  const DWORD error = ::GetLastError();
  // Moving a file onto a folder is reported as access denied; looking at the target tells that
  // case from a real refusal.
  return error == ERROR_ACCESS_DENIED && InfoOf(to).folder ? EISDIR : ErrnoOf(error);
}

int MoveWithoutReplacing(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the call fails on a taken name, which ErrnoOf reports as
  // EEXIST.
  if (::MoveFileExW(wide::Path(from).c_str(), wide::Path(to).c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  return ErrnoOf(::GetLastError());
}

int RemoveFile(const std::string& path) {
  if (::DeleteFileW(wide::Path(path).c_str())) return 0;
  return ErrnoOf(::GetLastError());
}

TempFile CreateTempFileBeside(const std::string& target, std::string_view tag) {
  // Shared by all threads, so that two calls at once get different numbers; the process id in the
  // name keeps processes apart.
  static std::atomic<unsigned> counter{0};
  TempFile out;
  const std::string folder = FolderOf(target);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    out.path = folder + "/." + std::string(tag) + "-" + std::to_string(CurrentProcessId()) + "-" +
               std::to_string(counter++) + ".tmp";
    out.fd = CreateNewFile(out.path);
    if (out.fd >= 0) return out;
    // A name left over from an earlier process with the same id gives EEXIST, and the next number
    // is tried; another error would only repeat.
    if (errno != EEXIST) break;
  }
  out.error = errno;
  out.path.clear();
  return out;
}

std::string CreateTempFolder(std::string_view tag) {
  static std::atomic<unsigned> counter{0};
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0) {
    errno = ENOENT;
    return {};
  }
  std::string folder = wide::ToUtf8(std::wstring_view(base, n));
  // Backslashes become '/', so that the returned path uses one separator throughout.
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (!folder.empty() && folder.back() != '/') folder += '/';
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = folder + std::string(tag) + "-" + std::to_string(CurrentProcessId()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(::GetTickCount());
    if (::CreateDirectoryW(wide::Path(name).c_str(), nullptr)) return name;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  // CreateDirectoryW does not set errno, so it is set here; whatever the cause, the caller sees
  // EACCES.
  errno = EACCES;
  return {};
}

FileInfo InfoOf(const std::string& path) {
  FileInfo info;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide::Path(path).c_str(), GetFileExInfoStandard, &data)) {
    // A device name (NUL, CON) has no attributes yet can be written.
    HANDLE h = ::CreateFileW(wide::Path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // NUL is a character device, so it exists while folder and regular stay false.
      info.exists = ::GetFileType(h) != FILE_TYPE_DISK;
      ::CloseHandle(h);
    }
    return info;
  }
  info.exists = true;
  info.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.folder;
  return info;
}

void SetPermissions(int, unsigned) {}

bool SameFile(const std::string& a, const std::string& b) {
  auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Access 0 with full sharing asks for identity only, so files open elsewhere can be compared
    // too; FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    HANDLE h =
        ::CreateFileW(wide::Path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION ia, ib;
  // A file index is unique only within its volume, hence the serial number; two hard links to one
  // file compare equal.
  return identity(a, ia) && identity(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace nalvex::platform
