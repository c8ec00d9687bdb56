// The progress a harvest shows: the live line fitted to the terminal's
// width (cut by columns, least important fields first), the time left from
// what the job's page counts promise, and a real harvest on a pseudo-
// terminal of 80 columns whose line never wraps and leaves no stale lines.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "cli/progress_line.h"
#include "cli_support.h"
#include "platform/environment.h"
#include "store/ado_database.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

using cli::LineField;

// Columns as the C library counts them (independent of the program's own count).
int LibcWidth(const std::string& utf8) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::mbstate_t state{};
  int width = 0;
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  while (p < end) {
    wchar_t wc = 0;
    const std::size_t n = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &state);
    if (n == 0 || n > static_cast<std::size_t>(end - p)) break;
    width += std::max(0, wcwidth(wc));
    p += n;
  }
  return width;
}

TEST(ProgressLine, FieldsAreShortenedThenDroppedLeastImportantFirstAndTheLineFits) {
  const std::vector<LineField> fields = {
      {"搜索 3/52（当前 4：关键字 变压器配件，省份 江苏，城市 南京）", 1, "搜索 3/52"},
      {"存入 2021", 0, ""},
      {"剩余约 0:41:07", 0, ""},
      {"5.2 条/秒", 2, ""},
      {"结果页 140", 3, ""},
  };
  struct Case {
    int columns;
    std::string expected;
  };
  const Case cases[] = {
      {200, "搜索 3/52（当前 4：关键字 变压器配件，省份 江苏，城市 南京） | 存入 2021 | 剩余约 0:41:07 | 5.2 条/秒 | "
            "结果页 140"},
      // The search shortened, and what was dropped before it fits again.
      {79, "搜索 3/52 | 存入 2021 | 剩余约 0:41:07 | 5.2 条/秒 | 结果页 140"},
      {60, "搜索 3/52 | 存入 2021 | 剩余约 0:41:07 | 5.2 条/秒"},
      {40, "搜索 3/52 | 存入 2021 | 剩余约 0:41:07"},
      {20, "存入 2021"},
      {5, "存入…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string line = cli::FitFields(fields, c.columns);
    EXPECT_EQ(line, c.expected);
    EXPECT_LE(LibcWidth(line), c.columns);
    EXPECT_EQ(cli::DisplayWidth(line), LibcWidth(line));
  }
}

TEST(ProgressLine, TimeLeftCountsTheCompaniesThePageCountsPromise) {
  struct Case {
    const char* name;
    JobProgress p;
    double rate;
    double expected;
  };
  auto progress = [](int total, int counted, std::int64_t promised, std::int64_t done, std::int64_t queued,
                     std::int64_t harvested) {
    JobProgress p;
    p.searchesTotal = total;
    p.searchesCounted = counted;
    p.pagesPromised = promised;
    p.pagesDone = done;
    p.entriesQueued = queued;
    p.entriesHarvested = harvested;
    return p;
  };
  const Case cases[] = {
      // 10 pages walked of 100 promised, 20 companies a page: 40 waiting
      // and 90 pages × 20 to come, at 10 a second.
      {"promised_pages", progress(1, 1, 100, 10, 40, 160), 10, (40 + 90 * 20) / 10.0},
      // A second search of unknown size counts as the known one would in
      // all (its 200 companies so far and 1,800 to come).
      {"unknown_search", progress(2, 1, 100, 10, 40, 160), 10, (40 + 90 * 20 + 2000) / 10.0},
      {"all_walked", progress(1, 1, 10, 10, 5, 195), 5, 1},
      {"no_rate_yet", progress(1, 1, 10, 1, 5, 0), 0, -1},
      {"no_page_yet", progress(1, 0, 0, 0, 0, 0), 3, -1},
      {"no_search_counted_yet", progress(3, 0, 0, 1, 20, 0), 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(cli::TimeLeft(c.p, c.rate), c.expected);
  }
}

// What an 80-column terminal shows after out: the rows, and how many times
// a line redrawn in place had to wrap (plain lines printed once, such as
// the summary, may wrap like any long line).
struct Screen {
  std::vector<std::string> rows{1};
  int wraps = 0;
};

Screen Emulate(const std::string& out, int columns) {
  Screen s;
  std::size_t row = 0;
  int col = 0;
  bool live = false;  // on a line redrawn in place (after a carriage return)
  std::vector<std::vector<std::string>> cells(1, std::vector<std::string>(columns));
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::mbstate_t state{};
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (c == '\r') {
      col = 0, ++i;
      live = true;
    } else if (c == '\n') {
      ++row, col = 0, ++i;
      live = false;
      if (row == cells.size()) cells.emplace_back(columns);
    } else if (c == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < out.size() && !std::isalpha(static_cast<unsigned char>(out[j]))) ++j;
      if (j < out.size() && out[j] == 'K')
        for (int k = col; k < columns; ++k) cells[row][static_cast<std::size_t>(k)].clear();
      i = j + 1;
    } else {
      wchar_t wc = 0;
      std::size_t n = std::mbrtowc(&wc, out.data() + i, out.size() - i, &state);
      if (n == 0 || n > out.size() - i) n = 1, wc = L'?';
      const int w = std::max(0, wcwidth(wc));
      if (col + w > columns) {
        if (live) ++s.wraps;
        ++row, col = 0;
        if (row == cells.size()) cells.emplace_back(columns);
      }
      cells[row][static_cast<std::size_t>(col)] = out.substr(i, n);
      for (int k = 1; k < w; ++k) cells[row][static_cast<std::size_t>(col + k)].clear();
      col += w;
      i += n;
    }
  }
  s.rows.clear();
  for (const auto& r : cells) {
    std::string text;
    for (const std::string& cell : r) text += cell;
    s.rows.push_back(text);
  }
  return s;
}

TEST(ProgressLine, OnAnEightyColumnTerminalTheLiveLineNeverWrapsAndLeavesNoStaleLines) {
  sample::Options options;
  options.companiesPerSearch = 60;
  options.faults.delayMs = 25;
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  TempDir dir;
  const std::string db = dir.File("data.mdb");
  ASSERT_EQ(CreateStore(db), 1);
  std::vector<std::string> args = {NALVEX_CLI_PATH, "harvest", "--db", db, "--search-base", directory.BaseUrl(),
                                   "--company-host", directory.CompanyHost(), "--pacing", "none",
                                   "--keyword", "手机", "--keyword", "高压电力变压器配件及相关设备"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    nalvex::platform::SetEnvironment("TERM", "xterm");
    nalvex::platform::UnsetEnvironment("COLUMNS");
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has gone
    out.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  ASSERT_EQ(WEXITSTATUS(status), 0) << out;

  std::size_t redraws = 0;
  for (std::size_t at = 0; (at = out.find("\x1b[K", at)) != std::string::npos; at += 3) ++redraws;
  EXPECT_GE(redraws, 2u) << "the harvest lasted some seconds: the line was redrawn\n" << out;
  const Screen screen = Emulate(out, 80);
  EXPECT_EQ(screen.wraps, 0) << out;
  // Every redraw fits in 79 columns, counted by the C library.
  for (std::size_t at = 0; (at = out.find('\r', at)) != std::string::npos; ++at) {
    const std::size_t end = out.find("\x1b[K", at);
    if (end == std::string::npos || out.find('\n', at) < end) continue;
    EXPECT_LE(LibcWidth(out.substr(at + 1, end - at - 1)), 79) << out.substr(at + 1, end - at - 1);
  }
  int liveRows = 0;
  for (const std::string& row : screen.rows) {
    if (row.find("剩余约") != std::string::npos) ++liveRows;
  }
  EXPECT_LE(liveRows, 1) << "one live line at most, the last one kept\n" << out;
  EXPECT_LT(screen.rows.size(), 15u) << out;
}

// A harvest on a pseudo-terminal of 80 columns: what it wrote there, and
// its exit status (-1 when it did not end by itself).
std::pair<std::string, int> HarvestOnATerminal(std::vector<std::string> args) {
  args.insert(args.begin(), NALVEX_CLI_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return {"", -1};
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    unsetenv("COLUMNS");
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has gone
    out.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A slowed harvest (--max-rate) of a long search at 80 columns: every
// redraw keeps the search under way and the pace, the reason it is slow;
// the counts that can be read off later give way first.
TEST(ProgressLine, AtEightyColumnsTheLineKeepsTheCurrentSearchAndThePace) {
  sample::Options options;
  options.companiesPerSearch = 120;  // some 4 result pages: walked over some seconds at this pace
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  TempDir dir;
  const std::string db = dir.File("data.mdb");
  ASSERT_EQ(CreateStore(db), 1);
  const auto [out, code] = HarvestOnATerminal(
      {"harvest", "--db", db, "--search-base", directory.BaseUrl(), "--company-host", directory.CompanyHost(),
       "--pacing", "none", "--max-rate", "900", "--max-seconds", "6", "--keyword",
       "高压电力变压器配件及相关设备", "--province", "江苏", "--city", "南京"});
  ASSERT_EQ(code, 0) << out;
  std::size_t redraws = 0, withSearch = 0;
  for (std::size_t at = 0; (at = out.find('\r', at)) != std::string::npos; ++at) {
    const std::size_t end = out.find("\x1b[K", at);
    if (end == std::string::npos || out.find('\n', at) < end) continue;
    const std::string line = out.substr(at + 1, end - at - 1);
    if (line.find("剩余约") == std::string::npos) continue;  // a pause's message
    ++redraws;
    EXPECT_LE(LibcWidth(line), 79) << line;
    // The search stays (cut to the room left) while its pages are walked.
    if (line.find("（当前 1：") != std::string::npos) {
      ++withSearch;
      EXPECT_NE(line.find("（当前 1：关键字 高"), std::string::npos) << line;
    }
    EXPECT_NE(line.find("节奏 每分钟 900 次"), std::string::npos) << line;
  }
  EXPECT_GE(redraws, 2u) << out;
  EXPECT_GE(withSearch, 1u) << out;
}

// The time left as shown follows jumping estimates with a lag: no step of
// more than a few seconds besides the countdown, and a steady estimate is
// reached; an unknown one shows as unknown.
TEST(ProgressLine, TimeLeftIsSmoothedAndCountsDown) {
  cli::TimeLeftSmoother smoother;
  // 3:37, 5:50, 3:04 and so on, a second apart, as a run's estimates went.
  const double jumpy[] = {217, 350, 184, 330, 190, 345, 200, 320, 210, 300, 205, 310};
  double shown = smoother.Next(jumpy[0], 0);
  EXPECT_DOUBLE_EQ(shown, 217);
  for (int t = 1; t < 12; ++t) {
    const double next = smoother.Next(jumpy[t], t);
    EXPECT_LE(std::abs(next - (shown - 1)), 8.0) << "at " << t << " s: " << shown << " then " << next;
    shown = next;
  }
  // A steady finish 200 s from t = 12: reached within a couple of minutes,
  // then counted down second by second.
  for (int t = 12; t < 150; ++t) shown = smoother.Next(200 - (t - 12), t);
  EXPECT_NEAR(shown, 200 - (149 - 12), 2.0);
  EXPECT_EQ(smoother.Next(-1, 150), -1);
  EXPECT_DOUBLE_EQ(smoother.Next(90, 151), 90) << "after an unknown estimate it starts afresh";
}

}  // namespace
}  // namespace nalvex::clitest
