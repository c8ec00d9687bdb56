// The PostgreSQL job store against a real server: one harvester's walk
// through a job, and several claimants on one job, each with its own
// connection, as harvesters on several machines are.
#include "platform/environment.h"
#include "store/pg_job_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "core/gbk.h"
#include "store/pg_store.h"
#include "tests/store/missing_rows.h"
#include "tests/store/pg_test_support.h"
#include "tests/support/owners.h"
#include "tools/delay_proxy.h"

namespace nalvex {
namespace {

using namespace gbk_literals;
using testing::PgConnect;
using testing::PgValue;
using testing::ScratchDatabase;
using testing::MissingRows;
using testing::RowsOf;

// The company defaults to one fixed name, so entries usually differ by url alone. The tests store
// u1 and u2 as two records and treat a second u1 as a duplicate.
ListingEntry Entry(const std::string& url, std::string company = std::string("阀门厂"_gbk)) {
  return ListingEntry{std::move(company), CompanySite, url, std::string("50万"_gbk), "2010-01-01"};
}

// The record's address is the entry's url, so two entries with the same company and url give equal
// records. The duplicate outcomes and the comparison of records read back both depend on that.
ContactRecord RecordFor(const ListingEntry& e) {
  ContactRecord r;
  r.company = e.company;
  r.person = std::string("李女士"_gbk);
  r.sex = 0;
  r.address = e.contactUrl;
  return r;
}

// Each test gets a scratch database with the tables created. Tests drive the store through Open()
// and check what reached the tables through conn_, a connection of the fixture's own.
class PgJobStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NALVEX_REQUIRE_PG();
    db_ = std::make_unique<ScratchDatabase>();
    // The tables must exist before a test calls Open(), because PgJobStore::Open refuses a
    // database without them.
    pg::Error error;
    ASSERT_TRUE(CreatePgStore(db_->Url(), {}, &error)) << error.reason;
    conn_ = PgConnect(db_->Url());
  }
  // gtest's ASSERT macros need a function returning void, so a failed open is only recorded here
  // and the caller can get null. Tests check the pointer before using it. Each call makes a
  // separate store, which is how a test plays several harvesters.
  std::unique_ptr<PgJobStore> Open(PgJobStoreOptions options = {}) {
    auto opened = PgJobStore::Open(db_->Url(), std::move(options));
    EXPECT_TRUE(opened.ok()) << opened.status.reason;
    return std::move(opened.value);
  }
  // Reads outside the store's own connection, so it sees only what the store has committed.
  // Numbers come back as text, hence comparisons such as "4".
  std::string Sql(const std::string& sql) { return PgValue(*conn_, sql); }

  std::unique_ptr<ScratchDatabase> db_;
  // Declared after db_, so it is destroyed first and no longer uses the database when the
  // ScratchDatabase goes.
  std::unique_ptr<pg::Connection> conn_;
};

// Search 0 gets two refinements with three pages in all, and search 1 ends when its page count
// fails. The pages list six entries: one fails, one repeats an earlier company, and four are
// stored. The totals checked at the end follow from these numbers.
TEST_F(PgJobStoreTest, OneHarvesterWalksAJobInCrawlOrder) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const std::string owner = "hostA:1:aaaa";
  const SearchRequest valves{std::string("阀门"_gbk), std::string("浙江"_gbk), ""};
  const SearchRequest pumps{std::string("水泵"_gbk), "", ""};
  auto job = store->CreateJob({"valves", {valves, pumps}, false});
  ASSERT_TRUE(job.ok()) << job.status.reason;
  // The name alone decides: the searches differ from the first job's, and the answer is still
  // Exists.
  EXPECT_EQ(store->CreateJob({"valves", {pumps}, false}).status.code, StatusCode::Exists);
  const std::int64_t id = job.value.id;
  // Registering puts this owner in the harvesters list read at the end. Its host there, hostA, is
  // the part of the owner id before the first colon.
  ASSERT_TRUE(store->RegisterHarvester(owner, id).ok());
  auto found = store->FindJob("valves");
  ASSERT_TRUE(found.ok() && found.value);
  EXPECT_EQ(found.value->searches, (std::vector<SearchRequest>{valves, pumps}));
  // The request carried the _gbk form of the keyword and the plain literal has the source file's
  // encoding, so equality shows that the text is converted between store and server.
  EXPECT_EQ(Sql("SELECT keyword FROM job_searches WHERE seq = 0"), "阀门");

  // Search 0: refinements, then per refinement its count and pages.
  auto c = store->ClaimCrawlUnit(id, owner);
  ASSERT_TRUE(c.ok()) << c.status.reason;
  ASSERT_EQ(c.value.state, ClaimState::Claimed);
  EXPECT_EQ(c.value.unit.step, CrawlStep::Refinements);
  EXPECT_EQ(c.value.unit.search, valves);
  ASSERT_TRUE(store->CompleteRefinements(c.value.unit, owner, {"_c-1", "_c-2"}).ok());
  // The unit is done: completing it again is refused.
  EXPECT_EQ(store->CompleteRefinements(c.value.unit, owner, {}).code, StatusCode::LeaseLost);

  // Holds search/refinement/step for the units claimed in the loop. Search 0's refinements were
  // claimed before it, so the list starts with 0/0/c.
  std::vector<std::string> walk;
  std::map<std::int64_t, std::vector<ListingEntry>> pages;
  // A braced list is evaluated left to right, so the three pages list d/0 and d/1, then d/2 and
  // d/3, then d/4 and d/0: six entries with five different urls.
  int urls = 0;
  for (;;) {
    c = store->ClaimCrawlUnit(id, owner);
    ASSERT_TRUE(c.ok()) << c.status.reason;
    if (c.value.state != ClaimState::Claimed) break;
    const CrawlUnit& u = c.value.unit;
    walk.push_back(std::to_string(u.searchSeq) + "/" + std::to_string(u.refSeq) + "/" +
                   (u.step == CrawlStep::Refinements ? "r"
                    : u.step == CrawlStep::PageCount ? "c"
                                                     : "p" + std::to_string(u.page)));
    if (u.step == CrawlStep::Refinements) {
      // Search 1 reports no refinements and still gets a page count under refinement 0, seen as
      // 1/0/c in the walk.
      ASSERT_TRUE(store->CompleteRefinements(u, owner, {}).ok());
    } else if (u.step == CrawlStep::PageCount) {
      if (u.searchSeq == 1) {
        ASSERT_TRUE(store->FailPageCount(u, owner).ok());  // ends search 1
      } else {
        // Refinement 0 is given two pages and refinement 1 one page, which makes p1 and p2 under
        // 0/0 and p1 under 0/1.
        ASSERT_TRUE(store->CompletePageCount(u, owner, u.refSeq == 0 ? 2 : 1).ok());
      }
    } else {
      // Two entries a page; the third page repeats a company of the first.
      std::vector<ListingEntry> entries = {
          Entry("http://d/" + std::to_string(urls++)),
          Entry("http://d/" + std::to_string(u.page == 1 && u.refSeq == 1 ? 0 : urls++))};
      ASSERT_TRUE(store->CompletePage(u, owner, entries).ok());
    }
    // A lost connection in between is replaced on the next call.
    if (walk.size() == 3)
      PgValue(*conn_, "SELECT pg_terminate_backend(" + std::to_string(store->BackendPid()) + ")");
  }
  // Done here is about crawl units alone: the six listed entries are still queued.
  EXPECT_EQ(c.value.state, ClaimState::Done);
  EXPECT_EQ(walk,
            (std::vector<std::string>{"0/0/c", "0/0/p1", "0/0/p2", "0/1/c", "0/1/p1", "1/0/r", "1/0/c"}));

  // Harvest: the repeated company is skipped without fetching.
  std::int64_t stored = 0, skipped = 0;
  for (;;) {
    auto e = store->ClaimEntry(id, owner);
    ASSERT_TRUE(e.ok()) << e.status.reason;
    // Added before the state is checked, because a claim can pass over a duplicate and then have
    // nothing to hand out. That happens here: the repeated d/0 is last in line, so its count
    // arrives with the final Done.
    skipped += e.value.skippedDuplicate;
    if (e.value.state != ClaimState::Claimed) {
      EXPECT_EQ(e.value.state, ClaimState::Done);
      break;
    }
    // d/1 is the entry that fails, which leaves d/0, d/2, d/3 and d/4 to be stored.
    if (e.value.unit.entry.contactUrl == "http://d/1") {
      ASSERT_TRUE(store->FailEntry(e.value.unit, owner, 404).ok());
      continue;
    }
    auto r = store->CompleteEntry(e.value.unit, owner, RecordFor(e.value.unit.entry));
    ASSERT_TRUE(r.ok()) << r.status.reason;
    EXPECT_EQ(r.value.outcome, EntryOutcome::Stored);
    ++stored;
    // A second call for the same entry stores nothing.
    r = store->CompleteEntry(e.value.unit, owner, RecordFor(e.value.unit.entry));
    EXPECT_EQ(r.value.outcome, EntryOutcome::Duplicate);
  }
  EXPECT_EQ(stored, 4);
  EXPECT_EQ(skipped, 1);
  auto progress = store->Progress(id);
  ASSERT_TRUE(progress.ok());
  // The failed search counts as done too: 2 done, of which 1 failed.
  EXPECT_EQ(progress.value.searchesDone, 2);
  EXPECT_EQ(progress.value.searchesFailed, 1);
  EXPECT_EQ(progress.value.pagesDone, 3);
  EXPECT_EQ(progress.value.entriesHarvested, 4);
  // Four harvested, one duplicate and one failed account for the six listed entries. None is left
  // queued, so the job is Finished.
  EXPECT_EQ(progress.value.entriesDuplicate, 1);
  EXPECT_EQ(progress.value.entriesFailed, 1);
  EXPECT_EQ(progress.value.recordsStored, 4);
  EXPECT_EQ(progress.value.state, JobState::Finished);

  std::vector<ContactRecord> back;
  auto n = store->ForEachRecord(id, [&](const ContactRecord& r) {
    back.push_back(r);
    return true;
  });
  ASSERT_TRUE(n.ok());
  ASSERT_EQ(back.size(), 4u);
  // Records come back with the first stored one in front, and equal in the compared fields to what
  // was handed in, _gbk text included.
  EXPECT_EQ(back[0], RecordFor(Entry("http://d/0")));
  EXPECT_EQ(store->CountAllRecords().value, 4);

  auto list = store->ListJobs();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value.size(), 1u);
  ASSERT_EQ(list.value[0].harvesters.size(), 1u);
  EXPECT_EQ(list.value[0].harvesters[0].host, "hostA");
  EXPECT_EQ(list.value[0].harvesters[0].records, 4);
  EXPECT_EQ(list.value[0].harvesters[0].pages, 3);
}

// A store far away costs a round trip per exchange, so each step of a
// crawl, each batch of claims (also one that finds nothing and tells the
// wait) and each read around a run is one (a crawl claim too, after the
// harvester's entry or a step that completed a unit, which read the
// crawl's state for it): counted as what the store sends the server
// through a relay, one chunk each.
TEST_F(PgJobStoreTest, EachStepOfACrawlAndEachReadAroundARunIsOneExchange) {
  tools::DelayProxy relay(std::atoi(testing::Env("PGPORT").c_str()), std::chrono::milliseconds(0));
  ASSERT_NE(relay.Port(), 0);
  auto opened = PgJobStore::Open(testing::PgUrl(db_->Name(), relay.Port()));
  ASSERT_TRUE(opened.ok()) << opened.status.reason;
  PgJobStore& store = *opened.value;
  const std::string owner = "hostA:1:aaaa";
  std::int64_t id = 0;
  CrawlUnit unit;
  const auto claim = [&] {
    auto c = store.ClaimCrawlUnit(id, owner);
    ASSERT_TRUE(c.ok()) << c.status.reason;
    ASSERT_EQ(c.value.state, ClaimState::Claimed);
    unit = c.value.unit;
  };
  const auto ok = [](const Status& s) { ASSERT_TRUE(s.ok()) << s.reason; };
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"CreateJob",
       [&] {
         auto made = store.CreateJob({"trips", {SearchRequest{"k1", "", ""}, SearchRequest{"k2", "", ""}}, false});
         ASSERT_TRUE(made.ok()) << made.status.reason;
         id = made.value.id;
       }},
      {"RegisterHarvester", [&] { ok(store.RegisterHarvester(owner, id)); }},
      {"Progress", [&] { ASSERT_TRUE(store.Progress(id).ok()); }},
      {"LoadPace", [&] { ASSERT_TRUE(store.LoadPace("http://a.test", "hostA").ok()); }},
      {"ClaimCrawlUnit after the entry", claim},
      {"CompleteRefinements", [&] { ok(store.CompleteRefinements(unit, owner, {"r0", "r1"})); }},
      {"ClaimCrawlUnit after a step", claim},
      {"CompletePageCount", [&] { ok(store.CompletePageCount(unit, owner, 2)); }},
      {"ClaimCrawlUnit after a count", claim},
      {"CompletePage", [&] { ok(store.CompletePage(unit, owner, {Entry("u1"), Entry("u2")})); }},
      {"ClaimCrawlUnit after a page", claim},
      {"ClaimEntries",
       [&] {
         auto c = store.ClaimEntries(id, owner, 5);
         ASSERT_TRUE(c.ok()) << c.status.reason;
         ASSERT_GE(c.value.size(), 2u);
         EXPECT_EQ(c.value[1].state, ClaimState::Claimed);
       }},
      {"ClaimEntries finding none free",
       [&] {
         auto c = store.ClaimEntries(id, owner, 5);
         ASSERT_TRUE(c.ok()) << c.status.reason;
         ASSERT_EQ(c.value.size(), 1u);
         EXPECT_EQ(c.value[0].state, ClaimState::Wait);
       }},
      {"ReleaseOwner", [&] { ok(store.ReleaseOwner(owner)); }},
      {"Missing", [&] { ASSERT_TRUE(store.Missing(id).ok()); }},
      {"ForEachRecord", [&] { ASSERT_TRUE(store.ForEachRecord(id, [](const ContactRecord&) { return true; }).ok()); }},
  };
  for (const auto& [name, step] : steps) {
    const long long before = relay.ChunksToServer();
    step();
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(relay.ChunksToServer() - before, 1) << name;
  }
  // The claim after a page took page 2 of r0, from a state read before it:
  // the state it was given is the crawl's as the page left it.
  EXPECT_EQ(unit.refSeq, 0);
  EXPECT_EQ(unit.page, 2);
}

// A second connection locks an entry's row, as a claimant halfway through its transaction would. A
// claim has to take the next row and must not read the locked one as finished work.
TEST_F(PgJobStoreTest, ARowBeingClaimedIsSkippedNotWaitedFor) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  auto job = store->CreateJob({"j", {SearchRequest{"k", "", ""}}, false});
  ASSERT_TRUE(job.ok());
  auto c = store->ClaimCrawlUnit(job.value.id, "a:1:1");
  ASSERT_TRUE(store->CompleteRefinements(c.value.unit, "a:1:1", {}).ok());
  c = store->ClaimCrawlUnit(job.value.id, "a:1:1");
  ASSERT_TRUE(store->CompletePageCount(c.value.unit, "a:1:1", 1).ok());
  c = store->ClaimCrawlUnit(job.value.id, "a:1:1");
  ASSERT_TRUE(store->CompletePage(c.value.unit, "a:1:1", {Entry("u1"), Entry("u2")}).ok());

  // Another claimant is in the middle of taking the first entry.
  auto other = PgConnect(db_->Url());
  // A row lock lasts until its transaction ends, so this one stays open until the ROLLBACK below.
  ASSERT_TRUE(other->Run("BEGIN", nullptr));
  PgValue(*other, "SELECT id FROM job_entries ORDER BY id LIMIT 1 FOR UPDATE");
  // The test has a single thread and the lock is released further down, so a claim that waited for
  // the row would hang here.
  auto e = store->ClaimEntry(job.value.id, "b:2:2");
  ASSERT_TRUE(e.ok()) << e.status.reason;
  ASSERT_EQ(e.value.state, ClaimState::Claimed);
  EXPECT_EQ(e.value.unit.entry.contactUrl, "u2");
  // Nothing else is free, but the job is not done while that row is queued.
  e = store->ClaimEntry(job.value.id, "b:2:2");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.value.state, ClaimState::Wait);
  ASSERT_TRUE(other->Run("ROLLBACK", nullptr));
  // The rollback left u1 queued, so the next claim gets it, although the same owner still holds
  // u2.
  e = store->ClaimEntry(job.value.id, "b:2:2");
  EXPECT_EQ(e.value.unit.entry.contactUrl, "u1");
}

// Two stores share one hand-driven clock, so leases run out without sleeping. The same rules are
// checked for a page and then for an entry.
TEST_F(PgJobStoreTest, AnExpiredLeaseIsTakenAndARenewedOneIsNot) {
  // Milliseconds, from an arbitrary start. The stores keep a callback that refers to this
  // variable, so it is declared before them and outlives them.
  std::atomic<std::int64_t> now{1'000'000};
  PgJobStoreOptions options;
  options.clock = [&] { return now.load(); };
  auto a = Open(options);
  auto b = Open(options);
  ASSERT_TRUE(a && b);
  auto job = a->CreateJob({"j", {SearchRequest{"k", "", ""}}, false});
  ASSERT_TRUE(job.ok());
  const std::int64_t id = job.value.id;
  auto c = a->ClaimCrawlUnit(id, "a:1:1");
  ASSERT_TRUE(a->CompleteRefinements(c.value.unit, "a:1:1", {}).ok());
  c = a->ClaimCrawlUnit(id, "a:1:1");
  ASSERT_TRUE(a->CompletePageCount(c.value.unit, "a:1:1", 2).ok());

  // a holds page 1; b gets page 2; then nothing until a's lease runs out.
  auto pa = a->ClaimCrawlUnit(id, "a:1:1");
  auto pb = b->ClaimCrawlUnit(id, "b:2:2");
  ASSERT_EQ(pa.value.unit.page, 1);
  ASSERT_EQ(pb.value.unit.page, 2);
  // With page 2 finished, page 1 is the last one outstanding, so b's next claim shows how a's
  // lease is treated.
  ASSERT_TRUE(b->CompletePage(pb.value.unit, "b:2:2", {Entry("u2")}).ok());
  EXPECT_EQ(b->ClaimCrawlUnit(id, "b:2:2").value.state, ClaimState::Wait);
  // The claim at 1,000,000 would lapse at 1,120,000. Renewing at 1,100,000 moves that to
  // 1,220,000, so b still waits at 1,200,000 and takes the page at 1,221,000.
  now += 100'000;
  // Renewal names just the owner, not a unit, so a harvester need not list what it holds.
  ASSERT_TRUE(a->RenewLeases("a:1:1").ok());
  now += 100'000;  // 200 s after the claim, 100 s after the renewal
  EXPECT_EQ(b->ClaimCrawlUnit(id, "b:2:2").value.state, ClaimState::Wait);
  now += 21'000;  // the renewed lease (120 s) has run out
  // The unit keeps its page number on changing hands. What changes is the owner whose result the
  // store accepts.
  auto taken = b->ClaimCrawlUnit(id, "b:2:2");
  ASSERT_EQ(taken.value.state, ClaimState::Claimed);
  EXPECT_EQ(taken.value.unit.page, 1);
  // a's late result is refused; b's is kept.
  EXPECT_EQ(a->CompletePage(pa.value.unit, "a:1:1", {Entry("late")}).code, StatusCode::LeaseLost);
  ASSERT_TRUE(b->CompletePage(taken.value.unit, "b:2:2", {Entry("u1")}).ok());
  EXPECT_EQ(b->ClaimCrawlUnit(id, "b:2:2").value.state, ClaimState::Done);

  // The same for an entry: a's claim expires, b takes it, a's failure mark is refused.
  auto ea = a->ClaimEntry(id, "a:1:1");
  ASSERT_EQ(ea.value.state, ClaimState::Claimed);
  // a holds the first entry and b gets the other, so once b's is stored the only one open is a's.
  auto eb = b->ClaimEntry(id, "b:2:2");
  ASSERT_EQ(eb.value.state, ClaimState::Claimed);
  EXPECT_NE(eb.value.unit.id, ea.value.unit.id);
  ASSERT_TRUE(b->CompleteEntry(eb.value.unit, "b:2:2", RecordFor(eb.value.unit.entry)).ok());
  EXPECT_EQ(b->ClaimEntry(id, "b:2:2").value.state, ClaimState::Wait);
  // One second past the 120 s lease, this time with no renewal in between.
  now += 121'000;
  auto retaken = b->ClaimEntry(id, "b:2:2");
  ASSERT_EQ(retaken.value.state, ClaimState::Claimed);
  EXPECT_EQ(retaken.value.unit.id, ea.value.unit.id);
  // A failure mark has to be refused just as a late result is. Otherwise a could fail an entry
  // that b is now working on.
  EXPECT_EQ(a->FailEntry(ea.value.unit, "a:1:1", 500).code, StatusCode::LeaseLost);
  ASSERT_TRUE(b->CompleteEntry(retaken.value.unit, "b:2:2", RecordFor(retaken.value.unit.entry)).ok());
  EXPECT_EQ(b->ClaimEntry(id, "b:2:2").value.state, ClaimState::Done);
  // Both records were written by b. Neither a's late page nor its late failure mark left a trace.
  EXPECT_EQ(Sql("SELECT count(*) FROM data"), "2");
}

// A harvester that died on this host holds nothing once another claimant
// has nothing else to do: its page and its entry are taken at once, not
// after its lease. `jobs` lists them until then; a live process's claim is
// never taken.
TEST_F(PgJobStoreTest, AGoneOwnerOnThisHostLosesItsClaimsAtOnce) {
  auto store = Open();  // the server's clock and the 120 s lease
  ASSERT_TRUE(store);
  // Three kinds of owner: this process, another running process, and one that has ended. The clock
  // is not moved in this test, so whatever is taken over is taken because its process is gone, not
  // because its lease ran out.
  const std::string live = MakeOwnerId(), other = testing::OtherLiveOwner(), dead = testing::DeadOwner();
  auto job = store->CreateJob({"j", {SearchRequest{"k", "", ""}}, false});
  ASSERT_TRUE(job.ok());
  const std::int64_t id = job.value.id;
  auto c = store->ClaimCrawlUnit(id, live);
  ASSERT_TRUE(store->CompleteRefinements(c.value.unit, live, {}).ok());
  c = store->ClaimCrawlUnit(id, live);
  ASSERT_TRUE(store->CompletePageCount(c.value.unit, live, 3).ok());
  // Pages are handed out in order, so the order of these three claims decides who holds which:
  // dead page 1, other page 2, live page 3. The assertions below pin that down before the rest
  // relies on it.
  auto pDead = store->ClaimCrawlUnit(id, dead);
  auto pOther = store->ClaimCrawlUnit(id, other);
  auto pLive = store->ClaimCrawlUnit(id, live);
  ASSERT_EQ(pDead.value.unit.page, 1);
  ASSERT_EQ(pOther.value.unit.page, 2);
  ASSERT_EQ(pLive.value.unit.page, 3);
  ASSERT_TRUE(store->CompletePage(pLive.value.unit, live, {Entry("u1"), Entry("u2")}).ok());
  auto eLive = store->ClaimEntry(id, live);
  // live already holds u1, so the dead owner gets u2, and both entries are claimed with none left
  // queued.
  auto eDead = store->ClaimEntry(id, dead);
  ASSERT_EQ(eDead.value.unit.entry.contactUrl, "u2");

  auto list = store->ListJobs();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value.size(), 1u);
  std::map<std::string, ClaimHolder> holders;
  for (const ClaimHolder& h : list.value[0].claims) holders[h.owner] = h;
  // Checked before the lookups below, because holders[x] would insert an empty holder for an owner
  // that is not in the list.
  ASSERT_EQ(holders.size(), 3u);
  EXPECT_EQ(holders[dead].entries, 1);
  EXPECT_EQ(holders[dead].crawlUnits, 1);
  // ListJobs only reports that the owner is gone. The claims stay in its name until another
  // claimant takes them.
  EXPECT_TRUE(holders[dead].gone);
  EXPECT_EQ(holders[live].entries, 1);
  EXPECT_FALSE(holders[live].gone);
  EXPECT_EQ(holders[other].crawlUnits, 1);
  EXPECT_FALSE(holders[other].gone);

  ASSERT_TRUE(store->CompleteEntry(eLive.value.unit, live, RecordFor(eLive.value.unit.entry)).ok());
  // No entry is queued any more, so this claim falls back on the dead owner's u2, well within its
  // lease.
  auto taken = store->ClaimEntry(id, live);
  ASSERT_EQ(taken.value.state, ClaimState::Claimed);
  EXPECT_EQ(taken.value.unit.entry.contactUrl, "u2");
  ASSERT_TRUE(store->CompleteEntry(taken.value.unit, live, RecordFor(taken.value.unit.entry)).ok());
  auto page = store->ClaimCrawlUnit(id, live);
  ASSERT_EQ(page.value.state, ClaimState::Claimed);
  EXPECT_EQ(page.value.unit.page, 1);
  // A page without entries is a valid result. It completes page 1 and adds nothing to harvest.
  ASSERT_TRUE(store->CompletePage(page.value.unit, live, {}).ok());
  // Page 2 is held by a running process: waited for, the job not finished.
  EXPECT_EQ(store->ClaimCrawlUnit(id, live).value.state, ClaimState::Wait);
  // Entries wait as well, because page 2 may still list new ones. Done here would send a harvester
  // away too early.
  EXPECT_EQ(store->ClaimEntry(id, live).value.state, ClaimState::Wait);
  list = store->ListJobs();
  // The dead owner's claims were taken over and completed, and live has finished its own. What
  // remains is page 2, held by the other process.
  ASSERT_EQ(list.value[0].claims.size(), 1u);
  EXPECT_EQ(list.value[0].claims[0].owner, other);
  EXPECT_EQ(list.value[0].progress.state, JobState::Active);
}

// A batch is one transaction: a record the store refuses and a company the
// job holds already are those steps' answers alone, the others are written;
// claims in a batch pass over stored companies and come in id order.
TEST_F(PgJobStoreTest, ABatchWritesEachStepsOutcomeInOneTransaction) {
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->WritesInBatches());
  const std::string owner = MakeOwnerId();
  auto job = store->CreateJob({"j", {SearchRequest{"k", "", ""}}, false});
  ASSERT_TRUE(job.ok());
  const std::int64_t id = job.value.id;
  auto c = store->ClaimCrawlUnit(id, owner);
  ASSERT_TRUE(store->CompleteRefinements(c.value.unit, owner, {}).ok());
  c = store->ClaimCrawlUnit(id, owner);
  ASSERT_TRUE(store->CompletePageCount(c.value.unit, owner, 1).ok());
  c = store->ClaimCrawlUnit(id, owner);
  // u1 and u4 twice: the second is a duplicate once the first is stored.
  const std::vector<ListingEntry> page = {Entry("u1"), Entry("u2"), Entry("u1"), Entry("u3"),
                                          Entry("u4"), Entry("u5"), Entry("u4")};
  ASSERT_TRUE(store->CompletePage(c.value.unit, owner, page).ok());
  // Repeated companies keep rows of their own, in listing order. They are sorted out when an entry
  // is claimed or completed, not when the page is stored.
  EXPECT_EQ(Sql("SELECT string_agg(contact_url, ',' ORDER BY id) FROM job_entries"), "u1,u2,u1,u3,u4,u5,u4");

  auto claims = store->ClaimEntries(id, owner, 4);
  ASSERT_TRUE(claims.ok()) << claims.status.reason;
  // The batch is u1, u2, u1, u3. The second u1 is handed out because no u1 has been stored yet, so
  // its repeat shows up at completion.
  ASSERT_EQ(claims.value.size(), 4u);
  std::vector<EntryStep> steps;
  for (const EntryClaim& claim : claims.value) {
    ASSERT_EQ(claim.state, ClaimState::Claimed);
    steps.push_back(EntryStep{claim.unit, RecordFor(claim.unit.entry), 0});
  }
  // PostgreSQL aborts a whole transaction at a failed statement unless it rolls back to a
  // savepoint, so the refusal of this step must be kept from undoing u1 or blocking the steps
  // after it.
  steps[1].record->company = std::string(300, 'x');  // longer than the column: refused
  steps[3].record.reset();                           // u3's page failed
  steps[3].fetchResult = 404;
  const std::vector<Result<EntryStored>> answers = store->CompleteEntries(steps, owner);
  ASSERT_EQ(answers.size(), 4u);
  // Refused and Duplicate are outcomes, not errors: each step's status is ok even where nothing
  // was stored.
  for (const auto& a : answers) EXPECT_TRUE(a.ok()) << a.status.reason;
  EXPECT_EQ(answers[0].value.outcome, EntryOutcome::Stored);
  EXPECT_EQ(answers[1].value.outcome, EntryOutcome::Refused);
  // The first u1 was stored a moment earlier in the same batch, and this step already sees it.
  EXPECT_EQ(answers[2].value.outcome, EntryOutcome::Duplicate);
  EXPECT_EQ(Sql("SELECT count(*) FROM data"), "1");
  // A refused record leaves its entry failed, as a failed fetch does, so neither is offered again
  // as queued work. The last three entries were not part of the batch.
  EXPECT_EQ(Sql("SELECT string_agg(state, ',' ORDER BY id) FROM job_entries"),
            "harvested,failed,duplicate,failed,queued,queued,queued");
  EXPECT_EQ(Sql("SELECT fetch_result FROM job_entries WHERE contact_url = 'u3'"), "404");

  // u4 is stored by another harvester meanwhile: the next batch of claims
  // passes over its second listing and says so.
  auto other = store->ClaimEntry(id, "b:2:2");
  ASSERT_EQ(other.value.unit.entry.contactUrl, "u4");
  ASSERT_TRUE(store->CompleteEntry(other.value.unit, "b:2:2", RecordFor(other.value.unit.entry)).ok());
  // Giving back an empty list is allowed and succeeds.
  ASSERT_TRUE(store->ReleaseEntries({}, owner).ok());
  claims = store->ClaimEntries(id, owner, 4);
  // u5 and the second u4 were left. Four were asked for and one came back, and it also reports the
  // u4 that was passed over, although that row comes after u5.
  ASSERT_EQ(claims.value.size(), 1u);
  EXPECT_EQ(claims.value[0].unit.entry.contactUrl, "u5");
  EXPECT_EQ(claims.value[0].skippedDuplicate, 1);
  // Given back, then claimed again; then the job is done.
  ASSERT_TRUE(store->ReleaseEntries({claims.value[0].unit}, owner).ok());
  // Once given back, the entry no longer belongs to this owner, so a second release is refused
  // like any other step without a claim.
  EXPECT_EQ(store->ReleaseEntries({claims.value[0].unit}, owner).code, StatusCode::LeaseLost);
  claims = store->ClaimEntries(id, owner, 4);
  ASSERT_EQ(claims.value.size(), 1u);
  ASSERT_TRUE(store
                  ->CompleteEntries(
                      {EntryStep{claims.value[0].unit, RecordFor(claims.value[0].unit.entry), 0}}, owner)[0]
                  .ok());
  EXPECT_EQ(store->ClaimCrawlUnit(id, owner).value.state, ClaimState::Done);
  claims = store->ClaimEntries(id, owner, 4);
  // With nothing to hand out the batch is not empty: it holds one claim whose state tells the
  // caller whether to wait or stop.
  ASSERT_EQ(claims.value.size(), 1u);
  EXPECT_EQ(claims.value[0].state, ClaimState::Done);
  // u1 from the first batch, u4 from the other harvester, and u5.
  EXPECT_EQ(Sql("SELECT count(*) FROM data"), "3");
}

// Four claimants with their own connections race through one job of 120
// pages whose entries repeat companies: every page and every entry goes to
// exactly one of them, and each company is stored once.
TEST_F(PgJobStoreTest, FourClaimantsShareAJobAndStoreEachCompanyOnce) {
  constexpr int kPages = 120, kCompanies = 150;
  auto setup = Open();
  ASSERT_NE(setup, nullptr);
  auto job = setup->CreateJob({"team", {SearchRequest{"k", "", ""}}, false});
  ASSERT_TRUE(job.ok());
  const std::int64_t id = job.value.id;
  // One owner does the two steps that come before pages, so the workers meet nothing but page
  // units.
  auto c = setup->ClaimCrawlUnit(id, "s:1:1");
  ASSERT_TRUE(setup->CompleteRefinements(c.value.unit, "s:1:1", {}).ok());
  c = setup->ClaimCrawlUnit(id, "s:1:1");
  ASSERT_TRUE(setup->CompletePageCount(c.value.unit, "s:1:1", kPages).ok());

  std::mutex mutex;
  // Multisets keep a unit that was handed out twice, and comparing their size with that of a plain
  // set reveals it.
  std::multiset<std::int64_t> pagesClaimed, entriesClaimed;
  std::atomic<int> stored{0}, duplicates{0}, failures{0};
  auto worker = [&](int n) {
    // Each worker names a made-up host, h0 to h3, so its claims do not fall under the check for
    // processes gone from this host.
    const std::string owner = "h" + std::to_string(n) + ":" + std::to_string(100 + n) + ":x";
    auto store = PgJobStore::Open(db_->Url()).value;
    // The comma with void() lets one return statement count the failure and leave a lambda that
    // returns nothing. Workers count failures, and the main thread checks the total after the
    // join.
    if (!store) return ++failures, void();
    for (;;) {
      auto claim = store->ClaimCrawlUnit(id, owner);
      if (!claim.ok()) return ++failures, void();
      if (claim.value.state == ClaimState::Done) break;
      // The pages left are held by other workers. They could still come free, so this one polls
      // and does not leave.
      if (claim.value.state == ClaimState::Wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const std::int64_t page = claim.value.unit.page;
      {
        // Locked just for the insert and released before the store is called, so the workers
        // really do race in the database.
        std::lock_guard lock(mutex);
        pagesClaimed.insert(page);
      }
      // Three entries a page over 150 companies: most appear twice or more.
      std::vector<ListingEntry> entries;
      // Pages 1 to 120 give the 360 consecutive numbers 3 to 362. Modulo 150, that is every
      // company twice and 60 of them a third time, so 150 records are expected.
      for (int k = 0; k < 3; ++k) entries.push_back(Entry("c" + std::to_string((page * 3 + k) % kCompanies)));
      if (!store->CompletePage(claim.value.unit, owner, entries).ok()) ++failures;
    }
    // The first claim is made before the loop because each round ends by claiming the next entry.
    auto claim = store->ClaimEntry(id, owner);
    for (;;) {
      if (!claim.ok()) return ++failures, void();
      if (claim.value.state == ClaimState::Done) break;
      if (claim.value.state == ClaimState::Wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        claim = store->ClaimEntry(id, owner);
        continue;
      }
      {
        std::lock_guard lock(mutex);
        entriesClaimed.insert(claim.value.unit.id);
      }
      auto r = store->CompleteEntry(claim.value.unit, owner, RecordFor(claim.value.unit.entry));
      if (!r.ok()) return ++failures, void();
      if (r.value.outcome == EntryOutcome::Stored) ++stored;
      // Two workers can hold the same company at once, each having claimed it before either stored
      // it. The one that completes second gets Duplicate.
      if (r.value.outcome == EntryOutcome::Duplicate) ++duplicates;
      claim = store->ClaimEntry(id, owner);
    }
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) threads.emplace_back(worker, n);
  // The sets are read without the lock from here on, which is allowed because all workers have
  // ended.
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(pagesClaimed.size(), static_cast<std::size_t>(kPages));
  EXPECT_EQ(std::set<std::int64_t>(pagesClaimed.begin(), pagesClaimed.end()).size(), pagesClaimed.size());
  // The number of entries claimed is not fixed, since repeats passed over during a claim are never
  // handed out. The test can only demand that none was claimed twice.
  EXPECT_EQ(std::set<std::int64_t>(entriesClaimed.begin(), entriesClaimed.end()).size(),
            entriesClaimed.size());
  EXPECT_EQ(stored, kCompanies);
  EXPECT_EQ(Sql("SELECT count(*) FROM data"), std::to_string(kCompanies));
  EXPECT_EQ(Sql("SELECT count(DISTINCT campany || addr) FROM data"), std::to_string(kCompanies));
  EXPECT_EQ(Sql("SELECT count(*) FROM job_entries WHERE state NOT IN ('harvested', 'duplicate')"), "0");
  // The test makes no call to close the job: the workers' own claims and completions bring it to
  // finished.
  EXPECT_EQ(Sql("SELECT state FROM jobs"), "finished");
}

TEST_F(PgJobStoreTest, ACommitWhoseAnswerWasLostCountsAsStored) {
  nalvex::platform::SetEnvironment("PGSSLMODE", "disable");  // the relay reads the statements
  testing::CuttingProxy proxy;
  auto opened = PgJobStore::Open(testing::PgUrl(db_->Name(), proxy.Port(), "127.0.0.1"));
  ASSERT_TRUE(opened.ok()) << opened.status.reason;
  auto& store = opened.value;
  auto job = store->CreateJob({"j", {SearchRequest{"k", "", ""}}, false});
  auto c = store->ClaimCrawlUnit(job.value.id, "a:1:1");
  ASSERT_TRUE(store->CompleteRefinements(c.value.unit, "a:1:1", {}).ok());
  c = store->ClaimCrawlUnit(job.value.id, "a:1:1");
  ASSERT_TRUE(store->CompletePageCount(c.value.unit, "a:1:1", 1).ok());
  c = store->ClaimCrawlUnit(job.value.id, "a:1:1");
  ASSERT_TRUE(store->CompletePage(c.value.unit, "a:1:1", {Entry("u1")}).ok());
  auto e = store->ClaimEntry(job.value.id, "a:1:1");
  ASSERT_EQ(e.value.state, ClaimState::Claimed);

  proxy.CutOnceAfter("COMMIT");
  auto r = store->CompleteEntry(e.value.unit, "a:1:1", RecordFor(e.value.unit.entry));
  nalvex::platform::UnsetEnvironment("PGSSLMODE");
  ASSERT_TRUE(r.ok()) << r.status.reason;
  EXPECT_EQ(proxy.Cuts(), 1);
  EXPECT_EQ(r.value.outcome, EntryOutcome::Stored);
  EXPECT_EQ(Sql("SELECT count(*) FROM data"), "1");
  EXPECT_EQ(Sql("SELECT state FROM job_entries"), "harvested");
}

// The same failures as in data.mdb: kept with their reason and retry count,
// put back when they may pass (or all when asked), the job active again;
// the directory kept with the job. A store made before these columns gets
// them on open.
TEST_F(PgJobStoreTest, FailedUnitsKeepTheirReasonAndGoBackAndTheJobKeepsItsDirectory) {
  // SetUp made a current store. Dropping these columns before Open() turns it into one from before
  // they existed, and the rest of the test works only if Open() adds them back.
  Sql("ALTER TABLE jobs DROP COLUMN search_base, DROP COLUMN company_host, DROP COLUMN pacing");
  Sql("ALTER TABLE job_searches DROP COLUMN fetch_result, DROP COLUMN retries");
  Sql("ALTER TABLE job_pages DROP COLUMN fetch_result, DROP COLUMN retries");
  Sql("ALTER TABLE job_entries DROP COLUMN retries");
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const std::string owner = MakeOwnerId();
  auto job = store->CreateJob(
      NewJob{"pg-missing", {{std::string("阀门"_gbk), "", ""}, {std::string("水泵"_gbk), "", ""}}, false});
  ASSERT_TRUE(job.ok()) << job.status.reason;
  const std::int64_t id = job.value.id;
  ASSERT_TRUE(store->SetJobDirectory(id, {"http://127.0.0.1:9", "127.0.0.1:9", "none"}).ok());
  EXPECT_EQ(store->JobDirectoryOf(id).value.searchBase, "http://127.0.0.1:9");
  EXPECT_EQ(store->JobDirectoryOf(id).value.pacing, "none");
  // No job has this id, and the answer is NotFound, not a silent success.
  EXPECT_EQ(store->SetJobDirectory(id + 1, {}).code, StatusCode::NotFound);

  std::vector<std::string> pages;
  // Claims and answers crawl units until none can be claimed. With fail set, some units fail in
  // the ways described below. Without it, everything succeeds, so the second run shows just what
  // was put back.
  auto walk = [&](bool fail) {
    for (;;) {
      auto c = store->ClaimCrawlUnit(id, owner);
      EXPECT_TRUE(c.ok()) << c.status.reason;
      if (c.value.state != ClaimState::Claimed) return;
      const CrawlUnit& u = c.value.unit;
      Status done;
      if (u.step == CrawlStep::Refinements) {
        done = store->CompleteRefinements(u, owner, {});
      } else if (u.step == CrawlStep::PageCount) {
        // The second search's page count fails after two tries in place.
        done = fail && u.searchSeq == 1 ? store->FailCrawlUnit(u, owner, 503, 2)
                                        : store->CompletePageCount(u, owner, 3);
      } else {
        const std::string name = std::to_string(u.searchSeq) + "/" + std::to_string(u.page);
        pages.push_back(name);
        // Page 2 fails after three tries in place, page 3 at once.
        done = fail && u.page >= 2 ? store->FailCrawlUnit(u, owner, u.page == 2 ? 502 : 404, u.page == 2 ? 3 : 0)
                                   : store->CompletePage(u, owner, {Entry("http://c/" + name)});
      }
      EXPECT_TRUE(done.ok()) << done.reason;
    }
  };
  // Leaves search 0 with page 1 stored, page 2 failed with 502 and page 3 with 404, and search 1
  // failed at its page count with 503. One entry is listed, and it fails next.
  walk(true);
  auto e = store->ClaimEntry(id, owner);
  ASSERT_EQ(e.value.state, ClaimState::Claimed);
  // Timed out after three tries in place.
  ASSERT_TRUE(store->FailEntry(e.value.unit, owner, 12028, 3).ok());
  // Failed units do not hold a job open: nothing is queued or claimed, so the answer is Done and
  // not Wait.
  EXPECT_EQ(store->ClaimEntry(id, owner).value.state, ClaimState::Done);
  auto missing = store->Missing(id);
  ASSERT_TRUE(missing.ok()) << missing.status.reason;
  EXPECT_EQ(RowsOf(missing.value.searches), (MissingRows{{503, 1, 2}}));
  // The two pages failed for different reasons, so they form two groups of one, the 404 with no
  // retries and the 502 with three.
  EXPECT_EQ(RowsOf(missing.value.pages), (MissingRows{{404, 1, 0}, {502, 1, 3}}));
  EXPECT_EQ(RowsOf(missing.value.entries), (MissingRows{{12028, 1, 3}}));
  EXPECT_EQ(store->ListJobs().value.at(0).missing.pages.size(), 2u);

  // Without the second argument set, the 502 page goes back and the 404 page stays failed. The
  // search and the entry go back too.
  auto back = store->RequeueFailed(id, false);
  ASSERT_TRUE(back.ok()) << back.status.reason;
  EXPECT_EQ(back.value.searches, 1);
  EXPECT_EQ(back.value.pages, 1);
  EXPECT_EQ(back.value.entries, 1);
  EXPECT_EQ(store->Progress(id).value.state, JobState::Active);
  pages.clear();
  walk(false);
  // Page 0/2 is walked again, and search 1, its page count now read, brings three pages of its
  // own. Page 0/1 was stored and 0/3 is still failed, so neither shows up.
  EXPECT_EQ(pages, (std::vector<std::string>{"0/2", "1/1", "1/2", "1/3"}));
  // With true, the 404 goes back as well. It is the one page still failed, hence 1.
  EXPECT_EQ(store->RequeueFailed(id, true).value.pages, 1);
  missing = store->Missing(id);
  EXPECT_TRUE(missing.value.pages.empty());
  // The entry that timed out is queued again, not harvested, and queued units are not reported as
  // missing.
  EXPECT_EQ(missing.value.entries.size(), 0u);
  // The 404 put back fails again after two tries in place: one retry for
  // the put-back, two of its run.
  auto again = store->ClaimCrawlUnit(id, owner);
  ASSERT_EQ(again.value.state, ClaimState::Claimed);
  ASSERT_EQ(again.value.unit.page, 3);
  ASSERT_TRUE(store->FailCrawlUnit(again.value.unit, owner, 404, 2).ok());
  EXPECT_EQ(RowsOf(store->Missing(id).value.pages), (MissingRows{{404, 1, 1 + 2}}));
}

// A team's harvesters: each machine keeps its own pace, one without finds
// the one kept last; a store made before paces were kept still opens, finds
// none and keeps none.
TEST_F(PgJobStoreTest, APaceIsKeptPerMachineAndAnOlderStoreHasNone) {
  // A pace is kept per directory address and machine. The test covers the loan from another
  // machine, then each machine's own, then a store without the table.
  auto store = Open();
  const std::string base = "http://a.example";
  EXPECT_FALSE(store->LoadPace(base, "pc1").value);
  ASSERT_TRUE(store->SavePace(base, "pc1", LearnedPace{11280, 12000, "", 0}).ok());
  auto other = store->LoadPace(base, "pc2");
  ASSERT_TRUE(other.ok() && other.value);
  // The pace passed in does not name pc1. It comes back under the host given to SavePace, which
  // tells pc2 that the pace is borrowed.
  EXPECT_EQ(other.value->host, "pc1");
  ASSERT_TRUE(store->SavePace(base, "pc2", LearnedPace{9000, 9600, "", 0}).ok());
  // Now that pc2 has a pace of its own, that one is used and pc1's is left as it was.
  EXPECT_EQ(store->LoadPace(base, "pc2").value->ratePerHour, 9000);
  EXPECT_EQ(store->LoadPace(base, "pc1").value->ratePerHour, 11280);
  EXPECT_EQ(store->LoadPace(base, "pc1").value->ceilingPerHour, 12000);
  // Borrowing works between machines, not between directories: another address has no pace, even
  // for pc1.
  EXPECT_FALSE(store->LoadPace("http://b.example", "pc1").value);

  Sql("DROP TABLE paces");
  // Unlike the missing columns in the test above, a missing table is not created by opening the
  // store. Loading then succeeds with no value, and saving answers NotFound.
  store = Open();
  ASSERT_TRUE(store);
  const auto none = store->LoadPace(base, "pc1");
  EXPECT_TRUE(none.ok()) << none.status.reason;
  EXPECT_FALSE(none.value);
  EXPECT_EQ(store->SavePace(base, "pc1", LearnedPace{9000, 0, "", 0}).code, StatusCode::NotFound);
}

// The length of the directory's last block is kept with the pace; a store
// whose paces table came before it gets the column when it is opened, its
// paces kept (no block length known until one is saved).
TEST_F(PgJobStoreTest, TheLastBlockIsKeptWithThePaceAndAnOlderStoreGetsItsColumn) {
  auto store = Open();
  const std::string base = "http://a.example";
  ASSERT_TRUE(store->SavePace(base, "pc1", LearnedPace{6000, 7000, "", 0, 93}).ok());
  EXPECT_EQ(store->LoadPace(base, "pc1").value->lastBlockSeconds, 93);

  Sql("ALTER TABLE paces DROP COLUMN last_block_s");
  store = Open();
  ASSERT_TRUE(store);
  auto loaded = store->LoadPace(base, "pc1");
  ASSERT_TRUE(loaded.ok() && loaded.value) << loaded.status.reason;
  EXPECT_EQ(loaded.value->ratePerHour, 6000);
  EXPECT_EQ(loaded.value->lastBlockSeconds, 0);
  ASSERT_TRUE(store->SavePace(base, "pc1", LearnedPace{5000, 7000, "", 0, 120}).ok());
  loaded = store->LoadPace(base, "pc1");
  EXPECT_EQ(loaded.value->ratePerHour, 5000);
  EXPECT_EQ(loaded.value->lastBlockSeconds, 120);
}

// Uses no fixture, because the fixture's SetUp would create the tables whose absence is tested
// here.
TEST(PgJobStoreOpenTest, ADatabaseWithoutTheTablesIsRefused) {
  NALVEX_REQUIRE_PG();
  ScratchDatabase empty;
  auto opened = PgJobStore::Open(empty.Url());
  EXPECT_EQ(opened.status.code, StatusCode::Invalid);
  EXPECT_NE(opened.status.reason.find("has no Nalvex tables; create them with: nalvex-cli init-db"),
            std::string::npos)
      << opened.status.reason;
  // The refused open must leave the database as it was, without creating any tables.
  EXPECT_EQ(PgValue(*PgConnect(empty.Url()), "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
            "0");
  opened = PgJobStore::Open(testing::PgUrl("postgres", testing::ClosedPort(), "127.0.0.1"));
  // A server that cannot be reached is Failed, while a database that answers but has no tables is
  // Invalid, so callers can tell the two apart.
  EXPECT_EQ(opened.status.code, StatusCode::Failed);
  EXPECT_NE(opened.status.reason.find("Connection refused"), std::string::npos) << opened.status.reason;
}

// A job walked part way: complete searches, promised pages, per-search
// counts; then deleted, without and with its records.
TEST_F(PgJobStoreTest, ProgressPerSearchAndDeletingAJob) {
  auto store = Open();
  ASSERT_NE(store, nullptr);
  const std::string owner = "hostA:1:aaaa";
  const SearchRequest valves{std::string("阀门"_gbk), "", ""}, pumps{std::string("水泵"_gbk), "", ""};
  const std::int64_t id = store->CreateJob({"walked", {valves, pumps}, false}).value.id;
  // A second job in the same tables, to show that deleting the first leaves it alone.
  const std::int64_t other = store->CreateJob({"other", {pumps}, false}).value.id;
  // Search 0: no refinements, 2 pages of 2 companies each.
  for (int step = 0; step < 4; ++step) {
    // The four rounds are refinements, page count, page 1 and page 2. That lists four entries, 1a,
    // 1b, 2a and 2b, all still queued afterwards.
    auto c = store->ClaimCrawlUnit(id, owner);
    ASSERT_EQ(c.value.state, ClaimState::Claimed) << c.status.reason;
    const CrawlUnit& u = c.value.unit;
    const std::string page = std::to_string(u.page);
    const Status done = u.step == CrawlStep::Refinements ? store->CompleteRefinements(u, owner, {})
                        : u.step == CrawlStep::PageCount ? store->CompletePageCount(u, owner, 2)
                                                         : store->CompletePage(u, owner,
                                                                               {Entry("http://c/" + page + "a"),
                                                                                Entry("http://c/" + page + "b")});
    ASSERT_TRUE(done.ok()) << done.reason;
  }
  auto c = store->ClaimCrawlUnit(id, owner);  // search 0 is marked finished on the way
  ASSERT_EQ(c.value.unit.searchSeq, 1);
  // Gives the unit back so that search 1 counts as not started: its refinements have not been
  // read.
  ASSERT_TRUE(store->ReleaseCrawlUnit(c.value.unit, owner).ok());
  JobProgress p = store->Progress(id).value;
  EXPECT_EQ(p.pagesPromised, 2);
  EXPECT_EQ(p.searchesCounted, 1);
  // Done means the crawl of the search is over. Complete also needs its entries dealt with, and
  // four are still queued, so it is 0 here and 1 after the loop below.
  EXPECT_EQ(p.searchesDone, 1);
  EXPECT_EQ(p.searchesComplete, 0);
  for (;;) {
    auto e = store->ClaimEntry(id, owner);
    ASSERT_TRUE(e.ok()) << e.status.reason;
    // Search 1 has not been crawled, so the loop ends on Wait, not Done. Either way no entry is
    // left to claim.
    if (e.value.state != ClaimState::Claimed) break;
    ASSERT_TRUE(store->CompleteEntry(e.value.unit, owner, RecordFor(e.value.unit.entry)).ok());
  }
  EXPECT_EQ(store->Progress(id).value.searchesComplete, 1);
  const std::vector<SearchProgress> searches = store->SearchProgresses(id).value;
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_TRUE(searches[0].Complete());
  EXPECT_EQ(searches[0].pagesDone, 2);
  EXPECT_EQ(searches[0].entriesHarvested, 4);
  EXPECT_FALSE(searches[1].refinementsRead);
  EXPECT_EQ(searches[1].search, pumps);

  // Gives the harvesters table a row for this job, so that the check after the delete has
  // something to find gone.
  ASSERT_TRUE(store->RegisterHarvester(owner, id).ok());
  ASSERT_TRUE(store->DeleteJob(id, false).ok());
  EXPECT_FALSE(store->FindJob("walked").value.has_value());
  EXPECT_EQ(Sql("SELECT count(*) FROM data"), "4") << "its records stay";
  for (const char* table : {"job_searches", "job_refinements", "job_pages", "job_entries", "data_links", "harvesters"})
    EXPECT_EQ(Sql("SELECT count(*) FROM " + std::string(table) + " WHERE job_id = " + std::to_string(id)), "0")
        << table;
  EXPECT_TRUE(store->FindJob("other").value.has_value());
  EXPECT_EQ(store->DeleteJob(id, false).code, StatusCode::NotFound);
  // The four records left belong to the job deleted before, whose links are gone. Deleting this
  // job with its records must not sweep them up.
  ASSERT_TRUE(store->DeleteJob(other, true).ok());
  EXPECT_EQ(Sql("SELECT count(*) FROM data"), "4") << "a job without records takes none";
}

// A user of the database without rights to the store's tables is told so,
// not that the tables are missing.
TEST_F(PgJobStoreTest, AUserWithoutRightsIsToldSo) {
  // PostgreSQL roles belong to the whole server, not to the scratch database. The process id keeps
  // parallel runs apart, and the role has to be dropped explicitly.
  const std::string role = "nalvex_norights_" + std::to_string(::getpid());
  Sql("CREATE ROLE " + role + " LOGIN PASSWORD 'secret'");
  // Drops the role even when the test ends early. As a local it is destroyed before the fixture's
  // members, so conn_ is still open.
  struct DropRole {
    pg::Connection& conn;
    std::string role;
    ~DropRole() { PgValue(conn, "DROP ROLE IF EXISTS " + role); }
  } drop{*conn_, role};
  std::string url = db_->Url();
  url.replace(url.find("://") + 3, url.find('@') - url.find("://") - 3, role + ":secret");
  // The first pass has no rights at all. The second may read one table, which must give the same
  // answer and not pass as enough.
  for (int withSome = 0; withSome < 2; ++withSome) {
    SCOPED_TRACE(withSome);
    if (withSome == 1) Sql("GRANT SELECT ON data TO " + role);  // a right to some tables, not all
    auto opened = PgJobStore::Open(url);
    EXPECT_FALSE(opened.ok());
    EXPECT_NE(opened.status.reason.find("the user " + role + " has no rights on the table"), std::string::npos)
        << opened.status.reason;
    // The url carries the password, and the message shown to the user must not repeat it.
    EXPECT_EQ(opened.status.reason.find("secret"), std::string::npos);
  }
  // PostgreSQL refuses to drop a role that still holds rights, so the grant is taken back before
  // the guard runs.
  Sql("REVOKE ALL ON data FROM " + role);
}

}  // namespace
}  // namespace nalvex
