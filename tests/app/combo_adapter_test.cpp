// The combo adapter's semantics as the engine relies on them.
#include <QComboBox>

#include "app/control_adapters.h"
#include "app_test_support.h"

namespace nalvex::apptest {
namespace {

class ComboAdapterTest : public ::testing::Test {
 protected:
  QStringList Texts() const {
    QStringList t;
    for (int i = 0; i < combo.count(); ++i) t << combo.itemText(i);
    return t;
  }
  QApplication& app = TestApp();  // before any widget
  QComboBox combo;
  app::CComboAdapter adapter{&combo};
};

TEST_F(ComboAdapterTest, NothingIsChosenUntilSetCurSel) {
  EXPECT_EQ(adapter.GetCurSel(), -1);
  EXPECT_EQ(adapter.GetItemData(-1), -1);
  EXPECT_EQ(adapter.InsertString(0, Gbk("所有城市")), 0);
  EXPECT_EQ(adapter.GetCurSel(), -1);
  adapter.SetCurSel(0);
  EXPECT_EQ(adapter.GetCurSel(), 0);
  adapter.ResetContent();
  EXPECT_EQ(adapter.GetCurSel(), -1);
  EXPECT_EQ(adapter.AddString(Gbk("南京")), 0);
  EXPECT_EQ(adapter.GetCurSel(), -1);
  EXPECT_EQ(adapter.GetItemData(5), -1);  // no such item
}

TEST_F(ComboAdapterTest, PlacedItemsStayAddedItemsSortByPinyin) {
  adapter.InsertString(0, Gbk("所有城市"));
  adapter.SetCurSel(0);
  adapter.SetItemData(0, -1);
  const char* cities[] = {"镇江", "南京", "苏州", "无锡", "常州", "宿迁", "连云港"};
  for (int i = 0; i < 7; ++i) adapter.SetItemData(adapter.AddString(Gbk(cities[i])), i);
  EXPECT_EQ(Texts(), (QStringList{"所有城市", "常州", "连云港", "南京", "苏州", "宿迁", "无锡", "镇江"}));
  // The chosen item and every item's value follow their items.
  EXPECT_EQ(adapter.GetCurSel(), 0);
  EXPECT_EQ(adapter.GetItemData(0), -1);
  for (int i = 1; i < combo.count(); ++i) {
    const int expected = static_cast<int>(
        std::find_if(std::begin(cities), std::end(cities),
                     [&](const char* c) { return QString::fromUtf8(c) == combo.itemText(i); }) -
        std::begin(cities));
    EXPECT_EQ(adapter.GetItemData(i), expected) << combo.itemText(i).toStdString();
  }

  // InsertString puts an item exactly where asked, sorted or not; -1 and
  // positions past the end append.
  EXPECT_EQ(adapter.InsertString(2, Gbk("甲")), 2);
  EXPECT_EQ(adapter.InsertString(-1, Gbk("乙")), 9);
  EXPECT_EQ(adapter.InsertString(99, Gbk("丙")), 10);
  EXPECT_EQ(Texts()[2], QString("甲"));
  EXPECT_EQ(Texts().mid(9), (QStringList{"乙", "丙"}));
}

}  // namespace
}  // namespace nalvex::apptest
