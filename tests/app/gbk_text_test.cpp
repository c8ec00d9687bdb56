// The window's GBK edge against hand-written bytes: what it shows for the
// bytes the core keeps, and what it refuses to send.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "app/gbk_text.h"

namespace nalvex::app {
namespace {

TEST(GbkTextTest, ShowsTheCoresBytes) {
  struct Case {
    std::string gbk;
    const char* shown;  // UTF-8
  } cases[] = {
      {"", ""},
      {"abc 123", "abc 123"},
      {"\xB8\xD6\xB2\xC4", "钢材"},
      {"\x80", "€"},
      {"\xA1\xA4\xA1\xAA\xA9\x96", "·—〇"},
      // Characters GBK lacks, kept as their GB18030 four-byte forms.
      {"\xB9\xFA\x95\x34\xB2\x35" "a\x94\x39\xFC\x36", "国𠮷a😀"},
      // Not GBK: one U+FFFD per offending byte, the rest read afresh.
      {"\xFF" "a", "\xEF\xBF\xBD" "a"},
      {"a\xB8", "a\xEF\xBF\xBD"},
      {"\xB8\x20\xD6\xA3", "\xEF\xBF\xBD 郑"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromGbk(c.gbk), QString::fromUtf8(c.shown)) << c.shown;
}

TEST(GbkTextTest, SendsGbkAndNamesTheFirstCharacterItLacks) {
  struct Case {
    QString text;
    const char* gbk;       // nullptr: refused
    QString firstBad;
  } cases[] = {
      {QString(), "", QString()},
      {QStringLiteral("钢材 pipe"), "\xB8\xD6\xB2\xC4 pipe", QString()},
      {QStringLiteral("€·"), "\x80\xA1\xA4", QString()},
      {QStringLiteral("钢가材"), nullptr, QStringLiteral("가")},
      {QStringLiteral("a😀b𠮷"), nullptr, QStringLiteral("😀")},
      // Half a surrogate pair is no character at all.
      {QStringLiteral("钢") + QChar(0xD83D), nullptr, QString(QChar(0xD83D))},
      {QString(QChar(0xDE00)) + QStringLiteral("a"), nullptr, QString(QChar(0xDE00))},
  };
  for (const Case& c : cases) {
    QString bad = QStringLiteral("unchanged");
    const std::optional<std::string> bytes = ToGbk(c.text, &bad);
    if (c.gbk == nullptr) {
      EXPECT_FALSE(bytes.has_value()) << c.text.toStdString();
      EXPECT_EQ(bad, c.firstBad) << c.text.toStdString();
    } else {
      ASSERT_TRUE(bytes.has_value()) << c.text.toStdString();
      EXPECT_EQ(*bytes, c.gbk);
      EXPECT_EQ(bad, QStringLiteral("unchanged"));  // left alone on success
    }
    EXPECT_EQ(ToGbk(c.text).has_value(), c.gbk != nullptr);  // no firstBad asked
  }
}

}  // namespace
}  // namespace nalvex::app
