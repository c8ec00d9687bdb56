// One contract for every JobStore: the SQLite store, the PostgreSQL store
// and the engine's in-memory fake run the same cases, so that what the
// engine relies on cannot drift between them. Each case starts from a job
// whose crawl has ended with entries 1..n queued in order (the fake's own
// shape; the real stores are walked there through their crawl units).
// The crawl's own units are a second suite, for the two stores that keep a
// crawl (the fake's job has none).
//
// Built twice: without NALVEX_CONTRACT_PG for SQLite and the fake (label
// store), with it for PostgreSQL (label pg, under pg_virtualenv; skipped
// without a server).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "store/job_store.h"
#include "tests/engine/fake_job_store.h"

#ifdef NALVEX_CONTRACT_PG
#include "store/pg_job_store.h"
#include "store/pg_store.h"
#include "tests/store/pg_test_support.h"
#else
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "tests/support/temp_dir.h"
#endif

namespace nalvex {
namespace {

std::string UrlOf(int i) { return "http://site" + std::to_string(i) + ".test/contact.htm"; }

// A store with one job of n queued entries, its crawl ended.
struct Backend {
  virtual ~Backend() = default;
  JobStore* store = nullptr;
  std::int64_t job = 0;
  std::string skip;  // why this backend cannot run here ("": it can)
};

// The real stores reach that shape through the crawl: a search without
// refinements whose one result page lists the n entries.
std::string QueueThroughCrawl(JobStore& store, int n, std::int64_t& job) {
  auto made = store.CreateJob({"contract", {SearchRequest{"valves", "", ""}}, false});
  if (!made.ok()) return made.status.reason;
  job = made.value.id;
  const std::string crawler = "crawlhost:1:00000000";
  auto c = store.ClaimCrawlUnit(job, crawler);
  if (!c.ok() || !store.CompleteRefinements(c.value.unit, crawler, {}).ok()) return "refinements";
  c = store.ClaimCrawlUnit(job, crawler);
  if (!c.ok() || !store.CompletePageCount(c.value.unit, crawler, 1).ok()) return "page count";
  c = store.ClaimCrawlUnit(job, crawler);
  std::vector<ListingEntry> entries;
  for (int i = 1; i <= n; ++i) entries.push_back({"c" + std::to_string(i), CompanySite, UrlOf(i), "", ""});
  if (!c.ok() || !store.CompletePage(c.value.unit, crawler, entries).ok()) return "page";
  c = store.ClaimCrawlUnit(job, crawler);
  if (!c.ok() || c.value.state != ClaimState::Done) return "the crawl did not end";
  return "";
}

#ifdef NALVEX_CONTRACT_PG
struct PgBackend : Backend {
  std::unique_ptr<testing::ScratchDatabase> db;
  std::unique_ptr<PgJobStore> pg;
  explicit PgBackend(int n) {
    if (!testing::HavePgServer()) {
      skip = "no PostgreSQL server: run under pg_virtualenv";
      return;
    }
    db = std::make_unique<testing::ScratchDatabase>();
    pg::Error error;
    if (!CreatePgStore(db->Url(), {}, &error)) {
      skip = error.reason;
      return;
    }
    auto opened = PgJobStore::Open(db->Url());
    if (!opened.ok()) {
      skip = opened.status.reason;
      return;
    }
    pg = std::move(opened.value);
    store = pg.get();
    const std::string failed = QueueThroughCrawl(*store, n, job);
    if (!failed.empty()) skip = "could not make the job: " + failed;
  }
};
#else
struct SqliteBackend : Backend {
  testing::TempDir dir;
  std::unique_ptr<SqliteJobStore> sqlite;
  explicit SqliteBackend(int n) {
    const std::string path = dir.File("data.mdb");
    if (CreateStore(path) != 1) {
      skip = "could not make the store";
      return;
    }
    auto opened = SqliteJobStore::Open(path);
    if (!opened.ok()) {
      skip = opened.status.reason;
      return;
    }
    sqlite = std::move(opened.value);
    store = sqlite.get();
    const std::string failed = QueueThroughCrawl(*store, n, job);
    if (!failed.empty()) skip = "could not make the job: " + failed;
  }
};

struct FakeBackend : Backend {
  testing::FakeJobStore fake;
  explicit FakeBackend(int n) : fake(n) {
    store = &fake;
    job = testing::FakeJobStore::kJob;
  }
};
#endif

struct Kind {
  const char* name;
  std::function<std::unique_ptr<Backend>(int)> make;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class JobStoreContract : public ::testing::TestWithParam<Kind> {
 protected:
  static constexpr int kEntries = 5;
  void SetUp() override {
    backend_ = GetParam().make(kEntries);
    if (!backend_->skip.empty()) GTEST_SKIP() << backend_->skip;
  }
  JobStore& Store() { return *backend_->store; }
  std::int64_t Job() const { return backend_->job; }

  EntryClaim Claim(const std::string& owner) {
    auto c = Store().ClaimEntry(Job(), owner);
    EXPECT_TRUE(c.ok()) << c.status.reason;
    return c.value;
  }
  static int Number(const EntryUnit& u) {
    for (int i = 1; i <= kEntries; ++i)
      if (u.entry.contactUrl == UrlOf(i)) return i;
    return 0;
  }
  static ContactRecord RecordOf(const EntryUnit& u) {
    ContactRecord r;
    r.company = u.entry.company;
    r.address = u.entry.contactUrl;
    return r;
  }

  std::unique_ptr<Backend> backend_;
  const std::string a_ = "hostA:101:aaaaaaaa";
  const std::string b_ = "hostB:202:bbbbbbbb";
};

TEST_P(JobStoreContract, EntriesAreClaimedInOrderOnceThenWaitWhileHeldAndDoneWhenAllAreDone) {
  std::vector<EntryUnit> held;
  for (int i = 1; i <= kEntries; ++i) {
    const EntryClaim c = Claim(a_);
    ASSERT_EQ(c.state, ClaimState::Claimed) << "claim " << i;
    EXPECT_EQ(Number(c.unit), i);
    EXPECT_EQ(c.unit.jobId, Job());
    held.push_back(c.unit);
  }
  // Every entry held: not done while any is.
  EXPECT_EQ(Claim(a_).state, ClaimState::Wait);
  EXPECT_EQ(Claim(b_).state, ClaimState::Wait);

  // A stored record, a failed page and one given back; the one given back
  // is the next claim, whoever asks.
  auto stored = Store().CompleteEntry(held[0], a_, RecordOf(held[0]));
  ASSERT_TRUE(stored.ok()) << stored.status.reason;
  EXPECT_EQ(stored.value.outcome, EntryOutcome::Stored);
  ASSERT_TRUE(Store().FailEntry(held[1], a_, 404).ok());
  ASSERT_TRUE(Store().ReleaseEntry(held[2], a_).ok());
  const EntryClaim again = Claim(b_);
  ASSERT_EQ(again.state, ClaimState::Claimed);
  EXPECT_EQ(Number(again.unit), 3);
  EXPECT_EQ(Claim(a_).state, ClaimState::Wait);

  for (const EntryUnit& u : {again.unit, held[3], held[4]})
    ASSERT_TRUE(Store().CompleteEntry(u, u.id == again.unit.id ? b_ : a_, RecordOf(u)).ok());
  // A failed entry is done: it is not claimed again.
  EXPECT_EQ(Claim(a_).state, ClaimState::Done);
  EXPECT_EQ(Claim(b_).state, ClaimState::Done);
}

TEST_P(JobStoreContract, AUnitHeldByAnotherOwnerIsNotOneToFailOrGiveBack) {
  const EntryClaim mine = Claim(a_);
  ASSERT_EQ(mine.state, ClaimState::Claimed);
  EXPECT_EQ(Store().FailEntry(mine.unit, b_, 500).code, StatusCode::LeaseLost);
  EXPECT_EQ(Store().ReleaseEntry(mine.unit, b_).code, StatusCode::LeaseLost);
  // Still a_'s: b_ gets the next one, and a_ can still end its own.
  const EntryClaim theirs = Claim(b_);
  ASSERT_EQ(theirs.state, ClaimState::Claimed);
  EXPECT_EQ(Number(theirs.unit), 2);
  EXPECT_TRUE(Store().ReleaseEntry(mine.unit, a_).ok());
  // Given back once: a second give-back finds it no longer a_'s.
  EXPECT_EQ(Store().ReleaseEntry(mine.unit, a_).code, StatusCode::LeaseLost);
}

TEST_P(JobStoreContract, ReleasingAnOwnerGivesEveryClaimOfItBack) {
  ASSERT_EQ(Claim(a_).state, ClaimState::Claimed);
  ASSERT_EQ(Claim(a_).state, ClaimState::Claimed);
  const EntryClaim third = Claim(b_);
  ASSERT_EQ(third.state, ClaimState::Claimed);
  ASSERT_TRUE(Store().ReleaseOwner(a_).ok());
  // a_'s two come back first, in order; b_'s stays b_'s.
  EXPECT_EQ(Number(Claim(b_).unit), 1);
  EXPECT_EQ(Number(Claim(b_).unit), 2);
  EXPECT_EQ(Number(Claim(b_).unit), 4);
  EXPECT_EQ(Store().ReleaseEntry(third.unit, a_).code, StatusCode::LeaseLost);
}

TEST_P(JobStoreContract, BatchesClaimInOrderAndAnswerEachStep) {
  auto first = Store().ClaimEntries(Job(), a_, 3);
  ASSERT_TRUE(first.ok()) << first.status.reason;
  ASSERT_EQ(first.value.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(first.value[static_cast<std::size_t>(i)].state, ClaimState::Claimed);
    EXPECT_EQ(Number(first.value[static_cast<std::size_t>(i)].unit), i + 1);
  }
  const EntryUnit& u1 = first.value[0].unit;
  const EntryUnit& u2 = first.value[1].unit;
  const EntryUnit& u3 = first.value[2].unit;
  const std::vector<EntryStep> steps = {
      {u1, RecordOf(u1), 0, 0}, {u2, std::nullopt, 404, 2}, {u3, RecordOf(u3), 0, 0}};
  const std::vector<Result<EntryStored>> answers = Store().CompleteEntries(steps, a_);
  ASSERT_EQ(answers.size(), steps.size());
  for (const Result<EntryStored>& r : answers) EXPECT_TRUE(r.ok()) << r.status.reason;
  EXPECT_EQ(answers[0].value.outcome, EntryOutcome::Stored);
  EXPECT_EQ(answers[2].value.outcome, EntryOutcome::Stored);

  // More asked than is left: the claims made, in order, and at most one
  // answer after them that is no claim.
  auto rest = Store().ClaimEntries(Job(), a_, 10);
  ASSERT_TRUE(rest.ok()) << rest.status.reason;
  std::vector<EntryUnit> claimed;
  for (std::size_t i = 0; i < rest.value.size(); ++i) {
    if (rest.value[i].state == ClaimState::Claimed) {
      claimed.push_back(rest.value[i].unit);
    } else {
      EXPECT_EQ(i, rest.value.size() - 1) << "an answer that is no claim ends the batch";
      EXPECT_EQ(rest.value[i].state, ClaimState::Wait);
    }
  }
  ASSERT_EQ(claimed.size(), 2u);
  EXPECT_EQ(Number(claimed[0]), 4);
  EXPECT_EQ(Number(claimed[1]), 5);

  // Given back together, one of them not b_'s to give: that one is skipped
  // and said, the others go back.
  EXPECT_EQ(Store().ReleaseEntries({claimed[0], claimed[1]}, b_).code, StatusCode::LeaseLost);
  EXPECT_TRUE(Store().ReleaseEntries(claimed, a_).ok());
  auto back = Store().ClaimEntries(Job(), b_, 2);
  ASSERT_TRUE(back.ok());
  ASSERT_GE(back.value.size(), 2u);
  EXPECT_EQ(Number(back.value[0].unit), 4);
  EXPECT_EQ(Number(back.value[1].unit), 5);
}

TEST_P(JobStoreContract, AFailedEntryAndEveryOtherOutcomeEndTheJob) {
  for (int i = 1; i <= kEntries; ++i) {
    const EntryClaim c = Claim(a_);
    ASSERT_EQ(c.state, ClaimState::Claimed);
    ASSERT_TRUE(Store().FailEntry(c.unit, a_, 12028, 1).ok());
  }
  EXPECT_EQ(Claim(a_).state, ClaimState::Done);
  // A batch claim of the finished job says so.
  auto none = Store().ClaimEntries(Job(), a_, 3);
  ASSERT_TRUE(none.ok());
  ASSERT_EQ(none.value.size(), 1u);
  EXPECT_EQ(none.value[0].state, ClaimState::Done);
}

// The crawl's units, for the stores that keep a crawl (the engine's fake
// has none: its job's crawl has always ended).
class CrawlContract : public JobStoreContract {
 protected:
  void SetUp() override {
    JobStoreContract::SetUp();
    if (IsSkipped()) return;
    // A job of its own: two searches, to walk from their start.
    auto made =
        Store().CreateJob({"crawl", {SearchRequest{"pumps", "", ""}, SearchRequest{"gears", "", ""}}, false});
    ASSERT_TRUE(made.ok()) << made.status.reason;
    crawl_ = made.value.id;
  }
  CrawlUnit Next(const std::string& owner, CrawlStep step) {
    auto c = Store().ClaimCrawlUnit(crawl_, owner);
    EXPECT_TRUE(c.ok()) << c.status.reason;
    EXPECT_EQ(c.value.state, ClaimState::Claimed);
    EXPECT_EQ(c.value.unit.step, step);
    return c.value.unit;
  }
  ClaimState StateFor(const std::string& owner) {
    auto c = Store().ClaimCrawlUnit(crawl_, owner);
    EXPECT_TRUE(c.ok()) << c.status.reason;
    return c.value.state;
  }
  std::int64_t crawl_ = 0;
};

TEST_P(CrawlContract, UnitsComeInCrawlOrderAndAGivenBackPageGoesFirst) {
  // Search 0: its refinements, then per refinement its count and pages.
  CrawlUnit u = Next(a_, CrawlStep::Refinements);
  EXPECT_EQ(u.searchSeq, 0);
  EXPECT_EQ(u.search.keyword, "pumps");
  ASSERT_TRUE(Store().CompleteRefinements(u, a_, {"r0", "r1"}).ok());
  u = Next(a_, CrawlStep::PageCount);
  EXPECT_EQ(u.refSeq, 0);
  EXPECT_EQ(u.refinement, "r0");
  // The other refinement's count is the next free unit while this one is held.
  const CrawlUnit other = Next(b_, CrawlStep::PageCount);
  EXPECT_EQ(other.refSeq, 1);
  ASSERT_TRUE(Store().CompletePageCount(u, a_, 2).ok());
  ASSERT_TRUE(Store().CompletePageCount(other, b_, 0).ok());
  const CrawlUnit p1 = Next(a_, CrawlStep::Page);
  EXPECT_EQ(p1.page, 1);
  EXPECT_EQ(p1.pageCount, 2);
  const CrawlUnit p2 = Next(b_, CrawlStep::Page);
  EXPECT_EQ(p2.page, 2);
  // Given back, page 1 goes before anything new.
  ASSERT_TRUE(Store().ReleaseCrawlUnit(p1, a_).ok());
  const CrawlUnit again = Next(b_, CrawlStep::Page);
  EXPECT_EQ(again.page, 1);
  EXPECT_EQ(Store().CompletePage(again, a_, {}).code, StatusCode::LeaseLost);
  ASSERT_TRUE(Store().CompletePage(again, b_, {}).ok());
  // Search 1 begins while page 2 is held; search 0 is not done before it.
  const CrawlUnit s1 = Next(a_, CrawlStep::Refinements);
  EXPECT_EQ(s1.searchSeq, 1);
  auto progress = Store().Progress(crawl_);
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(progress.value.searchesDone, 0);
  ASSERT_TRUE(Store().CompletePage(p2, b_, {}).ok());
  EXPECT_EQ(StateFor(b_), ClaimState::Wait);  // search 1's refinements are a_'s
  ASSERT_TRUE(Store().CompleteRefinements(s1, a_, {}).ok());
  u = Next(a_, CrawlStep::PageCount);
  EXPECT_EQ(u.refinement, "");
  ASSERT_TRUE(Store().FailPageCount(u, a_, 1).ok());
  EXPECT_EQ(StateFor(a_), ClaimState::Done);
  progress = Store().Progress(crawl_);
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(progress.value.searchesDone, 2);
  EXPECT_EQ(progress.value.searchesFailed, 1);
  EXPECT_EQ(progress.value.pagesDone, 2);
  EXPECT_EQ(progress.value.pagesPromised, 2);
}

TEST_P(CrawlContract, AStepOnAUnitNotTheCallersOrAJobNotThereIsRefusedAndChangesNothing) {
  CrawlUnit u = Next(a_, CrawlStep::Refinements);
  // A search's refinements never fail: an unreadable first page is a
  // search without refinements.
  EXPECT_EQ(Store().FailCrawlUnit(u, a_, 500).code, StatusCode::Invalid);
  EXPECT_EQ(Store().ReleaseCrawlUnit(u, b_).code, StatusCode::LeaseLost);
  ASSERT_TRUE(Store().CompleteRefinements(u, a_, {}).ok());
  const CrawlUnit count = Next(a_, CrawlStep::PageCount);
  EXPECT_EQ(Store().FailPageCount(count, b_).code, StatusCode::LeaseLost);
  EXPECT_EQ(Store().FailCrawlUnit(count, b_, 500).code, StatusCode::LeaseLost);
  ASSERT_TRUE(Store().CompletePageCount(count, a_, 1).ok());
  const CrawlUnit page = Next(a_, CrawlStep::Page);
  EXPECT_EQ(Store().FailCrawlUnit(page, b_, 500).code, StatusCode::LeaseLost);
  EXPECT_EQ(Store().ReleaseCrawlUnit(page, b_).code, StatusCode::LeaseLost);
  auto missing = Store().Missing(crawl_);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing.value.pages.empty() && missing.value.searches.empty());
  // Still a_'s to end.
  EXPECT_TRUE(Store().ReleaseCrawlUnit(page, a_).ok());
  EXPECT_EQ(Store().ReleaseCrawlUnit(page, a_).code, StatusCode::LeaseLost);

  const std::int64_t gone = crawl_ + 1000;
  const std::vector<std::pair<const char*, std::function<Status()>>> calls = {
      {"RegisterHarvester", [&] { return Store().RegisterHarvester(a_, gone); }},
      {"Progress", [&] { return Store().Progress(gone).status; }},
      {"SearchProgresses", [&] { return Store().SearchProgresses(gone).status; }},
      {"Missing", [&] { return Store().Missing(gone).status; }},
      {"RequeueFailed", [&] { return Store().RequeueFailed(gone, true).status; }},
      {"CountRecords", [&] { return Store().CountRecords(gone).status; }},
      {"ForEachRecord",
       [&] { return Store().ForEachRecord(gone, [](const ContactRecord&) { return true; }).status; }},
      {"JobDirectoryOf", [&] { return Store().JobDirectoryOf(gone).status; }},
      {"SetJobDirectory",
       [&] {
         return Store().SetJobDirectory(gone, {"http://a.test", "a.test", "normal"});
       }},
      {"DeleteJob", [&] { return Store().DeleteJob(gone, true); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call().code, StatusCode::NotFound) << name;
  auto none = Store().FindJobById(gone);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value.has_value());
}

// A unit is the holder's to complete: a step of another owner, a second
// step, or one on a job not there writes nothing; the holder's step keeps
// what it was given whole and in order. A job's name is taken once.
TEST_P(CrawlContract, ACompletedUnitKeepsWhatItWasGivenAndAStepNotTheHoldersWritesNothing) {
  const std::int64_t gone = crawl_ + 1000;
  const CrawlUnit search = Next(a_, CrawlStep::Refinements);
  CrawlUnit elsewhere = search;
  elsewhere.jobId = gone;
  EXPECT_EQ(Store().CompleteRefinements(elsewhere, a_, {"x"}).code, StatusCode::NotFound);
  EXPECT_EQ(Store().CompleteRefinements(search, b_, {"x", "y", "z"}).code, StatusCode::LeaseLost);
  ASSERT_TRUE(Store().CompleteRefinements(search, a_, {"r0", "r1"}).ok());
  EXPECT_EQ(Store().CompleteRefinements(search, a_, {"r0", "r1", "r2"}).code, StatusCode::LeaseLost);

  const CrawlUnit count = Next(a_, CrawlStep::PageCount);
  elsewhere = count;
  elsewhere.jobId = gone;
  EXPECT_EQ(Store().CompletePageCount(elsewhere, a_, 1).code, StatusCode::NotFound);
  EXPECT_EQ(Store().CompletePageCount(count, b_, 9).code, StatusCode::LeaseLost);
  ASSERT_TRUE(Store().CompletePageCount(count, a_, 1).ok());
  EXPECT_EQ(Store().CompletePageCount(count, a_, 9).code, StatusCode::LeaseLost);

  const CrawlUnit page = Next(a_, CrawlStep::Page);
  EXPECT_EQ(page.refSeq, 0);
  EXPECT_EQ(page.page, 1);
  // GBK texts, a kind the store only carries, and an order that is not
  // that of the addresses.
  const std::vector<ListingEntry> listed = {
      {"\xD6\xD0\xCE\xC4\xB9\xAB\xCB\xBE", 7, "http://z.test/contact.htm", "100\xCD\xF2", "2001-05-01"},
      {"b", CompanySite, "http://a.test/contact.htm", "", ""},
      {"c", CompanySite, "http://m.test/contact.htm", "5", "1999"}};
  EXPECT_EQ(Store().CompletePage(page, b_, listed).code, StatusCode::LeaseLost);
  auto searches = Store().SearchProgresses(crawl_);
  ASSERT_TRUE(searches.ok()) << searches.status.reason;
  ASSERT_EQ(searches.value.size(), 2u);
  EXPECT_EQ(searches.value[0].refinements, 2);
  EXPECT_EQ(searches.value[0].refinementsCounted, 1);
  EXPECT_EQ(searches.value[0].pagesPromised, 1);
  EXPECT_EQ(searches.value[0].pagesDone, 0);
  EXPECT_EQ(searches.value[0].entriesQueued, 0);
  ASSERT_TRUE(Store().CompletePage(page, a_, listed).ok());
  EXPECT_EQ(Store().CompletePage(page, a_, listed).code, StatusCode::LeaseLost);
  for (const ListingEntry& want : listed) {
    auto c = Store().ClaimEntry(crawl_, b_);
    ASSERT_TRUE(c.ok()) << c.status.reason;
    ASSERT_EQ(c.value.state, ClaimState::Claimed);
    const ListingEntry& got = c.value.unit.entry;
    EXPECT_EQ(got.company, want.company);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.contactUrl, want.contactUrl);
    EXPECT_EQ(got.capital, want.capital);
    EXPECT_EQ(got.regTime, want.regTime);
    EXPECT_EQ(c.value.unit.searchSeq, 0);
  }
  searches = Store().SearchProgresses(crawl_);
  ASSERT_TRUE(searches.ok());
  EXPECT_EQ(searches.value[0].pagesDone, 1);
  EXPECT_EQ(searches.value[0].entriesClaimed, 3);

  auto taken = Store().CreateJob(
      {"crawl", {SearchRequest{"x", "", ""}, SearchRequest{"y", "", ""}, SearchRequest{"z", "", ""}}, true});
  EXPECT_EQ(taken.status.code, StatusCode::Exists);
  auto kept = Store().FindJob("crawl");
  ASSERT_TRUE(kept.ok() && kept.value.has_value());
  EXPECT_EQ(kept.value->id, crawl_);
  EXPECT_FALSE(kept.value->skipKnown);
  ASSERT_EQ(kept.value->searches.size(), 2u);
  EXPECT_EQ(kept.value->searches[1].keyword, "gears");
}

// The claim right after a step of the same owner (which a store may have
// prepared with the step) still sees what changed since: a page given back
// meanwhile goes before a new one, and a unit taken meanwhile is not given.
TEST_P(CrawlContract, TheClaimRightAfterAStepSeesWhatChangedSince) {
  ASSERT_TRUE(Store().CompleteRefinements(Next(a_, CrawlStep::Refinements), a_, {}).ok());
  ASSERT_TRUE(Store().CompletePageCount(Next(a_, CrawlStep::PageCount), a_, 4).ok());
  const CrawlUnit p1 = Next(a_, CrawlStep::Page);
  const CrawlUnit p2 = Next(b_, CrawlStep::Page);
  ASSERT_EQ(p2.page, 2);
  ASSERT_TRUE(Store().CompletePage(p1, a_, {}).ok());
  ASSERT_TRUE(Store().ReleaseCrawlUnit(p2, b_).ok());
  const CrawlUnit again = Next(a_, CrawlStep::Page);
  EXPECT_EQ(again.page, 2);
  ASSERT_TRUE(Store().CompletePage(again, a_, {}).ok());
  // Page 3 is b_'s before a_ claims: a_ gets page 4.
  EXPECT_EQ(Next(b_, CrawlStep::Page).page, 3);
  EXPECT_EQ(Next(a_, CrawlStep::Page).page, 4);
  EXPECT_EQ(Next(a_, CrawlStep::Refinements).searchSeq, 1);
}

TEST_P(CrawlContract, AFailedCountEndsItsSearchAFailedPageIsMissingAndBothGoBackWithTheirReasons) {
  CrawlUnit u = Next(a_, CrawlStep::Refinements);
  ASSERT_TRUE(Store().CompleteRefinements(u, a_, {}).ok());
  u = Next(a_, CrawlStep::PageCount);
  ASSERT_TRUE(Store().CompletePageCount(u, a_, 2).ok());
  const CrawlUnit p1 = Next(a_, CrawlStep::Page);
  ASSERT_TRUE(Store().FailCrawlUnit(p1, a_, 503, 2).ok());
  // A failed page is done: the next claim is page 2.
  const CrawlUnit p2 = Next(a_, CrawlStep::Page);
  EXPECT_EQ(p2.page, 2);
  ASSERT_TRUE(Store().FailCrawlUnit(p2, a_, 404).ok());
  u = Next(a_, CrawlStep::Refinements);
  ASSERT_TRUE(Store().CompleteRefinements(u, a_, {}).ok());
  u = Next(a_, CrawlStep::PageCount);
  ASSERT_TRUE(Store().FailCrawlUnit(u, a_, 12029, 1).ok());
  EXPECT_EQ(StateFor(a_), ClaimState::Done);

  auto missing = Store().Missing(crawl_);
  ASSERT_TRUE(missing.ok());
  ASSERT_EQ(missing.value.pages.size(), 2u);
  EXPECT_EQ(missing.value.pages[0].fetchResult, 404);
  EXPECT_EQ(missing.value.pages[1].fetchResult, 503);
  EXPECT_EQ(missing.value.pages[1].retries, 2);
  ASSERT_EQ(missing.value.searches.size(), 1u);
  EXPECT_EQ(missing.value.searches[0].fetchResult, 12029);

  // Those that may pass go back (503, and the failed connection); 404 stays.
  auto back = Store().RequeueFailed(crawl_, false);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value.pages, 1);
  EXPECT_EQ(back.value.searches, 1);
  const CrawlUnit again = Next(b_, CrawlStep::Page);
  EXPECT_EQ(again.page, 1);
  ASSERT_TRUE(Store().CompletePage(again, b_, {}).ok());
  u = Next(b_, CrawlStep::PageCount);
  EXPECT_EQ(u.searchSeq, 1);
  ASSERT_TRUE(Store().FailPageCount(u, b_).ok());
  missing = Store().Missing(crawl_);
  ASSERT_TRUE(missing.ok());
  ASSERT_EQ(missing.value.pages.size(), 1u);
  EXPECT_EQ(missing.value.pages[0].fetchResult, 404);
  ASSERT_EQ(missing.value.searches.size(), 1u);
  EXPECT_EQ(missing.value.searches[0].fetchResult, 0);  // no reason known
}

TEST_P(CrawlContract, AHarvesterIsListedWhileRegisteredAndADeletedJobLeavesNothing) {
  ASSERT_TRUE(Store().RegisterHarvester(a_, crawl_).ok());
  ASSERT_TRUE(Store().RenewLeases(a_).ok());
  auto listed = [&]() -> std::vector<std::string> {
    std::vector<std::string> owners;
    auto jobs = Store().ListJobs();
    EXPECT_TRUE(jobs.ok());
    for (const JobListing& l : jobs.value)
      if (l.job.id == crawl_)
        for (const HarvesterInfo& h : l.harvesters) owners.push_back(h.owner);
    return owners;
  };
  EXPECT_EQ(listed(), std::vector<std::string>{a_});
  ASSERT_TRUE(Store().ReleaseOwner(a_).ok());
  EXPECT_TRUE(listed().empty());

  // The contract job's stored record goes with it when asked to.
  const EntryClaim c = Claim(a_);
  ASSERT_EQ(c.state, ClaimState::Claimed);
  ASSERT_TRUE(Store().CompleteEntry(c.unit, a_, RecordOf(c.unit)).ok());
  auto all = Store().CountAllRecords();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value, 1);
  ASSERT_TRUE(Store().DeleteJob(Job(), true).ok());
  all = Store().CountAllRecords();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value, 0);
  auto found = Store().FindJob("contract");
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found.value.has_value());
  // The name is free again; the other job is untouched.
  EXPECT_TRUE(Store().CreateJob({"contract", {SearchRequest{"valves", "", ""}}, false}).ok());
  EXPECT_EQ(Next(a_, CrawlStep::Refinements).searchSeq, 0);
}

// Refreshes, for the stores that keep one (the fake does not): the job's
// five companies harvested, then refreshed, each step one case.
class RefreshContract : public JobStoreContract {
 protected:
  void SetUp() override {
    JobStoreContract::SetUp();
    if (IsSkipped()) return;
    for (int i = 0; i < kEntries; ++i) {
      const EntryClaim c = Claim(a_);
      ASSERT_EQ(c.state, ClaimState::Claimed);
      auto stored = Store().CompleteEntry(c.unit, a_, Harvested(Number(c.unit)));
      ASSERT_TRUE(stored.ok()) << stored.status.reason;
      ASSERT_EQ(stored.value.outcome, EntryOutcome::Stored);
    }
  }
  static ContactRecord Harvested(int i) {
    ContactRecord r;
    r.company = "c" + std::to_string(i);
    r.address = "addr" + std::to_string(i);
    r.person = "person" + std::to_string(i);
    r.tel = "010-" + std::to_string(i);
    r.mobile = "1390000000" + std::to_string(i);
    return r;
  }
  std::map<std::string, ContactRecord> StoredByCompany() {
    std::map<std::string, ContactRecord> out;
    auto n = Store().ForEachRecord(Job(), [&](const ContactRecord& r) {
      out[r.company] = r;
      return true;
    });
    EXPECT_TRUE(n.ok()) << n.status.reason;
    return out;
  }
};

TEST_P(RefreshContract, EachCompanyIsFoundUnchangedChangedGoneOrFailedOnceAndTheRowTakesTheNewValues) {
  auto made = Store().CreateRefreshJob("refresh-1", RefreshScope{Job(), std::nullopt});
  ASSERT_TRUE(made.ok()) << made.status.reason;
  const std::int64_t refresh = made.value.id;
  ASSERT_EQ(made.value.searches.size(), 1u);  // the job's first search, walked
  EXPECT_EQ(Store().CreateRefreshJob("refresh-1", RefreshScope{Job(), std::nullopt}).status.code,
            StatusCode::Exists);
  auto again = Store().UnfinishedRefresh(RefreshScope{Job(), std::nullopt});
  ASSERT_TRUE(again.ok() && again.value);
  EXPECT_EQ(again.value->id, refresh);
  EXPECT_FALSE(Store().UnfinishedRefresh(RefreshScope{}).value);  // another scope

  // What each company's page shows now: a record, or a failed fetch.
  struct Case {
    std::optional<ContactRecord> page;
    std::int32_t fetchResult;
  };
  ContactRecord changed = Harvested(2);
  changed.person = "newperson";
  changed.sex = 2;
  changed.mobile = "13911112222";
  ContactRecord empty;  // the listing's texts only
  empty.company = "c4";
  const std::map<int, Case> cases = {
      {1, {Harvested(1), 1}},    // unchanged
      {2, {changed, 1}},         // person, sex and mobile changed
      {3, {std::nullopt, 404}},  // gone: the page is not there
      {4, {empty, 1}},           // gone: a page without the company's data
      {5, {std::nullopt, 500}},  // failed: not gone
  };
  auto c = Store().ClaimEntry(refresh, b_);
  ASSERT_TRUE(c.ok());
  for (; c.value.state == ClaimState::Claimed; c = Store().ClaimEntry(refresh, b_)) {
    const EntryUnit unit = c.value.unit;
    const Case& k = cases.at(Number(unit));
    EXPECT_EQ(unit.entry.company, "c" + std::to_string(Number(unit)));
    if (k.page) {
      auto stored = Store().CompleteEntry(unit, b_, *k.page);
      ASSERT_TRUE(stored.ok()) << stored.status.reason;
      EXPECT_EQ(stored.value.outcome, EntryOutcome::Stored);
      // Written twice (a lost acknowledgement): found once.
      auto twice = Store().CompleteEntry(unit, b_, *k.page);
      ASSERT_TRUE(twice.ok()) << twice.status.reason;
      EXPECT_EQ(twice.value.outcome, EntryOutcome::Duplicate);
    } else {
      ASSERT_TRUE(Store().FailEntry(unit, b_, k.fetchResult).ok());
    }
  }
  EXPECT_EQ(c.value.state, ClaimState::Done);

  auto counts = Store().CountRefresh(refresh);
  ASSERT_TRUE(counts.ok()) << counts.status.reason;
  EXPECT_EQ(counts.value.unchanged, 1);
  EXPECT_EQ(counts.value.changed, 1);
  EXPECT_EQ(counts.value.goneMissing, 1);
  EXPECT_EQ(counts.value.goneEmpty, 1);
  EXPECT_EQ(counts.value.failed, 1);
  EXPECT_EQ(counts.value.waiting, 0);

  auto found = Store().RefreshFindings(refresh);
  ASSERT_TRUE(found.ok()) << found.status.reason;
  ASSERT_EQ(found.value.size(), 4u);
  std::map<std::string, CompanyRefresh> by;
  for (const CompanyRefresh& f : found.value) by[f.company] = f;
  ASSERT_EQ(by.size(), 4u);
  EXPECT_EQ(by["c1"].outcome, RefreshOutcome::Unchanged);
  EXPECT_TRUE(by["c1"].changes.empty());
  EXPECT_EQ(by["c2"].outcome, RefreshOutcome::Changed);
  EXPECT_EQ(by["c2"].contactUrl, UrlOf(2));
  ASSERT_EQ(by["c2"].changes.size(), 3u);
  const std::vector<std::vector<std::string>> want = {
      {"person", "person2", "newperson"}, {"sex", "1", "2"}, {"mobile", "13900000002", "13911112222"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(by["c2"].changes[i].field, want[i][0]);
    EXPECT_EQ(by["c2"].changes[i].oldValue, want[i][1]);
    EXPECT_EQ(by["c2"].changes[i].newValue, want[i][2]);
  }
  EXPECT_EQ(by["c3"].outcome, RefreshOutcome::Gone);
  EXPECT_EQ(by["c3"].fetchResult, 404);
  EXPECT_EQ(by["c4"].outcome, RefreshOutcome::Gone);
  EXPECT_EQ(by["c4"].fetchResult, 1);

  // One row per company still; the changed one holds its new values, the
  // gone ones their last.
  EXPECT_EQ(Store().CountRecords(Job()).value, kEntries);
  EXPECT_EQ(Store().CountAllRecords().value, kEntries);
  EXPECT_EQ(Store().CountRecords(refresh).value, 0);
  std::map<std::string, ContactRecord> rows = StoredByCompany();
  EXPECT_EQ(rows["c1"], Harvested(1));
  EXPECT_EQ(rows["c2"], changed);
  EXPECT_EQ(rows["c3"], Harvested(3));
  EXPECT_EQ(rows["c4"], Harvested(4));
  // The failed page is missing, as in a harvest; the gone ones are not.
  auto missing = Store().Missing(refresh);
  ASSERT_TRUE(missing.ok());
  ASSERT_EQ(missing.value.entries.size(), 1u);
  EXPECT_EQ(missing.value.entries[0].fetchResult, 500);

  auto last = Store().LastRefreshOf(Job());
  ASSERT_TRUE(last.ok() && last.value) << last.status.reason;
  EXPECT_EQ(last.value->refreshId, refresh);
  EXPECT_EQ(last.value->name, "refresh-1");
  EXPECT_EQ(last.value->counts.changed, 1);
  EXPECT_EQ(last.value->counts.gone(), 2);
  EXPECT_EQ(last.value->counts.unchanged, 1);
  EXPECT_FALSE(Store().UnfinishedRefresh(RefreshScope{Job(), std::nullopt}).value);

  // A second refresh of every job: the changed company is unchanged now,
  // and its history holds both lines, oldest first.
  auto second = Store().CreateRefreshJob("refresh-2", RefreshScope{});
  ASSERT_TRUE(second.ok()) << second.status.reason;
  std::int64_t c2 = 0;
  for (auto n = Store().ClaimEntry(second.value.id, a_); n.value.state == ClaimState::Claimed;
       n = Store().ClaimEntry(second.value.id, a_)) {
    const int i = Number(n.value.unit);
    ASSERT_TRUE(Store().CompleteEntry(n.value.unit, a_, i == 2 ? changed : Harvested(i)).ok());
  }
  for (const CompanyRefresh& f : Store().RefreshFindings(second.value.id).value)
    if (f.company == "c2") c2 = f.dataId;
  ASSERT_NE(c2, 0);
  auto history = Store().CompanyHistory(c2);
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history.value.size(), 2u);
  EXPECT_EQ(history.value[0].outcome, RefreshOutcome::Changed);
  EXPECT_EQ(history.value[0].refreshId, refresh);
  EXPECT_EQ(history.value[1].outcome, RefreshOutcome::Unchanged);
  EXPECT_EQ(history.value[1].refreshId, second.value.id);
  auto counted = Store().CountRefresh(second.value.id).value;
  // The gone ones kept their last values, and now read them again.
  EXPECT_EQ(counted.unchanged, kEntries);
  EXPECT_EQ(counted.changed, 0);
}

TEST_P(RefreshContract, ARefreshOfNothingOrOfAJobNotThereIsRefusedAndAValueTooLongIsRefusedAlone) {
  struct Case {
    const char* name;
    RefreshScope scope;
    StatusCode code;
  };
  const Case cases[] = {
      {"no job", RefreshScope{Job() + 1000, std::nullopt}, StatusCode::NotFound},
      {"none seen before", RefreshScope{Job(), std::int64_t{1}}, StatusCode::Invalid},
      {"", RefreshScope{Job(), std::nullopt}, StatusCode::Invalid},
  };
  for (const Case& k : cases) {
    auto made = Store().CreateRefreshJob(k.name, k.scope);
    EXPECT_EQ(made.status.code, k.code) << k.name;
  }
  auto listed = Store().ListJobs();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value.size(), 1u);  // nothing left behind

  auto made = Store().CreateRefreshJob("long", RefreshScope{0, std::int64_t{1} << 50});
  ASSERT_TRUE(made.ok()) << made.status.reason;
  auto c = Store().ClaimEntries(made.value.id, a_, 2);
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c.value.size(), 2u);
  ContactRecord tooLong = Harvested(Number(c.value[0].unit));
  tooLong.person = std::string(51, 'x');
  std::vector<EntryStep> steps = {EntryStep{c.value[0].unit, tooLong, 1, 0},
                                  EntryStep{c.value[1].unit, Harvested(Number(c.value[1].unit)), 1, 0}};
  auto answers = Store().CompleteEntries(steps, a_);
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[0].ok() && answers[1].ok());
  EXPECT_EQ(answers[0].value.outcome, EntryOutcome::Refused);
  EXPECT_FALSE(answers[0].value.reason.empty());
  EXPECT_EQ(answers[1].value.outcome, EntryOutcome::Stored);
  // A page read well that gave no record at all (a layout without its
  // contact block): gone, without the company's data.
  auto third = Store().ClaimEntry(made.value.id, a_);
  ASSERT_TRUE(third.ok() && third.value.state == ClaimState::Claimed);
  ASSERT_TRUE(Store().FailEntry(third.value.unit, a_, 1).ok());
  auto counts = Store().CountRefresh(made.value.id).value;
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(counts.unchanged, 1);
  EXPECT_EQ(counts.goneEmpty, 1);
  EXPECT_EQ(counts.waiting, kEntries - 3);
  EXPECT_EQ(StoredByCompany()["c" + std::to_string(Number(c.value[0].unit))],
            Harvested(Number(c.value[0].unit)));
}

// A finished job walked again: its searches from their first page, the
// companies it stored passed over without a claim, the others harvested
// (a new one, and one whose page failed before: its failure is the old
// walk's and goes), each once; a job not finished is left as it stands.
TEST_P(CrawlContract, AFinishedJobWalksAgainAndPassesOverTheCompaniesItStored) {
  auto walkAgain = [&](std::int64_t job) {
    const Result<bool> r = Store().WalkAgain(job);
    EXPECT_TRUE(r.ok() || r.status.code == StatusCode::NotFound) << r.status.reason;
    return r;
  };
  EXPECT_EQ(walkAgain(Job() + crawl_ + 1000).status.code, StatusCode::NotFound);
  // Not finished (entries queued): nothing changes.
  const Result<bool> early = walkAgain(Job());
  ASSERT_TRUE(early.ok());
  EXPECT_FALSE(early.value);
  auto c = Store().ClaimCrawlUnit(Job(), a_);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value.state, ClaimState::Done) << "the walk stays ended";

  // The first run: 1..4 stored, 5's page fails; the job ends.
  for (int i = 1; i <= kEntries; ++i) {
    const EntryClaim e = Claim(a_);
    ASSERT_EQ(e.state, ClaimState::Claimed);
    if (Number(e.unit) == kEntries)
      ASSERT_TRUE(Store().FailEntry(e.unit, a_, 404).ok());
    else
      ASSERT_TRUE(Store().CompleteEntry(e.unit, a_, RecordOf(e.unit)).ok());
  }
  EXPECT_EQ(Claim(a_).state, ClaimState::Done);
  ASSERT_EQ(Store().Progress(Job()).value.state, JobState::Finished);
  ASSERT_EQ(Store().Missing(Job()).value.entries.size(), 1u);

  const Result<bool> again = walkAgain(Job());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value);
  auto progress = Store().Progress(Job());
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(progress.value.state, JobState::Active);
  EXPECT_EQ(progress.value.searchesDone, 0);
  EXPECT_EQ(progress.value.pagesDone, 0);
  EXPECT_EQ(progress.value.recordsStored, kEntries - 1);
  EXPECT_EQ(progress.value.entriesFailed, 0);
  EXPECT_TRUE(Store().Missing(Job()).value.empty());
  EXPECT_FALSE(walkAgain(Job()).value) << "active again: a second call changes nothing";
  // Nothing to harvest before the walk lists something.
  EXPECT_EQ(Claim(b_).state, ClaimState::Wait);

  // The walk from the start; the page now lists 1..5 and a new company 6.
  auto next = [&](CrawlStep step) {
    auto claimed = Store().ClaimCrawlUnit(Job(), b_);
    EXPECT_TRUE(claimed.ok()) << claimed.status.reason;
    EXPECT_EQ(claimed.value.state, ClaimState::Claimed);
    EXPECT_EQ(claimed.value.unit.step, step);
    return claimed.value.unit;
  };
  CrawlUnit u = next(CrawlStep::Refinements);
  EXPECT_EQ(u.searchSeq, 0);
  ASSERT_TRUE(Store().CompleteRefinements(u, b_, {}).ok());
  u = next(CrawlStep::PageCount);
  ASSERT_TRUE(Store().CompletePageCount(u, b_, 1).ok());
  u = next(CrawlStep::Page);
  EXPECT_EQ(u.page, 1);
  std::vector<ListingEntry> listed;
  for (int i = 1; i <= kEntries + 1; ++i)
    listed.push_back({"c" + std::to_string(i), CompanySite, UrlOf(i), "", ""});
  ASSERT_TRUE(Store().CompletePage(u, b_, listed).ok());
  EXPECT_EQ(Store().ClaimCrawlUnit(Job(), b_).value.state, ClaimState::Done);

  std::vector<std::string> claimed;
  std::int64_t passedOver = 0;
  for (;;) {
    const EntryClaim e = Claim(b_);
    passedOver += e.skippedDuplicate;
    if (e.state != ClaimState::Claimed) {
      EXPECT_EQ(e.state, ClaimState::Done);
      break;
    }
    claimed.push_back(e.unit.entry.contactUrl);
    EXPECT_FALSE(e.unit.failedBefore);
    ASSERT_EQ(Store().CompleteEntry(e.unit, b_, RecordOf(e.unit)).value.outcome, EntryOutcome::Stored);
  }
  EXPECT_EQ(claimed, (std::vector<std::string>{UrlOf(kEntries), "http://site6.test/contact.htm"}));
  EXPECT_EQ(passedOver, kEntries - 1);
  progress = Store().Progress(Job());
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(progress.value.state, JobState::Finished);
  EXPECT_EQ(progress.value.recordsStored, kEntries + 1);
  EXPECT_EQ(progress.value.searchesComplete, 1);
  EXPECT_EQ(Store().CountAllRecords().value, kEntries + 1);
  // The other job was not touched.
  EXPECT_EQ(Next(a_, CrawlStep::Refinements).jobId, crawl_);

  // The job's last run is the walk again: its new companies, as its last
  // refresh tells them, are the two it stored first (5, whose page failed
  // before, and 6), not the four of the first run.
  auto refresh = Store().CreateRefreshJob("after", RefreshScope{Job(), std::nullopt});
  ASSERT_TRUE(refresh.ok()) << refresh.status.reason;
  for (auto n = Store().ClaimEntry(refresh.value.id, a_); n.value.state == ClaimState::Claimed;
       n = Store().ClaimEntry(refresh.value.id, a_))
    ASSERT_TRUE(Store().CompleteEntry(n.value.unit, a_, RecordOf(n.value.unit)).ok());
  auto last = Store().LastRefreshOf(Job());
  ASSERT_TRUE(last.ok() && last.value) << last.status.reason;
  EXPECT_EQ(last.value->counts.unchanged, kEntries + 1);
  EXPECT_EQ(last.value->storedSince, 2);
}

#ifdef NALVEX_CONTRACT_PG
INSTANTIATE_TEST_SUITE_P(Stores, JobStoreContract,
                         ::testing::Values(Kind{"Postgres",
                                                [](int n) -> std::unique_ptr<Backend> {
                                                  return std::make_unique<PgBackend>(n);
                                                }}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Stores, CrawlContract,
                         ::testing::Values(Kind{"Postgres",
                                                [](int n) -> std::unique_ptr<Backend> {
                                                  return std::make_unique<PgBackend>(n);
                                                }}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Stores, RefreshContract,
                         ::testing::Values(Kind{"Postgres",
                                                [](int n) -> std::unique_ptr<Backend> {
                                                  return std::make_unique<PgBackend>(n);
                                                }}),
                         [](const auto& info) { return std::string(info.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(
    Stores, JobStoreContract,
    ::testing::Values(
        Kind{"Sqlite", [](int n) -> std::unique_ptr<Backend> { return std::make_unique<SqliteBackend>(n); }},
        Kind{"Fake", [](int n) -> std::unique_ptr<Backend> { return std::make_unique<FakeBackend>(n); }}),
    [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Stores, CrawlContract,
                         ::testing::Values(Kind{"Sqlite",
                                                [](int n) -> std::unique_ptr<Backend> {
                                                  return std::make_unique<SqliteBackend>(n);
                                                }}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Stores, RefreshContract,
                         ::testing::Values(Kind{"Sqlite",
                                                [](int n) -> std::unique_ptr<Backend> {
                                                  return std::make_unique<SqliteBackend>(n);
                                                }}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace nalvex
