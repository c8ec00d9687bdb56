// The generated directory: valid GB2312 pages, markers only where they are
// meant to be, and ground truth that matches the pages it describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/gbk.h"
#include "tests/tools/http_client.h"
#include "tools/directory_model.h"
#include "tools/sample_directory.h"

namespace nalvex::sample {
namespace {

using namespace nalvex::gbk_literals;
using testing::TargetOf;

// Turns a UTF-8 literal into the GBK bytes the pages are made of, so that it can be searched for
// in them. The conversion result is dereferenced unchecked, so pass only text that GBK can
// express.
std::string Gbk(std::string_view utf8) { return *gbk::Utf8ToGbk(utf8); }

// Drops each "&nbsp;" in one pass over the bytes. This cannot split a two-byte character, because
// "&" is 0x26 and the second byte of a GBK character is never below 0x40. Text joined by a removal
// is not scanned again.
std::string WithoutNbsp(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 6, "&nbsp;") == 0) {
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Every occurrence of every marker in text starts on a character boundary.
::testing::AssertionResult MarkersAligned(const std::string& text, const std::vector<std::string>& markers) {
  // A plain byte search can hit the end of one character and the start of the next. In the bytes
  // B0 A3 A8 B1 the marker "（" (A3 A8) is found at offset 1, though the text holds two other
  // characters. Recording where characters start tells such a hit from a real one.
  std::vector<bool> boundary(text.size() + 1, false);
  for (std::size_t i = 0; i < text.size();) {
    boundary[i] = true;
    // A byte from 0x81 up leads a two-byte character, so its second byte is stepped over and stays
    // unmarked. The bytes B5 E7 41 mark offsets 0 and 2 but not 1. This holds only for well-formed
    // text, so callers check the encoding first.
    i += static_cast<unsigned char>(text[i]) >= 0x81 ? 2 : 1;
  }
  // The search resumes one byte after a hit, not after the whole marker, so overlapping and
  // misaligned occurrences are seen too.
  for (const std::string& marker : markers)
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
      if (!boundary[at])
        return ::testing::AssertionFailure() << gbk::GbkToUtf8(marker) << " inside a character at " << at;
  return ::testing::AssertionSuccess();
}

// Converted to GBK once, on the first call; the returned reference stays valid for later calls.
const std::vector<std::string>& ResultMarkers() {
  static const std::vector<std::string> m = [] {
    std::vector<std::string> v;
    for (const char* s : {"class=\"total-page\">共<b>", "</b>页", "<div class=\"sc-item-list\">",
                          "<li class=\"c-op\">", "<li><a href=\"", "<li class=\"c-hidden\"><a href=\"", "_c-",
                          "class=\"l\">", "<font color=red>", "</font>", "class=\"gray s_14 pd_2h\">",
                          "[外网信息未核实]", "联系方式</a>", "class=\"address\">", "class=\"type\">"})
      v.push_back(Gbk(s));
    return v;
  }();
  return m;
}

// These are checked against a contact page after WithoutNbsp, since an entity inside a label would
// hide it. Some labels contain others: "电话：" is also found inside "移动电话：", and that hit must lie
// on a character boundary as well.
const std::vector<std::string>& ContactMarkers() {
  static const std::vector<std::string> m = [] {
    std::vector<std::string> v;
    for (const char* s : {"<dt>联系人：</dt>",
                          "（",
                          "）",
                          "先生",
                          "<li >电话：",
                          "<li >移动电话：",
                          "<li >传真：",
                          "<li >地址：",
                          "class=\"uol\" target=\"_blank\">",
                          "</a><sup>",
                          "class=\"role\">",
                          "地址：</abbr><span class=\"value\" title=\"\">",
                          "电话：</abbr><span class=\"value\">",
                          "移动电话：</abbr><span class=\"value\">",
                          "传真：</abbr><span class=\"value\">",
                          "<span class=\"c\">",
                          "电话：",
                          "传真：",
                          "地址：",
                          "—"})
      v.push_back(Gbk(s));
    return v;
  }();
  return m;
}

// The contact links of a result page in page order: the href just in front
// of each "联系方式</a>".
std::vector<std::string> ContactLinks(const std::string& page) {
  std::vector<std::string> links;
  for (std::size_t at = page.find("联系方式</a>"_gbk); at != std::string::npos;
       at = page.find("联系方式</a>"_gbk, at + 1)) {
    // Searching backwards from the link text gives the nearest anchor before it, so other links
    // earlier in the same item are passed over.
    const std::size_t open = page.rfind("<a href=\"", at);
    // The 9 is the length of the opening text up to and including the quote. With the anchor at
    // 100 and the closing quote at 139, the href starts at 109 and is 139 - 100 - 9 = 30 bytes
    // long.
    links.push_back(page.substr(open + 9, page.find('"', open + 9) - open - 9));
  }
  return links;
}

// Tests below pick rows 0, 1 and 2 by index, so keep those in place and add new keys at the end.
// The last row gives its length explicitly because it holds a zero byte that would otherwise end
// the string, and its second field is a lead byte with nothing after it.
const SearchKey kKeys[] = {
    {"\xCA\xD6\xBB\xFA", "", ""},                                  // 手机
    {"\xB8\xD6\xB9\xDC", "\xBD\xAD\xCB\xD5", ""},                  // 钢管, 江苏
    {"\xB8\xD6\xB9\xDC", "\xBD\xAD\xCB\xD5", "\xC4\xCF\xBE\xA9"},  // 钢管, 江苏, 南京
    {"LED a", "", ""},
    {"<font>&\"", "x y", "z"},  // not shown anywhere
    {std::string("\xFF\xFE\x00k", 4), "\x81", ""},
};

// Walks a search as a correct crawler does and checks what the truth says
// about it: refinements, page counts, the companies of every page in order.
TEST(SampleContent, TruthFollowsTheResultPages) {
  Directory dir(1, 300, "127.0.0.1:8080");
  for (const SearchKey& key : kKeys) {
    SCOPED_TRACE(gbk::GbkToUtf8(key.keyword));
    const Search s = dir.MakeSearch(key);
    const std::vector<std::string> refinements = dir.Refinements(s);
    const std::vector<ListingEntry> entries = dir.Entries(s);
    const std::vector<ContactRecord> records = dir.Records(s);
    ASSERT_EQ(entries.size(), 300u);
    ASSERT_EQ(records.size(), 300u);

    // Page 1 of the plain search lists the refinements: visible items first,
    // then hidden ones, then the closing item.
    const std::string first = dir.ResultPage(s, 1, "");
    const std::size_t list = first.find("<div class=\"sc-item-list\">");
    const std::size_t end = first.find("<li class=\"c-op\">", list);
    ASSERT_NE(end, std::string::npos);
    const std::string items = first.substr(list, end - list);
    // The position carries over from one refinement to the next, so the pieces must stand in the
    // list in the order Refinements gives them. The hidden minimum starts at npos so that the
    // first hidden item replaces it.
    std::size_t pos = 0, lastVisible = 0, firstHidden = std::string::npos;
    int visible = 0, hidden = 0;
    for (const std::string& piece : refinements) {
      // The trailing underscore makes the whole piece match: without it "_c-1" would also be found
      // at the start of "_c-12".
      pos = items.find(piece + "_", pos);
      ASSERT_NE(pos, std::string::npos) << piece;
      const std::size_t item = items.rfind("<li", pos);
      if (items.compare(item, 13, "<li><a href=\"") == 0) {
        ++visible;
        lastVisible = item;
      } else {
        ASSERT_EQ(items.compare(item, 30, "<li class=\"c-hidden\"><a href=\""), 0);
        ++hidden;
        firstHidden = std::min(firstHidden, item);
      }
      // The item's first "_c-" piece is this one.
      EXPECT_EQ(items.find("_c-", item), pos);
    }
    EXPECT_GE(visible, 1);
    EXPECT_GE(hidden, 1);
    // The last visible item standing before the first hidden one proves that the two groups do not
    // mix.
    EXPECT_LT(lastVisible, firstHidden);
    EXPECT_EQ(visible + hidden, static_cast<int>(refinements.size()));

    // Every refinement's pages, in order, give the entries in order.
    std::vector<std::string> links;
    for (const std::string& piece : refinements) {
      const int pages = dir.PageCount(s, piece);
      ASSERT_GE(pages, 1);
      for (int n = 1; n <= pages; ++n) {
        const std::string page = dir.ResultPage(s, n, piece);
        EXPECT_NE(page.find(Gbk("class=\"total-page\">共<b>" + std::to_string(pages) + "</b>页")),
                  std::string::npos);
        std::vector<std::string> found = ContactLinks(page);
        // Pages before the last must hold exactly 40 links. For the last page the count is
        // compared with itself, so only the next check, at least one link, applies there.
        EXPECT_EQ(found.size(), n < pages ? 40u : found.size());
        EXPECT_GE(found.size(), 1u);
        links.insert(links.end(), found.begin(), found.end());
      }
      // One page past the end must list no company, so a crawler that runs on finds nothing new.
      EXPECT_TRUE(ContactLinks(dir.ResultPage(s, pages + 1, piece)).empty());
    }
    // Fatal on a mismatch, because the loop below indexes entries by the position of the link.
    ASSERT_EQ(links.size(), entries.size());
    std::set<std::string> unique;
    for (std::size_t i = 0; i < links.size(); ++i) {
      EXPECT_EQ(links[i], entries[i].contactUrl);
      unique.insert(links[i]);
    }
    // As many distinct links as entries means that no company appears under two refinements.
    EXPECT_EQ(unique.size(), entries.size());

    // The unrefined search lists the same companies in the same order.
    std::vector<std::string> plain;
    for (int n = 1; n <= dir.PageCount(s, ""); ++n) {
      std::vector<std::string> found = ContactLinks(dir.ResultPage(s, n, ""));
      plain.insert(plain.end(), found.begin(), found.end());
    }
    EXPECT_EQ(plain, links);
    // 300 companies at 40 a page fill 7 pages and leave 20 for an eighth.
    EXPECT_EQ(dir.PageCount(s, ""), 8);
    EXPECT_EQ(dir.PageCount(s, "_c-999999"), 0);
  }
}

// Every record value stands in its contact page once "&nbsp;" and blanks
// are gone, and the listing values in the listing; every page is GB2312 and
// holds the program's markers only on character boundaries.
TEST(SampleContent, PagesAreGb2312AndCarryTheirRecords) {
  Directory dir(3, 300, "127.0.0.1:8080");
  for (const SearchKey& key : kKeys) {
    SCOPED_TRACE(gbk::GbkToUtf8(key.keyword));
    const Search s = dir.MakeSearch(key);
    const std::vector<ListingEntry> entries = dir.Entries(s);
    const std::vector<ContactRecord> records = dir.Records(s);
    std::string listings;
    // The extra round of the inner loop adds the page after the last one, so that its encoding and
    // markers are checked too.
    for (const std::string& piece : dir.Refinements(s))
      for (int n = 1; n <= dir.PageCount(s, piece) + 1; ++n) listings += dir.ResultPage(s, n, piece);
    // These checks are fatal because MarkersAligned finds character starts by walking the bytes,
    // which means nothing in malformed text.
    ASSERT_TRUE(IsGb2312(listings));
    ASSERT_TRUE(gbk::IsValidGbk(listings));
    EXPECT_TRUE(MarkersAligned(listings, ResultMarkers()));
    // Highlight tags can stand in the middle of a company name, which would then not be found as
    // one string. Each erase shortens the text, so the removal loop ends.
    std::string shown = listings;
    for (const char* tag : {"<font color=red>", "</font>"})
      for (std::size_t at; (at = shown.find(tag)) != std::string::npos;)
        shown.erase(at, std::string_view(tag).size());
    const std::string cleanedListings = StripBlanks(shown);

    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ContactRecord& rec = records[i];
      SCOPED_TRACE(entries[i].contactUrl);
      EXPECT_NE(cleanedListings.find(rec.company), std::string::npos);
      EXPECT_NE(cleanedListings.find(rec.capital), std::string::npos);
      EXPECT_NE(cleanedListings.find(rec.regTime), std::string::npos);
      // An empty string is found in any text, so the three searches above prove something only
      // when the values are not empty.
      EXPECT_FALSE(rec.company.empty());
      EXPECT_FALSE(rec.capital.empty());
      EXPECT_FALSE(rec.regTime.empty());
      bool home = false;
      std::optional<Company> c = dir.CompanyForPath(TargetOf(entries[i].contactUrl), home);
      ASSERT_TRUE(c);
      EXPECT_EQ(c->kind, entries[i].kind);
      const std::string page = dir.ContactPage(*c);
      ASSERT_TRUE(IsGb2312(page));
      const std::string text = WithoutNbsp(page);
      EXPECT_TRUE(MarkersAligned(text, ContactMarkers()));
      const std::string cleaned = StripBlanks(text);
      // Contact values may be empty, and an empty one passes here; only a value that is present
      // has to be on the page.
      for (const std::string* value : {&rec.person, &rec.job, &rec.tel, &rec.mobile, &rec.fax, &rec.address})
        EXPECT_NE(cleaned.find(*value), std::string::npos) << gbk::GbkToUtf8(*value);
      // Record values must already be free of blanks, or they could not match the pages, which are
      // searched after StripBlanks.
      for (const std::string* value : {&rec.company, &rec.address, &rec.person, &rec.job, &rec.tel,
                                       &rec.mobile, &rec.fax, &rec.capital, &rec.regTime})
        EXPECT_EQ(StripBlanks(*value), *value);
      bool isHome = false;
      // Not every company needs a home page: where the path leads to none, the check is skipped.
      if (std::optional<Company> h = dir.CompanyForPath("/site/" + c->id + "/", isHome)) {
        EXPECT_TRUE(isHome);
        EXPECT_TRUE(IsGb2312(dir.HomePage(*h)));
      }
    }
  }
  EXPECT_TRUE(IsGb2312(dir.NotFoundPage()));
}

// Each documented quirk of the contact pages occurs in an ordinary search,
// with the page showing its cause and the truth its result.
TEST(SampleContent, QuirksOccurAndTheTruthShowsThem) {
  Directory dir(1, 300, "127.0.0.1:8080");
  const Search s = dir.MakeSearch(kKeys[0]);
  const std::vector<ListingEntry> entries = dir.Entries(s);
  const std::vector<ContactRecord> records = dir.Records(s);
  // The counters guard against empty success: most checks below sit inside conditions, and the
  // minimums at the end fail the test if a case never came up.
  int telFromMobile = 0, siteWithoutJob = 0, dashFromTitle = 0, dashEmpty = 0, unverifiedWithoutJob = 0,
      female = 0, kinds[3] = {0, 0, 0};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool home = false;
    const Company c = *dir.CompanyForPath(TargetOf(entries[i].contactUrl), home);
    const ContactRecord& rec = records[i];
    const std::string text = WithoutNbsp(dir.ContactPage(c));
    // The kind is used as an array index, so its values must stay within 0 to 2.
    ++kinds[c.kind];
    // Unverified companies are left out because their record has sex 1 whatever the company's own
    // flag says, as checked below.
    if (c.kind != Unverified && c.hasPerson && !c.male && rec.sex == 0) ++female;
    if (c.kind == DetailPage && !c.hasTel && c.hasMobile) {
      ++telFromMobile;
      // The only telephone label is the one inside the mobile label.
      EXPECT_EQ(text.find(Gbk("电话：</abbr>")), text.find(Gbk("移动电话：</abbr>")) + 4);
      EXPECT_FALSE(rec.tel.empty());
      EXPECT_TRUE(rec.mobile.empty());
    }
    if (c.kind == CompanySite && c.hasPerson && !c.hasJob) {
      ++siteWithoutJob;
      const std::size_t person =
          text.find(Gbk("website_menu_contact')\">"), text.find(Gbk("<dt>联系人：</dt>")));
      // Starting at the contact label keeps brackets earlier in the page from counting.
      EXPECT_EQ(text.find(Gbk("（"), person), std::string::npos);
      EXPECT_EQ(text.find(Gbk("）"), person), std::string::npos);
      EXPECT_EQ(rec.sex, 0);
      EXPECT_TRUE(rec.job.empty());
    }
    // Detail pages without a telephone are excluded because there the mobile number lands in the
    // telephone field, the case counted above.
    if (c.kind != Unverified && c.hasMobile && c.mobileDash && (c.hasTel || c.kind == CompanySite)) {
      EXPECT_NE(text.find(Gbk("—")), std::string::npos);
      const std::size_t t = text.find("<title>"), e = text.find("</title>");
      const bool numberInTitle = text.substr(t, e - t).find(rec.mobile) != std::string::npos;
      if (c.titleMobile) {
        ++dashFromTitle;
        // The length check gives the title check its meaning, since an empty number would be found
        // in any title.
        EXPECT_EQ(rec.mobile.size(), 11u);
        EXPECT_TRUE(numberInTitle);
      } else {
        ++dashEmpty;
        EXPECT_TRUE(rec.mobile.empty());
      }
    }
    if (c.kind == Unverified && c.hasPerson && !c.hasJob) {
      ++unverifiedWithoutJob;
      EXPECT_TRUE(rec.person.empty());
    }
    if (c.kind == Unverified) {
      EXPECT_EQ(rec.sex, 1);
      EXPECT_TRUE(rec.tel.empty());
    }
  }
  for (int k : kinds) EXPECT_GE(k, 30);
  EXPECT_GE(telFromMobile, 1);
  EXPECT_GE(siteWithoutJob, 1);
  EXPECT_GE(dashFromTitle, 1);
  EXPECT_GE(dashEmpty, 1);
  EXPECT_GE(unverifiedWithoutJob, 1);
  EXPECT_GE(female, 10);
}

// A narrowed search lists companies of that province (and city).
TEST(SampleContent, NarrowedSearchesStayInTheirRegion) {
  Directory dir(1, 60, "127.0.0.1:8080");
  const Search city = dir.MakeSearch(kKeys[2]);
  for (const ContactRecord& rec : dir.Records(city))
    if (!rec.address.empty()) {
      // A reverse search limited to position 0 is a prefix test: the address must begin with the
      // province and city, not merely contain them.
      EXPECT_EQ(rec.address.rfind(Gbk("江苏省南京市"), 0), 0u) << gbk::GbkToUtf8(rec.address);
    }
  const Search province = dir.MakeSearch(kKeys[1]);
  for (const ContactRecord& rec : dir.Records(province))
    if (!rec.address.empty()) {
      EXPECT_EQ(rec.address.rfind(Gbk("江苏省"), 0), 0u) << gbk::GbkToUtf8(rec.address);
    }
}

TEST(SampleContent, SmallAndEmptySearches) {
  // The sizes straddle the page limit: 40 companies fill one page, (40 + 39) / 40 = 1, while 41
  // need two, (41 + 39) / 40 = 2, and none give 0.
  for (int companies : {0, 1, 3, 40, 41}) {
    SCOPED_TRACE(companies);
    Directory dir(1, companies, "127.0.0.1:8080");
    const Search s = dir.MakeSearch(kKeys[0]);
    EXPECT_EQ(dir.Entries(s).size(), static_cast<std::size_t>(companies));
    EXPECT_EQ(dir.PageCount(s, ""), (companies + 39) / 40);
    int total = 0;
    for (const std::string& piece : dir.Refinements(s))
      total += static_cast<int>(ContactLinks(dir.ResultPage(s, 1, piece)).size());
    EXPECT_EQ(total, companies);  // no category of these holds more than a page
    // Page 1 is requested even when the search has no companies, and must still be well encoded.
    EXPECT_TRUE(IsGb2312(dir.ResultPage(s, 1, "")));
  }
}

// Served pages carry the server's own host in their contact links, and the
// truth uses the same links.
TEST(SampleContent, ContactLinksUseTheCompanyHost) {
  SampleDirectory dir;
  ASSERT_TRUE(dir.Start());
  const SearchKey key = kKeys[0];
  const std::vector<ListingEntry> entries = dir.ExpectedEntries(key);
  int detail = 0;
  for (const ListingEntry& e : entries) {
    ASSERT_EQ(e.contactUrl.rfind("http://" + dir.CompanyHost() + "/", 0), 0u);
    const bool isDetail =
        e.contactUrl.find("http://" + dir.CompanyHost() + "/company/detail") != std::string::npos;
    if (e.kind == DetailPage) {
      EXPECT_TRUE(isDetail);
    }
    if (e.kind == CompanySite) {
      EXPECT_FALSE(isDetail);
    }
    // The kind of a company cannot be told from its link alone, so such links are counted to make
    // sure that the sample contains them.
    if (e.kind == Unverified && isDetail) ++detail;
  }
  EXPECT_GE(detail, 1);  // some unverified companies link like detail pages
  testing::Reply page =
      testing::Post(dir.Port(), TargetOf(dir.SearchUrl(key, 1, dir.ExpectedRefinements(key)[0])));
  const std::vector<std::string> links = ContactLinks(page.body);
  ASSERT_FALSE(links.empty());
  // Compares a page fetched over HTTP with the expected entries, and then follows the link to show
  // that the server answers it.
  EXPECT_EQ(links[0], entries[0].contactUrl);
  EXPECT_EQ(testing::Post(dir.Port(), TargetOf(links[0])).status, 200);
}

}  // namespace
}  // namespace nalvex::sample
