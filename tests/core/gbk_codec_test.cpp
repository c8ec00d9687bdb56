// The GBK codec's behaviour that callers rely on, on every system.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/gbk.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;

namespace {

// The compile-time literal table and the run-time codec agree on every
// GB2312 character, so a marker written as "..."_gbk matches the bytes of a
// page decoded or encoded at run time.
TEST(GbkCodec, LiteralTableAgreesWithTheCodec) {
  for (std::uint32_t entry : gbk::detail::kTable) {
    const std::uint32_t cp = entry >> 16;
    const std::string bytes{static_cast<char>(entry >> 8 & 0xFF), static_cast<char>(entry & 0xFF)};
    const std::string utf8 =
        cp < 0x800
            ? std::string{static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))}
            : std::string{static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    ASSERT_EQ(gbk::Utf8ToGbk(utf8), bytes) << std::hex << cp;
    ASSERT_EQ(gbk::GbkToUtf8(bytes), utf8) << std::hex << cp;
  }
}

struct Decoding {
  const char* name;
  std::string gbk;
  std::string utf8;
  bool valid;
};

TEST(GbkCodec, DecodesAndReplacesByteByByte) {
  const Decoding cases[] = {
      {"ascii and nul", std::string("a\0b", 3), std::string("a\0b", 3), true},
      {"two-byte character", "\xB0\xA1", "啊", true},
      {"euro sign alone", "\x80", "€", true},
      {"extension area code", "\x81\x40", "丂", true},
      {"0xFF never stands",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"lead byte at the end", "a\xB1", "a\xEF\xBF\xBD", false},
      {"lead before a digit keeps the digit",
       "\xB1"
       "1",
       "\xEF\xBF\xBD"
       "1",
       false},
      {"lead before a letter is a character",
       "\xB1"
       "A",
       "盇", true},
      {"trail 0x7F is no trail", "\x81\x7F", "\xEF\xBF\xBD\x7F", false},
      {"unassigned code, trail read afresh",
       "\xA2\xA0"
       "1",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "1",
       false},
      {"empty", "", "", true},
  };
  for (const Decoding& c : cases) {
    EXPECT_EQ(gbk::GbkToUtf8(c.gbk), c.utf8) << c.name;
    EXPECT_EQ(gbk::IsValidGbk(c.gbk), c.valid) << c.name;
    std::string appended = "x";
    gbk::AppendUtf8(c.gbk, appended);
    EXPECT_EQ(appended, "x" + c.utf8) << c.name;
  }
}

TEST(GbkCodec, EncodesOrRefusesWhole) {
  EXPECT_EQ(gbk::Utf8ToGbk("联系方式 a"), std::string("联系方式 a"_gbk));
  EXPECT_EQ(gbk::Utf8ToGbk("€"), "\x80");
  EXPECT_EQ(gbk::Utf8ToGbk(""), "");
  EXPECT_EQ(gbk::Utf8ToGbk("钢材\xF0\x9F\x98\x80"), std::nullopt);  // an emoji has no GBK form
  EXPECT_EQ(gbk::Utf8ToGbk("\xEF\xBF\xBD"), std::nullopt);          // nor U+FFFD
  std::string out = "x";
  EXPECT_TRUE(gbk::AppendGbk("钢材", out));
  EXPECT_EQ(out, "x" + std::string("钢材"_gbk));
}

// The encoder's table is built at first use: threads that race to it all
// get the same answer.
TEST(GbkCodec, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::optional<std::string>> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = gbk::Utf8ToGbk("钢材"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, std::string("钢材"_gbk));
}

}  // namespace
