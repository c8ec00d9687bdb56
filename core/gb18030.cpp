#include "core/gb18030.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace nalvex::gb18030 {

namespace {

struct Run {
  std::uint32_t cp;
  std::uint32_t index;
  std::uint32_t length;
};

constexpr Run kRuns[] = {
#include "core/gb18030_ranges.inc"
};

// Beyond the BMP the four-byte forms follow the code points from 0x90308130 on.
constexpr std::uint32_t kSupplementaryIndex = 189000;

void AppendIndex(std::uint32_t index, std::string& out) {
  const std::uint32_t b4 = index % 10, b3 = index / 10 % 126, b2 = index / 1260 % 10, b1 = index / 12600;
  out += static_cast<char>(0x81 + b1);
  out += static_cast<char>(0x30 + b2);
  out += static_cast<char>(0x81 + b3);
  out += static_cast<char>(0x30 + b4);
}

}  // namespace

bool AppendFourByte(char32_t cp, std::string& out) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    AppendIndex(kSupplementaryIndex + (cp - 0x10000), out);
    return true;
  }
  const auto* run = std::upper_bound(std::begin(kRuns), std::end(kRuns), static_cast<std::uint32_t>(cp),
                                     [](std::uint32_t c, const Run& r) { return c < r.cp; });
  if (run == std::begin(kRuns)) return false;
  --run;
  if (cp >= run->cp + run->length) return false;
  AppendIndex(run->index + (cp - run->cp), out);
  return true;
}

std::optional<char32_t> DecodeFourByte(std::string_view t) {
  if (t.size() < 4) return std::nullopt;
  const auto b1 = static_cast<unsigned char>(t[0]), b2 = static_cast<unsigned char>(t[1]),
             b3 = static_cast<unsigned char>(t[2]), b4 = static_cast<unsigned char>(t[3]);
  if (b1 < 0x81 || b1 > 0xFE || b2 < 0x30 || b2 > 0x39 || b3 < 0x81 || b3 > 0xFE || b4 < 0x30 || b4 > 0x39)
    return std::nullopt;
  const std::uint32_t index = (((b1 - 0x81u) * 10 + (b2 - 0x30u)) * 126 + (b3 - 0x81u)) * 10 + (b4 - 0x30u);
  if (index >= kSupplementaryIndex) {
    const std::uint32_t cp = 0x10000 + (index - kSupplementaryIndex);
    return cp <= 0x10FFFF ? std::optional<char32_t>(cp) : std::nullopt;
  }
  for (const Run& r : kRuns)
    if (index >= r.index && index < r.index + r.length) return static_cast<char32_t>(r.cp + (index - r.index));
  return std::nullopt;
}

bool HasFourByteForms(std::string_view gbk) {
  for (std::size_t i = 0; i < gbk.size();) {
    const auto b = static_cast<unsigned char>(gbk[i]);
    if (b < 0x81 || b == 0xFF) {
      ++i;
      continue;
    }
    if (DecodeFourByte(gbk.substr(i))) return true;
    i += 2;
  }
  return false;
}

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace nalvex::gb18030
