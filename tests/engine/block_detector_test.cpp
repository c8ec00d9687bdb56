// The block detector with the harvester's hold queue: runs of contact pages,
// result pages, the pauses and the probe, all on an injected clock.
#include "engine/block_detector.h"

#include <optional>

#include <gtest/gtest.h>

#include "engine/hold_queue.h"
#include "platform/environment.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace nalvex {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// One page's outcome in a table: G good record, E empty record, N page
// without its contact block (kFetchOk, no record), F failed fetch (404),
// L empty record from a page without its contact labels (a login page),
// X 500, O 403, R redirect (302), T 429 with Retry-After 30, U 503 without
// one, A aborted; f, x and n: F, X and N of a company whose page failed
// before in the job.
struct Fixture {
  TimePoint clock = TimePoint{} + 1000h;
  BlockPolicy policy;
  BlockDetector detector{policy, [this] { return clock; }};
  std::optional<HoldQueue> hold{std::in_place, detector};
  int serial = 0;

  // A contact page to the hold queue, as the harvester reports it.
  ContactVerdict Page(const ListingEntry& e, int result, const FetchInfo& info, const ContactRecord* r,
                      std::int64_t tag = 0, std::uint64_t epoch = UINT64_MAX, bool labels = true,
                      bool failedBefore = false) {
    return PageTo(*hold, e, result, info, r, tag, epoch, labels, failedBefore);
  }
  static ContactVerdict PageTo(HoldQueue& q, const ListingEntry& e, int result, const FetchInfo& info,
                               const ContactRecord* r, std::int64_t tag = 0, std::uint64_t epoch = UINT64_MAX,
                               bool labels = true, bool failedBefore = false) {
    HeldContact page{e, tag, result, r ? std::optional<ContactRecord>(*r) : std::nullopt, labels, failedBefore};
    return q.OnContactPage({page, info, epoch});
  }
  // A new search: the detector forgets its blocks, the harvester starts a
  // new queue.
  void NewSearch() {
    detector.Reset();
    hold.emplace(detector);
  }

  ListingEntry Entry() {
    ListingEntry e;
    e.company = "c" + std::to_string(++serial);
    e.contactUrl = "http://h/" + e.company;
    return e;
  }

  // tag: the entry's id in the job (0: none, as the check page's). A page
  // fed again under its tag is the same entry fetched once more.
  ContactVerdict Feed(char kind, ListingEntry* fed = nullptr, std::int64_t tag = 0) {
    ListingEntry e = Entry();
    if (tag != 0) {
      e.company = "t" + std::to_string(tag);
      e.contactUrl = "http://h/" + e.company;
    }
    if (fed) *fed = e;
    ContactRecord r;
    r.company = e.company;
    FetchInfo info;
    switch (kind) {
      case 'G':
        r.mobile = "13900000000";
        info.status = 200;
        return Page(e, kFetchOk, info, &r, tag);
      case 'E':
        r.job = "经理";  // not one of the fields that count
        info.status = 200;
        return Page(e, kFetchOk, info, &r, tag);
      case 'N':
        info.status = 200;
        return Page(e, kFetchOk, info, nullptr, tag);
      case 'F':
        info.status = 404;
        return Page(e, 404, info, nullptr, tag);
      case 'L':
        info.status = 200;
        return Page(e, kFetchOk, info, &r, tag, UINT64_MAX, false);
      case 'X':
        info.status = 500;
        return Page(e, 500, info, nullptr, tag);
      case 'O':
        info.status = 403;
        return Page(e, 403, info, nullptr, tag);
      case 'R':
        info.status = 302;
        info.redirect = true;
        return Page(e, 302, info, nullptr, tag);
      case 'T':
        info.status = 429;
        info.retryAfter = 30s;
        return Page(e, 429, info, nullptr, tag);
      case 'U':
        info.status = 503;
        return Page(e, 503, info, nullptr, tag);
      case 'A':
        return Page(e, kFetchAborted, info, nullptr, tag);
      case 'f':
        info.status = 404;
        return Page(e, 404, info, nullptr, tag, UINT64_MAX, true, true);
      case 'x':
        info.status = 500;
        return Page(e, 500, info, nullptr, tag, UINT64_MAX, true, true);
      case 'n':
        info.status = 200;
        return Page(e, kFetchOk, info, nullptr, tag, UINT64_MAX, true, true);
    }
    ADD_FAILURE() << kind;
    return {};
  }
};

std::vector<std::string> Companies(const std::vector<HeldContact>& held) {
  std::vector<std::string> out;
  for (const HeldContact& h : held) out.push_back(h.entry.company);
  return out;
}

TEST(BlockDetector, ContactRuns) {
  struct Case {
    const char* pages;
    int blockAt;                // 1-based page that declares the block; 0: none
    std::size_t heldAtEnd;      // outcomes still held after the last page
    std::size_t releasedTotal;  // outcomes released over the whole sequence
  };
  const Case cases[] = {
      // Genuinely empty companies: a run shorter than 8 never blocks, and a
      // good page releases it ahead of itself.
      {"EEEEEEEG", 0, 0, 8},
      {"NFEEFNEG", 0, 0, 8},
      {"EEEEEEEGEEEEEEEG", 0, 0, 16},
      {"GEEEEEEE", 0, 7, 1},
      // The eighth in a row is a block, whatever mix of failed and empty.
      {"EEEEEEEE", 8, 0, 0},
      {"GNFEEFNER", 9, 0, 1},
      // A redirect on a contact page only counts in the run.
      {"RRRG", 0, 0, 4},
      // 429 and 503 block at once, taking the run with them.
      {"EET", 3, 0, 0},
      {"GU", 2, 0, 1},
      // Aborted fetches say nothing: they neither extend nor break a run.
      {"EEEEEEEAAE", 10, 0, 0},
      {"EAG", 0, 0, 2},
      // A page that failed before in the job failing again is no news: it
      // is released at once, or held in order without counting toward the
      // run; one that now looks refused counts as any other.
      {"ffxffxffxf", 0, 0, 10},
      {"EEEfxfxfEEEEG", 0, 0, 13},
      {"EEEEfxfEEEE", 11, 0, 0},
      {"nnnnnnnn", 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    Fixture f;
    int blockAt = 0;
    std::size_t released = 0;
    std::vector<std::string> fedSinceGood;  // entries of the open run
    for (int i = 0; c.pages[i] != '\0'; ++i) {
      ListingEntry e;
      const ContactVerdict v = f.Feed(c.pages[i], &e);
      released += v.release.size();
      if (c.pages[i] != 'A') fedSinceGood.push_back(e.company);
      if (!v.release.empty()) {
        // In order: the held run, then this page.
        EXPECT_EQ(Companies(v.release), fedSinceGood);
        fedSinceGood.clear();
      }
      if (v.block) {
        EXPECT_EQ(blockAt, 0) << "a second block";
        blockAt = i + 1;
        EXPECT_EQ(Companies(v.refetch), fedSinceGood);
        EXPECT_TRUE(v.release.empty());
        fedSinceGood.clear();
      } else {
        EXPECT_TRUE(v.refetch.empty());
      }
    }
    EXPECT_EQ(blockAt, c.blockAt);
    EXPECT_EQ(f.hold->Held(), c.heldAtEnd);
    EXPECT_EQ(released, c.releasedTotal);
  }
}

TEST(BlockDetector, ReleasedOutcomesKeepRecordsAndFailures) {
  Fixture f;
  f.Feed('E');
  f.Feed('F');
  const ContactVerdict v = f.Feed('G');
  ASSERT_EQ(v.release.size(), 3u);
  ASSERT_TRUE(v.release[0].record);
  EXPECT_EQ(v.release[0].record->job, "经理");
  EXPECT_EQ(v.release[1].fetchResult, 404);
  EXPECT_FALSE(v.release[1].record);
  ASSERT_TRUE(v.release[2].record);
  EXPECT_EQ(v.release[2].record->mobile, "13900000000");
}

TEST(BlockDetector, TagsTravelWithTheirEntries) {
  Fixture f;
  const FetchInfo ok{200, std::nullopt, false, ""};
  ContactRecord empty;
  for (std::int64_t tag = 1; tag <= 7; ++tag)
    f.Page(f.Entry(), kFetchOk, ok, &empty, tag * 10);
  const ContactVerdict v =
      f.Page(f.Entry(), 429, {429, std::nullopt, false, ""}, nullptr, 80);
  ASSERT_EQ(v.refetch.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(v.refetch[i].tag, static_cast<std::int64_t>(i + 1) * 10);
  EXPECT_EQ(v.refetch[7].fetchResult, 429);
}

TEST(BlockDetector, RunLengthIsASetting) {
  Fixture f;
  f.policy.contactRun = 3;
  BlockDetector d(f.policy, [&f] { return f.clock; });
  HoldQueue q(d);
  ContactRecord empty;
  FetchInfo ok{200, std::nullopt, false, ""};
  EXPECT_FALSE(Fixture::PageTo(q, f.Entry(), kFetchOk, ok, &empty).block);
  EXPECT_FALSE(Fixture::PageTo(q, f.Entry(), kFetchOk, ok, &empty).block);
  const ContactVerdict v = Fixture::PageTo(q, f.Entry(), kFetchOk, ok, &empty);
  ASSERT_TRUE(v.block);
  EXPECT_EQ(v.block->reason, BlockReason::ContactRun);
  EXPECT_EQ(v.refetch.size(), 3u);
}

TEST(BlockDetector, ResultPages) {
  struct Case {
    const char* name;
    int fetchResult;
    FetchInfo info;
    int entries;
    bool promised;
    std::optional<BlockReason> reason;
    std::chrono::seconds pause;
    bool revisit;
  };
  const Case cases[] = {
      {"entries", 1, {200, std::nullopt, false, ""}, 20, true, std::nullopt, 0s, false},
      {"no entries, none promised", 1, {200, std::nullopt, false, ""}, 0, false, std::nullopt, 0s, false},
      {"no entries, promised",
       1,
       {200, std::nullopt, false, ""},
       0,
       true,
       BlockReason::EmptyResultPage,
       60s,
       true},
      {"redirect", 302, {302, std::nullopt, true, "/login"}, 0, true, BlockReason::Redirect, 60s, true},
      {"redirect, default info", 301, {}, 0, true, BlockReason::Redirect, 60s, true},
      {"429 with Retry-After", 429, {429, 30s, false, ""}, 0, true, BlockReason::TooManyRequests, 30s, true},
      {"503 without", 503, {503, std::nullopt, false, ""}, 0, false, BlockReason::Unavailable, 60s, true},
      {"503 Retry-After 0", 503, {503, 0s, false, ""}, 0, false, BlockReason::Unavailable, 1s, true},
      {"huge Retry-After",
       429,
       {429, 900000s, false, ""},
       0,
       true,
       BlockReason::TooManyRequests,
       86400s,
       true},
      {"404 is not a block", 404, {404, std::nullopt, false, ""}, 0, true, std::nullopt, 0s, false},
      {"transport failure", 12007, {}, 0, true, std::nullopt, 0s, false},
      {"aborted", kFetchAborted, {}, 0, true, std::nullopt, 0s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const ResultVerdict v = f.detector.OnResultPage(c.fetchResult, c.info, c.entries, c.promised);
    EXPECT_EQ(v.revisit, c.revisit);
    EXPECT_EQ(v.block.has_value(), c.reason.has_value());
    EXPECT_EQ(f.detector.Blocked(), c.reason.has_value());
    if (v.block && c.reason) {
      EXPECT_EQ(v.block->reason, *c.reason);
      EXPECT_EQ(v.block->pause, c.pause);
      EXPECT_EQ(v.block->until, f.clock + c.pause);
      EXPECT_EQ(v.block->fromRetryAfter, c.info.retryAfter.has_value());
    }
  }
}

// Waits out a pause as a worker would and reports a probe of the kind given.
ContactVerdict WaitAndProbe(Fixture& f, char kind) {
  Gate g = f.detector.Before();
  EXPECT_EQ(g.kind, Gate::Wait);
  f.clock = g.until;
  EXPECT_EQ(f.detector.Before().kind, Gate::Probe);
  return f.Feed(kind);
}

TEST(BlockDetector, ProbesThinOutAsARefusalGoesOnAndRetryAfterIsObeyed) {
  Fixture f;
  for (int i = 0; i < 8; ++i) f.Feed('E');
  ASSERT_TRUE(f.detector.Blocked());
  EXPECT_FALSE(f.detector.LastBlock());
  std::vector<std::chrono::seconds> pauses = {60s};
  // Probes that keep failing: each is a further block, paused a quarter of
  // the refusal so far (at least 15 s), never more than 30 minutes.
  for (int i = 0; i < 24; ++i) {
    const char probe = "EFRN"[i % 4];
    const ContactVerdict v = WaitAndProbe(f, probe);
    ASSERT_TRUE(v.block);
    EXPECT_EQ(v.block->reason, BlockReason::ProbeFailed);
    EXPECT_EQ(v.refetch.size(), 1u);
    pauses.push_back(v.block->pause);
  }
  EXPECT_EQ(std::vector<std::chrono::seconds>(pauses.begin(), pauses.begin() + 6),
            (std::vector<std::chrono::seconds>{60s, 15s, 18s, 23s, 29s, 36s}));
  std::chrono::seconds sofar{0};
  for (std::size_t i = 1; i < pauses.size(); ++i) {
    sofar += pauses[i - 1];
    EXPECT_EQ(pauses[i], std::min<std::chrono::seconds>(std::max<std::chrono::seconds>(sofar / 4, 15s), 1800s))
        << "pause " << i;
  }
  EXPECT_EQ(pauses.back(), 1800s);
  EXPECT_FALSE(f.detector.LastBlock()) << "a refusal still on has no length yet";

  // A Retry-After is taken as given.
  ContactVerdict v = WaitAndProbe(f, 'T');
  ASSERT_TRUE(v.block);
  EXPECT_EQ(v.block->reason, BlockReason::TooManyRequests);
  EXPECT_EQ(v.block->pause, 30s);
  EXPECT_TRUE(v.block->fromRetryAfter);

  // A good probe resumes: the block lasted from its declaration to it,
  // taken as at most 30 minutes.
  v = WaitAndProbe(f, 'G');
  EXPECT_TRUE(v.resumed);
  EXPECT_FALSE(v.block);
  EXPECT_EQ(v.release.size(), 1u);
  EXPECT_FALSE(f.detector.Blocked());
  EXPECT_EQ(f.detector.LastBlock(), 1800s);
  EXPECT_EQ(f.detector.NextBackOff(), 1800s);
  f.detector.Reset();
  EXPECT_EQ(f.detector.NextBackOff(), 60s);
}

// The directory's block lasts 90 s from its first refusal: the first costs
// the first pause and a few probes, each later one about its own length,
// learned in this run or kept from the last (a kept length far off is
// followed to the directory's within a few blocks).
TEST(BlockDetector, ALoginBlockCostsAboutItsOwnLength) {
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> kept;  // the last block's length, as kept
    std::vector<std::chrono::seconds> firstPauses;
  };
  for (const Case& c : {Case{"fresh", std::nullopt, {60s, 15s, 18s}}, Case{"kept", 93s, {93s}},
                        Case{"kept longer", 400s, {400s}}, Case{"kept shorter", 30s, {30s, 15s, 15s, 15s, 18s}}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.detector.Reset(c.kept);
    std::vector<std::chrono::seconds> costs;
    for (int block = 0; block < 10; ++block) {
      SCOPED_TRACE(block);
      // The directory refuses from now for 90 s.
      const TimePoint began = f.clock;
      for (int i = 0; i < 8; ++i) f.Feed('L');
      ASSERT_TRUE(f.detector.Blocked());
      std::vector<std::chrono::seconds> pauses;
      bool resumed = false;
      while (!resumed) {
        const Gate g = f.detector.Before();
        ASSERT_EQ(g.kind, Gate::Wait);
        pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(g.until - f.clock));
        f.clock = g.until;
        ASSERT_EQ(f.detector.Before().kind, Gate::Probe);
        const ContactVerdict v = f.Feed(f.clock - began >= 90s ? 'G' : 'L');
        resumed = v.resumed;
        ASSERT_LT(pauses.size(), 10u) << "too many probes";
      }
      if (block == 0) EXPECT_EQ(pauses, c.firstPauses);
      costs.push_back(std::chrono::duration_cast<std::chrono::seconds>(f.clock - began));
      // A good stretch of work before the next block.
      for (int i = 0; i < 20; ++i) f.Feed('G');
      f.clock += 60s;
    }
    // A kept length far over the directory's comes down a quarter a block;
    // once there, no block costs more than a quarter over its 90 s, and on
    // the whole they cost well under the 180 s that doubling from a minute
    // cost.
    std::chrono::seconds total{0};
    bool there = false;
    for (std::size_t i = 0; i < costs.size(); ++i) {
      if (i > 0 && !there) EXPECT_EQ(costs[i], costs[i - 1] * 3 / 4) << "block " << i;
      there = there || costs[i] <= 113s;
      if (there) {
        EXPECT_LE(costs[i], 113s) << "block " << i;
        total += costs[i];
      }
    }
    EXPECT_TRUE(there);
    EXPECT_LE(total, 105s * static_cast<int>(costs.size()));
  }
}

TEST(BlockDetector, OneProbeAfterThePause) {
  Fixture f;
  f.Feed('U');
  // Both workers are told to wait until the pause ends.
  const TimePoint end = f.clock + 60s;
  for (int worker = 0; worker < 2; ++worker) {
    const Gate g = f.detector.Before();
    EXPECT_EQ(g.kind, Gate::Wait);
    EXPECT_EQ(g.until, end);
  }
  f.clock = end;
  // One gets the probe, the other waits for its outcome and asks again.
  EXPECT_EQ(f.detector.Before().kind, Gate::Probe);
  Gate other = f.detector.Before();
  EXPECT_EQ(other.kind, Gate::Wait);
  EXPECT_EQ(other.until, end + f.policy.probeRecheck);
  // A prober with nothing to fetch gives the probe back.
  f.detector.ReturnProbe();
  EXPECT_EQ(f.detector.Before().kind, Gate::Probe);
  // A good result page as the probe resumes the search for both.
  const ResultVerdict r = f.detector.OnResultPage(kFetchOk, {200, std::nullopt, false, ""}, 20, true);
  EXPECT_TRUE(r.resumed);
  EXPECT_FALSE(r.revisit);
  EXPECT_EQ(f.detector.Before().kind, Gate::Go);
  EXPECT_EQ(f.detector.Before().kind, Gate::Go);

  // A failed result-page probe is revisited after the next pause (the next
  // block waits three quarters of the last, whose first probe was good; a
  // probe that finds it still on, a quarter of the refusal so far, at least
  // 15 s).
  ASSERT_EQ(f.Feed('U').block->pause, 45s);
  f.clock += 45s;
  EXPECT_EQ(f.detector.Before().kind, Gate::Probe);
  const ResultVerdict again = f.detector.OnResultPage(302, {302, std::nullopt, true, "/login"}, 0, true);
  EXPECT_TRUE(again.revisit);
  ASSERT_TRUE(again.block);
  EXPECT_EQ(again.block->reason, BlockReason::Redirect);
  EXPECT_EQ(again.block->pause, 15s);
}

TEST(BlockDetector, ResumeNowEndsThePauseButKeepsTheProbe) {
  Fixture f;
  EXPECT_FALSE(f.detector.ResumeNow());
  f.Feed('U');
  EXPECT_EQ(f.detector.Before().kind, Gate::Wait);
  EXPECT_TRUE(f.detector.ResumeNow());
  EXPECT_EQ(f.detector.Before().kind, Gate::Probe);
  EXPECT_EQ(f.detector.Before().kind, Gate::Wait);
  EXPECT_TRUE(f.Feed('G').resumed);
  EXPECT_EQ(f.detector.Before().kind, Gate::Go);
}

TEST(BlockDetector, PagesInFlightWhenTheBlockCameAreSortedOut) {
  Fixture f;
  f.Feed('T');
  // The other worker's fetch, begun before the block, lands during the
  // pause: a good page is kept, anything else is fetched again.
  ContactVerdict good = f.Feed('G');
  EXPECT_EQ(good.release.size(), 1u);
  EXPECT_FALSE(good.block);
  for (char kind : {'E', 'N', 'F', 'T'}) {
    SCOPED_TRACE(kind);
    ContactVerdict bad = f.Feed(kind);
    EXPECT_TRUE(bad.release.empty());
    EXPECT_EQ(bad.refetch.size(), 1u);
    EXPECT_FALSE(bad.block);
  }
  EXPECT_TRUE(f.detector.OnResultPage(429, {429, 5s, false, ""}, 0, true).revisit);
  EXPECT_FALSE(f.detector.OnResultPage(kFetchOk, {200, std::nullopt, false, ""}, 5, true).revisit);
  EXPECT_EQ(f.detector.Before().until, f.clock + 30s);  // the block's own pause stands
}

TEST(BlockDetector, ARunOpenWhenAResultPageDeclaresTheBlockGoesBack) {
  for (const char next : {'G', 'E'}) {
    SCOPED_TRACE(next);
    Fixture f;
    f.Feed('E');
    f.Feed('F');
    // The crawler is refused while the harvester's run is open.
    ASSERT_TRUE(f.detector.OnResultPage(302, {302, std::nullopt, true, "/login"}, 0, true).block);
    // The harvester's next page, in flight meanwhile: the run goes back
    // with it, in order, good or not; nothing is stored ahead of the run.
    const ContactVerdict v = f.Feed(next);
    EXPECT_TRUE(v.release.empty());
    EXPECT_EQ(Companies(v.refetch), (std::vector<std::string>{"c1", "c2", "c3"}));
    EXPECT_FALSE(v.block);
    EXPECT_EQ(f.hold->Held(), 0u);
  }
  // The crawler's probe ended the pause before the harvester's next page:
  // the run, open across the block, still goes back.
  {
    Fixture f;
    f.Feed('E');
    f.Feed('F');
    ASSERT_TRUE(f.detector.OnResultPage(302, {302, std::nullopt, true, "/login"}, 0, true).block);
    f.clock += 1h;
    ASSERT_EQ(f.detector.Before().kind, Gate::Probe);
    ASSERT_TRUE(f.detector.OnResultPage(kFetchOk, {200, std::nullopt, false, ""}, 5, true).resumed);
    const ContactVerdict v = f.Feed('G');
    EXPECT_TRUE(v.release.empty());
    EXPECT_EQ(Companies(v.refetch), (std::vector<std::string>{"c1", "c2", "c3"}));
    // A run begun after the pause is released as usual.
    f.Feed('E');
    EXPECT_EQ(Companies(f.Feed('G').release), (std::vector<std::string>{"c4", "c5"}));
  }
  // Held still when the pause ends: the probe's verdict gives them back and
  // a good probe resumes.
  Fixture f;
  f.Feed('E');
  const ResultVerdict r = f.detector.OnResultPage(429, {429, 5s, false, ""}, 0, true);
  ASSERT_TRUE(r.block);
  f.clock += 5s;
  ASSERT_EQ(f.detector.Before().kind, Gate::Probe);
  const ContactVerdict probe = f.Feed('G');
  EXPECT_TRUE(probe.resumed);
  EXPECT_EQ(Companies(probe.refetch), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_FALSE(f.detector.Blocked());
}

// The directory's block ended before the run grew into one: the pages that
// look refused are fetched once more, not reported failed; failed pages
// (404, 500) and empty companies are released as they are.
TEST(BlockDetector, PagesThatLookRefusedGetASecondChance) {
  struct Step {
    const char* pages;      // fed with tags first, first + 1, ...
    std::int64_t first;     // the first page's tag
    const char* released;   // tags released, in order
    const char* givenBack;  // tags given back, in order
  };
  // Tags 2 (N), 5 (R), 10 (O) and 12 (L) look refused; 3 (F) and 7 (X)
  // failed.
  const Step steps[] = {
      {"ENFG", 1, "1", "2 3 4"},  // up to the first that looks refused
      {"NFG", 2, "2 3 4", ""},    // its second time: failed as before
      {"RG", 5, "", "5 6"},
      {"XG", 7, "7 8", ""},       // 500 and 404 fail at once
      {"EOG", 9, "9", "10 11"},   // 403
      {"LG", 12, "", "12 13"},    // the login page's empty record
      {"LG", 12, "12 13", ""},    // stored empty the second time, as before
  };
  Fixture f;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.pages);
    std::string released, givenBack;
    for (int i = 0; s.pages[i] != '\0'; ++i) {
      const ContactVerdict v = f.Feed(s.pages[i], nullptr, s.first + i);
      EXPECT_FALSE(v.block);
      for (const HeldContact& h : v.release) released += (released.empty() ? "" : " ") + std::to_string(h.tag);
      for (const HeldContact& h : v.refetch) givenBack += (givenBack.empty() ? "" : " ") + std::to_string(h.tag);
    }
    EXPECT_EQ(released, s.released);
    EXPECT_EQ(givenBack, s.givenBack);
  }

  // A search that ends on a short run releases it the same way.
  f.Feed('F', nullptr, 20);
  EXPECT_FALSE(f.hold->HeldLooksRefused());
  f.Feed('N', nullptr, 21);
  EXPECT_TRUE(f.hold->HeldLooksRefused());
  ContactVerdict end = f.hold->ReleaseHeld();
  ASSERT_EQ(end.release.size(), 1u);
  EXPECT_EQ(end.release[0].tag, 20);
  ASSERT_EQ(end.refetch.size(), 1u);
  EXPECT_EQ(end.refetch[0].tag, 21);
  f.Feed('N', nullptr, 21);
  EXPECT_FALSE(f.hold->HeldLooksRefused());
  end = f.hold->ReleaseHeld();
  EXPECT_EQ(end.release.size(), 1u);
  EXPECT_TRUE(end.refetch.empty());
  EXPECT_EQ(f.hold->Held(), 0u);

  // A new search starts with every chance again.
  f.NewSearch();
  f.Feed('N', nullptr, 2);
  EXPECT_EQ(f.Feed('G', nullptr, 30).refetch.size(), 2u);
}

TEST(BlockDetector, TakeHeldEmptiesTheRun) {
  Fixture f;
  f.Feed('E');
  f.Feed('F');
  EXPECT_EQ(Companies(f.hold->TakeHeld()), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(f.hold->Held(), 0u);
  // The run starts afresh: seven more do not block.
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(f.Feed('E').block);
}

TEST(BlockDetector, EmptyMeansNoneOfTheContactFields) {
  ContactRecord r;
  r.company = "x";
  r.job = "y";
  r.capital = "z";
  r.regTime = "w";
  EXPECT_TRUE(IsEmptyRecord(r));
  for (std::string ContactRecord::*field :
       {&ContactRecord::person, &ContactRecord::tel, &ContactRecord::mobile, &ContactRecord::fax,
        &ContactRecord::address}) {
    ContactRecord one = r;
    one.*field = "1";
    EXPECT_FALSE(IsEmptyRecord(one));
  }
}

TEST(BlockedMessage, LocalHoursAndMinutes) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  nalvex::platform::SetEnvironment("TZ", "CST-8");  // a POSIX rule: no zone files needed
  ::tzset();
  // 2026-12-16 06:05:59 UTC is 14:05 at UTC+8.
  const auto at = std::chrono::system_clock::from_time_t(1797401159);
  EXPECT_EQ(BlockedMessage(at), "名录暂时拒绝访问，搜索已暂停，将在 14:05 自动继续。");
  if (old) {
    nalvex::platform::SetEnvironment("TZ", saved.c_str());
  } else {
    nalvex::platform::UnsetEnvironment("TZ");
  }
  ::tzset();

  const auto steadyNow = std::chrono::steady_clock::time_point{} + 5h;
  EXPECT_EQ(WallTimeOf(steadyNow + 90s, steadyNow, at), at + 90s);
}

}  // namespace
}  // namespace nalvex
