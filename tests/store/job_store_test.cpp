// Durable jobs in data.mdb: crawl order under claims, one transaction per
// step (proved by killing a process), each company once per job, leases,
// old stores, streaming a job's records, refusals.
#include "store/sqlite_job_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/gbk.h"
#include "store/ado_database.h"
#include "store/job_store_common.h"
#include "store/store_readback.h"
#include "store_test_support.h"
#include "tests/store/missing_rows.h"
#include "tests/support/owners.h"
#include "tests/support/posix_only.h"

namespace nalvex {
namespace {

using namespace gbk_literals;
using testing::OtherConnection;
using testing::TempDir;
using testing::MissingRows;
using testing::RowsOf;

// The lease that Reopen() gives the fixture's store. Tests move the clock by parts of it: two
// halves less one millisecond is 119999 ms, still inside a lease, and one more millisecond ends
// it. Stores that a test opens itself don't get this value.
constexpr std::int64_t kLeaseMs = 120000;

// GBK, as a search's texts are.
std::string K(std::string_view utf8) { return gbk::Utf8ToGbk(utf8).value(); }

// The host the listing tests expect beside a harvester and a claim holder.
std::string Host() { return testing::ThisHost(); }
using testing::DeadOwner;

// The company is a fixed text with url appended, so equal urls give the same company and different
// urls give different ones. The duplicate and skip-known tests depend on this: Entry("x") listed
// twice is one company in two entries.
ListingEntry Entry(const std::string& url) {
  ListingEntry e;
  e.company = std::string("宁波阀门有限公司"_gbk) + url;
  e.kind = DetailPage;
  e.contactUrl = "http://c.example/" + url;
  e.capital = std::string("100万"_gbk);
  e.regTime = "2003";
  return e;
}

// Company, capital and registration time come from the claimed entry, so the record is stored
// under the company that was queued and duplicates can be recognised. The other fields are
// constants. Tests that want the record refused overwrite the company afterwards.
ContactRecord RecordFor(const EntryUnit& unit) {
  ContactRecord r;
  r.company = unit.entry.company;
  r.address = std::string("浙江省宁波市江北区"_gbk);
  r.person = std::string("王伟"_gbk);
  r.sex = 0;
  r.job = std::string("经理"_gbk);
  r.tel = "0574-1234";
  r.mobile = "13912345678";
  r.fax = "0574-5678";
  r.capital = unit.entry.capital;
  r.regTime = unit.entry.regTime;
  return r;
}

// Gives each test its own directory and an empty store whose clock is the member now. Time stands
// still unless a test moves it, so a lease can't run out because the machine is slow.
class JobStoreTest : public ::testing::Test {
 protected:
  // The file has to be made first, because Open answers NotFound for a path where there is none. A
  // fatal failure here, also one inside Reopen(), keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(CreateStore(path), 1);
    Reopen();
  }
  // Closes the current store before opening the file again, so what the new one reports was read
  // from the file. Jobs and claims held only by name or id stay usable across the call; references
  // into the old store don't.
  void Reopen() {
    store.reset();
    SqliteJobStoreOptions options;
    options.lease = std::chrono::milliseconds(kLeaseMs);
    // The lambda reads now at each call, so moving the member also takes effect in a store already
    // open.
    options.clock = [this] { return now.load(); };
    auto opened = SqliteJobStore::Open(path, options);
    ASSERT_TRUE(opened.ok()) << opened.status.reason;
    store = std::move(opened.value);
  }
  // Uses EXPECT, since ASSERT can't be used in a function that returns a value; after a failure
  // the caller goes on with whatever job the result holds. A test that makes several jobs in one
  // store has to pass different names, because a name already taken is answered with Exists.
  Job MakeJob(std::vector<SearchRequest> searches, bool skipKnown = false, std::string name = "job") {
    auto job = store->CreateJob(NewJob{name, std::move(searches), skipKnown});
    EXPECT_TRUE(job.ok()) << job.status.reason;
    return job.value;
  }
  // A job of one search whose one page lists urls; crawled to the end.
  Job CrawledJob(const std::vector<std::string>& urls, bool skipKnown = false, std::string name = "job") {
    // One unrefined search with one page takes three rounds of the loop below: refinements (none),
    // page count (1), then the page with the entries. The fourth claim finds nothing and ends it.
    // The entries are left queued, for a test to claim under an owner of its own.
    Job job = MakeJob({{K("阀门"), "", ""}}, skipKnown, name);
    const std::string owner = MakeOwnerId();
    std::vector<ListingEntry> entries;
    for (const std::string& u : urls) entries.push_back(Entry(u));
    for (;;) {
      auto c = store->ClaimCrawlUnit(job.id, owner);
      EXPECT_TRUE(c.ok());
      // Wait would end the loop as well as Done, but this owner is the job's one crawler and
      // finishes each unit before it claims the next.
      if (c.value.state != ClaimState::Claimed) break;
      const CrawlUnit& u = c.value.unit;
      // The completion has to match the claimed step. The empty list still leads to one page
      // count, for the unrefined search, and the count of 1 leads to exactly one page, which takes
      // the whole list of entries.
      Status done = u.step == CrawlStep::Refinements ? store->CompleteRefinements(u, owner, {})
                    : u.step == CrawlStep::PageCount ? store->CompletePageCount(u, owner, 1)
                                                     : store->CompletePage(u, owner, entries);
      EXPECT_TRUE(done.ok()) << done.reason;
    }
    return job;
  }
  // Harvests every entry it can claim; the contact URLs in claim order.
  std::vector<std::string> HarvestAll(std::int64_t jobId, const std::string& owner) {
    std::vector<std::string> urls;
    for (;;) {
      auto c = store->ClaimEntry(jobId, owner);
      EXPECT_TRUE(c.ok()) << c.status.reason;
      // Wait ends the harvest like Done, so entries held by another live owner are left alone and
      // the call doesn't block.
      if (c.value.state != ClaimState::Claimed) break;
      urls.push_back(c.value.unit.entry.contactUrl);
      // An ok answer means the step was written, not that a record was stored: Duplicate and
      // Refused outcomes are ok too. Tests that care about the outcome call CompleteEntry
      // themselves.
      auto stored = store->CompleteEntry(c.value.unit, owner, RecordFor(c.value.unit));
      EXPECT_TRUE(stored.ok()) << stored.status.reason;
    }
    return urls;
  }

  // The order of these members matters. The path is built from dir, so dir comes first; the store
  // is last and therefore destroyed first, while the clock it reads and the directory its file
  // lies in still exist.
  TempDir dir;
  std::string path = dir.File("data.mdb");
  // Atomic because the store may ask for the time from two threads at once, as it can in the test
  // where a crawler and a harvester share it.
  std::atomic<std::int64_t> now{1'700'000'000'000};
  std::unique_ptr<SqliteJobStore> store;
};

// A pretend directory: refinements and page counts per search; a page
// count of -1 cannot be read.
struct Site {
  // Keyed by the search's position in the job. An empty list means an unrefined search, which is
  // still crawled once as refinement 0. Lookups use at(), so a search without an entry throws
  // instead of passing for an unrefined one.
  std::map<int, std::vector<std::string>> refinements;
  // Keyed by search and refinement position. Each pair that the crawl reaches needs a count, again
  // because of at(); a pair behind an unreadable count is never looked up.
  std::map<std::pair<int, int>, std::int64_t> pageCounts;

  // Joins the four positions, so Url(0, 1, 2, 0) is "0-1-2-0". No two listings of a site share a
  // url, hence none share a company, and no entry drops out as a duplicate to disturb the expected
  // order.
  static std::string Url(int s, int r, std::int64_t p, int i) {
    return std::to_string(s) + "-" + std::to_string(r) + "-" + std::to_string(p) + "-" + std::to_string(i);
  }
  // The units a single plain crawl visits, in order, as "R s", "C s r",
  // "P s r p"; and the contact URLs it queues, in order.
  std::pair<std::vector<std::string>, std::vector<std::string>> PlainCrawl(int searches) const {
    // The expected answer is worked out here with plain nested loops and no store, so it can be
    // held against what a store hands out through its claims.
    std::vector<std::string> units, urls;
    for (int s = 0; s < searches; ++s) {
      units.push_back("R " + std::to_string(s));
      // At least one round, so that a search without refinements gets its page count as "C s 0".
      const std::size_t refs = std::max<std::size_t>(1, refinements.at(s).size());
      for (std::size_t r = 0; r < refs; ++r) {
        units.push_back("C " + std::to_string(s) + " " + std::to_string(r));
        const std::int64_t count = pageCounts.at({s, static_cast<int>(r)});
        // An unreadable count ends the whole search, not just this refinement. With counts of -1
        // for {2, 0} and 5 for {2, 1}, the crawl goes from "C 2 0" straight to "R 3" and the five
        // pages are never asked for. A count of 0 merely adds no pages.
        if (count < 0) break;
        for (std::int64_t p = 1; p <= count; ++p) {
          units.push_back("P " + std::to_string(s) + " " + std::to_string(r) + " " + std::to_string(p));
          // Two companies a page, built with the same Url() arguments as in Do(); the two have to
          // change together or the expected harvest no longer matches.
          for (int i = 0; i < 2; ++i) urls.push_back("http://c.example/" + Url(s, static_cast<int>(r), p, i));
        }
      }
    }
    return {units, urls};
  }
  // Must spell a unit exactly as PlainCrawl() does, since tests compare the two lists as strings.
  // Page is left to the return after the switch, so each path returns a value.
  static std::string Name(const CrawlUnit& u) {
    switch (u.step) {
      case CrawlStep::Refinements:
        return "R " + std::to_string(u.searchSeq);
      case CrawlStep::PageCount:
        return "C " + std::to_string(u.searchSeq) + " " + std::to_string(u.refSeq);
      case CrawlStep::Page:
        break;
    }
    return "P " + std::to_string(u.searchSeq) + " " + std::to_string(u.refSeq) + " " + std::to_string(u.page);
  }
  // Does the unit as a crawler would.
  Status Do(JobStore& store, const CrawlUnit& u, const std::string& owner) const {
    // Answers each step from the maps, so a unit's result depends on its position alone and not on
    // who does it or when. That lets a second crawler take over a unit and still reach the same
    // end.
    switch (u.step) {
      case CrawlStep::Refinements:
        return store.CompleteRefinements(u, owner, refinements.at(u.searchSeq));
      case CrawlStep::PageCount: {
        const std::int64_t count = pageCounts.at({u.searchSeq, u.refSeq});
        // A negative count is reported as a failure of the page count, which also settles the
        // search.
        return count < 0 ? store.FailPageCount(u, owner) : store.CompletePageCount(u, owner, count);
      }
      case CrawlStep::Page: {
        std::vector<ListingEntry> entries;
        for (int i = 0; i < 2; ++i) entries.push_back(Entry(Url(u.searchSeq, u.refSeq, u.page, i)));
        return store.CompletePage(u, owner, entries);
      }
    }
    return Status::Ok();
  }
};

// The site has 18 units. Search 0 gives six, search 1 five, search 2 stops after its unreadable
// count with two, search 3 has a count of 0 and gives two, and search 4 gives three. The values of
// crashAfter make the first crawler die holding "R 0", "C 0 0", "P 0 0 2", "P 0 1 1" and "P 1 0
// 2", so a claim is lost at each kind of step.
TEST_F(JobStoreTest, ClaimsFollowThePlainCrawlOrderAlsoAfterACrash) {
  Site site;
  site.refinements = {{0, {"_c-1", "_c-2"}}, {1, {}}, {2, {"_a", "_b"}}, {3, {}}, {4, {"_z"}}};
  site.pageCounts = {{{0, 0}, 2}, {{0, 1}, 1}, {{1, 0}, 3}, {{2, 0}, -1},
                     {{2, 1}, 5}, {{3, 0}, 0}, {{4, 0}, 1}};
  const auto [plainUnits, plainUrls] = site.PlainCrawl(5);

  // A first crawler does `crashAfter` units, claims the next and dies; a
  // second one takes over at once.
  for (std::size_t crashAfter : {0u, 1u, 3u, 5u, 9u}) {
    SCOPED_TRACE(crashAfter);
    Job job = MakeJob({{K("阀门"), "", ""},
                       {K("阀门"), K("浙江"), ""},
                       {K("泵"), "", ""},
                       {K("泵"), K("浙江"), K("宁波")},
                       {K("锁"), "", ""}},
                      false, "job" + std::to_string(crashAfter));
    // An owner whose process has ended, so its claim can be taken over without moving the clock.
    // With a live owner here the second crawler would be told Wait and fail the assertion on the
    // state.
    const std::string dead = DeadOwner();
    const std::string owner = MakeOwnerId();
    std::vector<std::string> units;
    // One round more than crashAfter: the last one claims a unit and leaves it undone. That unit
    // isn't added to units, because the second crawler has to be handed it again; adding it here
    // would list it twice.
    for (std::size_t i = 0; i <= crashAfter; ++i) {
      auto c = store->ClaimCrawlUnit(job.id, dead);
      ASSERT_TRUE(c.ok());
      ASSERT_EQ(c.value.state, ClaimState::Claimed);
      if (i == crashAfter) break;
      units.push_back(Site::Name(c.value.unit));
      ASSERT_TRUE(site.Do(*store, c.value.unit, dead).ok());
    }
    for (;;) {
      auto c = store->ClaimCrawlUnit(job.id, owner);
      ASSERT_TRUE(c.ok()) << c.status.reason;
      // Only Done ends this loop. A Wait would mean the dead crawler's claim is still being
      // respected, and the next assertion fails on it.
      if (c.value.state == ClaimState::Done) break;
      ASSERT_EQ(c.value.state, ClaimState::Claimed);
      units.push_back(Site::Name(c.value.unit));
      if (c.value.unit.step == CrawlStep::Page) {
        // A page unit carries the count read for its refinement, also when a crawler that has
        // since died was the one that read it.
        EXPECT_EQ(c.value.unit.pageCount, site.pageCounts.at({c.value.unit.searchSeq, c.value.unit.refSeq}));
      }
      ASSERT_TRUE(site.Do(*store, c.value.unit, owner).ok());
    }
    EXPECT_EQ(units, plainUnits);
    EXPECT_EQ(HarvestAll(job.id, owner), plainUrls);

    // The pages are 2 + 1 + 3 + 0 + 1 = 7, with two companies each, hence 14. The search with the
    // unreadable count is both failed and done, so five searches are done with one failed among
    // them, and the job still finishes.
    auto p = store->Progress(job.id);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value.searchesTotal, 5);
    EXPECT_EQ(p.value.searchesDone, 5);
    EXPECT_EQ(p.value.searchesFailed, 1);
    EXPECT_EQ(p.value.pagesDone, 7);
    EXPECT_EQ(p.value.entriesHarvested, 14);
    EXPECT_EQ(p.value.recordsStored, 14);
    EXPECT_EQ(p.value.state, JobState::Finished);
  }
}

// The observable position of the one-search job of the kill test.
struct Position {
  // Counts kept as the text the queries return. The last two belong to one step: a stored row and
  // its entry's harvested state must change together.
  std::string refinements, counted, entries, rows, harvested;
  friend bool operator==(const Position&, const Position&) = default;
};
// Lets a failed comparison print the position, for example 2/1/2/0/0 for a job whose page is
// listed and whose entries are not yet harvested.
std::ostream& operator<<(std::ostream& os, const Position& p) {
  return os << p.refinements << "/" << p.counted << "/" << p.entries << "/" << p.rows << "/" << p.harvested;
}

Position Observe(const std::string& path) {
  // A connection of its own sees committed changes only, so a step left half done doesn't show.
  // The counts cover whole tables and not one job, which is why the kill test starts each round
  // with a new file.
  OtherConnection db(path);
  return Position{db.Text("SELECT count(*) FROM job_refinements"),
                  db.Text("SELECT count(*) FROM job_refinements WHERE page_count IS NOT NULL"),
                  db.Text("SELECT count(*) FROM job_entries"), db.Text("SELECT count(*) FROM data"),
                  db.Text("SELECT count(*) FROM job_entries WHERE state = 'harvested'")};
}

// Step n of the one-search job: refinements, page count, page, entry.
void DoStep(JobStore& store, std::int64_t jobId, const std::string& owner, int n) {
  // Claims whatever unit is next and trusts that n names it, so steps have to be done in order
  // from 0. When nothing can be claimed it returns silently; the caller notices because the
  // position from Observe() hasn't moved.
  if (n < 3) {
    auto c = store.ClaimCrawlUnit(jobId, owner);
    if (!c.ok() || c.value.state != ClaimState::Claimed) return;
    const CrawlUnit& u = c.value.unit;
    if (n == 0) {
      // Two refinements are made but just the first one is counted and paged by the later steps,
      // which is why the counted column stays at 1 while refinements is 2.
      EXPECT_TRUE(store.CompleteRefinements(u, owner, {"_c-1", "_c-2"}).ok());
    }
    if (n == 1) {
      EXPECT_TRUE(store.CompletePageCount(u, owner, 1).ok());
    }
    if (n == 2) {
      EXPECT_TRUE(store.CompletePage(u, owner, {Entry("a"), Entry("b")}).ok());
    }
    return;
  }
  // Step 3 harvests the first of the two entries, so rows and harvested each go from 0 to 1.
  auto c = store.ClaimEntry(jobId, owner);
  if (c.ok() && c.value.state == ClaimState::Claimed) {
    EXPECT_TRUE(store.CompleteEntry(c.value.unit, owner, RecordFor(c.value.unit)).ok());
  }
}

TEST_F(JobStoreTest, EachStepIsOneTransactionThatAKillCannotSplit) {
  NALVEX_SKIP_WITHOUT_POSIX("fork and SIGKILL");
  // Element n is the position after n steps, so step n leads from after[n] to after[n + 1]. Killed
  // before its commit, CompleteEntry must leave 2/1/2/0/0; killed after it, 2/1/2/1/1. A row
  // without its harvested entry, or the reverse, matches neither.
  const std::vector<Position> after = {
      {"0", "0", "0", "0", "0"}, {"2", "0", "0", "0", "0"}, {"2", "1", "0", "0", "0"},
      {"2", "1", "2", "0", "0"}, {"2", "1", "2", "1", "1"},
  };
  // Compared with the name the store passes to its beforeCommit hook, so these have to be the
  // names the store uses for its steps.
  const char* names[] = {"CompleteRefinements", "CompletePageCount", "CompletePage", "CompleteEntry"};
  for (int step = 0; step < 4; ++step) {
    for (bool beforeCommit : {true, false}) {
      SCOPED_TRACE(std::string(names[step]) +
                   (beforeCommit ? " killed before its commit" : " killed after it"));
      const std::string jobName = "kill" + std::to_string(step) + (beforeCommit ? "b" : "a");
      // The -wal and -shm files go too, because SQLite would otherwise take a leftover log for
      // that of the new file at the same path.
      std::filesystem::remove(path);
      std::filesystem::remove(path + "-wal");
      std::filesystem::remove(path + "-shm");
      ASSERT_EQ(CreateStore(path), 1);
      Reopen();
      const Job job = MakeJob({{K("阀门"), "", ""}}, false, jobName);
      const std::string owner = MakeOwnerId();
      for (int n = 0; n < step; ++n) DoStep(*store, job.id, owner, n);
      ASSERT_EQ(Observe(path), after[step]);
      // An open SQLite connection must not be carried across a fork, so the parent closes its
      // store and the child opens one of its own.
      store.reset();

      const pid_t child = fork();
      if (child == 0) {
        SqliteJobStoreOptions options;
        if (beforeCommit) {
          // Compares the name because DoStep() first claims its unit, which is a write as well.
          // The kill has to hit the completion, so the child dies holding a claim.
          options.beforeCommit = [&](const char* name) {
            if (std::string(name) == names[step]) kill(getpid(), SIGKILL);
          };
        }
        auto opened = SqliteJobStore::Open(path, options);
        // The child leaves through _exit, so it doesn't run the exit handlers or the rest of the
        // tests it inherited. Its EXPECT failures don't reach the parent; the wait status is the
        // one thing that does.
        if (!opened.ok()) _exit(3);
        // The owner id is made in the child, so the claim belongs to the process about to be
        // killed and not to the parent, which lives on.
        DoStep(*opened.value, job.id, MakeOwnerId(), step);
        if (beforeCommit) _exit(4);  // the hook did not fire: no commit was reached
        // The step has returned, so its commit is behind it. Dying by signal skips closing the
        // store, and the parent has to find the change in the files as they were left.
        kill(getpid(), SIGKILL);
        _exit(4);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // Any normal exit fails here. The status printed is the raw one, in which an exit code of 4
      // appears as 1024.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

      Reopen();
      // Killed before the commit, the step must have left no trace; killed after it, it must be
      // there in full.
      EXPECT_EQ(Observe(path), after[step + (beforeCommit ? 0 : 1)]);
      if (beforeCommit) {
        // The dead child's claim is free at once: the step is done now.
        DoStep(*store, job.id, owner, step);
        EXPECT_EQ(Observe(path), after[step + 1]);
      }
    }
  }
}

TEST_F(JobStoreTest, ACompanyIsStoredOncePerJob) {
  const Job job = CrawledJob({"x", "y", "x", "y", "z"});
  const std::string owner = MakeOwnerId();
  // A harvester writing behind its fetches: x, y and x again are claimed
  // before any is stored, and written in one transaction, where the second
  // x is told Duplicate without undoing the others.
  auto claims = store->ClaimEntries(job.id, owner, 3);
  // Nothing is stored yet, so the second x can't be recognised and is claimed like the first. It
  // turns out to be a duplicate when the batch is written.
  ASSERT_TRUE(claims.ok()) << claims.status.reason;
  ASSERT_EQ(claims.value.size(), 3u);
  std::vector<EntryStep> steps;
  for (const EntryClaim& c : claims.value) {
    ASSERT_EQ(c.state, ClaimState::Claimed);
    steps.push_back(EntryStep{c.unit, RecordFor(c.unit)});
  }
  const auto answers = store->CompleteEntries(steps, owner);
  // One answer for each step, in the order of the steps, which is how a caller knows that the
  // third one is the duplicate.
  ASSERT_EQ(answers.size(), 3u);
  std::vector<EntryOutcome> outcomes;
  for (const auto& a : answers) {
    ASSERT_TRUE(a.ok()) << a.status.reason;
    outcomes.push_back(a.value.outcome);
  }
  EXPECT_EQ(outcomes, (std::vector<EntryOutcome>{EntryOutcome::Stored, EntryOutcome::Stored, EntryOutcome::Duplicate}));
  // The next claim passes over the second y, stored already.
  claims = store->ClaimEntries(job.id, owner, 5);
  ASSERT_TRUE(claims.ok()) << claims.status.reason;
  // Five were asked for and two came back. The first passes over the second y and claims z; the
  // second is the closing Wait, after which no more are tried.
  ASSERT_EQ(claims.value.size(), 2u);
  EXPECT_EQ(claims.value[0].skippedDuplicate, 1);
  EXPECT_EQ(claims.value[0].unit.entry.contactUrl, "http://c.example/z");
  EXPECT_EQ(claims.value[1].state, ClaimState::Wait);  // z is held, by its claimer too
  ASSERT_TRUE(store->CompleteEntry(claims.value[0].unit, owner, RecordFor(claims.value[0].unit)).ok());
  EXPECT_EQ(store->ClaimEntry(job.id, owner).value.state, ClaimState::Done);
  // The five entries add up: x, y and z harvested, the second x a duplicate found when it was
  // written, the second y one found when claiming.
  auto p = store->Progress(job.id);
  EXPECT_EQ(p.value.entriesHarvested, 3);
  EXPECT_EQ(p.value.entriesDuplicate, 2);
  EXPECT_EQ(p.value.recordsStored, 3);

  // A second completion of an entry whose company is stored is refused.
  EntryUnit first;
  // The store is new and holds one job, so the entry listed first has id 1. The unit is built by
  // hand to complete an entry that was harvested long ago. The answer is ok with Duplicate, and
  // the row count stays at 3.
  first.id = 1;
  first.jobId = job.id;
  first.entry = Entry("x");
  auto again = store->CompleteEntry(first, owner, RecordFor(first));
  ASSERT_TRUE(again.ok()) << again.status.reason;
  EXPECT_EQ(again.value.outcome, EntryOutcome::Duplicate);
  EXPECT_EQ(store->CountAllRecords().value, 3);
}

// Claims made several in one transaction are the claims one at a time
// would make: the lowest free entries in order (a dead owner's before newer
// queued ones), passing over companies stored in this job or, with
// skip_known, in another, and ending on Wait or Done as a single claim
// would. Entries given back together are claimed again first.
TEST_F(JobStoreTest, ClaimsInOneTransactionAreTheClaimsOneAtATime) {
  const std::string owner = MakeOwnerId(), other = MakeOwnerId(), dead = DeadOwner();
  // Two stores made alike: the first job stores "e"; in the second (with
  // skip_known) "a" is stored, another live owner holds b, the claimer
  // itself c, and an owner now dead d.
  auto prepare = [&](JobStore& s) {
    // Makes both jobs with the same calls in the same order each time, so the two stores hold the
    // same entries, claims and ids and their answers can be compared.
    std::int64_t ids[2] = {};
    for (int j = 0; j < 2; ++j) {
      const std::vector<std::string> urls =
          j == 0 ? std::vector<std::string>{"e"} : std::vector<std::string>{"a", "b", "c", "d", "a", "e", "f", "g"};
      auto job = s.CreateJob(NewJob{"job" + std::to_string(j), {{K("阀门"), "", ""}}, j == 1});
      EXPECT_TRUE(job.ok()) << job.status.reason;
      ids[j] = job.value.id;
      std::vector<ListingEntry> entries;
      for (const std::string& u : urls) entries.push_back(Entry(u));
      for (;;) {
        auto c = s.ClaimCrawlUnit(ids[j], owner);
        if (c.value.state != ClaimState::Claimed) break;
        const CrawlUnit& u = c.value.unit;
        if (u.step == CrawlStep::Refinements) {
          EXPECT_TRUE(s.CompleteRefinements(u, owner, {}).ok());
        }
        if (u.step == CrawlStep::PageCount) {
          EXPECT_TRUE(s.CompletePageCount(u, owner, 1).ok());
        }
        if (u.step == CrawlStep::Page) {
          EXPECT_TRUE(s.CompletePage(u, owner, entries).ok());
        }
      }
    }
    // This makes "e" known for the second job. Listing it there would not be enough, as skip_known
    // goes by companies stored.
    auto e = s.ClaimEntry(ids[0], owner).value;
    EXPECT_TRUE(s.CompleteEntry(e.unit, owner, RecordFor(e.unit)).ok());
    auto a = s.ClaimEntry(ids[1], owner).value;
    EXPECT_TRUE(s.CompleteEntry(a.unit, owner, RecordFor(a.unit)).ok());
    // The order of these claims decides who holds what, since each takes the lowest free entry.
    // The dead owner has to come last: anyone claiming after it would be given d, whose holder is
    // gone. Left free are d, the second a, e, f and g.
    EXPECT_EQ(s.ClaimEntry(ids[1], other).value.unit.entry.contactUrl, "http://c.example/b");
    EXPECT_EQ(s.ClaimEntry(ids[1], owner).value.unit.entry.contactUrl, "http://c.example/c");
    EXPECT_EQ(s.ClaimEntry(ids[1], dead).value.unit.entry.contactUrl, "http://c.example/d");
    return ids[1];
  };
  // The text includes how many entries were passed over, so batch and single claims must agree on
  // that too. Without a claim the url is empty, which explains the two spaces in "wait  dup 0
  // known 0".
  auto describe = [](const EntryClaim& c) {
    const char* state = c.state == ClaimState::Claimed ? "claimed" : c.state == ClaimState::Wait ? "wait" : "done";
    return std::string(state) + " " + (c.state == ClaimState::Claimed ? c.unit.entry.contactUrl : "") + " dup " +
           std::to_string(c.skippedDuplicate) + " known " + std::to_string(c.skippedKnown);
  };
  // One claim stops at d. Two have to pass over the second a and e to reach f. Ten run past the
  // last free entry and end on a Wait.
  for (const int most : {1, 2, 10}) {
    SCOPED_TRACE(most);
    TempDir dirs;
    // Claiming changes a store, so the batch runs on one copy and the single claims on the other.
    std::unique_ptr<SqliteJobStore> stores[2];
    std::int64_t job[2] = {};
    for (int i = 0; i < 2; ++i) {
      const std::string file = dirs.File("s" + std::to_string(i) + ".mdb");
      ASSERT_EQ(CreateStore(file), 1);
      SqliteJobStoreOptions options;
      options.clock = [this] { return now.load(); };
      stores[i] = std::move(SqliteJobStore::Open(file, options).value);
      job[i] = prepare(*stores[i]);
    }
    std::vector<std::string> batch, single;
    auto claims = stores[0]->ClaimEntries(job[0], owner, most);
    ASSERT_TRUE(claims.ok()) << claims.status.reason;
    for (const EntryClaim& c : claims.value) batch.push_back(describe(c));
    for (int i = 0; i < most; ++i) {
      const EntryClaim c = stores[1]->ClaimEntry(job[1], owner).value;
      single.push_back(describe(c));
      // The answer that isn't a claim is recorded before leaving, just as a batch includes its
      // closing Wait or Done.
      if (c.state != ClaimState::Claimed) break;
    }
    EXPECT_EQ(batch, single);
    if (most == 10) {
      // f comes after one duplicate (the second a) and one known company (e). The last answer is
      // Wait and not Done because b, c and the three entries just claimed are still held by live
      // owners.
      EXPECT_EQ(batch, (std::vector<std::string>{"claimed http://c.example/d dup 0 known 0",
                                                 "claimed http://c.example/f dup 1 known 1",
                                                 "claimed http://c.example/g dup 0 known 0",
                                                 "wait  dup 0 known 0"}));
      // Given back together, in one call, they come first again; a unit no
      // longer the claimer's is refused and the others still go back.
      std::vector<EntryUnit> back;
      for (const EntryClaim& c : claims.value)
        if (c.state == ClaimState::Claimed) back.push_back(c.unit);
      // An id 100 beyond the last one claimed, which belongs to no entry here, since the job has
      // eight. It makes the call answer LeaseLost, and the claims below show that d and f were
      // given back all the same.
      EntryUnit foreign = back.front();
      foreign.id = back.back().id + 100;
      back.push_back(foreign);
      EXPECT_EQ(stores[0]->ReleaseEntries(back, owner).code, StatusCode::LeaseLost);
      EXPECT_EQ(stores[0]->ClaimEntry(job[0], owner).value.unit.entry.contactUrl, "http://c.example/d");
      EXPECT_EQ(stores[0]->ClaimEntry(job[0], owner).value.unit.entry.contactUrl, "http://c.example/f");
    }
  }
}

TEST_F(JobStoreTest, TwoOwnersRacingForOneCompanyStoreItOnce) {
  // Two entries for one company, so each owner can hold one of them at the same time.
  const Job job = CrawledJob({"x", "x"});
  const std::string a = MakeOwnerId(), b = MakeOwnerId();
  auto ca = store->ClaimEntry(job.id, a);
  auto cb = store->ClaimEntry(job.id, b);  // x is not stored yet: both are fetched
  ASSERT_EQ(ca.value.state, ClaimState::Claimed);
  ASSERT_EQ(cb.value.state, ClaimState::Claimed);
  // Whoever writes first stores the company. The second completion is no error: its entry is
  // settled as a duplicate, so the job has nothing left and the last claim answers Done.
  EXPECT_EQ(store->CompleteEntry(ca.value.unit, a, RecordFor(ca.value.unit)).value.outcome,
            EntryOutcome::Stored);
  EXPECT_EQ(store->CompleteEntry(cb.value.unit, b, RecordFor(cb.value.unit)).value.outcome,
            EntryOutcome::Duplicate);
  EXPECT_EQ(store->CountAllRecords().value, 1);
  auto p = store->Progress(job.id);
  EXPECT_EQ(p.value.entriesHarvested, 1);
  EXPECT_EQ(p.value.entriesDuplicate, 1);
  EXPECT_EQ(store->ClaimEntry(job.id, a).value.state, ClaimState::Done);
}

TEST_F(JobStoreTest, SkipKnownPassesOverCompaniesOfEarlierJobs) {
  const std::string owner = MakeOwnerId();
  const Job first = CrawledJob({"x"}, false, "first");
  // The company has to be stored before the next job claims; one merely listed by an earlier job
  // isn't known.
  HarvestAll(first.id, owner);

  const Job skipping = CrawledJob({"x", "z"}, true, "skipping");
  auto c = store->ClaimEntry(skipping.id, owner);
  EXPECT_EQ(c.value.skippedKnown, 1);
  EXPECT_EQ(c.value.unit.entry.contactUrl, "http://c.example/z");

  const Job plain = CrawledJob({"x", "z"}, false, "plain");
  // Without skip_known the same company is stored once more under this job. z is free here as
  // well, since the skipping job has claimed it but not completed it.
  EXPECT_EQ(HarvestAll(plain.id, owner),
            (std::vector<std::string>{"http://c.example/x", "http://c.example/z"}));
  EXPECT_EQ(store->Progress(skipping.id).value.entriesKnown, 1);
}

// Whose claims a store may take at once: only those of a process on this
// host that has ended, whether or not its parent has reaped it yet (a
// harvester killed under a shell or a test stays a zombie until then).
TEST(OwnerMayBeAlive, OnlyAProcessOnThisHostThatHasEndedIsGone) {
  NALVEX_SKIP_WITHOUT_POSIX("fork and waitid");
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  siginfo_t info{};
  // WNOWAIT waits for the child to end but leaves it unreaped, so its process id still exists
  // while the cases below are checked. Without this wait the child might still be running.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  const std::string host = HostName();
  const std::string zombiePid = std::to_string(zombie);
  // An owner is given up only when its end can be established. The same pid on another host can't
  // be looked up from here, and a text without a pid names no process, so both count as alive and
  // their claims have to wait for the lease.
  const std::pair<std::string, bool> cases[] = {
      {MakeOwnerId(), true},
      {testing::OtherLiveOwner(), true},
      {DeadOwner(), false},
      {host + ":" + zombiePid + ":zombie", false},
      {"another-host:" + zombiePid + ":x", true},
      {"no pid", true},
  };
  for (const auto& [owner, alive] : cases) EXPECT_EQ(OwnerMayBeAlive(owner, host), alive) << owner;
  // Reaped after the checks, as reaping it earlier would remove the zombie case.
  waitpid(zombie, nullptr, 0);
}

TEST_F(JobStoreTest, ClaimsOfADeadOwnerAreFreeAtOnceALiveOnesAfterItsLease) {
  const Job job = CrawledJob({"a", "b", "c"});
  const std::string live = MakeOwnerId(), other = MakeOwnerId(), third = MakeOwnerId(), dead = DeadOwner();

  // "-" stands for both Wait and Done; in this test entries are claimed but never completed, so it
  // means that the rest are held.
  auto url = [&](const std::string& owner) {
    auto c = store->ClaimEntry(job.id, owner);
    return c.value.state == ClaimState::Claimed ? c.value.unit.entry.contactUrl : std::string("-");
  };
  EXPECT_EQ(url(dead), "http://c.example/a");
  EXPECT_EQ(url(other), "http://c.example/a");  // its owner is gone
  EXPECT_EQ(url(live), "http://c.example/b");
  EXPECT_EQ(url(other), "http://c.example/c");
  EXPECT_EQ(url(dead), "-");  // everything is held by live owners

  // Claims were made at time T with leases until T + 120000. At T + 60000 live renews, which moves
  // its lease on b to T + 180000. At T + 119999 nothing is free yet; at T + 120000 the leases on a
  // and c are over and third gets both, while b stays held.
  now += kLeaseMs / 2;
  ASSERT_TRUE(store->RenewLeases(live).ok());  // `live` keeps b; `other` does not renew
  now += kLeaseMs / 2 - 1;
  EXPECT_EQ(url(third), "-");
  now += 1;
  EXPECT_EQ(url(third), "http://c.example/a");  // other's leases ran out
  EXPECT_EQ(url(third), "http://c.example/c");
  EXPECT_EQ(url(third), "-");

  // A result page: the same rule.
  const Job crawl = MakeJob({{K("泵"), "", ""}}, false, "crawl");
  ASSERT_TRUE(store->ClaimCrawlUnit(crawl.id, live).ok());
  EXPECT_EQ(store->ClaimCrawlUnit(crawl.id, other).value.state, ClaimState::Wait);
  // The crawl unit was claimed after the last move of the clock, so a full lease has to pass
  // before another live owner may have it.
  now += kLeaseMs;
  EXPECT_EQ(store->ClaimCrawlUnit(crawl.id, other).value.state, ClaimState::Claimed);

  // A clean stop gives everything back at once.
  ASSERT_TRUE(store->ReleaseOwner(other).ok());
  // The clock hasn't moved since other claimed the unit, so it is free because it was released and
  // not because a lease ran out.
  EXPECT_EQ(store->ClaimCrawlUnit(crawl.id, live).value.state, ClaimState::Claimed);
}

TEST_F(JobStoreTest, AHugePageCountMakesOnlyTheClaimedPagesAndAReleasedPageComesFirst) {
  const Job job = MakeJob({{K("阀门"), "", ""}});
  const std::string owner = MakeOwnerId();
  // Drops the claim's state, so it suits just those places where a unit is known to be available.
  auto claim = [&] { return store->ClaimCrawlUnit(job.id, owner).value.unit; };
  ASSERT_TRUE(store->CompleteRefinements(claim(), owner, {}).ok());
  // The count is kept as a number and pages get their rows as they are claimed. Writing a row for
  // each page here would mean over two billion of them.
  ASSERT_TRUE(store->CompletePageCount(claim(), owner, INT32_MAX).ok());
  const CrawlUnit first = claim();
  EXPECT_EQ(first.page, 1);
  EXPECT_EQ(first.pageCount, INT32_MAX);
  // After the release the next claim takes page 1 again before page 2. Two pages have then been
  // claimed, and job_pages holds two rows.
  ASSERT_TRUE(store->ReleaseCrawlUnit(first, owner).ok());
  EXPECT_EQ(claim().page, 1);
  EXPECT_EQ(claim().page, 2);
  EXPECT_EQ(OtherConnection(path).Text("SELECT count(*) FROM job_pages"), "2");

  // A released entry is claimed again first.
  ASSERT_TRUE(store->CompletePage(first, owner, {Entry("a"), Entry("b")}).ok());
  auto a = store->ClaimEntry(job.id, owner).value.unit;
  ASSERT_TRUE(store->ReleaseEntry(a, owner).ok());
  EXPECT_EQ(store->ClaimEntry(job.id, owner).value.unit.id, a.id);
  // The entry is held by owner again at this point, and a release under another name is refused,
  // so one owner can't give away what another holds.
  EXPECT_EQ(store->ReleaseEntry(a, "someone:1:else").code, StatusCode::LeaseLost);
}

TEST_F(JobStoreTest, AStoreWithOnlyItsRowsGetsTheJobTablesAndKeepsTheRows) {
  store.reset();
  const std::string old = dir.File("old.mdb");
  {
    // The schema text is cut at the heading of its jobs part, which leaves the statements before
    // it. Were the heading changed, find() would give npos and the whole schema would be run; the
    // count of jobs tables checked below would then be 1 and stop the test.
    const std::string schema = StoreSchemaSql();
    OtherConnection db(old, true);
    ASSERT_TRUE(db.Exec(schema.substr(0, schema.find("\n-- Durable jobs\n"))));
    ASSERT_TRUE(
        db.Exec("INSERT INTO data (CAMPANY, PERSON) VALUES ('甲公司', '张三'), ('乙公司', ''), ('丙', '')"));
    ASSERT_EQ(db.Text("SELECT count(*) FROM sqlite_master WHERE name = 'jobs'"), "0");
  }
  // Read before the first opening and compared after the second, so a change that either one made
  // to the old rows would show.
  const auto rows = ReadStoredRows(old);
  // Opened twice: the first opening adds the tables, the second meets a store that already has
  // them and must leave it as usable as before.
  for (int open = 0; open < 2; ++open) {
    auto opened = SqliteJobStore::Open(old);
    ASSERT_TRUE(opened.ok()) << opened.status.reason;
    EXPECT_EQ(opened.value->CountAllRecords().value, 3);
  }
  EXPECT_EQ(ReadStoredRows(old), rows);
  OtherConnection db(old);
  EXPECT_EQ(
      db.Text("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('jobs', 'job_searches', "
              "'job_refinements', 'job_pages', 'job_entries', 'data_links', 'harvesters')"),
      "7");
  // A new store has them from the start.
  OtherConnection fresh(path);
  EXPECT_EQ(fresh.Text("SELECT count(*) FROM sqlite_master WHERE name = 'data_links'"), "1");
}

TEST_F(JobStoreTest, AJobsRecordsStreamInStoredOrder) {
  std::vector<std::string> urls, otherUrls;
  // 700 entries, of which the one at i == 3 is refused, leave the 699 records counted below.
  for (int i = 0; i < 700; ++i) urls.push_back("r" + std::to_string(i));
  for (int i = 0; i < 5; ++i) otherUrls.push_back("o" + std::to_string(i));
  const Job job = CrawledJob(urls, false, "mine");
  const Job other = CrawledJob(otherUrls, false, "other");
  const std::string owner = MakeOwnerId();
  std::vector<ContactRecord> expected;
  // Interleaved with another job's records; one record the store refuses.
  for (int i = 0;; ++i) {
    auto c = store->ClaimEntry(job.id, owner);
    if (c.value.state != ClaimState::Claimed) break;
    ContactRecord r = RecordFor(c.value.unit);
    // 300 characters break a CHECK constraint of the data table. The answer is still ok with the
    // outcome Refused, and SQLite's own message is passed on as the reason.
    if (i == 3) r.company.assign(300, 'X');
    auto stored = store->CompleteEntry(c.value.unit, owner, r);
    ASSERT_TRUE(stored.ok());
    if (i == 3) {
      EXPECT_EQ(stored.value.outcome, EntryOutcome::Refused);
      EXPECT_NE(stored.value.reason.find("CHECK"), std::string::npos) << stored.value.reason;
    } else {
      expected.push_back(r);
    }
    // The first of these calls, at i == 0, already harvests the other job's five entries. Their
    // rows therefore lie between this job's first and second record, and the stream has to leave
    // them out.
    if (i % 100 == 0) HarvestAll(other.id, owner);
  }
  std::vector<ContactRecord> streamed;
  auto n = store->ForEachRecord(job.id, [&](const ContactRecord& r) {
    streamed.push_back(r);
    return true;
  });
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value, 699);
  EXPECT_EQ(streamed, expected);
  // The refused entry counts as failed, not as still to be done.
  EXPECT_EQ(store->Progress(job.id).value.entriesFailed, 1);
  EXPECT_EQ(store->CountRecords(job.id).value, 699);

  int seen = 0;
  // Returning false stops the stream, and the record it was returned for is counted: the first
  // call gives 1 < 2 and goes on, the second 2 < 2 and stops, so the answer is 2.
  EXPECT_EQ(store->ForEachRecord(job.id, [&](const ContactRecord&) { return ++seen < 2; }).value, 2);
  // An id without a job is NotFound, which a caller can tell from a job that has no records yet.
  EXPECT_EQ(store->ForEachRecord(job.id + 100, [](const ContactRecord&) { return true; }).status.code,
            StatusCode::NotFound);
}

TEST_F(JobStoreTest, JobsAreFoundListedAndOfferedForContinuing) {
  const std::vector<SearchRequest> searches = {{std::string("阀门"_gbk), std::string("浙江"_gbk), ""},
                                               {std::string("泵"_gbk), "", ""}};
  const Job job = MakeJob(searches, false, "浙江阀门");
  // Names are unique within a store, so a job can be found again by its name alone. A job without
  // searches is refused as Invalid.
  EXPECT_EQ(store->CreateJob(NewJob{"浙江阀门", searches, false}).status.code, StatusCode::Exists);
  EXPECT_EQ(store->CreateJob(NewJob{"x", {}, false}).status.code, StatusCode::Invalid);
  auto found = store->FindJob("浙江阀门");
  ASSERT_TRUE(found.ok() && found.value.has_value());
  EXPECT_EQ(found.value->searches, searches);
  // Not finding a job is no failure: the answer is an empty optional.
  EXPECT_FALSE(store->FindJob("none").value.has_value());

  const std::string live = MakeOwnerId(), dead = DeadOwner();
  ASSERT_TRUE(store->RegisterHarvester(live, job.id).ok());
  ASSERT_TRUE(store->RegisterHarvester(dead, job.id).ok());
  // Moves the clock between registering and renewing, so the lease ends checked below are measured
  // from the later time.
  now += 10'000;
  ASSERT_TRUE(store->RenewLeases(live).ok());
  auto list = store->ListJobs();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0].progress.searchesTotal, 2);
  ASSERT_EQ(list.value[0].harvesters.size(), 1u);  // the dead one holds nothing
  EXPECT_EQ(list.value[0].harvesters[0].host, Host());
  EXPECT_EQ(list.value[0].harvesters[0].pid, getpid());
  // Being registered as a harvester is separate from holding a claim.
  EXPECT_TRUE(list.value[0].claims.empty());

  // Units claimed are listed by owner, live or gone, until they are done.
  ASSERT_EQ(store->ClaimCrawlUnit(job.id, live).value.state, ClaimState::Claimed);
  // The job has two searches, so a second unit can be claimed while the first is held. The owner's
  // being gone makes its claims available to others, but they stay listed under its name until
  // somebody takes them.
  ASSERT_EQ(store->ClaimCrawlUnit(job.id, dead).value.state, ClaimState::Claimed);
  list = store->ListJobs();
  ASSERT_EQ(list.value[0].claims.size(), 2u);
  for (const ClaimHolder& c : list.value[0].claims) {
    EXPECT_EQ(c.host, Host());
    EXPECT_EQ(c.crawlUnits, 1);
    EXPECT_EQ(c.entries, 0);
    EXPECT_EQ(c.leaseUntil, now + kLeaseMs);
    // The dead owner's lease still has its full time to run, so gone is decided by the process and
    // not by the lease.
    EXPECT_EQ(c.gone, c.owner == dead) << c.owner;
  }
  // Gives back what live held and nothing of the dead owner's.
  ASSERT_TRUE(store->ReleaseOwner(live).ok());
  list = store->ListJobs();
  ASSERT_EQ(list.value[0].claims.size(), 1u);
  EXPECT_EQ(list.value[0].claims[0].owner, dead);

  auto unfinished = store->NewestUnfinishedJob();
  ASSERT_TRUE(unfinished.ok() && unfinished.value.has_value());
  // The offer shows the first search's keyword, although the job has two.
  EXPECT_EQ(unfinished.value->keyword, searches[0].keyword);
  EXPECT_EQ(unfinished.value->storedRecords, 0);
}

// A learned pace is kept per directory and machine: each machine finds its
// own, a machine without one finds the one kept last, another directory
// finds none; a store from before paces gets their table on opening.
TEST_F(JobStoreTest, APaceIsKeptPerDirectoryAndMachine) {
  const std::string a = "http://a.example", b = "http://b.example";
  struct Step {
    const char* save;  // host, or nullptr: only look
    std::int64_t rate;
    const char* base;
    const char* loadHost;
    // For the rows where a pace is expected, this is the rate last saved for the machine found.
    std::int64_t wantRate;  // -1: none kept
    const char* wantHost;
  };
  // The rows run on one store and build on each other, so their order matters. pc2 first finds the
  // 11280 of pc1; once pc2 has saved 9000, pc1 still finds its own 11280, while pc3, which has
  // none, is given the 9000 of pc2 as the latest. Directory b finds nothing throughout.
  for (const Step& s : {Step{nullptr, 0, "a", "pc1", -1, ""}, Step{"pc1", 11280, "a", "pc1", 11280, "pc1"},
                        Step{nullptr, 0, "a", "pc2", 11280, "pc1"}, Step{"pc2", 9000, "a", "pc2", 9000, "pc2"},
                        Step{nullptr, 0, "a", "pc1", 11280, "pc1"}, Step{nullptr, 0, "a", "pc3", 9000, "pc2"},
                        Step{"pc1", 12000, "a", "pc1", 12000, "pc1"}, Step{nullptr, 0, "b", "pc1", -1, ""}}) {
    const std::string& base = std::string(s.base) == "a" ? a : b;
    // Each round gets a later time, so that which pace was kept last is never a tie.
    now += 1000;
    // The braces keep the if and else inside the ASSERT macro apart from this if.
    if (s.save) { ASSERT_TRUE(store->SavePace(base, s.save, LearnedPace{s.rate, 12000, "", 0}).ok()); }
    const auto loaded = store->LoadPace(base, s.loadHost);
    ASSERT_TRUE(loaded.ok()) << loaded.status.reason;
    ASSERT_EQ(loaded.value.has_value(), s.wantRate >= 0) << s.loadHost;
    if (!loaded.value) continue;
    EXPECT_EQ(loaded.value->ratePerHour, s.wantRate);
    EXPECT_EQ(loaded.value->ceilingPerHour, 12000);
    // A borrowed pace still names the machine that saved it, so a caller can see that it isn't its
    // own.
    EXPECT_EQ(loaded.value->host, s.wantHost);
  }
  Reopen();
  EXPECT_EQ(store->LoadPace(a, "pc1").value->ratePerHour, 12000);

  store.reset();
  const std::string old = dir.File("old.mdb");
  {
    const std::string schema = StoreSchemaSql();
    OtherConnection db(old, true);
    // Cut just before the paces table, so the file has what precedes it in the schema. Saving and
    // loading below work only if opening has added the table.
    ASSERT_TRUE(db.Exec(schema.substr(0, schema.find("\nCREATE TABLE IF NOT EXISTS paces"))));
  }
  auto opened = SqliteJobStore::Open(old);
  ASSERT_TRUE(opened.ok()) << opened.status.reason;
  EXPECT_TRUE(opened.value->SavePace(a, "pc1", LearnedPace{6000, 0, "", 0}).ok());
  EXPECT_EQ(opened.value->LoadPace(a, "pc1").value->ratePerHour, 6000);
}

TEST_F(JobStoreTest, CrawlerAndHarvesterThreadsShareOneStore) {
  Site site;
  site.refinements = {{0, {"_a", "_b"}}};
  // Two refinements of 20 pages with two companies each make the 80 records expected at the end.
  site.pageCounts = {{{0, 0}, 20}, {{0, 1}, 20}};
  const Job job = MakeJob({{K("阀门"), "", ""}});
  const std::string owner = MakeOwnerId();
  std::thread crawler([&] {
    for (;;) {
      auto c = store->ClaimCrawlUnit(job.id, owner);
      // The one crawler finishes each unit before claiming the next, so an answer other than
      // Claimed means there is no unit left for it.
      if (!c.ok() || c.value.state != ClaimState::Claimed) return;
      EXPECT_TRUE(site.Do(*store, c.value.unit, owner).ok());
    }
  });
  std::int64_t harvested = 0;
  for (;;) {
    auto c = store->ClaimEntry(job.id, owner);
    ASSERT_TRUE(c.ok());
    if (c.value.state == ClaimState::Done) break;
    // Wait means that entries may still come from the crawler, so the harvester tries again.
    // Leaving here would end the harvest as soon as it overtook the crawl.
    if (c.value.state == ClaimState::Wait) {
      std::this_thread::yield();
      continue;
    }
    harvested += store->CompleteEntry(c.value.unit, owner, RecordFor(c.value.unit)).value.outcome ==
                 EntryOutcome::Stored;
  }
  // The crawler has to be finished with the store before its failures are complete and before the
  // fixture destroys the store.
  crawler.join();
  EXPECT_EQ(harvested, 80);
  EXPECT_EQ(store->Progress(job.id).value.state, JobState::Finished);
}

// A store moved away, deleted or replaced while open: every write step
// fails, naming the file, and writes nothing into the file the path no
// longer names (nor into what stands there now).
TEST_F(JobStoreTest, AStoreMovedDeletedOrReplacedWhileOpenRefusesEveryWrite) {
  NALVEX_SKIP_WITHOUT_POSIX("removing or replacing a file while it is open");
  enum class Fault { Moved, Deleted, Replaced };
  for (const Fault fault : {Fault::Moved, Fault::Deleted, Fault::Replaced}) {
    SCOPED_TRACE(static_cast<int>(fault));
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    ASSERT_EQ(CreateStore(path), 1);
    Reopen();
    const Job job = CrawledJob({"a", "b", "c"});
    const std::string owner = MakeOwnerId();
    const EntryClaim first = store->ClaimEntry(job.id, owner).value;
    // One record is stored and one entry claimed while the file is still in place. The completion
    // below therefore holds a valid claim, and the missing file is what makes it fail.
    ASSERT_EQ(first.state, ClaimState::Claimed);
    ASSERT_TRUE(store->CompleteEntry(first.unit, owner, RecordFor(first.unit)).ok());
    const EntryClaim second = store->ClaimEntry(job.id, owner).value;
    ASSERT_EQ(second.state, ClaimState::Claimed);

    const std::string moved = dir.File("moved.mdb");
    std::filesystem::remove(moved);
    const std::string other = dir.File("other.mdb");
    std::filesystem::remove(other);
    ASSERT_EQ(CreateStore(other), 1);
    if (fault == Fault::Deleted) {
      ASSERT_TRUE(std::filesystem::remove(path));
    } else {
      // Renaming doesn't disturb the open file: the store still has the moved one open, while its
      // path names nothing or, after the second rename, an empty store. The store has to notice
      // that path and open file are no longer the same.
      std::filesystem::rename(path, moved);
      if (fault == Fault::Replaced) std::filesystem::rename(other, path);
    }

    const auto stored = store->CompleteEntry(second.unit, owner, RecordFor(second.unit));
    EXPECT_EQ(stored.status.code, StatusCode::Failed);
    EXPECT_EQ(stored.status.reason, "数据库文件 " + path + " 已被移走或替换");
    const auto batch = store->CompleteEntries({EntryStep{second.unit, RecordFor(second.unit)}}, owner);
    // Even when the whole batch fails there is an answer for each step, so a caller can go through
    // them as usual.
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].status.code, StatusCode::Failed);
    EXPECT_EQ(store->ReleaseEntry(second.unit, owner).code, StatusCode::Failed);
    EXPECT_EQ(store->ClaimEntry(job.id, owner).status.code, StatusCode::Failed);
    EXPECT_EQ(store->CreateJob(NewJob{"later", {{K("阀门"), "", ""}}, false}).status.code,
              StatusCode::Failed);
    // Reads go on in the open file: the one record stored before.
    const auto count = store->CountRecords(job.id);
    EXPECT_EQ(count.value, 1) << count.status.reason;
    store.reset();
    if (fault != Fault::Deleted) {
      // Nine rows stand in when the file can't be read, so a failed read can't pass for the
      // expected one row here or for the zero rows below. One row means the refused completion
      // didn't reach the moved file; zero, that it didn't reach the new one.
      EXPECT_EQ(ReadStoredRows(moved).value_or(std::vector<StoredRow>(9)).size(), 1u);
    }
    if (fault == Fault::Replaced) {
      EXPECT_EQ(ReadStoredRows(path).value_or(std::vector<StoredRow>(9)).size(), 0u);
    }
  }
}

TEST(JobStoreBusyTest, AStepWaitsForAnotherWriterThenGivesUpClearly) {
  TempDir dir;
  const std::string path = dir.File("data.mdb");
  ASSERT_EQ(CreateStore(path), 1);
  SqliteJobStoreOptions options;
  options.busyTimeout = std::chrono::milliseconds(20);
  // Five tries of 20 ms and pauses adding up to 750 ms: the step gives up after somewhat under a
  // second.
  options.busyRetries = 4;  // pauses of 50, 100, 200, 400 ms
  auto opened = SqliteJobStore::Open(path, options);
  ASSERT_TRUE(opened.ok()) << opened.status.reason;
  SqliteJobStore& store = *opened.value;

  OtherConnection other(path);
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the
  // store's next transaction meets it for certain.
  ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE"));
  auto refused = store.CreateJob(NewJob{"held", {{K("阀门"), "", ""}}, false});
  EXPECT_EQ(refused.status.code, StatusCode::Busy);
  EXPECT_NE(refused.status.reason.find(path), std::string::npos);

  // A writer that lets go while the step is pausing: the step gets through.
  std::thread release([&] {
    // 100 ms falls within the pauses. By the timings above, the tries begin at about 0, 70 and 190
    // ms, so the third one finds the lock free.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.Exec("COMMIT");
  });
  auto created = store.CreateJob(NewJob{"later", {{K("阀门"), "", ""}}, false});
  release.join();
  EXPECT_TRUE(created.ok()) << created.status.reason;
  // The step that gave up left nothing behind, although the one after it was written.
  EXPECT_FALSE(store.FindJob("held").value.has_value());
}

TEST(JobStoreOpenTest, RefusesWhatItCannotUseClearly) {
  NALVEX_SKIP_WITHOUT_POSIX("fork, setuid and chmod");
  TempDir dir;
  const std::string text = dir.File("notes.mdb"), empty = dir.File("empty.mdb"),
                    locked = dir.File("locked.mdb");
  testing::WriteFile(text, "not a store");
  {
    OtherConnection db(empty, true);
    // A valid SQLite file without a data table, which has to be told apart from a file that isn't
    // a database at all.
    ASSERT_TRUE(db.Exec("CREATE TABLE other (x)"));
  }
  ASSERT_EQ(CreateStore(locked), 1);
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  // The child below may run as another user and has to be able to reach the files; otherwise it
  // would fail on the directory and not for the reason being tested.
  ASSERT_EQ(chmod(dir.Path().string().c_str(), 0755), 0);

  const std::tuple<std::string, StatusCode, std::string> cases[] = {
      {dir.File("missing.mdb"), StatusCode::NotFound, "数据库文件不存在"},
      {text, StatusCode::Invalid, "不是有效的数据库文件"},
      {empty, StatusCode::Invalid, "缺少 data 表"},
      {locked, StatusCode::ReadOnly, "数据库文件不可写"},
  };
  for (const auto& [file, code, message] : cases) {
    SCOPED_TRACE(file);
    // In a child, so that root can give up its right to write anything.
    const pid_t child = fork();
    if (child == 0) {
      // Permission bits don't hold root back, so the read-only file would be writable without
      // this. Exit code 10 tells a failed change of user from a wrong answer, which is 1.
      if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
      auto opened = SqliteJobStore::Open(file);
      // The code, the message and the file's path must all be right; any one of them missing makes
      // the child exit with 1.
      const bool clear = !opened.ok() && opened.status.code == code &&
                         opened.status.reason.find(message) != std::string::npos &&
                         opened.status.reason.find(file) != std::string::npos;
      _exit(clear ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// What a job misses is kept with its reason and its retry count (the tries
// in place its runs made, and one for each time it was put back); a resume
// puts back what may pass (time-outs, lost connections, 5xx, a reason not
// known), everything only when asked, and the walk then goes on in crawl
// order.
TEST_F(JobStoreTest, FailedUnitsKeepTheirReasonAndThoseThatMayPassGoBack) {
  const std::string owner = MakeOwnerId();
  const Job job = MakeJob({{K("阀门"), "", ""}, {K("水泵"), "", ""}});
  std::vector<std::string> visited;
  bool firstWalk = true;
  // Does crawl units until none can be claimed and returns the state that ended it. Which units
  // fail depends on their position and on firstWalk, so the second walk succeeds where the first
  // met a 500 or a 503, while the 404 stays a 404.
  auto walk = [&] {
    for (;;) {
      auto c = store->ClaimCrawlUnit(job.id, owner);
      EXPECT_TRUE(c.ok()) << c.status.reason;
      if (c.value.state != ClaimState::Claimed) return c.value.state;
      const CrawlUnit& u = c.value.unit;
      visited.push_back(Site::Name(u));
      Status done;
      if (u.step == CrawlStep::Refinements) {
        done = store->CompleteRefinements(u, owner, {});
        // Refinements can't be failed through this call; it is refused as Invalid, a different
        // answer from the LeaseLost that the other steps give once they are done.
        EXPECT_EQ(store->FailCrawlUnit(u, owner, 500).code, StatusCode::Invalid);
      } else if (u.step == CrawlStep::PageCount) {
        // The second search's page count fails in the first walk (503,
        // after three tries in place).
        done = u.searchSeq == 1 && firstWalk ? store->FailCrawlUnit(u, owner, 503, 3)
                                             : store->CompletePageCount(u, owner, 3);
      } else if (u.page == 2 && firstWalk) {
        // In the first walk just the first search gets as far as its pages, so this one failure is
        // the 500 with two retries found further down.
        done = store->FailCrawlUnit(u, owner, 500, 2);
      } else if (u.page == 3 && u.searchSeq == 0) {
        done = store->FailCrawlUnit(u, owner, 404);
      } else {
        done = store->CompletePage(u, owner, {Entry(Site::Url(u.searchSeq, 0, u.page, 0)),
                                               Entry(Site::Url(u.searchSeq, 0, u.page, 1))});
      }
      EXPECT_TRUE(done.ok()) << done.reason;
      // Done already: the unit is no longer the owner's.
      if (u.step != CrawlStep::Refinements) {
        EXPECT_EQ(store->FailCrawlUnit(u, owner, 500).code, StatusCode::LeaseLost);
      }
    }
  };
  EXPECT_EQ(walk(), ClaimState::Done);
  // The second search has no pages here, since its page count failed and nothing can follow from
  // it.
  EXPECT_EQ(visited, (std::vector<std::string>{"R 0", "C 0 0", "P 0 0 1", "P 0 0 2", "P 0 0 3", "R 1", "C 1 0"}));
  // Page 1's two companies: one times out (12028) four times, written
  // through the harvester's batch; one answers a 500, then is gone (404).
  for (int i = 0;; ++i) {
    auto c = store->ClaimEntry(job.id, owner);
    ASSERT_TRUE(c.ok());
    if (c.value.state != ClaimState::Claimed) break;
    if (i == 0) {
      // A step without a record reports a failed fetch: the result 12028 and three retries. It
      // goes through the same batch call as records to be stored.
      const auto answers = store->CompleteEntries({EntryStep{c.value.unit, std::nullopt, 12028, 3}}, owner);
      ASSERT_TRUE(answers.at(0).ok()) << answers.at(0).status.reason;
    } else {
      ASSERT_TRUE(store->FailEntry(c.value.unit, owner, 404, 1).ok());
    }
  }
  // Failed units count as settled, so a job can be finished and still have something missing.
  EXPECT_EQ(store->Progress(job.id).value.state, JobState::Finished);
  auto missing = store->Missing(job.id);
  ASSERT_TRUE(missing.ok()) << missing.status.reason;
  // Each row is a fetch result, the number of units that ended with it and their retries: one
  // search with 503 after three retries.
  EXPECT_EQ(RowsOf(missing.value.searches), (MissingRows{{503, 1, 3}}));
  EXPECT_EQ(RowsOf(missing.value.pages), (MissingRows{{404, 1, 0}, {500, 1, 2}}));
  EXPECT_EQ(RowsOf(missing.value.entries), (MissingRows{{404, 1, 1}, {12028, 1, 3}}));
  auto listed = store->ListJobs();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(RowsOf(listed.value.at(0).missing.entries), RowsOf(missing.value.entries));

  // A plain resume: the 503, the 500 and the time-out go back.
  auto back = store->RequeueFailed(job.id, false);
  ASSERT_TRUE(back.ok()) << back.status.reason;
  EXPECT_EQ(back.value.searches, 1);
  EXPECT_EQ(back.value.pages, 1);
  EXPECT_EQ(back.value.entries, 1);
  // Putting units back reopens a finished job, so that it is crawled and harvested again.
  EXPECT_EQ(store->Progress(job.id).value.state, JobState::Active);
  visited.clear();
  firstWalk = false;
  EXPECT_EQ(walk(), ClaimState::Done);
  // Page 2 of the first search again, then the second search from its page count on.
  EXPECT_EQ(visited, (std::vector<std::string>{"P 0 0 2", "C 1 0", "P 1 0 1", "P 1 0 2", "P 1 0 3"}));
  // One entry that timed out, two from page 2 of the first search and six from the three pages of
  // the second search.
  EXPECT_EQ(HarvestAll(job.id, owner).size(), 1u + 2u + 6u);
  missing = store->Missing(job.id);
  EXPECT_TRUE(missing.value.searches.empty());
  EXPECT_EQ(RowsOf(missing.value.pages), (MissingRows{{404, 1, 0}}));
  EXPECT_EQ(RowsOf(missing.value.entries), (MissingRows{{404, 1, 1}}));
  EXPECT_EQ(store->Progress(job.id).value.state, JobState::Finished);
  // What is left are two 404s, which a plain resume doesn't put back.
  EXPECT_EQ(store->RequeueFailed(job.id, false).value.total(), 0);

  // Asked for everything: the 404s too, each counting a retry, and the
  // tries of the run that fails them again on top.
  back = store->RequeueFailed(job.id, true);
  EXPECT_EQ(back.value.pages, 1);
  EXPECT_EQ(back.value.entries, 1);
  auto c = store->ClaimCrawlUnit(job.id, owner);
  ASSERT_EQ(c.value.state, ClaimState::Claimed);
  EXPECT_EQ(Site::Name(c.value.unit), "P 0 0 3");
  ASSERT_TRUE(store->FailCrawlUnit(c.value.unit, owner, 404, 2).ok());
  auto e = store->ClaimEntry(job.id, owner);
  ASSERT_EQ(e.value.state, ClaimState::Claimed);
  ASSERT_TRUE(store->FailEntry(e.value.unit, owner, 404).ok());
  missing = store->Missing(job.id);
  // One for being put back and two tries in place when it failed again; the page had none before.
  EXPECT_EQ(RowsOf(missing.value.pages), (MissingRows{{404, 1, 1 + 2}}));
  // The entry had one retry from its first failure and gains one for being put back. This time it
  // fails without any try in place.
  EXPECT_EQ(RowsOf(missing.value.entries), (MissingRows{{404, 1, 1 + 1}}));
  EXPECT_EQ(store->RequeueFailed(job.id + 100, true).status.code, StatusCode::NotFound);
  EXPECT_EQ(store->Missing(job.id + 100).status.code, StatusCode::NotFound);
}

// A record the store refused is missing too, but would be refused again.
TEST_F(JobStoreTest, ARefusedRecordIsMissingAndNeverPutBack) {
  const Job job = CrawledJob({"a", "b"});
  const std::string owner = MakeOwnerId();
  auto c = store->ClaimEntry(job.id, owner);
  ContactRecord r = RecordFor(c.value.unit);
  // Too long for the data table, so the fetch succeeds and it is the store that refuses the
  // record.
  r.company.assign(300, 'X');
  ASSERT_EQ(store->CompleteEntry(c.value.unit, owner, r).value.outcome, EntryOutcome::Refused);
  HarvestAll(job.id, owner);
  EXPECT_EQ(store->Missing(job.id).value.entries.size(), 1u);
  // There was no failed fetch, so the result is 0. Elsewhere 0 means a reason not known, which may
  // pass; a refused record must nevertheless stay where it is, even when everything is asked for.
  EXPECT_EQ(store->Missing(job.id).value.entries[0].fetchResult, 0);
  EXPECT_EQ(store->RequeueFailed(job.id, true).value.total(), 0);
  EXPECT_EQ(store->Progress(job.id).value.state, JobState::Finished);
}

// Which failures may pass, and the store's SQL says the same.
TEST(FetchMayPassTest, TransientFailuresMayPassGoneAndRefusedPagesDoNot) {
  // The edges matter most: 500 and 599 may pass while 600 may not, and single codes such as 408
  // and 429 may pass among their neighbours that don't.
  const std::pair<int, bool> cases[] = {
      {0, true},       {-20, true},     {-21, true},  {408, true},   {429, true},   {500, true},
      {503, true},     {599, true},     {12007, true}, {12028, true}, {12056, true}, {12006, true},
      {1, false},      {404, false},    {410, false}, {403, false},  {302, false},  {600, false},
      {12001, false},  {12003, false},  {12063, false},
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (const auto& [result, mayPass] : cases) {
    SCOPED_TRACE(result);
    EXPECT_EQ(FetchMayPass(result), mayPass);
    // The SQL condition reads a column named fetch_result, so a subquery supplies one row with
    // that column. No table is needed, and both the function and the condition are given the same
    // number.
    const std::string sql =
        "SELECT " + std::string(kMayPassSql) + " FROM (SELECT " + std::to_string(result) + " AS fetch_result)";
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0) != 0, mayPass);
    // Finalized before the connection closes, since sqlite3_close refuses while a statement is
    // still open.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

// A store made before jobs kept their directory and their failures' reasons
// gets the columns when opened, keeping its jobs; the directory is kept.
TEST_F(JobStoreTest, AnOlderJobStoreGetsTheNewColumnsAndKeepsItsJobs) {
  store.reset();
  const std::string old = dir.File("old.mdb");
  {
    OtherConnection db(old, true);
    ASSERT_TRUE(db.Exec(StoreSchemaSql()));
    // Written with plain SQL, as a store object would add the new columns on opening. The fixed id
    // 7 lets the job be addressed without looking it up.
    ASSERT_TRUE(db.Exec("INSERT INTO jobs (id, name, created, last_activity) VALUES (7, 'old', 1, 1)"));
    ASSERT_TRUE(db.Exec("INSERT INTO job_searches (job_id, seq, keyword, finished, failed) VALUES (7, 0, '阀门', 1, 1)"));
    // Makes sure that the schema by itself doesn't have the column, so the file really has the
    // older shape and opening is what changes it.
    ASSERT_EQ(db.Text("SELECT count(*) FROM pragma_table_info('jobs') WHERE name = 'search_base'"), "0");
  }
  // The first opening adds the columns and sets the directory. The second shows that the values
  // were kept and that adding them again isn't attempted or does no harm.
  for (int open = 0; open < 2; ++open) {
    auto opened = SqliteJobStore::Open(old);
    ASSERT_TRUE(opened.ok()) << opened.status.reason;
    auto kept = opened.value->JobDirectoryOf(7);
    ASSERT_TRUE(kept.ok()) << kept.status.reason;
    if (open == 0) {
      EXPECT_TRUE(kept.value.empty());
      // Failed before reasons were kept: unknown, and it may pass.
      auto missing = opened.value->Missing(7);
      ASSERT_EQ(missing.value.searches.size(), 1u);
      EXPECT_EQ(missing.value.searches[0].fetchResult, 0);
      ASSERT_TRUE(opened.value->SetJobDirectory(7, {"http://127.0.0.1:8080", "127.0.0.1:8080", "none"}).ok());
    } else {
      EXPECT_EQ(kept.value.searchBase, "http://127.0.0.1:8080");
      EXPECT_EQ(kept.value.companyHost, "127.0.0.1:8080");
      EXPECT_EQ(kept.value.pacing, "none");
      // The search failed before reasons were recorded. Its result of 0 may pass, so a plain
      // resume puts it back.
      EXPECT_EQ(opened.value->RequeueFailed(7, false).value.searches, 1);
    }
    EXPECT_EQ(opened.value->SetJobDirectory(8, {}).code, StatusCode::NotFound);
    EXPECT_EQ(opened.value->JobDirectoryOf(8).status.code, StatusCode::NotFound);
  }
}

// A store cut short or written over while open is found by the check at
// the end of a run, which names the file.
TEST_F(JobStoreTest, TheIntegrityCheckFindsAFileCutShortOrOverwrittenWhileOpen) {
  std::vector<std::string> urls;
  // Enough companies for a file of more than 40000 bytes, which is asserted below, so that the cut
  // and the junk hit pages in use.
  for (int i = 0; i < 400; ++i) urls.push_back("u" + std::to_string(i));
  const Job job = CrawledJob(urls);
  HarvestAll(job.id, MakeOwnerId());
  EXPECT_TRUE(store->CheckIntegrity().ok()) << store->CheckIntegrity().reason;
  {
    OtherConnection db(path);
    // Moves the log into the main file and empties it. Pages still in the log would be read from
    // there and could hide the damage done to the main file.
    ASSERT_TRUE(db.Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  const auto size = std::filesystem::file_size(path);
  ASSERT_GT(size, 40000u);
  for (int damage = 0; damage < 2; ++damage) {
    SCOPED_TRACE(damage);
    if (damage == 0) {
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size / 2)), 0);
    } else {
      // Pages written over with junk in place, the size kept.
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
      FILE* f = fopen(path.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      const std::string junk(8192, 'Z');
      // The first 8192 bytes stay as they were, so the file still begins like a database. Growing
      // it back to its size after the first round has filled the cut half with zero bytes, and the
      // junk is added to that.
      fseek(f, 8192, SEEK_SET);
      fwrite(junk.data(), 1, junk.size(), f);
      fclose(f);
    }
    const Status checked = store->CheckIntegrity();
    EXPECT_EQ(checked.code, StatusCode::Failed);
    EXPECT_NE(checked.reason.find(path), std::string::npos) << checked.reason;
    EXPECT_NE(checked.reason.find("已损坏"), std::string::npos) << checked.reason;
  }
}

}  // namespace
}  // namespace nalvex

namespace nalvex {
namespace {

TEST_F(JobStoreTest, ADeletedJobGoesWholeAndItsRecordsOnlyWhenAsked) {
  const std::string owner = MakeOwnerId();
  const Job one = CrawledJob({"a", "b"}, false, "one");
  HarvestAll(one.id, owner);
  const Job two = CrawledJob({"c"}, false, "two");
  HarvestAll(two.id, owner);
  // Gives the harvesters table a row for this job, so the check that the table holds none
  // afterwards has something to show.
  ASSERT_TRUE(store->RegisterHarvester(owner, one.id).ok());
  ASSERT_EQ(store->CountAllRecords().value, 3);

  ASSERT_TRUE(store->DeleteJob(one.id, false).ok());
  EXPECT_FALSE(store->FindJob("one").value.has_value());
  // The links go with the job, the records don't: the three rows are still counted, two of them
  // now without a job.
  EXPECT_EQ(store->CountAllRecords().value, 3) << "its records stay, outside any job";
  OtherConnection db(path);
  for (const char* table : {"job_searches", "job_refinements", "job_pages", "job_entries", "data_links", "harvesters"})
    EXPECT_EQ(db.Text("SELECT count(*) FROM " + std::string(table) + " WHERE job_id = " + std::to_string(one.id)), "0")
        << table;
  EXPECT_EQ(store->Progress(two.id).value.recordsStored, 1) << "the other job is untouched";

  ASSERT_TRUE(store->DeleteJob(two.id, true).ok());
  // Three rows less the one of job two. The two left by the first deletion belong to no job and
  // must not be swept up with it.
  EXPECT_EQ(store->CountAllRecords().value, 2) << "with its records, only its own go";
  EXPECT_EQ(store->DeleteJob(two.id, false).code, StatusCode::NotFound);
  EXPECT_TRUE(store->ListJobs().value.empty());
}

TEST_F(JobStoreTest, ProgressTellsCompleteSearchesAndThePagesPromised) {
  Site site;
  site.refinements = {{0, {"_a", "_b"}}, {1, {}}};
  site.pageCounts = {{{0, 0}, 2}, {{0, 1}, 3}, {{1, 0}, 4}};
  const Job job = MakeJob({{K("阀门"), "", ""}, {K("水泵"), "", ""}});
  const std::string owner = MakeOwnerId();
  // Crawls until the unit named stop is next (not done).
  auto crawlUntil = [&](const std::string& stop) {
    // Comparing before doing the unit is what makes the stop exact. The unit has to be claimed to
    // learn its name, so it is released again and the next call starts with it.
    for (;;) {
      auto c = store->ClaimCrawlUnit(job.id, owner);
      ASSERT_TRUE(c.ok());
      if (c.value.state != ClaimState::Claimed) return;
      if (Site::Name(c.value.unit) == stop) {
        ASSERT_TRUE(store->ReleaseCrawlUnit(c.value.unit, owner).ok());
        return;
      }
      ASSERT_TRUE(site.Do(*store, c.value.unit, owner).ok());
    }
  };

  crawlUntil("P 0 0 1");  // the first page count read, no page yet
  JobProgress p = store->Progress(job.id).value;
  // The promise grows as counts are read: first the 2 of refinement 0, then 2 + 3 = 5. A search is
  // counted once the counts of all its refinements are known.
  EXPECT_EQ(p.pagesPromised, 2);
  EXPECT_EQ(p.searchesCounted, 0) << "a refinement's count is still unread";
  crawlUntil("P 0 1 1");  // both counts read
  p = store->Progress(job.id).value;
  EXPECT_EQ(p.pagesPromised, 5);
  EXPECT_EQ(p.searchesCounted, 1);
  EXPECT_EQ(p.searchesComplete, 0);

  crawlUntil("R 1");  // search 0 walked, its companies all waiting
  p = store->Progress(job.id).value;
  EXPECT_EQ(p.searchesDone, 1);
  EXPECT_EQ(p.searchesComplete, 0) << "walked, but its companies wait";
  // Five pages with two companies each. Walking a search doesn't complete it; its entries have to
  // be settled as well.
  EXPECT_EQ(p.entriesQueued, 10);
  std::vector<SearchProgress> searches = store->SearchProgresses(job.id).value;
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_TRUE(searches[0].finished);
  EXPECT_EQ(searches[0].pagesDone, 5);
  EXPECT_EQ(searches[0].pagesPromised, 5);
  EXPECT_EQ(searches[0].refinements, 2);
  EXPECT_EQ(searches[0].entriesQueued, 10);
  // The second search's refinements were claimed by crawlUntil() and given back, so they still
  // count as unread.
  EXPECT_FALSE(searches[1].refinementsRead);

  // One company fails, the rest are stored: the search is complete.
  auto first = store->ClaimEntry(job.id, owner);
  ASSERT_EQ(first.value.state, ClaimState::Claimed);
  // A failed company is settled just like a stored one: 1 failed and 9 harvested make up the 10,
  // and the search is complete.
  ASSERT_TRUE(store->FailEntry(first.value.unit, owner, 404).ok());
  HarvestAll(job.id, owner);
  p = store->Progress(job.id).value;
  EXPECT_EQ(p.searchesComplete, 1);
  searches = store->SearchProgresses(job.id).value;
  EXPECT_TRUE(searches[0].Complete());
  EXPECT_EQ(searches[0].entriesFailed, 1);
  EXPECT_EQ(searches[0].entriesHarvested, 9);
  EXPECT_EQ(store->SearchProgresses(job.id + 100).status.code, StatusCode::NotFound);
}

TEST(JobStoreBusyTest, GivingUpEndsAWaitForTheLockAtOnce) {
  TempDir dir;
  const std::string path = dir.File("data.mdb");
  ASSERT_EQ(CreateStore(path), 1);
  std::atomic<bool> stop{false};
  SqliteJobStoreOptions options;
  options.busyTimeout = std::chrono::milliseconds(5000);  // 4 more tries: about 21 s in all
  // Asked by the store while it waits for the lock. The flag is atomic because another thread sets
  // it during that wait.
  options.giveUp = [&stop] { return stop.load(); };
  auto opened = SqliteJobStore::Open(path, options);
  ASSERT_TRUE(opened.ok()) << opened.status.reason;

  OtherConnection other(path);
  ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE"));
  std::thread giveUp([&stop] {
    // Late enough for the step to be waiting already, so giving up has to break into a wait under
    // way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto refused = opened.value->CreateJob(NewJob{"held", {{K("阀门"), "", ""}}, false});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  giveUp.join();
  // The same code as when the tries run out. The limit of 3 s below is also shorter than a single
  // busyTimeout of 5 s, so checking giveUp just between tries would not be enough.
  EXPECT_EQ(refused.status.code, StatusCode::Busy);
  // Far below the 21 s the wait takes without giving up; a loaded machine's margin.
  EXPECT_LT(seconds, 3.0);
  // Ends the other writer's transaction without a change, so a job found afterwards could only
  // have come from the step that gave up.
  other.Exec("ROLLBACK");
  EXPECT_FALSE(opened.value->FindJob("held").value.has_value()) << "nothing was written";
}

// A store on a medium nobody may write (a folder and file without write
// rights, and the harvester not root): read-only, it is listed; old stores
// without the job tables have no job.
TEST(JobStoreOpenTest, ReadOnlyAStoreNobodyMayWriteIsListed) {
  NALVEX_SKIP_WITHOUT_POSIX("fork, setuid and chmod");
  TempDir dir;
  const std::string folder = dir.File("medium"), path = folder + "/data.mdb", old = folder + "/old.mdb";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(CreateStore(path), 1);
  ASSERT_EQ(CreateStore(old), 1);
  {
    // The block closes the store before the rights are taken away. SQLite can't create its -wal
    // and -shm files in a folder without write rights, so the log has to be folded in while
    // writing is still possible.
    auto opened = SqliteJobStore::Open(path);
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(opened.value->CreateJob(NewJob{"kept", {{K("阀门"), "", ""}}, false}).ok());
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  ASSERT_FALSE(std::filesystem::exists(path + "-shm")) << "closed cleanly, its log folded in";
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(old.c_str(), 0444), 0);
  // Comes after the files are made and closed, since nothing can be created or deleted in the
  // folder from here on.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir.Path().string().c_str(), 0755), 0);

  const pid_t child = fork();
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    SqliteJobStoreOptions options;
    // Without this the file would be refused as ReadOnly, as the test of refusals above shows.
    options.readOnly = true;
    auto opened = SqliteJobStore::Open(path, options);
    if (!opened.ok()) _exit(11);
    auto listed = opened.value->ListJobs();
    if (!listed.ok() || listed.value.size() != 1 || listed.value[0].job.name != "kept") _exit(12);
    // Opening read-only must not turn into a store that accepts jobs. Each check has an exit code
    // of its own, which tells the parent where the child stopped.
    if (opened.value->CreateJob(NewJob{"new", {{K("阀门"), "", ""}}, false}).ok()) _exit(13);
    auto older = SqliteJobStore::Open(old, options);
    if (!older.ok() || !older.value->ListJobs().ok() || !older.value->ListJobs().value.empty()) _exit(14);
    if (older.value->FindJob("kept").value.has_value()) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << WEXITSTATUS(status);
  // A user other than root needs write rights on a folder to delete what is in it, so they are
  // restored before the directory is cleared away.
  chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace nalvex
