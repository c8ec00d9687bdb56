/*
 * Walks UTF-8 text one code point at a time through a shared decoder, whose reported length drives
 * each loop. A length of zero marks a malformed byte: the validity test stops there, while the
 * control character test and the escaper step over that single byte and go on. No state is kept
 * between calls.
 */
#include "jobs/clean_text.h"

#include <cstdint>
#include <cstdio>

namespace nalvex {

namespace {

// The code point at text[at] and its length in bytes; length 0 when the
// bytes there are not a well-formed UTF-8 sequence.
std::uint32_t Decode(std::string_view text, std::size_t at, std::size_t& length) {
  length = 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t n = 0;
  std::uint32_t cp = 0, min = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is malformed; testing this first keeps byte()
  // inside the view.
  if (at + n > text.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  length = n;
  return cp;
}

bool IsControl(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

bool HasControlCharacter(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t length = 0;
    const std::uint32_t cp = Decode(utf8, at, length);
    // A lone byte 0x85 is malformed, so it does not count as a control character; C2 85, which
    // decodes to U+0085, does.
    if (length == 0) {
      ++at;
      continue;
    }
    if (IsControl(cp)) return true;
    at += length;
  }
  return false;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    Decode(text, at, length);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char hex[16];
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    const std::uint32_t cp = Decode(text, at, length);
    if (length == 0) {
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[at]));
      out += hex;
      ++at;
      continue;
    }
    // Doubling keeps the output unambiguous: a typed backslash and n come out with two
    // backslashes, a real newline with one.
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == 0x1B) {
      out += "\\e";
    } else if (cp < 0x80 && IsControl(cp)) {
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(cp));
      out += hex;
    } else if (IsControl(cp)) {
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(cp));
      out += hex;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace nalvex
