// The two writers of the export: the CSV file and the plain text file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"
#include "core/gbk.h"
#include "export/csv_serialize.h"
#include "export/export_table.h"
#include "export_test_support.h"

namespace nalvex {
namespace {

using namespace gbk_literals;
using testing::Hex;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Runs one set of typed checks against both table writers, then tests what only one of them does:
// CSV quoting, the result for a table without rows, and reading a CSV back through Python. The
// typed tests reach either writer through a static Write that returns 1 for success and 0 for
// failure. Tables map a row number to its cells, and files go into a TempDir that belongs to the
// test, so tests share no files.
std::string G(std::string_view gbk) { return std::string(gbk); }

// Gives the member function WriteTable the same static form as the text writer's free function, so
// a typed test can call TypeParam::Write without knowing which writer it has.
struct CsvWriter {
  static int Write(const ExportTable& table, const std::string& path) {
    FileSerialize::CCsvSerialize writer;
    return writer.WriteTable(table, path);
  }
};
struct TextWriter {
  static int Write(const ExportTable& table, const std::string& path) { return WriteTextTable(table, path); }
};

template <typename Writer>
class WriterTest : public ::testing::Test {
 protected:
  // Uses EXPECT_EQ because gtest's ASSERT macros need a void function. After a failed write it
  // still goes on to read the file, so a second failure may follow the first.
  std::string Written(const ExportTable& table) {
    const std::string path = dir.File("out");
    EXPECT_EQ(Writer::Write(table, path), 1);
    return ReadFile(path);
  }
  TempDir dir;
};
using Writers = ::testing::Types<CsvWriter, TextWriter>;
TYPED_TEST_SUITE(WriterTest, Writers);

TYPED_TEST(WriterTest, TheTitleRowIsOneGbkLineEndedByCrLf) {
  const ExportTable titles = BuildExportTable({});
  // No byte-order mark, GBK bytes as they are, CR LF after the last line too.
  EXPECT_EQ(this->Written(titles),
            G("公司,手机号码,姓名,性别,职位,传真,注册资金,注册时间,地址"_gbk) + "\r\n");
}

TYPED_TEST(WriterTest, RowsInAscendingNumericOrderAnEmptyRowAnEmptyLine) {
  ExportTable table;
  // The keys go in out of order, and 10 stands beside 2 because sorting them as text would put
  // "10" first. Row 1 has no cells yet must still produce its own CR LF.
  table[10] = {"ten"};
  table[2] = {"two"};
  table[0] = {"zero"};
  table[1] = {};
  table[-1] = {"minus one"};
  EXPECT_EQ(this->Written(table), "minus one\r\nzero\r\n\r\ntwo\r\nten\r\n");
}

TYPED_TEST(WriterTest, ALineFeedInACellIsWrittenAsCrLf) {
  ExportTable table;
  table[0] = {"a\nb", "c"};
  const std::string written = this->Written(table);
  // Looks for a fragment, not the whole line, because the CSV writer puts quotes around this cell
  // and the text writer does not.
  EXPECT_NE(written.find("a\r\nb"), std::string::npos) << written;
  EXPECT_EQ(written.find("a\nb"), std::string::npos) << written;
}

TYPED_TEST(WriterTest, AnExistingFileIsReplaced) {
  const std::string path = this->dir.File("out");
  // The old content is longer than the 5 new bytes, so a writer that opened the file without
  // truncating it would leave x's behind.
  WriteFile(path, std::string(1000, 'x'));
  ExportTable table;
  table[0] = {"new"};
  EXPECT_EQ(TypeParam::Write(table, path), 1);
  EXPECT_EQ(ReadFile(path), "new\r\n");
}

TYPED_TEST(WriterTest, AFileThatCannotBeWrittenGivesZero) {
  ExportTable table = BuildExportTable({});
  EXPECT_EQ(TypeParam::Write(table, this->dir.File("missing/out")), 0);
  EXPECT_EQ(TypeParam::Write(table, this->dir.Path().string()), 0) << "a folder";
  // Neither failed write may leave anything behind, not even the folder "missing".
  EXPECT_TRUE(this->dir.Entries().empty());
  // Created, but the writes fail: not reported as written.
  if (std::filesystem::exists("/dev/full")) {
    // Opening /dev/full succeeds and writing to it fails for lack of space. The 1999 rows of 102
    // bytes, about 200 KB, are meant to outgrow a stream buffer, so the error shows up during the
    // writes too.
    for (int k = 1; k < 2000; ++k) table[k] = {std::string(100, 'x')};
    EXPECT_EQ(TypeParam::Write(table, "/dev/full"), 0);
  }
}

TEST(CsvWriterTest, CellsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    std::vector<std::string> cells;
    std::string line;
  };
  const Case cases[] = {
      {{"a", "b c", "\td"}, "a,b c,\td"},
      {{"1,000"}, "\"1,000\""},
      {{"say \"hi\" now"}, "\"say \"\"hi\"\" now\""},
      {{"\""}, "\"\"\"\""},
      {{"", "", ""}, ",,"},
      {{""}, ""},
      {{}, ""},
      // In GBK no byte of a two-byte character is a comma or a quote.
      {{G("南京市玄武区"_gbk), G("王伟"_gbk)}, G("南京市玄武区,王伟"_gbk)},
      // A line break inside a cell is quoted, so a CSV reader keeps the cell whole.
      {{"a\nb", "c\rd"}, "\"a\nb\",\"c\rd\""},
  };
  for (const Case& c : cases) {
    std::string line;
    // JoinCsvLine leaves a line feed in a cell as it is, although the written file has CR LF
    // there. A row of one empty cell and a row of none both give an empty line, so the text cannot
    // tell them apart.
    FileSerialize::JoinCsvLine(c.cells, line);
    EXPECT_EQ(line, c.line);
  }
  // JoinCsvLine appends to its output, so a caller that reuses a string must clear it between
  // rows.
  std::string appended = "kept";
  FileSerialize::JoinCsvLine({"x", "y"}, appended);
  EXPECT_EQ(appended, "keptx,y");
}

TEST(CsvWriterTest, ATableWithoutRowsCreatesNoFile) {
  TempDir dir;
  FileSerialize::CCsvSerialize writer;
  // The result is 1 although no file exists, so 1 from this writer does not prove there is a file
  // to open. The text writer creates an empty one instead.
  EXPECT_EQ(writer.WriteTable({}, dir.File("out.csv")), 1);
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(TextWriterTest, NothingIsQuotedAndNoRowsGiveAnEmptyFile) {
  TempDir dir;
  ExportTable table;
  // The empty last cell still gets its separator, which is why the expected line ends in a comma
  // before CR LF.
  table[0] = {"1,000", "say \"hi\"", ""};
  ASSERT_EQ(WriteTextTable(table, dir.File("out.txt")), 1);
  EXPECT_EQ(ReadFile(dir.File("out.txt")), "1,000,say \"hi\",\r\n");

  ASSERT_EQ(WriteTextTable({}, dir.File("empty.txt")), 1);
  EXPECT_TRUE(std::filesystem::exists(dir.File("empty.txt")));
  EXPECT_EQ(ReadFile(dir.File("empty.txt")), "");
}

// An exported file as another program reads it: Python's csv module, the
// file opened in text mode with the gbk codec. Each cell comes back as the
// hex of its GBK bytes.
TEST(CsvWriterTest, ACsvClientReadsTheSameCells) {
  if (!nalvex::platform::kPosix) GTEST_SKIP() << "the Python readers run with the Linux build";
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  std::vector<ContactRecord> records(3);
  records[0].company = G("南京\"金陵\"电子有限公司"_gbk);
  records[0].address = G("中山路1号, 3楼 (东)"_gbk);
  records[0].person = G("王伟"_gbk);
  records[0].mobile = "13912345678";
  records[1].company = "O'Brien, \"Ltd\"";
  records[1].sex = 0;
  records[1].job = "\"";
  records[2].company = G("两行\n公司"_gbk);
  records[2].capital = ",";
  const ExportTable table = BuildExportTable(records);
  const std::string csv = dir.File("out.csv");
  ASSERT_EQ(ExportRecords(records, csv), 1);

  const std::string script = dir.File("read.py");
  // Python's text mode turns CR LF back into a line feed, so the cell with a line break matches
  // the table again. Hex holds no tab or line break, so the printed separators stay unambiguous.
  WriteFile(script,
            "import csv, sys\n"
            "with open(sys.argv[1], encoding='gbk') as f:\n"
            "    for row in csv.reader(f):\n"
            "        print('\\t'.join(c.encode('gbk').hex() for c in row))\n");
  FILE* out = popen(("python3 '" + script + "' '" + csv + "'").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string printed;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) printed.append(buffer, n);
  // The output is read to its end before pclose, so the script is not cut off while printing. A
  // Python exception, such as bytes the gbk codec rejects, gives a nonzero status here.
  ASSERT_EQ(pclose(out), 0) << printed;

  std::string expected;
  // The expected text comes from the table in its own order, title row included, and so also
  // checks the order of rows in the file.
  for (const auto& [row, cells] : table) {
    for (std::size_t i = 0; i < cells.size(); ++i) expected += (i > 0 ? "\t" : "") + Hex(cells[i]);
    expected += "\n";
  }
  EXPECT_EQ(printed, expected);
}

}  // namespace
}  // namespace nalvex
