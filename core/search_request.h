// A search as the user asks for it, and the result-page URLs it leads to.
//
// Plain values: the engine, the parsers' callers, the stores and the job
// tables all use them without depending on the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nalvex {

// Which result-page URL form a request uses; it follows from which of
// province and city are empty.
enum class SearchForm {
  Keyword,   // no province: the whole directory
  Province,  // a province, no city
  City,      // a province and one of its cities
};

struct SearchRequest {
  std::string keyword;   // GBK bytes, as typed; never empty in a search
  std::string province;  // GBK name from the region catalogue; empty: all provinces
  std::string city;      // GBK name; empty: all cities. Ignored without a province.

  SearchForm Form() const {
    if (province.empty()) return SearchForm::Keyword;
    return city.empty() ? SearchForm::Province : SearchForm::City;
  }

  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

// Percent-encodes bytes: blank -> '+', A-Z a-z 0-9 - . _ unchanged, every
// other byte "%XX" in upper-case hex.
std::string UrlEncode(std::string_view bytes);

// The URL of page n (from 1) of a refinement ("" for the unrefined search,
// else a piece such as "_c-101") of request, on the directory whose search
// host is searchBase ("http://host[:port]", no trailing '/'):
//   searchBase + "/company/k-" + K + "_p-" + n + refinement + suffix
// where K is the encoded keyword, F the fixed piece of flags and page size
// every result-page URL carries (ResultPageUrlShape().fixed), and the suffix
// depends on the form:
//   Keyword   F + "_n-y.html"
//   Province  F + "_province-" + P + "_n-y.html"
//   City      "_city-" + C + F + "_province-" + P + "_n-y.html"
// (P, C the encoded province and city). The only builder of result-page URLs.
std::string ResultPageUrl(std::string_view searchBase, const SearchRequest& request, std::int64_t page,
                          std::string_view refinement = {});

// The pieces result-page URLs are made of, for what must read them back (the
// sample directory answers these URLs and links its pages with them).
struct ResultPageUrlPieces {
  std::string_view keywordPath;  // "/company/k-"
  std::string_view page;         // "_p-"
  std::string_view fixed;        // flags and page size
  std::string_view province;     // "_province-"
  std::string_view city;         // "_city-"
  std::string_view tail;         // "_n-y.html"
};
const ResultPageUrlPieces& ResultPageUrlShape();

}  // namespace nalvex
