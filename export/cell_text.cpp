#include "export/cell_text.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <optional>
#include <unordered_map>
#include <vector>

#include "core/gbk.h"
#include "export/cn_numbers.h"

namespace nalvex {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

constexpr char kRegion[] = "CN";
constexpr int kMainland = 86;

struct Found {
  std::string e164;
  bool mobile = false;
};

// Every valid number of text in the order written. The matcher finds
// numbers inside free text ("电话：0571-88886666 / 13912345678"); its
// bound on tries keeps a long garbage field cheap.
std::vector<Found> FindNumbers(std::string_view gbkText) {
  std::vector<Found> found;
  if (gbkText.find_first_of("0123456789\xA3") == std::string_view::npos) return found;  // no digit at all
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  auto add = [&](const PhoneNumber& number) {
    Found f;
    util.Format(number, PhoneNumberUtil::E164, &f.e164);
    const PhoneNumberUtil::PhoneNumberType type = util.GetNumberType(number);
    // A mobile abroad is still a valid number, but not a mainland mobile.
    f.mobile = (type == PhoneNumberUtil::MOBILE || type == PhoneNumberUtil::FIXED_LINE_OR_MOBILE) &&
               number.country_code() == kMainland;
    found.push_back(std::move(f));
  };
  // The usual field is one number and nothing else: parsed directly, which
  // costs a third less than the matcher (both are regular expressions in
  // the library). Two numbers written in such a field parse as one too long
  // to be valid and go to the matcher.
  if (gbkText.find_first_not_of("0123456789 +-().") == std::string_view::npos) {
    PhoneNumber number;
    if (util.Parse(std::string(gbkText), kRegion, &number) == PhoneNumberUtil::NO_PARSING_ERROR &&
        util.IsValidNumber(number)) {
      add(number);
      return found;
    }
  }
  PhoneNumberMatcher matcher(util, gbk::GbkToUtf8(gbkText), kRegion, PhoneNumberMatcher::VALID, 16);
  PhoneNumberMatch match;
  while (matcher.HasNext() && matcher.Next(&match)) add(match.number());
  return found;
}

// FindNumbers through a small per-thread memory for what goes to the
// library: it takes tens of microseconds a number (ICU regular
// expressions), and the same numbers recur in an export (a fax equal to the
// telephone, one switchboard for many listings).
std::vector<Found> Numbers(std::string_view gbkText) {
  // What the table settles (export/cn_numbers.h) is read without the
  // library, in a fraction of a microsecond.
  if (std::optional<CnNumber> own = ReadCnNumber(gbkText)) return {Found{std::move(own->e164), own->mobile}};
  thread_local std::unordered_map<std::string, std::vector<Found>> memory;
  constexpr std::size_t kRemembered = 4096;
  std::string key(gbkText);
  auto it = memory.find(key);
  if (it != memory.end()) return it->second;
  if (memory.size() >= kRemembered) memory.clear();
  return memory.emplace(std::move(key), FindNumbers(gbkText)).first->second;
}

}  // namespace

bool LooksLikeFormula(std::string_view cell) {
  if (cell.empty()) return false;
  const char first = cell[0];
  if (first == '=' || first == '@' || first == '\t' || first == '\r') return true;
  if (first != '+' && first != '-') return false;
  if (cell.size() == 1) return false;
  if (!IsDigit(cell[1]) && !IsBlank(cell[1])) return true;
  // A sign and a number: harmless while the rest is number-like; a letter,
  // '|', '!', quotes and the like after it make a formula again, and so does
  // a second '+' (a sum: "+1+1" shows 2), or after a leading '-' any later
  // sign ("-2+3", "-1-1"). A phone number has one leading '+' and dashes.
  for (char c : cell.substr(2)) {
    if (!IsDigit(c) && !IsBlank(c) && std::string_view("+-()./").find(c) == std::string_view::npos)
      return true;
    if (c == '+' || (first == '-' && c == '-')) return true;
  }
  return false;
}

std::string FormulaSafe(std::string_view cell) {
  if (!LooksLikeFormula(cell)) return std::string(cell);
  std::string safe;
  safe.reserve(cell.size() + 1);
  safe += '\'';
  safe += cell;
  return safe;
}

std::string E164Phone(std::string_view gbkText) {
  std::vector<Found> found = Numbers(gbkText);
  return found.empty() ? std::string() : std::move(found.front().e164);
}

bool IsValidMainlandMobile(std::string_view gbkText) {
  for (const Found& f : Numbers(gbkText))
    if (f.mobile) return true;
  return false;
}

StandardPhones StandardizePhones(const ContactRecord& record) {
  StandardPhones phones;
  // Copies: the memory behind Numbers may be cleared by the next call.
  const std::vector<Found> mobiles = Numbers(record.mobile);
  const std::vector<Found> tels = Numbers(record.tel);
  const Found* takenFromTel = nullptr;
  for (const Found& f : mobiles)
    if (f.mobile) {
      phones.mobile = f.e164;
      break;
    }
  if (phones.mobile.empty())
    for (const Found& f : tels)
      if (f.mobile) {
        phones.mobile = f.e164;
        takenFromTel = &f;
        break;
      }
  for (const Found& f : tels)
    if (&f != takenFromTel) {
      phones.tel = f.e164;
      break;
    }
  if (phones.tel.empty())
    for (const Found& f : mobiles)
      if (!f.mobile) {
        phones.tel = f.e164;
        break;
      }
  phones.fax = E164Phone(record.fax);
  return phones;
}

}  // namespace nalvex
