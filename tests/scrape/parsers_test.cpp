// The page parsers on small GBK pages under tests/data/scrape/, each named
// for the case it shows, read both from text and through a page source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "scrape/markup.h"
#include "scrape/parsers.h"
#include "tests/scrape/print_records.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Reads in binary mode so that GBK bytes, line ends and NULs reach the parser unchanged. A missing
// fixture fails the test but still returns an empty string, so the caller's own checks run on and
// may fail too.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(NALVEX_TEST_DATA) + "/scrape/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string S(std::string_view gbk) { return std::string(gbk); }

// Serves fixture files by URL; any other URL answers 404. Remembers what was
// asked for.
class FixtureDirectory : public PageSource {
 public:
  // Serving a URL a second time replaces its fixture, which lets one test change the page between
  // two calls.
  void Serve(const std::string& url, const std::string& fixture) { pages_[url] = fixture; }
  int FetchPage(std::string url, std::string& page) override {
    // Noted before the lookup, so a request that ends in 404 is recorded too. On 404 page is left
    // as it was.
    requested.push_back(url);
    auto it = pages_.find(url);
    if (it == pages_.end()) return 404;
    page = Fixture(it->second);
    return kFetchOk;
  }
  std::vector<std::string> requested;

 private:
  std::map<std::string, std::string> pages_;
};

// A search URL is prefix, page number, an optional refinement piece, then suffix: kPrefix +
// "1_c-101" + kSuffix is page one of the search narrowed by "_c-101".
const std::string kPrefix = "http://dir.test/company/k-%B8%D6%B9%DC_p-";
const std::string kSuffix = "_isCreditFlag-false_pageSize-40_n-y.html";

// ---- Refinements ----

TEST(ReadRefinements, CategoryListPages) {
  struct Case {
    std::string fixture;
    std::vector<std::string> pieces;
  } cases[] = {
      {"refinements_visible_then_hidden.html", {"_c-101", "_c-102", "_c-103"}},
      // The hidden item in front of the visible one is dropped; repeats are kept.
      {"refinements_hidden_before_visible_dropped.html", {"_c-202", "_c-203", "_c-202"}},
      {"refinements_item_without_piece_end.html", {"_c-301", "_c-304"}},
      {"refinements_only_hidden_items.html", {}},
      {"refinements_no_category_list.html", {}},
      {"refinements_list_without_c_op.html", {}},
  };
  for (const auto& c : cases) {
    // Filled beforehand so the check also shows that old pieces are replaced, even when the page
    // yields none.
    std::vector<std::string> pieces = {"stale"};
    ReadRefinementsFromText(Fixture(c.fixture), pieces);
    EXPECT_EQ(pieces, c.pieces) << c.fixture;
  }
}

TEST(ReadRefinements, FetchesPageOneOfTheUnrefinedSearch) {
  FixtureDirectory web;
  web.Serve(kPrefix + "1" + kSuffix, "refinements_visible_then_hidden.html");
  std::vector<std::string> pieces = {"stale"};
  EXPECT_EQ(ReadRefinements(web, kPrefix + "1" + kSuffix, pieces), 1);
  EXPECT_THAT(web.requested, ElementsAre(kPrefix + "1" + kSuffix));
  EXPECT_THAT(pieces, ElementsAre("_c-101", "_c-102", "_c-103"));

  // A page without a category list was still fetched.
  web.Serve(kPrefix + "1" + kSuffix, "refinements_no_category_list.html");
  // The result tells only whether the page was fetched; finding no pieces on it is not a failure.
  // The pieces from the first call are gone all the same.
  EXPECT_EQ(ReadRefinements(web, kPrefix + "1" + kSuffix, pieces), 1);
  EXPECT_THAT(pieces, IsEmpty());
}

TEST(ReadRefinements, FetchFailureLeavesAnEmptyList) {
  FixtureDirectory web;
  std::vector<std::string> pieces = {"_c-1", "_c-2"};
  // Nothing is served, so the fetch gives 404. The list is cleared even then, so a caller that
  // overlooks the 0 does not go on with pieces of an earlier search.
  EXPECT_EQ(ReadRefinements(web, kPrefix + "1" + kSuffix, pieces), 0);
  EXPECT_THAT(pieces, IsEmpty());
}

// ---- Page count ----

TEST(ReadPageCount, CountBlockPages) {
  struct Case {
    std::string fixture;
    int result;
    std::int32_t count;
  } cases[] = {
      {"page_count_12.html", 1, 12},
      {"page_count_not_a_number.html", 1, 0},
      {"page_count_missing.html", 0, -7},  // unchanged
  };
  for (const auto& c : cases) {
    // No row expects -7 from a count that was read, so it shows whether count was written. A count
    // block with unreadable text is still a block and gives 1 with a count of 0; without the block
    // the result is 0 and count keeps its value.
    std::int32_t count = -7;
    EXPECT_EQ(ReadPageCountFromText(Fixture(c.fixture), count), c.result) << c.fixture;
    EXPECT_EQ(count, c.count) << c.fixture;
  }
}

TEST(ReadPageCount, CountTextReadsLikeAtoiWithoutOverflow) {
  // Leading white space and one sign are accepted, then digits are read up to the first other
  // character: "34abc56" gives 34, while "- 3" and "+-3" give 0. Values outside 32 bits are held
  // at INT_MAX or INT_MIN, where plain atoi would be undefined.
  struct Case {
    std::string text;
    std::int32_t count;
  } cases[] = {
      {"12", 12},
      {"", 0},
      {"x3", 0},
      {" \t\r\n\v\f7", 7},
      {"+8", 8},
      {"-3", -3},
      {"- 3", 0},
      {"+-3", 0},
      {"0012", 12},
      {"34abc56", 34},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999999999", INT_MIN},
      {"\xa3\xb1\xa3\xb2", 0},  // full-width digits are not digits
  };
  for (const auto& c : cases) {
    // The text stands in a whole count block, so the result is 1 in every row, even for an empty
    // or unreadable count. Only the value differs.
    const std::string page = S("<span class=\"total-page\">共<b>"_gbk) + c.text + S("</b>页</span>"_gbk);
    std::int32_t count = -7;
    EXPECT_EQ(ReadPageCountFromText(page, count), 1) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
}

TEST(ReadPageCount, FetchesPageOneOfTheRefinement) {
  FixtureDirectory web;
  web.Serve(kPrefix + "1_c-101" + kSuffix, "page_count_12.html");
  web.Serve(kPrefix + "1_c-102" + kSuffix, "page_count_missing.html");
  std::int32_t count = 3;
  EXPECT_EQ(ReadPageCount(web, kPrefix + "1_c-101" + kSuffix, count), 1);
  EXPECT_EQ(count, 12);
  // A page without a count block and a page that was not fetched both give 0 and leave count at
  // 12, so the caller cannot tell them apart and must not take count for a fresh value.
  EXPECT_EQ(ReadPageCount(web, kPrefix + "1_c-102" + kSuffix, count), 0);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(ReadPageCount(web, kPrefix + "1_c-103" + kSuffix, count), 0);  // 404
  EXPECT_EQ(count, 12);
  EXPECT_THAT(web.requested, ElementsAre(kPrefix + "1_c-101" + kSuffix, kPrefix + "1_c-102" + kSuffix,
                                         kPrefix + "1_c-103" + kSuffix));
}

// ---- Listing entries ----

ListingEntry Entry(std::string_view company, std::int32_t kind, std::string url, std::string_view capital,
                   std::string_view regTime) {
  return ListingEntry{S(company), kind, std::move(url), S(capital), S(regTime)};
}

TEST(ParseListingText, ResultPages) {
  const std::string host = "127.0.0.1:8080";
  struct Case {
    std::string fixture;
    std::vector<ListingEntry> entries;
  } cases[] = {
      {"listing_three_kinds.html",
       {
           // Highlight tags dropped, blanks kept for the contact parser to remove.
           Entry("杭州钢管制造 有限公司"_gbk, CompanySite, "http://hzgg.example.cn/contactinfo.htm",
                 "注册资本 100 万"_gbk, "2003 年"_gbk),
           // A block without any tag is taken whole; a tag without "</a>" gives nothing.
           Entry("宁波钢管厂"_gbk, DetailPage, "http://127.0.0.1:8080/company/detail/nbgc.html#contact",
                 "50万"_gbk, ""),
           // Unverified whatever its link.
           Entry("温州钢管供应站"_gbk, Unverified, "http://127.0.0.1:8080/company/detail/wzgy.html",
                 "10万"_gbk, "2010年"_gbk),
           // Another port is another host.
           Entry("嘉兴钢管"_gbk, CompanySite, "http://127.0.0.1:9090/company/detail/jxgg.html", "20万"_gbk,
                 "2011年"_gbk),
       }},
      {"listing_highlight_unclosed.html",
       {
           Entry("", CompanySite, "http://a.example.cn/contactinfo.htm", "30万"_gbk, "2001年"_gbk),
           // Only the first highlight pair is dropped.
           Entry("钢管和<font color=red>钢板</font>公司"_gbk, CompanySite,
                 "http://b.example.cn/contactinfo.htm", "40万"_gbk, "2002年"_gbk),
       }},
      {"listing_status_with_extra_blank.html",
       {
           Entry("苏州钢管"_gbk, DetailPage, "http://127.0.0.1:8080/company/detail/szgg.html", "60万"_gbk,
                 "2004年"_gbk),
           Entry("无锡钢管"_gbk, Unverified, "http://wxgg.example.cn/contactinfo.htm", "70万"_gbk,
                 "2005年"_gbk),
       }},
      {"listing_last_block_without_status_span.html",
       {Entry("常州钢管"_gbk, CompanySite, "http://czgg.example.cn/contactinfo.htm", "80万"_gbk,
              "2006年"_gbk)}},
      {"listing_last_block_without_contact_link.html",
       {Entry("南通钢管"_gbk, CompanySite, "http://ntgg.example.cn/contactinfo.htm", "11万"_gbk,
              "2008年"_gbk)}},
      // A block without a contact link or without a status span yields no
      // entry; it never takes the next block's link, capital or time.
      {"listing_block_without_link_yields_nothing.html",
       {
           Entry("盐城钢管"_gbk, CompanySite, "http://ycgg.example.cn/contactinfo.htm", "13万"_gbk,
                 "2010年"_gbk),
           Entry("淮安钢管"_gbk, CompanySite, "http://hagg.example.cn/contactinfo.htm", "14万"_gbk,
                 "2011年"_gbk),
       }},
      {"listing_middle_block_without_status_span.html",
       {
           Entry("扬州钢管"_gbk, CompanySite, "http://yzgg.example.cn/contactinfo.htm", "15万"_gbk,
                 "2012年"_gbk),
           Entry("泰州钢管"_gbk, Unverified, "http://tzgg.example.cn/contactinfo.htm", "17万"_gbk,
                 "2014年"_gbk),
       }},
      // A name link between a block's status span and its contact link,
      // without a status span of its own, is no company's: the block keeps
      // its contact link (and its capital and time), in the middle of the
      // page as in its last block.
      {"listing_second_name_link_before_contact.html",
       {
           Entry("常州钢管"_gbk, CompanySite, "http://czgg.example.cn/contactinfo.htm", "80万"_gbk,
                 "2006年"_gbk),
           Entry("无锡钢管"_gbk, CompanySite, "http://wxgg.example.cn/contactinfo.htm", "90万"_gbk,
                 "2007年"_gbk),
           Entry("镇江钢管"_gbk, Unverified, "http://zjgg.example.cn/contactinfo.htm", "100万"_gbk,
                 "2008年"_gbk),
       }},
      {"listing_last_block_second_name_link.html",
       {
           Entry("常州钢管"_gbk, CompanySite, "http://czgg.example.cn/contactinfo.htm", "80万"_gbk,
                 "2006年"_gbk),
           Entry("无锡钢管"_gbk, CompanySite, "http://wxgg.example.cn/contactinfo.htm", "90万"_gbk,
                 "2007年"_gbk),
       }},
      {"listing_capital_block_shapes.html",
       {
           Entry("一号"_gbk, CompanySite, "http://1.example.cn/contactinfo.htm", "100万"_gbk,
                 "2001 年 3 月"_gbk),
           Entry("二号"_gbk, CompanySite, "http://2.example.cn/contactinfo.htm", "", "2002年"_gbk),
           Entry("三号"_gbk, CompanySite, "http://3.example.cn/contactinfo.htm", "", ""),
       }},
      {"listing_no_company_blocks.html", {}},
  };
  for (const auto& c : cases) {
    std::vector<ListingEntry> entries;
    ParseListingText(Fixture(c.fixture), host, entries);
    EXPECT_EQ(entries, c.entries) << c.fixture;
  }
}

// The walk without block cuts: each block's status span, contact link,
// capital and time are the first after its name on the whole page.
std::vector<ListingEntry> UncutWalk(std::string_view page, const std::string& host) {
  std::vector<ListingEntry> out;
  std::string_view work = page, rawName;
  std::size_t end = 0;
  if (!ExtractBetween(work, "class=\"l\">", "</a>", rawName, end)) return out;
  for (;;) {
    ListingEntry e;
    const std::size_t open = rawName.find("<font color=red>");
    if (open == std::string_view::npos) {
      e.company = std::string(rawName);
    } else if (const std::size_t close = rawName.find("</font>", open + 16); close != std::string_view::npos) {
      e.company = std::string(rawName.substr(0, open)) + std::string(rawName.substr(open + 16, close - open - 16)) +
                  std::string(rawName.substr(close + 7));
    }
    work = work.substr(end);
    std::string_view status;
    if (ExtractBetween(work, "class=\"gray s_14 pd_2h\">", "</span>", status, end)) {
      if (status == "[外网信息未核实]"_gbk) e.kind = Unverified;
      work = work.substr(end);
      if (FindContactLink(work, e.contactUrl)) {
        if (e.kind != Unverified)
          e.kind = e.contactUrl.find("http://" + host + "/company/detail") != std::string::npos ? DetailPage
                                                                                                 : CompanySite;
        std::string_view block;
        if (!ExtractBetween(work, "class=\"address\">", "</div>", block, end)) block = {};
        AnchorText(block, e.capital);
        if (!ExtractBetween(work, "class=\"type\">", "</div>", block, end)) block = {};
        AnchorText(block, e.regTime);
        out.push_back(std::move(e));
      }
    }
    if (!ExtractBetween(work, "class=\"l\">", "</a>", rawName, end)) return out;
  }
}

// Where no block lacks a part of its own, reading blocks cut at the next
// company's name gives what the uncut walk gives: every company, its own
// link, capital and time, a last block with a second name link before its
// contact link included. (In the middle of a page the uncut walk takes that
// link's text for the next company's name, and loses the next company.)
TEST(ParseListingText, AgreesWithTheUncutWalkWhereEveryBlockIsWhole) {
  const std::string host = "127.0.0.1:8080";
  for (const char* fixture : {"listing_three_kinds.html", "listing_status_with_extra_blank.html",
                              "listing_last_block_second_name_link.html", "listing_capital_block_shapes.html"}) {
    std::vector<ListingEntry> entries;
    ParseListingText(Fixture(fixture), host, entries);
    EXPECT_EQ(entries, UncutWalk(Fixture(fixture), host)) << fixture;
  }
}

TEST(ParseListingPage, AppendsThePageTextUpToItsFirstNul) {
  FixtureDirectory web;
  web.Serve("http://dir.test/p1.html", "listing_nul_cuts_page.html");
  std::vector<ListingEntry> entries = {Entry("earlier"_gbk, DetailPage, "u", "c", "r")};
  EXPECT_EQ(ParseListingPage(web, "http://dir.test/p1.html", "127.0.0.1:8080", entries), 1);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], Entry("earlier"_gbk, DetailPage, "u", "c", "r"));
  EXPECT_EQ(entries[1], Entry("丽水钢管"_gbk, CompanySite, "http://lsgg.example.cn/contactinfo.htm",
                              "15万"_gbk, "2012年"_gbk));
}

TEST(ParseListingPage, FetchFailureAppendsNothing) {
  FixtureDirectory web;
  web.Serve("http://dir.test/empty.html", "listing_no_company_blocks.html");
  std::vector<ListingEntry> entries = {Entry("earlier"_gbk, DetailPage, "u", "c", "r")};
  // Both calls leave the list alone, so only the result separates a page that could not be fetched
  // (0) from one that lists no companies (1).
  EXPECT_EQ(ParseListingPage(web, "http://dir.test/missing.html", "h", entries), 0);
  EXPECT_EQ(ParseListingPage(web, "http://dir.test/empty.html", "h", entries), 1);
  EXPECT_EQ(entries.size(), 1u);
}

TEST(FindContactLink, Blocks) {
  // The search takes the first link text, goes back to the nearest href before it and then forward
  // to the next quote. So the row with three links gives "b", and a missing closing quote makes
  // the URL run on to a later quote, even past the link text.
  struct Case {
    std::string block;
    bool found;
    std::string url;
  } cases[] = {
      {S("<a href=\"http://x/c.htm\" target=\"_blank\">联系方式</a>"_gbk), true, "http://x/c.htm"},
      // The last opening before the link text, not the first.
      {S("<a href=\"a\">A</a><a href=\"b\">联系方式</a><a href=\"c\">联系方式</a>"_gbk), true, "b"},
      {S("<a href=\"\">联系方式</a>"_gbk), true, ""},
      {S("<a href=\"x\">公司介绍</a>"_gbk), false, ""},
      {S("联系方式</a><a href=\"x\">"_gbk), false, ""},
      {S("<a href=\"x>联系方式</a>"_gbk), false, ""},  // no closing quote anywhere
      {S("<a href=\"x>联系方式</a>\""_gbk), true, S("x>联系方式</a>"_gbk)},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string url = "untouched";
    EXPECT_EQ(FindContactLink(c.block, url), c.found) << gbk::GbkToUtf8(c.block);
    EXPECT_EQ(url, c.found ? c.url : "untouched") << gbk::GbkToUtf8(c.block);
  }
}

TEST(AnchorText, Blocks) {
  // An empty block counts as text without tags and succeeds with empty text, unlike "<b>200</b>",
  // which has a tag but no "</a>" and fails. With two "</a>" the first one ends the text.
  struct Case {
    std::string block;
    bool found;
    std::string text;
  } cases[] = {
      {S("<a href=x>100万</a>"_gbk), true, S("100万"_gbk)},
      {S("100万"_gbk), true, S("100万"_gbk)},
      {"", true, ""},
      {"<b>200</b>", false, ""},
      {"<a>x</a>y</a>", true, "x"},
      {"<a></a>", true, ""},
  };
  for (const auto& c : cases) {
    std::string text = "untouched";
    EXPECT_EQ(AnchorText(c.block, text), c.found) << c.block;
    EXPECT_EQ(text, c.found ? c.text : "untouched") << c.block;
  }
}

// ---- Contact pages ----

struct Fields {
  // The member order is the column order of the expected rows in the table below, so moving a
  // member changes the meaning of those rows.
  std::string_view person, job;
  std::int32_t sex;
  std::string_view tel, mobile, fax, address;
};

// Company, capital and regTime keep their defaults, so comparing with this record also checks that
// reading the contact text leaves those three alone. They come from the listing entry.
ContactRecord Record(const Fields& f) {
  ContactRecord r;
  r.person = S(f.person);
  r.job = S(f.job);
  r.sex = f.sex;
  r.tel = S(f.tel);
  r.mobile = S(f.mobile);
  r.fax = S(f.fax);
  r.address = S(f.address);
  return r;
}

TEST(ReadContactText, Layouts) {
  const Fields siteItems = {
      "", "", 1, "86057188881234", "13905712345", "86057188881235", "浙江杭州西湖区文三路1号"_gbk};
  // Copies siteItems and changes only the three person fields, so a row shows just what its
  // fixture varies.
  auto site = [&](std::string_view person, std::string_view job, std::int32_t sex) {
    Fields f = siteItems;
    f.person = person;
    f.job = job;
    f.sex = sex;
    return f;
  };
  struct Case {
    std::string fixture;
    std::int32_t kind;
    int result;
    // sex is 1 when no salutation was read, which is also what a fresh record holds, as the row
    // with kind 3 shows. A salutation that is read but does not match exactly gives 0, so a single
    // blank in front of it is enough to turn 1 into 0.
    Fields expected;
  } cases[] = {
      // Company site pages.
      {"contact_site_mister_mobile_dash_title_number.html", CompanySite, 1, "王伟"_gbk, "销售经理"_gbk, 1,
       "86057188881234", "13812345678", "86057188881235", "浙江杭州西湖区文三路1号"_gbk},
      {"contact_site_madam.html", CompanySite, 1, site("李娜"_gbk, "经理"_gbk, 0)},
      // The salutation is compared untrimmed.
      {"contact_site_blank_before_salutation.html", CompanySite, 1, site("王伟"_gbk, "经理"_gbk, 0)},
      // No opening bracket: no position, and the whole tail is the salutation.
      {"contact_site_tail_without_open_bracket.html", CompanySite, 1, site("王伟"_gbk, "", 0)},
      {"contact_site_open_bracket_never_closed.html", CompanySite, 1, site("王伟"_gbk, "", 1)},
      {"contact_site_without_person_link.html", CompanySite, 1, "", "", 1, "0571-88881234", "13905712345", "",
       ""},
      {"contact_site_without_anchor.html", CompanySite, 0, "", "", 1, "", "", "", ""},
      {"contact_site_mobile_dash_without_title_number.html", CompanySite, 1, "王伟"_gbk, "经理"_gbk, 1, "",
       "", "", "浙江杭州"_gbk},
      {"contact_site_nbsp_inside_labels.html", CompanySite, 1, "王伟"_gbk, "经理"_gbk, 1, "0571-88881234",
       "13905712345", "0571-88881235", "浙江杭州"_gbk},
      {"contact_site_nul_before_fax.html", CompanySite, 1, "王伟"_gbk, "经理"_gbk, 1, "0571-88881234",
       "13905712345", "", ""},
      // Company-detail pages.
      {"contact_detail_mister.html", DetailPage, 1, "张强"_gbk, "销售部经理"_gbk, 1, "0574-87654321",
       "13957412345", "0574-87654322", "浙江宁波北仑区新城街道"_gbk},
      {"contact_detail_madam_mobile_dash.html", DetailPage, 1, "李娜"_gbk, "经理"_gbk, 0, "0574-87654321",
       "13967891234", "0574-87654322", "浙江宁波"_gbk},
      // The telephone label matches inside the mobile line.
      {"contact_detail_without_telephone_line.html", DetailPage, 1, "张强"_gbk, "经理"_gbk, 1, "13957412345",
       "", "0574-87654322", "浙江宁波"_gbk},
      // The walk goes on from the salutation's start, not from its end.
      {"contact_detail_role_inside_salutation.html", DetailPage, 1, "王芳"_gbk, "财务"_gbk, 0,
       "0574-87654321", "", "", "浙江宁波"_gbk},
      {"contact_detail_salutation_never_closed.html", DetailPage, 1, "张强"_gbk, "经理"_gbk, 0,
       "0574-87654321", "", "", ""},
      // Unverified listings: the phone line is the mobile; markup inside a value stays.
      {"contact_unverified_name_and_position.html", Unverified, 1, "张三"_gbk, "经理"_gbk, 1, "",
       "0571-12345678", "0571-12345679", "浙江温州鹿城区<br>人民路8号"_gbk},
      // No brackets: no name; no dash rule; the address before the fax is passed.
      {"contact_unverified_name_without_brackets.html", Unverified, 1, "", "", 1, "", "—"_gbk,
       "0571-12345679", ""},
      {"contact_unverified_mobile_line_is_phone.html", Unverified, 1, "王五"_gbk, "业务员"_gbk, 1, "",
       "13905771234", "0577-88881234", "浙江温州"_gbk},
      // Any other kind reads nothing and still succeeds.
      {"contact_detail_mister.html", 3, 1, "", "", 1, "", "", "", ""},
      {"contact_site_without_anchor.html", -1, 1, "", "", 1, "", "", "", ""},
  };
  for (const auto& c : cases) {
    ContactRecord record;
    EXPECT_EQ(ReadContactText(Fixture(c.fixture), c.kind, record), c.result) << c.fixture;
    // On a result of 0 the record is not compared, so such a row says nothing about what a failed
    // read leaves in it.
    if (c.result == 1) {
      EXPECT_EQ(record, Record(c.expected)) << c.fixture << " kind " << c.kind;
    }
  }
}

// A contact page shows its layout's labels even when every value is empty;
// a login page served in its place shows none of them.
TEST(HasContactLabels, LayoutsAndLoginPages) {
  // The second page lacks the person link and must still count as a contact page: a missing part
  // of the layout does not make it a login page.
  for (const char* f : {"contact_site_madam.html", "contact_site_without_person_link.html"})
    EXPECT_TRUE(HasContactLabels(Fixture(f), CompanySite)) << f;
  EXPECT_FALSE(HasContactLabels(Fixture("contact_site_without_anchor.html"), CompanySite));
  for (const char* f : {"contact_detail_mister.html", "contact_detail_without_telephone_line.html"})
    EXPECT_TRUE(HasContactLabels(Fixture(f), DetailPage)) << f;
  for (const char* f : {"contact_unverified_name_and_position.html", "contact_unverified_name_without_brackets.html"})
    EXPECT_TRUE(HasContactLabels(Fixture(f), Unverified)) << f;
  // Labels spaced out with "&nbsp;", read as the values beside them are.
  EXPECT_TRUE(HasContactLabels(S("<div class=\"contact-main\">传&nbsp;&nbsp;真：0736-43420105<br></div>"_gbk),
                               Unverified));
  EXPECT_TRUE(HasContactLabels(
      S("<dt><abbr title=\"传真\">传&nbsp;&nbsp;真：</abbr><span class=\"value\">0907-23465408</span></dt>"_gbk),
      DetailPage));

  const std::string login = S("<html><head><title>请登录</title></head><body><form action=\"/login\">"
                              "用户名<input name=\"u\">密码<input name=\"p\" type=\"password\"></form></body></html>"_gbk);
  // The explicit length 8 is that of "<p>x</p>", and the NUL is added as a character, since a C
  // string would end there. The label behind it must not count, because page text stops at the
  // first NUL.
  const std::string labelAfterNul = std::string("<p>x</p>", 8) + '\0' + S("地址：</abbr><span class=\"value\" title=\"\">"_gbk);
  for (const std::int32_t kind : {CompanySite, DetailPage, Unverified}) {
    EXPECT_FALSE(HasContactLabels(login, kind)) << kind;
    EXPECT_FALSE(HasContactLabels("", kind)) << kind;
    EXPECT_FALSE(HasContactLabels(labelAfterNul, kind)) << kind;
  }
  // Kind 3 gives true even on a login page, where the three known layouts give false. It fits
  // ReadContactText, which reads nothing for such a kind and still returns 1.
  EXPECT_TRUE(HasContactLabels(login, 3));  // a layout it does not know
}

TEST(ParseContactPage, CleansTheEntryAndReadsItsLayout) {
  FixtureDirectory web;
  web.Serve("http://127.0.0.1:8080/company/detail/nbgc.html", "contact_detail_mister.html");
  // The company name holds blanks, a tab and a line break, and capital and regTime hold blanks,
  // because the listing parser keeps them. Removing them is left to the step tested here.
  ListingEntry entry =
      Entry(" 宁波\t钢管 厂\r\n"_gbk, DetailPage, "http://127.0.0.1:8080/company/detail/nbgc.html",
            "注册资本 100 万"_gbk, "2003 年"_gbk);
  ContactRecord record;
  std::string body;
  ASSERT_EQ(web.FetchPage(entry.contactUrl, body), kFetchOk);
  bool labels = false;
  // The caller fetches the body and hands it in. entry is changed in place, its cleaned values go
  // into the record, and its kind decides which layout the body is read as.
  ASSERT_EQ(ParseContactPage(entry, body, record, &labels), 1);
  EXPECT_TRUE(labels);
  EXPECT_EQ(entry, Entry("宁波钢管厂"_gbk, DetailPage, "http://127.0.0.1:8080/company/detail/nbgc.html",
                         "注册资本100万"_gbk, "2003年"_gbk));
  ContactRecord expected = Record({"张强"_gbk, "销售部经理"_gbk, 1, "0574-87654321", "13957412345",
                                   "0574-87654322", "浙江宁波北仑区新城街道"_gbk});
  expected.company = S("宁波钢管厂"_gbk);
  expected.capital = S("注册资本100万"_gbk);
  expected.regTime = S("2003年"_gbk);
  EXPECT_EQ(record, expected);
}

TEST(ParseContactPage, FailuresAfterTheListingFieldsWereCopied) {
  FixtureDirectory web;
  web.Serve("http://site.test/contactinfo.htm", "contact_site_without_anchor.html");
  // Two ways to get no contact data: the page was not fetched, or it was fetched without the
  // block. Either way the company, capital and regTime known from the listing must end up in the
  // record.
  struct Case {
    std::string url;
    std::int32_t kind;
    int fetchResult;
  } cases[] = {
      {"http://site.test/missing.htm", DetailPage, 404},            // fetch failure
      {"http://site.test/contactinfo.htm", CompanySite, kFetchOk},  // no contact block
  };
  for (const auto& c : cases) {
    ListingEntry entry = Entry("温州 钢管"_gbk, c.kind, c.url, "10 万"_gbk, "2010 年"_gbk);
    ContactRecord record;
    std::string body;
    const int fetchResult = web.FetchPage(c.url, body);
    EXPECT_EQ(fetchResult, c.fetchResult) << c.url;
    // A page that could not be had starts the record all the same; one that
    // was had is read and lacks its block.
    if (fetchResult == kFetchOk) {
      // The labels argument may be left out. The listing fields are in the record even when the
      // page gives nothing, so a result of 0 does not mean an empty record.
      EXPECT_EQ(ParseContactPage(entry, body, record), 0) << c.url;
    } else {
      // Without a body there is nothing to parse, so the caller starts the record itself. The same
      // cleaning is applied, as the values without blanks below show.
      StartContactRecord(entry, record);
    }
    EXPECT_EQ(record.company, S("温州钢管"_gbk));
    EXPECT_EQ(record.capital, S("10万"_gbk));
    EXPECT_EQ(record.regTime, S("2010年"_gbk));
  }
}

// A login wall that keeps the layout's labels is no record; a company page
// with a login link in its header is.
TEST(LooksLikeLoginWall, ValuesThatAskForALoginOrHideTheNumber) {
  // The company is set in every record, yet the rows named "no values" count as empty: the company
  // comes from the listing and says nothing about whether the page showed its contact data.
  auto values = [](std::string person, std::string mobile, std::string address = "") {
    ContactRecord r;
    r.company = S("宁波钢管厂"_gbk);
    r.person = std::move(person);
    r.mobile = std::move(mobile);
    r.address = std::move(address);
    return r;
  };
  // Three pages: one with no login text, one that asks for a login before it shows the contact
  // data, and one with a mere login link in a header line.
  const std::string plain = S("<html><body>联系方式</body></html>"_gbk);
  const std::string prompt = S("<div>请登录后查看联系方式</div>"_gbk);
  const std::string header = S("<div>您好，请登录 | 免费注册</div>"_gbk);
  // A value that mentions a login or masks a number is enough by itself, even on the plain page. A
  // prompt in the page is enough when the record has no values, but not behind a NUL, and real
  // values outweigh a login link in the header. For a mask, four stars beside digits are enough
  // and two are not; full-width stars count as well.
  struct Case {
    const char* name;
    std::string page;
    ContactRecord record;
    bool wall;
  } cases[] = {
      {"person named for the login", plain, values(S("会员登录"_gbk), ""), true},
      {"address behind a login", plain, values(S("张强"_gbk), "", S("登录后查看"_gbk)), true},
      {"masked mobile", plain, values(S("张强"_gbk), "138****0000"), true},
      {"masked with wide stars", plain, values(S("张强"_gbk), S("138＊＊＊＊0000"_gbk)), true},
      {"no values and a prompt", prompt, values("", ""), true},
      {"no values, the prompt after a NUL", std::string("<p>x</p>") + '\0' + prompt, values("", ""), false},
      {"real values and a header login link", header, values(S("张强"_gbk), "13957412345"), false},
      {"two stars are no mask", plain, values(S("张强"_gbk), "0574**1234"), false},
      {"stars without a digit", plain, values(S("张强"_gbk), "****"), false},
      {"no values, no prompt", plain, values("", ""), false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeLoginWall(c.page, c.record), c.wall) << c.name;
}

TEST(ParseContactPage, ALoginWallWithLabelsIsNoRecord) {
  FixtureDirectory web;
  const std::string base = "http://127.0.0.1:8080/company/detail/";
  web.Serve(base + "masked.html", "contact_detail_login_wall_masked_values.html");
  web.Serve(base + "empty.html", "contact_detail_login_wall_empty_values.html");
  web.Serve(base + "header.html", "contact_detail_login_link_in_header.html");
  // Each page with the result it must give: masked values and empty values are both refused with
  // 0, while a login link in the header does not stop the page from being read.
  const std::pair<const char*, int> cases[] = {{"masked.html", 0}, {"empty.html", 0}, {"header.html", 1}};
  for (const auto& [page, read] : cases) {
    ListingEntry entry = Entry("宁波钢管厂"_gbk, DetailPage, base + page, "100万"_gbk, "2003年"_gbk);
    ContactRecord record;
    std::string body;
    ASSERT_EQ(web.FetchPage(entry.contactUrl, body), kFetchOk) << page;
    bool labels = false;
    EXPECT_EQ(ParseContactPage(entry, body, record, &labels), read) << page;
    // labels is not just what HasContactLabels finds: for a login wall it comes back false
    // although the labels are there, so a caller that looks only at labels also learns that the
    // page holds no contact data.
    EXPECT_EQ(labels, read == 1) << page;
    // The person is checked only for the page that is read, to show that its values reach the
    // record in spite of the login link.
    if (read == 1) {
      EXPECT_EQ(record.person, S("张强"_gbk));
    }
  }
}

}  // namespace

namespace nalvex {
namespace {

using namespace gbk_literals;

// What tells a result page the program cannot read at all from one it can,
// and from the directory's own page for a search without results.
TEST(ResultPageKinds, MarkersAndNothingFound) {
  struct Case {
    const char* name;
    std::string page;
    bool markers;
    bool nothingFound;
  };
  const Case cases[] = {
      {"a page count", std::string("<span class=\"total-page\">共<b>3</b>页"_gbk), true, false},
      {"a company name only", "<a href=\"#\" class=\"l\">x</a>", true, false},
      {"a contact link only", std::string("<a href=\"u\">联系方式</a>"_gbk), true, false},
      {"the category list", "<div class=\"sc-item-list\"><ul></ul></div>", true, false},
      {"redesigned", std::string("<a href=\"#\" class=\"lnk\">x</a><a href=\"u\">联系我们</a>"_gbk), false, false},
      {"no results", std::string("<p>抱歉，没有找到与“阀门”相关的公司。</p>"_gbk), false, true},
      {"no results, other words", std::string("<p>没有符合条件的公司</p>"_gbk), false, true},
      {"empty", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasResultPageMarkers(c.page), c.markers) << c.name;
    EXPECT_EQ(SaysNothingFound(c.page), c.nothingFound) << c.name;
  }
}

}  // namespace
}  // namespace nalvex
