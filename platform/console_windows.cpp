/*
 * Sends text to stdout and stderr in the form the receiver takes: UTF-16 through WriteConsoleW for
 * a console, GBK or UTF-8 bytes for a pipe or file. Write picks the path on each call from the
 * stream's handle, holding one mutex for the whole process. Other streams get their bytes
 * unchanged under the same mutex.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "platform/console.h"
#include "platform/wide.h"

namespace nalvex::platform {

namespace {

std::mutex g_mutex;

bool Standard(std::FILE* f) { return f == stdout || f == stderr; }

HANDLE HandleOf(std::FILE* f) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f))); }

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, which tells a console from a pipe, a file or
  // NUL.
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Piped output in binary mode: "\n" stays "\n" as on the other systems.
void BinaryStreams() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
  });
}

PipedEncoding Piped() {
  // Chosen at the first piped write and then kept: a later change of the variable or the code page
  // has no effect.
  static const PipedEncoding chosen = [] {
    const char* setting = std::getenv("NALVEX_OUTPUT_ENCODING");
    return ChoosePipedEncoding(setting == nullptr ? "" : setting, ::GetConsoleOutputCP());
  }();
  return chosen;
}

}  // namespace

bool Write(std::FILE* to, std::string_view utf8) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!Standard(to)) return std::fwrite(utf8.data(), 1, utf8.size(), to) == utf8.size();
  HANDLE h = HandleOf(to);
  if (IsConsole(h)) {
    // The progress line's "erase to the end" needs the console's escapes.
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
      ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    std::fflush(to);  // what the stream holds goes first
    const std::wstring text = wide::FromUtf8(utf8);
    DWORD written = 0;
    return text.empty() ||
           ::WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  BinaryStreams();
  if (Piped() == PipedEncoding::Gbk) {
    const std::string bytes = GbkForConsole(utf8);
    // Compared with the converted size: a Chinese character of three UTF-8 bytes takes two in GBK.
    return std::fwrite(bytes.data(), 1, bytes.size(), to) == bytes.size();
  }
  return std::fwrite(utf8.data(), 1, utf8.size(), to) == utf8.size();
}

bool IsTerminal(std::FILE* stream) { return IsConsole(HandleOf(stream)); }

int TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  // Both edges are inclusive: 0 to 119 is 120 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace nalvex::platform
