#include "app/gbk_text.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace nalvex::app {

QString FromGbk(std::string_view gbk) {
  QStringDecoder decoder("GBK");
  return decoder.decode(QByteArrayView(gbk.data(), static_cast<qsizetype>(gbk.size())));
}

std::optional<std::string> ToGbk(const QString& text, QString* firstBad) {
  QStringEncoder encoder("GBK");
  QByteArray bytes = encoder.encode(text);
  if (!encoder.hasError() && encoder.isValid()) return bytes.toStdString();
  if (firstBad != nullptr) {
    firstBad->clear();
    // Find the first character (a whole surrogate pair counts as one) that
    // has no GBK form, so the message can name it.
    for (qsizetype i = 0; i < text.size();) {
      const qsizetype len = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
      const QString ch = text.mid(i, len);
      QStringEncoder one("GBK");
      const QByteArray probe = one.encode(ch);  // converts on assignment
      (void)probe;
      if (one.hasError()) {
        *firstBad = ch;
        break;
      }
      i += len;
    }
  }
  return std::nullopt;
}

}  // namespace nalvex::app
