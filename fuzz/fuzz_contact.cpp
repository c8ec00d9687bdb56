// Contact page parser on arbitrary pages, in the layout NALVEX_FUZZ_KIND
// names (0 company site, 1 detail page, 2 unverified); scripts/fuzz builds
// one target per layout from this file.
#include <string>

#include "fuzz/fuzz_common.h"
#include "scrape/markup.h"
#include "scrape/parsers.h"

#ifndef NALVEX_FUZZ_KIND
#error "define NALVEX_FUZZ_KIND as the layout to fuzz"
#endif

namespace {
constexpr std::int32_t kKind = NALVEX_FUZZ_KIND;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nalvex;
  const std::string_view text = fuzz::AsText(data, size);
  ContactRecord record;
  const int result = ReadContactText(text, kKind, record);
  fuzz::Check(result == 1 || (result == 0 && kKind == CompanySite));
  // Every value the parser stores has lost its blanks; the sex is 1 or 0.
  for (const std::string* field :
       {&record.address, &record.person, &record.job, &record.tel, &record.mobile, &record.fax})
    fuzz::Check(!fuzz::HasBlank(*field));
  fuzz::Check(record.sex == 0 || record.sex == 1);

  // The same bytes as a contact page of an entry to clean.
  ListingEntry entry{" a b ", kKind, "http://dir.test/c", "1 0", "\t2\r\n"};
  ContactRecord fetched;
  bool labels = true;
  const int fetchedResult = ParseContactPage(entry, text, fetched, &labels);
  fuzz::Check(fetchedResult == 0 || fetchedResult == 1);
  fuzz::Check(fetched.company == "ab" && fetched.capital == "10" && fetched.regTime == "2");
  if (text.find('\0') == std::string_view::npos) {
    // A page read as a login wall (looked at as the parser reads it, with
    // "&nbsp;" gone) gives no record and shows no labels; any other page
    // gives what reading its text gives.
    std::string work(text);
    RemoveNbsp(work);
    if (result == 1 && LooksLikeLoginWall(work, record)) {
      fuzz::Check(fetchedResult == 0 && !labels);
    } else {
      fetched.company = record.company;
      fetched.capital = record.capital;
      fetched.regTime = record.regTime;
      fuzz::Check(fetchedResult == result && fetched == record);
      fuzz::Check(labels == HasContactLabels(text, kKind));
    }
  }
  return 0;
}
