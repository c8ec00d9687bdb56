// Jobs of 100, 1,000 and 10,000 searches of one company each, against the
// sample directory in this process: nalvex-cli harvest (unpaced, --quiet,
// into a fresh SQLite store), as users run it. A claim reads only the
// searches in hand, so the time per search stays flat as the job grows.
//
// BM_JobSize/N: counter ms_per_search (the child's wall time over N).
// BM_JobSizeInterrupt/N: Ctrl-C (SIGINT) a few seconds into the job;
//   counter interrupt_s, from the signal to the child's exit (goal: < 1 s).
//
// NALVEX_CLI names another nalvex-cli to measure (an older build, for a
// before/after figure); by default this build's.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/child.h"
#include "bench/support/scratch_dir.h"
#include "store/ado_database.h"
#include "store/sqlite_job_store.h"
#include "tools/sample_directory.h"

namespace {

using namespace nalvex;
namespace fs = std::filesystem;

std::string Cli() {
  const char* other = std::getenv("NALVEX_CLI");
  return other != nullptr && *other != '\0' ? other : NALVEX_CLI_PATH;
}

struct Scratch : bench::ScratchDir {
  Scratch() : ScratchDir("nalvex-job-size-bench-") {}
};

sample::SampleDirectory* Directory() {
  static std::unique_ptr<sample::SampleDirectory> directory = [] {
    sample::Options options;
    options.companiesPerSearch = 1;
    auto d = std::make_unique<sample::SampleDirectory>(options);
    return d->Start() ? std::move(d) : nullptr;
  }();
  return directory.get();
}

// A fresh store and a keywords file of n searches; the harvest's arguments.
std::vector<std::string> Harvest(const Scratch& scratch, int n) {
  const std::string db = (scratch.dir / ("data-" + std::to_string(n) + ".mdb")).string();
  const std::string keywords = (scratch.dir / ("keywords-" + std::to_string(n) + ".txt")).string();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    fs::remove(db + suffix, ec);
  }
  CreateStore(db);
  std::ofstream out(keywords, std::ios::trunc);
  for (int i = 0; i < n; ++i) out << "valve" << i << '\n';
  out.close();
  return {Cli(),        "harvest", "--keywords-file",         keywords,  "--db",     db,
          "--search-base", Directory()->BaseUrl(), "--company-host", Directory()->CompanyHost(),
          "--pacing",   "none",    "--quiet"};
}

void BM_JobSize(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (Directory() == nullptr) return state.SkipWithError("sample directory did not start");
  Scratch scratch;
  for (auto _ : state) {
    double seconds = 0;
    const bench::ChildEnd end = bench::RunChild(Harvest(scratch, n), &seconds);
    if (!end.ok) return state.SkipWithError("harvest failed");
    state.SetIterationTime(seconds);
    state.counters["ms_per_search"] = seconds * 1000.0 / n;
    state.counters["peak_rss_MiB"] = end.peakMiB;
  }
}

void BM_JobSizeInterrupt(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (Directory() == nullptr) return state.SkipWithError("sample directory did not start");
  Scratch scratch;
  for (auto _ : state) {
    const pid_t pid = bench::Spawn(Harvest(scratch, n));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const auto signalled = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    const bench::ChildEnd end = bench::WaitChild(pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    if (!end.ok) return state.SkipWithError("the harvest did not end as a stop");
    state.SetIterationTime(seconds);
    state.counters["interrupt_s"] = seconds;
  }
}

BENCHMARK(BM_JobSize)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(
    benchmark::kSecond);
BENCHMARK(BM_JobSizeInterrupt)->Arg(10000)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
