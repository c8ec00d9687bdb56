// Running the Windows build of nalvex-cli under Wine beside the Linux build,
// for the tests that compare the two. The Windows build's programs are
// found through NALVEX_WINDOWS_BIN (its bin/ folder, set by scripts/test);
// without it, or without Wine, these tests skip and say so. WINEPREFIX is
// the caller's (scripts/test makes a fresh one per run).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"

namespace nalvex::wintest {

using clitest::Outcome;

// The folder of the Windows programs, or empty when there is none to run.
std::string WindowsBin();
// Why the Windows tests cannot run here (empty when they can).
std::string WhyNoWindowsBuild();

#define NALVEX_REQUIRE_WINDOWS_BUILD()                              \
  do {                                                              \
    const std::string why = ::nalvex::wintest::WhyNoWindowsBuild(); \
    if (!why.empty()) GTEST_SKIP() << why;                          \
  } while (0)

// A Linux path as a Windows program under Wine names it (Z: is /).
std::string WinePath(const std::filesystem::path& linuxPath);

// A program run as a child process, its stdout and stderr kept in files in
// dir; killed if it still runs when this ends.
class Child {
 public:
  // env: variables set (or replaced) for the child only, e.g. WINEPREFIX.
  Child(std::vector<std::string> argv, const std::filesystem::path& dir,
        const std::map<std::string, std::string>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Waits for the end; after the time-out kills it and gives -1.
  Outcome Wait(std::chrono::seconds timeout = std::chrono::seconds(300));
  // What it has written to stdout so far.
  std::string OutputSoFar() const;

 private:
  int pid = -1;
  std::filesystem::path outFile, errFile;
};

// The argument vectors of either build of nalvex-cli with args.
std::vector<std::string> LinuxCli(std::vector<std::string> args);
std::vector<std::string> WindowsCli(std::vector<std::string> args);

// Runs to the end.
Outcome RunProgram(std::vector<std::string> argv, const std::filesystem::path& dir,
                   const std::map<std::string, std::string>& env = {});

// Every table of an SQLite store as sorted lines of its rows, without the
// columns that differ between any two runs (times, leases, the harvester's
// host and process, generated job names, export file paths).
std::map<std::string, std::vector<std::string>> StoreTables(const std::string& path);

// Two workbooks hold the same: every member of the one's zip is in the other
// with the same bytes, except for the creation time that the workbook
// library writes into docProps/core.xml (the second it was made). Read by
// Python's zipfile; empty when they agree, else what differs.
std::string WorkbookDifference(const std::string& a, const std::string& b);

}  // namespace nalvex::wintest
