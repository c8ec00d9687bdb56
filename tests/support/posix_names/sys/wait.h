// See README.
#pragma once
#include "../posix_names.h"

#define WEXITED 4
#define WNOWAIT 0x01000000
// The low seven bits hold the ending signal, or 0 after a normal exit, and the next byte the exit
// status: 0x0300 means exit status 3.
#define WIFEXITED(s) (((s)&0x7f) == 0)
#define WEXITSTATUS(s) (((s)&0xff00) >> 8)
#define WIFSIGNALED(s) (((s)&0x7f) != 0 && ((s)&0x7f) != 0x7f)
#define WTERMSIG(s) ((s)&0x7f)

typedef enum { P_ALL, P_PID, P_PGID } idtype_t;
typedef struct {
  int si_signo, si_code, si_status;
  pid_t si_pid;
} siginfo_t;

inline pid_t waitpid(pid_t, int*, int) { return nalvex_posix_names::Fail(); }
inline int waitid(idtype_t, id_t, siginfo_t*, int) { return nalvex_posix_names::Fail(); }
