// See README.
#pragma once
#include_next <signal.h>
#include "posix_names.h"
#ifndef SIGKILL
// Usual Linux signal numbers, defined only where the system header lacks them.
#define SIGKILL 9
#endif
#ifndef SIGXFSZ
#define SIGXFSZ 25
#endif
#ifndef SIGPIPE
#define SIGPIPE 13
#endif
