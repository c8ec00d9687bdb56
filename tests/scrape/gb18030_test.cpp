// Characters GBK lacks as GB18030 four-byte forms (the bytes Python's
// gb18030 codec gives), and back.
#include "core/gb18030.h"

#include <gtest/gtest.h>

#include <string>

#include "core/gbk.h"

namespace nalvex {
namespace {

TEST(Gb18030, FourByteFormsBothWays) {
  struct Case {
    char32_t cp;
    const char* bytes;  // empty: none (GBK has it, or no four-byte form)
  };
  for (const Case& c : {Case{0x20BB7, "\x95\x34\xB2\x35"}, Case{0x1F600, "\x94\x39\xFC\x36"},
                        Case{0x10000, "\x90\x30\x81\x30"}, Case{0x10FFFF, "\xE3\x32\x9A\x35"},
                        Case{0x20A9, "\x81\x36\xB2\x39"}, Case{0x0080, "\x81\x30\x81\x30"},
                        Case{0xFFFF, "\x84\x31\xA4\x39"}, Case{0x4E2D, ""}, Case{0x20AC, ""}, Case{0x110000, ""}}) {
    SCOPED_TRACE(static_cast<unsigned>(c.cp));
    std::string out;
    EXPECT_EQ(gb18030::AppendFourByte(c.cp, out), *c.bytes != '\0');
    EXPECT_EQ(out, c.bytes);
    if (!out.empty()) EXPECT_EQ(gb18030::DecodeFourByte(out), c.cp);
  }
  // Not four-byte forms: GBK pairs, a digit where none belongs, cut short,
  // past U+10FFFF.
  for (const char* t : {"\xD6\xD0\xB9\xFA", "\x81\x40\x81\x30", "\x81\x30\x81", "\xE3\x32\x9A\x36", "\xFE\x39\xFE\x39"})
    EXPECT_FALSE(gb18030::DecodeFourByte(t)) << t;
}

TEST(Gb18030, GbkTextAroundFourByteFormsBecomesUtf8) {
  using namespace gbk_literals;
  const auto decode = [](std::string_view gbk) { return gbk::GbkToUtf8(gbk); };
  std::string text(std::string("中"_gbk) + "a");
  ASSERT_TRUE(gb18030::AppendFourByte(0x20BB7, text));
  text += "公司"_gbk;
  ASSERT_TRUE(gb18030::AppendFourByte(0x1F600, text));
  EXPECT_TRUE(gb18030::HasFourByteForms(text));
  EXPECT_EQ(gb18030::ToUtf8(text, decode), "中a𠮷公司😀");
  // A GBK pair whose second byte is a digit-like trail is not taken apart.
  EXPECT_FALSE(gb18030::HasFourByteForms("\x81\x40\x30\x81\x30"));
  EXPECT_EQ(gb18030::ToUtf8("abc", decode), "abc");
}

}  // namespace
}  // namespace nalvex
