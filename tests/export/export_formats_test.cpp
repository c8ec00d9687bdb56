// The table of export formats, the columns of the two layouts, contact
// cards read back by a vCard parser (vobject), and split files.
#include "export/export_formats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "export/export_writer.h"
#include "export_test_support.h"

namespace nalvex {
namespace {

using testing::G;
using testing::kPython;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteFile;

// Lookups are compared by address: both functions must return a pointer to the entry in
// kExportFormats itself, not to an equal copy.
TEST(ExportFormatsTest, EveryFormatIsFoundByItsExtensionAndOffersItsFilter) {
  // ASSERT, because the next line indexes the table and must not run on an empty one.
  ASSERT_EQ(kExportFormats.size(), 4u);
  EXPECT_EQ(kExportFormats[0].kind, ExportKind::Csv) << "the dialog's default";
  for (const ExportFormat& f : kExportFormats) {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_EQ(ExportFormatFor("/home/u/list." + std::string(f.extension)), &f);
    EXPECT_EQ(ExportFormatOf(f.kind), &f);
    EXPECT_NE(f.dialogFilter.find("(*." + std::string(f.extension) + ")"), std::string::npos);
    EXPECT_NE(f.writer, nullptr);
    EXPECT_NE(ExportExtensionsText().find("." + std::string(f.extension)), std::string::npos);
  }
  EXPECT_EQ(ExportExtensionsText(), ".csv、.txt、.xlsx 或 .vcf");
  EXPECT_EQ(ExportFormatOf(ExportKind::None), nullptr);
  // The extension must match as a whole; "xls" does not find the xlsx entry.
  EXPECT_EQ(ExportFormatFor("list.xls"), nullptr);
}

// The layouts differ in two ways. Full has ten columns with 电话, and leaves the sex empty when the
// person is blank. FirstVersion has nine, and shows 男 for sex 1 even without a person. A person of
// two spaces counts as blank for the sex, yet its own cell keeps the spaces.
TEST(ExportColumnsTest, FullCarriesTheTelephoneAndNoSexWithoutPersonFirstVersionKeepsNine) {
  ContactRecord r;
  r.company = G("公司");
  r.mobile = "13912345678";
  r.tel = "0571-88886666";
  r.sex = 1;
  struct Case {
    const char* name;
    ExportColumns columns;
    const char* person;
    std::vector<std::string> titles;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      {"full",
       ExportColumns::Full,
       "王伟",
       {"公司", "手机号码", "电话", "姓名", "性别", "职位", "传真", "注册资金", "注册时间", "地址"},
       {"公司", "13912345678", "0571-88886666", "王伟", "男", "", "", "", "", ""}},
      {"full_without_person",
       ExportColumns::Full,
       "  ",
       {"公司", "手机号码", "电话", "姓名", "性别", "职位", "传真", "注册资金", "注册时间", "地址"},
       {"公司", "13912345678", "0571-88886666", "  ", "", "", "", "", "", ""}},
      {"first_version_without_person",
       ExportColumns::FirstVersion,
       "",
       {"公司", "手机号码", "姓名", "性别", "职位", "传真", "注册资金", "注册时间", "地址"},
       {"公司", "13912345678", "", "男", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportOptions options;
    options.columns = c.columns;
    // The record is shared by all cases and only the person changes, so differences between the
    // rows come from the person and the layout.
    r.person = G(c.person);
    std::vector<std::string> titles, cells;
    for (const std::string& t : ExportTitles(options)) titles.push_back(gbk::GbkToUtf8(t));
    for (const std::string& t : ExportRowCells(r, options, true)) cells.push_back(gbk::GbkToUtf8(t));
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(cells, c.cells);
  }
}

// Prints each card: FN, N's family name, ORG, TITLE, the TELs as
// "TYPE=value" joined by "|", ADR's street, one per line, tab-separated.
constexpr char kCards[] = R"(import sys, vobject
text = open(sys.argv[1], encoding='utf-8', newline='').read()
assert all(len(l.encode('utf-8')) <= 75 for l in text.split('\r\n')), 'a line longer than 75 bytes'
assert '\n' not in text.replace('\r\n', ''), 'a bare line feed'
for card in vobject.readComponents(text):
    tels = '|'.join(','.join(t.params.get('TYPE', [])) + '=' + t.value for t in card.contents.get('tel', []))
    title = card.title.value if hasattr(card, 'title') else '-'
    org = ';'.join(card.org.value) if hasattr(card, 'org') else '-'
    street = card.adr.value.street if hasattr(card, 'adr') else '-'
    print('\t'.join([card.version.value, card.fn.value, card.n.value.family, org, title, tels, street]))
)";

// Each record covers one way of choosing a card's name or its phone entries. The script prints one
// line per card, so a missing, extra or reordered card shows up in the comparison.
TEST(VcardTest, OneCardPerRecordWithAPhoneReadBackByVobject) {
  if (const std::string why = testing::WithoutPythonReaders(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ContactRecord person;
  person.company = G("南京金陵电子有限公司");
  person.person = G("王伟");
  person.job = G("销售经理");
  person.mobile = "139 1234 5678";
  person.tel = "025-84001234";
  person.fax = "025-84001235";
  // The street takes 103 bytes in UTF-8: 20 wide characters of 3 bytes, 3 ASCII ones and the 40 x.
  // That is over the 75 bytes the script allows for a line, so the writer has to fold it, and the
  // reader must join it again without loss.
  person.address = G("江苏省南京市玄武区中山路18号，金陵大厦;东楼") + std::string(40, 'x');
  ContactRecord company;  // no person: the company names the card
  // Backslash, comma and semicolon have a meaning in vCard text and must be escaped to read back
  // as written. Without a person the family name stays empty while FN takes the company.
  company.company = G("杭州\\甲,乙;丙有限公司");
  company.mobile = "0571-88886666";  // a landline written as the mobile
  ContactRecord both;             // a landline as the mobile beside a telephone
  both.company = G("丙公司");
  // Both landlines are kept as WORK,VOICE, the telephone field's number first. The fax repeats the
  // telephone's number and still gets its own entry.
  both.mobile = "0571-88886667";
  both.tel = "0571-88886666";
  both.fax = "0571-88886666";
  ContactRecord odd;  // numbers no library reads stay as written
  odd.company = G("丁公司");
  odd.mobile = G("请来电");
  ContactRecord none;  // no phone at all: no card
  none.company = G("戊公司");
  // A fax alone does not earn a card, which is why five records give a count of four.
  none.fax = "0571-88886668";
  const std::string path = dir.File("cards.vcf");
  const ExportResult result = ExportRecords({person, company, both, odd, none}, path, ExportOptions{});
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.records, 4) << "the record without a phone is left out";
  // Thirteen bytes are the 11 of BEGIN:VCARD plus CR and LF. The match also shows that no byte
  // order mark comes before the first card.
  EXPECT_EQ(ReadFile(path).substr(0, 13), "BEGIN:VCARD\r\n");

  WriteFile(dir.File("cards.py"), kCards);
  // RunProgram fails the test on a non-zero exit, so the script's own asserts on line length and
  // line ends count as checks here too.
  const std::string printed = RunProgram(std::string(kPython) + " '" + dir.File("cards.py") + "' '" + path + "'");
  EXPECT_EQ(printed,
            "3.0\t王伟\t王伟\t南京金陵电子有限公司\t销售经理\tCELL=+8613912345678|WORK,VOICE=+862584001234|"
            "WORK,FAX=+862584001235\t江苏省南京市玄武区中山路18号，金陵大厦;东楼" +
                std::string(40, 'x') +
                "\n"
                "3.0\t杭州\\甲,乙;丙有限公司\t\t杭州\\甲,乙;丙有限公司\t-\tWORK,VOICE=+8657188886666\t-\n"
                "3.0\t丙公司\t\t丙公司\t-\tWORK,VOICE=+8657188886666|WORK,VOICE=+8657188886667|"
                "WORK,FAX=+8657188886666\t-\n"
                "3.0\t丁公司\t\t丁公司\t-\tCELL=请来电\t-\n");
}

// Five records at two per part make files of 2, 2 and 1. The plain name list.txt is never written;
// the part number goes in before the extension.
TEST(SplitTest, PartsOfAtMostNRecordsEachWithTitlesAllOrNone) {
  TempDir dir;
  std::vector<ContactRecord> records(5);
  for (std::size_t k = 0; k < records.size(); ++k) records[k].company = "c" + std::to_string(k);
  ExportOptions options;
  options.splitRows = 2;
  options.columns = ExportColumns::FirstVersion;
  ExportWriter writer(dir.File("list.txt"), options);
  for (const ContactRecord& r : records) ASSERT_TRUE(writer.Add(r));
  const ExportResult result = writer.Finish();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.records, 5);
  EXPECT_EQ(writer.Files(), (std::vector<std::string>{dir.File("list-001.txt"), dir.File("list-002.txt"),
                                                      dir.File("list-003.txt")}));
  const std::string titles = G("公司,手机号码,姓名,性别,职位,传真,注册资金,注册时间,地址") + "\r\n";
  const std::string male = G("男");
  // Nine cells need eight commas: three before the sex and five after it. The records set only the
  // company, so 男 here comes from the record's default sex and the first layout's rule.
  auto row = [&](const char* c) { return std::string(c) + ",,," + male + ",,,,,\r\n"; };
  EXPECT_EQ(ReadFile(dir.File("list-001.txt")), titles + row("c0") + row("c1"));
  EXPECT_EQ(ReadFile(dir.File("list-003.txt")), titles + row("c4"));
  // Just the three parts remain, with no temporary file beside them.
  EXPECT_EQ(dir.Entries().size(), 3u);

  // No records: one part with the titles. Names: before the last dot of
  // the file name only.
  EXPECT_EQ(SplitPartPath("/a.b/list", 12), "/a.b/list-012");
  // The number is padded to three digits but not limited to them: 12 gives -012 and 1000 gives
  // -1000.
  EXPECT_EQ(SplitPartPath("list.tar.csv", 1000), "list.tar-1000.csv");
  ExportWriter empty(dir.File("none.csv"), options);
  ASSERT_TRUE(empty.Finish().ok);
  EXPECT_EQ(empty.Files(), std::vector<std::string>{dir.File("none-001.csv")});

  // A part that cannot be made: no part appears, earlier ones included.
  std::filesystem::create_directory(dir.File("cut-002.csv"));
  // A folder already holds the name of the second part, so that part cannot be put in place
  // although the first one could.
  ExportWriter cut(dir.File("cut.csv"), options);
  // The results of Add are not checked, since the test asks only that Finish reports the failure,
  // whichever call meets it first.
  for (const ContactRecord& r : records) cut.Add(r);
  const ExportResult failed = cut.Finish();
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.message.find("cut-002.csv"), std::string::npos) << failed.message;
  EXPECT_FALSE(std::filesystem::exists(dir.File("cut-001.csv")));
  EXPECT_TRUE(cut.Files().empty());
}

}  // namespace
}  // namespace nalvex
