#include <gtest/gtest.h>

#include "core/gbk.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;

namespace {

TEST(GbkLiteral, ContactLinkMarkerBytes) {
  EXPECT_EQ("联系方式</a>"_gbk, std::string_view("\xC1\xAA\xCF\xB5\xB7\xBD\xCA\xBD\x3C\x2F\x61\x3E"));
  // Full-width punctuation the contact parser relies on.
  EXPECT_EQ("（"_gbk, "\xA3\xA8");
  EXPECT_EQ("）"_gbk, "\xA3\xA9");
  EXPECT_EQ("："_gbk, "\xA3\xBA");
  EXPECT_EQ("—"_gbk, "\xA1\xAA");
}

TEST(GbkConversion, RoundTripAndFailures) {
  EXPECT_EQ(gbk::GbkToUtf8("联系方式"_gbk), "联系方式");
  EXPECT_EQ(gbk::Utf8ToGbk("联系方式 a"), std::string("联系方式 a"_gbk));
  EXPECT_EQ(gbk::Utf8ToGbk("\xF0\x9F\x98\x80"), std::nullopt);  // an emoji has no GBK form
  EXPECT_EQ(gbk::Utf8ToGbk("\xC3"), std::nullopt);              // truncated UTF-8
  // Invalid GBK never fails: each offending byte becomes U+FFFD.
  EXPECT_EQ(gbk::GbkToUtf8(std::string("a\xFF"
                                       "b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(gbk::GbkToUtf8(std::string("a\xB1")), "a\xEF\xBF\xBD");
  EXPECT_TRUE(gbk::IsValidGbk("联系方式"_gbk));
  EXPECT_FALSE(gbk::IsValidGbk("\xFF"));
}

}  // namespace
