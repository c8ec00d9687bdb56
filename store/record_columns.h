// The columns of table data, where the store keeps its records (data.mdb's
// and a PostgreSQL store's alike), and which field of a record each holds:
// the one place that says so. Every statement that writes or reads a
// record names its columns with RecordColumnList and moves its values with
// ForEachRecordField, so the two cannot disagree on the order.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace nalvex {

// In the table's order. SQLite compares the names without regard to case.
inline constexpr std::array<std::string_view, 10> kRecordColumns = {
    "campany", "regtime", "cap", "addr", "person", "sex", "job", "tel", "mobile", "fax"};
// The one column holding a number (the others hold texts).
inline constexpr std::size_t kRecordSexColumn = 5;
// Each text column's width in characters, as both schemas declare it (0
// for sex): a value longer is refused by the store.
inline constexpr std::array<std::size_t, 10> kRecordColumnWidths = {255, 50, 50,  255, 50,
                                                                    0,   50, 100, 100, 100};

// "campany, regtime, ...", each name after prefix ("d." for a table named d).
inline std::string RecordColumnList(std::string_view prefix = {}) {
  std::string out;
  for (std::string_view c : kRecordColumns) {
    if (!out.empty()) out += ", ";
    out += prefix;
    out += c;
  }
  return out;
}

// Visits the fields of row (a ContactRecord, or a row type with the same
// field names) in column order: text(field) for each text, number(field)
// for sex. row may be const (to bind values) or not (to read them in).
template <typename Row, typename Text, typename Number>
void ForEachRecordField(Row& row, Text&& text, Number&& number) {
  text(row.company);
  text(row.regTime);
  text(row.capital);
  text(row.address);
  text(row.person);
  number(row.sex);
  text(row.job);
  text(row.tel);
  text(row.mobile);
  text(row.fax);
  static_assert(kRecordColumns.size() == 10 && kRecordColumns[kRecordSexColumn] == "sex",
                "ForEachRecordField visits the columns of kRecordColumns in their order");
}

// Reads row's fields from a result's columns first, first + 1, ...: text(c)
// gives column c's text as the field takes it, number(c) its number.
template <typename Row, typename Text, typename Number>
void ReadRecordFields(Row& row, int first, Text&& text, Number&& number) {
  int c = first;
  ForEachRecordField(
      row, [&](std::string& field) { field = text(c++); },
      [&](auto& field) { field = static_cast<std::remove_reference_t<decltype(field)>>(number(c++)); });
}

}  // namespace nalvex
