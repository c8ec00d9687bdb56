// The mainland numbers read by our own table against libphonenumber's own
// answers: on every phone field of the sample directory's records and on a
// table of odd cases, the export's reading (E164Phone, IsValidMainlandMobile)
// equals the library's, and the table settles the usual shapes by itself.
#include "export/cn_numbers.h"

#include <gtest/gtest.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <string>
#include <vector>

#include "core/gbk.h"
#include "export/cell_text.h"
#include "tools/directory_model.h"

namespace nalvex {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

struct LibraryReading {
  std::string e164;     // the first valid number, or empty
  bool mobile = false;  // any valid number is a mainland mobile
};

// What the library alone makes of a text, as the export asks it: the text
// parsed as one number, else every valid number the matcher finds in it.
LibraryReading Library(const std::string& gbkText) {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  LibraryReading reading;
  auto take = [&](const PhoneNumber& number) {
    std::string e164;
    util.Format(number, PhoneNumberUtil::E164, &e164);
    if (reading.e164.empty()) reading.e164 = e164;
    const auto type = util.GetNumberType(number);
    reading.mobile |= (type == PhoneNumberUtil::MOBILE || type == PhoneNumberUtil::FIXED_LINE_OR_MOBILE) &&
                      number.country_code() == 86;
  };
  const std::string utf8 = gbk::GbkToUtf8(gbkText);
  PhoneNumber number;
  if (utf8.find_first_not_of("0123456789 +-().") == std::string::npos &&
      util.Parse(utf8, "CN", &number) == PhoneNumberUtil::NO_PARSING_ERROR && util.IsValidNumber(number)) {
    take(number);
    return reading;
  }
  PhoneNumberMatcher matcher(util, utf8, "CN", PhoneNumberMatcher::VALID, 16);
  PhoneNumberMatch match;
  while (matcher.HasNext() && matcher.Next(&match)) take(match.number());
  return reading;
}

// The export's reading equals the library's; returns whether our own table
// settled it.
bool Compare(const std::string& gbkText) {
  const LibraryReading library = Library(gbkText);
  EXPECT_EQ(E164Phone(gbkText), library.e164) << gbk::GbkToUtf8(gbkText);
  EXPECT_EQ(IsValidMainlandMobile(gbkText), library.mobile) << gbk::GbkToUtf8(gbkText);
  const std::optional<CnNumber> own = ReadCnNumber(gbkText);
  if (own) {
    EXPECT_EQ(own->e164, library.e164) << gbk::GbkToUtf8(gbkText);
    EXPECT_EQ(own->mobile, library.mobile) << gbk::GbkToUtf8(gbkText);
  }
  return own.has_value();
}

TEST(CnNumbersTest, OddCasesReadAsTheLibraryReadsThem) {
  struct Case {
    const char* text;
    bool ours;  // settled by the table (else by the library)
  };
  const Case cases[] = {
      // The usual shapes.
      {"13912345678", true},
      {"139 1234 5678", true},
      {"139-1234-5678", true},
      {"0571-88886666", true},
      {"057188886666", true},
      {"(0571)88886666", true},
      {"(0571) 8888-6667", true},
      {"010-12345678", true},
      {"021 5466 1234", true},
      {"0998-7896129", true},
      {"86-571-88886666", true},
      {"86-0571-88886666", true},
      {"+86 571 8888 6666", true},
      {"+86 139 1234 5678", true},
      {"+86-13912345678", true},
      {"+86 (571) 88886666", true},
      {"+86 0571 88886666", true},
      {"8613912345678", true},
      {"  13912345678  ", true},
      {"19912345678", true},
      {"16612345678", true},
      // Odd ones: the library decides.
      {"0998-78961292", false},   // eight digits where the area has seven
      {"0643-28897534", false},   // no such area code
      {"12345", false},
      {"", false},
      {"-", false},
      {"—", false},
      {"0571-88886666-123", false},  // an extension
      {"0571-88886666 13912345678", false},
      {"电话：0571-88886666", false},
      {"０５７１－８８８８６６６６", false},  // full-width
      {"+852 2123 4567", false},
      {"+886 2 2345 6789", false},
      {"+1 650 253 0000", false},
      {"1391234567", false},        // a digit short
      {"139123456789", false},      // a digit long
      {"013912345678", true},  // the library reads it as the mobile after a trunk prefix
      {"17951 13912345678", false},  // a carrier prefix
      {"14612345678", false},
      {"10086", false},
      {"400-800-8888", false},
      {"95555", false},
      {"(0571", false},
      {"0571)88886666", false},
      {"(0571)(8888)6666", false},
      {"-0571-88886666", false},
      {"0571-88886666-", true},
      {"++8613912345678", false},
      {"86 86 13912345678", false},
      {"00861391234567", false},
      {"0086 139 1234 5678", false},
      {"1e5", false},
      {"0.50", false},
      {"2005-03-01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string gbk = *gbk::Utf8ToGbk(c.text);
    EXPECT_EQ(Compare(gbk), c.ours);
  }
}

TEST(CnNumbersTest, TheSampleDirectorysNumbersReadAsTheLibraryReadsThemMostlyByTheTable) {
  sample::Directory directory(7, 300, "127.0.0.1:1");
  int fields = 0, ours = 0, mainland = 0, mainlandOurs = 0;
  for (const char* keyword : {"手机", "机床", "轴承"}) {
    const sample::Search search = directory.MakeSearch({*gbk::Utf8ToGbk(keyword), "", ""});
    for (const ContactRecord& r : directory.Records(search)) {
      for (const std::string* field : {&r.mobile, &r.tel, &r.fax}) {
        if (field->empty()) continue;
        ++fields;
        const bool settled = Compare(*field);
        ours += settled;
        const bool looksMainland = (*field)[0] == '0' || (*field)[0] == '1' || field->rfind("86-", 0) == 0;
        mainland += looksMainland;
        mainlandOurs += looksMainland && settled;
      }
    }
  }
  EXPECT_GT(fields, 2000);
  EXPECT_GT(ours, fields * 9 / 10) << ours << " of " << fields;
  EXPECT_GT(mainland, fields * 9 / 10);
  // A few area codes whose local numbers the library tells apart deep
  // inside (0851, 0898) go to the library.
  EXPECT_GT(mainlandOurs, mainland * 95 / 100) << mainlandOurs << " of " << mainland;
}

}  // namespace
}  // namespace nalvex
