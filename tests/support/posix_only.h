// For a test that needs what only POSIX systems have (fork, signals sent to
// a process, setrlimit, /dev/full, chmod, symbolic links): it runs there and
// says why it skips elsewhere.
#pragma once

#include <gtest/gtest.h>

#include "platform/system.h"

#define NALVEX_SKIP_WITHOUT_POSIX(why)                                                    \
  do {                                                                                    \
    if (!nalvex::platform::kPosix)                                                        \
      GTEST_SKIP() << "needs POSIX (" << why << ") on " << nalvex::platform::kSystemName; \
  } while (0)

// For a test whose check holds where the tests' reference environment is
// (Linux, the offscreen window) but that the Windows test run cannot make
// for a reason of its environment, not of the program (under Wine, a Linux
// program it would start, or the fonts the offscreen window measures with):
// it runs on POSIX systems and says why it skips on Windows.
#define NALVEX_SKIP_ON_WINDOWS(why)                                                                  \
  do {                                                                                               \
    if (!nalvex::platform::kPosix)                                                                   \
      GTEST_SKIP() << "not in the " << nalvex::platform::kSystemName << " test run (" << why << ")"; \
  } while (0)
