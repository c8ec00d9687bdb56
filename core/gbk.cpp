#include "core/gbk.h"

#include <array>
#include <cstdint>

namespace nalvex::gbk {

namespace {

#include "core/gbk_codec_table.inc"

constexpr std::uint16_t kNoCharacter = 0xFFFF;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The code point of one byte at or above 0x80 standing alone, or kNoCharacter.
constexpr std::array<std::uint16_t, 128> MakeHighSingles() {
  std::array<std::uint16_t, 128> out{};
  for (auto& cell : out) cell = kNoCharacter;
  for (std::uint32_t entry : kSingleBytes)
    out[(entry >> 16) - 0x80] = static_cast<std::uint16_t>(entry & 0xFFFF);
  return out;
}
constexpr std::array<std::uint16_t, 128> kHighSingles = MakeHighSingles();

// Code point -> GBK form (one byte below 0x100, two bytes above), 0 where
// GBK has none. Built once from the decoding table: with the few exceptions
// the generator lists, encoding is its reverse. 128 KiB, so built at the
// first use rather than kept in the executable.
const std::array<std::uint16_t, 0x10000>& EncodeTable() {
  static const auto* table = [] {
    auto* t = new std::array<std::uint16_t, 0x10000>{};
    for (unsigned cp = 0; cp < 0x80; ++cp) (*t)[cp] = static_cast<std::uint16_t>(cp);
    for (std::uint32_t entry : kSingleBytes) (*t)[entry & 0xFFFF] = static_cast<std::uint16_t>(entry >> 16);
    // Backwards, so that of two codes for one character the lower wins, as
    // the generator's reverse takes it.
    for (std::size_t i = kPairs.size(); i-- > 0;) {
      if (kPairs[i] == kNoCharacter) continue;
      const unsigned lead = kFirstLead + static_cast<unsigned>(i / kTrails);
      const unsigned trail = kFirstTrail + static_cast<unsigned>(i % kTrails);
      (*t)[kPairs[i]] = static_cast<std::uint16_t>(lead << 8 | trail);
    }
    for (std::uint32_t entry : kEncodeExceptions)
      (*t)[entry >> 16] = static_cast<std::uint16_t>(entry & 0xFFFF);
    return t;
  }();
  return *table;
}

void AppendCodePoint(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The character at the start of gbk: its code point and length, or length 0
// when the bytes there are not GBK (a lone lead byte at the end included).
struct Decoded {
  std::uint16_t cp;
  std::size_t length;
};
Decoded DecodeOne(std::string_view gbk, std::size_t i) {
  const auto b = static_cast<unsigned char>(gbk[i]);
  if (b < 0x80) return {b, 1};
  if (kHighSingles[b - 0x80] != kNoCharacter) return {kHighSingles[b - 0x80], 1};
  if (b < kFirstLead || b > kLastLead || i + 1 >= gbk.size()) return {0, 0};
  const auto t = static_cast<unsigned char>(gbk[i + 1]);
  if (t < kFirstTrail || t > kLastTrail) return {0, 0};
  const std::uint16_t cp = kPairs[(b - kFirstLead) * kTrails + (t - kFirstTrail)];
  if (cp == kNoCharacter) return {0, 0};
  return {cp, 2};
}

// The code point at the start of utf8 and its length; length 0 for anything
// that is not well-formed UTF-8 (overlong forms, surrogates, beyond U+10FFFF,
// cut short).
struct Read {
  std::uint32_t cp;
  std::size_t length;
};
Read ReadUtf8(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t extra;
  std::uint32_t cp, min;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + extra >= s.size()) return {0, 0};
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0, 0};
    cp = cp << 6 | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, extra + 1};
}

}  // namespace

void AppendUtf8(std::string_view gbk, std::string& out) {
  std::size_t i = 0;
  while (i < gbk.size()) {
    // Runs of ASCII are copied as they are.
    std::size_t run = i;
    while (run < gbk.size() && static_cast<unsigned char>(gbk[run]) < 0x80) ++run;
    out.append(gbk.substr(i, run - i));
    i = run;
    if (i == gbk.size()) break;
    const Decoded d = DecodeOne(gbk, i);
    if (d.length == 0) {
      // One offending byte replaced; what follows it is read afresh.
      out.append(kReplacement);
      ++i;
    } else {
      AppendCodePoint(d.cp, out);
      i += d.length;
    }
  }
}

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 2);
  AppendUtf8(gbk, out);
  return out;
}

bool AppendGbk(std::string_view utf8, std::string& out) {
  const auto& table = EncodeTable();
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Read r = ReadUtf8(utf8, i);
    if (r.length == 0 || r.cp > 0xFFFF) return false;
    if (r.cp < 0x80) {
      out.push_back(static_cast<char>(r.cp));
    } else {
      const std::uint16_t form = table[r.cp];
      if (form == 0) return false;
      if (form > 0xFF) out.push_back(static_cast<char>(form >> 8));
      out.push_back(static_cast<char>(form & 0xFF));
    }
    i += r.length;
  }
  return true;
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  if (!AppendGbk(utf8, out)) return std::nullopt;
  return out;
}

bool IsValidGbk(std::string_view gbk) {
  for (std::size_t i = 0; i < gbk.size();) {
    const Decoded d = DecodeOne(gbk, i);
    if (d.length == 0) return false;
    i += d.length;
  }
  return true;
}

}  // namespace nalvex::gbk
