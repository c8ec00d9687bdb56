// The installer made by scripts/package-windows (NALVEX_WINDOWS_SETUP) in a
// fresh Wine prefix of its own: a silent install, the installed command line
// harvesting the sample directory in this process like the Linux build, and
// a silent uninstall that removes the program and keeps the user's data.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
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
using clitest::TempDir;

// The path as programs inside the prefix see it; the host reaches the same file under prefix /
// "drive_c" / "Program Files" / "Nalvex".
const char* const kInstalledCli = "C:\\Program Files\\Nalvex\\nalvex-cli.exe";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Piped output is UTF-8 or GBK, as the program decides for a pipe.
bool ShowsChinese(const std::string& text, const std::string& utf8) {
  // If the text has no GBK form, value_or searches for the UTF-8 bytes again, so the first search
  // alone decides.
  return Contains(text, utf8) || Contains(text, gbk::Utf8ToGbk(utf8).value_or(utf8));
}

// Looks in every user's folder, because the account name inside the prefix is not fixed here. A
// missing users folder sets ec and leaves the iterator at its end, so the result is an empty list
// and no exception. The count matters to the caller: it expects exactly one store both before and
// after the uninstall.
std::vector<fs::path> UserDataStores(const fs::path& prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const fs::directory_entry& user : fs::directory_iterator(prefix / "drive_c" / "users", ec)) {
    const fs::path store = user.path() / "AppData" / "Local" / "Nalvex" / "data.mdb";
    if (fs::exists(store)) found.push_back(store);
  }
  return found;
}

TEST(WindowsInstaller, InstallsHarvestsLikeLinuxAndUninstallsKeepingTheData) {
  NALVEX_REQUIRE_WINDOWS_BUILD();
  const char* setup = std::getenv("NALVEX_WINDOWS_SETUP");
  if (setup == nullptr || !fs::exists(setup)) GTEST_SKIP() << "no installer: NALVEX_WINDOWS_SETUP names none";
  TempDir dir;
  const fs::path prefix = dir.Path() / "prefix";
  // Every wine and wineserver call below must get this map, or it would act on another prefix. The
  // Linux runs do without it.
  const std::map<std::string, std::string> env = {
      {"WINEPREFIX", prefix.string()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  // Declared after dir, prefix and env, so it is destroyed before them: the server is told to stop
  // while the prefix and the references held here are still valid. Being a destructor, it also
  // runs when a failed ASSERT returns from the test early.
  struct StopServer {  // this prefix's wineserver, whatever happens
    const std::map<std::string, std::string>& env;
    const fs::path& where;
    ~StopServer() { RunProgram({"wineserver", "-k"}, where, env); }
  } stopServer{env, dir.Path()};

  const Outcome installed = RunProgram({"wine", setup, "/S"}, dir.Path(), env);
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  // With -w the call returns only once the prefix's server has ended, so files written by
  // processes that outlive the installer's first one are in place before the checks.
  ASSERT_EQ(RunProgram({"wineserver", "-w"}, dir.Path(), env).exitCode, 0);
  const fs::path programs = prefix / "drive_c" / "Program Files" / "Nalvex";
  for (const char* file :
       {"nalvex.exe", "nalvex-cli.exe", "nalvex-sample-directory.exe", "add.dat", "uninstall.exe",
        "Qt6Widgets.dll", "platforms/qwindows.dll", "libpq.dll", "translations/qtbase_zh_CN.qm"})
    EXPECT_TRUE(fs::exists(programs / file)) << file << " is not installed";
  EXPECT_FALSE(fs::exists(programs / "data.mdb"))
      << "a store in the program folder makes the install portable";
  const fs::path menu =
      prefix / "drive_c" / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Nalvex";
  EXPECT_TRUE(fs::exists(menu / "Nalvex 企业名录采集.lnk"));
  EXPECT_TRUE(fs::exists(menu / "示例名录（试用）.lnk"));

  const Outcome help = RunProgram({"wine", kInstalledCli, "--help"}, dir.Path(), env);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_TRUE(ShowsChinese(help.out, "采集一次搜索")) << help.out;

  sample::Options options;
  // Must equal the --companies value given to the installed sample directory further down, since
  // both harvests are compared with the same Linux store.
  options.companiesPerSearch = 120;
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  auto harvest = [&](const std::string& db, const std::string& out) {
    return std::vector<std::string>{"harvest",
                                    "--search-base",
                                    directory.BaseUrl(),
                                    "--company-host",
                                    directory.CompanyHost(),
                                    "--pacing",
                                    "none",
                                    "--keyword",
                                    "灯具",
                                    "--db",
                                    db,
                                    "--out",
                                    out};
  };
  // Made from the host side; to the installed program this folder is C:\数据.
  fs::create_directories(prefix / "drive_c" / "数据");
  ASSERT_EQ(RunProgram({"wine", kInstalledCli, "init-db", "C:\\数据\\win.mdb"}, dir.Path(), env).exitCode, 0);
  std::vector<std::string> windows = harvest("C:\\数据\\win.mdb", "C:\\数据\\win.csv");
  // Both inserts go to the front, so they are made in reverse: the list ends up as wine, the
  // installed program, harvest and the rest.
  windows.insert(windows.begin(), kInstalledCli);
  windows.insert(windows.begin(), "wine");
  const Outcome w = RunProgram(windows, dir.Path(), env);
  ASSERT_EQ(w.exitCode, 0) << w.err;
  const std::string linuxDb = dir.File("linux.mdb");
  const std::string linuxCsv = dir.File("linux.csv");
  ASSERT_EQ(RunProgram(LinuxCli({"init-db", linuxDb}), dir.Path()).exitCode, 0);
  const Outcome l = RunProgram(LinuxCli(harvest(linuxDb, linuxCsv)), dir.Path());
  ASSERT_EQ(l.exitCode, 0) << l.err;
  const fs::path winDb = prefix / "drive_c" / "数据" / "win.mdb";
  // Without this, two empty stores would compare equal and the next checks would prove nothing.
  ASSERT_FALSE(ReadStore(linuxDb).empty());
  EXPECT_EQ(ReadStore(winDb.string()), ReadStore(linuxDb));
  EXPECT_EQ(StoreTables(winDb.string()), StoreTables(linuxDb));
  EXPECT_TRUE(ReadFile((prefix / "drive_c" / "数据" / "win.csv").string()) == ReadFile(linuxCsv))
      << "the --out CSV differs from the Linux build's";

  // Without --db the store is the user's own, in %LOCALAPPDATA%\Nalvex.
  std::vector<std::string> ownStore = {
      "wine",           kInstalledCli,           "harvest",  "--search-base", directory.BaseUrl(),
      "--company-host", directory.CompanyHost(), "--pacing", "none",          "--keyword",
      "灯具",           "--max-records",         "3"};
  // No init-db comes before this run, so the harvest itself has to create the store.
  const Outcome own = RunProgram(ownStore, dir.Path(), env);
  ASSERT_EQ(own.exitCode, 0) << own.err;
  ASSERT_EQ(UserDataStores(prefix).size(), 1u) << "no data.mdb in %LOCALAPPDATA%\\Nalvex";

  // The installed sample directory (the Start menu's trial) serves the same
  // directory as the in-process one: the Linux build harvests the same rows.
  {
    // Port 0 leaves the choice of port to the system, so the real address has to be read from the
    // program's output. The enclosing block ends this child's lifetime before the uninstaller
    // starts.
    Child served({"wine", "C:\\Program Files\\Nalvex\\nalvex-sample-directory.exe", "--port", "0",
                  "--companies", "120"},
                 dir.Path(), env);
    std::string base;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (base.empty() && std::chrono::steady_clock::now() < deadline) {
      const std::string text = served.OutputSoFar();
      // Output can arrive in pieces, so the address is taken only once its line is complete;
      // otherwise a port such as 45678 could be read as 456. Cutting at the first \r or \n handles
      // both kinds of line ending.
      if (text.rfind("http://", 0) == 0 && text.find('\n') != std::string::npos)
        base = text.substr(0, text.find_first_of("\r\n"));
      if (base.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(base.empty()) << "the installed sample directory printed no address";
    const std::string servedDb = dir.File("served.mdb");
    ASSERT_EQ(RunProgram(LinuxCli({"init-db", servedDb}), dir.Path()).exitCode, 0);
    const Outcome fromServed =
        RunProgram(LinuxCli({"harvest", "--search-base", base, "--company-host", base.substr(7), "--pacing",
                             "none", "--keyword", "灯具", "--db", servedDb}),
                   dir.Path());
    ASSERT_EQ(fromServed.exitCode, 0) << fromServed.err;
    // linuxDb was filled from the in-process directory with the same keyword, so equal rows mean
    // that both directories serve the same companies.
    EXPECT_EQ(ReadStore(servedDb), ReadStore(linuxDb));
  }

  // The uninstaller runs on from a copy of itself: the prefix's server says
  // when every process has ended.
  const Outcome removed =
      RunProgram({"wine", "C:\\Program Files\\Nalvex\\uninstall.exe", "/S"}, dir.Path(), env);
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  ASSERT_EQ(RunProgram({"wineserver", "-w"}, dir.Path(), env).exitCode, 0);
  // The two folders the installer made must be gone, while the store in C:\数据 and the one in the
  // user's data folder, both outside them, must remain.
  EXPECT_FALSE(fs::exists(programs)) << "the program folder is left";
  EXPECT_FALSE(fs::exists(menu)) << "the Start-menu folder is left";
  EXPECT_TRUE(fs::exists(winDb)) << "the uninstaller removed the user's store";
  EXPECT_EQ(UserDataStores(prefix).size(), 1u) << "the uninstaller removed the data folder's store";
}

}  // namespace
}  // namespace nalvex::wintest
