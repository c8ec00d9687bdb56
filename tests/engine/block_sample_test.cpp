// The block detector driving a plain one-thread crawl against the sample
// directory in each of its block modes, on a clock shared with the server
// (pauses move it; nothing waits in real time). The loop below is the shape
// the engine's workers follow: ask Before, fetch and read, report (contact
// pages through the hold queue), act on the verdict.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "core/search_request.h"
#include "engine/block_detector.h"
#include "engine/fetch_read.h"
#include "engine/hold_queue.h"
#include "scrape/parsers.h"
#include "tools/sample_directory.h"
#include "web/web_access.h"

namespace nalvex {
namespace {

using namespace std::chrono_literals;
using sample::BlockMode;

const sample::SearchKey kKey{"\xCA\xD6\xBB\xFA", "", ""};  // 手机

struct Crawl {
  std::vector<ContactRecord> stored;  // in the order they were released
  std::vector<BlockNotice> blocks;
  int resumed = 0;
  int failedReported = 0;
};

class BlockedCrawl : public ::testing::Test {
 protected:
  using TimePoint = std::chrono::steady_clock::time_point;
  TimePoint Now() const { return TimePoint{} + 1000h + std::chrono::milliseconds(offsetMs.load()); }

  void StartDirectory(const sample::Pushback& pushback) {
    sample::Options o;
    o.companiesPerSearch = 60;
    o.pushback = pushback;
    dir = std::make_unique<sample::SampleDirectory>(o);
    dir->SetClock([this] { return Now(); });
    ASSERT_TRUE(dir->Start());
  }

  // Waits as a worker would: the clock moves to the gate's time.
  void WaitOut(const Gate& g) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(g.until - Now());
    if (left.count() > 0) offsetMs += left.count();
  }

  Crawl Run() {
    Crawl crawl;
    BlockDetector detector(BlockPolicy{}, [this] { return Now(); });
    HoldQueue hold(detector);
    DUZI::CWebAccess pages(std::string(), 1, DUZI::kAccessDirect);
    const std::string base = dir->BaseUrl();
    const std::string host = dir->CompanyHost();
    SearchRequest request;
    request.keyword = kKey.keyword;
    auto note = [&](const std::optional<BlockNotice>& block, bool resumed) {
      if (block) crawl.blocks.push_back(*block);
      if (resumed) ++crawl.resumed;
    };

    // The result pages. The refinements and page counts come first, before
    // the directory has had enough (its limit leaves room for them).
    std::vector<std::string> refinements;
    EXPECT_EQ(ReadRefinements(pages, ResultPageUrl(base, request, 1), refinements), 1);
    if (refinements.empty()) refinements.emplace_back();
    std::deque<ListingEntry> queue;
    for (const std::string& refinement : refinements) {
      std::int32_t count = 0;
      EXPECT_EQ(ReadPageCount(pages, ResultPageUrl(base, request, 1, refinement), count), 1);
      for (std::int64_t n = 1; n <= count;) {
        const Gate g = detector.Before();
        if (g.kind == Gate::Wait) {
          WaitOut(g);
          continue;
        }
        std::vector<ListingEntry> entries;
        const FetchedPage page = FetchResultPage(pages, ResultPageUrl(base, request, n, refinement));
        if (page.ok()) ParseListingText(page.Text(), host, entries);
        const ResultVerdict v = detector.OnResultPage(page.fetchResult, page.info, static_cast<int>(entries.size()),
                                                      /*promised=*/true);
        note(v.block, v.resumed);
        if (v.revisit) continue;
        for (ListingEntry& e : entries) queue.push_back(std::move(e));
        ++n;
      }
    }

    // The contact pages.
    while (!queue.empty()) {
      const Gate g = detector.Before();
      if (g.kind == Gate::Wait) {
        WaitOut(g);
        continue;
      }
      const ListingEntry asQueued = queue.front();
      queue.pop_front();
      const ContactRead read = FetchContact(pages, asQueued);
      ContactVerdict v = hold.OnContactPage({HeldContact{asQueued, 0, read.fetchResult, read.record, read.labels, false},
                                             read.info});
      note(v.block, v.resumed);
      for (HeldContact& h : v.release) {
        if (h.record) {
          crawl.stored.push_back(*h.record);
        } else {
          ++crawl.failedReported;
        }
      }
      for (auto it = v.refetch.rbegin(); it != v.refetch.rend(); ++it) queue.push_front(it->entry);
    }
    EXPECT_EQ(hold.Held(), 0u);
    return crawl;
  }

  std::atomic<std::int64_t> offsetMs{0};
  std::unique_ptr<sample::SampleDirectory> dir;
};

TEST_F(BlockedCrawl, EachModeLosesNothingAndStoresNoRefusal) {
  struct Case {
    BlockMode mode;
    const char* name;
  };
  for (const Case& c : {Case{BlockMode::Login, "login"}, Case{BlockMode::Redirect, "redirect"},
                        Case{BlockMode::TooManyRequests, "429"}}) {
    SCOPED_TRACE(c.name);
    offsetMs = 0;
    StartDirectory({20, c.mode, 90});
    const Crawl crawl = Run();

    const sample::Counters served = dir->GetCounters();
    EXPECT_GT(served.blocks, 1u);
    EXPECT_GT(served.blockedAnswers, 0u);
    ASSERT_FALSE(crawl.blocks.empty());
    // After the blocks lift, exactly the ground truth, in order: no row
    // from a refused answer, none missing, none failed.
    EXPECT_EQ(crawl.stored, dir->ExpectedRecords(kKey));
    EXPECT_EQ(crawl.failedReported, 0);
    EXPECT_EQ(crawl.resumed, static_cast<int>(served.blocks));

    // The pauses: Retry-After when the directory gave one (the 90 s of a
    // fresh block), else a minute for the first block, then about as long
    // as the blocks last, with probes between: no pause more than half
    // over its 90 s, and all of them together no more than a quarter over
    // the blocks' 90 s each.
    std::chrono::seconds total{0};
    for (const BlockNotice& b : crawl.blocks) {
      total += b.pause;
      if (c.mode == BlockMode::TooManyRequests) {
        EXPECT_TRUE(b.fromRetryAfter);
        EXPECT_EQ(b.pause, 90s);
      } else {
        EXPECT_FALSE(b.fromRetryAfter);
        EXPECT_GE(b.pause, 15s);
        EXPECT_LE(b.pause, 135s);
      }
    }
    if (c.mode != BlockMode::TooManyRequests) {
      EXPECT_EQ(crawl.blocks.front().pause, 60s);
      EXPECT_LE(total, 113s * static_cast<int>(served.blocks));
    }
    dir.reset();
  }
}

TEST_F(BlockedCrawl, ADirectoryThatNeverBlocksGivesTodaysRequestsAndRecords) {
  StartDirectory({});
  const Crawl crawl = Run();
  EXPECT_TRUE(crawl.blocks.empty());
  EXPECT_EQ(crawl.stored, dir->ExpectedRecords(kKey));
  const sample::Counters served = dir->GetCounters();
  EXPECT_EQ(served.blocks, 0u);
  // One request per contact page, and per result page plus the first
  // page's refinement and page-count reads: nothing fetched twice.
  EXPECT_EQ(served.contactPages, dir->ExpectedEntries(kKey).size());
  EXPECT_EQ(offsetMs.load(), 0);
}

}  // namespace
}  // namespace nalvex
