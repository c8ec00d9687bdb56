// The window's controls as the engine drives them (engine/controls.h):
// thin adapters over the dialog's Qt widgets. Texts cross as GBK bytes.
#pragma once

#include <QCollator>

#include "engine/controls.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace nalvex::app {

class CButtonAdapter : public IButton {
 public:
  explicit CButtonAdapter(QPushButton* button) : button(button) {}
  void SetWindowText(const std::string& text) override;
  void EnableWindow(bool enable) override;

 private:
  QPushButton* button;
};

// A sorted drop-down list. Items placed at an explicit index (InsertString)
// stay where they were put, as the "all provinces"/"all cities" entry on top
// does; items added by AddString go to their place in pinyin order among
// the other added items. Each item carries its integer in Qt::UserRole.
class CComboAdapter : public IComboBox {
 public:
  explicit CComboAdapter(QComboBox* combo);
  void ResetContent() override;
  int InsertString(int index, const std::string& text) override;
  int AddString(const std::string& text) override;
  void SetCurSel(int index) override;
  int GetCurSel() override;
  void SetItemData(int index, std::int32_t data) override;
  std::int32_t GetItemData(int index) override;
  void EnableWindow(bool enable) override;

 private:
  int Insert(int index, const QString& text, bool placed);

  QComboBox* combo;
  QCollator collator;
};

// The result list: a report view whose rows are the top-level items of a
// tree widget without branches.
class CListAdapter : public IListView {
 public:
  explicit CListAdapter(QTreeWidget* list) : list(list) {}
  int GetItemCount() override;
  void DeleteAllItems() override;
  int InsertItem(const std::string& text) override;
  void SetItemText(int row, int column, const std::string& text) override;

 private:
  QTreeWidget* list;
};

}  // namespace nalvex::app
