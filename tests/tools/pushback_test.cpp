// The sample directory pushing back (blocks in each mode, the sliding
// minute, lifting), the per-path counts, and the drip and endless routes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/gbk.h"
#include "tests/tools/http_client.h"
#include "tools/directory_model.h"
#include "tools/sample_directory.h"

namespace nalvex::sample {
namespace {

using namespace nalvex::gbk_literals;
using namespace std::chrono_literals;
using testing::Post;
using testing::Reply;
using testing::TargetOf;

const SearchKey kKey{"\xCA\xD6\xBB\xFA", "", ""};  // 手机

// Every marker the program reads on result and contact pages.
const std::vector<std::string_view>& Markers() {
  static const std::vector<std::string_view> m = {
      "class=\"total-page\">共<b>"_gbk,
      "<div class=\"sc-item-list\">"_gbk,
      "<li class=\"c-op\">"_gbk,
      "class=\"l\">"_gbk,
      "class=\"gray s_14 pd_2h\">"_gbk,
      "联系方式</a>"_gbk,
      "class=\"address\">"_gbk,
      "class=\"type\">"_gbk,
      "<dt>联系人：</dt>"_gbk,
      "website_menu_contact"_gbk,
      "<li >"_gbk,
      "class=\"uol\""_gbk,
      "class=\"role\">"_gbk,
      "<span class=\"c\">"_gbk,
      "先生"_gbk,
      "女士"_gbk,
      "（"_gbk,
      "："_gbk,
  };
  return m;
}

::testing::AssertionResult NoMarkers(const std::string& body) {
  for (std::string_view marker : Markers())
    if (body.find(marker) != std::string::npos)
      return ::testing::AssertionFailure() << "holds " << gbk::GbkToUtf8(marker);
  return ::testing::AssertionSuccess();
}

class SamplePushback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Start());
    entries_ = dir_.ExpectedEntries(kKey);
    result_ = TargetOf(dir_.SearchUrl(kKey, 1));
    for (int i = 0; i < 3; ++i)
      contacts_.push_back(TargetOf(entries_[static_cast<std::size_t>(i)].contactUrl));
    for (const ListingEntry& e : entries_)
      if (const std::string t = TargetOf(e.contactUrl); t.rfind("/site/", 0) == 0) {
        home_ = t.substr(0, t.rfind('/') + 1);
        break;
      }
    ASSERT_FALSE(home_.empty());
  }
  Reply Get(const std::string& target) { return Post(dir_.Port(), target); }

  SampleDirectory dir_;
  std::vector<ListingEntry> entries_;
  std::string result_;
  std::vector<std::string> contacts_;
  std::string home_;  // a company site's home page
};

struct ModeCase {
  BlockMode mode;
  int status;
};

TEST_F(SamplePushback, EachModeRefusesResultAndContactPagesUntilTheBlockEnds) {
  for (const ModeCase& c : {ModeCase{BlockMode::Login, 200}, ModeCase{BlockMode::Redirect, 302},
                            ModeCase{BlockMode::TooManyRequests, 429}}) {
    SCOPED_TRACE(c.status);
    dir_.LiftBlock();
    dir_.ResetCounters();
    dir_.SetPushback({3, c.mode, 30});
    // The first three pages within the minute are answered.
    for (const std::string& target : {result_, contacts_[0], contacts_[1]}) {
      Reply r = Get(target);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, dir_.Answer(target).body);
    }
    EXPECT_FALSE(dir_.Blocked());

    // The fourth starts a block; result and contact pages are refused.
    for (const std::string& target : {contacts_[2], result_, contacts_[0]}) {
      Reply r = Get(target);
      EXPECT_EQ(r.status, c.status) << target;
      EXPECT_NE(r.body, dir_.Answer(target).body);
      EXPECT_TRUE(NoMarkers(r.body)) << target;
      EXPECT_TRUE(gbk::IsValidGbk(r.body));
      if (c.mode == BlockMode::Redirect) {
        EXPECT_EQ(r.headers["location"], dir_.BaseUrl() + "/login?from=" + UrlEncodeStrict(target));
      } else {
        EXPECT_EQ(r.headers.count("location"), 0u);
        EXPECT_EQ(r.headers["content-type"], "text/html; charset=gbk");
      }
      EXPECT_EQ(r.headers.count("retry-after"), c.mode == BlockMode::TooManyRequests ? 1u : 0u);
    }
    EXPECT_TRUE(dir_.Blocked());
    // Where the redirect leads, and the routes that are never refused.
    Reply login = Get("/login?from=x");
    EXPECT_EQ(login.status, 200);
    EXPECT_TRUE(NoMarkers(login.body));
    EXPECT_EQ(Get("/fault/status/200").status, 200);
    EXPECT_EQ(Get("/echo").status, 200);
    EXPECT_EQ(Get(home_).status, 200);

    // Retry-After counts down with the server's clock, rounded up.
    dir_.AdvanceClock(10s);
    Reply r = Get(result_);
    EXPECT_EQ(r.status, c.status);
    if (c.mode == BlockMode::TooManyRequests) {
      EXPECT_EQ(r.headers["retry-after"], "20");
    }
    dir_.AdvanceClock(10500ms);
    r = Get(result_);
    if (c.mode == BlockMode::TooManyRequests) {
      EXPECT_EQ(r.headers["retry-after"], "10");
    }
    EXPECT_LE(dir_.BlockLeft(), 9500ms);
    EXPECT_GT(dir_.BlockLeft(), 9000ms);

    // When it is over the pages come back.
    dir_.AdvanceClock(9500ms);
    EXPECT_FALSE(dir_.Blocked());
    r = Get(contacts_[2]);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, dir_.Answer(contacts_[2]).body);

    const Counters n = dir_.GetCounters();
    EXPECT_EQ(n.blockedAnswers, 5u);
    EXPECT_EQ(n.blocks, 1u);
    EXPECT_EQ(n.resultPages + n.contactPages, 4u);  // refused pages are counted only as refused
  }
}

TEST_F(SamplePushback, TheMinuteSlidesAndABlockStartsItAfresh) {
  dir_.SetPushback({3, BlockMode::TooManyRequests, 5});
  EXPECT_EQ(Get(result_).status, 200);
  EXPECT_EQ(Get(contacts_[0]).status, 200);
  dir_.AdvanceClock(61s);  // those two fall out of the minute
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(contacts_[1]).status, 200);
  Reply refused = Get(result_);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.headers["retry-after"], "5");
  // Refused requests do not count: after the block three are answered again.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Get(result_).status, 429);
  dir_.AdvanceClock(5s);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(result_).status, 200);
  EXPECT_EQ(Get(result_).status, 429);
  EXPECT_EQ(dir_.GetCounters().blocks, 2u);
  // Fault routes neither count nor get refused.
  dir_.LiftBlock();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Get("/fault/empty").status, 200);
  EXPECT_FALSE(dir_.Blocked());
}

TEST_F(SamplePushback, BlocksStartAndLiftAtWillOnAnInjectedClock) {
  // Without blockAfter the server never blocks by itself.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Get(contacts_[i % 3]).status, 200);

  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  dir_.SetClock([now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); });
  dir_.SetBlock(BlockMode::TooManyRequests, 1h);
  EXPECT_EQ(Get(result_).headers["retry-after"], "3600");
  *now += 3599;
  EXPECT_EQ(Get(result_).headers["retry-after"], "1");
  dir_.LiftBlock();
  EXPECT_EQ(Get(result_).status, 200);
  dir_.SetBlock(BlockMode::Redirect, 10s);
  EXPECT_EQ(Get(contacts_[0]).status, 302);
  *now += 10;
  EXPECT_EQ(Get(contacts_[0]).status, 200);
  EXPECT_EQ(dir_.GetCounters().blocks, 2u);
}

// A block changes what is sent, never the truth or Answer.
TEST_F(SamplePushback, GroundTruthIsTheSameUnderABlock) {
  const std::vector<ContactRecord> records = dir_.ExpectedRecords(kKey);
  const std::string page = dir_.Answer(result_).body;
  dir_.SetBlock(BlockMode::Login, 1h);
  EXPECT_EQ(dir_.ExpectedEntries(kKey), entries_);
  EXPECT_EQ(dir_.ExpectedRecords(kKey), records);
  EXPECT_EQ(dir_.Answer(result_).body, page);
  Reply r = Get(result_);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body, page);
  EXPECT_EQ(dir_.CountFor(result_), 0u);
}

TEST_F(SamplePushback, PathCountsCountPagesAnsweredWithTheirPage) {
  EXPECT_EQ(Get(result_).status, 200);
  EXPECT_EQ(Get(result_).status, 200);
  EXPECT_EQ(Get(contacts_[0]).status, 200);
  Get("/fault/status/200");
  Get("/company/k-_p-1_isCreditFlag-false_pageSize-40_n-y.html");  // 404
  EXPECT_EQ(dir_.CountFor(result_), 2u);
  EXPECT_EQ(dir_.CountFor(dir_.SearchUrl(kKey, 1)), 2u);  // an absolute URL
  EXPECT_EQ(dir_.CountFor(entries_[0].contactUrl), 1u);
  EXPECT_EQ(dir_.CountFor(contacts_[0] + "?x=1"), 1u);
  EXPECT_EQ(dir_.CountFor(contacts_[1]), 0u);
  const std::map<std::string, std::uint64_t> first = dir_.PathCounts();
  EXPECT_EQ(first.size(), 2u);

  // Failing contact pages and refused pages are not counted.
  Faults f;
  f.contactErrorShare = 1;
  dir_.SetFaults(f);
  EXPECT_NE(Get(contacts_[1]).status, 200);
  dir_.SetFaults({});
  dir_.SetBlock(BlockMode::Login, 1h);
  Get(contacts_[2]);
  dir_.LiftBlock();
  EXPECT_EQ(dir_.PathCounts(), first);

  // Counted from many threads at once.
  dir_.ResetCounters();
  EXPECT_TRUE(dir_.PathCounts().empty());
  std::vector<std::future<void>> workers;
  for (int t = 0; t < 4; ++t)
    workers.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 10; ++i) Get(contacts_[static_cast<std::size_t>(i % 3)]);
    }));
  for (auto& w : workers) w.get();
  EXPECT_EQ(dir_.CountFor(contacts_[0]) + dir_.CountFor(contacts_[1]) + dir_.CountFor(contacts_[2]), 40u);
  Get(home_);
  EXPECT_EQ(dir_.CountFor(home_), 1u);
}

// ---- Drip and endless ----

TEST_F(SamplePushback, DripSendsAtItsRate) {
  const auto start = std::chrono::steady_clock::now();
  Reply r = Get("/fault/drip?bps=100&bytes=50");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.headers["content-length"], "50");
  EXPECT_EQ(r.body, "000000000000000\n000000000000016\n000000000000032\n00");
  EXPECT_GE(took, 300ms);  // 50 bytes at 100 per second

  // Without a size it never ends: a client reads what came and leaves.
  int fd = testing::Connect(dir_.Port());
  ASSERT_TRUE(testing::SendAll(fd, testing::ProgramRequest(dir_.Port(), "/fault/drip?bps=1")));
  Reply open;
  testing::ReadAll(fd, open, 500ms);  // a byte a second: the first comes, then a pause
  testing::Close(fd);
  EXPECT_TRUE(open.timedOut);
  testing::Parse(open);
  EXPECT_EQ(open.status, 200);
  EXPECT_EQ(open.headers["transfer-encoding"], "chunked");
  EXPECT_LT(open.body.size(), 20u);
}

TEST_F(SamplePushback, ClientsThatLeaveADripReleaseTheServer) {
  // More abandoned one-byte-a-second drips than the server has workers.
  for (int i = 0; i < 24; ++i) {
    int fd = testing::Connect(dir_.Port());
    ASSERT_TRUE(testing::SendAll(fd, testing::ProgramRequest(dir_.Port(), "/fault/drip?bps=1")));
    Reply first;
    testing::ReadUntil(fd, first, "\r\n\r\n", 60s);
    testing::Close(fd);
  }
  Reply r = testing::Exchange(dir_.Port(), testing::ProgramRequest(dir_.Port(), result_), 30s);
  EXPECT_EQ(r.status, 200);
}

TEST_F(SamplePushback, EndlessNeverEndsAndStopCutsIt) {
  int fd = testing::Connect(dir_.Port());
  ASSERT_TRUE(testing::SendAll(fd, testing::ProgramRequest(dir_.Port(), "/fault/endless")));
  Reply r;
  // Well past anything a page could be, in a bounded read.
  char buf[65536];
  while (r.raw.size() < (8u << 20)) {
    const long n = nalvex::platform::net::Receive(fd, buf, sizeof buf);
    ASSERT_GT(n, 0);
    r.raw.append(buf, static_cast<std::size_t>(n));
  }
  testing::Parse(r);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
  EXPECT_NE(r.body.find("000000000000016\n"), std::string::npos);
  testing::Close(fd);
  EXPECT_EQ(Get(result_).status, 200);

  // Stop returns promptly with an endless and a dripping answer under way.
  int endless = testing::Connect(dir_.Port());
  ASSERT_TRUE(testing::SendAll(endless, testing::ProgramRequest(dir_.Port(), "/fault/endless")));
  int drip = testing::Connect(dir_.Port());
  ASSERT_TRUE(testing::SendAll(drip, testing::ProgramRequest(dir_.Port(), "/fault/drip?bps=1")));
  Reply head;
  testing::ReadUntil(drip, head, "\r\n\r\n", 60s);
  const auto start = std::chrono::steady_clock::now();
  dir_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  Reply rest;
  testing::ReadAll(drip, rest, 60s);
  EXPECT_FALSE(rest.timedOut);
  testing::Close(drip);
  testing::Close(endless);
}

TEST_F(SamplePushback, DripFaultSlowsResultAndContactPages) {
  const std::string normal = dir_.Answer(contacts_[0]).body;
  Faults f;
  f.dripBytesPerSecond = static_cast<int>(normal.size()) * 4;  // about a quarter of a second
  dir_.SetFaults(f);
  const auto start = std::chrono::steady_clock::now();
  Reply r = Get(contacts_[0]);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-length"], std::to_string(normal.size()));
  EXPECT_EQ(r.body, normal);
  EXPECT_EQ(dir_.CountFor(contacts_[0]), 1u);

  f.dropMidBody = true;
  dir_.SetFaults(f);
  r = Get(contacts_[0]);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.body, normal.substr(0, normal.size() / 2));
  EXPECT_EQ(Get("/fault/status/200").body, "status 200\n");  // other routes are not dripped
}

}  // namespace
}  // namespace nalvex::sample
