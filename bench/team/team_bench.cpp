// A team on one job: 1, 2, 4 and 8 nalvex-cli processes resuming the same
// job in a PostgreSQL store, against the sample directory answering every
// request after 20 ms, each harvester at the program's normal pacing.
// Reports records per second over a measured window after a warm-up, and
// the ratio to N times the single harvester's rate (the goal: 0.9 or more
// up to 8).
//
// Needs a PostgreSQL server named by PGHOST, PGPORT, PGUSER (scripts/bench
// starts a throwaway one with pg_virtualenv). TEAM_BENCH_WARMUP and
// TEAM_BENCH_SECONDS (seconds, defaults 5 and 12) set the windows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_database.h"
#include "bench/support/child.h"
#include "core/gbk.h"
#include "store/pg_client.h"
#include "store/pg_job_store.h"
#include "store/pg_store.h"
#include "tools/sample_directory.h"

namespace {

using namespace nalvex;

using bench::BenchDatabase;
using bench::Env;
using bench::Spawn;

double Seconds(const char* name, double fallback) {
  const std::string v = Env(name);
  return v.empty() ? fallback : std::atof(v.c_str());
}

BenchDatabase& Database() {
  static BenchDatabase db("nalvex_team_bench_");
  return db;
}

sample::SampleDirectory& Directory() {
  static sample::SampleDirectory* dir = [] {
    sample::Options options;
    options.companiesPerSearch = 200000;
    options.faults.delayMs = 20;
    auto* d = new sample::SampleDirectory(options);
    d->Start();
    return d;
  }();
  return *dir;
}

std::int64_t Count(PgJobStore& store, std::int64_t jobId) {
  Result<std::int64_t> n = store.CountRecords(jobId);
  return n.ok() ? n.value : -1;
}

// The single harvester's rates so far (one per repetition); their median is
// the base of the larger teams' ratios.
std::vector<double> g_singleRates;

double SingleRate() {
  if (g_singleRates.empty()) return 0;
  std::vector<double> r = g_singleRates;
  std::sort(r.begin(), r.end());
  return r[r.size() / 2];
}

void BM_TeamHarvest(benchmark::State& state) {
  const int harvesters = static_cast<int>(state.range(0));
  BenchDatabase& db = Database();
  if (!db.error.empty()) {
    state.SkipWithError(db.error.c_str());
    return;
  }
  sample::SampleDirectory& dir = Directory();
  Result<std::unique_ptr<PgJobStore>> store = PgJobStore::Open(db.url);
  if (!store.ok()) {
    state.SkipWithError(store.status.reason.c_str());
    return;
  }
  const double warmup = Seconds("TEAM_BENCH_WARMUP", 5), window = Seconds("TEAM_BENCH_SECONDS", 12);
  static int serial = 0;
  double rate = 0;
  for (auto _ : state) {
    // A job of its own (a keyword of its own: companies never seen before).
    const std::string name = "bench-" + std::to_string(harvesters) + "-" + std::to_string(++serial);
    Result<Job> job = store.value->CreateJob({name, {{"valve" + std::to_string(serial), "", ""}}, false});
    if (!job.ok()) {
      state.SkipWithError(job.status.reason.c_str());
      return;
    }
    std::vector<pid_t> team;
    for (int i = 0; i < harvesters; ++i) {
      team.push_back(Spawn({NALVEX_CLI_PATH, "resume", name, "--store", db.url, "--search-base",
                            dir.BaseUrl(), "--company-host", dir.CompanyHost(), "--quiet"}));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    const std::int64_t before = Count(*store.value, job.value.id);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const std::int64_t after = Count(*store.value, job.value.id);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (pid_t pid : team)
      if (pid > 0) kill(pid, SIGINT);
    bool allRan = true;
    for (pid_t pid : team) {
      int status = 0;
      if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) allRan = false;
    }
    if (!allRan || before < 0 || after < before) {
      state.SkipWithError("a harvester did not run to its stop, or the store could not be counted");
      return;
    }
    rate = static_cast<double>(after - before) / seconds;
    state.SetIterationTime(seconds);
  }
  if (harvesters == 1) g_singleRates.push_back(rate);
  state.counters["harvesters"] = harvesters;
  state.counters["records_per_s"] = rate;
  state.counters["ratio_to_1xN"] = SingleRate() > 0 ? rate / (SingleRate() * harvesters) : 0;
}

BENCHMARK(BM_TeamHarvest)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
