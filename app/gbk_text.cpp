#include "app/gbk_text.h"

#include "core/gb18030.h"
#include "core/gbk.h"

namespace nalvex::app {

QString FromGbk(std::string_view gbk) {
  const std::string utf8 = gb18030::HasFourByteForms(gbk)
                               ? gb18030::ToUtf8(gbk, [](std::string_view run) { return gbk::GbkToUtf8(run); })
                               : gbk::GbkToUtf8(gbk);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

namespace {

// The length of the character at text[i] (2 for a surrogate pair), or 0 for
// half a pair: toUtf8 would send that as '?' -- a character the user never
// typed.
qsizetype CharLength(const QString& text, qsizetype i) {
  const QChar c = text.at(i);
  if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) return 2;
  return c.isSurrogate() ? 0 : 1;
}

bool HasGbkForm(const QString& ch) {
  const QByteArray utf8 = ch.toUtf8();
  return gbk::Utf8ToGbk(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))).has_value();
}

}  // namespace

std::optional<std::string> ToGbk(const QString& text, QString* firstBad) {
  bool whole = true;
  for (qsizetype i = 0; i < text.size() && whole;) {
    const qsizetype len = CharLength(text, i);
    whole = len != 0;
    i += len;
  }
  if (whole) {
    const QByteArray utf8 = text.toUtf8();
    if (std::optional<std::string> bytes =
            gbk::Utf8ToGbk(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))))
      return bytes;
  }
  if (firstBad != nullptr) {
    firstBad->clear();
    // The first character (a whole surrogate pair counts as one) that has no
    // GBK form, so the message can name it.
    for (qsizetype i = 0; i < text.size();) {
      const qsizetype len = CharLength(text, i);
      const QString ch = text.mid(i, len == 0 ? 1 : len);
      if (len == 0 || !HasGbkForm(ch)) {
        *firstBad = ch;
        break;
      }
      i += len;
    }
  }
  return std::nullopt;
}

}  // namespace nalvex::app
