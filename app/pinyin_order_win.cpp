#include <windows.h>

#include "app/pinyin_order.h"

namespace nalvex::app {

int ComparePinyin(const QString& a, const QString& b) {
  // Qt's collator without ICU asks CompareString for the user's default
  // locale (it maps the name "zh" to no locale), which sorts Chinese by
  // code point on a Windows that is not set to Chinese.
  const int r = CompareStringEx(L"zh-CN", 0, reinterpret_cast<const wchar_t*>(a.utf16()), static_cast<int>(a.size()),
                                reinterpret_cast<const wchar_t*>(b.utf16()), static_cast<int>(b.size()), nullptr,
                                nullptr, 0);
  if (r != 0) return r - CSTR_EQUAL;
  return a.compare(b);  // no zh-CN collation at all: code point order
}

}  // namespace nalvex::app
