#include <gtest/gtest.h>

#include "engine/search_engine.h"
#include "core/gbk.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;

namespace {

TEST(UrlEncode, Table) {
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

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s;
    s.searchBase = "http://search.example";
    engine.SetSettings(s);
  }
  CSearchEngine engine;
};

TEST_F(RequestTest, EngineStartsIdle) {
  CSearchEngine* a = CSearchEngine::Instance();
  EXPECT_EQ(a, CSearchEngine::Instance());
  EXPECT_TRUE(a->stopped);
  EXPECT_FALSE(a->running);
  EXPECT_EQ(a->mode, 0);
  EXPECT_EQ(a->pageCount, 0);
  EXPECT_TRUE(a->entryQueue.empty() && a->pendingRecords.empty() && a->collectedRecords.empty());
  EXPECT_EQ(a->webClient, nullptr);
  CSearchEngine::Destroy();
}

TEST_F(RequestTest, CityFormWorkedExample) {
  engine.SetRequest(std::string("手机"_gbk), std::string("江苏"_gbk), std::string("南京"_gbk), 2);
  engine.BuildCityUrl();
  EXPECT_EQ(engine.urlPrefix, "http://search.example/company/k-%CA%D6%BB%FA_p-");
  EXPECT_EQ(engine.urlSuffix,
            "_city-%C4%CF%BE%A9_isCreditFlag-false_pageSize-40_province-%BD%AD%CB%D5_n-y.html");
  EXPECT_EQ(engine.PageUrl(3, ""),
            "http://search.example/company/k-%CA%D6%BB%FA_p-3_city-%C4%CF%BE%A9_isCreditFlag-false_"
            "pageSize-40_province-%BD%AD%CB%D5_n-y.html");
}

TEST_F(RequestTest, FormsShareThePrefix) {
  engine.SetRequest("ab", "P", "C", 2);
  engine.BuildKeywordUrl();
  const std::string prefix = engine.urlPrefix;
  EXPECT_EQ(prefix, "http://search.example/company/k-ab_p-");
  EXPECT_EQ(engine.urlSuffix, "_isCreditFlag-false_pageSize-40_n-y.html");
  engine.BuildProvinceUrl();
  EXPECT_EQ(engine.urlPrefix, prefix);
  EXPECT_EQ(engine.urlSuffix, "_isCreditFlag-false_pageSize-40_province-P_n-y.html");
  engine.BuildCityUrl();
  EXPECT_EQ(engine.urlPrefix, prefix);
  EXPECT_EQ(engine.urlSuffix, "_city-C_isCreditFlag-false_pageSize-40_province-P_n-y.html");
}

TEST_F(RequestTest, PageUrlWithRefinement) {
  engine.SetRequest("k", "", "", 0);
  engine.BuildKeywordUrl();
  EXPECT_EQ(engine.PageUrl(12, ""),
            "http://search.example/company/k-k_p-12_isCreditFlag-false_pageSize-40_n-y.html");
  EXPECT_EQ(engine.PageUrl(1, "_c-101"),
            "http://search.example/company/k-k_p-1_c-101_isCreditFlag-false_pageSize-40_n-y.html");
}

TEST_F(RequestTest, SetRequestStoresOnlyWhatTheModeUses) {
  engine.SetRequest("k1", "P1", "C1", 2);
  engine.SetRequest("k2", "P2", "C2", 0);
  EXPECT_EQ(engine.keyword, "k2");
  EXPECT_EQ(engine.province, "P1");
  EXPECT_EQ(engine.city, "C1");
  engine.SetRequest("k3", "P3", "C3", 1);
  EXPECT_EQ(engine.province, "P3");
  EXPECT_EQ(engine.city, "C1");
  engine.SetRequest("k4", "P4", "C4", 7);
  EXPECT_EQ(engine.mode, 7);
  EXPECT_EQ(engine.keyword, "k3");
}

}  // namespace
