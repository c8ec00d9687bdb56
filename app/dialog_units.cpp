#include "app/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>
#include <algorithm>

namespace nalvex::app {

namespace {
// Rounded du * base / divisor.
int Scale(int du, int base, int divisor) {
  const long long n = static_cast<long long>(du) * base;
  return static_cast<int>((n >= 0 ? n + divisor / 2 : n - divisor / 2) / divisor);
}
}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics fm(font);
  // The average width over the Latin letters, as dialog layouts have always
  // measured it; a CJK face's own average would count its wide ideographs.
  const int alphabet =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  avgCharWidth_ = std::max(1, (alphabet / 26 + 1) / 2);
  charHeight_ = std::max(1, fm.height());
}

int DialogUnits::X(int du) const { return Scale(du, avgCharWidth_, 4); }
int DialogUnits::Y(int du) const { return Scale(du, charHeight_, 8); }

QFont DialogFont() {
  QFont font;
  font.setFamilies(QStringList{QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                               QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun")});
  font.setPointSize(9);
  return font;
}

}  // namespace nalvex::app
