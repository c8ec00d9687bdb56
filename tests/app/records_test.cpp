// 记录: the records of a job of two keywords times two cities in the
// records window, filtered by job, search, keyword, region, mobile, day and
// the search box, sorted by a heading, and what is shown exported in every
// format and read back by real readers.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/gbk_text.h"
#include "app/records_dlg.h"
#include "app_test_support.h"
#include "export/cell_text.h"
#include "export/export_writer.h"
#include "tests/export/read_back.h"

namespace nalvex::apptest {
namespace {

using app::FromGbk;

class RecordsTest : public DirectoryWindowTest {
 protected:
  // Harvests job 甲 (阀门, 水泵 × 南京, 苏州) and a quick search of 轴承
  // in 北京, and opens the records window on the store.
  app::CRecordsDlg& HarvestAndOpen() {
    auto& w = Open(DirectorySettings());
    NewJob job;
    job.name = "甲";
    for (const char* k : {"阀门", "水泵"})
      for (const char* c : {"南京", "苏州"}) job.searches.push_back({Gbk(k), Gbk("江苏"), Gbk(c)});
    EXPECT_TRUE(w.StartNewJob(job));
    EXPECT_TRUE(WaitFor([&] { return !w.Engine()->IsRunning(); }));
    Keyword()->setText("轴承");
    Choose(ProvinceCombo(), "北京");
    StartButton()->click();
    EXPECT_TRUE(WaitFor([&] { return !w.Engine()->IsRunning(); }));
    // Both ran to their end, saying nothing on the way.
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(w.RecordsAction()->text(), QString("记录…"));
    w.RecordsAction()->trigger();
    app::CRecordsDlg* r = w.RecordsWindow();
    EXPECT_NE(r, nullptr);
    EXPECT_TRUE(r->isVisible());
    EXPECT_EQ(r->windowTitle(), QString("记录"));
    return *r;
  }
  template <typename T>
  T* In(app::CRecordsDlg& r, const char* name) {
    T* c = r.findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // The searches harvested, in order: 甲's four, then 轴承 in 北京.
  std::vector<sample::SearchKey> Searches() const {
    std::vector<sample::SearchKey> keys;
    for (const char* k : {"阀门", "水泵"})
      for (const char* c : {"南京", "苏州"}) keys.push_back({Gbk(k), Gbk("江苏"), Gbk(c)});
    keys.push_back({Gbk("轴承"), Gbk("北京"), ""});
    return keys;
  }
  // Which search harvested each company: the first of its job that lists
  // it (a later one finds it harvested already).
  std::map<std::string, int> Harvester() const {
    std::map<std::string, int> by;
    const std::vector<sample::SearchKey> keys = Searches();
    for (int i = 0; i < static_cast<int>(keys.size()); ++i)
      for (const ContactRecord& r : directory->ExpectedRecords(keys[static_cast<std::size_t>(i)]))
        by.emplace(r.company, i);
    return by;
  }
  // The companies the searches harvested, and those shown.
  std::set<std::string> HarvestedBy(const std::set<int>& searches, bool mobileOnly) const {
    std::set<std::string> names;
    const std::map<std::string, int> by = Harvester();
    for (const sample::SearchKey& k : Searches())
      for (const ContactRecord& r : directory->ExpectedRecords(k))
        if (searches.contains(by.at(r.company)) && (!mobileOnly || !StandardizePhones(r).mobile.empty()))
          names.insert(r.company);
    return names;
  }
  static std::set<std::string> Shown(app::CRecordsDlg& r) {
    std::set<std::string> names;
    for (const ContactRecord& c : r.ShownRecords()) names.insert(c.company);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(r.ShownCount())) << "each company once";
    return names;
  }
};

TEST_F(RecordsTest, TheFiltersShowWhatTheirSearchesHarvested) {
  app::CRecordsDlg& r = HarvestAndOpen();
  const std::set<std::string> all = HarvestedBy({0, 1, 2, 3, 4}, false);
  ASSERT_EQ(r.ShownCount(), static_cast<int>(all.size()));
  EXPECT_EQ(r.CountText(), QString("共 %1 条记录").arg(all.size()));
  EXPECT_TRUE(Shown(r) == all);

  struct Case {
    const char* name;
    const char* job;      // "" every record
    int search;           // -1 any
    const char* keyword;  // typed, after the search
    const char* province;
    const char* city;
    bool mobile;
    std::set<int> harvestedBy;  // the searches whose companies are shown
  };
  const Case cases[] = {
      {"the job", "甲", -1, nullptr, nullptr, nullptr, false, {0, 1, 2, 3}},
      {"one search", "甲", 1, nullptr, nullptr, nullptr, false, {1}},
      {"a keyword typed", "", -1, "水泵", nullptr, nullptr, false, {2, 3}},
      {"a city", "", -1, nullptr, "江苏", "南京", false, {0, 2}},
      {"a province", "", -1, nullptr, "江苏", nullptr, false, {0, 1, 2, 3}},
      {"a province searched whole", "", -1, nullptr, "北京", nullptr, false, {4}},
      {"a city of the job, a keyword", "甲", -1, "阀门", "江苏", "苏州", false, {1}},
      {"with a mobile", "甲", -1, nullptr, nullptr, nullptr, true, {0, 1, 2, 3}},
      {"a keyword no search had", "", -1, "阀", nullptr, nullptr, false, {}},
      {"a city of another job", "甲", -1, nullptr, "北京", nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int job = In<QComboBox>(r, "job")->findText(QString::fromUtf8(c.job));
    r.ShowJob(*c.job == '\0' ? 0 : r.findChild<QComboBox*>("job")->itemData(job).toLongLong());
    if (c.search >= 0) In<QComboBox>(r, "search")->setCurrentIndex(c.search + 1);
    if (c.keyword != nullptr) {
      In<QLineEdit>(r, "keyword")->setText(QString::fromUtf8(c.keyword));
      emit In<QLineEdit>(r, "keyword")->editingFinished();
    }
    if (c.province != nullptr) In<QComboBox>(r, "province")->setCurrentText(QString::fromUtf8(c.province));
    if (c.city != nullptr) In<QComboBox>(r, "city")->setCurrentText(QString::fromUtf8(c.city));
    In<QCheckBox>(r, "mobileOnly")->setChecked(c.mobile);
    const std::set<std::string> want = HarvestedBy(c.harvestedBy, c.mobile);
    const std::set<std::string> shown = Shown(r);
    EXPECT_TRUE(shown == want) << shown.size() << " shown, " << want.size() << " wanted";
    if (c.mobile) {
      EXPECT_LT(r.ShownCount(), r.ReadCount());
      EXPECT_EQ(r.CountText(),
                QString("显示 %1 条，共读出 %2 条记录").arg(r.ShownCount()).arg(r.ReadCount()));
    }
    In<QCheckBox>(r, "mobileOnly")->setChecked(false);
  }
  // A search chosen shows its keyword and region in the filters.
  r.ShowJob(r.findChild<QComboBox*>("job")->itemData(1).toLongLong());
  In<QComboBox>(r, "search")->setCurrentIndex(4);
  EXPECT_EQ(In<QLineEdit>(r, "keyword")->text(), QString("水泵"));
  EXPECT_EQ(In<QComboBox>(r, "province")->currentText(), QString("江苏"));
  EXPECT_EQ(In<QComboBox>(r, "city")->currentText(), QString("苏州"));

  // The day: stored today, none since tomorrow.
  r.ShowJob(0);
  In<QCheckBox>(r, "since")->setChecked(true);
  EXPECT_EQ(r.ShownCount(), static_cast<int>(all.size()));
  In<QDateEdit>(r, "sinceDate")->setDate(QDate::currentDate().addDays(1));
  EXPECT_EQ(r.ShownCount(), 0);
  EXPECT_EQ(r.CountText(), QString("共 0 条记录"));
  In<QCheckBox>(r, "since")->setChecked(false);

  // The search box: any shown cell, at once.
  const std::vector<ContactRecord> harvested = r.ShownRecords();
  const ContactRecord& one = harvested[7];
  In<QLineEdit>(r, "find")->setText(FromGbk(one.company));
  ASSERT_GE(r.ShownCount(), 1);
  for (const ContactRecord& shown : r.ShownRecords())
    EXPECT_TRUE(FromGbk(shown.company).contains(FromGbk(one.company)));
  In<QLineEdit>(r, "find")->setText(FromGbk(one.mobile.empty() ? one.company : one.mobile));
  EXPECT_GE(r.ShownCount(), 1);
  In<QLineEdit>(r, "find")->setText("没有这样的公司");
  EXPECT_EQ(r.ShownCount(), 0);
  In<QLineEdit>(r, "find")->clear();
  EXPECT_EQ(r.ShownCount(), static_cast<int>(all.size()));
}

TEST_F(RecordsTest, AHeadingClickedSortsByItsColumnBothWays) {
  app::CRecordsDlg& r = HarvestAndOpen();
  ASSERT_GT(r.ShownCount(), 100);
  QHeaderView* header = r.Table()->horizontalHeader();
  QStringList before;
  for (int row = 0; row < r.ShownCount(); ++row) before << r.ShownText(row, 0);
  // Each heading: ascending on the first click, descending on the second,
  // in the locale's order; the rows are the same rows.
  for (int column : {0, 8}) {
    SCOPED_TRACE(column);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    if (header->sortIndicatorOrder() != Qt::AscendingOrder)
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                        QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    ASSERT_EQ(header->sortIndicatorSection(), column);
    ASSERT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QStringList shown;
    for (int row = 0; row < r.ShownCount(); ++row) shown << r.ShownText(row, column);
    for (int row = 1; row < shown.size(); ++row)
      EXPECT_LE(QString::localeAwareCompare(shown[row - 1], shown[row]), 0) << row;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    ASSERT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QStringList down;
    for (int row = 0; row < r.ShownCount(); ++row) down << r.ShownText(row, column);
    for (int row = 1; row < down.size(); ++row)
      EXPECT_GE(QString::localeAwareCompare(down[row - 1], down[row]), 0) << row;
  }
  QStringList after;
  for (int row = 0; row < r.ShownCount(); ++row) after << r.ShownText(row, 0);
  before.sort();
  after.sort();
  EXPECT_EQ(after, before);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A row as ReadBackRows prints it.
std::string Line(const std::vector<std::string>& gbkCells, bool workbook) {
  std::string line;
  for (std::size_t i = 0; i < gbkCells.size(); ++i) {
    if (i > 0) line += '\t';
    if (!workbook || !gbkCells[i].empty()) line += "s:";
    line += FromGbk(gbkCells[i]).toStdString();
  }
  return line + "\n";
}

TEST_F(RecordsTest, WhatIsShownIsExportedInTheShownOrderInEveryFormat) {
  app::CRecordsDlg& r = HarvestAndOpen();
  r.ShowJob(r.findChild<QComboBox*>("job")->itemData(1).toLongLong());
  In<QComboBox>(r, "search")->setCurrentIndex(1);  // 阀门 · 江苏/南京
  In<QCheckBox>(r, "mobileOnly")->setChecked(true);
  r.Table()->sortByColumn(0, Qt::DescendingOrder);
  const std::vector<ContactRecord> shown = r.ShownRecords();
  ASSERT_GT(shown.size(), 3u);
  ASSERT_LT(static_cast<int>(shown.size()), r.ReadCount() + 1);

  // The exports are made and checked here on every system; the Python
  // readers read them back where they run (said at the end otherwise).
  const std::string withoutReaders = testing::WithoutPythonReaders();
  ExportOptions full;
  for (const char* name : {"南京阀门.xlsx", "南京阀门.csv", "南京阀门.txt"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = dataDir / std::filesystem::u8path(name);
    exportChoice = QString::fromStdString(file.string());
    messages.clear();
    EXPECT_EQ(r.OnExport(), QString("已导出 %1 条记录到 %2").arg(shown.size()).arg(exportChoice));
    EXPECT_EQ(messages.size(), 1);
    const bool workbook = file.extension() == ".xlsx";
    if (file.extension() == ".txt") {
      // Cells joined by commas, CR LF.
      std::string want;
      for (const std::vector<std::string>& cells : {ExportTitles(full)}) {
        for (std::size_t i = 0; i < cells.size(); ++i) want += (i ? "," : "") + cells[i];
        want += "\r\n";
      }
      const std::string text = ReadFile(file);
      EXPECT_TRUE(text.starts_with(want));
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(shown.size()) + 1);
      continue;
    }
    std::string want = Line(ExportTitles(full), workbook);
    for (const ContactRecord& c : shown) want += Line(ExportRowCells(c, full, !workbook), workbook);
    // The CSV file is GBK (for Chinese Excel): Python's csv module reads it
    // once it is UTF-8.
    std::filesystem::path read = file;
    if (!workbook) {
      read = dataDir / "as-utf8.csv";
      std::ofstream(read, std::ios::binary) << FromGbk(ReadFile(file)).toStdString();
    }
    if (withoutReaders.empty()) EXPECT_EQ(testing::ReadBackRows(dataDir, read, ""), want);
  }
  // Cards: one per shown record (each has a mobile), in the shown order.
  const std::filesystem::path cards = dataDir / "nanjing.vcf";
  exportChoice = QString::fromStdString(cards.string());
  EXPECT_EQ(r.OnExport(), QString("已导出 %1 条记录到 %2").arg(shown.size()).arg(exportChoice));
  const std::string vcf = ReadFile(cards);
  std::size_t count = 0;
  for (std::size_t at = vcf.find("BEGIN:VCARD"); at != std::string::npos;
       at = vcf.find("BEGIN:VCARD", at + 1))
    ++count;
  EXPECT_EQ(count, shown.size());

  // Nothing shown: nothing written, said.
  In<QLineEdit>(r, "find")->setText("没有这样的公司");
  const std::filesystem::path none = dataDir / "none.csv";
  exportChoice = QString::fromStdString(none.string());
  EXPECT_EQ(r.OnExport(), QString("没有显示的记录，没有导出。"));
  EXPECT_FALSE(std::filesystem::exists(none));
  // The store itself is never the target.
  In<QLineEdit>(r, "find")->clear();
  exportChoice = QString::fromStdString((dataDir / "data.mdb").string());
  EXPECT_TRUE(r.OnExport().startsWith("不能导出到数据库文件本身")) << messages.last().toStdString();
  if (!withoutReaders.empty()) GTEST_SKIP() << "exports not read back: " << withoutReaders;
}

}  // namespace
}  // namespace nalvex::apptest
