// Files by UTF-8 name, as descriptors. Every file is opened in binary mode
// (no line-end translation) and is not inherited by programs this one
// starts. Functions that return int give 0 on success, else an errno value
// (ENOENT, EEXIST, EACCES, EISDIR, ENOSPC, EIO...), or -1 for "failed" where
// they return a descriptor (errno then says why). All are thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace nalvex::platform {

// An existing file (or device) for reading / for writing in place.
int OpenForReading(const std::string& path);
int OpenForWriting(const std::string& path);
// A new file for writing; fails with EEXIST when the name is taken. POSIX
// mode 0666 less the umask.
int CreateNewFile(const std::string& path);

// Everything written to fd is on the disk.
int SyncFile(int fd);
// A rename in folder is on the disk (where the system can say so; nothing
// to do, and no failure, elsewhere).
void SyncFolder(const std::string& folder);

// Moves from over to, replacing whatever file to names, in one step: a
// reader sees the old file or the new one, never neither.
int ReplaceFile(const std::string& from, const std::string& to);
// Moves from to to only when to names nothing: EEXIST when it does, never
// replacing a file that appeared meanwhile.
int MoveWithoutReplacing(const std::string& from, const std::string& to);
int RemoveFile(const std::string& path);

// A new, empty file beside target (in its folder), named from tag and
// unique among processes; fd -1 and error set when none could be made.
struct TempFile {
  int fd = -1;
  std::string path;
  int error = 0;
};
TempFile CreateTempFileBeside(const std::string& target, std::string_view tag);

// A new, empty folder under the system's temporary folder, named from tag;
// its path, or empty (errno set) when none could be made.
std::string CreateTempFolder(std::string_view tag);

struct FileInfo {
  bool exists = false;
  bool folder = false;
  bool regular = false;  // a plain file (not a device, pipe or folder)
  bool link = false;     // path itself is a symbolic link (the rest follow it)
  unsigned mode = 0;     // POSIX permission bits; 0 elsewhere
};
FileInfo InfoOf(const std::string& path);
// Gives fd the permission bits mode (where the system has them).
void SetPermissions(int fd, unsigned mode);
// True when both names reach the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// The system's text for an errno value, UTF-8.
std::string ErrorText(int error);

}  // namespace nalvex::platform
