// Page-count reader on arbitrary result pages, checked against strtoll.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "core/gbk.h"
#include "fuzz/fuzz_common.h"
#include "scrape/markup.h"
#include "scrape/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nalvex;
  using namespace nalvex::gbk_literals;
  const std::string_view text = fuzz::AsText(data, size);
  std::int32_t count = -12345;
  const int result = ReadPageCountFromText(text, count);

  std::string block;
  std::size_t end = 0;
  const bool found = ExtractBetween(text, "class=\"total-page\">共<b>"_gbk, "</b>页"_gbk, block, end);
  fuzz::Check(result == (found ? 1 : 0));
  if (!found) {
    fuzz::Check(count == -12345);
  } else {
    // The reference reading: strtoll up to the first NUL (it saturates),
    // clamped to the 32-bit range.
    const std::string upToNul(block.c_str());
    long long expected = std::strtoll(upToNul.c_str(), nullptr, 10);
    if (expected > INT_MAX) expected = INT_MAX;
    if (expected < INT_MIN) expected = INT_MIN;
    // A NUL inside the block ends the digits for both readings.
    fuzz::Check(count == expected);
  }

  fuzz::BytesSource web(text);
  std::int32_t fetched = -12345;
  const int fetchedResult = ReadPageCount(web, "http://dir.test/k-a_p-1_c-1_n-y.html", fetched);
  fuzz::Check(fetchedResult == 0 || fetchedResult == 1);
  if (fetchedResult == 0) fuzz::Check(fetched == -12345);
  return 0;
}
