// Characters GBK lacks, kept in the core's GBK text.
//
// The core's byte strings are GBK. A store written by another program may
// hold characters GBK cannot represent (outside the Basic Multilingual Plane,
// or a few inside it); the core carries each of them as its GB18030
// four-byte form, which no GBK character can be taken for (GBK's second
// byte is never a digit, a four-byte form's is). Text that GBK represents is
// the same bytes as ever; a four-byte form turns back into its character
// wherever the text becomes UTF-8 (a workbook, a card file, a UTF-8 CSV), and
// a GBK file written from it is a GB18030 file for those characters.
//
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nalvex::gb18030 {

// Appends the four-byte form of code point cp (U+0080..U+10FFFF, not a
// surrogate, one that GBK lacks); false (nothing appended) for a code point
// that has none (one GBK has, or GB18030 writes in two bytes).
bool AppendFourByte(char32_t cp, std::string& out);

// The code point of the four-byte form at the start of text, if it is one.
std::optional<char32_t> DecodeFourByte(std::string_view text);

// True when text holds a four-byte form (walked as GBK: single bytes below
// 0x80, pairs from a lead byte 0x81..0xFE on).
bool HasFourByteForms(std::string_view gbk);

// GBK text to UTF-8 as decodeGbk converts it (a run of GBK bytes at a time),
// each four-byte form as its character.
template <typename DecodeGbk>
std::string ToUtf8(std::string_view gbk, DecodeGbk&& decodeGbk);

// Appends code point cp as UTF-8.
void AppendUtf8(char32_t cp, std::string& out);

template <typename DecodeGbk>
std::string ToUtf8(std::string_view gbk, DecodeGbk&& decodeGbk) {
  std::string out;
  std::size_t run = 0, i = 0;
  while (i < gbk.size()) {
    const auto b = static_cast<unsigned char>(gbk[i]);
    if (b < 0x81 || b == 0xFF) {
      ++i;
      continue;
    }
    if (const std::optional<char32_t> cp = DecodeFourByte(gbk.substr(i))) {
      if (i > run) out += decodeGbk(gbk.substr(run, i - run));
      AppendUtf8(*cp, out);
      i += 4;
      run = i;
      continue;
    }
    i += 2;
  }
  if (run < gbk.size()) out += decodeGbk(gbk.substr(run));
  return out;
}

}  // namespace nalvex::gb18030
