// The export table built from the collected records, and the choice of
// writer by the file name.
#include "export/export_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "export_test_support.h"

namespace nalvex {
namespace {

using namespace gbk_literals;
using testing::ReadFile;
using testing::TempDir;

// The _gbk literals are GBK bytes already, so this only copies them into a std::string. It does
// not convert from UTF-8 as testing::G does.
std::string G(std::string_view gbk) { return std::string(gbk); }

const std::vector<std::string> kTitles = {G("公司"_gbk),     G("手机号码"_gbk), G("姓名"_gbk),
                                          G("性别"_gbk),     G("职位"_gbk),     G("传真"_gbk),
                                          G("注册资金"_gbk), G("注册时间"_gbk), G("地址"_gbk)};

// Every text field carries its own name and the record's number, so a swapped column or row shows
// in a comparison. Odd numbers are male, even ones female. The telephone is filled in as well, to
// show that the table leaves it out.
ContactRecord Record(int k) {
  const std::string n = std::to_string(k);
  ContactRecord r;
  r.company = G("公司"_gbk) + n;
  r.address = G("地址"_gbk) + n;
  r.person = "person" + n;
  r.sex = k % 2;
  r.job = "job" + n;
  r.tel = "tel" + n;
  r.mobile = "mobile" + n;
  r.fax = "fax" + n;
  r.capital = "capital" + n;
  r.regTime = "regTime" + n;
  return r;
}

// Row 0 is the title row and is there even when nothing was collected.
TEST(BuildExportTableTest, NoRecordsGiveTheTitleRowAlone) {
  const ExportTable table = BuildExportTable({});
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at(0), kTitles);
}

TEST(BuildExportTableTest, OneRowPerRecordInOrderWithoutTheTelephone) {
  std::vector<ContactRecord> records;
  for (int k = 1; k <= 10; ++k) records.push_back(Record(k));
  const ExportTable table = BuildExportTable(records);

  std::vector<std::int32_t> order;
  for (const auto& [row, cells] : table) order.push_back(row);
  // The keys must run without a gap from 0, the titles, to 10, the last record.
  EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  for (int k = 1; k <= 10; ++k) {
    // Row numbers are one ahead of the vector because of the titles: row 1 holds records[0], with
    // mobile1 and 男.
    const ContactRecord& r = records[k - 1];
    EXPECT_EQ(table.at(k),
              (std::vector<std::string>{r.company, r.mobile, r.person, k % 2 == 1 ? G("男"_gbk) : G("女"_gbk),
                                        r.job, r.fax, r.capital, r.regTime, r.address}))
        << "row " << k;
  }
}

// The blank-person rule holds for this nine-column table too, unlike the FirstVersion layout of
// ExportRowCells, which keeps the sex.
TEST(BuildExportTableTest, SexOneIsMaleAnythingElseFemale) {
  const std::pair<std::int32_t, std::string_view> cases[] = {
      {1, "男"_gbk}, {0, "女"_gbk}, {2, "女"_gbk}, {-1, "女"_gbk}};
  for (const auto& [sex, shown] : cases) {
    ContactRecord r;
    r.person = "王伟"_gbk;
    r.sex = sex;
    // Row 1 is the only record and cell 3, counted from zero, is the sex column. The person is set
    // here, so the sex alone decides what is shown.
    EXPECT_EQ(BuildExportTable({r}).at(1).at(3), shown) << "sex " << sex;
    // Without a contact person the directory gave no sex: nothing is shown.
    for (const char* person : {"", "  ", "\t"}) {
      // A tab counts as blank just as spaces do. The record is built anew for each sex, so the
      // blank name does not carry over.
      r.person = person;
      EXPECT_EQ(BuildExportTable({r}).at(1).at(3), "") << "sex " << sex << ", person \"" << person << "\"";
    }
  }
}

// The match is exact: capitals, a trailing space or a further suffix give None. The last dot is
// looked for in the whole path, folders included, so old.files/csv has the extension "files/csv"
// and not "csv".
TEST(ExportFormatTest, TheBytesAfterTheLastDotDecide) {
  const std::pair<const char*, ExportKind> cases[] = {
      {"/home/u/out.csv", ExportKind::Csv},
      {"/home/u/out.txt", ExportKind::Text},
      {"/home/u/out.xlsx", ExportKind::Xlsx},
      {"/home/u/out.vcf", ExportKind::Vcf},
      {"/home/u/out.VCF", ExportKind::None},
      {"/home/u/out.xls", ExportKind::None},
      {"/home/u/backup.tar.csv", ExportKind::Csv},
      {"/home/u/out.CSV", ExportKind::None},
      {"/home/u/out.Txt", ExportKind::None},
      {"/home/u/out.text", ExportKind::None},
      {"/home/u/out.csv.bak", ExportKind::None},
      {"/home/u/out.csv ", ExportKind::None},
      {"/home/u/out.", ExportKind::None},
      {"/home/u/out", ExportKind::None},
      {"/home/u/old.files/list", ExportKind::None},
      {"/home/u/old.files/csv", ExportKind::None},
      // Without any dot the whole path is the extension.
      {"csv", ExportKind::Csv},
      {"txt", ExportKind::Text},
      {"", ExportKind::None},
  };
  for (const auto& [path, format] : cases) EXPECT_EQ(ExportKindFor(path), format) << path;
}

TEST(ExportRecordsTest, WritesByExtensionOrNothingAtAll) {
  ContactRecord r = Record(1);
  // Quotes and a comma in one cell tell the two formats apart. CSV wraps the cell in quotes and
  // doubles the inner ones, while the text format writes the cell as it stands.
  r.company = G("南京\"金陵\",电子"_gbk);
  const std::string titleLine = G("公司,手机号码,姓名,性别,职位,传真,注册资金,注册时间,地址"_gbk) + "\r\n";
  const std::string csv =
      titleLine + G("\"南京\"\"金陵\"\",电子\",mobile1,person1,男,job1,fax1,capital1,regTime1,地址1"_gbk) +
      "\r\n";
  const std::string text =
      titleLine + G("南京\"金陵\",电子,mobile1,person1,男,job1,fax1,capital1,regTime1,地址1"_gbk) + "\r\n";

  struct Case {
    const char* name;
    const std::string* content;  // null: no file
  };
  const Case cases[] = {
      {"out.csv", &csv},    {"backup.tar.csv", &csv}, {"out.txt", &text},       {"out.CSV", nullptr},
      {"out.Txt", nullptr}, {"out.text", nullptr},    {"noextension", nullptr}, {"old.files/list", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The folder has to exist, so that old.files/list is refused for its extension and not for a
    // missing folder. It is also the one entry expected when nothing is written.
    std::filesystem::create_directory(dir.File("old.files"));
    const std::string path = dir.File(c.name);
    // This overload takes no options and returns 1 or 0 instead of an ExportResult. An unknown
    // extension must give 0 before any file is created.
    const int result = ExportRecords({r}, path);
    if (c.content != nullptr) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(ReadFile(path), *c.content);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old.files"}) << "nothing written";
    }
  }
}

// The extensions are valid here, so the 0 comes from the folder. The export does not create it,
// and the temp folder stays empty.
TEST(ExportRecordsTest, AFolderThatDoesNotExistGivesZero) {
  TempDir dir;
  EXPECT_EQ(ExportRecords({Record(1)}, dir.File("missing/out.csv")), 0);
  EXPECT_EQ(ExportRecords({Record(1)}, dir.File("missing/out.txt")), 0);
  EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
}  // namespace nalvex
