// The harvester's parts against a job store in memory: the RecordWriter
// (order, batches, a failing batch, back-pressure) and the EntryFeed
// (claims ahead, giving back), and the engine's stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/entry_feed.h"
#include "engine/record_writer.h"
#include "engine/search_engine.h"
#include "tests/engine/engine_fakes.h"
#include "tests/engine/fake_job_store.h"

namespace nalvex {
namespace {

using namespace std::chrono_literals;
using testing::FakeJobStore;
using State = FakeJobStore::State;

constexpr const char* kOwner = "host:1:fake";

// The writer's reports, as they came.
struct Reports {
  std::mutex mutex;
  std::vector<std::int64_t> ids;
  std::vector<bool> ok;
  // Each report came after the store held its outcome.
  bool storedFirst = true;

  RecordWriter::Report To(FakeJobStore& store) {
    return [this, &store](const EntryStep& step, const Result<EntryStored>& answer) {
      std::lock_guard<std::mutex> lock(mutex);
      ids.push_back(step.unit.id);
      ok.push_back(answer.ok());
      if (answer.ok() && store.StateOf(step.unit.id) == State::Claimed) storedFirst = false;
    };
  }
  std::vector<std::int64_t> Ids() {
    std::lock_guard<std::mutex> lock(mutex);
    return ids;
  }
};

// Claims n entries of the store for kOwner, in order.
std::vector<EntryUnit> Claim(FakeJobStore& store, int n) {
  std::vector<EntryUnit> units;
  const Result<std::vector<EntryClaim>> claims = store.ClaimEntries(FakeJobStore::kJob, kOwner, n);
  EXPECT_TRUE(claims.ok());
  for (const EntryClaim& c : claims.value) units.push_back(c.unit);
  return units;
}

// A writer on a store of n entries, all claimed for kOwner.
struct Writing {
  Writing(int n, std::size_t maxBatch, std::chrono::milliseconds linger, std::size_t maxInFlight)
      : store(n), writer(store, kOwner, reports.To(store), maxBatch, linger, maxInFlight) {
    EXPECT_TRUE(writer.Start(Env::Default()));
    units = Claim(store, n);
  }

  FakeJobStore store;
  Reports reports;
  RecordWriter writer;
  std::vector<EntryUnit> units;
};

EntryStep Record(const EntryUnit& unit) {
  ContactRecord r;
  r.company = unit.entry.company;
  return EntryStep{unit, r, kFetchOk};
}

TEST(RecordWriter, KeepsTheOrderAndClosesBatchesWhenFullOrAfterTheLinger) {
  struct Case {
    const char* name;
    int outcomes;
    std::size_t maxBatch;
    std::chrono::milliseconds linger;
    bool flush;  // Flush after the last Add (else wait for the linger)
    std::vector<std::size_t> batches;
  } cases[] = {
      {"full batches, the rest flushed", 10, 4, 60s, true, {4, 4, 2}},
      {"a part batch closed by the linger", 3, 32, 50ms, false, {3}},
      {"a batch of one", 3, 1, 60s, true, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    Writing w(c.outcomes, c.maxBatch, c.linger, 2 * c.maxBatch);
    FakeJobStore& store = w.store;
    Reports& reports = w.reports;
    RecordWriter& writer = w.writer;
    for (const EntryUnit& u : w.units) writer.Add(Record(u));
    if (c.flush) {
      writer.Flush();
    } else {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (writer.Pending() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(store.Batches(), c.batches) << c.name;
    std::vector<std::int64_t> inOrder;
    for (int i = 1; i <= c.outcomes; ++i) inOrder.push_back(i);
    EXPECT_EQ(reports.Ids(), inOrder) << c.name;
    EXPECT_EQ(store.Written(), inOrder) << c.name;
    EXPECT_TRUE(reports.storedFirst) << c.name;
    writer.Finish();
  }
}

TEST(RecordWriter, ABatchTheStoreDidNotTakeIsReportedSoAndCounted) {
  Writing w(6, 3, 60s, 6);
  FakeJobStore& store = w.store;
  store.FailWrites(1);
  for (const EntryUnit& u : w.units) w.writer.Add(Record(u));
  w.writer.Flush();
  EXPECT_EQ(w.writer.Failures(), 1u);
  EXPECT_EQ(w.reports.ok, (std::vector<bool>{false, false, false, true, true, true}));
  // Nothing of the failed batch was written: its entries are still claimed.
  EXPECT_EQ(store.In(State::Claimed), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(store.In(State::Harvested), (std::vector<std::int64_t>{4, 5, 6}));
}

TEST(RecordWriter, HoldsTheHarvesterWhileFullOrWhileTheStoreHangs) {
  // Two in flight at most; a long linger keeps them waiting.
  Writing w(8, 4, 60s, 2);
  FakeJobStore& store = w.store;
  Reports& reports = w.reports;
  RecordWriter& writer = w.writer;
  const std::vector<EntryUnit>& units = w.units;
  std::atomic<bool> stop{false};
  auto stopped = [&] { return stop.load(); };
  writer.Add(Record(units[0]));
  EXPECT_TRUE(writer.WaitForRoom(stopped));
  writer.Add(Record(units[1]));
  // Full: the harvester waits until it is stopped...
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(writer.WaitForRoom(stopped));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 150ms);
  stopper.join();
  stop = false;
  // ...or until the outcomes are committed.
  writer.Flush();
  EXPECT_TRUE(writer.WaitForRoom(stopped));

  // A store call that hangs past the linger holds the harvester too, with
  // room to spare; it goes on once the call returns.
  RecordWriter quick(store, kOwner, reports.To(store), 4, 20ms, 8);
  ASSERT_TRUE(quick.Start(Env::Default()));
  store.HoldWrites(true);
  quick.Add(Record(units[2]));
  ASSERT_TRUE(store.WaitHolding());
  std::this_thread::sleep_for(60ms);
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    store.HoldWrites(false);
  });
  const auto held = std::chrono::steady_clock::now();
  EXPECT_TRUE(quick.WaitForRoom(stopped));
  EXPECT_GE(std::chrono::steady_clock::now() - held, 150ms);
  release.join();
  quick.Finish();
  EXPECT_EQ(store.StateOf(units[2].id), State::Harvested);
}

class EntryFeedTest : public ::testing::Test {
 protected:
  EntryFeedTest()
      : store(10),
        writer(store, kOwner, [](const EntryStep&, const Result<EntryStored>&) {}, 2, 60s, 4),
        feed(store, writer, kOwner, FakeJobStore::kJob, 4, [](const EntryClaim&) {}, [](const Status&) {}) {}
  void SetUp() override { ASSERT_TRUE(writer.Start(Env::Default())); }
  std::int64_t Next() {
    const EntryFeed::Next n = feed.Take();
    EXPECT_EQ(n.got, EntryFeed::Got::Entry);
    return n.unit.id;
  }

  FakeJobStore store;
  RecordWriter writer;
  EntryFeed feed;
};

TEST_F(EntryFeedTest, ClaimsAheadInOrderAndGivesBackEverythingNotFetched) {
  EXPECT_EQ(Next(), 1);
  const std::int64_t second = Next();
  EXPECT_EQ(second, 2);
  // Half of the four claimed are used: the next four are asked for.
  EXPECT_EQ(Next(), 3);
  EXPECT_EQ(Next(), 4);
  EXPECT_EQ(Next(), 5);
  // Entry 5 in hand goes back with 6..8 claimed ahead; 1..4 stay the
  // harvester's.
  EntryUnit five;
  five.id = 5;
  five.jobId = FakeJobStore::kJob;
  feed.GiveBack({five});
  EXPECT_EQ(store.In(State::Claimed), (std::vector<std::int64_t>{1, 2, 3, 4}));
  // The next claim starts at the lowest free entry again.
  EXPECT_EQ(Next(), 5);
}

TEST_F(EntryFeedTest, AFailedBatchOrAFailedGiveBackStopsNothingBeingLost) {
  const std::int64_t first = Next();
  EntryUnit one;
  one.id = first;
  one.jobId = FakeJobStore::kJob;
  one.entry.company = "c1";
  // The store does not take the batch: what is claimed ahead goes back, and
  // the entry in hand with it.
  store.FailWrites(1);
  writer.Add(Record(one));
  writer.Flush();
  EntryUnit two;
  two.id = Next();
  two.jobId = FakeJobStore::kJob;
  EXPECT_EQ(two.id, 2);
  EXPECT_TRUE(feed.AfterFailedBatch({two}));
  EXPECT_FALSE(feed.AfterFailedBatch());
  EXPECT_EQ(store.In(State::Claimed), (std::vector<std::int64_t>{1}));
  // A give-back the store refuses is made again before the next claim.
  EXPECT_EQ(Next(), 2);
  store.FailReleases(1);
  feed.GiveBack();
  EXPECT_EQ(store.In(State::Claimed), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Next(), 3);
  EXPECT_EQ(store.In(State::Claimed), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
}

// The whole engine on the store in memory: every entry written once, in
// order, in batches no larger than the setting; a stop gives every claim
// back.
TEST(EngineOnAFakeStore, WritesEveryOutcomeOnceInOrderAndAStopGivesTheClaimsBack) {
  FakeJobStore store(40);
  testing::ScriptedSource source;
  for (int i = 1; i <= 40; ++i) source.pages[testing::ContactUrl(i)] = testing::ContactPage(i);
  source.Gate(testing::ContactUrl(30));
  testing::RecordingEnv env;
  testing::RecordingListener watch;
  Settings s;
  s.pacing = Pacing::None();
  s.harvestBatch = 8;
  s.harvestInFlight = 16;
  CSearchEngine engine(s, source, store, env);
  engine.SetListener(&watch);
  ASSERT_EQ(engine.StartJob(FakeJobStore::kJob), StartResult::Started);
  ASSERT_TRUE(source.WaitAtGate());
  // Every page before the gate is stored and reported, in order.
  ASSERT_TRUE(watch.WaitPosted(29));
  engine.Stop();
  std::vector<std::int64_t> stored;
  for (int i = 1; i <= 29; ++i) stored.push_back(i);
  EXPECT_EQ(store.Written(), stored);
  EXPECT_EQ(watch.Posted(), 29);
  for (std::size_t b : store.Batches()) EXPECT_LE(b, 8u);
  EXPECT_TRUE(store.In(State::Claimed).empty());
  const std::vector<std::int64_t> queued = store.In(State::Queued);
  ASSERT_EQ(queued.size(), 11u);
  EXPECT_EQ(queued.front(), 30);
}

}  // namespace
}  // namespace nalvex
