// Reading CSV and text files back: line splitting, marks, columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gbk.h"
#include "export/csv_serialize.h"
#include "export/export_table.h"
#include "export_test_support.h"

namespace nalvex {
namespace {

using namespace gbk_literals;
using FileSerialize::TextEncoding;
using testing::Fixture;
using testing::TempDir;
using testing::WriteFile;
using Cells = std::vector<std::string>;

// Covers reading back in stages: cutting one line into cells, reading one or two columns of a
// written table, choosing an encoding from the leading bytes, and turning a file into GBK lines.
// The functions treat the caller's lists differently. SplitCsvLine and ReadTextLines append, while
// the column readers replace what was there. The file readers return 1 on success and 0 on
// failure, and a failure leaves the lists untouched.
std::string G(std::string_view gbk) { return std::string(gbk); }

TEST(SplitCsvLineTest, CellsOfOneLine) {
  struct Case {
    std::string line;
    Cells cells;
  };
  // A quote switches quoting on or off anywhere in a cell, so in a"b,c"d the comma is kept and the
  // result is the single cell ab,cd. An empty line gives no cells at all, while a lone comma gives
  // two empty ones.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b c,\td", {"a", "b c", "\td"}},
      {"word,", {"word", ""}},
      {",", {"", ""}},
      {"\"1,000\",x", {"1,000", "x"}},
      {"\"say \"\"hi\"\" now\"", {"say \"hi\" now"}},
      // A doubled quote is a literal quote even where it opens the field.
      {"\"\"", {"\""}},
      {"\"\"\"\"", {"\"\""}},
      {"a\"b,c\"d", {"ab,cd"}},
      {G("南京,\"王,伟\""_gbk), {G("南京"_gbk), G("王,伟"_gbk)}},
  };
  for (const Case& c : cases) {
    // A cell already in the list must survive, which shows that the new cells are appended.
    Cells cells = {"kept"};
    FileSerialize::SplitCsvLine(c.line, cells);
    Cells expected = {"kept"};
    expected.insert(expected.end(), c.cells.begin(), c.cells.end());
    EXPECT_EQ(cells, expected) << c.line;
  }
}

TEST(CsvReadTest, AWrittenTableReadsBack) {
  TempDir dir;
  ExportTable table;
  table[0] = {G("公司"_gbk), G("手机号码"_gbk)};
  table[1] = {"1,000", "x"};
  table[2] = {};  // an empty line, skipped when reading
  table[3] = {"only"};
  table[4] = {"\"", "y"};
  table[5] = {"", "z"};
  FileSerialize::CCsvSerialize csv;
  ASSERT_EQ(csv.WriteTable(table, dir.File("t.csv")), 1);

  // Unlike SplitCsvLine, the column readers discard earlier content, so "stale" must be gone
  // afterwards.
  Cells first = {"stale"};
  ASSERT_EQ(csv.ReadFirstColumn(dir.File("t.csv"), first), 1);
  // The lone quote was written as four quotes and reads back as two.
  EXPECT_EQ(first, (Cells{G("公司"_gbk), "1,000", "only", "\"\"", ""}));

  Cells second = {"stale"};
  first = {"stale"};
  ASSERT_EQ(csv.ReadTwoColumns(dir.File("t.csv"), first, second), 1);
  EXPECT_EQ(first, (Cells{G("公司"_gbk), "1,000", "only", "\"\"", ""}));
  // The row holding just "only" has no second cell and contributes an empty string. Both lists
  // thus keep five entries, and the same index means the same row in each.
  EXPECT_EQ(second, (Cells{G("手机号码"_gbk), "x", "", "y", "z"}));
}

TEST(CsvReadTest, AFileThatCannotBeReadLeavesTheListsAlone) {
  TempDir dir;
  FileSerialize::CCsvSerialize csv;
  // The second path is a directory: it exists but cannot be read as a file, and must fail just as
  // the missing one does.
  for (const std::string& path : {dir.File("missing.csv"), dir.Path().string()}) {
    Cells first = {"f"}, second = {"s"}, lines = {"l"};
    EXPECT_EQ(csv.ReadFirstColumn(path, first), 0) << path;
    EXPECT_EQ(csv.ReadTwoColumns(path, first, second), 0) << path;
    EXPECT_EQ(FileSerialize::ReadTextLines(path, lines), 0) << path;
    EXPECT_EQ(first, Cells{"f"});
    EXPECT_EQ(second, Cells{"s"});
    EXPECT_EQ(lines, Cells{"l"});
  }
}

TEST(TextEncodingTest, TheFirstTwoBytesDecide) {
  TempDir dir;
  WriteFile(dir.File("empty.txt"), "");
  // An empty file and a one-byte file are too short for a mark and count as Plain. A file that is
  // not there is reported as Missing, so callers can tell it from an empty one.
  const std::pair<std::string, TextEncoding> cases[] = {
      {Fixture("utf16le_marked_lines.txt"), TextEncoding::Utf16Le},
      {Fixture("utf16be_marked_lines.txt"), TextEncoding::Utf16Be},
      {Fixture("utf8_marked_line.txt"), TextEncoding::Utf8},
      {Fixture("utf16le_mark_only.txt"), TextEncoding::Utf16Le},
      {Fixture("gbk_crlf_lines.csv"), TextEncoding::Plain},
      {Fixture("one_byte.txt"), TextEncoding::Plain},
      {dir.File("empty.txt"), TextEncoding::Plain},
      {dir.File("missing.txt"), TextEncoding::Missing},
  };
  for (const auto& [path, encoding] : cases)
    EXPECT_EQ(FileSerialize::DetectTextEncoding(path), encoding) << path;
}

TEST(ReadTextLinesTest, NonEmptyLinesInGbk) {
  TempDir dir;
  WriteFile(dir.File("empty.txt"), "");
  // A unit GBK cannot hold, each half of a surrogate pair included, reads as '?'.
  const Cells utf16 = {G("公司,地址"_gbk), G("南京,江苏"_gbk) + "???", G("末行"_gbk)};
  // Lines end at the line feed, with a carriage return before it removed; one in the middle of a
  // line stays, as in "last\rline". The two UTF-16 files must give the same GBK lines whatever
  // their byte order.
  const std::pair<std::string, Cells> cases[] = {
      {Fixture("gbk_crlf_lines.csv"), {G("公司,手机号码"_gbk), G("南京\"金陵\",1390"_gbk), "last\rline"}},
      {Fixture("utf16le_marked_lines.txt"), utf16},
      {Fixture("utf16be_marked_lines.txt"), utf16},
      // A UTF-8 mark is not a known encoding: its bytes stay on the first line.
      {Fixture("utf8_marked_line.txt"),
       {"\xEF\xBB\xBF"
        "abc,\xE5\x85\xAC\xE5\x8F\xB8"}},
      {Fixture("utf16le_mark_only.txt"), {}},
      {Fixture("one_byte.txt"), {"x"}},
      {dir.File("empty.txt"), {}},
  };
  for (const auto& [path, expected] : cases) {
    Cells lines = {"kept"};
    // Success means the file was read, not that it had lines: the empty and mark-only files return
    // 1 and add nothing.
    ASSERT_EQ(FileSerialize::ReadTextLines(path, lines), 1) << path;
    Cells all = {"kept"};
    all.insert(all.end(), expected.begin(), expected.end());
    EXPECT_EQ(lines, all) << path;
  }
}

}  // namespace
}  // namespace nalvex
