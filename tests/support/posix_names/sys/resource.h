// See README.
#pragma once
#include "../posix_names.h"

typedef unsigned long long rlim_t;
struct rlimit {
  rlim_t rlim_cur, rlim_max;
};
#define RLIMIT_FSIZE 1
#define RLIM_INFINITY (~0ULL)
// Both fail with ENOSYS; getrlimit leaves its struct unfilled, so callers must check the result
// first.
inline int setrlimit(int, const rlimit*) { return nalvex_posix_names::Fail(); }
inline int getrlimit(int, rlimit*) { return nalvex_posix_names::Fail(); }
