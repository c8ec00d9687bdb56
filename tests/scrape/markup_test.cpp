#include <gtest/gtest.h>

#include "core/gbk.h"
#include "scrape/markup.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;

namespace {

TEST(ExtractBetween, Table) {
  struct Case {
    const char* name;
    std::string source, start, end;
    bool found;
    std::string text;
    // The position just past the end marker: in "aXbYc" the Y is at 3, so 4. In the nested row the
    // "</div>" at 12 belongs to the inner "<div>" and is passed over; the one at 19 closes the
    // outer, which gives 25.
    std::size_t endPos;
  } cases[] = {
      {"simple", "aXbYc", "X", "Y", true, "b", 4},
      {"nested", "<div>a<div>b</div>c</div>d", "<div>", "</div>", true, "a<div>b</div>c", 25},
      {"no end", "aXb", "X", "Y", false, "", 0},
      {"no start", "abYc", "X", "Y", false, "", 0},
      {"empty source", "", "X", "Y", false, "", 0},
      {"empty start", "aXbYc", "", "Y", false, "", 0},
      {"empty end", "aXbYc", "X", "", false, "", 0},
      {"nested but unclosed", "<d>a<d>b</d>c", "<d>", "</d>", false, "", 0},
      {"adjacent markers", "XY", "X", "Y", true, "", 2},
      {"end before start ignored", "YaXbYc", "X", "Y", true, "b", 5},
      {"inner start too short to count", "XXY", "XX", "Y", true, "", 3},
  };
  for (const auto& c : cases) {
    std::string text = "untouched";
    std::size_t endPos = 99;
    EXPECT_EQ(ExtractBetween(c.source, c.start, c.end, text, endPos), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(text, c.text) << c.name;
      EXPECT_EQ(endPos, c.endPos) << c.name;
    } else {
      EXPECT_EQ(text, "untouched") << c.name;
      EXPECT_EQ(endPos, 99u) << c.name;
    }
  }
}

TEST(ExtractBetween, AlwaysSearchesFromTheStart) {
  std::string a, b;
  std::size_t e1 = 0, e2 = 0;
  ASSERT_TRUE(ExtractBetween("xAyBzAwB", "A", "B", a, e1));
  ASSERT_TRUE(ExtractBetween("xAyBzAwB", "A", "B", b, e2));
  EXPECT_EQ(a, "y");
  EXPECT_EQ(a, b);
  EXPECT_EQ(e1, e2);
}

TEST(ExtractBetween, GbkMarkers) {
  const std::string page = std::string("<li >电话：0571-1234</li><li >移动电话：139</li>"_gbk);
  std::string text;
  std::size_t endPos = 0;
  ASSERT_TRUE(ExtractBetween(page, "<li >移动电话："_gbk, "</li>", text, endPos));
  EXPECT_EQ(text, "139");
  EXPECT_EQ(endPos, page.size());
}

TEST(RemoveBlanks, RemovesEveryBlankButNotFullWidthSpace) {
  std::string t = " a\tb\r\nc d ";
  RemoveBlanks(t);
  EXPECT_EQ(t, "abcd");
  std::string wide = std::string("浙江 杭州　西湖区"_gbk);
  RemoveBlanks(wide);
  EXPECT_EQ(wide, std::string("浙江杭州　西湖区"_gbk));
}

TEST(RemoveNbsp, OnePassLowerCaseOnly) {
  // "&nb&nbsp;sp;" becomes "&nbsp;" and stays so: text joined up by a removal is not scanned
  // again.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"x&nbsp;&nbsp;y", "xy"}, {"&NBSP;", "&NBSP;"}, {"&nb&nbsp;sp;", "&nbsp;"},
      {"&nbsp;", ""},           {"plain", "plain"},
  };
  for (auto c : cases) {
    RemoveNbsp(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(FindMobileNumber, Table) {
  // Eleven digits starting with 1 are enough, and digits next to them do not count against them.
  // In "213912345678" the window at 0 starts with 2, the one at 1 matches. The byte B1 is '1' (31)
  // with the high bit set; taken for a digit, it would start the match one byte early.
  struct Case {
    std::string text;
    bool found;
    std::string number;
  } cases[] = {
      {std::string("张三 13912345678 南京某某公司"_gbk), true, "13912345678"},
      {"0571-12345678", false, ""},
      {"1391234567", false, ""},                // ten bytes
      {"213912345678", true, "13912345678"},    // twelve digits, the first window starting with 1
      {"12345678901234", true, "12345678901"},  // a longer run: the first window wins
      {"1391234567x8", false, ""},
      {"\xB1"
       "13912345678",
       true, "13912345678"},
  };
  for (const auto& c : cases) {
    std::string number = "untouched";
    EXPECT_EQ(FindMobileNumber(c.text, number), c.found) << c.text;
    EXPECT_EQ(number, c.found ? c.number : "untouched") << c.text;
  }
}

}  // namespace

namespace nalvex {
namespace {

// The marker searches give what string_view's find and rfind give: close
// by, far off (past the part looked at byte by byte), at the very ends, and
// with a part shorter than the marker.
TEST(FindMarker, AgreesWithFindAndRfind) {
  std::string page(1000, 'x');
  page.replace(5, 10, "class=\"l\">");
  page.replace(600, 10, "class=\"l\">");
  page.replace(990, 10, "class=\"l\">");
  const std::string_view text = page;
  for (const std::string_view m : {std::string_view("class=\"l\">"), std::string_view(">"), std::string_view("xx"),
                                   std::string_view("class=\"l\">x"), std::string_view("absent")}) {
    for (std::size_t from : {0, 1, 5, 6, 300, 595, 600, 601, 990, 991, 1000, 1001})
      for (std::size_t near : {0, 1, 3, 256})
        EXPECT_EQ(FindMarker(text, m, from, near), text.find(m, from)) << m << " from " << from << " near " << near;
    for (std::size_t before : {std::size_t{0}, std::size_t{5}, std::size_t{599}, std::size_t{600},
                               std::size_t{999}, std::string_view::npos})
      EXPECT_EQ(FindMarkerBefore(text, m, before), text.rfind(m, before)) << m << " before " << before;
  }
  EXPECT_EQ(FindMarker("", "a"), std::string_view::npos);
  EXPECT_EQ(FindMarker("abc", ""), std::string_view::npos);
  EXPECT_EQ(FindMarkerBefore("ab", "abc", 5), std::string_view::npos);
}

}  // namespace
}  // namespace nalvex
