// Running the built nalvex-cli as a child process, and reading back what it
// left: the store (through sqlite) and the export file.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "store/store_readback.h"
#include "tests/support/temp_dir.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {

using nalvex::testing::ReadFile;
using nalvex::testing::TempDir;

struct Outcome {
  int exitCode = -1;   // -1: did not end in time (killed)
  std::string out;     // stdout
  std::string err;     // stderr
  long maxRssKiB = 0;  // the child's peak resident memory
};

// How the child is set up before nalvex-cli starts in it.
struct ChildSetup {
  long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (as prlimit --fsize sets it); -1: none
  // With a file-size limit: SIGXFSZ ignored by the test (as a shell that
  // ignores it would), else left to its default (ending the process) so
  // that only nalvex-cli's own handling stands between it and the signal.
  bool ignoreFileSizeSignal = true;
  // Run as this user (and its group); -1: as the test. The program then
  // runs from a copy in a folder that user can reach (the build folder may
  // be one it cannot enter, such as a checkout under /root).
  int uid = -1;
  std::string cwd;  // working folder; empty: the test's
  // A resolv.conf bind-mounted over /etc/resolv.conf in a mount namespace
  // of the child's own, so that its name look-ups go where that file says
  // (a name server on loopback) and never off this machine; empty: the
  // machine's. A child that cannot have it exits 126 before it runs.
  std::string resolvConf;
};

// Whether a child can be given its own resolv.conf (ChildSetup::resolvConf):
// it takes a mount namespace and a bind mount (root, or the rights for them).
bool CanReplaceResolvConf();

// A copy of nalvex-cli in a folder every user may enter and run from, made
// once per test process (and removed at its end).
std::string CliCopyForAnyUser();

// True when any user can reach path (every folder on the way may be entered
// by others): a test that runs the program as another user needs that for
// its folder and for the copy's, and skips, saying why, when it is not so.
bool ReachableByAnyone(const std::filesystem::path& path);

// nalvex-cli with arguments; stdout and stderr go to files in dir.
class CliProcess {
 public:
  CliProcess(std::vector<std::string> args, const std::filesystem::path& dir, const ChildSetup& setup = {});
  ~CliProcess();  // kills a child that still runs
  // Waits for the end (a generous time-out, then SIGKILL and -1).
  Outcome Wait(std::chrono::seconds timeout = std::chrono::seconds(240));
  void Signal(int sig);
  // Waits up to within for the child to end, leaving it to Wait (which then
  // returns at once); true when it ended.
  bool EndedWithin(std::chrono::milliseconds within);

 private:
  pid_t pid = -1;
  std::filesystem::path outFile, errFile;
};

// Runs to the end.
Outcome RunCli(std::vector<std::string> args, const std::filesystem::path& dir, const ChildSetup& setup = {});

// The stored row a record becomes (texts UTF-8 as the store holds them).
StoredRow RowOf(const ContactRecord& gbkRecord);
// RowOf of each record, in order.
std::vector<StoredRow> Rows(const std::vector<ContactRecord>& gbkRecords);
// Every stored row in insertion order (none when unreadable), and the count
// (-1 when unreadable).
inline std::vector<StoredRow> ReadStore(const std::string& path) {
  return ReadStoredRows(path).value_or(std::vector<StoredRow>{});
}
inline std::int64_t CountStoreRows(const std::string& path) { return CountStoredRows(path); }

// The bytes a .csv (quoted) or .txt (unquoted) export of records holds.
std::string ExpectedExport(const std::vector<ContactRecord>& records, bool csv);

// Harvests against the sample directory served by the test process, into
// a fresh data.mdb in a temporary folder.
class SampleHarvestTest : public ::testing::Test {
 protected:
  // Serves the directory and makes the store.
  void Serve(const sample::Options& options);
  // Serves companies per search, each answer delayed by delayMs.
  void StartDirectory(int companies, int delayMs = 0);
  // harvest from the directory into the store ("--pacing none" first when
  // noPacing), then args.
  std::vector<std::string> Harvest(std::vector<std::string> args) const;
  // The records the directory holds for one search (GBK texts), in crawl order.
  std::vector<ContactRecord> Truth(std::string_view keyword, std::string_view province = {},
                                   std::string_view city = {}) const;

  bool noPacing = false;
  TempDir dir;
  std::string db = dir.File("data.mdb");
  std::unique_ptr<sample::SampleDirectory> directory;
};

}  // namespace nalvex::clitest
