// The one way the command line writes to its standard output and error:
// every text is UTF-8 inside, and each system's user gets it as their tools
// expect.
//   POSIX: the bytes as they are.
//   Windows: a console shows the text through the wide call (Chinese shows
//   whatever the console's code page); output piped or redirected to a file
//   is in the console's output code page when that is GBK (936, a Chinese
//   Windows' own), else UTF-8, a character GBK lacks written as '?'.
//   NALVEX_OUTPUT_ENCODING=utf-8 or gbk chooses for piped output.
// Any other stream (a file a test hands over) gets the bytes as they are.
// Thread-safe: one call's text is written as one piece. Writes go through
// the C streams (stdout buffered, stderr not), so they keep their order
// with other output of the process.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace nalvex::platform {

// False when the write failed (a closed pipe, a full disk).
bool Write(std::FILE* to, std::string_view utf8);
bool WriteLine(std::FILE* to, std::string_view utf8);
// printf's format, into Write.
bool Printf(std::FILE* to, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when the stream goes to a terminal (a console).
bool IsTerminal(std::FILE* stream);
// The terminal's width in columns; 0 when not a terminal or unknown.
int TerminalColumns(std::FILE* stream);

// How piped output is encoded on Windows: the choice of NALVEX_OUTPUT_ENCODING
// when set ("utf-8", "gbk"), else GBK when consoleCodePage is 936. Pure, for
// tests; on POSIX output is never converted.
enum class PipedEncoding { Utf8, Gbk };
PipedEncoding ChoosePipedEncoding(std::string_view setting, unsigned consoleCodePage);
// utf8 as GBK, each character GBK lacks (or invalid byte) as '?'.
std::string GbkForConsole(std::string_view utf8);

}  // namespace nalvex::platform
