/*
 * Cuts values out of page bytes and tidies the extracted text, by literal byte search alone. The
 * view form of ExtractBetween does the matching and the string form copies its result. The
 * functions share no state, so they can be called in any order.
 */
#include "scrape/markup.h"

#include <algorithm>

namespace nalvex {

namespace {

// Non-overlapping occurrences of needle wholly inside hay.
std::size_t CountOccurrences(std::string_view hay, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos;
       at = hay.find(needle, at + needle.size()))
    ++count;
  return count;
}

}  // namespace

bool ExtractBetween(std::string_view source, std::string_view startMarker, std::string_view endMarker,
                    std::string_view& text, std::size_t& endPos) {
  // An empty startMarker would keep CountOccurrences from ever advancing.
  if (source.empty() || startMarker.empty() || endMarker.empty()) return false;
  const std::size_t start = source.find(startMarker);
  if (start == std::string_view::npos) return false;
  const std::size_t contentStart = start + startMarker.size();
  std::size_t depth = 1;
  std::size_t cursor = contentStart;
  for (;;) {
    const std::size_t e = source.find(endMarker, cursor);
    if (e == std::string_view::npos) return false;
    // With "(" and ")" on "(a(b)c)", the gap "a(b" raises depth to 2 and the first ")" lowers it
    // to 1; the second gives "a(b)c" and endPos 7.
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
