// The Windows build of nalvex-cli under Wine, beside the Linux build,
// against the sample directory in this process: the same search gives the
// same store and byte-identical exports (a workbook's members byte for byte:
// its zip also holds the second it was made); Chinese arguments and paths
// reach the program intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "tests/windows/wine_support.h"
#include "tools/sample_directory.h"

namespace nalvex::wintest {
namespace {

namespace fs = std::filesystem;
using namespace gbk_literals;
using clitest::ReadFile;
using clitest::ReadStore;
using clitest::Rows;
using clitest::TempDir;

sample::SearchKey Key(std::string_view keyword, std::string_view province = {}, std::string_view city = {}) {
  return {std::string(keyword), std::string(province), std::string(city)};
}

class WindowsBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    NALVEX_REQUIRE_WINDOWS_BUILD();
    sample::Options options;
    options.companiesPerSearch = 150;
    directory = std::make_unique<sample::SampleDirectory>(options);
    ASSERT_TRUE(directory->Start());
  }

  std::vector<std::string> Harvest(const std::string& keyword, const std::string& db,
                                   std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {
        "harvest",  "--search-base", directory->BaseUrl(), "--company-host", directory->CompanyHost(),
        "--pacing", "none",          "--keyword",          keyword,          "--db",
        db};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  TempDir dir;
  std::unique_ptr<sample::SampleDirectory> directory;
};

TEST_F(WindowsBuild, TheSameSearchGivesTheSameStoreAndByteIdenticalExports) {
  const std::string linuxDb = dir.File("linux.mdb");
  const std::string windowsDb = dir.File("windows.mdb");
  const std::vector<std::string> search = {"--province", "江苏"};
  ASSERT_EQ(RunProgram(LinuxCli({"init-db", linuxDb}), dir.Path()).exitCode, 0);
  ASSERT_EQ(RunProgram(WindowsCli({"init-db", WinePath(windowsDb)}), dir.Path()).exitCode, 0);
  const Outcome l = RunProgram(LinuxCli(Harvest("阀门", linuxDb, search)), dir.Path());
  ASSERT_EQ(l.exitCode, 0) << l.err;
  const Outcome w = RunProgram(WindowsCli(Harvest("阀门", WinePath(windowsDb), search)), dir.Path());
  ASSERT_EQ(w.exitCode, 0) << w.err;

  const auto linuxTables = StoreTables(linuxDb);
  ASSERT_FALSE(linuxTables.empty());
  ASSERT_EQ(ReadStore(linuxDb), Rows(directory->ExpectedRecords(Key("阀门"_gbk, "江苏"_gbk))));
  EXPECT_EQ(StoreTables(windowsDb), linuxTables) << "the stores differ in some table";

  for (const std::string ext : {"csv", "txt", "xlsx", "vcf"}) {
    SCOPED_TRACE(ext);
    const std::string linuxOut = dir.File("linux." + ext);
    const std::string windowsOut = dir.File("windows." + ext);
    const Outcome le = RunProgram(LinuxCli({"export", "--db", linuxDb, "--out", linuxOut}), dir.Path());
    ASSERT_EQ(le.exitCode, 0) << le.err;
    const Outcome we = RunProgram(
        WindowsCli({"export", "--db", WinePath(windowsDb), "--out", WinePath(windowsOut)}), dir.Path());
    ASSERT_EQ(we.exitCode, 0) << we.err;
    const std::string bytes = ReadFile(linuxOut);
    EXPECT_GT(bytes.size(), 100u);
    if (ext == "xlsx")
      EXPECT_EQ(WorkbookDifference(linuxOut, windowsOut), "");
    else
      EXPECT_TRUE(ReadFile(windowsOut) == bytes) << "the " << ext << " exports differ";
  }
}

// A keyword, a store and an export file named in Chinese: the harvest
// searches for that keyword (a keyword mangled on the way, as the ANSI code
// page would, searches for something else and still succeeds), and both
// files are made where they were named.
TEST_F(WindowsBuild, ChineseKeywordAndPathsArriveIntact) {
  const fs::path folder = dir.Path() / "数据 文件夹";
  fs::create_directories(folder);
  const fs::path db = folder / "钢材库.mdb";
  const fs::path out = folder / "导出 钢材.csv";
  const Outcome made = RunProgram(WindowsCli({"init-db", WinePath(db)}), dir.Path());
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const Outcome w =
      RunProgram(WindowsCli(Harvest("钢材", WinePath(db), {"--out", WinePath(out)})), dir.Path());
  ASSERT_EQ(w.exitCode, 0) << w.err;
  ASSERT_TRUE(fs::exists(db)) << "no store at " << db;
  EXPECT_EQ(ReadStore(db.string()), Rows(directory->ExpectedRecords(Key("钢材"_gbk))));
  bool searched = false;
  const auto tables = StoreTables(db.string());
  for (const std::string& row : tables.at("job_searches"))
    searched = searched || row.find("keyword=钢材\x1f") != std::string::npos;
  EXPECT_TRUE(searched) << "the job's search is not for 钢材";

  ASSERT_TRUE(fs::exists(out)) << "no export at " << out;
  const std::string linuxOut = dir.File("linux.csv");
  ASSERT_EQ(RunProgram(LinuxCli({"export", "--db", db.string(), "--out", linuxOut}), dir.Path()).exitCode, 0);
  EXPECT_TRUE(ReadFile(out.string()) == ReadFile(linuxOut)) << "the --out export differs from the store's";
}

}  // namespace
}  // namespace nalvex::wintest
