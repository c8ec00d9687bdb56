// Exporting 100,000 records: the time (goal: within 2 s for each format)
// and the memory the export takes on top of the records themselves.
//
// BM_Export100k: the collected records as one vector through ExportRecords
// (CSV, text), as the window exports them; peak_heap_MB counts C++
// allocations through a replaced global allocator.
// BM_Stream100k: records fed one at a time to an ExportWriter, as the store
// export feeds them (CSV, UTF-8 CSV, workbook, workbook with E.164 phone
// columns); heap_growth_MB samples the whole malloc heap (C libraries
// included) every 1,000 records, so a format that held rows would show it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "export/export_table.h"
#include "export/export_writer.h"

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void Count(void* p) {
  if (p == nullptr) return;
  const std::int64_t now = liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  Count(p);
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

using namespace nalvex::gbk_literals;

constexpr int kRecords = 100000;

nalvex::ContactRecord Record(int k) {
  nalvex::ContactRecord r;
  r.company = std::string("南京金陵电子科技有限公司"_gbk) + std::to_string(k);
  r.address = std::string("江苏省南京市玄武区中山路18号德基广场二期3楼"_gbk);
  r.person = std::string("王伟"_gbk);
  r.sex = k % 2;
  r.job = std::string("销售经理"_gbk);
  r.tel = "86-025-" + std::to_string(84000000 + k % 1000000);
  r.mobile = std::to_string(13900000000LL + k);
  r.fax = "86-025-" + std::to_string(85000000 + k % 1000000);  // no two alike: the phone memory never helps
  r.capital = std::string("100万人民币"_gbk);
  r.regTime = "2003-5-12";
  if (k % 10 == 0) r.company += ", \"Ltd\"";      // some cells the CSV writer quotes
  if (k % 100 == 0) r.job = "=HYPERLINK(\"x\")";  // and some the formula guard marks
  return r;
}

std::string TempFolder() {
  std::string dir = (std::filesystem::temp_directory_path() / "nalvex-export-bench-XXXXXX").string();
  return mkdtemp(dir.data()) == nullptr ? std::string() : dir;
}

void BM_Export100k(benchmark::State& state) {
  std::vector<nalvex::ContactRecord> records;
  records.reserve(kRecords);
  for (int k = 0; k < kRecords; ++k) records.push_back(Record(k));
  const std::string dir = TempFolder();
  if (dir.empty()) return state.SkipWithError("no temp folder");
  const std::string path = dir + (state.range(0) == 0 ? "/out.csv" : "/out.txt");
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = liveBytes.load();
    peakBytes = base;
    if (nalvex::ExportRecords(records, path) != 1) {
      state.SkipWithError("export failed");
      break;
    }
    peak = std::max(peak, peakBytes.load() - base);
  }
  state.SetLabel(state.range(0) == 0 ? "csv" : "txt");
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Export100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct StreamCase {
  const char* label;
  const char* file;
  nalvex::ExportEncoding encoding;
  nalvex::PhoneStyle phones;
};
const StreamCase kStreamCases[] = {
    {"csv", "/out.csv", nalvex::ExportEncoding::Gbk, nalvex::PhoneStyle::AsIs},
    {"csv utf-8-bom", "/out.csv", nalvex::ExportEncoding::Utf8Bom, nalvex::PhoneStyle::AsIs},
    {"xlsx", "/out.xlsx", nalvex::ExportEncoding::Gbk, nalvex::PhoneStyle::AsIs},
    {"xlsx e164", "/out.xlsx", nalvex::ExportEncoding::Gbk, nalvex::PhoneStyle::E164},
};

void BM_Stream100k(benchmark::State& state) {
  const StreamCase& c = kStreamCases[state.range(0)];
  const std::string dir = TempFolder();
  if (dir.empty()) return state.SkipWithError("no temp folder");
  const std::string path = dir + c.file;
  nalvex::ExportOptions options;
  options.encoding = c.encoding;
  options.phones = c.phones;
  double growth = 0;
  for (auto _ : state) {
    const auto base = static_cast<double>(mallinfo2().uordblks);
    nalvex::ExportWriter writer(path, options);
    for (int k = 0; k < kRecords; ++k) {
      if (!writer.Add(Record(k))) break;
      if (k % 1000 == 0) growth = std::max(growth, static_cast<double>(mallinfo2().uordblks) - base);
    }
    const nalvex::ExportResult result = writer.Finish();
    if (!result.ok) {
      state.SkipWithError(result.message.c_str());
      break;
    }
  }
  state.SetLabel(c.label);
  state.counters["heap_growth_MB"] = growth / 1e6;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Stream100k)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The workbook over the CSV, in turns: each iteration exports the same
// 100,000 records as CSV (GBK) and as a workbook, one after the other (which
// goes first alternates), timing each in CPU time; the ratio is one sample,
// the counter their median.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_WorkbookOverCsv(benchmark::State& state) {
  const std::string dir = TempFolder();
  if (dir.empty()) return state.SkipWithError("no temp folder");
  std::vector<nalvex::ContactRecord> records;
  records.reserve(kRecords);
  for (int k = 0; k < kRecords; ++k) records.push_back(Record(k));
  std::vector<double> ratios;
  double csvTotal = 0, xlsxTotal = 0;
  bool csvFirst = true;
  for (auto _ : state) {
    double csv = 0, xlsx = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool doCsv = (turn == 0) == csvFirst;
      const double start = CpuSeconds();
      const nalvex::ExportResult result =
          nalvex::ExportRecords(records, dir + (doCsv ? "/out.csv" : "/out.xlsx"), nalvex::ExportOptions{});
      (doCsv ? csv : xlsx) = CpuSeconds() - start;
      if (!result.ok) return state.SkipWithError(result.message.c_str());
    }
    csvFirst = !csvFirst;
    csvTotal += csv;
    xlsxTotal += xlsx;
    ratios.push_back(xlsx / csv);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["xlsx_over_csv"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["csv_cpu_ms"] = ratios.empty() ? 0 : csvTotal / static_cast<double>(ratios.size()) * 1e3;
  state.counters["xlsx_cpu_ms"] = ratios.empty() ? 0 : xlsxTotal / static_cast<double>(ratios.size()) * 1e3;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WorkbookOverCsv)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
