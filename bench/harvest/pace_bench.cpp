// The pace against a directory that limits its clients: nalvex-cli (as
// users run it) harvesting one big search from the sample directory in this
// process, for a fixed time (NALVEX_PACE_SECONDS; 600 for the figures; each
// case is skipped when it is not set), into a fresh store.
//
// BM_PaceLimited/<block mode>/<pacing>: the directory allows 200 result and
//   contact pages a minute and then refuses for 60 s in its block mode
//   (0 login page, 1 redirect, 2 429 with Retry-After); pacing 0 adaptive,
//   1 normal. Counters: records_per_s (records stored over the run),
//   of_allowed (that over the 200 a minute the directory allows), blocks
//   (started by the directory) and blocks_after_2min.
// BM_PaceUnlimited/<pacing>: a directory that never refuses: records_per_s.
//   Adaptive over normal is the ratio of the two.
// BM_PaceLoginBlocks/<seconds>: the default pace against a directory that
//   allows 200 pages a minute and then answers a login page for 90 s (no
//   Retry-After), for 360 and 600 s each (NALVEX_PACE_SECONDS only switches
//   it on), three runs each, each on a fresh store: of_allowed as above, and
//   lost, the listed companies the run gave up on (failed entries) or stored
//   unlike the directory's own record. NALVEX_BENCH_CLI names another
//   build's nalvex-cli to run instead (the figures before a change).
//
// Ten minutes each, cheap on the processor: run them side by side, one
// process a benchmark (--benchmark_filter).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "core/gbk.h"
#include "store/ado_database.h"
#include "store/store_readback.h"
#include "tools/sample_directory.h"

namespace {

using namespace nalvex;
namespace fs = std::filesystem;

constexpr int kAllowedPerMinute = 200;
const char* const kPacings[] = {"adaptive", "normal"};

// 0 when NALVEX_PACE_SECONDS is not set.
double RunSeconds() {
  const char* v = std::getenv("NALVEX_PACE_SECONDS");
  return v != nullptr && std::atof(v) > 0 ? std::atof(v) : 0;
}

// Runs args with stderr into errPath; true when it exited 0.
bool RunChild(std::vector<std::string> args, const std::string& errPath) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err >= 0 ? err : null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The summary's line about the pace, if the harvest printed one.
std::string PaceLine(const std::string& errPath) {
  std::ifstream in(errPath);
  std::string line, found;
  while (std::getline(in, line))
    if (line.find("达到的节奏") != std::string::npos) found = line;
  return found;
}

struct Outcome {
  bool ok = false;
  std::int64_t records = 0;
  double seconds = 0;
  std::uint64_t blocks = 0, blocksAfter2Min = 0;
  std::int64_t lost = 0;  // failed entries and records unlike the directory's
  std::string paceLine;
};

// The companies the run gave up on: entries kept as failed, and stored
// records unlike the directory's own (a refusal read as a company's page).
std::int64_t LostCompanies(const std::string& db, sample::SampleDirectory& directory) {
  std::int64_t lost = 0;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn, "SELECT count(*) FROM job_entries WHERE state = 'failed'", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      lost += sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  } else {
    lost = -1;
  }
  sqlite3_close(conn);
  const auto rows = ReadStoredRows(db);
  if (!rows) return -1;
  // Records are stored cleaned: the directory's company and mobile as the
  // harvester keeps them (UTF-8).
  std::set<std::string> truth;
  const auto keyword = gbk::Utf8ToGbk("手机");
  for (const ContactRecord& t : directory.ExpectedRecords(sample::SearchKey{keyword.value_or(""), "", ""}))
    truth.insert(gbk::GbkToUtf8(t.company) + '\x1f' + gbk::GbkToUtf8(t.mobile));
  for (const StoredRow& r : *rows)
    if (!truth.count(r.company + '\x1f' + r.mobile)) ++lost;
  return lost;
}

Outcome Harvest(benchmark::State& state, const sample::Pushback& pushback, const char* pacing,
                double forSeconds = 0) {
  Outcome out;
  const double seconds = RunSeconds() > 0 && forSeconds > 0 ? forSeconds : RunSeconds();
  if (seconds <= 0) {
    state.SkipWithError("set NALVEX_PACE_SECONDS (600 for the figures) to run this case");
    return out;
  }
  sample::Options options;
  options.companiesPerSearch = 20000;
  options.pushback = pushback;
  sample::SampleDirectory directory(options);
  if (!directory.Start()) {
    state.SkipWithError("sample directory did not start");
    return out;
  }
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("nalvex-pace-bench-" + std::to_string(rd()));
  fs::create_directories(dir);
  const std::string db = (dir / "data.mdb").string();
  const std::string err = (dir / "stderr.txt").string();
  if (CreateStore(db) != 1) {
    state.SkipWithError("no store");
    return out;
  }
  // The directory's blocks at two minutes, counted beside the run.
  std::mutex m;
  std::condition_variable cv;
  bool over = false;
  std::uint64_t at2Min = 0;
  std::thread watch([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::minutes(2), [&] { return over; }))
      at2Min = directory.GetCounters().blocks;
  });
  const auto start = std::chrono::steady_clock::now();
  // NALVEX_BENCH_CLI: another build's nalvex-cli, to compare with.
  const char* cli = std::getenv("NALVEX_BENCH_CLI");
  out.ok = RunChild({cli != nullptr && *cli != '\0' ? cli : NALVEX_CLI_PATH, "harvest", "--keyword", "手机", "--db", db, "--search-base",
                     directory.BaseUrl(), "--company-host", directory.CompanyHost(), "--pacing", pacing,
                     "--max-seconds", std::to_string(seconds), "--quiet"},
                    err);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard<std::mutex> lock(m);
    over = true;
  }
  cv.notify_all();
  watch.join();
  out.blocks = directory.GetCounters().blocks;
  out.blocksAfter2Min = out.blocks - std::min(at2Min, out.blocks);
  out.records = CountStoredRows(db);
  out.lost = LostCompanies(db, directory);
  out.paceLine = PaceLine(err);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

void Report(benchmark::State& state, const Outcome& o) {
  const double rate = o.seconds > 0 ? static_cast<double>(o.records) / o.seconds : 0;
  state.SetIterationTime(o.seconds);
  state.counters["records_per_s"] = rate;
  state.counters["records"] = static_cast<double>(o.records);
  state.counters["blocks"] = static_cast<double>(o.blocks);
  state.counters["blocks_after_2min"] = static_cast<double>(o.blocksAfter2Min);
  state.SetLabel(o.paceLine);
  if (!o.ok) state.SkipWithError("nalvex-cli failed");
}

void BM_PaceLimited(benchmark::State& state) {
  const sample::BlockMode modes[] = {sample::BlockMode::Login, sample::BlockMode::Redirect,
                                     sample::BlockMode::TooManyRequests};
  const sample::Pushback pushback{kAllowedPerMinute, modes[state.range(0)], 60};
  for (auto _ : state) {
    const Outcome o = Harvest(state, pushback, kPacings[state.range(1)]);
    if (o.seconds <= 0) continue;
    Report(state, o);
    state.counters["of_allowed"] = static_cast<double>(o.records) / o.seconds / (kAllowedPerMinute / 60.0);
  }
}
BENCHMARK(BM_PaceLimited)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"mode", "pacing"})
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_PaceUnlimited(benchmark::State& state) {
  for (auto _ : state) {
    const Outcome o = Harvest(state, sample::Pushback{}, kPacings[state.range(0)]);
    if (o.seconds > 0) Report(state, o);
  }
}
BENCHMARK(BM_PaceUnlimited)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("pacing")
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_PaceLoginBlocks(benchmark::State& state) {
  const sample::Pushback pushback{kAllowedPerMinute, sample::BlockMode::Login, 90};
  for (auto _ : state) {
    const Outcome o = Harvest(state, pushback, "adaptive", static_cast<double>(state.range(0)));
    if (o.seconds <= 0) continue;
    Report(state, o);
    state.counters["of_allowed"] = static_cast<double>(o.records) / o.seconds / (kAllowedPerMinute / 60.0);
    state.counters["lost"] = static_cast<double>(o.lost);
  }
}
BENCHMARK(BM_PaceLoginBlocks)
    ->Arg(360)
    ->Arg(600)
    ->ArgName("seconds")
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
