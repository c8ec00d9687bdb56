// The order of the window's sorted lists (the province and city combos):
// Chinese text in pinyin order, as a Chinese user reads a list, whatever
// the user's own locale is. On Linux Qt's collator (ICU) gives it; on
// Windows Qt is built without ICU and its collator follows the user's
// locale, so Windows' own zh-CN collation is asked by name.
// Safe from any thread.
#pragma once

#include <QString>

namespace nalvex::app {

// <0, 0 or >0 as a sorts before, with or after b.
int ComparePinyin(const QString& a, const QString& b);

}  // namespace nalvex::app
