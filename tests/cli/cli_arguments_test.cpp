// nalvex-cli's arguments and its refusals, run as the user runs it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "store/ado_database.h"

namespace nalvex::clitest {
namespace {

struct ArgCase {
  const char* name;
  std::vector<std::string> args;  // "{db}", "{dir}" stand for the fixture's store and folder
  int exitCode;
  std::vector<std::string> inStderr;
  std::vector<std::string> inStdout;
};

void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

// Nothing here may reach a real directory: harvest cases point at a closed
// loopback port.
const std::vector<std::string> kNowhere = {"--search-base", "http://127.0.0.1:1", "--company-host",
                                           "127.0.0.1:1"};

std::vector<std::string> Harvest(std::vector<std::string> args) {
  args.insert(args.begin(), "harvest");
  args.insert(args.end(), kNowhere.begin(), kNowhere.end());
  return args;
}

const ArgCase kCases[] = {
    {"no_command", {}, 2, {"subcommand"}, {}},
    {"help", {"--help"}, 0, {}, {"harvest", "init-db", "regions", "3 一个结果页也读不到"}},
    {"harvest_help_warns_about_no_pacing",
     {"harvest", "--help"},
     0,
     {},
     {"--pacing", "normal", "none", "本机"}},
    {"unknown_command", {"scrape"}, 2, {"scrape"}, {}},
    {"keyword_missing", Harvest({"--db", "{db}"}), 2, {"--keyword"}, {}},
    {"keyword_empty", Harvest({"--keyword", "", "--db", "{db}"}), 2, {"关键字不能为空！"}, {}},
    {"keyword_outside_gbk", Harvest({"--keyword", "手机😀", "--db", "{db}"}), 2, {"手机😀", "GBK"}, {}},
    {"city_without_province",
     Harvest({"--keyword", "手机", "--city", "南京", "--db", "{db}"}),
     2,
     {"--province"},
     {}},
    {"province_unknown_names_close_ones",
     Harvest({"--keyword", "手机", "--province", "江", "--db", "{db}"}),
     2,
     {"“江”", "江苏", "江西"},
     {}},
    {"province_with_suffix",
     Harvest({"--keyword", "手机", "--province", "江苏省", "--db", "{db}"}),
     2,
     {"“江苏省”", "江苏"},
     {}},
    {"province_far_from_any",
     Harvest({"--keyword", "手机", "--province", "火星", "--db", "{db}"}),
     2,
     {"“火星”", "regions"},
     {}},
    {"city_of_another_province",
     Harvest({"--keyword", "手机", "--province", "江苏", "--city", "南宁", "--db", "{db}"}),
     2,
     {"“南宁”", "南京", "广西"},
     {}},
    {"out_extension_upper_case",
     Harvest({"--keyword", "手机", "--db", "{db}", "--out", "{dir}/a.CSV"}),
     2,
     {"“CSV”"},
     {}},
    {"out_extension_other",
     Harvest({"--keyword", "手机", "--db", "{db}", "--out", "{dir}/a.xls"}),
     2,
     {"“xls”"},
     {}},
    {"out_without_extension",
     Harvest({"--keyword", "手机", "--db", "{db}", "--out", "{dir}/list"}),
     2,
     {"csv", "txt"},
     {}},
    {"out_dot_only_in_folder",
     Harvest({"--keyword", "手机", "--db", "{db}", "--out", "{dir}/old.files/list"}),
     2,
     {"csv", "txt"},
     {}},
    {"out_folder_missing",
     Harvest({"--keyword", "手机", "--db", "{db}", "--out", "{dir}/none/a.csv"}),
     2,
     {"{dir}/none"},
     {}},
    {"db_missing_names_file_and_init_db",
     Harvest({"--keyword", "手机", "--db", "{dir}/absent.mdb"}),
     2,
     {"{dir}/absent.mdb", "init-db {dir}/absent.mdb"},
     {}},
    {"db_not_a_store",
     Harvest({"--keyword", "手机", "--db", "{dir}/garbage.mdb"}),
     1,
     {"{dir}/garbage.mdb"},
     {}},
    // The search runs and cannot read one result page at the closed port:
    // its own outcome, and no export is written.
    {"nothing_read_is_exit_3",
     Harvest({"--keyword", "手机", "--db", "{db}", "--out", "{dir}/list.csv"}),
     3,
     {"没有读到任何结果页", "{dir}/list.csv"},
     {}},
    {"pacing_unknown", Harvest({"--keyword", "手机", "--db", "{db}", "--pacing", "fast"}), 2, {"fast"}, {}},
    {"max_records_zero",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-records", "0"}),
     2,
     {"--max-records"},
     {}},
    {"max_seconds_negative",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-seconds", "-1"}),
     2,
     {"--max-seconds"},
     {}},
    // Caps beyond the documented maximum (1e7 s, 1e12 records), or not finite,
    // are refused rather than read as "no limit" or overflowing.
    {"max_seconds_above_maximum",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-seconds", "1e10"}),
     2,
     {"--max-seconds", "10000000"},
     {}},
    {"max_seconds_nan",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-seconds", "nan"}),
     2,
     {"--max-seconds"},
     {}},
    {"max_seconds_inf",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-seconds", "inf"}),
     2,
     {"--max-seconds"},
     {}},
    {"max_seconds_1e30",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-seconds", "1e30"}),
     2,
     {"--max-seconds"},
     {}},
    {"max_records_above_maximum",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-records", "1e13"}),
     2,
     {"--max-records"},
     {}},
    {"max_records_above_2_64",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-records", "20000000000000000000"}),
     2,
     {"--max-records"},
     {}},
    {"max_records_nan",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-records", "nan"}),
     2,
     {"--max-records"},
     {}},
    {"max_records_fraction",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-records", "1.5"}),
     2,
     {"--max-records"},
     {}},
    // The largest caps are taken (the search then ends on the closed port).
    {"caps_at_their_maximum",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-records", "1e12", "--max-seconds", "1e7"}),
     3,
     {},
     {}},
    {"init_db_empty_path", {"init-db", ""}, 2, {"路径不能为空"}, {}},
    {"init_db_refuses_existing", {"init-db", "{db}"}, 2, {"{db}"}, {}},
    {"init_db_folder_missing", {"init-db", "{dir}/none/new.mdb"}, 2, {"{dir}/none"}, {}},
    {"init_db_needs_file", {"init-db"}, 2, {"FILE"}, {}},
    {"regions_lists_provinces", {"regions"}, 0, {}, {"北京\n", "江苏\n", "澳门\n"}},
    {"regions_lists_cities", {"regions", "--province", "江苏"}, 0, {}, {"南京\n苏州\n"}},
    {"regions_unknown_province", {"regions", "--province", "江"}, 2, {"“江”", "江苏"}, {}},
};

class CliArguments : public ::testing::TestWithParam<ArgCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateStore(dir.File("store.mdb")), 1);
    std::ofstream(dir.File("garbage.mdb")) << "this is not a database, just some text\n";
    std::filesystem::create_directory(dir.Path() / "old.files");
  }
  std::string Expand(std::string s) const {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{db}", dir.File("store.mdb")},
                              std::pair<std::string, std::string>{"{dir}", dir.Path().string()}}) {
      for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    }
    return s;
  }
  TempDir dir;
};

TEST_P(CliArguments, ExitCodeAndMessage) {
  const ArgCase& c = GetParam();
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(Expand(a));
  const std::string before = ReadFile(dir.File("store.mdb"));

  const Outcome o = RunCli(args, dir.Path());

  EXPECT_EQ(o.exitCode, c.exitCode) << "stderr: " << o.err << "\nstdout: " << o.out;
  for (const std::string& s : c.inStderr) EXPECT_NE(o.err.find(Expand(s)), std::string::npos) << o.err;
  for (const std::string& s : c.inStdout) EXPECT_NE(o.out.find(Expand(s)), std::string::npos) << o.out;
  // Input refused before the search leaves the store and the folder as they were.
  if (c.exitCode == 2) {
    EXPECT_EQ(ReadFile(dir.File("store.mdb")), before);
    for (const char* f : {"a.CSV", "a.xlsx", "list", "old.files/list", "absent.mdb"})
      EXPECT_FALSE(std::filesystem::exists(dir.Path() / f)) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CliArguments, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliInitDb, CreatesAnEmptyStoreWithTheTable) {
  TempDir dir;
  const std::string path = dir.File("new.mdb");
  const Outcome o = RunCli({"init-db", path}, dir.Path());
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find(path), std::string::npos);
  EXPECT_EQ(CountStoreRows(path), 0);
  // And the store it made is one the store itself opens.
  EXPECT_TRUE(SqliteStore::Open(path).store);
}

}  // namespace
}  // namespace nalvex::clitest
