// See README.
#pragma once
#include "posix_names.h"

// Both types only let callers compile; the functions below neither read nor write them.
typedef struct {
  int unused;
} posix_spawn_file_actions_t;
typedef struct {
  int unused;
} posix_spawnattr_t;
// The error number is the return value and errno stays untouched, unlike Fail, which returns -1
// and sets errno.
inline int posix_spawn_file_actions_init(posix_spawn_file_actions_t*) { return ENOSYS; }
inline int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t*) { return ENOSYS; }
inline int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t*, int, const char*, int, int) {
  return ENOSYS;
}
inline int posix_spawn_file_actions_addclose(posix_spawn_file_actions_t*, int) { return ENOSYS; }
inline int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t*, int, int) { return ENOSYS; }
// No process starts and the pid argument stays unwritten, so callers must check the result first.
inline int posix_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                       char* const*, char* const*) {
  return ENOSYS;
}
inline int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const*, char* const*) {
  return ENOSYS;
}
