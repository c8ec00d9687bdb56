#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "raw_listener.h"
#include "web/web_access.h"

using nalvex::test::RawListener;
using namespace std::chrono_literals;

namespace {

// Transport failures are reported as the base plus an error number, which keeps them apart from
// HTTP statuses and from 1. The tests compare the whole sum.
constexpr int kCouldNotResolveHost = DUZI::kTransportErrorBase + 6;
constexpr int kCouldNotConnect = DUZI::kTransportErrorBase + 7;
constexpr int kPartialFile = DUZI::kTransportErrorBase + 18;
constexpr int kTimedOut = DUZI::kTransportErrorBase + 28;

// Both spellings are listed because variable names are case-sensitive, and clearing one would
// leave the other in force.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Sets (or, with nullopt, removes) environment variables and puts them back
// afterwards.
class ScopedEnv {
 public:
  // Each old value is saved before the new one is applied. A name that was not set is remembered
  // as nullopt, so the destructor removes it again instead of leaving it empty.
  explicit ScopedEnv(std::map<std::string, std::optional<std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // The text is copied into a string at once, because the pointer from getenv may become
      // invalid when Apply changes the environment.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Apply(name, value);
    }
  }
  // Instances may be nested on the same names: locals are destroyed in reverse order, so each one
  // brings back what the one before it had set.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) Apply(name, value);
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      nalvex::platform::SetEnvironment(name.c_str(), value->c_str());
    } else {
      nalvex::platform::UnsetEnvironment(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Maps each proxy variable to nullopt, which ScopedEnv reads as "remove".
std::map<std::string, std::optional<std::string>> NoProxy() {
  std::map<std::string, std::optional<std::string>> values;
  for (const char* name : kProxyVariables) values[name] = std::nullopt;
  return values;
}

// Answers every request with the same bytes.
RawListener::Handler Answer(std::string bytes) {
  return [bytes](RawListener&, int fd, const std::string&) { RawListener::SendAll(fd, bytes); };
}

// Every test runs with the proxy variables of the machine cleared, so the
// loopback listeners are reached directly.
class FetchPage : public ::testing::Test {
 protected:
  // Being a fixture member, this is built before the test body and destroyed after it, so it
  // outlasts any ScopedEnv the body creates.
  ScopedEnv env_{NoProxy()};
};

TEST_F(FetchPage, SendsExactlyTheRequestBytes) {
  RawListener server(Answer(RawListener::Response(200, "OK", "hello")));
  DUZI::CWebAccess client;
  std::string page;
  ASSERT_EQ(client.FetchPage("http://" + server.hostPort() + "/company/k-%CA%D6%BB%FA_p-1.html", page), 1);
  EXPECT_EQ(page, "hello");
  // No wait is needed here: the listener records a request before it calls the handler, so a fetch
  // that got its answer finds its request already listed.
  ASSERT_EQ(server.requests().size(), 1u);
  // The whole request is compared, so the order of the headers counts too. The escapes already in
  // the URL must arrive unchanged, not be encoded a second time.
  EXPECT_EQ(server.requests()[0],
            "POST /company/k-%CA%D6%BB%FA_p-1.html HTTP/1.0\r\n"
            "Host: " +
                server.hostPort() +
                "\r\n"
                "Accept: text/*\r\n"
                "User-Agent: Vorn's Quelldesk Http Client\r\n"
                "Content-Length: 0\r\n"
                "\r\n");
}

TEST_F(FetchPage, RequestTargetOfUnusualUrls) {
  struct Case {
    const char* name;
    std::string pathAndQuery;  // what follows "http://host:port"
    std::string target;        // what the server must see
  } cases[] = {
      {"host alone", "", "/"},
      {"query kept", "/company/detail/x.html?a=1&b=%2F", "/company/detail/x.html?a=1&b=%2F"},
      {"dot segments sent as written", "/a/../b/./c", "/a/../b/./c"},
      // Links copied from a GBK page: high bytes, blanks and control bytes
      // (which could otherwise end the request line) are percent-encoded.
      {"gbk bytes", "/company/\xCA\xD6\xBB\xFA.html", "/company/%CA%D6%BB%FA.html"},
      {"blank and line break", "/a b\r\nX-Injected: 1", "/a%20b%0D%0AX-Injected:%201"},
  };
  // In the last case the blank becomes %20, CR becomes %0D and LF becomes %0A, while the colon
  // stays. The text after the line break thus remains part of the target and does not turn into a
  // header of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawListener server(Answer(RawListener::Response(200, "OK", "x")));
    DUZI::CWebAccess client;
    std::string page;
    EXPECT_EQ(client.FetchPage("http://" + server.hostPort() + c.pathAndQuery, page), 1);
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    // Cutting at the first CRLF leaves the request line alone, so a target that broke the line
    // would show up as a shorter string.
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST " + c.target + " HTTP/1.0");
  }
}

TEST_F(FetchPage, ResultAndPageForEachAnswer) {
  std::string binary;
  // The bytes run from 0 to 255 over and over, so the very first one is NUL. A page handled as a C
  // string would come back empty.
  for (int i = 0; i < 300000; ++i) binary += static_cast<char>(i % 256);  // NUL bytes throughout
  struct Case {
    const char* name;
    std::string answer;
    int result;
    std::string page;  // what page holds afterwards; it starts as "caller's text"
  } cases[] = {
      {"200 with body", RawListener::Response(200, "OK", "<html>page</html>"), 1, "<html>page</html>"},
      {"200 with empty body", RawListener::Response(200, "OK", ""), 1, ""},
      {"200 with NUL bytes", RawListener::Response(200, "OK", binary), 1, binary},
      {"200 ended by close, no length", "HTTP/1.0 200 OK\r\n\r\nto the end", 1, "to the end"},
      {"404", RawListener::Response(404, "Not Found", "<html>missing</html>"), 404, "caller's text"},
      {"404 without body", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, "caller's text"},
      {"500", RawListener::Response(500, "Internal Server Error", "oops"), 500, "caller's text"},
      // Redirects are not followed: the status is the result.
      {"302", "HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", 302,
       "caller's text"},
      // The status decides once the headers are in, even if the body is cut.
      {"404 with cut body", "HTTP/1.0 404 Not Found\r\nContent-Length: 1000\r\n\r\npartial", 404,
       "caller's text"},
      {"status line not http", "garbage without a status\r\n\r\n", DUZI::kStatusUnreadable, "caller's text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawListener server(Answer(c.answer));
    DUZI::CWebAccess client;
    std::string page = "caller's text";
    EXPECT_EQ(client.FetchPage("http://" + server.hostPort() + "/p.html", page), c.result);
    // Comparing inside EXPECT_TRUE keeps a failure from printing all 300000 binary bytes; the
    // message shows the size and the first 80.
    EXPECT_TRUE(page == c.page) << "page holds " << page.size() << " bytes: " << page.substr(0, 80);
  }
}

// The client asks for no content encoding: a body sent in one anyway cannot
// be read as the page; "identity" is no encoding.
TEST_F(FetchPage, ABodyInAnEncodingNotAskedForIsAnError) {
  // The capitals in "BR" make sure that the spelling of the name does not matter for the refusal.
  struct Case {
    const char* encoding;
    int result;
  } cases[] = {{"gzip", DUZI::kUnaskedEncoding}, {"BR", DUZI::kUnaskedEncoding}, {"identity", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    // The body is not valid compressed data. For "identity" it must come through byte for byte.
    const std::string body = "\x1f\x8b\x08 not a page";
    RawListener server(Answer(std::string("HTTP/1.0 200 OK\r\nContent-Encoding: ") + c.encoding +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    DUZI::CWebAccess client;
    std::string page;
    EXPECT_EQ(client.FetchPage("http://" + server.hostPort() + "/p.html", page), c.result);
    if (c.result == 1) {
      EXPECT_EQ(page, body);
    } else {
      // On this error the page carries a message instead of the body, and the message must name
      // the encoding as the server sent it.
      EXPECT_NE(page.find(c.encoding), std::string::npos) << page;
    }
  }
}

TEST_F(FetchPage, DropInTheMiddleOfTheBodyGivesTheErrorNotThePartialBody) {
  const std::string partial(5000, 'p');
  // The handler returns after 5000 of the 100000 announced bytes and the listener then closes the
  // connection. With status 200 the missing rest is an error, unlike a 404, whose status already
  // settles the result.
  RawListener server(Answer("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + partial));
  DUZI::CWebAccess client;
  std::string page = "caller's text";
  EXPECT_EQ(client.FetchPage("http://" + server.hostPort() + "/p.html", page), kPartialFile);
  EXPECT_FALSE(page.empty());
  EXPECT_LE(page.size(), DUZI::kMaxErrorText);
  // The search is for eleven p's in a row: that catches any real piece of the body, while a single
  // p in the error text, as in "partial", is allowed.
  EXPECT_EQ(page.find('p' + std::string(10, 'p')), std::string::npos) << page;
  EXPECT_NE(page.find("partial"), std::string::npos) << page;
}

TEST_F(FetchPage, UnresolvableHostGivesErrorNumberAndText) {
  DUZI::CWebAccess client;
  std::string page = "caller's text";
  // The .invalid domain is reserved and has no hosts, so the lookup fails on any properly
  // configured network.
  EXPECT_EQ(client.FetchPage("http://no-such-host.nalvex.invalid/company/x.html", page),
            kCouldNotResolveHost);
  EXPECT_NE(page.find("resolve"), std::string::npos) << page;
  EXPECT_LE(page.size(), DUZI::kMaxErrorText);
}

TEST_F(FetchPage, SilentServerIsAbandonedAfterTheLowSpeedTime) {
  struct Case {
    const char* name;
    std::string sentBeforeSilence;
  } cases[] = {
      {"silent before the headers", ""},
      {"silent in the middle of the body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nfirst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing c by reference is fine because the listener is destroyed, and its threads joined,
    // within the same loop pass. The hold of 120 s is far longer than the client's limit, so the
    // client must be the one to hang up.
    RawListener server([&c](RawListener& self, int fd, const std::string&) {
      RawListener::SendAll(fd, c.sentBeforeSilence);
      self.HoldUntilClosed(fd, 120s);
    });
    DUZI::CWebAccess client;
    DUZI::FetchLimits limits;
    // One second keeps the test short; each case waits for real until this limit has passed.
    limits.lowSpeedTime = 1s;
    client.SetLimits(limits);
    std::string page = "caller's text";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.FetchPage("http://" + server.hostPort() + "/p.html", page), kTimedOut);
    // Far below the listener's own two minutes, so the client gave up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_FALSE(page.empty());
    // Bytes that arrived before the silence must not leak into the error text.
    EXPECT_EQ(page.find("first"), std::string::npos) << page;
  }
}

TEST_F(FetchPage, TwoThreadsFetchThroughOneClientAtOnce) {
  // The listener holds back every answer until both requests are in, so the
  // test passes only if the two fetches are under way at the same time.
  std::atomic<bool> bothInFlight{false};
  RawListener server([&](RawListener& self, int fd, const std::string& request) {
    // Both requests are counted before their handlers run, so each handler sees the other one's.
    // After the time-out the answer is sent all the same, and the test then fails on bothInFlight
    // instead of hanging.
    if (self.WaitForRequests(2, 60s)) bothInFlight = true;
    const bool first = request.find("/first.html") != std::string::npos;
    // The two answers differ in length and content, so data mixed between the concurrent fetches
    // would show in the pages.
    RawListener::SendAll(fd, RawListener::Response(200, "OK", first ? "page one" : std::string(70000, '2')));
  });
  DUZI::CWebAccess client;
  // Each thread writes to its own page and result. They are read after both joins, so they need no
  // lock.
  std::string pageOne, pageTwo;
  int resultOne = 0, resultTwo = 0;
  std::thread one(
      [&] { resultOne = client.FetchPage("http://" + server.hostPort() + "/first.html", pageOne); });
  std::thread two(
      [&] { resultTwo = client.FetchPage("http://" + server.hostPort() + "/second.html", pageTwo); });
  one.join();
  two.join();
  EXPECT_TRUE(bothInFlight);
  EXPECT_EQ(resultOne, 1);
  EXPECT_EQ(resultTwo, 1);
  EXPECT_EQ(pageOne, "page one");
  EXPECT_EQ(pageTwo, std::string(70000, '2'));
}

TEST_F(FetchPage, FailedFetchesLeaveTheClientUsable) {
  // One handler serves both paths, so the 404 and the good page come from the same server through
  // the same client.
  RawListener server([](RawListener&, int fd, const std::string& request) {
    const bool missing = request.find("/missing.html") != std::string::npos;
    RawListener::SendAll(fd, missing ? RawListener::Response(404, "Not Found", "")
                                     : RawListener::Response(200, "OK", "good page"));
  });
  int closedPort;
  {
    // The listener is gone at the end of this block, which leaves a port number that refuses
    // connections.
    RawListener closed(Answer(""));
    closedPort = closed.port();
  }
  DUZI::CWebAccess client;
  // The same string takes all the results in turn, so it still holds an earlier error message when
  // the good page must replace it.
  std::string page;
  EXPECT_EQ(client.FetchPage("http://no-such-host.nalvex.invalid/", page), kCouldNotResolveHost);
  EXPECT_EQ(client.FetchPage("http://127.0.0.1:" + std::to_string(closedPort) + "/", page), kCouldNotConnect);
  EXPECT_EQ(client.FetchPage("http://" + server.hostPort() + "/missing.html", page), 404);
  EXPECT_EQ(client.FetchPage("http://" + server.hostPort() + "/good.html", page), 1);
  EXPECT_EQ(page, "good page");
}

TEST_F(FetchPage, ProxyFromTheEnvironment) {
  // The proxy listener answers for any host; the direct one must not be used
  // while a proxy applies.
  RawListener proxy(Answer(RawListener::Response(200, "OK", "via proxy")));
  RawListener direct(Answer(RawListener::Response(200, "OK", "direct")));
  const std::string proxyUrl = "http://" + proxy.hostPort();
  const std::string directUrl = "http://" + direct.hostPort() + "/company/x.html";
  // The proxied cases use a host name that cannot resolve, so their page can come only from the
  // proxy. The direct cases use the second listener's real address.
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string url;
    std::string page;
  } cases[] = {
      {"http_proxy", {{"http_proxy", proxyUrl}}, "http://company.nalvex.invalid/company/x.html", "via proxy"},
      {"HTTP_PROXY", {{"HTTP_PROXY", proxyUrl}}, "http://company.nalvex.invalid/company/x.html", "via proxy"},
      {"proxy without scheme",
       {{"http_proxy", proxy.hostPort()}},
       "http://company.nalvex.invalid/company/x.html",
       "via proxy"},
      {"all_proxy", {{"all_proxy", proxyUrl}}, "http://company.nalvex.invalid/company/x.html", "via proxy"},
      {"no_proxy bypasses", {{"http_proxy", proxyUrl}, {"no_proxy", "127.0.0.1"}}, directUrl, "direct"},
      {"NO_PROXY bypasses",
       {{"HTTP_PROXY", proxyUrl}, {"NO_PROXY", "localhost,127.0.0.1"}},
       directUrl,
       "direct"},
      {"no proxy configured", {}, directUrl, "direct"},
  };
  // The proxy listener lives through all the cases and its list keeps growing. This counter holds
  // the expected length: 1 after the first proxied case, 4 after the fourth.
  size_t proxied = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the client is built, so the variables are in place both for its construction and
    // for the fetch.
    ScopedEnv env(c.env);
    DUZI::CWebAccess client;
    std::string page;
    EXPECT_EQ(client.FetchPage(c.url, page), 1);
    EXPECT_EQ(page, c.page);
    // Direct cases have no proxy request to look at. The count check of a later proxied case would
    // notice a stray one.
    if (c.page != "via proxy") continue;
    ASSERT_EQ(proxy.requests().size(), ++proxied);
    const std::string request = proxy.requests().back();
    // A proxy gets the full URL in the request line, whereas a server reached directly gets the
    // path alone. The Host header still names the target, not the proxy.
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST " + c.url + " HTTP/1.0");
    EXPECT_NE(request.find("\r\nHost: company.nalvex.invalid\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nUser-Agent: Vorn's Quelldesk Http Client\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("Proxy-Connection"), std::string::npos) << request;
  }
}

TEST_F(FetchPage, ExplicitProxyAndDirectAccessTypes) {
  RawListener proxy(Answer(RawListener::Response(200, "OK", "via proxy")));
  RawListener direct(Answer(RawListener::Response(200, "OK", "direct")));
  // The variable names a working proxy, so "direct" in the first check shows that the direct
  // access type disregards the environment.
  ScopedEnv env({{"http_proxy", "http://" + proxy.hostPort()}});
  std::string page;

  DUZI::CWebAccess directClient("", 1, DUZI::kAccessDirect);
  EXPECT_EQ(directClient.FetchPage("http://" + direct.hostPort() + "/x.html", page), 1);
  EXPECT_EQ(page, "direct");

  // The named proxy serves every host; a bypass list in the environment does
  // not apply to it.
  ScopedEnv noEnv({{"http_proxy", std::nullopt}, {"no_proxy", "127.0.0.1"}});
  // The proxy is given as host and port without a scheme, and the null bypass list leaves loopback
  // addresses proxied too, as the second fetch shows.
  DUZI::CWebAccess proxyClient("", 1, DUZI::kAccessProxy, proxy.hostPort().c_str(), nullptr);
  EXPECT_EQ(proxyClient.FetchPage("http://company.nalvex.invalid/x.html", page), 1);
  EXPECT_EQ(page, "via proxy");
  EXPECT_EQ(proxyClient.FetchPage("http://" + direct.hostPort() + "/x.html", page), 1);
  EXPECT_EQ(page, "via proxy");
  // Here the list is passed to the client itself, and so it does apply: the same address is now
  // reached directly.
  DUZI::CWebAccess bypassClient("", 1, DUZI::kAccessProxy, proxy.hostPort().c_str(), "127.0.0.1");
  EXPECT_EQ(bypassClient.FetchPage("http://" + direct.hostPort() + "/x.html", page), 1);
  EXPECT_EQ(page, "direct");
}

TEST_F(FetchPage, HttpsUrlIsFetchedOverTlsFromItsOwnHost) {
  // The listener speaks no TLS; it only records that a TLS handshake, not a
  // plain request, reached the https URL's host and port.
  RawListener server([](RawListener&, int, const std::string&) {});
  DUZI::CWebAccess client;
  DUZI::FetchLimits limits;
  // The listener waits for the end of a request head that does not come, so these limits are what
  // ends the fetch.
  limits.connectTimeout = 2s;  // the handshake never completes
  limits.lowSpeedTime = 2s;
  client.SetLimits(limits);
  std::string page = "caller's text";
  const int result = client.FetchPage("https://" + server.hostPort() + "/company/x.html", page);
  EXPECT_GT(result, DUZI::kTransportErrorBase);
  // The listener records the bytes when it stops reading, which here happens as the client hangs
  // up. That can be slightly after FetchPage returns, hence the wait.
  ASSERT_TRUE(server.WaitForRequests(1, 30s));
  const std::string hello = server.requests()[0];
  // Stops the test before the byte checks below could index past the end of a short record.
  ASSERT_GE(hello.size(), 3u);
  EXPECT_EQ(hello[0], '\x16');  // TLS handshake record
  EXPECT_EQ(hello[1], '\x03');
  EXPECT_EQ(hello.find("POST"), std::string::npos);
}

}  // namespace
