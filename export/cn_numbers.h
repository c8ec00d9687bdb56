// Mainland numbers read by our own small rules, without the phone library:
// the shapes in which nearly every harvested number is written (a mobile,
// or a landline with its area code and trunk prefix, either one perhaps
// after 86 or +86) and whose validity the table data/cn_numbers.txt settles
// (taken from libphonenumber's metadata by export/cn_number_table_main.cpp).
// Whatever the table does not cover is left to the library; what it covers
// reads exactly as the library reads it (tests compare the two).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nalvex {

struct CnNumber {
  std::string e164;     // "+8657188886666"
  bool mobile = false;  // a mainland mobile number
};

// The one number text holds when text is a single number in a covered
// shape: ASCII digits with blanks and '-' between them, the area code
// perhaps in parentheses, perhaps a leading '+'. nullopt when text is
// anything else or its number is not covered (invalid, or unusual): then
// the library decides.
std::optional<CnNumber> ReadCnNumber(std::string_view text);

}  // namespace nalvex
