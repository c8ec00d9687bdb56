// nalvex-cli export --store postgresql://... over the same rows as the
// data.mdb tests: every filter case answers alike. Runs under pg_virtualenv
// (ctest -L pg); skips without a server.
#include <gtest/gtest.h>

#include <sstream>

#include "cli_support.h"
#include "export_fixture.h"
#include "store/pg_job_store.h"
#include "store/pg_record_insert.h"
#include "store/pg_store.h"
#include "tests/store/pg_test_support.h"

namespace nalvex::clitest {
namespace {

TEST(ExportCommandPg, FiltersSelectTheStoredRowsInStoredOrder) {
  NALVEX_REQUIRE_PG();
  testing::ScratchDatabase scratch;
  pg::Error error;
  ASSERT_TRUE(CreatePgStore(scratch.Url(), {}, &error)) << error.reason;
  std::unique_ptr<PgRecordInserter> records = PgRecordInserter::Open(scratch.Url(), {}, &error);
  ASSERT_NE(records, nullptr) << error.reason;
  std::int64_t now = 0;
  PgJobStoreOptions options;
  options.clock = [&now] { return now; };
  auto jobs = PgJobStore::Open(scratch.Url(), options);
  ASSERT_TRUE(jobs.ok()) << jobs.status.reason;
  ASSERT_TRUE(FillExportStore(*records, *jobs.value, now));

  TempDir dir;
  for (const FilterCase& c : FilterCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {
        "export",     "--store",  scratch.Url(), "--out", dir.File(std::string(c.name) + ".csv"),
        "--encoding", "utf-8-bom"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = RunCli(args, dir.Path());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> labels;
    std::istringstream lines(ReadFile(dir.File(std::string(c.name) + ".csv")));
    std::string line;
    std::getline(lines, line);  // titles
    while (std::getline(lines, line)) {
      std::istringstream split(line);
      std::string cell;
      for (int i = 0; i < 4; ++i) std::getline(split, cell, ',');  // 姓名, the fourth column
      labels.push_back(cell);
    }
    EXPECT_EQ(labels, c.labels);
  }

  // Exports are remembered in the server's store: the "everything" case
  // above already held every record, so --new without filters finds none,
  // then exactly the one stored since.
  Outcome none = RunCli({"export", "--store", scratch.Url(), "--out", dir.File("new0.csv"), "--new"}, dir.Path());
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_NE(none.out.find("已导出 0 条记录"), std::string::npos) << none.out;
  ASSERT_TRUE(records->Insert(Rec("n2", "Newer Co", "13800000001")).stored);
  Outcome one = RunCli({"export", "--store", scratch.Url(), "--out", dir.File("new1.txt"), "--new"}, dir.Path());
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_NE(one.out.find("已导出 1 条记录"), std::string::npos) << one.out;
  EXPECT_NE(ReadFile(dir.File("new1.txt")).find("Newer Co"), std::string::npos);

  // A workbook from the server, and the refusals that concern it.
  Outcome xlsx = RunCli(
      {"export", "--store", scratch.Url(), "--out", dir.File("all.xlsx"), "--phones", "e164"}, dir.Path());
  EXPECT_EQ(xlsx.exitCode, 0) << xlsx.err;
  EXPECT_NE(xlsx.out.find("已导出 10 条记录"), std::string::npos) << xlsx.out;
  Outcome unknown =
      RunCli({"export", "--store", scratch.Url(), "--out", dir.File("x.csv"), "--job", "winter"}, dir.Path());
  EXPECT_EQ(unknown.exitCode, 2) << unknown.err;
  testing::ScratchDatabase empty;
  Outcome noTables = RunCli({"export", "--store", empty.Url(), "--out", dir.File("x.csv")}, dir.Path());
  EXPECT_EQ(noTables.exitCode, 1) << noTables.err;
  EXPECT_NE(noTables.err.find("init-db"), std::string::npos) << noTables.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.csv")));
}

}  // namespace
}  // namespace nalvex::clitest
