// A job's searches walked again (resume NAME --again) against the sample
// directory some weeks later (its second state): the run stores exactly the
// companies new since, never asks for the contact page of a company the job
// holds, ends done; killed in the middle and resumed it loses and
// duplicates nothing, and the walk goes on where it stood.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "core/gbk.h"
#include "engine/settings.h"
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "tools/sample_directory.h"

namespace nalvex::clitest {
namespace {

using namespace gbk_literals;
using namespace std::chrono_literals;

std::string PathOf(const std::string& url) {
  return url.substr(url.find('/', std::string("http://").size()));
}

bool IsContactPath(const std::string& target) {
  return target.rfind("/company/detail/", 0) == 0 ||
         (target.rfind("/site/", 0) == 0 && target.find("/contactinfo.htm") != std::string::npos);
}

class CliAgain : public ::testing::Test {
 protected:
  void SetUp() override {
    sample::Options options;
    options.seed = 38;
    options.companiesPerSearch = 240;
    // A province and one of its cities: the city search lists the
    // province's companies there again.
    options.overlappingSearches = true;
    directory = std::make_unique<sample::SampleDirectory>(options);
    ASSERT_TRUE(directory->Start());
    const std::string k("阀门"_gbk), p("江苏"_gbk);
    keys = {{k, p, ""}, {k, p, std::string("南京"_gbk)}};
  }
  // A store holding the job "again" of keys, harvested whole in the state
  // served now; its id.
  std::int64_t HarvestJob(const std::string& db) {
    EXPECT_EQ(CreateStore(db), 1);
    std::int64_t id = 0;
    {
      auto opened = SqliteJobStore::Open(db);
      EXPECT_TRUE(opened.ok()) << opened.status.reason;
      std::vector<SearchRequest> searches;
      for (const auto& k : keys) searches.push_back({k.keyword, k.province, k.city});
      const Result<Job> job = opened.value->CreateJob(NewJob{"again", searches, false});
      EXPECT_TRUE(job.ok()) << job.status.reason;
      id = job.value.id;
    }
    const Outcome first = RunCli(Resume(db), dir.Path());
    EXPECT_EQ(first.exitCode, 0) << first.err;
    return id;
  }
  std::vector<std::string> Resume(const std::string& db, std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"resume",         "again",
                                     "--db",           db,
                                     "--search-base",  directory->BaseUrl(),
                                     "--company-host", directory->CompanyHost(),
                                     "--pacing",       "none"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  static std::vector<ContactRecord> Stored(const std::string& db, std::int64_t jobId) {
    auto opened = SqliteJobStore::Open(db);
    EXPECT_TRUE(opened.ok());
    std::vector<ContactRecord> out;
    EXPECT_TRUE(opened.value
                    ->ForEachRecord(jobId,
                                    [&](const ContactRecord& r) {
                                      out.push_back(r);
                                      return true;
                                    })
                    .ok());
    EXPECT_EQ(opened.value->CountAllRecords().value, static_cast<std::int64_t>(out.size()));
    return out;
  }
  // The targets of the contact pages asked for since the request log held
  // from entries.
  std::vector<std::string> ContactRequestsSince(std::size_t from) const {
    std::vector<std::string> out;
    const std::vector<sample::RequestInfo> log = directory->Requests();
    for (std::size_t i = from; i < log.size(); ++i)
      if (IsContactPath(log[i].target)) out.push_back(log[i].target);
    return out;
  }

  TempDir dir;
  std::unique_ptr<sample::SampleDirectory> directory;
  std::vector<sample::SearchKey> keys;
};

TEST_F(CliAgain, StoresExactlyTheNewCompaniesAndAsksForNoKnownContactPage) {
  const std::string db = dir.File("data.mdb");
  const std::int64_t jobId = HarvestJob(db);
  const std::vector<ContactRecord> before = directory->ExpectedJobRecords(keys);
  ASSERT_EQ(Stored(db, jobId), before);
  std::set<std::string> known;
  for (const ListingEntry& e : directory->ExpectedJobEntries(keys)) known.insert(PathOf(e.contactUrl));

  directory->SetEpoch(2);
  const std::vector<ContactRecord> fresh = directory->ExpectedJobNew(keys);
  ASSERT_FALSE(fresh.empty());
  ASSERT_FALSE(directory->ExpectedJobChanges(keys).empty());
  ASSERT_FALSE(directory->ExpectedJobGone(keys).empty());
  std::set<std::string> freshPaths;
  for (const ListingEntry& e : directory->ExpectedJobEntries(keys))
    if (!known.count(PathOf(e.contactUrl))) freshPaths.insert(PathOf(e.contactUrl));
  ASSERT_EQ(freshPaths.size(), fresh.size());

  const std::size_t logged = directory->Requests().size();
  ASSERT_LT(logged, 9000u) << "the request log must hold the whole run";
  directory->ResetCounters();
  const Outcome again = RunCli(Resume(db, {"--again"}), dir.Path());
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("再次搜索"), std::string::npos) << again.err;

  // The job now holds what it held, then the new companies in crawl order.
  std::vector<ContactRecord> expected = before;
  expected.insert(expected.end(), fresh.begin(), fresh.end());
  const std::vector<ContactRecord> stored = Stored(db, jobId);
  EXPECT_EQ(stored.size(), expected.size());
  EXPECT_TRUE(stored == expected)
      << "the job's records are not its first harvest followed by the new companies";
  // Only the new companies' contact pages were asked for, each once; every
  // result page of the second state was walked.
  const std::vector<std::string> asked = ContactRequestsSince(logged);
  EXPECT_EQ(std::multiset<std::string>(asked.begin(), asked.end()),
            std::multiset<std::string>(freshPaths.begin(), freshPaths.end()));
  for (const std::string& target : asked) EXPECT_EQ(known.count(target), 0u) << target;
  std::uint64_t pages = 0;
  for (const auto& key : keys)
    for (const std::string& piece : directory->ExpectedRefinements(key))
      pages += static_cast<std::uint64_t>(directory->ExpectedPageCount(key, piece));
  EXPECT_GE(directory->GetCounters().resultPages, pages);
  {
    auto opened = SqliteJobStore::Open(db);
    ASSERT_TRUE(opened.ok());
    const JobProgress p = opened.value->Progress(jobId).value;
    EXPECT_EQ(p.state, JobState::Finished);
    EXPECT_EQ(p.searchesComplete, static_cast<std::int32_t>(keys.size()));
    EXPECT_EQ(p.entriesQueued + p.entriesClaimed + p.entriesFailed, 0);
  }

  // Nothing new since: a second re-run stores nothing and asks for no
  // contact page at all.
  const std::size_t loggedAgain = directory->Requests().size();
  const Outcome nothing = RunCli(Resume(db, {"--again"}), dir.Path());
  ASSERT_EQ(nothing.exitCode, 0) << nothing.err;
  EXPECT_TRUE(ContactRequestsSince(loggedAgain).empty());
  EXPECT_EQ(Stored(db, jobId).size(), expected.size());
}

// Contact pages that always fail (404 or 500): the first harvest misses
// those companies, and the re-run tries each one still listed again, once
// per listing, and misses exactly what its own walk missed: neither the
// old failures nor companies no page lists any more.
TEST_F(CliAgain, AReRunMissesWhatItsOwnWalkMissed) {
  sample::Faults failing;
  failing.contactErrorShare = 0.06;
  directory->SetFaults(failing);
  const std::string db = dir.File("data.mdb");
  EXPECT_EQ(CreateStore(db), 1);
  std::int64_t jobId = 0;
  {
    auto opened = SqliteJobStore::Open(db);
    ASSERT_TRUE(opened.ok());
    std::vector<SearchRequest> searches;
    for (const auto& k : keys) searches.push_back({k.keyword, k.province, k.city});
    jobId = opened.value->CreateJob(NewJob{"again", searches, false}).value.id;
  }
  ASSERT_EQ(RunCli(Resume(db, {"--quiet"}), dir.Path()).exitCode, 5) << "some companies missing";
  // Stored: each company of the job whose page answers, once.
  auto answering = [&] {
    std::vector<ContactRecord> out;
    const std::vector<ListingEntry> entries = directory->ExpectedJobEntries(keys);
    const std::vector<ContactRecord> records = directory->ExpectedJobRecords(keys);
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (!directory->ContactPageFails(entries[i].contactUrl)) out.push_back(records[i]);
    return out;
  };
  std::vector<ContactRecord> expected = answering();
  ASSERT_EQ(Stored(db, jobId), expected);

  std::set<std::string> first;
  for (const ListingEntry& e : directory->ExpectedJobEntries(keys)) first.insert(e.contactUrl);
  directory->SetEpoch(2);
  // The new companies whose pages answer come after; every listing of a
  // failing company in the new walk is one failed page.
  const std::vector<ListingEntry> entries = directory->ExpectedJobEntries(keys);
  const std::vector<ContactRecord> records = directory->ExpectedJobRecords(keys);
  ASSERT_EQ(entries.size(), records.size());
  std::size_t added = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!first.count(entries[i].contactUrl) && !directory->ContactPageFails(entries[i].contactUrl)) {
      expected.push_back(records[i]);
      ++added;
    }
  ASSERT_GT(added, 0u);
  std::int64_t failingListings = 0;
  for (const auto& key : keys)
    for (const ListingEntry& e : directory->ExpectedEntries(key))
      if (directory->ContactPageFails(e.contactUrl)) ++failingListings;
  ASSERT_GT(failingListings, 0);
  const Outcome again = RunCli(Resume(db, {"--again"}), dir.Path());
  ASSERT_EQ(again.exitCode, 5) << again.err;
  const std::vector<ContactRecord> stored = Stored(db, jobId);
  EXPECT_EQ(stored.size(), expected.size());
  EXPECT_TRUE(stored == expected) << "the job's records are not its answering companies, then the new ones";
  auto opened = SqliteJobStore::Open(db);
  ASSERT_TRUE(opened.ok());
  const Result<JobMissing> missing = opened.value->Missing(jobId);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing.value.searches.empty());
  EXPECT_TRUE(missing.value.pages.empty());
  std::int64_t failed = 0;
  for (const MissingGroup& g : missing.value.entries) failed += g.count;
  EXPECT_EQ(failed, failingListings);
  EXPECT_EQ(opened.value->Progress(jobId).value.state, JobState::Finished);
}

// Killed at moments in the middle of a re-run and resumed (with --again
// each time, as a user repeats the command): the job ends with exactly its
// first harvest and the new companies, each once, and the walk is not
// started over (only what was in flight at a kill is fetched again).
TEST_F(CliAgain, AKilledReRunResumesWithNothingLostOrDuplicated) {
  const std::string clean = dir.File("clean.mdb"), db = dir.File("data.mdb");
  const std::int64_t cleanJob = HarvestJob(clean);
  const std::int64_t jobId = HarvestJob(db);
  const std::vector<ContactRecord> before = directory->ExpectedJobRecords(keys);
  ASSERT_EQ(Stored(db, jobId), before);

  directory->SetEpoch(2);
  std::vector<ContactRecord> expected = before;
  const std::vector<ContactRecord> fresh = directory->ExpectedJobNew(keys);
  expected.insert(expected.end(), fresh.begin(), fresh.end());
  // The fetches a whole re-run needs.
  directory->ResetCounters();
  ASSERT_EQ(RunCli(Resume(clean, {"--again", "--quiet"}), dir.Path()).exitCode, 0);
  ASSERT_EQ(Stored(clean, cleanJob), expected);
  const std::map<std::string, std::uint64_t> baseline = directory->PathCounts();

  // Slow enough answers that each kill lands inside the run.
  sample::Faults slow;
  slow.delayMs = 15;
  directory->SetFaults(slow);
  directory->ResetCounters();
  auto finished = [&] {
    auto opened = SqliteJobStore::Open(db);
    return opened.ok() && opened.value->Progress(jobId).value.state == JobState::Finished;
  };
  int cuts = 0;
  for (int wanted : {3, 20, 45}) {
    CliProcess p(Resume(db, {"--again", "--quiet"}), dir.Path());
    // Once the directory has answered this many more pages (result and
    // contact), or the run ended by itself.
    const std::uint64_t from = directory->GetCounters().resultPages + directory->GetCounters().contactPages;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (directory->GetCounters().resultPages + directory->GetCounters().contactPages <
               from + static_cast<std::uint64_t>(wanted) &&
           !p.EndedWithin(5ms) && std::chrono::steady_clock::now() < giveUp) {
    }
    p.Signal(SIGKILL);
    const Outcome o = p.Wait();
    if (o.exitCode == 0) break;  // it ended before the kill
    ++cuts;
  }
  EXPECT_GE(cuts, 2) << "the kills should land inside the run";
  directory->SetFaults({});
  const Outcome last = RunCli(Resume(db, {"--again"}), dir.Path());
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_TRUE(finished());

  const std::vector<ContactRecord> stored = Stored(db, jobId);
  EXPECT_EQ(stored.size(), expected.size());
  EXPECT_TRUE(stored == expected) << "lost or duplicated records after the kills";
  // Fetched beyond a whole re-run: at most what was in flight at each kill.
  std::uint64_t extra = 0;
  for (const auto& [path, n] : directory->PathCounts()) {
    const auto it = baseline.find(path);
    const std::uint64_t need = it == baseline.end() ? 0 : it->second;
    if (n > need) extra += n - need;
  }
  const std::uint64_t inFlight = 1 + 2 * static_cast<std::uint64_t>(Settings{}.harvestBatch) + 1;
  EXPECT_LE(extra, inFlight * static_cast<std::uint64_t>(cuts)) << "the walk was started over";
  std::printf("%d kills, %zu new of %zu records, %llu pages fetched again\n", cuts, fresh.size(),
              stored.size(), static_cast<unsigned long long>(extra));
}

}  // namespace
}  // namespace nalvex::clitest
