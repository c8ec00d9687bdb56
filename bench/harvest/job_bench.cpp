// The command-line harvester as a child process (nalvex-cli, as users run
// it) against the sample directory in this process, unpaced, one search of
// N companies into a fresh store:
//
// BM_CliJob: this build's nalvex-cli, where every harvest is a durable job
//   (claims, one transaction per step, each company once).
// BM_CliPlain: a nalvex-cli without jobs (NALVEX_PLAIN_CLI names its path,
//   e.g. one built from the commit before jobs came; skipped when unset).
//
// BM_JobOverPlain: both on the same directory, one after the other in each
//   repetition (which goes first alternates), so that a machine whose load
//   drifts weighs on both alike; counter job_over_plain is the repetition's
//   rate ratio, and its median over the repetitions is the figure to quote.
//
// BM_EndlessPagePeak: every result page endless (see there).
//
// Counters: records_per_s (records stored over the child's wall time),
// peak_rss_MiB (the child's peak resident memory, from wait4), and
// store_bytes_per_record (the store's files after the run, over the records).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/scratch_dir.h"
#include "core/gbk.h"
#include "store/ado_database.h"
#include "store/store_readback.h"
#include "tools/sample_directory.h"

namespace {

using namespace nalvex;
using namespace nalvex::gbk_literals;
namespace fs = std::filesystem;

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  double peakMiB = 0;
};

ChildRun RunChild(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildRun run;
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  return run;
}

std::uintmax_t StoreBytes(const std::string& db) {
  std::uintmax_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(db + suffix, ec);
    if (!ec) total += n;
  }
  return total;
}

struct BenchDir : bench::ScratchDir {
  BenchDir() : ScratchDir("nalvex-job-bench-") {}
};

struct Harvest {
  bool ok = false;
  double seconds = 0;
  double peakMiB = 0;
  std::int64_t records = 0;
  std::uintmax_t storeBytes = 0;
};

// One unpaced harvest of the directory's search into a fresh store.
Harvest HarvestOnce(const std::string& cli, sample::SampleDirectory& directory, BenchDir& bench, int companies) {
  Harvest h;
  const std::string db = (bench.dir / ("data-" + std::to_string(++bench.serial) + ".mdb")).string();
  if (CreateStore(db) != 1) return h;
  const ChildRun run = RunChild({cli, "harvest", "--keyword", "手机", "--db", db, "--search-base",
                                 directory.BaseUrl(), "--company-host", directory.CompanyHost(), "--pacing",
                                 "none", "--quiet"});
  h.records = CountStoredRows(db);
  h.ok = run.ok && h.records == companies;
  h.seconds = run.seconds;
  h.peakMiB = run.peakMiB;
  h.storeBytes = StoreBytes(db);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    fs::remove(db + suffix, ec);
  }
  return h;
}

// The sample directory of one search of `companies` companies, started;
// null (the benchmark skipped) when it does not start.
std::unique_ptr<sample::SampleDirectory> StartDirectory(benchmark::State& state, int companies) {
  sample::Options options;
  options.companiesPerSearch = companies;
  auto directory = std::make_unique<sample::SampleDirectory>(options);
  if (directory->Start()) return directory;
  state.SkipWithError("sample directory did not start");
  return nullptr;
}

void HarvestWith(benchmark::State& state, const std::string& cli) {
  const int companies = static_cast<int>(state.range(0));
  const auto directory = StartDirectory(state, companies);
  if (!directory) return;
  BenchDir bench;
  for (auto _ : state) {
    const Harvest h = HarvestOnce(cli, *directory, bench, companies);
    if (!h.ok) return state.SkipWithError("harvest incomplete");
    state.SetIterationTime(h.seconds);
    state.counters["records"] = static_cast<double>(h.records);
    state.counters["records_per_s"] = static_cast<double>(h.records) / h.seconds;
    state.counters["peak_rss_MiB"] = h.peakMiB;
    state.counters["store_bytes_per_record"] = static_cast<double>(h.storeBytes) / static_cast<double>(h.records);
  }
}

void BM_CliJob(benchmark::State& state) { HarvestWith(state, NALVEX_CLI_PATH); }

void BM_CliPlain(benchmark::State& state) {
  const char* plain = std::getenv("NALVEX_PLAIN_CLI");
  if (plain == nullptr || *plain == '\0') return state.SkipWithError("NALVEX_PLAIN_CLI is not set");
  HarvestWith(state, plain);
}

void BM_JobOverPlain(benchmark::State& state) {
  const char* plain = std::getenv("NALVEX_PLAIN_CLI");
  if (plain == nullptr || *plain == '\0') return state.SkipWithError("NALVEX_PLAIN_CLI is not set");
  const int companies = static_cast<int>(state.range(0));
  const auto directory = StartDirectory(state, companies);
  if (!directory) return;
  BenchDir bench;
  static int turn = 0;  // which goes first alternates across repetitions
  for (auto _ : state) {
    Harvest job, base;
    if (turn++ % 2 == 0) {
      job = HarvestOnce(NALVEX_CLI_PATH, *directory, bench, companies);
      base = HarvestOnce(plain, *directory, bench, companies);
    } else {
      base = HarvestOnce(plain, *directory, bench, companies);
      job = HarvestOnce(NALVEX_CLI_PATH, *directory, bench, companies);
    }
    if (!job.ok || !base.ok) return state.SkipWithError("harvest incomplete");
    state.SetIterationTime(job.seconds + base.seconds);
    const double jobRate = static_cast<double>(job.records) / job.seconds;
    const double plainRate = static_cast<double>(base.records) / base.seconds;
    state.counters["job_records_per_s"] = jobRate;
    state.counters["plain_records_per_s"] = plainRate;
    state.counters["job_over_plain"] = jobRate / plainRate;
  }
}

// A harvest whose every result page is the sample directory's endless
// chunked page (/fault/endless): each fetch is cut at the page cap (64 MiB)
// and fails; peak_rss_MiB is what the harvester held meanwhile.
void BM_EndlessPagePeak(benchmark::State& state) {
  const auto directory = StartDirectory(state, 10);
  if (!directory) return;
  BenchDir bench;
  for (auto _ : state) {
    const std::string db = (bench.dir / ("endless-" + std::to_string(++bench.serial) + ".mdb")).string();
    if (CreateStore(db) != 1) return state.SkipWithError("no store");
    const ChildRun run = RunChild({NALVEX_CLI_PATH, "harvest", "--keyword", "手机", "--db", db, "--search-base",
                                   directory->BaseUrl() + "/fault/endless?rest=", "--company-host",
                                   directory->CompanyHost(), "--pacing", "none", "--quiet"});
    state.SetIterationTime(run.seconds);
    state.counters["peak_rss_MiB"] = run.peakMiB;
  }
}

BENCHMARK(BM_EndlessPagePeak)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_JobOverPlain)->Arg(10000)->Iterations(1)->Repetitions(9)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CliJob)->Arg(10000)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CliPlain)->Arg(10000)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CliJob)->Arg(100000)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CliPlain)->Arg(100000)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
