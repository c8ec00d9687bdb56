#include "cli_support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/gbk.h"
#include "store/ado_database.h"

namespace nalvex::clitest {

namespace fs = std::filesystem;
using namespace gbk_literals;

std::string CliCopyForAnyUser() {
  // Made once, removed when the test process ends.
  static const TempDir folder;
  // Initialised after folder and on the first call only, so later calls return the path without
  // copying again.
  static const std::string copy = [] {
    fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const fs::path to = folder.Path() / "nalvex-cli";
    fs::copy_file(NALVEX_CLI_PATH, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
    return to.string();
  }();
  return copy;
}

bool CanReplaceResolvConf() {
  const pid_t child = fork();
  if (child == 0) {
    const bool ok = unshare(CLONE_NEWNS) == 0 &&
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount("/etc/resolv.conf", "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Walks from path up to, but not including, the root, so /tmp/a/b tests b, a and tmp. Path itself
// needs the others-execute bit too, and a part whose status cannot be read counts as unreachable.
bool ReachableByAnyone(const fs::path& path) {
  for (fs::path p = fs::absolute(path); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    std::error_code ec;
    const fs::perms perms = fs::status(p, ec).permissions();
    if (ec || (perms & fs::perms::others_exec) == fs::perms::none) return false;
  }
  return true;
}

CliProcess::CliProcess(std::vector<std::string> args, const fs::path& dir, const ChildSetup& setup) {
  static int serial = 0;
  ++serial;
  outFile = dir / ("cli-" + std::to_string(serial) + ".out");
  errFile = dir / ("cli-" + std::to_string(serial) + ".err");
  args.insert(args.begin(), setup.uid >= 0 ? CliCopyForAnyUser() : std::string(NALVEX_CLI_PATH));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string out = outFile.string(), err = errFile.string();
  pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(127);
    if (!setup.resolvConf.empty() &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         mount(setup.resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0))
      _exit(126);
    if (setup.fileSizeLimit >= 0) {
      // Past the limit a write fails with EFBIG, as on a full disk, rather
      // than ending the process.
      signal(SIGXFSZ, setup.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
      const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit), static_cast<rlim_t>(setup.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (setup.uid >= 0 &&
        (setgid(static_cast<gid_t>(setup.uid)) != 0 || setuid(static_cast<uid_t>(setup.uid)) != 0))
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

CliProcess::~CliProcess() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

void CliProcess::Signal(int sig) {
  if (pid > 0) kill(pid, sig);
}

bool CliProcess::EndedWithin(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: looked at, not reaped.
    if (pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Outcome CliProcess::Wait(std::chrono::seconds timeout) {
  Outcome result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  rusage usage{};
  for (;;) {
    // wait4 gives the resource usage of this child alone, which waitpid would not.
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      // Marks the time-out, so that exitCode keeps its -1 instead of showing the SIGKILL as 137.
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child is reaped and its pid may be reused, so no later signal may go to it.
  pid = -1;
  result.maxRssKiB = usage.ru_maxrss;
  if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // Follows the shell's convention: SIGKILL, 9, gives 137.
  if (status != -1 && WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  result.out = ReadFile(outFile.string());
  result.err = ReadFile(errFile.string());
  return result;
}

Outcome RunCli(std::vector<std::string> args, const fs::path& dir, const ChildSetup& setup) {
  CliProcess p(std::move(args), dir, setup);
  return p.Wait();
}

StoredRow RowOf(const ContactRecord& r) {
  auto u = [](const std::string& s) { return gbk::GbkToUtf8(s); };
  return {u(r.company), u(r.regTime), u(r.capital), u(r.address), u(r.person),
          r.sex,        u(r.job),     u(r.tel),     u(r.mobile),  u(r.fax)};
}

std::string ExpectedExport(const std::vector<ContactRecord>& records, bool csv) {
  // Quotes a cell only for csv and only if it holds a comma or a quote, doubling inner quotes: a"b
  // becomes "a""b". Searching bytes works on GBK, whose second bytes are never either character.
  auto cell = [csv](const std::string& c) {
    if (!csv || c.find_first_of(",\"") == std::string::npos) return c;
    std::string quoted = "\"";
    for (char ch : c) {
      if (ch == '"') quoted += '"';
      quoted += ch;
    }
    return quoted + "\"";
  };
  auto line = [&](const std::vector<std::string>& cells) {
    std::string l;
    for (std::size_t i = 0; i < cells.size(); ++i) l += (i ? "," : "") + cell(cells[i]);
    return l + "\r\n";
  };
  std::string out = line({std::string("公司"_gbk), std::string("手机号码"_gbk), std::string("电话"_gbk),
                          std::string("姓名"_gbk), std::string("性别"_gbk), std::string("职位"_gbk),
                          std::string("传真"_gbk), std::string("注册资金"_gbk), std::string("注册时间"_gbk),
                          std::string("地址"_gbk)});
  // A person of nothing but white space counts as none. Otherwise 1 gives 男 and any other value 女.
  for (const ContactRecord& r : records) {
    // No contact person, no sex.
    const std::string sex =
        r.person.find_first_not_of(" \t\r\n") == std::string::npos ? "" : std::string(r.sex == 1 ? "男"_gbk : "女"_gbk);
    // The order must match the titles above; it differs from RowOf's.
    out += line({r.company, r.mobile, r.tel, r.person, sex, r.job, r.fax, r.capital, r.regTime, r.address});
  }
  return out;
}

std::vector<StoredRow> Rows(const std::vector<ContactRecord>& records) {
  std::vector<StoredRow> rows;
  for (const ContactRecord& r : records) rows.push_back(RowOf(r));
  return rows;
}

// A failed ASSERT leaves only this function, not the test that called it.
void SampleHarvestTest::Serve(const sample::Options& options) {
  directory = std::make_unique<sample::SampleDirectory>(options);
  ASSERT_TRUE(directory->Start());
  ASSERT_EQ(CreateStore(db), 1);
}

void SampleHarvestTest::StartDirectory(int companies, int delayMs) {
  sample::Options options;
  options.companiesPerSearch = companies;
  options.faults.delayMs = delayMs;
  Serve(options);
}

std::vector<std::string> SampleHarvestTest::Harvest(std::vector<std::string> args) const {
  std::vector<std::string> all = {"harvest",       "--db",           db,
                                  "--search-base", directory->BaseUrl(), "--company-host",
                                  directory->CompanyHost()};
  // Read at each call, so a test sets noPacing before building its command.
  if (noPacing) all.insert(all.end(), {"--pacing", "none"});
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

std::vector<ContactRecord> SampleHarvestTest::Truth(std::string_view keyword, std::string_view province,
                                                    std::string_view city) const {
  return directory->ExpectedRecords({std::string(keyword), std::string(province), std::string(city)});
}

}  // namespace nalvex::clitest
