// Refinement reader on arbitrary result pages.
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "scrape/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nalvex;
  const std::string_view text = fuzz::AsText(data, size);
  std::vector<std::string> pieces = {"stale"};
  ReadRefinementsFromText(text, pieces);
  // Every piece is "_c-" and an identifier without '_', cut out of the page.
  for (const auto& p : pieces) {
    fuzz::Check(p.size() >= 3 && p.compare(0, 3, "_c-") == 0);
    fuzz::Check(p.find('_', 3) == std::string::npos);
    fuzz::Check(text.find(p) != std::string_view::npos);
  }
  fuzz::BytesSource web(text);
  std::vector<std::string> fetched = {"stale"};
  fuzz::Check(ReadRefinements(web, "http://dir.test/k-a_p-1_n-y.html", fetched) == 1);
  // The fetched page ends at its first NUL: the same list, or none when the
  // list was cut off.
  if (text.find('\0') == std::string_view::npos)
    fuzz::Check(fetched == pieces);
  else
    fuzz::Check(fetched == pieces || fetched.empty());
  return 0;
}
