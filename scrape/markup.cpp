#include "scrape/markup.h"

#include <algorithm>
#include <cstring>

namespace nalvex {

namespace {

// Non-overlapping occurrences of needle wholly inside hay.
std::size_t CountOccurrences(std::string_view hay, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = FindMarker(hay, needle); at != std::string_view::npos;
       at = FindMarker(hay, needle, at + needle.size()))
    ++count;
  return count;
}

}  // namespace

std::size_t FindMarker(std::string_view text, std::string_view marker, std::size_t from, std::size_t near) {
  if (from > text.size() || marker.empty() || marker.size() > text.size() - from) return std::string_view::npos;
#if defined(__GLIBC__)
  // memmem sets up a table on every call (tens of nanoseconds): a marker
  // close by (the end of a value, the next label) is looked for byte by
  // byte first, and only a long way is skipped through.
  // Close by, the marker's last byte is looked for (memchr) and the marker
  // compared where it ends: the last byte of the markers is mostly '>',
  // rare in the text between tags and never a GBK trail byte, where their
  // first ('c', '<') is everywhere.
  if (near > 0) {
    const std::size_t m = marker.size();
    const char* base = text.data();
    const char* limit = base + std::min(text.size(), from + near);
    for (const char* p = base + from + m - 1; p < limit; ++p) {
      p = static_cast<const char*>(std::memchr(p, marker.back(), limit - p));
      if (p == nullptr) break;
      if (std::memcmp(p - (m - 1), marker.data(), m) == 0) return static_cast<std::size_t>(p - (m - 1) - base);
    }
    if (limit == base + text.size()) return std::string_view::npos;
    // Go on where a marker could still end beyond what was looked at.
    const auto looked = static_cast<std::size_t>(limit - base);
    if (looked > m - 1) from = std::max(from, looked - (m - 1));
  }
  const void* hit = memmem(text.data() + from, text.size() - from, marker.data(), marker.size());
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
#else
  return text.find(marker, from);
#endif
}

std::size_t FindMarkerBefore(std::string_view text, std::string_view marker, std::size_t before) {
  if (marker.empty() || marker.size() > text.size()) return std::string_view::npos;
#if defined(__GLIBC__)
  // string_view::rfind compares at every position on the way back: look
  // for the marker's first byte, and compare only there.
  std::size_t n = std::min(before, text.size() - marker.size()) + 1;  // starts [0, n) may hold it
  while (n > 0) {
    const void* hit = memrchr(text.data(), marker[0], n);
    if (hit == nullptr) return std::string_view::npos;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (text.compare(at, marker.size(), marker) == 0) return at;
    n = at;
  }
  return std::string_view::npos;
#else
  return text.rfind(marker, before);
#endif
}

bool ExtractBetween(std::string_view source, std::string_view startMarker, std::string_view endMarker,
                    std::string_view& text, std::size_t& endPos) {
  if (source.empty() || startMarker.empty() || endMarker.empty()) return false;
  const std::size_t start = FindMarker(source, startMarker);
  if (start == std::string_view::npos) return false;
  const std::size_t contentStart = start + startMarker.size();
  std::size_t depth = 1;
  std::size_t cursor = contentStart;
  for (;;) {
    const std::size_t e = FindMarker(source, endMarker, cursor);
    if (e == std::string_view::npos) return false;
    if (startMarker.size() <= e - cursor)
      depth += CountOccurrences(source.substr(cursor, e - cursor), startMarker);
    --depth;
    cursor = e + endMarker.size();
    if (depth == 0) {
      text = source.substr(contentStart, e - contentStart);
      endPos = cursor;
      return true;
    }
  }
}

bool ExtractBetween(std::string_view source, std::string_view startMarker, std::string_view endMarker,
                    std::string& text, std::size_t& endPos) {
  std::string_view view;
  if (!ExtractBetween(source, startMarker, endMarker, view, endPos)) return false;
  text.assign(view);
  return true;
}

// Safe on GBK bytes: the second byte of a two-byte character is at least 0x40, so no blank matches
// half a character.
void RemoveBlanks(std::string& text) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == '\n' || c == '\t' || c == '\r' || c == ' '; }),
             text.end());
}

void RemoveNbsp(std::string& text) {
  static constexpr std::string_view kNbsp = "&nbsp;";
  std::size_t at = text.find(kNbsp);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  // "&nb&nbsp;sp;" becomes "&nbsp;", because the search resumes in text, not in out.
  for (; at != std::string::npos; at = text.find(kNbsp, from)) {
    out.append(text, from, at - from);
    from = at + kNbsp.size();
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

bool FindMobileNumber(std::string_view text, std::string& number) {
  constexpr std::size_t kLen = 11;
  if (text.size() < kLen) return false;
  // Neighbouring digits are not checked: "9912345678901" gives "12345678901".
  for (std::size_t i = 0; i + kLen <= text.size(); ++i) {
    if (text[i] != '1') continue;
    bool digits = true;
    for (std::size_t k = 0; k < kLen && digits; ++k) digits = text[i + k] >= '0' && text[i + k] <= '9';
    if (digits) {
      number.assign(text.substr(i, kLen));
      return true;
    }
  }
  return false;
}

}  // namespace nalvex
