/*
 * Looks up UTF-8 names in GBK catalogue lists and offers near misses. Each catalogue name is
 * converted to UTF-8 before it is compared. Resemblance is measured on code points, so one wrong
 * Chinese character costs one edit and not up to three bytes.
 */
#include "jobs/region_lookup.h"

#include <algorithm>
#include <cstdint>

#include "core/gbk.h"

namespace nalvex {

namespace {

// Code points of UTF-8 text; an invalid byte counts as one character.
std::u32string Characters(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte's high bits give the number of bytes that follow; a stray continuation byte
    // gets 0 and stands alone.
    std::size_t extra = b < 0x80             ? 0
                        : (b & 0xE0) == 0xC0 ? 1
                        : (b & 0xF0) == 0xE0 ? 2
                        : (b & 0xF8) == 0xF0 ? 3
                                             : 0;
    if (i + extra >= utf8.size()) extra = 0;  // cut short: the lead byte alone
    // The shifted mask keeps the lead byte's payload. For E4 B8 AD, extra is 2 and the mask 0x0F,
    // leaving 4; the two following bytes make it 0x138, then 0x4E2D.
    char32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
    for (std::size_t k = 1; k <= extra; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

std::size_t EditDistance(const std::u32string& a, const std::u32string& b) {
  // One row serves for the whole table: before it is overwritten, row[j] is the distance from the
  // first i-1 characters of a to the first j of b. `diagonal` saves the old row[j-1], which the
  // loop has already replaced.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

int FindName(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (gbk::GbkToUtf8(names[i]) == name) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> CloseMatches(const std::vector<std::string>& names, std::string_view name,
                                      std::size_t limit) {
  const std::u32string wanted = Characters(name);
  // An empty name is contained in every entry and would match them all.
  if (wanted.empty()) return {};
  struct Candidate {
    std::size_t score;
    std::size_t order;
    std::string text;
  };
  std::vector<Candidate> found;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string text = gbk::GbkToUtf8(names[i]);
    const std::u32string have = Characters(text);
    if (have.empty()) continue;
    const bool contains =
        have.find(wanted) != std::u32string::npos || wanted.find(have) != std::u32string::npos;
    const std::size_t distance = EditDistance(have, wanted);
    // Short names: one character off is close; longer ones allow a third.
    const std::size_t allowed = std::max<std::size_t>(1, std::max(have.size(), wanted.size()) / 3);
    // Containment passes at whatever distance, so a single character finds a long name. Otherwise
    // seven characters against six allow 7 / 3 = 2 edits.
    if (!contains && distance > allowed) continue;
    found.push_back({contains ? 0 : distance, i, std::move(text)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score < b.score : a.order < b.order;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < found.size() && i < limit; ++i) out.push_back(std::move(found[i].text));
  return out;
}

std::vector<std::string> ProvincesWithCity(const std::vector<Province>& provinces, std::string_view city) {
  std::vector<std::string> out;
  for (const Province& p : provinces)
    if (FindName(p.cities, city) >= 0) out.push_back(gbk::GbkToUtf8(p.name));
  return out;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += "、";
    out += n;
  }
  return out;
}

}  // namespace nalvex
