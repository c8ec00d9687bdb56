// The province and city combos as sorted drop-down lists: a thin adapter
// over a QComboBox the window fills from the region catalogue. Texts cross
// as GBK bytes.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

class QComboBox;

namespace nalvex::app {

// A sorted drop-down list. Items placed at an explicit index (InsertString)
// stay where they were put, as the "all provinces"/"all cities" entry on top
// does; items added by AddString go to their place in pinyin order among
// the other added items. Each item carries its integer in Qt::UserRole.
class CComboAdapter {
 public:
  explicit CComboAdapter(QComboBox* combo);
  void ResetContent();
  // Inserts at index (0 top, -1 end) regardless of sorting; returns the index.
  int InsertString(int index, const std::string& text);
  // Inserts at the item's place in pinyin order; returns the index.
  int AddString(const std::string& text);
  void SetCurSel(int index);
  int GetCurSel();  // -1 when nothing is chosen
  // The value stays with the item wherever sorting moves it.
  void SetItemData(int index, std::int32_t data);
  std::int32_t GetItemData(int index);  // -1 for index -1
  void EnableWindow(bool enable);

 private:
  int Insert(int index, const QString& text, bool placed);

  QComboBox* combo;
};

}  // namespace nalvex::app
