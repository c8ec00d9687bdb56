#include <QCollator>
#include <QLocale>

#include "app/pinyin_order.h"

namespace nalvex::app {

int ComparePinyin(const QString& a, const QString& b) {
  // One collator per thread: QCollator is not safe to share between threads.
  thread_local const QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
  return collator.compare(a, b);
}

}  // namespace nalvex::app
