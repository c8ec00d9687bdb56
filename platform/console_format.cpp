// The parts of the console writer that are the same on every system.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/gbk.h"
#include "platform/console.h"

namespace nalvex::platform {

// The text is formatted into a stack buffer first, which spares short output an allocation; only
// longer text is formatted a second time.
bool Printf(std::FILE* stream, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy, taken before that call.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  bool ok = false;
  if (n < 0) {
    ok = false;
  } else if (static_cast<std::size_t>(n) < sizeof small) {
    // n leaves out the terminating zero: 511 bytes still fit in small, 512 take the branch below.
    ok = Write(stream, std::string_view(small, static_cast<std::size_t>(n)));
  } else {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    // Drops the extra byte that held vsnprintf's zero, so that it is not written out.
    big.resize(static_cast<std::size_t>(n));
    ok = Write(stream, big);
  }
  va_end(again);
  return ok;
}

bool WriteLine(std::FILE* stream, std::string_view utf8) {
  // Joined first, so that text and newline go out in a single Write.
  std::string line;
  line.reserve(utf8.size() + 1);
  line.append(utf8);
  line.push_back('\n');
  return Write(stream, line);
}

PipedEncoding ChoosePipedEncoding(std::string_view setting, unsigned consoleCodePage) {
  std::string lower;
  for (char c : setting) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "utf-8" || lower == "utf8") return PipedEncoding::Utf8;
  if (lower == "gbk" || lower == "cp936" || lower == "936") return PipedEncoding::Gbk;
  // A setting that matches no name above, an empty one included, leaves the choice to the code
  // page.
  return consoleCodePage == 936 ? PipedEncoding::Gbk : PipedEncoding::Utf8;
}

std::string GbkForConsole(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  if (gbk::AppendGbk(utf8, out)) return out;
  out.clear();
  // Character by character: the length from the lead byte, a stray byte alone.
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // 0xE4 >> 4 is 0xE, so three bytes; a stray 0x80 matches no pattern and counts as one.
    std::size_t len = lead < 0x80           ? 1
                      : (lead >> 5) == 0x6  ? 2
                      : (lead >> 4) == 0xE  ? 3
                      : (lead >> 3) == 0x1E ? 4
                                            : 1;
    // A sequence cut short by the end of the text is taken byte by byte.
    if (i + len > utf8.size()) len = 1;
    if (!gbk::AppendGbk(utf8.substr(i, len), out)) out += '?';
    i += len;
  }
  return out;
}

}  // namespace nalvex::platform
