// The table-driven GBK codec gives what glibc's iconv gives, byte for byte,
// on every GBK code and every code point of the BMP, and on invalid input.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "core/gbk.h"

using namespace nalvex;

namespace {

// The conversion as it was done through iconv: with skipInvalid each
// offending input byte becomes U+FFFD and the next byte is read afresh.
class Reference {
 public:
  Reference(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Reference() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }

  std::optional<std::string> Convert(std::string_view in, bool skipInvalid) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(in.size() * 4 + 16, '\0');
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size(), used = 0;
    while (inLeft > 0) {
      char* outPtr = out.data() + used;
      size_t outLeft = out.size() - used;
      const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
      used = out.size() - outLeft;
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      if (!skipInvalid) return std::nullopt;
      out.resize(used);
      out.append("\xEF\xBF\xBD");
      used = out.size();
      out.resize(used + inLeft * 4 + 16);
      ++inPtr;
      --inLeft;
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd;
};

std::string Utf8Of(std::uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string Hex(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

class GbkAgainstIconv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!decoder.ok() || !encoder.ok()) GTEST_SKIP() << "this system's iconv has no GBK converter";
  }
  Reference decoder{"UTF-8", "GBK"};
  Reference encoder{"GBK", "UTF-8"};
};

// Every single byte, every pair of bytes (valid codes, unassigned codes,
// lead bytes before ASCII, stray bytes), and each pair followed by a third
// byte that may start a character itself.
TEST_F(GbkAgainstIconv, DecodesEveryByteAndPairAlike) {
  int differences = 0;
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    ASSERT_EQ(gbk::GbkToUtf8(one), decoder.Convert(one, true).value()) << Hex(one);
    ASSERT_EQ(gbk::IsValidGbk(one), decoder.Convert(one, false).has_value()) << Hex(one);
    for (int b = 0; b < 256; ++b) {
      for (const std::string& in :
           {std::string{static_cast<char>(a), static_cast<char>(b)},
            std::string{static_cast<char>(a), static_cast<char>(b), '\xB0', '\xA1'}}) {
        const std::string expected = decoder.Convert(in, true).value();
        if (gbk::GbkToUtf8(in) != expected || gbk::IsValidGbk(in) != decoder.Convert(in, false).has_value()) {
          ADD_FAILURE() << Hex(in) << "iconv gives " << Hex(expected) << "the codec "
                        << Hex(gbk::GbkToUtf8(in));
          if (++differences == 20) return;
        }
      }
    }
  }
}

// Every code point of the BMP (surrogates are not UTF-8 and fail both ways),
// and code points beyond it, which GBK lacks.
TEST_F(GbkAgainstIconv, EncodesEveryCodePointAlike) {
  int differences = 0;
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; cp = cp < 0x10000 ? cp + 1 : cp + 0x1001) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string in = Utf8Of(cp);
    const std::optional<std::string> expected = encoder.Convert(in, false);
    if (gbk::Utf8ToGbk(in) != expected) {
      ADD_FAILURE() << "U+" << std::hex << cp << ": iconv gives " << (expected ? Hex(*expected) : "nothing");
      if (++differences == 20) return;
    }
  }
}

TEST_F(GbkAgainstIconv, RefusesMalformedUtf8Alike) {
  const char* cases[] = {
      "\xC3",              // cut short
      "a\xE4\xB8",         // cut short after ASCII
      "\x80",              // a continuation byte alone
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong, three bytes
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xFE",
      "\xE4\xB8\x41",  // a lead then ASCII
  };
  for (const char* c : cases) {
    EXPECT_EQ(gbk::Utf8ToGbk(c), encoder.Convert(c, false)) << Hex(c);
    EXPECT_EQ(gbk::Utf8ToGbk(c), std::nullopt) << Hex(c);
  }
}

// Texts mixing every kind of byte, decoded and encoded back.
TEST_F(GbkAgainstIconv, RandomTextsConvertAlike) {
  std::mt19937 random(34);
  const unsigned char interesting[] = {0x00, 0x20, 0x41, 0x7F, 0x80, 0x81, 0xA1, 0xA4, 0xAA,
                                       0xB0, 0xD7, 0xF7, 0xFE, 0xFF, 0x40, 0x3F, 0x7E, 0xA0};
  for (int n = 0; n < 20000; ++n) {
    std::string in;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) {
      in += random() % 3 == 0 ? static_cast<char>(random() % 256)
                              : static_cast<char>(interesting[random() % sizeof interesting]);
    }
    const std::string utf8 = decoder.Convert(in, true).value();
    ASSERT_EQ(gbk::GbkToUtf8(in), utf8) << Hex(in);
    ASSERT_EQ(gbk::Utf8ToGbk(utf8), encoder.Convert(utf8, false)) << Hex(utf8);
  }
}

}  // namespace
