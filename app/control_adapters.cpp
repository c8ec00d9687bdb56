/*
 * Keeps two kinds of item in one combo box: those put at a fixed index and those sorted by pinyin
 * among themselves. Both go through Insert, which records the kind on the item, and AddString
 * reads that mark to leave fixed items out of its comparisons. An item's integer sits under a
 * separate role, so neither overwrites the other.
 */
#include "app/control_adapters.h"

#include <QComboBox>

#include "app/gbk_text.h"
#include "app/pinyin_order.h"

namespace nalvex::app {

namespace {
// Marks an item that was put at an explicit index, outside the sort order.
constexpr int kPlacedRole = Qt::UserRole + 1;
}  // namespace

CComboAdapter::CComboAdapter(QComboBox* combo) : combo(combo) {}

void CComboAdapter::ResetContent() { combo->clear(); }

int CComboAdapter::Insert(int index, const QString& text, bool placed) {
  const bool wasEmpty = combo->count() == 0;
  combo->insertItem(index, text);
  combo->setItemData(index, placed, kPlacedRole);
  // Qt chooses the first item of an empty combo by itself; nothing is
  // chosen until SetCurSel says so.
  if (wasEmpty) combo->setCurrentIndex(-1);
  return index;
}

int CComboAdapter::InsertString(int index, const std::string& text) {
  const int count = combo->count();
  if (index < 0 || index > count) index = count;
  return Insert(index, FromGbk(text), true);
}

int CComboAdapter::AddString(const std::string& text) {
  const QString item = FromGbk(text);
  const int count = combo->count();
  int at = count;
  // Stops at the first sorted item that comes after the new one, so equal items keep the order
  // they were added in. With a placed entry, 安徽 and 湖南 in the list, 北京 gets index 2.
  for (int i = 0; i < count; ++i) {
    if (combo->itemData(i, kPlacedRole).toBool()) continue;
    if (ComparePinyin(item, combo->itemText(i)) < 0) {
      at = i;
      break;
    }
  }
  return Insert(at, item, false);
}

void CComboAdapter::SetCurSel(int index) {
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

int CComboAdapter::GetCurSel() { return combo->currentIndex(); }

void CComboAdapter::SetItemData(int index, std::int32_t data) {
  if (index >= 0 && index < combo->count()) combo->setItemData(index, data, Qt::UserRole);
}

std::int32_t CComboAdapter::GetItemData(int index) {
  if (index < 0 || index >= combo->count()) return -1;
  bool ok = false;
  const int value = combo->itemData(index, Qt::UserRole).toInt(&ok);
  // An item that was never given a number reads as 0, unlike the -1 for an index out of range.
  return ok ? value : 0;
}

void CComboAdapter::EnableWindow(bool enable) { combo->setEnabled(enable); }

}  // namespace nalvex::app
