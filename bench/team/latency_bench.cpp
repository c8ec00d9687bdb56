// A paced harvest (nalvex-cli harvest --pacing normal --out, as users run
// it) with real distance: the sample directory 50 ms away and the
// PostgreSQL store 20 ms away, each behind a delaying relay
// (tools/delay_proxy.h: every chunk waits that long each way). The same job
// stored locally in SQLite is the measure: a store across the network
// should not slow the harvest.
//
// BM_PacedDistantStore/N: a whole job of N companies (one search of a
// directory with N companies), run to its end. Per repetition one run of
// each store (which goes first alternates), each a fresh job of its own.
// Counters (quote the median over the repetitions):
//   sqlite_s, pg_s          whole-process wall time of each run
//   pg_over_sqlite          sqlite_s / pg_s: the distant store's speed as a
//                           share of the local one's (1: as fast)
//   pg_trips_before_claim   chunks the harvester sent the server before the
//                           one that claimed its first unit (connecting,
//                           checking the tables, making the job), from the
//                           relay's trace: each is about one round trip
//   pg_trips_after_record   chunks sent after the one that stored the last
//                           record (finishing, giving back, the export)
//   pg_trips_per_record     every chunk of the run over the records stored
//
// Needs a PostgreSQL server (scripts/bench runs it inside pg_virtualenv).
// NALVEX_CLI names another nalvex-cli to measure (an older build).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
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

// A directory of `companies` companies a search, 50 ms away.
struct FarDirectory {
  std::unique_ptr<tools::DelayProxy> relay;
  std::unique_ptr<sample::SampleDirectory> directory;
  bool ok = false;

  explicit FarDirectory(int companies) {
    relay = std::make_unique<tools::DelayProxy>(0, std::chrono::milliseconds(50));
    sample::Options options;
    options.companiesPerSearch = companies;
    options.advertisedHost = "127.0.0.1:" + std::to_string(relay->Port());
    directory = std::make_unique<sample::SampleDirectory>(options);
    ok = relay->Port() != 0 && directory->Start();
    if (ok) relay->SetTarget(directory->Port());
  }
};

struct Distance {
  bench::BenchDatabase database{"nalvex_latency_bench_"};
  std::unique_ptr<tools::DelayProxy> storeRelay;
  std::map<int, std::unique_ptr<FarDirectory>> directories;  // by companies a search
  std::string error;

  Distance() {
    if (!database.error.empty()) {
      error = database.error;
      return;
    }
    storeRelay = std::make_unique<tools::DelayProxy>(std::atoi(bench::Env("PGPORT").c_str()),
                                                     std::chrono::milliseconds(20));
    storeRelay->SetTracing(true);
  }
  FarDirectory* Directory(int companies) {
    auto& d = directories[companies];
    if (d == nullptr) d = std::make_unique<FarDirectory>(companies);
    return d->ok ? d.get() : nullptr;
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
  long long chunks = 0, beforeClaim = 0, afterRecord = 0;
};

std::vector<std::string> Harvest(const FarDirectory& d, const std::string& keyword, const fs::path& out,
                                 std::vector<std::string> store) {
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
                                   "--out",
                                   out.string()};
  args.insert(args.end(), store.begin(), store.end());
  return args;
}

// Both stores harvest the same search (the same companies on the same
// pages) in each repetition: a fresh file for SQLite, a job of its own in
// PostgreSQL.
Run Sqlite(const FarDirectory& d, const fs::path& dir, const std::string& keyword) {
  Run run;
  const std::string db = (dir / ("local-" + keyword + ".mdb")).string();
  if (CreateStore(db) != 1) return run;
  run.ok =
      bench::RunChild(Harvest(d, keyword, dir / ("local-" + keyword + ".csv"), {"--db", db}), &run.seconds)
          .ok;
  run.records = CountStoredRows(db);
  return run;
}

// The round trips at the edges of a run, from the relay's trace: before
// the first claim of a unit (the first statement that takes rows with SKIP
// LOCKED) and after the last record stored (its statement links the row to
// the job).
void EdgeTrips(const std::vector<tools::DelayProxy::TracedChunk>& trace, Run& run) {
  run.chunks = static_cast<long long>(trace.size());
  long long firstClaim = -1, lastRecord = -1;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (firstClaim < 0 && trace[i].head.find("SKIP LOCKED") != std::string::npos)
      firstClaim = static_cast<long long>(i);
    if (trace[i].head.find("INSERT INTO data_links") != std::string::npos)
      lastRecord = static_cast<long long>(i);
  }
  // LATENCY_BENCH_TRACE=FILE: every chunk's time (ms from the first) and
  // its printable text, for reading where a run spends its round trips.
  if (const std::string file = bench::Env("LATENCY_BENCH_TRACE"); !file.empty() && !trace.empty()) {
    if (std::FILE* f = std::fopen(file.c_str(), "a")) {
      for (const auto& chunk : trace) {
        std::string text;
        for (char c : chunk.head) text += (c >= 32 && c < 127) ? c : ' ';
        std::fprintf(
            f, "%8lld %s\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(chunk.at - trace.front().at).count()),
            text.substr(0, 300).c_str());
      }
      std::fprintf(f, "----\n");
      std::fclose(f);
    }
  }
  run.beforeClaim = firstClaim;
  run.afterRecord = lastRecord < 0 ? -1 : run.chunks - 1 - lastRecord;
}

Run Postgres(Distance& dist, const FarDirectory& d, const fs::path& dir, const std::string& keyword) {
  Run run;
  dist.storeRelay->TakeTrace();
  run.ok = bench::RunChild(Harvest(d, keyword, dir / ("far-" + keyword + ".csv"),
                                   {"--store", dist.StoreUrl(), "--job", "far-" + keyword}),
                           &run.seconds)
               .ok;
  EdgeTrips(dist.storeRelay->TakeTrace(), run);
  Result<std::unique_ptr<PgJobStore>> store = PgJobStore::Open(dist.database.url);
  if (!store.ok()) return run;
  Result<std::optional<Job>> job = store.value->FindJob("far-" + keyword);
  if (job.ok() && job.value) run.records = store.value->CountRecords(job.value->id).value;
  return run;
}

void BM_PacedDistantStore(benchmark::State& state) {
  Distance& dist = Setup();
  if (!dist.error.empty()) return state.SkipWithError(dist.error.c_str());
  const int companies = static_cast<int>(state.range(0));
  FarDirectory* d = dist.Directory(companies);
  if (d == nullptr) return state.SkipWithError("the sample directory or its relay did not start");
  const bench::ScratchDir scratch("nalvex-latency-bench-");
  const fs::path& dir = scratch.dir;
  static int turn = 0;
  for (auto _ : state) {
    Run local, distant;
    const std::string keyword = "valve-" + std::to_string(companies) + "-" + std::to_string(turn);
    if (turn++ % 2 == 0) {
      local = Sqlite(*d, dir, keyword);
      distant = Postgres(dist, *d, dir, keyword);
    } else {
      distant = Postgres(dist, *d, dir, keyword);
      local = Sqlite(*d, dir, keyword);
    }
    if (!local.ok || !distant.ok || local.records != companies || distant.records != companies) {
      state.SkipWithError("a harvest failed or stored another number of records than the job holds");
      break;
    }
    state.SetIterationTime(local.seconds + distant.seconds);
    state.counters["sqlite_s"] = local.seconds;
    state.counters["pg_s"] = distant.seconds;
    state.counters["pg_over_sqlite"] = local.seconds / distant.seconds;
    state.counters["pg_trips_before_claim"] = static_cast<double>(distant.beforeClaim);
    state.counters["pg_trips_after_record"] = static_cast<double>(distant.afterRecord);
    state.counters["pg_trips_per_record"] =
        static_cast<double>(distant.chunks) / static_cast<double>(distant.records);
  }
}

BENCHMARK(BM_PacedDistantStore)
    ->Arg(60)
    ->Arg(200)
    ->Arg(600)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
