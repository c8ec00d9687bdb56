// Markup text helpers shared by every page parser.
//
// Pages are never parsed into a tree: values are cut out of the GBK bytes
// between literal markers, compared byte for byte. The parsers walk a page by
// keeping a working view of it and, after an extraction they consume,
// replacing the view by its bytes from endPos on. Views make that step O(1),
// so walking a whole page costs O(page).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nalvex {

// Finds the first startMarker in source (always searching from index 0) and
// its matching endMarker: every further startMarker met before an endMarker
// needs one more endMarker (non-overlapping count). On success sets text to
// the bytes between them and endPos to the index just behind the matching
// endMarker, and returns true. On failure (an empty argument, no start, no
// matching end) returns false and touches neither output.
bool ExtractBetween(std::string_view source, std::string_view startMarker, std::string_view endMarker,
                    std::string& text, std::size_t& endPos);
// The same, giving text as a view into source (no copy).
bool ExtractBetween(std::string_view source, std::string_view startMarker, std::string_view endMarker,
                    std::string_view& text, std::size_t& endPos);

// The first marker in text starting at or after from; npos when there is
// none (or marker is empty). What string_view::find gives, faster on pages:
// beyond the first `near` bytes (looked at one by one, cheap for a marker
// close by) it skips through the text on pairs of bytes (memmem) instead of
// stopping at every byte equal to the marker's first. near 0: a marker
// expected a long way off.
constexpr std::size_t kNearMarker = 256;
std::size_t FindMarker(std::string_view text, std::string_view marker, std::size_t from = 0,
                       std::size_t near = kNearMarker);
// The last marker in text starting at or before `before` (clamped to the
// text); npos when there is none. What string_view::rfind gives.
std::size_t FindMarkerBefore(std::string_view text, std::string_view marker, std::size_t before);

// Removes every line feed, tab, carriage return and space, wherever it is.
void RemoveBlanks(std::string& text);

// Removes every "&nbsp;" (lower case) in one left-to-right pass; bytes that
// meet only after a deletion are not scanned again.
void RemoveNbsp(std::string& text);

// Finds the first window of 11 ASCII digits starting with '1'. On success
// sets number to it and returns true; otherwise leaves number untouched.
bool FindMobileNumber(std::string_view text, std::string& number);

// The text of a fetched body: its bytes up to the first NUL.
inline std::string_view TextUpToNul(std::string_view body) { return body.substr(0, body.find('\0')); }

}  // namespace nalvex
