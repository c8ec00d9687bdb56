// Whole harvests by the built nalvex-cli against the sample directory in
// this process: the store and the export must hold exactly the directory's
// ground truth, in crawl order, however the harvest ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "core/gbk.h"
#include "platform/environment.h"
#include "store/ado_database.h"
#include "tests/app/loopback_proxy.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

using namespace gbk_literals;

class CliHarvest : public SampleHarvestTest {};

struct FormCase {
  const char* name;
  std::vector<std::string> regionArgs;  // UTF-8, as typed
  std::string_view province, city;      // GBK, as the directory sees them
  const char* out;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class CliHarvestForms : public CliHarvest, public ::testing::WithParamInterface<FormCase> {};

// Keyword, province and city forms: a wrong form asks the directory for
// another search and gets other companies, so the truth catches it.
TEST_P(CliHarvestForms, StoresAndExportsTheWholeSearchInCrawlOrder) {
  const FormCase& c = GetParam();
  StartDirectory(130);
  const std::string out = dir.File(c.out);
  std::vector<std::string> args = {"--keyword", "手机", "--pacing", "none", "--out", out};
  args.insert(args.end(), c.regionArgs.begin(), c.regionArgs.end());

  const Outcome o = RunCli(Harvest(args), dir.Path());

  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::vector<ContactRecord> truth = Truth("手机"_gbk, c.province, c.city);
  ASSERT_EQ(truth.size(), 130u);
  EXPECT_EQ(ReadStore(db), Rows(truth));
  const bool csv = std::string(c.out).ends_with(".csv");
  EXPECT_EQ(ReadFile(out), ExpectedExport(truth, csv));
  EXPECT_NE(o.err.find("搜索完成"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("采集记录 130"), std::string::npos) << o.err;
  EXPECT_TRUE(o.out.empty()) << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CliHarvestForms,
    ::testing::Values(
        FormCase{"keyword", {}, {}, {}, "keyword.csv"},
        FormCase{"province", {"--province", "江苏"}, "江苏"_gbk, {}, "province.txt"},
        FormCase{"city", {"--province", "江苏", "--city", "南京"}, "江苏"_gbk, "南京"_gbk, "city.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliHarvest, QuietPrintsNothingAndTheDefaultPacingStillWorks) {
  // One result page under the program's own pacing: a few seconds.
  StartDirectory(5);
  const std::string out = dir.File("few.csv");
  const Outcome o = RunCli(Harvest({"--keyword", "灯具", "--out", out, "--quiet"}), dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::vector<ContactRecord> truth = Truth("灯具"_gbk);
  EXPECT_EQ(ReadStore(db), Rows(truth));
  EXPECT_EQ(ReadFile(out), ExpectedExport(truth, true));

  // Named, the same pacing.
  const std::string named = dir.File("named.csv");
  const Outcome n =
      RunCli(Harvest({"--keyword", "灯具", "--pacing", "normal", "--out", named, "--quiet"}), dir.Path());
  ASSERT_EQ(n.exitCode, 0) << n.err;
  EXPECT_EQ(ReadFile(named), ExpectedExport(truth, true));
}

// --max-rate: the harvest keeps to it, says so on its progress line and in
// its summary, and stores the whole search.
TEST_F(CliHarvest, MaxRateIsShownOnTheProgressLineAndInTheSummary) {
  StartDirectory(60);
  const auto start = std::chrono::steady_clock::now();
  const Outcome o =
      RunCli(Harvest({"--keyword", "手机", "--pacing", "none", "--max-rate", "600"}), dir.Path());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(ReadStore(db), Rows(Truth("手机"_gbk)));
  // 60 contact pages and a few result pages at ten a second at most.
  EXPECT_GE(seconds, 6.0);
  EXPECT_NE(o.err.find("，节奏 每分钟 600 次\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("达到的节奏：每分钟 600 次"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("名录拒绝访问"), std::string::npos) << o.err;
}

// However the harvest is cut short, the export holds exactly the records
// that reached the store, and those are the first ones of the crawl.
void ExpectExportMatchesStore(const std::vector<StoredRow>& stored, const std::vector<ContactRecord>& truth,
                              const std::string& exported) {
  ASSERT_LE(stored.size(), truth.size());
  const std::vector<ContactRecord> prefix(truth.begin(), truth.begin() + static_cast<long>(stored.size()));
  EXPECT_EQ(stored, Rows(prefix));
  EXPECT_EQ(exported, ExpectedExport(prefix, true));
}

TEST_F(CliHarvest, MaxRecordsStopsAndKeepsEveryStoredRecord) {
  StartDirectory(200);
  const std::string out = dir.File("capped.csv");
  const Outcome o = RunCli(
      Harvest({"--keyword", "手机", "--pacing", "none", "--max-records", "7", "--out", out}), dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::vector<StoredRow> stored = ReadStore(db);
  // The cap counts records as they are read, not when their batch is
  // written: a few more at most, read while the stop took effect.
  EXPECT_GE(stored.size(), 7u);
  EXPECT_LE(stored.size(), 7u + 8u);
  ExpectExportMatchesStore(stored, Truth("手机"_gbk), ReadFile(out));
  EXPECT_NE(o.err.find("记录上限"), std::string::npos) << o.err;
}

TEST_F(CliHarvest, MaxSecondsStopsAndKeepsEveryStoredRecord) {
  StartDirectory(300, /*delayMs=*/30);
  const std::string out = dir.File("timed.csv");
  const Outcome o = RunCli(
      Harvest({"--keyword", "手机", "--pacing", "none", "--max-seconds", "1.5", "--out", out}), dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::vector<StoredRow> stored = ReadStore(db);
  EXPECT_LT(stored.size(), 300u);
  ExpectExportMatchesStore(stored, Truth("手机"_gbk), ReadFile(out));
  EXPECT_NE(o.err.find("时间上限"), std::string::npos) << o.err;
}

class CliHarvestSignals : public CliHarvest, public ::testing::WithParamInterface<int> {};

TEST_P(CliHarvestSignals, StopsAsTheStopButtonAndKeepsEveryStoredRecord) {
  StartDirectory(300, /*delayMs=*/30);
  const std::string out = dir.File("interrupted.csv");
  CliProcess cli(Harvest({"--keyword", "手机", "--pacing", "none", "--out", out}), dir.Path());
  // Wait for a few stored records (the harvest of 300 takes far longer).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (CountStoreRows(db) < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(CountStoreRows(db), 3);

  cli.Signal(GetParam());
  const Outcome o = cli.Wait();

  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::vector<StoredRow> stored = ReadStore(db);
  EXPECT_LT(stored.size(), 300u);
  ExpectExportMatchesStore(stored, Truth("手机"_gbk), ReadFile(out));
  EXPECT_NE(o.err.find("已中断"), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, CliHarvestSignals, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

// Without --db the harvester stores into the data folder, making the folder
// and an empty store on first use and keeping it on the next; the region
// catalogue then still comes from beside the program. --help names the folder.
TEST_F(CliHarvest, WithoutDbTheDataFolderGetsItsStoreOnFirstUseAndKeepsIt) {
  StartDirectory(30);
  const std::string folder = dir.File("data/of/mine");
  nalvex::platform::SetEnvironment("NALVEX_DATA_DIR", folder.c_str());
  const std::string store = folder + "/data.mdb";

  const Outcome help = RunCli({"--help"}, dir.Path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("数据文件夹：" + folder + "/"), std::string::npos) << help.out;
  EXPECT_FALSE(std::filesystem::exists(folder)) << "--help makes nothing";

  const std::vector<std::string> args = {"harvest",
                                         "--search-base",
                                         directory->BaseUrl(),
                                         "--company-host",
                                         directory->CompanyHost(),
                                         "--keyword",
                                         "手机",
                                         "--province",
                                         "江苏",
                                         "--pacing",
                                         "none",
                                         "--max-records",
                                         "5"};
  Outcome o = RunCli(args, dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.err.find("已创建空的数据库：" + store), std::string::npos) << o.err;
  const std::int64_t first = CountStoreRows(store);
  EXPECT_GE(first, 5);

  o = RunCli(args, dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.err.find("已创建"), std::string::npos) << o.err;
  EXPECT_GE(CountStoreRows(store), first + 5) << "the first run's rows are kept";
  nalvex::platform::UnsetEnvironment("NALVEX_DATA_DIR");
}


// NALVEX_PROXY (the window's 设置 writes the same setting): every fetch of
// the harvest goes through the proxy, and the store still holds the truth.
TEST_F(CliHarvest, EveryFetchGoesThroughTheProxyNamedInTheEnvironment) {
  StartDirectory(30);
  apptest::LoopbackProxy proxy;
  ASSERT_GT(proxy.Port(), 0);
  platform::SetEnvironment("NALVEX_PROXY", proxy.Address());
  const Outcome o = RunCli(Harvest({"--keyword", "手机", "--pacing", "none"}), dir.Path());
  platform::UnsetEnvironment("NALVEX_PROXY");

  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(ReadStore(db), Rows(Truth("手机"_gbk, "", "")));
  const std::vector<std::string> lines = proxy.RequestLines();
  // Page 1, its page count, and the 30 contact pages at the least.
  EXPECT_GE(lines.size(), 32u);
  for (const std::string& line : lines) EXPECT_NE(line.find(" http://127.0.0.1:"), std::string::npos) << line;
}

}  // namespace
}  // namespace nalvex::clitest
