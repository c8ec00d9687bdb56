// The sample directory as a server: start and stop, the request the program
// sends, the URL forms it answers, determinism and the fixed routes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core/gbk.h"
#include "tests/support/posix_only.h"
#include "tests/tools/http_client.h"
#include "tools/directory_model.h"
#include "tools/sample_directory.h"

// Runs a sample directory server in-process and as a spawned executable, and checks what comes
// back over loopback. The in-process tests start a SampleDirectory, send requests with Post or
// Exchange, and compare the replies with fixed text, with the fields ParseResultPath extracts, or
// with the page Answer gives without a socket. Port numbers are taken from a running server and
// not from constants, so a server is started before a request is built. The executable tests spawn
// a child process and judge it by its exit status; one of them also reads the port from the
// child's first output line.
extern char** environ;

namespace nalvex::sample {
namespace {

using namespace nalvex::gbk_literals;
using testing::Exchange;
using testing::Post;
using testing::Reply;
using testing::TargetOf;

// Tail of a result-page target that names neither city nor province. It follows the page number,
// or the refinement if there is one: "/company/k-a_p-1" plus this tail is a complete target.
constexpr const char* kPlain = "_isCreditFlag-false_pageSize-40_n-y.html";

// Dereferences the conversion result at once, so the argument must be UTF-8 text that GBK can
// represent.
std::string Gbk(std::string_view utf8) { return *gbk::Utf8ToGbk(utf8); }

TEST(SampleServer, StartsOnAFreePortAndStopsAndRestarts) {
  SampleDirectory dir;
  ASSERT_TRUE(dir.Start());
  EXPECT_FALSE(dir.Start());  // already running
  // Kept in a local because it is needed after Stop, to show that nothing listens there any more.
  // The restarted server is asked for its port again, since it need not be the same one.
  const int port = dir.Port();
  ASSERT_GT(port, 0);
  EXPECT_EQ(dir.BaseUrl(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(dir.CompanyHost(), "127.0.0.1:" + std::to_string(port));

  Reply r = Post(port, "/company/k-%CA%D6%BB%FA_p-1" + std::string(kPlain));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/html; charset=gbk");
  EXPECT_FALSE(r.truncated);
  // The body is GBK, so the expected text must be GBK bytes too; the same characters in UTF-8
  // would not be found.
  EXPECT_NE(r.body.find("class=\"total-page\">共<b>"_gbk), std::string::npos);

  dir.Stop();
  EXPECT_FALSE(dir.Running());
  EXPECT_FALSE(Exchange(port, "GET / HTTP/1.0\r\n\r\n").connected);
  dir.Stop();  // twice is harmless

  ASSERT_TRUE(dir.Start());
  EXPECT_EQ(Post(dir.Port(), "/company/k-a_p-1" + std::string(kPlain)).status, 200);
}

TEST(SampleServer, FixedPortAndBusyPort) {
  SampleDirectory first;
  ASSERT_TRUE(first.Start());
  Options o;
  // Borrowing the first server's port gives a number that is certain to be in use, without a
  // hard-coded port.
  o.port = first.Port();
  SampleDirectory second(o);
  EXPECT_FALSE(second.Start());  // the port is taken
  EXPECT_FALSE(second.Running());
  first.Stop();
  // A failed Start must leave the object usable: once the first server releases the port, the same
  // object starts on it.
  EXPECT_TRUE(second.Start());
  EXPECT_EQ(second.Port(), o.port);
}

// The exact request the program sends, and the other forms people use.
TEST(SampleServer, AnswersPostAndGetOverHttp10And11) {
  SampleDirectory dir;
  ASSERT_TRUE(dir.Start());
  const int port = dir.Port();
  // The echo route returns the request as the server read it, so the checks below are on what Post
  // puts on the wire: an HTTP/1.0 POST with these headers and no body.
  Reply echo = Post(port, "/echo");
  ASSERT_EQ(echo.status, 200);
  EXPECT_NE(echo.body.find("POST /echo HTTP/1.0\n"), std::string::npos);
  EXPECT_NE(echo.body.find("Accept: text/*\n"), std::string::npos);
  EXPECT_NE(echo.body.find("User-Agent: Vorn's Quelldesk Http Client\n"), std::string::npos);
  EXPECT_NE(echo.body.find("body-length: 0\n"), std::string::npos);

  const std::string target = "/company/k-%CA%D6%BB%FA_p-2" + std::string(kPlain);
  // The answer to the program's own form of request is the reference; the four forms below must
  // give the same bytes.
  const std::string expected = Post(port, target).body;
  // HTTP/1.1 requires a Host header and keeps connections open by default, so the 1.1 requests
  // carry this line and ask for the close explicitly.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string requests[] = {
      "GET " + target + " HTTP/1.0\r\n\r\n",
      "GET " + target + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
      // curl -X POST sends neither a body nor Content-Length.
      "POST " + target + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
      "POST " + target + " HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 3\r\n\r\nabc",
  };
  for (const std::string& request : requests) {
    Reply r = Exchange(port, request);
    EXPECT_EQ(r.status, 200) << request;
    EXPECT_EQ(r.body, expected) << request;
  }

  // The log is in order of arrival: the echo, the reference request, then the four forms, six in
  // all. The last one is the POST with the body "abc", hence the body length of 3.
  const std::vector<RequestInfo> log = dir.Requests();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/echo");
  EXPECT_EQ(log[0].version, "HTTP/1.0");
  EXPECT_EQ(log.back().bodyLength, 3u);
}

// Result-page targets: what each one is understood as, or 404.
TEST(SampleServer, UrlForms) {
  // What a target should be parsed into. Rows that expect 404 leave the text fields empty and use
  // page 0, which no valid target can have, as the "_p-0" row shows.
  struct Row {
    std::string target;
    int status;
    std::string keyword, province, city;  // UTF-8
    int page;
    std::string refinement;
  };
  // The percent escapes are GBK bytes: %BD%AD%CB%D5 is 江苏 and, in the next line, %C4%CF%BE%A9 is
  // 南京. The city part stands before the fixed flags and the province part after them.
  const std::string prov = "_isCreditFlag-false_pageSize-40_province-%BD%AD%CB%D5_n-y.html";
  const std::string city = "_city-%C4%CF%BE%A9_isCreditFlag-false_pageSize-40_province-%BD%AD%CB%D5_n-y.html";
  // The last page marker splits the target: "k-a_p-1_b_p-2" gives the keyword "a_p-1_b" and page
  // 2. A "_c-" part counts as a refinement after the page number, while before it, as in
  // "k-x_c-5_p-1", it belongs to the keyword. The 404 rows cover an empty keyword, page 0, a
  // leading zero, a missing or non-numeric page, a city without a province, an empty province,
  // broken percent escapes, and a changed or incomplete tail.
  const Row rows[] = {
      {"/company/k-%CA%D6%BB%FA_p-1" + std::string(kPlain), 200, "手机", "", "", 1, ""},
      {"/company/k-%CA%D6%BB%FA_p-12" + prov, 200, "手机", "江苏", "", 12, ""},
      {"/company/k-%CA%D6%BB%FA_p-3" + city, 200, "手机", "江苏", "南京", 3, ""},
      {"/company/k-%CA%D6%BB%FA_p-2_c-1031" + city, 200, "手机", "江苏", "南京", 2, "_c-1031"},
      {"/company/k-%ca%d6%bb%fa_p-1_c-7" + prov, 200, "手机", "江苏", "", 1, "_c-7"},
      {"/company/k-a+b_p-1" + std::string(kPlain), 200, "a b", "", "", 1, ""},
      {"/company/k-++_p-1" + std::string(kPlain), 200, "  ", "", "", 1, ""},
      // '_' stands unencoded in a keyword, even as "_p-" or "_c-".
      {"/company/k-a_p-1_b_p-2" + std::string(kPlain), 200, "a_p-1_b", "", "", 2, ""},
      {"/company/k-x_c-5_p-1" + std::string(kPlain), 200, "x_c-5", "", "", 1, ""},
      {"/company/k-a-b.c_d%7E_p-4" + std::string(kPlain), 200, "a-b.c_d~", "", "", 4, ""},
      {"/company/k-%CA%D6%BB%FA_p-99999" + std::string(kPlain), 200, "手机", "", "", 99999, ""},
      {"/company/k-%CA%D6%BB%FA_p-1_c-424242" + std::string(kPlain), 200, "手机", "", "", 1, "_c-424242"},
      {"/company/k-%CA%D6%BB%FA_p-1?from=menu" + std::string(), 404, "", "", "", 0, ""},
      {"/company/k-%CA%D6%BB%FA_p-1" + std::string(kPlain) + "?from=menu", 200, "手机", "", "", 1, ""},
      {"/company/k-_p-1" + std::string(kPlain), 404, "", "", "", 0, ""},
      {"/company/k-%CA%D6_p-0" + std::string(kPlain), 404, "", "", "", 0, ""},
      {"/company/k-%CA%D6_p-01" + std::string(kPlain), 404, "", "", "", 0, ""},
      {"/company/k-%CA%D6_p-" + std::string(kPlain), 404, "", "", "", 0, ""},
      {"/company/k-%CA%D6_p-x" + std::string(kPlain), 404, "", "", "", 0, ""},
      {"/company/k-%CA%D6_p-1_city-%C4%CF_isCreditFlag-false_pageSize-40_n-y.html", 404, "", "", "", 0, ""},
      {"/company/k-%CA%D6_p-1_isCreditFlag-false_pageSize-40_province-_n-y.html", 404, "", "", "", 0, ""},
      {"/company/k-%G1_p-1" + std::string(kPlain), 404, "", "", "", 0, ""},
      {"/company/k-%C_p-1" + std::string(kPlain), 404, "", "", "", 0, ""},
      {"/company/k-%CA%D6_p-1_isCreditFlag-false_pageSize-20_n-y.html", 404, "", "", "", 0, ""},
      {"/company/k-%CA%D6_p-1_isCreditFlag-false_pageSize-40", 404, "", "", "", 0, ""},
      {"/company/k-%CA%D6_p-1_x_isCreditFlag-false_pageSize-40_n-y.html", 404, "", "", "", 0, ""},
      {"/company/k-abc", 404, "", "", "", 0, ""},
      {"/", 404, "", "", "", 0, ""},
      {"/css/search.css", 404, "", "", "", 0, ""},
      {"/site/123/contactinfo.htm", 404, "", "", "", 0, ""},
      {"/site/10000000000000/contactinfo.htm", 404, "", "", "", 0, ""},
      {"/company/detail/.html", 404, "", "", "", 0, ""},
  };
  SampleDirectory dir;
  ASSERT_TRUE(dir.Start());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    Reply r = Post(dir.Port(), row.target);
    EXPECT_EQ(r.status, row.status);
    // Checked before the 404 rows drop out, so error pages have to be valid GBK as well.
    EXPECT_TRUE(gbk::IsValidGbk(r.body));
    // Splits at the first '?', because ParseResultPath is given the path alone. Without a '?' the
    // position is npos, and substr(0, npos) yields the whole target.
    const auto [path, query] = [&] {
      std::size_t q = row.target.find('?');
      return std::pair(row.target.substr(0, q), q == std::string::npos ? "" : row.target.substr(q));
    }();
    std::optional<Directory::ResultTarget> parsed = Directory::ParseResultPath(path);
    // An assertion in both directions: a target the server refuses must not parse either, so
    // server and parser cannot drift apart unnoticed.
    ASSERT_EQ(parsed.has_value(), row.status == 200 && row.page > 0);
    if (!parsed) continue;
    EXPECT_EQ(parsed->key.keyword, Gbk(row.keyword));
    EXPECT_EQ(parsed->key.province, Gbk(row.province));
    EXPECT_EQ(parsed->key.city, Gbk(row.city));
    EXPECT_EQ(parsed->page, row.page);
    EXPECT_EQ(parsed->refinement, row.refinement);
    // The page is the one of that search, whatever the query string says.
    EXPECT_EQ(r.body, dir.Answer(path).body);
  }
}

// The URL the program builds is the one the server understands, for keys
// that need every kind of encoding.
TEST(SampleServer, SearchUrlRoundTrip) {
  SampleDirectory dir;
  ASSERT_TRUE(dir.Start());
  // The fourth key holds the URL's own markers ("_p-", "_c-", "_city-") and characters with a
  // meaning in escapes, such as '%' and '+'. The last has bytes that form no GBK character, with
  // the length given explicitly. All must come back unchanged. Each key with a city also has a
  // province, since a city alone does not parse.
  const SearchKey keys[] = {
      {Gbk("手机"), "", ""},
      {Gbk("钢管"), Gbk("江苏"), ""},
      {Gbk("钢管"), Gbk("江苏"), Gbk("南京")},
      {"a_p-3_c-9 x~*/%+", Gbk("a_b"), Gbk("c_city-d")},
      {std::string("\xFF\x01", 2), "\x80", ""},
  };
  for (const SearchKey& key : keys) {
    const std::string url = dir.SearchUrl(key, 7, "_c-13");
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test.
    ASSERT_EQ(url.rfind(dir.BaseUrl() + "/company/k-", 0), 0u);
    std::optional<Directory::ResultTarget> parsed = Directory::ParseResultPath(TargetOf(url));
    ASSERT_TRUE(parsed) << url;
    EXPECT_EQ(parsed->key.keyword, key.keyword);
    EXPECT_EQ(parsed->key.province, key.province);
    EXPECT_EQ(parsed->key.city, key.city);
    EXPECT_EQ(parsed->page, 7);
    EXPECT_EQ(parsed->refinement, "_c-13");
    EXPECT_EQ(Post(dir.Port(), TargetOf(url)).status, 200);
  }
  // The worked example: city form, page 3, no refinement.
  EXPECT_EQ(dir.SearchUrl({Gbk("手机"), Gbk("江苏"), Gbk("南京")}, 3),
            dir.BaseUrl() +
                "/company/"
                "k-%CA%D6%BB%FA_p-3_city-%C4%CF%BE%A9_isCreditFlag-false_pageSize-40_province-%BD%AD%CB%D5_"
                "n-y.html");
}

TEST(SampleServer, SameRequestSameBytes) {
  Options o;
  o.seed = 7;
  SampleDirectory dir(o);
  ASSERT_TRUE(dir.Start());
  const SearchKey key{Gbk("阀门"), Gbk("浙江"), Gbk("温州")};
  const std::vector<ListingEntry> entries = dir.ExpectedEntries(key);
  // front() and back() below need at least one entry, so an empty list has to end the test here.
  ASSERT_FALSE(entries.empty());
  // Covers a plain first page, a second page under the key's last refinement, and the contact
  // pages of the first and last entries.
  const std::string targets[] = {
      TargetOf(dir.SearchUrl(key, 1)),
      TargetOf(dir.SearchUrl(key, 2, dir.ExpectedRefinements(key).back())),
      TargetOf(entries.front().contactUrl),
      TargetOf(entries.back().contactUrl),
  };
  for (const std::string& target : targets) {
    // Asks twice, so that a page depending on how often or when it was requested would show up as
    // a difference.
    Reply a = Post(dir.Port(), target), b = Post(dir.Port(), target);
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_EQ(a.body, b.body) << target;
    EXPECT_EQ(a.body, dir.Answer(target).body) << target;
  }

  // Another directory with the same options (and port) serves the same
  // bytes; another seed a different directory.
  Options same = o;
  // Read while the server still runs. The twin listens on this very number, so dir has to be
  // stopped before the twin starts.
  same.port = dir.Port();
  Options other = same;
  other.seed = 8;
  const int port = dir.Port();
  dir.Stop();
  SampleDirectory twin(same);
  ASSERT_TRUE(twin.Start());
  // The requests now reach the twin, while the expected bytes come from the stopped dir: Answer
  // works without a running server.
  for (const std::string& target : targets)
    EXPECT_EQ(Post(port, target).body, dir.Answer(target).body) << target;
  EXPECT_EQ(twin.ExpectedRecords(key), dir.ExpectedRecords(key));
  twin.Stop();
  SampleDirectory another(other);
  EXPECT_NE(another.Answer(targets[0]).body, dir.Answer(targets[0]).body);
}

TEST(SampleServer, FixedRoutes) {
  SampleDirectory dir;
  ASSERT_TRUE(dir.Start());
  const int port = dir.Port();
  struct Row {
    std::string target;
    int status;
    std::string body;  // expected body, or "" for no check beyond size
    std::size_t size;
  };
  // The "nul" body is built with an explicit length because it contains zero bytes: 6 + 1 + 5 + 1
  // + 3 = 16. Without the length the string would end after "before".
  const Row rows[] = {
      {"/fault/status/404", 404, "status 404\n", 11},
      {"/fault/status/500", 500, "status 500\n", 11},
      {"/fault/status/503", 503, "status 503\n", 11},
      {"/fault/status/200", 200, "status 200\n", 11},
      {"/fault/status/99", 404, "", 0},
      {"/fault/empty", 200, "", 0},
      {"/fault/nul", 200, std::string("before\0after\0end", 16), 16},
      {"/fault/slow?ms=50", 200, "slow", 4},
  };
  for (const Row& row : rows) {
    Reply r = Post(port, row.target);
    EXPECT_EQ(r.status, row.status) << row.target;
    EXPECT_FALSE(r.truncated) << row.target;
    // Rows expecting 404 are checked for status and truncation alone; for the others the body must
    // match and the Content-Length must equal the size column.
    if (row.status != 404) {
      EXPECT_EQ(r.body, row.body) << row.target;
      EXPECT_EQ(r.headers["content-length"], std::to_string(row.size)) << row.target;
    }
  }

  Reply big = Post(port, "/fault/big?mb=3");
  EXPECT_EQ(big.status, 200);
  ASSERT_EQ(big.body.size(), 3u << 20);
  EXPECT_FALSE(big.truncated);
  // The body consists of 16-byte lines, each with its own offset as 15 digits and a newline, so a
  // lost or repeated block would shift the numbers.
  EXPECT_EQ(big.body.substr(0, 32), "000000000000000\n000000000000016\n");
  // The last line starts at 3145728 - 16 = 3145712. That has 7 digits, so 15 - 7 = 8 zeros are put
  // in front.
  EXPECT_EQ(big.body.substr((3u << 20) - 16), std::to_string((3u << 20) - 16).insert(0, 15 - 7, '0') + "\n");

  // The route announces 100000 bytes and delivers half of them, which the client must report as
  // truncated although the status is 200.
  Reply drop = Post(port, "/fault/drop");
  EXPECT_EQ(drop.status, 200);
  EXPECT_EQ(drop.headers["content-length"], "100000");
  EXPECT_EQ(drop.body.size(), 50000u);
  EXPECT_TRUE(drop.truncated);

  // A local path in "to" is turned into an absolute URL on this server, and without "to" the
  // target is /fault/empty.
  Reply redirect = Post(port, "/fault/redirect?to=/fault/status/201");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.headers["location"], dir.BaseUrl() + "/fault/status/201");
  EXPECT_EQ(Post(port, "/fault/redirect").headers["location"], dir.BaseUrl() + "/fault/empty");
  // Neither value is a plain local path: one names another host, the other decodes to a line break
  // that would begin a new header line. Both fall back to the default target, and no Set-Cookie
  // header may appear.
  for (const char* bad :
       {"/fault/redirect?to=http://elsewhere/", "/fault/redirect?to=/x%0D%0ASet-Cookie:+a=b"}) {
    Reply r = Post(port, bad);
    EXPECT_EQ(r.headers["location"], dir.BaseUrl() + "/fault/empty") << bad;
    EXPECT_EQ(r.headers.count("set-cookie"), 0u) << bad;
  }
}

TEST(SampleServer, CountsWhatItServes) {
  SampleDirectory dir;
  ASSERT_TRUE(dir.Start());
  const SearchKey key{"abc", "", ""};
  const std::vector<ListingEntry> entries = dir.ExpectedEntries(key);
  Post(dir.Port(), TargetOf(dir.SearchUrl(key, 1)));
  Post(dir.Port(), TargetOf(dir.SearchUrl(key, 2)));
  Post(dir.Port(), TargetOf(entries[0].contactUrl));
  Post(dir.Port(), "/nothing");
  Post(dir.Port(), "/fault/empty");
  Counters c = dir.GetCounters();
  // Two result pages, one contact page and one unknown path make four; the fifth request,
  // /fault/empty, shows up in the total but in none of the other counters checked here.
  EXPECT_EQ(c.requests, 5u);
  EXPECT_EQ(c.resultPages, 2u);
  EXPECT_EQ(c.contactPages, 1u);
  EXPECT_EQ(c.contactErrors, 0u);
  EXPECT_EQ(c.notFound, 1u);
  dir.ResetCounters();
  EXPECT_EQ(dir.GetCounters().requests, 0u);
}

// The executable: base URL on the first line, pages served, SIGTERM stops it
// cleanly (exit status 0, so no sanitizer report either).
TEST(SampleExecutable, PrintsBaseUrlServesAndStopsOnSigterm) {
  NALVEX_SKIP_WITHOUT_POSIX("posix_spawn and SIGTERM");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(NALVEX_SAMPLE_EXE), const_cast<char*>("--port"), const_cast<char*>("0"),
                  const_cast<char*>("--companies"),     const_cast<char*>("41"),     nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, NALVEX_SAMPLE_EXE, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
  const int port = std::stoi(line.substr(17));
  EXPECT_EQ(line, "http://127.0.0.1:" + std::to_string(port));

  Reply r = Post(port, "/company/k-%CA%D6%BB%FA_p-1" + std::string(kPlain));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("共<b>2</b>页"_gbk), std::string::npos);  // 41 companies: two pages

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SampleExecutable, RejectsBadOptions) {
  NALVEX_SKIP_WITHOUT_POSIX("posix_spawn");
  for (const char* bad : {"--contact-errors=2", "--port=70000", "--no-such-option"}) {
    char* argv[] = {const_cast<char*>(NALVEX_SAMPLE_EXE), const_cast<char*>(bad), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pid, NALVEX_SAMPLE_EXE, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << bad;
  }
}

}  // namespace
}  // namespace nalvex::sample
