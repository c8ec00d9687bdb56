// The two company records that carry one company through the pipeline.
//
// Both are plain values: every queue, list and thread holds its own copies.
// All texts are GBK bytes as cut from the directory's pages.
#pragma once

#include <cstdint>
#include <string>

namespace nalvex {

// Which contact-page layout a listing leads to.
enum ListingKind : std::int32_t {
  CompanySite = 0,  // the company's own site, anchored on "<dt>联系人：</dt>"
  DetailPage = 1,   // the directory's company-detail page, labelled values
  Unverified = 2,   // a listing marked "[外网信息未核实]", short contact block
};

// One company found on a search-result page.
struct ListingEntry {
  std::string company;              // name as listed, highlight tags removed, uncleaned
  std::int32_t kind = CompanySite;  // a ListingKind; other values are carried as they are
  std::string contactUrl;           // absolute URL of the contact page
  std::string capital;              // text of the listing's "class=\"address\">" block
  std::string regTime;              // text of the listing's "class=\"type\">" block
};

// One harvested contact. A field whose marker was not found keeps its
// initial value, so a record without a salutation reads as male.
struct ContactRecord {
  std::string company;
  std::string address;
  std::string person;
  std::int32_t sex = 1;  // 1 male; any other value is shown as female
  std::string job;
  std::string tel;  // stored in the database only, never shown or exported
  std::string mobile;
  std::string fax;
  std::string capital;
  std::string regTime;

  friend bool operator==(const ContactRecord&, const ContactRecord&) = default;
};

inline bool operator==(const ListingEntry& a, const ListingEntry& b) {
  return a.company == b.company && a.kind == b.kind && a.contactUrl == b.contactUrl &&
         a.capital == b.capital && a.regTime == b.regTime;
}

}  // namespace nalvex
