// nalvex-cli's arguments and its refusals, run as the user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "store/ado_database.h"

namespace nalvex::clitest {
namespace {

// Runs nalvex-cli once for each row of a table and checks its exit code and what it prints. Each
// row holds arguments and expected pieces of text, with placeholders for paths that are known only
// once a test has its own folder. The fixture fills that folder with a store and some broken input
// files; the test body then expands the placeholders, runs the program and compares. Rows that
// expect exit code 2 must also leave the store unchanged. A separate test at the end covers
// init-db succeeding, where the table holds its refusals.
struct ArgCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // ASCII letters, digits and underscores; GoogleTest rejects anything else.
  const char* name;
  std::vector<std::string> args;  // "{db}", "{dir}" stand for the fixture's store and folder
  // The table expects 0, 1, 2 and 3. The value 2 does more than the others: it also switches on
  // the checks that the store and the folder are untouched.
  int exitCode;
  // Pieces that must each occur somewhere in stderr, in any order. Placeholders are expanded here
  // too, so "{dir}/none" is compared with the real path. An empty list asks for nothing.
  std::vector<std::string> inStderr;
  // The same for stdout. A piece may span lines: "南京\n苏州\n" passes only if the two cities stand on
  // neighbouring lines in that order.
  std::vector<std::string> inStdout;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

// Nothing here may reach a real directory: harvest cases point at a closed
// loopback port.
const std::vector<std::string> kNowhere = {"--search-base", "http://127.0.0.1:1", "--company-host",
                                           "127.0.0.1:1"};

std::vector<std::string> Harvest(std::vector<std::string> args) {
  args.insert(args.begin(), "harvest");
  // The addresses go last, so they would follow an option left bare at the end. The case for --db
  // without its value is therefore written out without this helper.
  args.insert(args.end(), kNowhere.begin(), kNowhere.end());
  return args;
}

const ArgCase kCases[] = {
    {"no_command", {}, 2, {"请给出一个命令", "harvest"}, {}},
    {"schedule_without_its_command", {"schedule"}, 2, {"请给出一个命令（见 nalvex-cli schedule --help）。"}, {}},
    {"schedule_add_without_a_name", {"schedule", "add"}, 2, {"缺少必需的参数 NAME。见 nalvex-cli schedule add --help。"}, {}},
    {"schedule_help_in_chinese", {"schedule", "--help"}, 0, {}, {"命令：", "add", "list", "remove", "run"}},
    {"help", {"--help"}, 0, {}, {"harvest", "init-db", "regions", "3 一个结果页也读不到"}},
    {"harvest_help_warns_about_no_pacing",
     {"harvest", "--help"},
     0,
     {},
     {"--pacing", "adaptive", "normal", "none", "本机", "--max-rate", "--hours"}},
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
    {"pacing_unknown",
     Harvest({"--keyword", "手机", "--db", "{db}", "--pacing", "fast"}),
     2,
     {"--pacing", "“fast”不是可选的值", "adaptive、normal、none"},
     {}},
    {"hours_equal",
     Harvest({"--keyword", "手机", "--db", "{db}", "--hours", "7-7"}),
     2,
     {"--hours", "“7-7”", "22-07"},
     {}},
    {"hours_not_whole",
     Harvest({"--keyword", "手机", "--db", "{db}", "--hours", "22:30-07"}),
     2,
     {"不是采集时段"},
     {}},
    {"hours_beyond_a_day",
     Harvest({"--keyword", "手机", "--db", "{db}", "--hours", "8-25"}),
     2,
     {"“8-25”"},
     {}},
    {"max_rate_zero",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-rate", "0"}),
     2,
     {"--max-rate"},
     {}},
    {"max_rate_fraction",
     Harvest({"--keyword", "手机", "--db", "{db}", "--max-rate", "1.5"}),
     2,
     {"--max-rate", "整数"},
     {}},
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
    // The option parser's own refusals, said in Chinese, each exit 2.
    {"option_unknown",
     Harvest({"--keyword", "手机", "--db", "{db}", "--bogus"}),
     2,
     {"无法识别的参数：--bogus", "nalvex-cli harvest --help"},
     {}},
    {"option_without_its_value", {"harvest", "--db"}, 2, {"选项 --db 需要一个值"}, {}},
    {"options_that_exclude_each_other",
     Harvest({"--keyword", "手机", "--db", "{db}", "--store", "{db}"}),
     2,
     {"--db 与 --store 不能同时使用"},
     {}},
    {"each_city_with_city",
     Harvest({"--keyword", "手机", "--province", "江苏", "--city", "南京", "--each-city", "--db", "{db}"}),
     2,
     {"不能同时使用"},
     {}},
    {"resume_without_name", {"resume", "--db", "{db}"}, 2, {"缺少必需的参数 NAME"}, {}},
    {"export_encoding_unknown",
     {"export", "--db", "{db}", "--out", "{dir}/a.csv", "--encoding", "latin1"},
     2,
     {"--encoding", "“latin1”不是可选的值"},
     {}},
    {"export_option_unknown",
     {"export", "--db", "{db}", "--out", "{dir}/a.csv", "--bogus"},
     2,
     {"--bogus"},
     {}},
    {"jobs_option_unknown",
     {"jobs", "--db", "{db}", "--bogus"},
     2,
     {"--bogus", "nalvex-cli jobs --help"},
     {}},
    // The directory's addresses, checked before the search.
    {"search_base_not_a_url",
     {"harvest", "--keyword", "手机", "--db", "{db}", "--search-base", "notaurl", "--company-host",
      "127.0.0.1:1"},
     2,
     {"“notaurl”", "--search-base"},
     {}},
    {"search_base_bad_port",
     {"harvest", "--keyword", "手机", "--db", "{db}", "--search-base", "http://127.0.0.1:99999",
      "--company-host", "127.0.0.1:1"},
     2,
     {"--search-base"},
     {}},
    {"company_host_with_scheme",
     {"harvest", "--keyword", "手机", "--db", "{db}", "--search-base", "http://127.0.0.1:1", "--company-host",
      "http://127.0.0.1:1"},
     2,
     {"“http://127.0.0.1:1”", "--company-host"},
     {}},
    // Names and keywords with control characters: refused, shown escaped.
    {"job_name_with_a_newline",
     Harvest({"--keyword", "手机", "--db", "{db}", "--job", "fake\n任务 x：已完成"}),
     2,
     {"任务名不能含有控制字符", "fake\\n任务 x"},
     {}},
    {"keyword_with_an_escape_sequence",
     Harvest({"--keyword", "手\x1b[2J机", "--db", "{db}"}),
     2,
     {"关键字不能含有控制字符", "手\\e[2J机"},
     {}},
    // Characters that turn or break a line unseen: refused like the others.
    {"job_name_with_a_right_to_left_override",
     Harvest({"--keyword", "手机", "--db", "{db}", "--job", "invoice\u202Etxt.exe"}),
     2,
     {"任务名不能含有控制字符", "invoice\\u202Etxt.exe"},
     {}},
    {"job_name_with_a_line_separator",
     Harvest({"--keyword", "手机", "--db", "{db}", "--job", "a\u2028任务 b"}),
     2,
     {"任务名不能含有控制字符", "a\\u2028任务 b"},
     {}},
    // Arguments left over are named in the order given.
    {"arguments_left_over_in_order",
     {"harvest", "机床", "--keywrd", "x"},
     2,
     {"无法识别的参数：机床 --keywrd x。"},
     {}},
    // A number past the largest is not taken as the largest.
    {"export_split_rows_past_the_largest",
     {"export", "--db", "{db}", "--out", "{dir}/a.csv", "--split-rows", "9223372036854775808"},
     2,
     {"--split-rows", "9223372036854775808"},
     {}},
    {"export_split_rows_zero",
     {"export", "--db", "{db}", "--out", "{dir}/a.csv", "--split-rows", "0"},
     2,
     {"--split-rows"},
     {}},
    // The export's target, checked as harvest --out checks it.
    {"export_out_folder_missing",
     {"export", "--db", "{db}", "--out", "{dir}/none/a.csv"},
     2,
     {"导出文件所在的目录不存在：{dir}/none"},
     {}},
    {"export_out_a_pipe",
     {"export", "--db", "{db}", "--out", "{dir}/pipe.csv"},
     2,
     {"不是普通文件", "{dir}/pipe.csv"},
     {}},
    // A store that is a pipe: opening it would wait for a writer for ever.
    {"jobs_store_a_pipe",
     {"jobs", "--db", "{dir}/pipe.csv"},
     2,
     {"数据库不是普通文件", "{dir}/pipe.csv"},
     {}},
    {"export_store_a_pipe",
     {"export", "--db", "{dir}/pipe.csv", "--out", "{dir}/a.csv"},
     2,
     {"数据库不是普通文件", "{dir}/pipe.csv"},
     {}},
    {"harvest_store_a_pipe",
     Harvest({"--keyword", "手机", "--db", "{dir}/pipe.csv"}),
     2,
     {"数据库不是普通文件", "{dir}/pipe.csv"},
     {}},
    {"harvest_out_a_pipe",
     Harvest({"--keyword", "手机", "--db", "{db}", "--out", "{dir}/pipe.csv"}),
     2,
     {"不是普通文件", "{dir}/pipe.csv"},
     {}},
    // Keywords files that are not UTF-8 or not a list: named with the line.
    {"keywords_file_in_gbk",
     Harvest({"--keywords-file", "{dir}/gbk.txt", "--db", "{db}"}),
     2,
     {"{dir}/gbk.txt", "第 2 行", "不是有效的 UTF-8", "GBK"},
     {}},
    {"keywords_file_in_utf16",
     Harvest({"--keywords-file", "{dir}/utf16.txt", "--db", "{db}"}),
     2,
     {"第 1 行", "UTF-16"},
     {}},
    {"keywords_file_with_a_control_character",
     Harvest({"--keywords-file", "{dir}/control.txt", "--db", "{db}"}),
     2,
     {"第 3 行", "控制字符", "\\e[31m"},
     {}},
    {"keywords_file_with_a_long_line",
     Harvest({"--keywords-file", "{dir}/long.txt", "--db", "{db}"}),
     2,
     {"第 2 行", "太长", "1024"},
     {}},
    {"keywords_file_endless",
     Harvest({"--keywords-file", "/dev/zero", "--db", "{db}"}),
     2,
     {"/dev/zero", "第 1 行"},
     {}},
    {"keywords_file_random",
     Harvest({"--keywords-file", "/dev/urandom", "--db", "{db}"}),
     2,
     {"/dev/urandom"},
     {}},
    // One exit code for one case in every command: a store that is not
    // there is bad input.
    {"export_store_missing",
     {"export", "--db", "{dir}/absent.mdb", "--out", "{dir}/a.csv"},
     2,
     {"{dir}/absent.mdb", "init-db"},
     {}},
    {"jobs_store_missing", {"jobs", "--db", "{dir}/absent.mdb"}, 2, {"{dir}/absent.mdb", "init-db"}, {}},
    {"export_store_not_a_store",
     {"export", "--db", "{dir}/garbage.mdb", "--out", "{dir}/a.csv"},
     1,
     {"garbage.mdb"},
     {}},
    {"jobs_store_not_a_store", {"jobs", "--db", "{dir}/garbage.mdb"}, 1, {"garbage.mdb"}, {}},
    {"jobs_delete_without_name", {"jobs", "--db", "{db}", "--delete"}, 2, {"--delete"}, {}},
    {"jobs_with_records_alone",
     {"jobs", "x", "--db", "{db}", "--with-records"},
     2,
     {"--with-records", "--delete"},
     {}},
    {"jobs_unknown_job", {"jobs", "nosuch", "--db", "{db}"}, 2, {"“nosuch”"}, {}},
    {"jobs_delete_unknown_job", {"jobs", "--delete", "nosuch", "--db", "{db}"}, 2, {"“nosuch”"}, {}},
    // Every command's help lists the same exit codes, 4 included.
    {"help_exit_codes",
     {"--help"},
     0,
     {},
     {"0 完成", "1 引擎", "2 输入有误", "3 一个结果页也读不到", "4 名录拒绝访问"}},
    {"harvest_help_exit_codes", {"harvest", "--help"}, 0, {}, {"2 输入有误", "4 名录拒绝访问"}},
    {"resume_help_exit_codes", {"resume", "--help"}, 0, {}, {"4 名录拒绝访问"}},
    {"export_help_exit_codes", {"export", "--help"}, 0, {}, {"2 输入有误", "4 名录拒绝访问"}},
    {"jobs_help_exit_codes", {"jobs", "--help"}, 0, {}, {"--delete", "--with-records", "4 名录拒绝访问"}},
    {"init_db_help_exit_codes", {"init-db", "--help"}, 0, {}, {"4 名录拒绝访问"}},
    {"regions_help_exit_codes", {"regions", "--help"}, 0, {}, {"4 名录拒绝访问"}},
};

// The option parser's English, which must never reach the user.
const char* const kParserEnglish[] = {"The following", "is required", "Expected", " excludes ", " requires ",
                                      " not in ",      "Run with",    "Could not convert", "A subcommand"};

class CliArguments : public ::testing::TestWithParam<ArgCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateStore(dir.File("store.mdb")), 1);
    std::ofstream(dir.File("garbage.mdb")) << "this is not a database, just some text\n";
    std::filesystem::create_directory(dir.Path() / "old.files");
    // Keywords files: the second line in GBK; UTF-16 with its mark; an
    // escape sequence on line 3; a line of 1025 bytes.
    std::ofstream(dir.File("gbk.txt"), std::ios::binary) << "手机\n\xCA\xD6\xBB\xFA\n";
    std::ofstream(dir.File("utf16.txt"), std::ios::binary) << std::string("\xFF\xFE\x4B\x62\x3A\x67\n\x00", 8);
    std::ofstream(dir.File("control.txt"), std::ios::binary) << "手机\n# note\n阀门\x1b[31m\n";
    std::ofstream(dir.File("long.txt"), std::ios::binary) << "手机\n" << std::string(1025, 'k') << "\n";
    // A pipe nobody reads: an export that opened it would wait for ever.
    ASSERT_EQ(mkfifo(dir.File("pipe.csv").c_str(), 0600), 0);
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
  // Must be read before the program runs, as it is the state that the store is compared with
  // afterwards.
  const std::string before = ReadFile(dir.File("store.mdb"));

  const Outcome o = RunCli(args, dir.Path());

  // Not fatal, so the text checks below still run. Both streams are printed because either may
  // explain a wrong exit code.
  EXPECT_EQ(o.exitCode, c.exitCode) << "stderr: " << o.err << "\nstdout: " << o.out;
  for (const std::string& s : c.inStderr) EXPECT_NE(o.err.find(Expand(s)), std::string::npos) << o.err;
  for (const std::string& s : c.inStdout) EXPECT_NE(o.out.find(Expand(s)), std::string::npos) << o.out;
  // Checked for every case, not only the parser's own refusals, but only in stderr; help text on
  // stdout isn't covered.
  for (const char* english : kParserEnglish) EXPECT_EQ(o.err.find(english), std::string::npos) << o.err;
  // Input refused before the search leaves the store and the folder as they were.
  if (c.exitCode == 2) {
    // Compares contents, not just existence. For init_db_refuses_existing this shows that the
    // existing store wasn't overwritten.
    EXPECT_EQ(ReadFile(dir.File("store.mdb")), before);
    // Output names from the table, plus absent.mdb: SQLite by default creates a missing file when
    // it opens one, so a command that opened the path without checking it first would leave that
    // file behind.
    for (const char* f : {"a.CSV", "a.xlsx", "a.csv", "list", "old.files/list", "absent.mdb"})
      EXPECT_FALSE(std::filesystem::exists(dir.Path() / f)) << f;
  }
}

// The generator names each test after its row, as in
// Table/CliArguments.ExitCodeAndMessage/keyword_empty, so a single case can be picked with
// --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Table, CliArguments, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Columns a terminal gives text (two for a CJK character).
std::size_t Columns(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xE0 ? 2 : 1;
  }
  return n;
}

// Every command's help, and the sample directory's, wholly in Chinese: no
// heading, value tag or note of the option parser's in English, and each
// description in one column however many Chinese characters come before it.
TEST(CliHelp, EveryHelpIsWhollyChineseWithItsDescriptionsInOneColumn) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> helps;
  for (const char* command : {"", "harvest", "resume", "init-db", "jobs", "regions", "export"}) {
    std::vector<std::string> args;
    if (*command != '\0') args.push_back(command);
    args.push_back("--help");
    const Outcome o = RunCli(args, dir.Path());
    ASSERT_EQ(o.exitCode, 0) << command << o.err;
    helps.emplace_back(command, o.out);
  }
  {
    const std::string out = dir.File("sample-help.txt");
    ASSERT_EQ(std::system((std::string(NALVEX_SAMPLE_EXE) + " --help > " + out).c_str()), 0);
    helps.emplace_back("nalvex-sample-directory", ReadFile(out));
  }
  const char* const english[] = {"Options", "OPTIONS",    "Usage",   "SUBCOMMAND", "Positionals", "REQUIRED",
                                 "Needs",   "Excludes",   "TEXT",    "FLOAT",      "INT",         "UINT",
                                 " in [",   "Print this", "Address", "Share of",   "Companies",   "Serves"};
  for (const auto& [command, text] : helps) {
    SCOPED_TRACE(command);
    for (const char* word : english) EXPECT_EQ(text.find(word), std::string::npos) << word << "\n" << text;
    std::size_t rows = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // "  --option VALUE   description": the description at column 30.
      if (line.rfind("  -", 0) != 0) continue;
      const std::size_t gap = line.find("   ");
      if (gap == std::string::npos) continue;
      const std::size_t at = line.find_first_not_of(' ', gap);
      ASSERT_NE(at, std::string::npos) << line;
      EXPECT_EQ(Columns(line.substr(0, at)), 30u) << line;
      ++rows;
    }
    EXPECT_GT(rows, 0u) << text;
  }
}

// Uses a folder of its own rather than the fixture, because init-db must be given a path where
// nothing exists yet; an existing file is refused with exit code 2.
TEST(CliInitDb, CreatesAnEmptyStoreWithTheTable) {
  TempDir dir;
  const std::string path = dir.File("new.mdb");
  const Outcome o = RunCli({"init-db", path}, dir.Path());
  // Fatal, because the checks below need the store that the command should have made.
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find(path), std::string::npos);
  EXPECT_EQ(CountStoreRows(path), 0);
  // And the store it made is one the store itself opens.
  EXPECT_TRUE(SqliteStore::Open(path).store);
}

}  // namespace
}  // namespace nalvex::clitest
