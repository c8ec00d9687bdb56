// The request value, its one URL builder, and the region catalogue the
// requests are narrowed by (core/).
#include <gtest/gtest.h>

#include "core/gbk.h"
#include "core/region_catalogue.h"
#include "core/search_request.h"
#include "tests/support/temp_dir.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;
using nalvex::testing::TempDir;
using nalvex::testing::WriteFile;

namespace {

// Pins down the text forms a search depends on: the percent-encoding of GBK bytes, the page
// address built from a request, and the region list parsed from a file. A request is judged twice,
// by Form() and by ResultPageUrl, and both must agree on which names count. The catalogue cases go
// through a real file in a temporary directory, converted to GBK first because the literals here
// are UTF-8.
TEST(UrlEncode, Table) {
  // Both sides are std::string, not C strings, so the row holding a NUL byte keeps all five of its
  // bytes; it is built with an explicit length for the same reason.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a b", "a+b"},
      {"a~b", "a%7Eb"},
      {"a-b.c_d", "a-b.c_d"},
      {"   ", "+++"},
      {"*/%+", "%2A%2F%25%2B"},
      {std::string("\0\x1f\x7f\x80\xff", 5), "%00%1F%7F%80%FF"},
      {std::string("手机"_gbk), "%CA%D6%BB%FA"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

// No trailing slash: the builder adds "/company/..." itself, so a slash here would be doubled.
const std::string kBase = "http://search.example";

TEST(ResultPageUrl, CityFormWorkedExample) {
  // The names are given as keyword, province, city, while the address puts the city before the
  // province. Each GBK byte becomes one escape, so the two characters of the keyword give four.
  const SearchRequest r{std::string("手机"_gbk), std::string("江苏"_gbk), std::string("南京"_gbk)};
  EXPECT_EQ(r.Form(), SearchForm::City);
  EXPECT_EQ(ResultPageUrl(kBase, r, 3),
            "http://search.example/company/k-%CA%D6%BB%FA_p-3_city-%C4%CF%BE%A9_isCreditFlag-false_"
            "pageSize-40_province-%BD%AD%CB%D5_n-y.html");
}

TEST(ResultPageUrl, TheFormFollowsFromWhichNamesAreEmpty) {
  struct Case {
    SearchRequest request;
    SearchForm form;
    std::string suffix;
  } cases[] = {
      {{"ab", "", ""}, SearchForm::Keyword, "_isCreditFlag-false_pageSize-40_n-y.html"},
      // A city without a province is ignored.
      {{"ab", "", "C"}, SearchForm::Keyword, "_isCreditFlag-false_pageSize-40_n-y.html"},
      {{"ab", "P", ""}, SearchForm::Province, "_isCreditFlag-false_pageSize-40_province-P_n-y.html"},
      {{"ab", "P", "C"}, SearchForm::City, "_city-C_isCreditFlag-false_pageSize-40_province-P_n-y.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.Form(), c.form) << c.suffix;
    // Every form shares the prefix up to the page number.
    EXPECT_EQ(ResultPageUrl(kBase, c.request, 1), kBase + "/company/k-ab_p-1" + c.suffix);
  }
}

TEST(ResultPageUrl, PagesAndRefinements) {
  const SearchRequest r{"k", "", ""};
  EXPECT_EQ(ResultPageUrl(kBase, r, 12),
            "http://search.example/company/k-k_p-12_isCreditFlag-false_pageSize-40_n-y.html");
  // The refinement carries its own leading underscore and lands directly after the page number:
  // "p-1" and "_c-101" become "p-1_c-101".
  EXPECT_EQ(ResultPageUrl(kBase, r, 1, "_c-101"),
            "http://search.example/company/k-k_p-1_c-101_isCreditFlag-false_pageSize-40_n-y.html");
  // Page numbers beyond 32 bits stay exact.
  EXPECT_EQ(ResultPageUrl(kBase, r, 2147483648LL),
            "http://search.example/company/k-k_p-2147483648_isCreditFlag-false_pageSize-40_n-y.html");
}

TEST(RegionCatalogue, FileCases) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::pair<std::string, std::vector<std::string>>> provinces;
  } cases[] = {
      {"one city", "北京*北京", {{"北京", {"北京"}}}},
      {"empty pieces dropped", "江苏*南京#苏州##无锡#\n", {{"江苏", {"南京", "苏州", "无锡"}}}},
      {"windows line ends", "北京*北京\r\n上海*上海\r\n", {{"北京", {"北京"}}, {"上海", {"上海"}}}},
      {"no city", "上海*#\n", {{"上海", {}}}},
      {"stray carriage return kept", "A*b\rc\n", {{"A", {"b\rc"}}}},
      {"blanks are part of names", " A *b #c\n", {{" A ", {"b ", "c"}}}},
      {"pieces after a second star ignored", "A*b*c\n", {{"A", {"b"}}}},
      {"lines without two pieces skipped", "\nA\n*b\nB*c\n\n", {{"B", {"c"}}}},
      {"empty file", "", {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // The cases share one file name, so each write must replace the previous content completely.
    WriteFile(dir.File("add.dat"), *gbk::Utf8ToGbk(c.file));
    const auto provinces = LoadRegionCatalogue(dir.File("add.dat"));
    // An empty file must still give a catalogue, one with no provinces. These two checks are
    // ASSERT because the loop below dereferences the result and indexes it by the expected size.
    ASSERT_TRUE(provinces) << c.name;
    ASSERT_EQ(provinces->size(), c.provinces.size()) << c.name;
    for (std::size_t i = 0; i < c.provinces.size(); ++i) {
      EXPECT_EQ((*provinces)[i].name, *gbk::Utf8ToGbk(c.provinces[i].first)) << c.name;
      std::vector<std::string> cities;
      for (const auto& city : c.provinces[i].second) cities.push_back(*gbk::Utf8ToGbk(city));
      EXPECT_EQ((*provinces)[i].cities, cities) << c.name;
    }
  }
}

TEST(RegionCatalogue, AMissingFileIsNoCatalogue) {
  TempDir dir;
  // No catalogue at all, as opposed to the empty one that an empty file gives.
  EXPECT_FALSE(LoadRegionCatalogue(dir.File("add.dat")));
  EXPECT_FALSE(LoadRegionCatalogue(""));
}

}  // namespace
