// The CSV export of 100,000 stored records against the floor of the same
// rows written by `sqlite3 -csv` (goal: at most 2x its CPU time, medians).
//
// The store is the one store_export_bench reads (100,000 rows with
// realistic GBK-range texts, half linked to a job). Each repetition runs
// both, alternated, kRounds times: the export in this process (its CPU time,
// all threads) and sqlite3 as a child (its CPU time from wait4), and reports
// the medians and their ratio as counters: export_cpu_ms, sqlite3_cpu_ms,
// ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/export_store.h"
#include "export/store_export.h"
#include "store/ado_database.h"
#include "store/store_reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using nalvex::bench::kRecords;
const std::string& Folder() { return nalvex::bench::Folder("nalvex-csv-floor"); }
const std::string& Store() { return nalvex::bench::Store("nalvex-csv-floor"); }

constexpr int kRounds = 5;

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// sqlite3 -csv of the exported columns into a file; its CPU time in ms, or
// a negative number when it failed.
double SqliteFloorMs(const std::string& store, const std::string& out) {
  const std::string query =
      "SELECT CAMPANY, REGTIME, CAP, ADDR, PERSON, SEX, JOB, TEL, MOBILE, FAX FROM data ORDER BY rowid";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {"sqlite3", "-csv", "-header", "-readonly", store, query};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_CsvExportAgainstSqlite(benchmark::State& state) {
  const std::string store = Store();
  auto reader = nalvex::OpenSqliteStoreReader(store);
  if (!reader.ok()) {
    state.SkipWithError(reader.status.reason.c_str());
    return;
  }
  const std::string out = Folder() + "/out.csv", floorOut = Folder() + "/floor.csv";
  std::vector<double> ours, floor;
  std::int64_t written = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const double before = ProcessCpuMs();
      const nalvex::StoreExportResult result = nalvex::ExportStoredRecords(*reader.value, out, {});
      ours.push_back(ProcessCpuMs() - before);
      if (!result.ok()) {
        state.SkipWithError(result.file.message.c_str());
        return;
      }
      written = result.file.records;
      const double f = SqliteFloorMs(store, floorOut);
      if (f < 0) {
        state.SkipWithError("sqlite3 -csv failed (is the sqlite3 program installed?)");
        return;
      }
      floor.push_back(f);
    }
  }
  const double a = Median(ours), b = Median(floor);
  state.counters["records"] = static_cast<double>(written);
  state.counters["export_cpu_ms"] = a;
  state.counters["sqlite3_cpu_ms"] = b;
  state.counters["ratio"] = a / b;
}
BENCHMARK(BM_CsvExportAgainstSqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
