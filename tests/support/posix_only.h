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
