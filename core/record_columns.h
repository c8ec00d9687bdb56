// The columns a contact record shows as: the window's result list and every
// export (titles and cells) are drawn from this one table, in its order.
// The telephone is stored but is not one of them.
#pragma once

#include <array>
#include <string_view>

#include "core/gbk.h"
#include "core/records.h"

namespace nalvex {

struct RecordColumn {
  std::string_view title;  // GBK
  int listWidth;           // the window's list column, in pixels
  // The cell's text (GBK): the record's own field, or for the sex "男" (sex
  // 1) or "女" (any other value), and nothing for a record without a
  // contact person (blank or empty), whose sex the directory never gave.
  std::string_view (*text)(const ContactRecord&);
  // The text is the directory's, as harvested (an export makes it safe for
  // spreadsheets); false: the program's own words.
  bool harvested;
};

namespace record_columns_detail {
using namespace gbk_literals;
inline constexpr std::string_view kMale = "男"_gbk;
inline constexpr std::string_view kFemale = "女"_gbk;

inline constexpr std::array<RecordColumn, 9> kColumns = {{
    {"公司"_gbk, 200, [](const ContactRecord& r) -> std::string_view { return r.company; }, true},
    {"手机号码"_gbk, 100, [](const ContactRecord& r) -> std::string_view { return r.mobile; }, true},
    {"姓名"_gbk, 100, [](const ContactRecord& r) -> std::string_view { return r.person; }, true},
    {"性别"_gbk, 100,
     [](const ContactRecord& r) -> std::string_view {
       if (r.person.find_first_not_of(" \t\r\n") == std::string::npos) return {};
       return r.sex == 1 ? kMale : kFemale;
     },
     false},
    {"职位"_gbk, 100, [](const ContactRecord& r) -> std::string_view { return r.job; }, true},
    {"传真"_gbk, 100, [](const ContactRecord& r) -> std::string_view { return r.fax; }, true},
    {"注册资金"_gbk, 100, [](const ContactRecord& r) -> std::string_view { return r.capital; }, true},
    {"注册时间"_gbk, 100, [](const ContactRecord& r) -> std::string_view { return r.regTime; }, true},
    {"地址"_gbk, 200, [](const ContactRecord& r) -> std::string_view { return r.address; }, true},
}};
}  // namespace record_columns_detail

inline constexpr const std::array<RecordColumn, 9>& kRecordColumns = record_columns_detail::kColumns;

}  // namespace nalvex
