#include "cli_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "scrape/gbk.h"

namespace nalvex::clitest {

namespace fs = std::filesystem;
using namespace gbk_literals;

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("nalvex-cli-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path = candidate;
      return;
    }
  }
  throw std::runtime_error("no temp dir");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

CliProcess::CliProcess(std::vector<std::string> args, const fs::path& dir) {
  static int serial = 0;
  ++serial;
  outFile = dir / ("cli-" + std::to_string(serial) + ".out");
  errFile = dir / ("cli-" + std::to_string(serial) + ".err");
  args.insert(args.begin(), NALVEX_CLI_PATH);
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

Outcome CliProcess::Wait(std::chrono::seconds timeout) {
  Outcome result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid = -1;
  if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (status != -1 && WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  result.out = ReadFileBytes(outFile.string());
  result.err = ReadFileBytes(errFile.string());
  return result;
}

Outcome RunCli(std::vector<std::string> args, const fs::path& dir) {
  CliProcess p(std::move(args), dir);
  return p.Wait();
}

StoredRow RowOf(const ContactRecord& r) {
  auto u = [](const std::string& s) { return gbk::GbkToUtf8(s); };
  return {u(r.company), u(r.regTime), u(r.capital), u(r.address), u(r.person),
          r.sex,        u(r.job),     u(r.tel),     u(r.mobile),  u(r.fax)};
}

namespace {

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
    }
    if (db) sqlite3_busy_timeout(db, 10000);
  }
  ~Db() { sqlite3_close(db); }
};

std::string Text(sqlite3_stmt* s, int column) {
  const unsigned char* t = sqlite3_column_text(s, column);
  return t ? reinterpret_cast<const char*>(t) : "";
}

}  // namespace

std::vector<StoredRow> ReadStore(const std::string& path) {
  std::vector<StoredRow> rows;
  Db db(path);
  if (!db.db) return rows;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db.db,
                         "SELECT CAMPANY, REGTIME, CAP, ADDR, PERSON, SEX, JOB, TEL, MOBILE, FAX FROM data "
                         "ORDER BY rowid",
                         -1, &s, nullptr) != SQLITE_OK)
    return rows;
  while (sqlite3_step(s) == SQLITE_ROW) {
    rows.push_back({Text(s, 0), Text(s, 1), Text(s, 2), Text(s, 3), Text(s, 4), sqlite3_column_int(s, 5),
                    Text(s, 6), Text(s, 7), Text(s, 8), Text(s, 9)});
  }
  sqlite3_finalize(s);
  return rows;
}

int CountStoreRows(const std::string& path) {
  Db db(path);
  if (!db.db) return -1;
  sqlite3_stmt* s = nullptr;
  int count = -1;
  if (sqlite3_prepare_v2(db.db, "SELECT count(*) FROM data", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    count = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  return count;
}

std::string ExpectedExport(const std::vector<ContactRecord>& records, bool csv) {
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
  std::string out = line({std::string("公司"_gbk), std::string("手机号码"_gbk), std::string("姓名"_gbk),
                          std::string("性别"_gbk), std::string("职位"_gbk), std::string("传真"_gbk),
                          std::string("注册资金"_gbk), std::string("注册时间"_gbk), std::string("地址"_gbk)});
  for (const ContactRecord& r : records)
    out += line({r.company, r.mobile, r.person, std::string(r.sex == 1 ? "男"_gbk : "女"_gbk), r.job, r.fax,
                 r.capital, r.regTime, r.address});
  return out;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace nalvex::clitest
