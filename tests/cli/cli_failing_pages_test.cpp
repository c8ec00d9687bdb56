// nalvex-cli against pages that fail for good while the directory answers:
// a captured search whose result pages mostly answer 500 or 404 (served
// from tests/data/failing_result_pages/pages.json by a small server in the
// test process), and a company whose contact link leads somewhere that
// cannot be read. Each harvest ends by itself, stores every company that
// could be read, exits 5 and names what failed by its reason.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "core/gbk.h"
#include "scrape/markup.h"
#include "scrape/parsers.h"
#include "store/ado_database.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

using namespace gbk_literals;
using namespace std::chrono_literals;

void Replace(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

struct Answer {
  int status = 404;
  std::string body;
};

// A server on 127.0.0.1 answering every GET and POST from answer (given the
// target as sent), counting the requests for each target.
class PageServer {
 public:
  explicit PageServer(std::function<Answer(const std::string& target)> answer) : answer_(std::move(answer)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requests_[req.target];
      }
      const Answer a = answer_(req.target);
      res.status = a.status;
      res.set_content(a.body, "text/html; charset=gbk");
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string BaseUrl() const { return "http://" + Host(); }
  int Requests(const std::string& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = requests_.find(target);
    return it == requests_.end() ? 0 : it->second;
  }

 private:
  std::function<Answer(const std::string&)> answer_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, int> requests_;
};

std::string Base64Decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : in) {
    const int v = value(c);
    if (v < 0) continue;  // '=' and line breaks
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// The captured pages: each path (as requested) with its status and, for a
// 200, its GBK body, in which http://DIRECTORY stands for the server's base.
// Reads the one shape the capture has: "pages": {"PATH": {"status": N,
// "gbk_base64": "..."}, ...}.
std::map<std::string, Answer> LoadCapture(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::map<std::string, Answer> pages;
  std::size_t at = s.find("\"pages\"");
  if (at == std::string::npos) return pages;
  at = s.find('{', at);
  auto quoted = [&](std::size_t from, std::size_t& end) {
    const std::size_t open = s.find('"', from);
    end = s.find('"', open + 1);
    return s.substr(open + 1, end - open - 1);
  };
  for (;;) {
    const std::size_t next = s.find_first_of("\"}", at + 1);
    if (next == std::string::npos || s[next] == '}') break;
    std::size_t end = 0;
    const std::string path = quoted(next, end);
    const std::size_t close = s.find('}', end);
    const std::string fields = s.substr(end, close - end);
    Answer a;
    const std::size_t status = fields.find("\"status\"");
    a.status = std::stoi(fields.substr(fields.find(':', status) + 1));
    const std::size_t body = fields.find("\"gbk_base64\"");
    if (body != std::string::npos) {
      const std::size_t open = fields.find('"', fields.find(':', body));
      a.body = Base64Decode(std::string_view(fields).substr(open + 1, fields.find('"', open + 1) - open - 1));
    }
    pages[path] = std::move(a);
    at = close;
  }
  return pages;
}

bool IsResultPage(const std::string& path) { return path.rfind("/company/k-", 0) == 0; }

class CliFailingPages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateStore(db), 1); }
  std::vector<std::string> Harvest(const std::string& base, const std::string& host,
                                   std::vector<std::string> search) const {
    std::vector<std::string> all = {"harvest",        "--db", db,         "--search-base", base,
                                    "--company-host", host,   "--pacing", "none"};
    all.insert(all.end(), search.begin(), search.end());
    return all;
  }

  TempDir dir;
  std::string db = dir.File("data.mdb");
};

// The captured search: a category of 39 result pages of which 6 read well
// and the rest answer 500 or 404 on every request, and a few contact pages
// that fail too. It ends by itself well within 30 s: every company of the
// pages that read well is stored, a 404 is asked for once, a 500 at most
// four times, and the summary names the failed pages and companies by
// reason with exit 5.
TEST_F(CliFailingPages, ACapturedSearchWhoseResultPagesMostlyFailEndsByItselfWithEveryCompanyThatReads) {
  std::map<std::string, Answer> pages =
      LoadCapture(std::string(NALVEX_TEST_DATA) + "/failing_result_pages/pages.json");
  ASSERT_GT(pages.size(), 40u) << "the capture could not be read";
  std::string base;
  PageServer server([&](const std::string& target) {
    const auto it = pages.find(target);
    if (it == pages.end()) return Answer{};
    Answer a = it->second;
    Replace(a.body, "http://DIRECTORY", base);
    return a;
  });
  base = server.BaseUrl();

  // What the capture holds: the companies of the walked result pages that
  // read well, those of them whose contact page reads, and the failures.
  std::set<std::string> listed;
  int gone = 0, serverErrors = 0;
  for (const auto& [path, a] : pages) {
    if (!IsResultPage(path) || path.find("_c-") == std::string::npos) continue;
    if (a.status == 404) ++gone;
    if (a.status == 500) ++serverErrors;
    if (a.status != 200) continue;
    std::string body = a.body;
    Replace(body, "http://DIRECTORY", base);
    std::vector<ListingEntry> entries;
    ParseListingText(TextUpToNul(body), server.Host(), entries);
    for (const ListingEntry& e : entries) listed.insert(e.contactUrl.substr(base.size()));
  }
  int readable = 0, contactsGone = 0;
  for (const std::string& contact : listed) {
    const auto it = pages.find(contact);
    readable += it != pages.end() && it->second.status == 200;
    contactsGone += it == pages.end() || it->second.status == 404;
  }
  ASSERT_GT(readable, 0);
  ASSERT_GT(gone, 0);
  ASSERT_GT(serverErrors, 0);

  CliProcess run(Harvest(base, server.Host(), {"--keyword", "电缆", "--province", "云南"}), dir.Path());
  const Outcome o = run.Wait(30s);
  ASSERT_NE(o.exitCode, -1) << "still running after 30 s\n" << o.err;
  EXPECT_EQ(o.exitCode, 5) << o.err;
  EXPECT_EQ(CountStoreRows(db), readable) << o.err;
  const std::string pagesLine =
      "个结果页无法读取：404 " + std::to_string(gone) + " 个，500 " + std::to_string(serverErrors) + " 个";
  EXPECT_NE(o.err.find(pagesLine), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("家公司的联系页无法读取：404 " + std::to_string(contactsGone) + " 家"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("名录无法连接"), std::string::npos) << "the directory answered all along\n" << o.err;
  for (const auto& [path, a] : pages) {
    if (!IsResultPage(path)) continue;
    if (a.status == 404) EXPECT_EQ(server.Requests(path), 1) << path;
    if (a.status == 500) EXPECT_LE(server.Requests(path), 4) << path;
  }
}

// One of three companies links its contact page somewhere that cannot be
// read while the directory answers everything else: the harvest ends by
// itself, the two others stored, exit 5, that company failed with its
// reason.
TEST_F(CliFailingPages, ACompanyWhoseContactLinkCannotBeReadFailsAloneWithItsReason) {
  sample::Options options;
  options.companiesPerSearch = 3;
  sample::SampleDirectory directory(options);
  ASSERT_TRUE(directory.Start());
  const std::vector<ListingEntry> entries = directory.ExpectedEntries({std::string("手机"_gbk), "", ""});
  ASSERT_EQ(entries.size(), 3u);
  const std::string chosen = entries[1].contactUrl;  // on the sample directory's own host
  const std::string path = chosen.substr(chosen.find('/', std::string("http://").size()));

  const TempDir resolver;
  std::ofstream(resolver.File("resolv.conf")) << "nameserver 127.0.0.1\n";
  struct Case {
    const char* name;
    std::string link;  // the contact link shown in place of chosen; PORT: the front server's port
    const char* reason;
    bool offMachineName;  // resolving it would ask the machine's name server
  } cases[] = {
      {"a closed port", "http://127.0.0.1:1" + path, "无法连接", false},
      {"another loopback address", "http://127.0.0.2:PORT" + path, "无法连接", false},
      {"a scheme we do not fetch", "file:///etc/hostname", "不支持的协议", false},
      {"https on a closed port", "https://127.0.0.1:1" + path, "无法连接", false},
      {"a host that does not resolve", "http://nowhere.invalid" + path, "找不到主机", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildSetup setup;
    if (c.offMachineName) {
      if (!CanReplaceResolvConf()) {
        std::printf("[ skipped  ] %s: no mount namespace for a resolver on loopback\n", c.name);
        continue;
      }
      setup.resolvConf = resolver.File("resolv.conf");
    }
    TempDir run;
    const std::string store = run.File("data.mdb");
    ASSERT_EQ(CreateStore(store), 1);
    std::string link = c.link;
    PageServer* self = nullptr;
    PageServer front([&](const std::string& target) {
      const sample::Page page = directory.Answer(target);
      Answer a{page.status, page.body};
      Replace(a.body, chosen, link);
      Replace(a.body, directory.CompanyHost(), self->Host());
      return a;
    });
    self = &front;
    Replace(link, "PORT", std::to_string(front.Port()));

    std::vector<std::string> args = {"harvest",       "--db",           store,        "--search-base",
                                     front.BaseUrl(), "--company-host", front.Host(), "--pacing",
                                     "none",          "--keyword",      "手机"};
    CliProcess p(args, run.Path(), setup);
    const Outcome o = p.Wait(30s);
    ASSERT_NE(o.exitCode, -1) << "still running after 30 s\n" << o.err;
    EXPECT_EQ(o.exitCode, 5) << o.err;
    EXPECT_EQ(CountStoreRows(store), 2) << o.err;
    EXPECT_NE(o.err.find(std::string("1 家公司的联系页无法读取：") + c.reason + " 1 家"), std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("名录无法连接"), std::string::npos) << "not an outage\n" << o.err;
  }
}

}  // namespace
}  // namespace nalvex::clitest
