// What a durable job costs per record: a record stored with its job link and
// its entry's "harvested" mark in one transaction, against a plain insert
// of the same record; and the store's size per record after 10,000 records
// each way. Same settings as the program (WAL journal, synchronous NORMAL).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/gbk.h"
#include "store/ado_database.h"
#include "store/record_insert.h"
#include "store/sqlite_job_store.h"

namespace {

using namespace nalvex::gbk_literals;

nalvex::ContactRecord Record() {
  nalvex::ContactRecord r;
  r.company = std::string("南京金陵电子科技有限公司"_gbk);
  r.address = std::string("江苏省南京市玄武区中山路18号德基广场二期3楼"_gbk);
  r.person = std::string("王伟"_gbk);
  r.sex = 1;
  r.job = std::string("销售经理"_gbk);
  r.tel = "86-025-84001234";
  r.mobile = "13912345678";
  r.fax = "86-025-84001235";
  r.capital = std::string("100万人民币"_gbk);
  r.regTime = "2003-05-12";
  return r;
}

// A result page of 40 listings with contact URLs never seen before.
std::vector<nalvex::ListingEntry> Page(std::int64_t& next) {
  std::vector<nalvex::ListingEntry> entries(40);
  for (auto& e : entries) {
    e.company = std::string("南京金陵电子科技有限公司"_gbk);
    e.kind = nalvex::DetailPage;
    e.contactUrl = "http://corp.example.com/company/detail/" + std::to_string(++next) + "/contactinfo.htm";
    e.capital = std::string("100万人民币"_gbk);
    e.regTime = "2003-05-12";
  }
  return entries;
}

// A new store in a temp folder, removed at the end.
struct Scratch {
  Scratch() {
    dir = (std::filesystem::temp_directory_path() / "nalvex-job-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) dir.clear();
    path = dir + "/data.mdb";
    ok = !dir.empty() && nalvex::CreateStore(path) == 1;
  }
  ~Scratch() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // Bytes of the store file once the write-ahead log is folded in.
  double FileBytes() const {
    std::error_code ec;
    return static_cast<double>(std::filesystem::file_size(path, ec));
  }
  std::string dir, path;
  bool ok = false;
};

// A store call the measurement cannot go on without: a failure ends the
// benchmark with the store's reason rather than measuring something else.
void Must(const nalvex::Status& status) {
  if (status.ok()) return;
  std::fprintf(stderr, "store call failed: %s\n", status.reason.c_str());
  std::exit(1);
}

// A job whose crawl hands out a fresh page of entries whenever asked.
struct JobFeed {
  explicit JobFeed(nalvex::SqliteJobStore& s) : store(s), owner(nalvex::MakeOwnerId()) {
    job = store.CreateJob(nalvex::NewJob{"bench", {{std::string("电子"_gbk), "", ""}}, false}).value.id;
    auto c = store.ClaimCrawlUnit(job, owner);
    Must(c.status);
    Must(store.CompleteRefinements(c.value.unit, owner, {}));
    c = store.ClaimCrawlUnit(job, owner);
    Must(c.status);
    Must(store.CompletePageCount(c.value.unit, owner, 1'000'000));
  }
  void AddPage() {
    auto c = store.ClaimCrawlUnit(job, owner);
    Must(c.status);
    Must(store.CompletePage(c.value.unit, owner, Page(next)));
  }
  // The next entry, crawling a page when none is queued.
  nalvex::EntryUnit Claim() {
    auto c = store.ClaimEntry(job, owner);
    if (c.value.state != nalvex::ClaimState::Claimed) {
      AddPage();
      c = store.ClaimEntry(job, owner);
    }
    return c.value.unit;
  }
  nalvex::SqliteJobStore& store;
  std::string owner;
  std::int64_t job = 0;
  std::int64_t next = 0;
};

std::unique_ptr<nalvex::SqliteJobStore> OpenJobStore(const Scratch& s) {
  auto opened = nalvex::SqliteJobStore::Open(s.path);
  return opened.ok() ? std::move(opened.value) : nullptr;
}

void BM_PlainInsert(benchmark::State& state) {
  Scratch scratch;
  std::unique_ptr<nalvex::SqliteRecordInserter> slot;
  if (scratch.ok) slot = nalvex::SqliteRecordInserter::Open(scratch.path);
  if (!slot) {
    state.SkipWithError("no store");
    return;
  }
  const nalvex::ContactRecord record = Record();
  std::int64_t stored = 0;
  for (auto _ : state) {
    if (!slot->Insert(record).stored) {
      state.SkipWithError("insert failed");
      break;
    }
    ++stored;
  }
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainInsert)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0)->Repetitions(5);

// CompleteEntry alone: the claim (and the crawl feeding it) is outside the
// measured time.
void BM_CompleteEntry(benchmark::State& state) {
  Scratch scratch;
  auto store = scratch.ok ? OpenJobStore(scratch) : nullptr;
  if (!store) {
    state.SkipWithError("no store");
    return;
  }
  JobFeed feed(*store);
  const nalvex::ContactRecord record = Record();
  std::int64_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const nalvex::EntryUnit unit = feed.Claim();
    state.ResumeTiming();
    auto r = store->CompleteEntry(unit, feed.owner, record);
    if (!r.ok() || r.value.outcome != nalvex::EntryOutcome::Stored) {
      state.SkipWithError("not stored");
      break;
    }
    ++stored;
  }
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompleteEntry)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0)->Repetitions(5);

// What a harvester pays per record: claim, complete, and its share of the
// result page that queued the entry (one CompletePage per 40 records).
void BM_ClaimAndCompleteEntry(benchmark::State& state) {
  Scratch scratch;
  auto store = scratch.ok ? OpenJobStore(scratch) : nullptr;
  if (!store) {
    state.SkipWithError("no store");
    return;
  }
  JobFeed feed(*store);
  const nalvex::ContactRecord record = Record();
  std::int64_t stored = 0;
  for (auto _ : state) {
    const nalvex::EntryUnit unit = feed.Claim();
    auto r = store->CompleteEntry(unit, feed.owner, record);
    if (!r.ok() || r.value.outcome != nalvex::EntryOutcome::Stored) {
      state.SkipWithError("not stored");
      break;
    }
    ++stored;
  }
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClaimAndCompleteEntry)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5);

// As a harvester writing behind its fetches pays: claims 16 at a time in
// one transaction, and the 16 records in another (the crawl feeding them
// outside the measured time).
void BM_ClaimAndCompleteBatch(benchmark::State& state) {
  constexpr int kBatch = 16;
  Scratch scratch;
  auto store = scratch.ok ? OpenJobStore(scratch) : nullptr;
  if (!store) {
    state.SkipWithError("no store");
    return;
  }
  JobFeed feed(*store);
  const nalvex::ContactRecord record = Record();
  std::int64_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    feed.AddPage();  // 40 entries: enough for the batch
    state.ResumeTiming();
    auto claims = store->ClaimEntries(feed.job, feed.owner, kBatch);
    std::vector<nalvex::EntryStep> steps;
    for (const nalvex::EntryClaim& c : claims.value)
      if (c.state == nalvex::ClaimState::Claimed) steps.push_back(nalvex::EntryStep{c.unit, record});
    for (const auto& r : store->CompleteEntries(steps, feed.owner)) {
      if (!r.ok() || r.value.outcome != nalvex::EntryOutcome::Stored) {
        state.SkipWithError("not stored");
        return;
      }
      ++stored;
    }
  }
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClaimAndCompleteBatch)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5);

// Store size per record after 10,000 records: plain rows against job rows
// (the data row, its link, and the job's entry and page rows).
void BM_BytesPerRecord(benchmark::State& state) {
  constexpr int kRecords = 10'000;
  const bool job = state.range(0) == 1;
  double bytes = 0;
  for (auto _ : state) {
    Scratch scratch;
    if (!scratch.ok) {
      state.SkipWithError("no store");
      return;
    }
    const nalvex::ContactRecord record = Record();
    if (job) {
      auto store = OpenJobStore(scratch);
      if (!store) {
        state.SkipWithError("no store");
        return;
      }
      JobFeed feed(*store);
      for (int i = 0; i < kRecords; ++i) Must(store->CompleteEntry(feed.Claim(), feed.owner, record).status);
      if (store->CountRecords(feed.job).value != kRecords) state.SkipWithError("records missing");
    } else {
      auto slot = nalvex::SqliteRecordInserter::Open(scratch.path);
      if (!slot) {
        state.SkipWithError("no store");
        return;
      }
      for (int i = 0; i < kRecords; ++i) slot->Insert(record);
    }
    // Closing the last connection folds the log into the file.
    bytes = scratch.FileBytes();
  }
  state.counters["bytes_per_record"] = bytes / kRecords;
}
BENCHMARK(BM_BytesPerRecord)->Arg(0)->Arg(1)->ArgName("job")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
