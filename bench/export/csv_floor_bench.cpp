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

#include "export/store_export.h"
#include "store/ado_database.h"
#include "store/store_reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 100000;

const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = (fs::temp_directory_path() / "nalvex-csv-floor-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

// data.mdb with kRecords rows; half of them linked to job 1 (keyword 机床).
const std::string& Store() {
  static const std::string path = [] {
    const std::string p = Folder() + "/data.mdb";
    if (nalvex::CreateStore(p) != 1) std::abort();
    sqlite3* db = nullptr;
    if (sqlite3_open(p.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "INSERT INTO jobs (id, name, created, last_activity) VALUES (1, 'bench', 0, 0);"
                 "INSERT INTO job_searches (job_id, seq, keyword) VALUES (1, 0, '机床')",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* data = nullptr;
    sqlite3_stmt* link = nullptr;
    sqlite3_stmt* entry = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO data (CAMPANY, REGTIME, CAP, ADDR, PERSON, SEX, JOB, TEL, MOBILE, FAX) "
        "VALUES (?, '2015-06-18', '500万元人民币', '浙江省杭州市西湖区文三路 90 号东部软件园', "
        "'王经理', 1, '销售经理', ?, ?, '0571-88886667')",
        -1, &data, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO data_links (data_id, job_id, contact_url, stored_at) VALUES (?, 1, ?, ?)",
                       -1, &link, nullptr);
    sqlite3_prepare_v2(
        db,
        "INSERT INTO job_entries (job_id, search_seq, ref_seq, page, company, kind, contact_url, "
        "capital, reg_time, state) VALUES (1, 0, 0, 1, '', 1, ?, '', '', 'harvested')",
        -1, &entry, nullptr);
    for (int i = 0; i < kRecords; ++i) {
      const std::string company = "杭州第" + std::to_string(i % 70000) + "机械设备有限公司";
      const std::string local = "8" + std::to_string(1000000 + i);
      const std::string tel = (i % 5 == 0 ? "86-571-" : "0571-") + local;
      std::string mobile = "13" + std::to_string(900000000 + i);
      if (i % 7 == 0) mobile = mobile.substr(0, 3) + " " + mobile.substr(3, 4) + " " + mobile.substr(7);
      sqlite3_bind_text(data, 1, company.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(data, 2, tel.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(data, 3, mobile.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(data);
      sqlite3_reset(data);
      if (i % 2 == 0) {
        const std::string url = "http://127.0.0.1/c/" + std::to_string(i);
        sqlite3_bind_int64(link, 1, sqlite3_last_insert_rowid(db));
        sqlite3_bind_text(link, 2, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(link, 3, 1700000000000LL + i);
        sqlite3_step(link);
        sqlite3_reset(link);
        sqlite3_bind_text(entry, 1, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(entry);
        sqlite3_reset(entry);
      }
    }
    sqlite3_finalize(data);
    sqlite3_finalize(link);
    sqlite3_finalize(entry);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
    return p;
  }();
  return path;
}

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
