// Cell texts as the export writes them: guarded against being read as a
// spreadsheet formula, and phone numbers in one standard form.
#pragma once

#include <string>
#include <string_view>

#include "core/records.h"

namespace nalvex {

// True when a spreadsheet opening the exported file could take cell as a
// formula or a command: it starts with '=' or '@', a tab or a carriage
// return, or with '+' or '-' followed by something other than a digit or a
// blank. A cell starting with a sign and a digit or blank also counts when
// anything but digits, blanks and "+-()./" follows (so "-2+3+cmd|' /C
// calc'!A0" is caught), or a second '+' ("+1+1"), or after a leading '-'
// another sign ("-2+3", "-1-1"), while phone numbers such as "+86 571 8888
// 6666" and "+86-571-88886666", "-" alone and "-12.5" are not. Works on GBK and UTF-8 alike (only ASCII
// bytes decide).
bool LooksLikeFormula(std::string_view cell);

// cell with a leading apostrophe when LooksLikeFormula(cell), else cell.
std::string FormulaSafe(std::string_view cell);

// Phone numbers through libphonenumber, for region CN. Texts are GBK as
// harvested (ASCII digits, full-width digits and the usual separators
// alike). "Valid" is the library's verdict (number length and prefixes of
// the region), never a pattern of our own. Thread-safe.

// The first valid number in text, in E.164 form ("+8657188886666"); empty
// when the text holds none. A text holding two numbers ("0571-88886666
// 13912345678") gives the first one, in the order written.
std::string E164Phone(std::string_view gbkText);

// True when text holds a valid mobile number of mainland China (+86; Hong
// Kong, Macao and Taiwan numbers are not mainland). Any number in the text
// counts, not only the first.
bool IsValidMainlandMobile(std::string_view gbkText);

// The three standard phone columns of one record.
//   mobile: the first valid mobile number of the mobile field; when that has
//           none, the first valid mobile number of the telephone field (a
//           mobile number written as the telephone is a mobile).
//   tel:    the first valid number of the telephone field that the mobile
//           column did not take; when there is none, the first valid
//           non-mobile number of the mobile field (a landline written as
//           the mobile is a landline).
//   fax:    the first valid number of the fax field.
// Every value is E.164 or empty; the record itself is never changed. A
// record has a valid mainland mobile (the --mobile-only filter) exactly when
// StandardizePhones(record).mobile is not empty.
struct StandardPhones {
  std::string mobile;
  std::string tel;
  std::string fax;
  friend bool operator==(const StandardPhones&, const StandardPhones&) = default;
};
StandardPhones StandardizePhones(const ContactRecord& record);

}  // namespace nalvex
