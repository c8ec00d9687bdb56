// Placeholder until the parsers land.
#include "scrape/parsers.h"

namespace nalvex {
int ReadRefinements(PageSource&, std::string_view, std::string_view, std::vector<std::string>& r) { r.clear(); return 0; }
void ReadRefinementsFromText(std::string_view, std::vector<std::string>& r) { r.clear(); }
int ReadPageCount(PageSource&, std::string_view, std::string_view, std::string_view, std::int32_t&) { return 0; }
int ReadPageCountFromText(std::string_view, std::int32_t&) { return 0; }
int ParseListingPage(PageSource&, const std::string&, std::string_view, std::vector<ListingEntry>&) { return 0; }
void ParseListingText(std::string_view, std::string_view, std::vector<ListingEntry>&) {}
bool FindContactLink(std::string_view, std::string&) { return false; }
bool AnchorText(std::string_view, std::string&) { return false; }
int ParseContactPage(ListingEntry&, PageSource&, ContactRecord&) { return 0; }
int ReadContactText(std::string_view, std::int32_t, ContactRecord&) { return 0; }
}  // namespace nalvex
