// Every writer of the export against real readers and a hostile file
// system: the workbook read back by openpyxl, the CSV files by Python's csv
// module, a full disk, an unwritable folder and a full device.
#include "export/export_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "export/cell_text.h"
#include "export/csv_serialize.h"
#include "export/export_table.h"
#include "export_test_support.h"
#include "tests/support/posix_only.h"

namespace nalvex {
namespace {

using testing::Fixture;
using testing::G;
using testing::kPython;
using testing::Hex;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteFile;

// The lines read_back.py prints for rows of UTF-8 text cells. An empty cell
// is an empty text in a CSV or text file and no cell at all in a workbook
// (whose trailing empty cells the reader drops).
std::string Expected(std::vector<std::vector<std::string>> rows, bool workbook) {
  std::string text;
  for (auto& row : rows) {
    while (workbook && !row.empty() && row.back().empty()) row.pop_back();
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += '\t';
      text += (workbook && row[i].empty() ? "-:" : "s:") + Hex(row[i]);
    }
    text += '\n';
  }
  return text;
}

// The kinds of file the export writes, each with the reader that checks it.
struct Kind {
  const char* name;
  const char* file;
  ExportEncoding encoding;
  const char* reader;  // read_back.py's kind
};
const Kind kKinds[] = {
    {"CsvGbk", "out.csv", ExportEncoding::Gbk, "csv-gbk"},
    {"CsvUtf8", "out.csv", ExportEncoding::Utf8Bom, "csv-utf8"},
    {"TextGbk", "out.txt", ExportEncoding::Gbk, "txt-gbk"},
    {"TextUtf8", "out.txt", ExportEncoding::Utf8Bom, "txt-utf8"},
    {"Xlsx", "out.xlsx", ExportEncoding::Gbk, "xlsx"},
};

class ExportWriterTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (const std::string why = testing::WithoutPythonReaders(); !why.empty()) GTEST_SKIP() << why;
  }
  std::string ReadBack(const std::string& path) {
    return RunProgram(std::string(kPython) + " '" + Fixture("read_back.py") + "' '" + path + "' " +
                      GetParam().reader);
  }
  TempDir dir;
};

ContactRecord Record(const std::string& companyUtf8) {
  ContactRecord r;
  r.company = G(companyUtf8);
  r.address = G("江苏省南京市玄武区中山路18号");
  r.person = G("王伟");
  r.sex = 1;
  r.job = G("销售经理");
  r.tel = "0571-88886666";
  r.mobile = "15929315374";
  r.fax = "(010)70338491";
  r.capital = G("100万人民币");
  r.regTime = "2005-3-1";
  return r;
}

TEST_P(ExportWriterTest, CellsReadBackExactlyAsHarvestedAndFormulaSafe) {
  std::vector<ContactRecord> records;
  records.push_back(Record("南京金陵电子有限公司"));
  ContactRecord numbers = Record("0001234");
  numbers.capital = "1e5";
  numbers.regTime = "2005-03-01 12:00";
  numbers.job = "0.50";
  numbers.mobile = "013912345678901234567";  // too long for a number without loss
  numbers.tel = "";
  numbers.fax = "";
  numbers.sex = 0;
  records.push_back(numbers);
  ContactRecord hostile = Record("=cmd|\"/c calc\"!A1");
  hostile.person = "@SUM(A1)";
  hostile.job = "-2+3+cmd|' /C calc'!A0";
  hostile.mobile = "+86 139 1234 5678";
  hostile.fax = "-";
  hostile.address = "+A1";
  hostile.capital = "\t=1";
  records.push_back(hostile);
  ContactRecord nobody = Record("无人公司");  // no contact person: no sex either
  nobody.person = " ";
  records.push_back(nobody);

  const std::string path = dir.File(GetParam().file);
  ExportOptions options;
  options.encoding = GetParam().encoding;
  options.phones = PhoneStyle::E164;
  ExportWriter writer(path, options);
  for (const ContactRecord& r : records) ASSERT_TRUE(writer.Add(r)) << writer.Error();
  const ExportResult result = writer.Finish();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.records, 4);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{GetParam().file}) << "no temporary file left";

  // A workbook's text cells are never computed: they hold the text exactly
  // as harvested. CSV and text put an apostrophe before what a spreadsheet
  // would compute.
  const bool workbook = std::string(GetParam().reader) == "xlsx";
  const auto safe = [workbook](const std::string& cell) { return workbook ? cell : "'" + cell; };
  const std::vector<std::vector<std::string>> rows = {
      {"公司", "手机号码", "电话", "姓名", "性别", "职位", "传真", "注册资金", "注册时间", "地址",
       "手机(标准)", "电话(标准)", "传真(标准)"},
      {"南京金陵电子有限公司", "15929315374", "0571-88886666", "王伟", "男", "销售经理", "(010)70338491",
       "100万人民币", "2005-3-1", "江苏省南京市玄武区中山路18号", "+8615929315374", "+8657188886666",
       "+861070338491"},
      {"0001234", "013912345678901234567", "", "王伟", "女", "0.50", "", "1e5", "2005-03-01 12:00",
       "江苏省南京市玄武区中山路18号", "", "", ""},
      {safe("=cmd|\"/c calc\"!A1"), "+86 139 1234 5678", "0571-88886666", safe("@SUM(A1)"), "男",
       safe("-2+3+cmd|' /C calc'!A0"), "-", safe("\t=1"), "2005-3-1", safe("+A1"), "+8613912345678",
       "+8657188886666", ""},
      {"无人公司", "15929315374", "0571-88886666", " ", "", "销售经理", "(010)70338491", "100万人民币",
       "2005-3-1", "江苏省南京市玄武区中山路18号", "+8615929315374", "+8657188886666", "+861070338491"},
  };
  EXPECT_EQ(ReadBack(path), Expected(rows, workbook));
}

TEST_P(ExportWriterTest, AnExportNotFinishedLeavesThePreviousFile) {
  NALVEX_SKIP_WITHOUT_POSIX("fork, setrlimit and /dev/full");
  const std::string path = dir.File(GetParam().file);
  WriteFile(path, "the previous export\r\n");
  {
    ExportOptions options;
    options.encoding = GetParam().encoding;
    ExportWriter writer(path, options);
    for (int k = 0; k < 100; ++k) ASSERT_TRUE(writer.Add(Record("公司")));
  }
  EXPECT_EQ(ReadFile(path), "the previous export\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{GetParam().file});
}

// A child process with a file-size limit: every write past it fails with
// EFBIG (SIGXFSZ ignored), as on a full disk. Or a child that runs as an
// ordinary user (when the tests run as root) so folder permissions bite.
struct ChildOutcome {
  bool ok = false;
  std::string message;
};
ChildOutcome InChild(const std::function<void()>& limit, const std::function<ExportResult()>& work) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {false, "no pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    limit();
    const ExportResult result = work();
    const std::string report = std::string(result.ok ? "1" : "0") + result.message;
    const ssize_t written = write(pipeFds[1], report.data(), report.size());
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string report;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
    report.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) return {false, "the child failed"};
  return {report[0] == '1', report.substr(1)};
}

void FileSizeLimit(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

void OrdinaryUser() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
}

std::vector<ContactRecord> Many(int count) {
  std::vector<ContactRecord> records;
  for (int k = 0; k < count; ++k) records.push_back(Record("公司" + std::to_string(k)));
  return records;
}

// The writers that share the whole-or-nothing rule: the streaming export in
// each format and the two table writers.
using Write = std::function<ExportResult(const std::string& path, const std::vector<ContactRecord>&)>;
struct Writer {
  const char* name;
  const char* file;
  Write write;
};
ExportResult ViaTable(int (*writer)(const ExportTable&, const std::string&, ExportResult*),
                      const std::string& path, const std::vector<ContactRecord>& records) {
  ExportResult result;
  const int written = writer(BuildExportTable(records), path, &result);
  EXPECT_EQ(written, result.ok ? 1 : 0);
  return result;
}
int CsvTable(const ExportTable& table, const std::string& path, ExportResult* result) {
  return FileSerialize::CCsvSerialize().WriteTable(table, path, result);
}
Write Streaming(ExportKind format, ExportEncoding encoding) {
  return [format, encoding](const std::string& path, const std::vector<ContactRecord>& records) {
    ExportOptions options;
    options.format = format;
    options.encoding = encoding;
    return ExportRecords(records, path, options);
  };
}
const Writer kWriters[] = {
    {"Csv", "out.csv", Streaming(ExportKind::Csv, ExportEncoding::Gbk)},
    {"CsvUtf8", "out.csv", Streaming(ExportKind::Csv, ExportEncoding::Utf8Bom)},
    {"Text", "out.txt", Streaming(ExportKind::Text, ExportEncoding::Gbk)},
    {"Xlsx", "out.xlsx", Streaming(ExportKind::Xlsx, ExportEncoding::Gbk)},
    {"Vcf", "out.vcf", Streaming(ExportKind::Vcf, ExportEncoding::Gbk)},
    {"CsvTable", "out.csv", [](const std::string& p, const auto& r) { return ViaTable(CsvTable, p, r); }},
    {"TextTable", "out.txt",
     [](const std::string& p, const auto& r) { return ViaTable(WriteTextTable, p, r); }},
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class WholeFileTest : public ::testing::TestWithParam<Writer> {
 protected:
  TempDir dir;
};

TEST_P(WholeFileTest, AFullDiskLeavesThePreviousFileOrNoneAndSaysWhy) {
  NALVEX_SKIP_WITHOUT_POSIX("a child process with a file-size limit (fork, setrlimit)");
  const std::string path = dir.File(GetParam().file);
  const std::vector<ContactRecord> records = Many(5000);  // far more than 64 KiB in every format
  for (const bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "with a previous file" : "without a previous file");
    if (previous)
      WriteFile(path, "the previous export\r\n");
    else
      std::filesystem::remove(path);
    const ChildOutcome outcome =
        InChild([] { FileSizeLimit(64 * 1024); }, [&] { return GetParam().write(path, records); });
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.message.find(path), std::string::npos) << outcome.message;
    // libxlsxwriter loses the errno of its own temporary files; the sheet
    // read back after closing tells the cut instead.
    const bool said = outcome.message.find("File too large") != std::string::npos ||
                      (std::string(GetParam().name) == "Xlsx" &&
                       outcome.message.find("came out incomplete") != std::string::npos);
    EXPECT_TRUE(said) << outcome.message;
    if (previous) {
      EXPECT_EQ(ReadFile(path), "the previous export\r\n");
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{GetParam().file}) << "the temporary file is removed";
    } else {
      EXPECT_TRUE(dir.Entries().empty());
    }
  }
  // The same export without the limit succeeds.
  const ExportResult result = GetParam().write(path, records);
  EXPECT_TRUE(result.ok) << result.message;
}

TEST_P(WholeFileTest, AnUnwritableFolderLeavesThePreviousFileAndSaysWhy) {
  NALVEX_SKIP_WITHOUT_POSIX("chmod");
  const std::filesystem::path folder = dir.Path() / "locked";
  std::filesystem::create_directory(folder);
  const std::string path = (folder / GetParam().file).string();
  WriteFile(path, "the previous export\r\n");
  chmod(path.c_str(), 0644);
  chmod(folder.string().c_str(), 0555);
  chmod(dir.Path().string().c_str(), 0755);
  const ChildOutcome outcome = InChild(OrdinaryUser, [&] { return GetParam().write(path, Many(3)); });
  chmod(folder.string().c_str(), 0755);
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.message.find("Permission denied"), std::string::npos) << outcome.message;
  EXPECT_EQ(ReadFile(path), "the previous export\r\n");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"locked", std::string("locked/") + GetParam().file}));
}

TEST_P(WholeFileTest, ALinkStaysALinkAndItsFileIsReplaced) {
  NALVEX_SKIP_WITHOUT_POSIX("symbolic links");
  std::filesystem::create_directory(dir.Path() / "real");
  const std::string real = dir.File(std::string("real/") + GetParam().file);
  WriteFile(real, "old");
  const std::string link = dir.File(GetParam().file);
  std::filesystem::create_symlink(real, link);
  const ExportResult result = GetParam().write(link, Many(2));
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(ReadFile(real), "old");
  EXPECT_EQ(dir.Entries().size(), 3u) << "real, its file and the link; no temporary file";
}

TEST_P(WholeFileTest, AMissingFolderOrAFolderAsTargetIsRefusedWithTheReason) {
  const std::pair<std::string, const char*> cases[] = {
      {dir.File("missing/") + GetParam().file, "No such file or directory"},
      {dir.Path().string(), "Is a directory"},
  };
  for (const auto& [path, reason] : cases) {
    const ExportResult result = GetParam().write(path, Many(2));
    EXPECT_FALSE(result.ok) << path;
    EXPECT_NE(result.message.find(reason), std::string::npos) << result.message;
  }
  EXPECT_TRUE(dir.Entries().empty());
}

TEST_P(WholeFileTest, AFullDeviceIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A device is written in place (there is nothing to rename over); every
  // failed write still counts.
  const ExportResult result = GetParam().write("/dev/full", Many(2000));
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.message.find("No space left on device"), std::string::npos) << result.message;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full")) << "the device stays a device";
}

TEST(XlsxTest, TitleRowBoldFrozenAndFilteredWidthsFitTheText) {
  if (const std::string why = testing::WithoutPythonReaders(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ContactRecord longest = Record("南京金陵电子科技有限公司南京金陵电子科技有限公司");  // 24 wide characters
  longest.job = "a";
  const std::string path = dir.File("out.xlsx");
  const ExportResult result = ExportRecords({Record("公司"), longest}, path, ExportOptions{});
  ASSERT_TRUE(result.ok) << result.message;
  const std::string layout =
      RunProgram(std::string(kPython) + " '" + Fixture("sheet_layout.py") + "' '" + path + "'");
  std::map<std::string, std::string> values;
  std::map<std::string, double> widths;
  std::size_t start = 0;
  while (start < layout.size()) {
    const std::size_t end = layout.find('\n', start);
    const std::string line = layout.substr(start, end - start);
    start = end + 1;
    const std::size_t space = line.find(' ');
    const std::string name = line.substr(0, space), value = line.substr(space + 1);
    if (name == "width")
      widths[value.substr(0, value.find(' '))] = std::stod(value.substr(value.find(' ') + 1));
    else
      values[name] = value;
  }
  EXPECT_EQ(values["sheets"], "1");
  EXPECT_EQ(values["freeze"], "A2");
  EXPECT_EQ(values["filter"], "A1:J3");
  EXPECT_EQ(values["bold_titles"], "True");
  EXPECT_EQ(values["bold_data"], "False");
  ASSERT_EQ(widths.size(), 10u) << layout;
  // 公司 column: 48 cells of CJK text; 职位: the title (4 cells) beats "a".
  EXPECT_GE(widths["A"], 48);
  EXPECT_LE(widths["A"], 60);
  EXPECT_GE(widths["F"], 4);
  EXPECT_LT(widths["F"], widths["J"]);
  EXPECT_GE(widths["B"], 11) << "the mobile number fits";
}

// Text repeated to a length in characters (UTF-8).
std::string Repeat(const std::string& utf8, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += utf8;
  return out;
}

// The first max characters of a UTF-8 text.
std::string FirstCharacters(const std::string& utf8, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i)
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && chars++ == max) return utf8.substr(0, i);
  return utf8;
}

// A text longer than a workbook cell holds is cut to 32,767 characters (on
// a character, read back so by openpyxl), and each cut cell is reported
// with its file, row, record, column and length; one that fits is not.
TEST(XlsxTest, ACellOverTheLimitIsCutAndReportedWithItsRowAndColumn) {
  if (const std::string why = testing::WithoutPythonReaders(); !why.empty()) GTEST_SKIP() << why;
  std::vector<ContactRecord> records(4, Record("公司"));
  records[0].address = G(Repeat("中", 32767));    // fits exactly (65,534 bytes in GBK)
  records[1].address = G(Repeat("a", 32768));     // one too many
  records[2].job = G(Repeat("中", 40000));        // wide characters, cut between two
  records[2].company = G(Repeat("b", 32767));
  struct Case {
    const char* name;
    std::int64_t splitRows;
    std::vector<std::string> files;  // the files written
    std::vector<CutCell> cut;        // file: an index into files, as text
  };
  const Case cases[] = {
      {"one_file", 0, {"out.xlsx"}, {{"0", 2, 3, "地址", 32768}, {"0", 3, 4, "职位", 40000}}},
      {"split", 2, {"out-001.xlsx", "out-002.xlsx"}, {{"0", 2, 3, "地址", 32768}, {"1", 3, 2, "职位", 40000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ExportOptions options;
    options.splitRows = c.splitRows;
    const ExportResult result = ExportRecords(records, dir.File("out.xlsx"), options);
    ASSERT_TRUE(result.ok) << result.message;
    std::vector<CutCell> want = c.cut;
    for (CutCell& cut : want) cut.file = dir.File(c.files[std::stoul(cut.file)]);
    EXPECT_EQ(result.cutCells, want);
    EXPECT_EQ(result.cutCellCount, 2);

    // What openpyxl reads: every cell at most 32,767 characters, the start
    // of the text as harvested.
    std::vector<std::vector<std::string>> rows;
    for (std::size_t k = 0; k < records.size(); ++k) {
      if (c.splitRows == 0 ? k == 0 : k % c.splitRows == 0) {
        rows.emplace_back();
        for (const std::string& title : ExportTitles(options)) rows.back().push_back(gbk::GbkToUtf8(title));
      }
      rows.emplace_back();
      for (const std::string& cell : ExportRowCells(records[k], options, false))
        rows.back().push_back(FirstCharacters(gbk::GbkToUtf8(cell), 32767));
    }
    std::string read;
    for (const std::string& file : c.files)
      read += RunProgram(std::string(kPython) + " '" + Fixture("read_back.py") + "' '" + dir.File(file) + "' xlsx");
    EXPECT_EQ(read, Expected(rows, true));
  }

  // What the user is told: each cell, and the count of those not listed.
  TempDir dir;
  std::vector<ContactRecord> many(ExportResult::kCutCellsListed + 5, records[1]);
  const ExportResult result = ExportRecords(many, dir.File("many.xlsx"), ExportOptions{});
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.cutCells.size(), ExportResult::kCutCellsListed);
  EXPECT_EQ(result.cutCellCount, static_cast<std::int64_t>(many.size()));
  EXPECT_EQ(result.cutCells.back().record, static_cast<std::int64_t>(ExportResult::kCutCellsListed));
  const std::vector<std::string> notes = CutCellNotes(result);
  ASSERT_EQ(notes.size(), ExportResult::kCutCellsListed + 1);
  EXPECT_EQ(notes.front(), "注意：" + dir.File("many.xlsx") +
                               " 第 2 行（第 1 条记录）“地址”列有 32768 个字符，超过工作簿单元格能容纳的 32767 "
                               "个，只写入了前 32767 个。");
  EXPECT_EQ(notes.back(), "注意：另有 5 个单元格同样超过 32767 个字符，只写入了前 32767 个（未逐一列出）。");

  // Other formats hold the whole text; a failed export reports no cell.
  for (const char* file : {"whole.csv", "whole.txt", "no/such/folder/out.xlsx"}) {
    SCOPED_TRACE(file);
    const ExportResult other = ExportRecords(records, dir.File(file), ExportOptions{});
    EXPECT_TRUE(other.cutCells.empty());
    EXPECT_EQ(other.cutCellCount, 0);
    EXPECT_TRUE(CutCellNotes(other).empty());
  }
  EXPECT_NE(ReadFile(dir.File("whole.csv")).find(Repeat("a", 32768)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Writers, WholeFileTest, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Kinds, ExportWriterTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nalvex
