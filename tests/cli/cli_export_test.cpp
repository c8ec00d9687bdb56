// nalvex-cli export over a data.mdb made for the test: the filters and
// their combinations, --unique, --mobile-only, the standard phone columns,
// the workbook and the UTF-8 file read back by real readers, and the
// refusals.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "export_fixture.h"
#include "store/ado_database.h"
#include "store/record_insert.h"
#include "store/sqlite_job_store.h"
#include "tests/export/read_back.h"
#include "tests/store/store_test_support.h"

namespace nalvex::clitest {
namespace {

// Each row of a file as tab-joined cells: "-" for an empty workbook cell,
// else the cell's type and text ("s:text"); CSV cells are all "s:".
std::string ReadBack(const TempDir& dir, const std::string& file) {
  return testing::ReadBackRows(dir.Path(), file, "-");
}

// Expected read-back lines: "" is an empty cell.
std::string Lines(const std::vector<std::vector<std::string>>& rows, bool workbook) {
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += '\t';
      text += workbook && row[i].empty() ? "-" : "s:" + row[i];
    }
    text += '\n';
  }
  return text;
}

class ExportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = dir.File("data.mdb");
    ASSERT_EQ(CreateStore(db), 1);
    SqliteJobStoreOptions options;
    options.clock = [this] { return now; };
    auto jobs = SqliteJobStore::Open(db, options);
    ASSERT_TRUE(jobs.ok()) << jobs.status.reason;
    std::string message;
    auto records = SqliteRecordInserter::Open(db, &message);
    ASSERT_NE(records, nullptr) << message;
    ASSERT_TRUE(FillExportStore(*records, *jobs.value, now));
  }

  // Runs export into out (a file in dir) with args; checks the exit code.
  Outcome Export(std::vector<std::string> args, const std::string& out, int exitCode = 0) {
    args.insert(args.begin(), {"export", "--db", db, "--out", dir.File(out)});
    Outcome o = RunCli(args, dir.Path());
    EXPECT_EQ(o.exitCode, exitCode) << o.err;
    return o;
  }

  // The labels (姓名, the fourth column) of a UTF-8 CSV export, in order.
  std::vector<std::string> Labels(const std::string& out) {
    std::vector<std::string> labels;
    std::istringstream lines(ReadFile(dir.File(out)));
    std::string line;
    std::getline(lines, line);  // titles
    while (std::getline(lines, line)) {
      std::vector<std::string> cells;
      std::istringstream split(line);
      for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
      labels.push_back(cells.at(3));
    }
    return labels;
  }

  TempDir dir;
  std::string db;
  std::int64_t now = 0;
};

TEST_F(ExportCommandTest, FiltersSelectTheStoredRowsInStoredOrder) {
  const std::vector<StoredRow> before = ReadStore(db);
  for (const FilterCase& c : FilterCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--encoding", "utf-8-bom"});
    const Outcome o = Export(args, std::string(c.name) + ".csv");
    EXPECT_EQ(Labels(std::string(c.name) + ".csv"), c.labels);
    EXPECT_NE(o.out.find("已导出 " + std::to_string(c.labels.size()) + " 条记录"), std::string::npos)
        << o.out;
  }
  EXPECT_EQ(ReadStore(db), before);  // the store is only read
}

const std::vector<std::string> kTitles = {"公司",     "手机号码", "电话",     "姓名",       "性别",
                                          "职位",     "传真",     "注册资金", "注册时间",   "地址",
                                          "手机(标准)", "电话(标准)", "传真(标准)"};
const std::vector<std::vector<std::string>> kSpringE164 = {
    kTitles,
    {"杭州甲机床有限公司", "15929315374", "0571-88886666", "a1", "男", "", "(0571)8888-6667", "1000万",
     "2020-01-02", "杭州市西湖区", "+8615929315374", "+8657188886666", "+8657188886667"},
    {"Dup Co", "139 1234 5678", "", "a2", "男", "", "", "", "", "杭州市西湖区", "+8613912345678", "", ""},
    {"Bolt", "", "(010)70338491", "b1", "男", "", "", "", "", "杭州市西湖区", "", "+861070338491", ""},
};

TEST_F(ExportCommandTest, WorkbookReadBackHoldsTextCellsAsStored) {
  Export({"--job", "spring", "--phones", "e164"}, "spring.xlsx");
  EXPECT_EQ(ReadBack(dir, dir.File("spring.xlsx")), Lines(kSpringE164, true));
}

TEST_F(ExportCommandTest, Utf8CsvReadBackByPythonCsv) {
  Export({"--job", "spring", "--phones", "e164", "--encoding", "utf-8-bom"}, "spring.csv");
  EXPECT_EQ(ReadFile(dir.File("spring.csv")).substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(ReadBack(dir, dir.File("spring.csv")), Lines(kSpringE164, false));
}

TEST_F(ExportCommandTest, GbkByDefault) {
  Export({"--job", "spring"}, "spring.txt");
  const std::string text = ReadFile(dir.File("spring.txt"));
  EXPECT_EQ(text.substr(0, 4), *gbk::Utf8ToGbk("公司"));
  EXPECT_NE(text.find(*gbk::Utf8ToGbk("杭州甲机床有限公司,15929315374,0571-88886666,a1,男")), std::string::npos);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // after "export"; "{db}" and "{dir}" stand for the store and folder
  int exitCode;
  const char* inStderr;
};

TEST_F(ExportCommandTest, RefusalsWriteNothing) {
  const RefusalCase cases[] = {
      {"unknown_job", {"--db", "{db}", "--out", "{dir}/x.csv", "--job", "winter"}, 2, "winter"},
      {"bad_date", {"--db", "{db}", "--out", "{dir}/x.csv", "--since", "2026-02-30"}, 2, "2026-02-30"},
      {"date_form", {"--db", "{db}", "--out", "{dir}/x.csv", "--since", "1.3.2026"}, 2, "YYYY-MM-DD"},
      {"bad_moment", {"--db", "{db}", "--out", "{dir}/x.csv", "--changed-since", "2026-01-31T24:00"}, 2,
       "2026-01-31T24:00"},
      {"moment_form", {"--db", "{db}", "--out", "{dir}/x.csv", "--gone-since", "2026-01-31 08:30"}, 2, "YYYY-MM-DD"},
      {"last_run_without_job", {"--db", "{db}", "--out", "{dir}/x.csv", "--last-run"}, 2, "--job"},
      {"bad_extension", {"--db", "{db}", "--out", "{dir}/x.xls"}, 2, "x.xls"},
      {"out_is_the_store", {"--db", "{db}", "--out", "{db}"}, 2, "data.mdb"},
      {"out_is_the_store_wal", {"--db", "{dir}/store.csv", "--out", "{dir}/./store.csv"}, 2, "store.csv"},
      {"out_missing", {"--db", "{db}"}, 2, "--out"},
      {"db_and_store", {"--db", "{db}", "--store", "{db}", "--out", "{dir}/x.csv"}, 2, "--store"},
      {"phones_unknown", {"--db", "{db}", "--out", "{dir}/x.csv", "--phones", "intl"}, 2, "--phones"},
      {"bad_url", {"--store", "postgresql://", "--out", "{dir}/x.csv"}, 2, "postgresql"},
      {"missing_store", {"--db", "{dir}/none.mdb", "--out", "{dir}/x.csv"}, 2, "none.mdb"},
      {"not_a_store", {"--db", "{dir}/read_back.txt", "--out", "{dir}/x.csv"}, 1, "read_back.txt"},
      {"unreachable_server",
       {"--store", "postgresql://u@127.0.0.1:1/db", "--out", "{dir}/x.csv"},
       1,
       "127.0.0.1"},
      // Refused before the store is read, as harvest --out refuses it.
      {"unwritable_folder", {"--db", "{db}", "--out", "{dir}/no/such/x.csv"}, 2, "x.csv"},
  };
  testing::WriteFile(dir.File("read_back.txt"), "not a database");
  ASSERT_EQ(CreateStore(dir.File("store.csv")), 1);
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"export"};
    for (std::string a : c.args) {
      if (const auto at = a.find("{db}"); at != std::string::npos) a.replace(at, 4, db);
      if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.Path().string());
      args.push_back(a);
    }
    const Outcome o = RunCli(args, dir.Path());
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    EXPECT_NE(o.err.find(c.inStderr), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.csv")));
  }
  EXPECT_EQ(ReadStore(db).size(), 9u);
  EXPECT_EQ(CountStoreRows(dir.File("store.csv")), 0);
}

// An existing export is replaced only by a whole new one.
TEST_F(ExportCommandTest, FailedExportLeavesThePreviousFile) {
  testing::WriteFile(dir.File("keep.csv"), "previous");
  Export({"--job", "winter"}, "keep.csv", 2);
  EXPECT_EQ(ReadFile(dir.File("keep.csv")), "previous");
}

// A text longer than a workbook cell holds (a store from an older program,
// whose table bounds no width) is cut to 32,767 characters by export,
// harvest --out and resume --out alike, and each says so on stderr with
// the file, the row and record and the column, even with --quiet. The
// other formats hold the whole text and say nothing.
TEST_F(ExportCommandTest, AWorkbookCellOverTheLimitIsCutAndSaidWithItsRowAndColumn) {
  std::string address;
  for (int i = 0; i < 40000; ++i) address += "中";
  {
    // The table as an older program made it (no widths), the same rows
    // under the same row numbers, one address far longer than a cell.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> other(raw, sqlite3_close);
    const char* columns = "CAMPANY, REGTIME, CAP, ADDR, PERSON, SEX, JOB, TEL, MOBILE, FAX";
    const std::string rebuild =
        std::string("BEGIN; CREATE TABLE old_data (CAMPANY TEXT NOT NULL DEFAULT '', REGTIME TEXT NOT NULL DEFAULT '', "
                    "CAP TEXT NOT NULL DEFAULT '', ADDR TEXT NOT NULL DEFAULT '', PERSON TEXT NOT NULL DEFAULT '', "
                    "SEX INTEGER NOT NULL DEFAULT 1, JOB TEXT NOT NULL DEFAULT '', TEL TEXT NOT NULL DEFAULT '', "
                    "MOBILE TEXT NOT NULL DEFAULT '', FAX TEXT NOT NULL DEFAULT ''); ") +
        "INSERT INTO old_data (rowid, " + columns + ") SELECT rowid, " + columns +
        " FROM data; DROP TABLE data; ALTER TABLE old_data RENAME TO data; COMMIT;";
    ASSERT_EQ(sqlite3_exec(raw, rebuild.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "UPDATE data SET ADDR = ? WHERE PERSON = 'a2'", -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_text(st, 1, address.c_str(), static_cast<int>(address.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_changes(raw), 1);
  }
  const std::string nowhere = "http://127.0.0.1:1";
  const std::vector<std::string> directoryArgs = {"--search-base", nowhere, "--company-host", "127.0.0.1:1",
                                                  "--pacing", "none", "--quiet"};
  struct Case {
    const char* name;
    std::vector<std::string> args;  // the command, before --out
  };
  std::vector<Case> cases = {
      {"export", {"export", "--db", db, "--job", "spring"}},
      {"resume", {"resume", "spring", "--db", db}},
      {"harvest", {"harvest", "--db", db, "--job", "spring", "--keyword", "机床", "--keyword", "轴承"}},
  };
  for (std::size_t k = 1; k < cases.size(); ++k)
    cases[k].args.insert(cases[k].args.end(), directoryArgs.begin(), directoryArgs.end());

  std::vector<std::vector<std::string>> rows;
  for (const auto& row : kSpringE164) rows.emplace_back(row.begin(), row.begin() + 10);
  rows[2][9] = address.substr(0, 32767 * 3);  // 32,767 characters of three bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.File(std::string(c.name) + ".xlsx");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", out});
    const Outcome o = RunCli(args, dir.Path());
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.err.find("注意：" + out +
                         " 第 3 行（第 2 条记录）“地址”列有 40000 个字符，超过工作簿单元格能容纳的 32767 个，"
                         "只写入了前 32767 个。"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("注意：另有"), std::string::npos) << o.err;
    const std::string read = ReadBack(dir, out);
    EXPECT_TRUE(read == Lines(rows, true)) << read.size() << " bytes read back: " << read.substr(0, 600);
  }

  const Outcome csv = Export({"--job", "spring", "--encoding", "utf-8-bom"}, "whole.csv");
  EXPECT_EQ(csv.err.find("注意"), std::string::npos) << csv.err;
  EXPECT_NE(ReadFile(dir.File("whole.csv")).find(address), std::string::npos);
}

// A store from before jobs: every row is unlinked.
// Ctrl-C during a big workbook's export, while the records are read and
// while the workbook library compresses the file it is closing (the only
// time it writes the target's temporary file): the export ends within a
// second with exit 1, says so, and leaves the previous file and nothing else.
struct InterruptCase {
  const char* name;
  bool insideTheClose;  // signalled once the temporary file has bytes
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class ExportInterrupted : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(ExportInterrupted, EndsWithinASecondLeavingThePreviousFile) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  TempDir dir;
  const std::string db = dir.File("big.mdb");
  ASSERT_EQ(CreateStore(db), 1);
  {
    nalvex::testing::OtherConnection other(db);
    ASSERT_TRUE(
        other.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80000) "
                   "INSERT INTO data (CAMPANY, REGTIME, CAP, ADDR, PERSON, SEX, JOB, TEL, MOBILE, FAX) "
                   "SELECT '杭州机床有限公司' || i, '2001-01-01', '100万', '浙江省杭州市西湖区文三路' || i "
                   "|| '号', '张三', 1, "
                   "'经理', '0571-8888' || i, '1391234' || (1000 + i % 9000), '' FROM n"));
  }
  const std::string folder = dir.File("out");
  fs::create_directory(folder);
  const std::string target = folder + "/list.xlsx";
  { std::ofstream(target, std::ios::binary) << "the previous export"; }
  const auto temporary = [&]() -> std::optional<fs::path> {
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind(".nalvex-export-", 0) == 0) return e.path();
    return std::nullopt;
  };

  CliProcess child({"export", "--db", db, "--out", target}, dir.Path());
  const auto until = std::chrono::steady_clock::now() + 120s;
  std::error_code ec;
  for (;;) {
    const std::optional<fs::path> file = temporary();
    if (file && (!GetParam().insideTheClose || fs::file_size(*file, ec) > 0)) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the export never got there";
    std::this_thread::sleep_for(2ms);
  }
  const auto signalled = std::chrono::steady_clock::now();
  child.Signal(SIGINT);
  const Outcome o = child.Wait(60s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();

  std::printf("[ measure  ] Ctrl-C in a workbook export (%s): ended after %.2f s\n", GetParam().name,
              seconds);
  EXPECT_LT(seconds, 1.0 + 2.0) << "1 s, with 2 s of margin for a loaded machine";
  EXPECT_FALSE(temporary()) << "no temporary file is left";
  // The workbook's last part is written in a moment: a signal that comes
  // while it is put in place may find the export done. Then the whole new
  // file is there and the export says so; never anything in between.
  if (GetParam().insideTheClose && o.exitCode == 0) {
    EXPECT_EQ(ReadFile(target).substr(0, 2), "PK") << o.err;
    EXPECT_EQ(o.err.find("导出已中断"), std::string::npos) << o.err;
    return;
  }
  EXPECT_EQ(o.exitCode, 1) << o.err;
  EXPECT_NE(o.err.find("导出已中断"), std::string::npos) << o.err;
  EXPECT_EQ(ReadFile(target), "the previous export");
}

INSTANTIATE_TEST_SUITE_P(Table, ExportInterrupted,
                         ::testing::Values(InterruptCase{"while_reading_records", false},
                                           InterruptCase{"inside_the_workbook_close", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pipe nobody reads as the target of export and of harvest --out: refused
// at once, before anything is read or written (exit 2); were it opened, the
// open would wait for a reader for ever, so a Ctrl-C is sent then and must
// end the wait.
TEST(ExportToAPipe, IsRefusedAtOnceAndACtrlCWouldEndAnyWait) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  TempDir dir;
  const std::string db = dir.File("data.mdb");
  ASSERT_EQ(CreateStore(db), 1);
  const std::string pipe = dir.File("list.csv");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"export", "--db", db, "--out", pipe},
      {"harvest", "--db", db, "--keyword", "手机", "--search-base", "http://127.0.0.1:9", "--company-host",
       "127.0.0.1:9", "--out", pipe},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    CliProcess child(args, dir.Path());
    const bool ended = child.EndedWithin(5s);
    if (!ended) child.Signal(SIGINT);
    EXPECT_TRUE(ended) << "it waited for a reader of the pipe";
    const Outcome o = child.Wait(ended ? 60s : 2s);
    EXPECT_EQ(o.exitCode, 2) << o.err;
    EXPECT_NE(o.err.find("不是普通文件"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_fifo(pipe)) << "the pipe stays a pipe";
  }
  EXPECT_EQ(CountStoreRows(db), 0);
}

TEST(ExportCommandOldStore, WithoutJobTablesEveryRowIsUnlinked) {
  TempDir dir;
  const std::string db = dir.File("old.mdb");
  ASSERT_EQ(CreateStore(db), 1);
  {
    testing::OtherConnection c(db);
    ASSERT_TRUE(
        c.Exec("DROP TABLE data_links; DROP TABLE jobs; DROP TABLE job_entries; DROP TABLE job_searches;"
               "INSERT INTO data (CAMPANY, MOBILE) VALUES ('Old Co', '13900000001')"));
  }
  Outcome all = RunCli({"export", "--db", db, "--out", dir.File("all.csv")}, dir.Path());
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_NE(all.out.find("已导出 1 条记录"), std::string::npos) << all.out;
  Outcome since =
      RunCli({"export", "--db", db, "--out", dir.File("s.csv"), "--since", "2020-01-01"}, dir.Path());
  EXPECT_EQ(since.exitCode, 0) << since.err;
  EXPECT_NE(since.out.find("已导出 0 条记录"), std::string::npos) << since.out;
  Outcome job = RunCli({"export", "--db", db, "--out", dir.File("j.csv"), "--job", "spring"}, dir.Path());
  EXPECT_EQ(job.exitCode, 2) << job.err;
}

}  // namespace
}  // namespace nalvex::clitest
