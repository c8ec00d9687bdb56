// Listing entry parser on arbitrary result pages.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "core/gbk.h"
#include "scrape/markup.h"
#include "scrape/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nalvex;
  using namespace nalvex::gbk_literals;
  const std::string_view text = fuzz::AsText(data, size);
  std::vector<ListingEntry> entries;
  ParseListingText(text, "127.0.0.1:8080", entries);

  // At most one entry per company name marker; every entry has a known kind
  // and a URL without a quote.
  std::size_t names = 0;
  for (auto at = text.find("class=\"l\">"_gbk); at != std::string_view::npos;
       at = text.find("class=\"l\">"_gbk, at + 1))
    ++names;
  fuzz::Check(entries.size() <= names);
  for (const auto& e : entries) {
    fuzz::Check(e.kind == CompanySite || e.kind == DetailPage || e.kind == Unverified);
    fuzz::Check(e.contactUrl.find('"') == std::string::npos);
    if (e.kind == DetailPage)
      fuzz::Check(e.contactUrl.find("http://127.0.0.1:8080/company/detail") != std::string::npos);
  }

  fuzz::BytesSource web(text);
  std::vector<ListingEntry> fetched(1);
  fuzz::Check(ParseListingPage(web, "http://dir.test/p", "127.0.0.1:8080", fetched) == 1);
  fuzz::Check(fetched.size() >= 1 && fetched[0] == ListingEntry{});

  // The marker searches give what string_view's find and rfind give, from
  // anywhere, close by or far off; a marker taken from the bytes themselves
  // as well as the parsers' own.
  const std::string_view own = text.substr(size / 3, std::min<std::size_t>(size - size / 3, 1 + size % 7));
  for (const std::string_view m : {std::string_view("class=\"l\">"_gbk), std::string_view("联系方式</a>"_gbk),
                                   std::string_view("<a href=\""), std::string_view(">"), own}) {
    for (const std::size_t from : {std::size_t{0}, size / 2, size > 300 ? size - 300 : std::size_t{1}, size + 1})
      for (const std::size_t near : {std::size_t{0}, std::size_t{1}, kNearMarker})
        fuzz::Check(FindMarker(text, m, from, near) == (m.empty() ? std::string_view::npos : text.find(m, from)));
    for (const std::size_t before : {std::string_view::npos, size / 2, std::size_t{0}})
      fuzz::Check(FindMarkerBefore(text, m, before) == (m.empty() ? std::string_view::npos : text.rfind(m, before)));
  }

  // The helpers on their own.
  std::string out = "untouched";
  if (!FindContactLink(text, out)) fuzz::Check(out == "untouched");
  out = "untouched";
  if (!AnchorText(text, out)) fuzz::Check(out == "untouched");
  return 0;
}
