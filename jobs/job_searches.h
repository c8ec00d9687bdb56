// The searches of a job, for the window's new-job dialog and nalvex-cli
// alike: keywords from a keywords file, regions from the catalogue, their
// product in order, and the comparison with a job of the same name already
// in the store.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/region_catalogue.h"
#include "core/search_request.h"

namespace nalvex {

// The bounds of a keywords file: its size and the length of one line. A
// file past them (a device such as /dev/zero, a file that is not a list)
// is refused before more of it is read.
inline constexpr std::size_t kKeywordsFileMaxBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kKeywordLineMaxBytes = 1024;

// The keywords of a keywords file (UTF-8, one a line; blank lines and lines
// whose first non-blank character is '#' are skipped; blanks around a
// keyword and a CR at a line's end are dropped; a UTF-8 BOM is ignored).
// nullopt with error (UTF-8) when the file cannot be read, is larger than
// its bounds, or holds a line that is not UTF-8 (named with its number and
// a hint at the encoding it seems to be in) or a control character.
std::optional<std::vector<std::string>> ReadKeywordsFile(const std::string& path, std::string& error);

// Where the searches of a job look.
struct RegionChoice {
  std::vector<std::string> provinces;  // UTF-8 names as typed; empty: the keyword form
  std::string city;                    // UTF-8; one city of every province named
  bool eachCity = false;               // every city of each province, in catalogue order
};

// A place a search looks in (GBK names as the catalogue spells them):
// both empty, the whole country; city empty, the whole province.
struct Place {
  std::string province;
  std::string city;
};

// Every keyword × every place, keywords outermost, places in the order
// given; the whole country when places is empty. The one rule by which a
// job's searches are made.
std::vector<SearchRequest> CrossSearches(const std::vector<std::string>& keywords, const std::vector<Place>& places);

// Every keyword (GBK) × every region, keywords outermost, regions in the
// order given (cities in catalogue order), region names as the catalogue
// spells them (GBK). false with error (UTF-8, for the user: unknown names,
// with suggestions) when a region is not in the catalogue.
bool BuildSearches(const std::vector<std::string>& keywords, const RegionChoice& regions,
                   const std::vector<Province>& catalogue, std::vector<SearchRequest>& searches,
                   std::string& error);

// How wanted differs from a job's searches, for the refusal (UTF-8): empty
// when they are the same, in the same order.
std::string DescribeDifference(const std::vector<SearchRequest>& existing,
                               const std::vector<SearchRequest>& wanted);

// A search as the user reads it: "关键字 K，省份 P，城市 C" (UTF-8).
std::string SearchText(const SearchRequest& search);

}  // namespace nalvex
