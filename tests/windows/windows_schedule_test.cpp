// The Windows build's schedules under Wine: schtasks is handed the
// command line it takes (recorded by a stand-in, since Wine's own schtasks
// makes no daily task), a run by hand writes the dated export as the Linux
// build does, and remove deletes the task.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "platform/scheduler.h"
#include "tests/windows/wine_support.h"
#include "tools/sample_directory.h"

namespace nalvex::wintest {
namespace {

namespace fs = std::filesystem;
using namespace gbk_literals;
using clitest::ReadFile;
using clitest::TempDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(WindowsSchedule, SchtasksIsGivenTheTaskAndARunByHandWritesTheDatedExport) {
  NALVEX_REQUIRE_WINDOWS_BUILD();
  sample::Options options;
  options.companiesPerSearch = 40;
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  TempDir dir;
  fs::create_directories(dir.Path() / "data");
  fs::create_directories(dir.Path() / "out");
  const std::string db = WinePath(dir.Path() / "data" / "data.mdb");
  // schtasks as a batch file that writes down the line it was given.
  const fs::path calls = dir.Path() / "calls.txt";
  std::ofstream(dir.Path() / "schtasks.bat", std::ios::binary)
      << "@echo off\r\n>>\"" << WinePath(calls) << "\" echo %*\r\nexit /b 0\r\n";
  const std::map<std::string, std::string> env = {{"NALVEX_DATA_DIR", WinePath(dir.Path() / "data")},
                                                  {"NALVEX_SCHTASKS", WinePath(dir.Path() / "schtasks.bat")}};
  auto cli = [&](std::vector<std::string> args) {
    return RunProgram(WindowsCli(std::move(args)), dir.Path(), env);
  };

  ASSERT_EQ(cli({"init-db", db}).exitCode, 0);
  Outcome o = cli({"harvest", "--search-base", directory.BaseUrl(), "--company-host", directory.CompanyHost(),
                   "--pacing", "none", "--keyword", "阀门", "--job", "weekly", "--db", db, "--quiet"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::string out = WinePath(dir.Path() / "out");
  o = cli({"schedule", "add", "weekly", "--every", "7d", "--at", "02:00", "--out", out, "--db", db});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("已创建计划任务 Nalvex\\weekly"), std::string::npos) << o.out;
  const std::vector<std::string> made = Lines(ReadFile(calls.string()));
  ASSERT_EQ(made.size(), 1u) << ReadFile(calls.string());
  // The line after the program's name, as the task's own words: /TR one
  // argument holding the quoted program and its arguments.
  const std::string program = WinePath(fs::path(WindowsBin()) / "nalvex-cli.exe");
  const std::string data = WinePath(dir.Path() / "data");
  const std::string task =
      platform::WindowsCommandLine({program, "schedule", "run", "weekly", "--due", "--data-dir", data + "/"});
  EXPECT_EQ(made[0], "/Create /F /SC DAILY /MO 7 /ST 02:00 /TN Nalvex\\weekly /TR " +
                         platform::WindowsCommandLine({task}));

  // Some weeks later the directory changed (its second state). The run the
  // task makes, by hand: the dated export holds exactly the companies whose
  // data changed (their values now, in the job's order), then the new ones.
  const sample::SearchKey key{std::string("阀门"_gbk), "", ""};
  const std::vector<ListingEntry> known = directory.ExpectedEntries(key);
  directory.SetEpoch(2);
  std::set<std::string> changed;
  for (const sample::CompanyChange& c : directory.ExpectedChanges(key)) changed.insert(c.contactUrl);
  ASSERT_FALSE(changed.empty());
  std::map<std::string, ContactRecord> now;
  const std::vector<ListingEntry> entries = directory.ExpectedEntries(key);
  const std::vector<ContactRecord> records = directory.ExpectedRecords(key);
  ASSERT_EQ(entries.size(), records.size());
  for (std::size_t i = 0; i < entries.size(); ++i) now[entries[i].contactUrl] = records[i];
  std::vector<ContactRecord> truth;
  for (const ListingEntry& e : known)
    if (changed.count(e.contactUrl) != 0) truth.push_back(now.at(e.contactUrl));
  const std::vector<ContactRecord> fresh = directory.ExpectedNew(key);
  truth.insert(truth.end(), fresh.begin(), fresh.end());
  o = cli({"schedule", "run", "weekly"});
  ASSERT_EQ(o.exitCode, 0) << o.err << o.out;
  std::string dated;
  for (const auto& e : fs::directory_iterator(dir.Path() / "out")) dated = e.path().string();
  ASSERT_FALSE(dated.empty()) << "no export";
  EXPECT_EQ(fs::path(dated).filename().string().substr(0, 7), "weekly-");
  EXPECT_EQ(ReadFile(dated), clitest::ExpectedExport(truth, true));

  o = cli({"schedule", "remove", "weekly"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::vector<std::string> all = Lines(ReadFile(calls.string()));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "/Delete /F /TN Nalvex\\weekly") << ReadFile(calls.string());
  EXPECT_TRUE(fs::is_empty(dir.Path() / "data" / "schedules"));
}

}  // namespace
}  // namespace nalvex::wintest
