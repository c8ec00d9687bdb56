// What a fetch tells beyond the page (FetchPageInfo): the status, Retry-After
// in both forms, redirects; the default of PageSource for sources that only
// fetch; and the client against the sample directory's blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/environment.h"
#include "raw_listener.h"
#include "tools/sample_directory.h"
#include "web/web_access.h"

using nalvex::FetchInfo;
using nalvex::test::RawListener;
using namespace std::chrono_literals;

namespace {

// The handler keeps its own copy of the bytes, because it runs later on the listener's connection
// threads, when the argument is gone.
RawListener::Handler Answer(std::string bytes) {
  return [bytes](RawListener&, int fd, const std::string&) { RawListener::SendAll(fd, bytes); };
}

// Each entry in headers must bring its own CRLF, since Content-Length is appended directly behind
// it. The length 4 matches "body", so the answer is complete without waiting for the close.
std::string Head(const std::string& statusLine, const std::string& headers) {
  return "HTTP/1.0 " + statusLine + "\r\n" + headers + "Content-Length: 4\r\n\r\nbody";
}

class FetchInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) nalvex::platform::UnsetEnvironment(name);
  }
};

// result is what FetchPageInfo returns and status is what it stores in info; the two differ for a
// 200, where result is 1.
struct WireCase {
  const char* name;
  std::string answer;
  int result;
  int status;
  std::optional<std::chrono::seconds> retryAfter;
  bool redirect;
  std::string location;
};

TEST_F(FetchInfoTest, DescribesTheFinalAnswer) {
  // The dated 503 expects 02:01:30 minus 02:00:00, which is 90 s whatever the machine's clock
  // says. The 1994 date comes without a Date header, so it is measured against the local clock and
  // stops at 0 instead of going negative.
  const WireCase cases[] = {
      {"ok", Head("200 OK", "Retry-After: 5\r\n"), 1, 200, 5s, false, ""},
      {"429 delta", Head("429 Too Many Requests", "retry-after:  120 \r\n"), 429, 429, 120s, false, ""},
      {"503 date against Date",
       Head("503 Service Unavailable",
            "Date: Wed, 16 Dec 2026 02:00:00 GMT\r\nRetry-After: Wed, 16 Dec 2026 02:01:30 GMT\r\n"),
       503, 503, 90s, false, ""},
      {"503 date in the past",
       Head("503 Service Unavailable", "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), 503, 503, 0s, false,
       ""},
      {"unreadable Retry-After", Head("429 Too Many Requests", "Retry-After: soon\r\n"), 429, 429,
       std::nullopt, false, ""},
      {"302", Head("302 Found", "Location: http://127.0.0.1/login?from=%2Fx\r\n"), 302, 302, std::nullopt,
       true, "http://127.0.0.1/login?from=%2Fx"},
      {"301 without Location", Head("301 Moved", ""), 301, 301, std::nullopt, true, ""},
      {"404", Head("404 Not Found", ""), 404, 404, std::nullopt, false, ""},
      // An interim answer's headers are not the final answer's.
      {"interim then 200",
       "HTTP/1.1 100 Continue\r\nRetry-After: 9\r\nLocation: /x\r\n\r\n" + Head("200 OK", ""), 1, 200,
       std::nullopt, false, ""},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawListener server(Answer(c.answer));
    DUZI::CWebAccess client;
    std::string page = "before";
    FetchInfo info;
    // Cases without a usable Location expect an empty string here, so the call has to reset info
    // and not just fill in what the answer contains.
    info.location = "stale";
    const int result = client.FetchPageInfo("http://" + server.hostPort() + "/p", page, info);
    EXPECT_EQ(result, c.result);
    // The page is replaced on success alone; with any other status in the table the caller's text
    // survives.
    EXPECT_EQ(page, c.result == 1 ? "body" : "before");
    EXPECT_EQ(info.status, c.status);
    EXPECT_EQ(info.retryAfter, c.retryAfter);
    EXPECT_EQ(info.redirect, c.redirect);
    EXPECT_EQ(info.location, c.location);
  }
}

TEST_F(FetchInfoTest, NoStatusWhenNoAnswerCame) {
  // A port that was listening a moment ago and is closed now.
  int port;
  {
    RawListener gone(Answer(""));
    port = gone.port();
  }
  DUZI::CWebAccess client;
  std::string page;
  FetchInfo info;
  // Both fields start with values that no failed fetch may leave behind, which shows that they are
  // cleared even when no answer arrives.
  info.status = 7;
  info.retryAfter = 1s;
  const int result = client.FetchPageInfo("http://127.0.0.1:" + std::to_string(port) + "/p", page, info);
  EXPECT_GE(result, DUZI::kTransportErrorBase);
  EXPECT_EQ(info.status, 0);
  EXPECT_FALSE(info.retryAfter);

  // Abort also governs calls made after it: the next fetch reports kFetchAborted instead of a
  // transport error, and the status stays 0.
  client.Abort();
  EXPECT_EQ(client.FetchPageInfo("http://127.0.0.1:1/p", page, info), nalvex::kFetchAborted);
  EXPECT_EQ(info.status, 0);
}

TEST(ParseRetryAfter, Forms) {
  // 1994-11-06 08:49:37 UTC
  constexpr std::int64_t kNow = 784111777;
  struct Case {
    const char* value;
    const char* date;
    std::optional<std::chrono::seconds> wait;
  };
  // With kNow at 08:49:37, a date of 08:50:37 gives 60 s, and 08:49:00, already 37 s past, gives
  // 0. With a Date of 08:40:37 the same 08:50:37 gives 600 s. Digits too large for the range are
  // capped at 2147483647, while signs, fractions and words give no value.
  const Case cases[] = {
      {"0", "", 0s},
      {" 30\t", "", 30s},
      {"99999999999999999999", "", std::chrono::seconds(2147483647)},
      {"", "", std::nullopt},
      {"-5", "", std::nullopt},
      {"1.5", "", std::nullopt},
      {"later", "", std::nullopt},
      // IMF-fixdate, RFC 850 and asctime, against the local now.
      {"Sun, 06 Nov 1994 08:50:37 GMT", "", 60s},
      {"Sunday, 06-Nov-94 08:51:37 GMT", "", 120s},
      {"Sun Nov  6 08:49:47 1994", "", 10s},
      {"Sun, 06 Nov 1994 08:49:00 GMT", "", 0s},
      // Against the answer's Date when it has a readable one.
      {"Sun, 06 Nov 1994 08:50:37 GMT", "Sun, 06 Nov 1994 08:40:37 GMT", 600s},
      {"Sun, 06 Nov 1994 08:50:37 GMT", "garbage", 60s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.date);
    EXPECT_EQ(DUZI::ParseRetryAfter(c.value, c.date, kNow), c.wait);
  }
}

// A source that only implements FetchPage, as the tests' doubles do.
class PlainSource : public nalvex::PageSource {
 public:
  int result = 1;
  // The page is written only for result 1, the same contract the real client keeps for HTTP
  // errors.
  int FetchPage(std::string, std::string& page) override {
    if (result == 1) page = "page";
    return result;
  }
};

TEST(PageSourceDefault, FetchPageInfoTellsWhatTheResultTells) {
  struct Case {
    int result;
    int status;
    bool redirect;
  };
  // A 1 is translated to status 200 and an HTTP code is passed through, with 302 also marked as a
  // redirect. An abort or a transport error is no HTTP status, so it becomes 0.
  for (const Case& c :
       {Case{1, 200, false}, Case{302, 302, true}, Case{429, 429, false},
        Case{nalvex::kFetchAborted, 0, false}, Case{DUZI::kTransportErrorBase + 7, 0, false}}) {
    SCOPED_TRACE(c.result);
    PlainSource source;
    source.result = c.result;
    std::string page;
    FetchInfo info;
    // A source that only fetches knows neither a wait nor a target, so the default must clear
    // these leftovers.
    info.retryAfter = 3s;
    info.location = "stale";
    EXPECT_EQ(source.FetchPageInfo("http://x/", page, info), c.result);
    EXPECT_EQ(info.status, c.status);
    EXPECT_EQ(info.redirect, c.redirect);
    EXPECT_FALSE(info.retryAfter);
    EXPECT_EQ(info.location, "");
  }
}

// The client against the sample directory's blocks: what the detector will
// be fed in each mode.
TEST_F(FetchInfoTest, SampleDirectoryBlocks) {
  using nalvex::sample::BlockMode;
  nalvex::sample::SampleDirectory dir;
  ASSERT_TRUE(dir.Start());
  const std::string url = dir.SearchUrl({"\xCA\xD6\xBB\xFA", "", ""}, 1);
  DUZI::CWebAccess client;
  std::string page;
  FetchInfo info;

  // The sample directory counts down on a clock the test moves: 45 s minus the 30 s advanced
  // leaves 15 s, without any real waiting.
  dir.SetBlock(BlockMode::TooManyRequests, 45s);
  EXPECT_EQ(client.FetchPageInfo(url, page, info), 429);
  EXPECT_EQ(info.retryAfter, 45s);
  dir.AdvanceClock(30s);
  EXPECT_EQ(client.FetchPageInfo(url, page, info), 429);
  EXPECT_EQ(info.retryAfter, 15s);

  dir.SetBlock(BlockMode::Redirect, 45s);
  // info still holds the 15 s of the previous answer, so the empty retryAfter below also proves
  // the reset between calls.
  EXPECT_EQ(client.FetchPageInfo(url, page, info), 302);
  EXPECT_TRUE(info.redirect);
  EXPECT_TRUE(info.location.starts_with(dir.BaseUrl() + "/login?from=")) << info.location;
  EXPECT_FALSE(info.retryAfter);

  dir.LiftBlock();
  EXPECT_EQ(client.FetchPageInfo(url, page, info), 1);
  EXPECT_EQ(info.status, 200);
  EXPECT_FALSE(info.redirect);
}

}  // namespace
