// Whole harvests through the command-line harvester (its engine, store and
// web client), against the sample directory in this process.
//
// BM_HarvestUnpaced: no pacing, 10,000 companies: records per second and the
// peak resident memory of the process during the run (sampled, server
// included) with its growth over the run.
//
// BM_HarvestPaced: the program's own pacing on a short search. Pacing bounds
// the rate: the crawler sleeps 2000 ms after each result page that yielded
// companies (500 ms after any other), the harvester 50 ms after each contact
// page on top of its fetch. The bound run time is the larger of the crawler's
// sleeps and the harvester's (50 ms + mean contact fetch) per company; the
// share is the achieved rate over the bound rate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "cli/harvest.h"
#include "core/gbk.h"
#include "store/ado_database.h"
#include "tools/sample_directory.h"
#include "web/web_access.h"

namespace {

using namespace nalvex;
using namespace nalvex::gbk_literals;
namespace fs = std::filesystem;

constexpr std::string_view kKeyword = "手机"_gbk;
// A search whose 40 companies fall into few refinements: four result pages.
constexpr std::string_view kShortKeyword = "灯具"_gbk;

// One store for the process, filled by every harvest.
const std::string& StorePath() {
  static const std::string path = [] {
    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / ("nalvex-harvest-bench-" + std::to_string(rd()));
    fs::create_directories(dir);
    std::string p = (dir / "data.mdb").string();
    if (CreateStore(p) != 1) std::fprintf(stderr, "cannot create %s\n", p.c_str());
    return p;
  }();
  return path;
}

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Highest resident size seen while it lives, sampled every 10 ms.
class PeakMemory {
 public:
  PeakMemory() : start(ResidentMiB()), peak(start) {
    sampler = std::thread([this] {
      while (!done.load()) {
        Note();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~PeakMemory() { Finish(); }
  void Finish() {
    if (!sampler.joinable()) return;
    done = true;
    sampler.join();
    Note();
  }
  double Start() const { return start; }
  double Peak() const { return peak.load(); }

 private:
  void Note() {
    const double now = ResidentMiB();
    double seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  const double start;
  std::atomic<double> peak;
  std::atomic<bool> done{false};
  std::thread sampler;
};

struct RunResult {
  bool ok = false;
  cli::HarvestStats stats;
};

RunResult Harvest(const sample::SampleDirectory& directory, std::string_view keyword, const Pacing& pacing) {
  cli::HarvestOptions options;
  options.keywords = {std::string(keyword)};
  options.settings.searchBase = directory.BaseUrl();
  options.settings.companyHost = directory.CompanyHost();
  options.settings.databaseFile = StorePath();
  options.settings.pacing = pacing;
  options.progress = cli::ProgressMode::Quiet;
  cli::HarvestRun run(options);
  RunResult result;
  result.ok = run.Run() == cli::kExitOk;
  result.stats = run.Stats();
  return result;
}

void BM_HarvestUnpaced(benchmark::State& state) {
  sample::Options options;
  options.companiesPerSearch = static_cast<int>(state.range(0));
  sample::SampleDirectory directory(options);
  if (!directory.Start()) return state.SkipWithError("sample directory did not start");

  for (auto _ : state) {
    PeakMemory memory;
    const RunResult r = Harvest(directory, kKeyword, Pacing::None());
    memory.Finish();
    if (!r.ok || r.stats.records != static_cast<std::uint64_t>(state.range(0)))
      return state.SkipWithError("harvest incomplete");
    state.SetIterationTime(r.stats.seconds);
    state.counters["records"] = static_cast<double>(r.stats.records);
    state.counters["records_per_s"] = static_cast<double>(r.stats.records) / r.stats.seconds;
    state.counters["peak_rss_MiB"] = memory.Peak();
    state.counters["rss_growth_MiB"] = memory.Peak() - memory.Start();
  }
}
BENCHMARK(BM_HarvestUnpaced)
    ->Arg(10000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Mean time to fetch one contact page of the search, without pacing.
double MeanContactFetchSeconds(const sample::SampleDirectory& directory) {
  DUZI::CWebAccess client;
  const auto entries = directory.ExpectedEntries({std::string(kShortKeyword), {}, {}});
  std::string page;
  const auto start = std::chrono::steady_clock::now();
  int fetched = 0;
  for (int round = 0; round < 3; ++round)
    for (const ListingEntry& e : entries) {
      client.FetchPage(e.contactUrl, page);
      ++fetched;
    }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
         std::max(fetched, 1);
}

void BM_HarvestPaced(benchmark::State& state) {
  sample::Options options;
  options.companiesPerSearch = static_cast<int>(state.range(0));
  sample::SampleDirectory directory(options);
  if (!directory.Start()) return state.SkipWithError("sample directory did not start");
  const double fetch = MeanContactFetchSeconds(directory);
  const Pacing pacing;  // the program's own

  for (auto _ : state) {
    const RunResult r = Harvest(directory, kShortKeyword, pacing);
    if (!r.ok || r.stats.records != static_cast<std::uint64_t>(state.range(0)))
      return state.SkipWithError("harvest incomplete");
    const cli::HarvestCounters& c = r.stats.counters;
    const double crawlerSleeps = static_cast<double>(c.productivePages) *
                                     std::chrono::duration<double>(pacing.productivePage).count() +
                                 static_cast<double>(c.resultPages - c.productivePages) *
                                     std::chrono::duration<double>(pacing.otherPage).count();
    const double harvesterTime = static_cast<double>(r.stats.records) *
                                 (std::chrono::duration<double>(pacing.contactPage).count() + fetch);
    const double bound = std::max(crawlerSleeps, harvesterTime);
    state.SetIterationTime(r.stats.seconds);
    state.counters["records"] = static_cast<double>(r.stats.records);
    state.counters["result_pages"] = static_cast<double>(c.resultPages);
    state.counters["records_per_s"] = static_cast<double>(r.stats.records) / r.stats.seconds;
    state.counters["bound_records_per_s"] = static_cast<double>(r.stats.records) / bound;
    state.counters["share_of_bound_pct"] = 100.0 * bound / r.stats.seconds;
    state.counters["contact_fetch_ms"] = fetch * 1000.0;
  }
}
BENCHMARK(BM_HarvestPaced)->Arg(40)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
