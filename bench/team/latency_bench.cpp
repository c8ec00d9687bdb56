// A paced harvest (nalvex-cli harvest --pacing normal, as users run it)
// with real distance: the sample directory 50 ms away and the PostgreSQL
// store 20 ms away, each behind a delaying relay (tools/delay_proxy.h: every
// chunk waits that long each way). The same job stored locally in SQLite is
// the measure: a store across the network should not slow the harvest.
//
// BM_PacedDistantStore: per repetition one run of each (which goes first
// alternates), each a fresh search of its own for LATENCY_BENCH_SECONDS
// (default 60) under --max-seconds. The start (connecting, the job, the
// first claims) costs the distant store about a second more than the local
// one, so short runs measure mostly that: 20 s runs gave 0.82, 60 s 0.94. Counters: sqlite_records_per_s,
// pg_records_per_s, pg_over_sqlite (quote the median over the repetitions),
// and pg_trips_per_record: the messages the harvester sent the server
// through the relay over the records it stored, about the round trips a
// record costs.
//
// Needs a PostgreSQL server (scripts/bench runs it inside pg_virtualenv).
// NALVEX_CLI names another nalvex-cli to measure (an older build).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_database.h"
#include "bench/support/child.h"
#include "bench/support/scratch_dir.h"
#include "store/ado_database.h"
#include "store/pg_job_store.h"
#include "store/store_readback.h"
#include "tools/delay_proxy.h"
#include "tools/sample_directory.h"

namespace {

using namespace nalvex;
namespace fs = std::filesystem;

std::string Cli() {
  const std::string other = bench::Env("NALVEX_CLI");
  return other.empty() ? NALVEX_CLI_PATH : other;
}

struct Distance {
  std::unique_ptr<tools::DelayProxy> directoryRelay;
  std::unique_ptr<sample::SampleDirectory> directory;
  std::unique_ptr<tools::DelayProxy> storeRelay;
  bench::BenchDatabase database{"nalvex_latency_bench_"};
  std::string error;

  Distance() {
    if (!database.error.empty()) {
      error = database.error;
      return;
    }
    directoryRelay = std::make_unique<tools::DelayProxy>(0, std::chrono::milliseconds(50));
    sample::Options options;
    options.companiesPerSearch = 2000;
    options.advertisedHost = "127.0.0.1:" + std::to_string(directoryRelay->Port());
    directory = std::make_unique<sample::SampleDirectory>(options);
    if (directoryRelay->Port() == 0 || !directory->Start()) {
      error = "the sample directory or its relay did not start";
      return;
    }
    directoryRelay->SetTarget(directory->Port());
    storeRelay = std::make_unique<tools::DelayProxy>(std::atoi(bench::Env("PGPORT").c_str()),
                                                     std::chrono::milliseconds(20));
  }
  std::string StoreUrl() const {
    return bench::BenchDatabase::Url(database.name, std::to_string(storeRelay->Port()));
  }
};

Distance& Setup() {
  static Distance distance;
  return distance;
}

struct Run {
  bool ok = false;
  double seconds = 0;
  std::int64_t records = 0;
};

std::vector<std::string> Harvest(const Distance& d, const std::string& keyword, std::vector<std::string> store) {
  std::vector<std::string> args = {Cli(),
                                   "harvest",
                                   "--keyword",
                                   keyword,
                                   "--search-base",
                                   d.directory->BaseUrl(),
                                   "--company-host",
                                   d.directory->CompanyHost(),
                                   "--pacing",
                                   "normal",
                                   "--quiet",
                                   "--max-seconds",
                                   bench::Env("LATENCY_BENCH_SECONDS", "60")};
  args.insert(args.end(), store.begin(), store.end());
  return args;
}

Run Sqlite(const Distance& d, const fs::path& dir, const std::string& keyword) {
  Run run;
  const std::string db = (dir / (keyword + ".mdb")).string();
  if (CreateStore(db) != 1) return run;
  run.ok = bench::RunChild(Harvest(d, keyword, {"--db", db}), &run.seconds).ok;
  run.records = CountStoredRows(db);
  return run;
}

Run Postgres(const Distance& d, const std::string& keyword, long long* messages) {
  Run run;
  const long long before = d.storeRelay->ChunksToServer();
  run.ok = bench::RunChild(Harvest(d, keyword, {"--store", d.StoreUrl(), "--job", keyword}), &run.seconds).ok;
  *messages = d.storeRelay->ChunksToServer() - before;
  Result<std::unique_ptr<PgJobStore>> store = PgJobStore::Open(d.database.url);
  if (!store.ok()) return run;
  Result<std::optional<Job>> job = store.value->FindJob(keyword);
  if (job.ok() && job.value) run.records = store.value->CountRecords(job.value->id).value;
  return run;
}

void BM_PacedDistantStore(benchmark::State& state) {
  Distance& d = Setup();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  const bench::ScratchDir scratch("nalvex-latency-bench-");
  const fs::path& dir = scratch.dir;
  static int turn = 0;
  for (auto _ : state) {
    Run local, distant;
    long long messages = 0;
    const std::string n = std::to_string(turn);
    if (turn++ % 2 == 0) {
      local = Sqlite(d, dir, "valve-local-" + n);
      distant = Postgres(d, "valve-far-" + n, &messages);
    } else {
      distant = Postgres(d, "valve-far-" + n, &messages);
      local = Sqlite(d, dir, "valve-local-" + n);
    }
    if (!local.ok || !distant.ok || local.records <= 0 || distant.records <= 0) {
      state.SkipWithError("a harvest failed or stored nothing");
      break;
    }
    state.SetIterationTime(local.seconds + distant.seconds);
    const double localRate = static_cast<double>(local.records) / local.seconds;
    const double distantRate = static_cast<double>(distant.records) / distant.seconds;
    state.counters["sqlite_records_per_s"] = localRate;
    state.counters["pg_records_per_s"] = distantRate;
    state.counters["pg_over_sqlite"] = distantRate / localRate;
    state.counters["pg_trips_per_record"] = static_cast<double>(messages) / static_cast<double>(distant.records);
  }
}

BENCHMARK(BM_PacedDistantStore)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
