// The fault switches of the sample directory, and stopping with connections
// that are held open.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/gbk.h"
#include "tests/tools/http_client.h"
#include "tools/sample_directory.h"

namespace nalvex::sample {
namespace {

using namespace nalvex::gbk_literals;
using namespace std::chrono_literals;
using testing::Post;
using testing::Reply;
using testing::TargetOf;

const SearchKey kKey{"\xCA\xD6\xBB\xFA", "", ""};  // 手机

// Each test gets a directory of its own, so the request counts it waits for start afresh and it
// may stop the server.
class SampleFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Start());
    entries_ = dir_.ExpectedEntries(kKey);
    // One contact page of each layout, and a result page.
    for (int kind = 0; kind < 3; ++kind)
      for (const ListingEntry& e : entries_)
        if (e.kind == kind) {
          // Outer loop by kind, first match taken: contacts_[kind] is a page of that layout.
          contacts_.push_back(TargetOf(e.contactUrl));
          break;
        }
    // The tests index contacts_[0] to contacts_[2], so a layout without a company must end the
    // setup here.
    ASSERT_EQ(contacts_.size(), 3u);
    result_ = TargetOf(dir_.SearchUrl(kKey, 1));
  }
  // The setter works on a default Faults, so each call replaces all earlier switches, and an empty
  // lambda turns every fault off.
  void Switch(void (*set)(Faults&)) {
    Faults f;
    set(f);
    dir_.SetFaults(f);
  }
  Reply Get(const std::string& target) { return Post(dir_.Port(), target); }
  // The page as it is without faults, taken straight from Answer; the switches in force are put
  // back afterwards, so a test can call this in the middle of a fault.
  std::string Normal(const std::string& target) {
    Faults keep = dir_.GetFaults();
    dir_.SetFaults({});
    std::string body = dir_.Answer(target).body;
    dir_.SetFaults(keep);
    return body;
  }

  SampleDirectory dir_;
  std::vector<ListingEntry> entries_;
  std::vector<std::string> contacts_;
  std::string result_;
};

TEST_F(SampleFaults, ContactErrorsHitAStableShareOfCompanies) {
  Switch([](Faults& f) { f.contactErrorShare = 0.3; });
  std::vector<bool> fails;
  int failing = 0, notFound = 0, serverError = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    fails.push_back(dir_.ContactPageFails(entries_[i].contactUrl));
    failing += fails.back();
    // Every company has its verdict recorded for the comparison with the larger share below, but
    // only the first 120 pages are fetched.
    if (i >= 120) continue;  // serve a good part of them
    Reply r = Get(TargetOf(entries_[i].contactUrl));
    if (!fails.back()) {
      EXPECT_EQ(r.status, 200);
    } else if (r.status == 404) {
      ++notFound;
    } else {
      EXPECT_EQ(r.status, 500);
      ++serverError;
    }
    // Error pages must be valid GBK as well, not just the normal ones.
    EXPECT_TRUE(gbk::IsValidGbk(r.body));
  }
  // Any count from 46 to 134 passes: the test checks the rough share, not an exact number.
  EXPECT_GT(failing, 45);
  EXPECT_LT(failing, 135);
  EXPECT_GT(notFound, 0);
  EXPECT_GT(serverError, 0);
  // Only failures that were served count; asking ContactPageFails about the remaining companies
  // must not raise the counter.
  EXPECT_EQ(dir_.GetCounters().contactErrors, static_cast<std::uint64_t>(notFound + serverError));
  EXPECT_EQ(Get(result_).status, 200);  // result pages are not touched

  // A larger share keeps the failures of a smaller one.
  Switch([](Faults& f) { f.contactErrorShare = 0.6; });
  int more = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const bool now = dir_.ContactPageFails(entries_[i].contactUrl);
    if (fails[i]) {
      EXPECT_TRUE(now);
    }
    more += now;
  }
  // Strictly more, so the larger share must add companies besides keeping the earlier ones.
  EXPECT_GT(more, failing);
  Switch([](Faults& f) { f.contactErrorShare = 1; });
  for (const std::string& c : contacts_) EXPECT_NE(Get(c).status, 200);
  Switch([](Faults&) {});
  for (const std::string& c : contacts_) EXPECT_EQ(Get(c).status, 200);
}

TEST_F(SampleFaults, DelayHoldsEveryAnswerAndStopCutsItShort) {
  Switch([](Faults& f) { f.delayMs = 300; });
  const auto start = std::chrono::steady_clock::now();
  Reply r = Get("/fault/empty");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(r.status, 200);

  Switch([](Faults& f) { f.delayMs = 3600000; });
  // The request waits on a thread of its own, so that this one is free to call Stop during the
  // hour-long delay.
  auto pending = std::async(std::launch::async, [&] { return Get(result_); });
  while (dir_.GetCounters().requests < 2) std::this_thread::sleep_for(5ms);
  // A count of 2 means the server has read this request after the one for /fault/empty, so Stop
  // meets an answer being delayed, not a request still on its way.
  dir_.Stop();
  Reply cut = pending.get();
  // The connection was made but closed without a single byte, not even a status line.
  EXPECT_TRUE(cut.connected);
  EXPECT_TRUE(cut.raw.empty());
}

TEST_F(SampleFaults, DropMidBodyCutsResultAndContactPages) {
  Switch([](Faults& f) { f.dropMidBody = true; });
  for (const std::string& target : {result_, contacts_[0], contacts_[1], contacts_[2]}) {
    SCOPED_TRACE(target);
    const std::string normal = Normal(target);
    Reply r = Get(target);
    EXPECT_EQ(r.status, 200);
    // The header announces the whole page while only half arrives: for 1001 bytes it says 1001 and
    // the body holds the first 500.
    EXPECT_EQ(r.headers["content-length"], std::to_string(normal.size()));
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.body, normal.substr(0, normal.size() / 2));
  }
  // The status route is neither a result nor a contact page, so it arrives whole under the same
  // switch.
  Reply other = Get("/fault/status/200");
  EXPECT_FALSE(other.truncated);
  EXPECT_EQ(other.body, "status 200\n");
}

TEST_F(SampleFaults, NulInBodyKeepsThePageBeforeIt) {
  Switch([](Faults& f) { f.nulInBody = true; });
  for (const std::string& target : {result_, contacts_[0], contacts_[1], contacts_[2]}) {
    SCOPED_TRACE(target);
    Reply r = Get(target);
    EXPECT_EQ(r.status, 200);
    const std::size_t nul = r.body.find('\0');
    ASSERT_NE(nul, std::string::npos);
    // The whole normal page comes before the NUL, so a reader that stops there loses nothing.
    EXPECT_EQ(r.body.substr(0, nul), Normal(target));
    EXPECT_TRUE(gbk::IsValidGbk(r.body));
  }
  // Behind the NUL stands markup that would add a company.
  Reply r = Get(result_);
  // The search starts at the NUL, so listings in the normal page before it cannot satisfy the
  // check.
  EXPECT_NE(r.body.find("class=\"l\">", r.body.find('\0')), std::string::npos);
}

TEST_F(SampleFaults, OversizedResultPages) {
  Switch([](Faults& f) { f.oversizedPages = true; });
  Reply r = Get(result_);
  EXPECT_EQ(r.status, 200);
  // 20 shifted left by 20 is 20,971,520 bytes, or 20 MiB.
  ASSERT_EQ(r.body.size(), 20u << 20);
  EXPECT_FALSE(r.truncated);
  const std::string normal = Normal(result_);
  // The padding sits just before the last closing body tag, so this offset splits the normal page
  // into the part before the padding and the tail after it.
  const std::size_t body = normal.rfind("</body>");
  EXPECT_EQ(r.body.substr(0, body), normal.substr(0, body));
  EXPECT_EQ(r.body.substr(r.body.size() - (normal.size() - body)), normal.substr(body));
  // Nothing but spaces and newlines lies between the two parts. With a normal page of 1000 bytes
  // and the tag at 980, the tail of 20 bytes must begin at 20,971,500.
  EXPECT_EQ(r.body.find_first_not_of(" \n", body), r.body.size() - (normal.size() - body));
  EXPECT_EQ(Get(contacts_[0]).body, Normal(contacts_[0]));
}

// The pages still answer 200 in valid GBK; only the strings listed here must be gone, so a reader
// gets a page that looks sound but yields no match.
TEST_F(SampleFaults, MissingMarkers) {
  Switch([](Faults& f) { f.missingMarkers = true; });
  Reply r = Get(result_);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(gbk::IsValidGbk(r.body));
  for (std::string_view marker :
       {"class=\"total-page\">共<b>"_gbk, "<div class=\"sc-item-list\">"_gbk, "<li class=\"c-op\">"_gbk,
        "class=\"l\">"_gbk, "class=\"gray s_14 pd_2h\">"_gbk, "联系方式</a>"_gbk, "class=\"address\">"_gbk,
        "class=\"type\">"_gbk})
    EXPECT_EQ(r.body.find(marker), std::string::npos) << gbk::GbkToUtf8(marker);
  for (const std::string& target : contacts_) {
    Reply c = Get(target);
    EXPECT_EQ(c.status, 200);
    std::string text = c.body;
    // Each &nbsp; is six characters; taking them out first means a marker merely broken up by them
    // would still be found and fail the test.
    for (std::size_t at; (at = text.find("&nbsp;")) != std::string::npos;) text.erase(at, 6);
    for (std::string_view marker : {"<dt>联系人：</dt>"_gbk, "website_menu_contact')\">"_gbk, "<li >"_gbk,
                                    "class=\"uol\" target=\"_blank\">"_gbk, "class=\"role\">"_gbk,
                                    "<span class=\"c\">"_gbk, "电话："_gbk, "传真："_gbk, "地址："_gbk})
      EXPECT_EQ(text.find(marker), std::string::npos) << target << " " << gbk::GbkToUtf8(marker);
  }
}

// Waits until the server has read n requests in all.
void AwaitRequests(const SampleDirectory& dir, std::uint64_t n) {
  while (dir.GetCounters().requests < n) std::this_thread::sleep_for(5ms);
}

TEST_F(SampleFaults, SilentNeverAnswers) {
  Switch([](Faults& f) { f.silent = true; });
  // The socket is driven by hand so that the same connection can be read twice, once while held
  // and once after the switch.
  int fd = testing::Connect(dir_.Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testing::SendAll(fd, testing::ProgramRequest(dir_.Port(), result_)));
  AwaitRequests(dir_, 1);
  Reply held;
  testing::ReadAll(fd, held, 300ms);
  // Timing out with nothing read shows that the connection is still open; a closed one would end
  // the read without a timeout.
  EXPECT_TRUE(held.timedOut);
  EXPECT_TRUE(held.raw.empty());
  // Switching the fault off closes the held connection unanswered.
  Switch([](Faults&) {});
  Reply closed;
  // The 60 seconds are only an upper limit, since the read ends as soon as the server closes.
  testing::ReadAll(fd, closed, 60s);
  testing::Close(fd);
  EXPECT_FALSE(closed.timedOut);
  EXPECT_TRUE(closed.raw.empty());
  EXPECT_EQ(Get(result_).status, 200);

  // Stop closes a held connection unanswered too.
  Switch([](Faults& f) { f.silent = true; });
  fd = testing::Connect(dir_.Port());
  ASSERT_TRUE(testing::SendAll(fd, testing::ProgramRequest(dir_.Port(), result_)));
  // The third request in all: the first silent one, the Get answered with 200, and this one.
  AwaitRequests(dir_, 3);
  dir_.Stop();
  Reply stopped;
  testing::ReadAll(fd, stopped, 60s);
  testing::Close(fd);
  EXPECT_FALSE(stopped.timedOut);
  EXPECT_TRUE(stopped.raw.empty());
}

// The silent route holds its connection until Stop; clients that give up
// release the server's workers; Stop returns promptly with a silent and an
// idle keep-alive connection open.
TEST_F(SampleFaults, SilentRouteAndPromptStop) {
  const int port = dir_.Port();
  // More abandoned silent requests than the server has workers.
  for (int i = 0; i < 24; ++i) {
    int fd = testing::Connect(port);
    ASSERT_TRUE(testing::SendAll(fd, testing::ProgramRequest(port, "/fault/silent")));
    testing::Close(fd);
  }
  EXPECT_EQ(Get(result_).status, 200);

  int silent = testing::Connect(port);
  ASSERT_TRUE(testing::SendAll(silent, testing::ProgramRequest(port, "/fault/silent")));
  int idle = testing::Connect(port);
  // HTTP/1.1 keeps a connection open unless told otherwise, and this request has no Connection
  // header.
  ASSERT_TRUE(testing::SendAll(idle, "GET /fault/empty HTTP/1.1\r\nHost: x\r\n\r\n"));
  Reply first;
  testing::ReadUntil(idle, first, "\r\n\r\n", 60s);  // answered (an empty body), then kept open
  EXPECT_NE(first.raw.find("200 OK"), std::string::npos);
  EXPECT_NE(first.raw.find("Content-Length: 0"), std::string::npos);
  // 24 abandoned requests, the Get of the result page, the silent one and the idle one make 27.
  AwaitRequests(dir_, 24 + 1 + 2);  // the silent one is held now

  const auto start = std::chrono::steady_clock::now();
  dir_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  Reply a, b;
  testing::ReadAll(silent, a, 60s);
  testing::ReadAll(idle, b, 60s);
  testing::Close(silent);
  testing::Close(idle);
  EXPECT_TRUE(a.raw.empty());
  EXPECT_FALSE(a.timedOut);
  // The idle connection's answer was already read into first, so here only its closing matters.
  EXPECT_FALSE(b.timedOut);
}

}  // namespace
}  // namespace nalvex::sample
