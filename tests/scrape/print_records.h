// Readable test failure messages for the two company records (GBK texts
// shown as UTF-8).
#pragma once

#include <ostream>

#include "core/gbk.h"
#include "core/records.h"

namespace nalvex {
// Overloads that write a listing entry or a contact record as one line of name=value pairs;
// GoogleTest finds them by argument-dependent lookup because they sit in the records' namespace.
// GBK texts pass through GbkToUtf8 so that a failure reads properly; kind, sex and the contact URL
// go out as stored.
inline void PrintTo(const ListingEntry& e, std::ostream* os) {
  *os << "{company=" << gbk::GbkToUtf8(e.company) << " kind=" << e.kind << " url=" << e.contactUrl
      << " capital=" << gbk::GbkToUtf8(e.capital) << " regTime=" << gbk::GbkToUtf8(e.regTime) << "}";
}
inline void PrintTo(const ContactRecord& r, std::ostream* os) {
  *os << "{company=" << gbk::GbkToUtf8(r.company) << " address=" << gbk::GbkToUtf8(r.address)
      << " person=" << gbk::GbkToUtf8(r.person) << " sex=" << r.sex << " job=" << gbk::GbkToUtf8(r.job)
      << " tel=" << gbk::GbkToUtf8(r.tel) << " mobile=" << gbk::GbkToUtf8(r.mobile)
      << " fax=" << gbk::GbkToUtf8(r.fax) << " capital=" << gbk::GbkToUtf8(r.capital)
      << " regTime=" << gbk::GbkToUtf8(r.regTime) << "}";
}
}  // namespace nalvex
