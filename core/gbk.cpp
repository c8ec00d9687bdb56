/*
 * Converts between GBK and UTF-8 with iconv. All conversions go through Convert, which opens and
 * closes its own descriptor, so calls share no state. GbkToUtf8 replaces what it cannot read,
 * while Utf8ToGbk and IsValidGbk fail on the first bad byte.
 */
#include "core/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <utility>

namespace nalvex::gbk {

namespace {

// One iconv conversion. With skipInvalid each offending input byte becomes
// `replacement`; without it, the first offending byte fails the conversion.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in,
                                   std::string_view replacement, bool skipInvalid) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // Only a first guess at the size; E2BIG below doubles it.
  out.resize(in.size() * 2 + 8);
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  size_t used = 0;
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = out.data() + used;
    size_t outLeft = out.size() - used;
    size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // iconv has already moved inPtr past what it converted, so the next round carries on from
      // there. outPtr is set anew each time because resizing may move the buffer.
      out.resize(out.size() * 2);
    } else if (skipInvalid) {  // EILSEQ or EINVAL (truncated sequence at the end)
      out.resize(used);
      out.append(replacement);
      used = out.size();
      out.resize(used + inLeft * 2 + 8);
      // Only one byte is skipped, so the one after it can still start a character.
      ++inPtr;
      --inLeft;
    } else {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(used);
  return out;
}

}  // namespace

// Bad bytes become U+FFFD. If iconv cannot be opened the result is empty, just as for empty input;
// ConversionAvailable tells the two apart.
std::string GbkToUtf8(std::string_view gbk) {
  return Convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD", true).value_or(std::string());
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
  return Convert("GBK", "UTF-8", utf8, {}, false);
}

bool IsValidGbk(std::string_view gbk) { return Convert("UTF-8", "GBK", gbk, {}, false).has_value(); }

}  // namespace nalvex::gbk

namespace nalvex::gbk {

// Tries both directions, since one may be supported without the other.
bool ConversionAvailable() {
  for (const auto& [to, from] : {std::pair{"UTF-8", "GBK"}, std::pair{"GBK", "UTF-8"}}) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
  }
  return true;
}

}  // namespace nalvex::gbk
