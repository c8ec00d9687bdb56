// Running the built nalvex-cli as a child process, and reading back what it
// left: the store (through sqlite) and the export file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "scrape/records.h"

namespace nalvex::clitest {

// A fresh directory under the system's temp folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& Path() const { return path; }
  std::string File(const std::string& name) const { return (path / name).string(); }

 private:
  std::filesystem::path path;
};

struct Outcome {
  int exitCode = -1;  // -1: did not end in time (killed)
  std::string out;    // stdout
  std::string err;    // stderr
};

// nalvex-cli with arguments; stdout and stderr go to files in dir.
class CliProcess {
 public:
  CliProcess(std::vector<std::string> args, const std::filesystem::path& dir);
  ~CliProcess();  // kills a child that still runs
  // Waits for the end (a generous time-out, then SIGKILL and -1).
  Outcome Wait(std::chrono::seconds timeout = std::chrono::seconds(240));
  void Signal(int sig);

 private:
  pid_t pid = -1;
  std::filesystem::path outFile, errFile;
};

// Runs to the end.
Outcome RunCli(std::vector<std::string> args, const std::filesystem::path& dir);

// A stored row, texts UTF-8 as the store holds them.
struct StoredRow {
  std::string company, regTime, capital, address, person;
  int sex = 0;
  std::string job, tel, mobile, fax;
  friend bool operator==(const StoredRow&, const StoredRow&) = default;
};
StoredRow RowOf(const ContactRecord& gbkRecord);
std::vector<StoredRow> ReadStore(const std::string& path);  // in insertion order
int CountStoreRows(const std::string& path);                // -1 when unreadable

// The bytes a .csv (quoted) or .txt (unquoted) export of records holds.
std::string ExpectedExport(const std::vector<ContactRecord>& records, bool csv);
std::string ReadFileBytes(const std::string& path);

}  // namespace nalvex::clitest
