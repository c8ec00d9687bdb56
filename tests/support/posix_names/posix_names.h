// See README: POSIX process calls for the Windows build of the tests; each fails.
#pragma once

#include <errno.h>
#include <sys/types.h>

typedef unsigned int uid_t;
typedef unsigned int gid_t;
typedef unsigned int id_t;

namespace nalvex_posix_names {
inline int Fail() {
  errno = ENOSYS;
  return -1;
}
}  // namespace nalvex_posix_names

inline pid_t fork() { return nalvex_posix_names::Fail(); }
inline int kill(pid_t, int) { return nalvex_posix_names::Fail(); }
inline uid_t geteuid() { return 1000; }
inline uid_t getuid() { return 1000; }
inline int setuid(uid_t) { return nalvex_posix_names::Fail(); }
inline int setgid(gid_t) { return nalvex_posix_names::Fail(); }
inline pid_t getppid() { return nalvex_posix_names::Fail(); }
inline int pipe(int*) { return nalvex_posix_names::Fail(); }
