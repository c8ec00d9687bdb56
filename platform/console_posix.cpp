/*
 * Passes bytes unchanged to the C stream under the stream's own lock, and asks the system whether
 * a stream is a terminal and how wide.
 */
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"

namespace nalvex::platform {

bool Write(std::FILE* to, std::string_view utf8) {
  // One locked write: lines of two threads never interleave.
  flockfile(to);
  // The unlocked call relies on flockfile above holding the lock.
  const bool ok = fwrite_unlocked(utf8.data(), 1, utf8.size(), to) == utf8.size();
  funlockfile(to);
  return ok;
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

}  // namespace nalvex::platform
