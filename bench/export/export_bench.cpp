// Exporting 100,000 collected records to a CSV and a text file: the time
// (goal: at most 1 s) and the peak of heap memory the export takes on top of
// the records themselves, counted by a replaced global allocator.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "export/export_table.h"
#include "core/gbk.h"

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

std::vector<nalvex::ContactRecord> Records(int count) {
  std::vector<nalvex::ContactRecord> records;
  records.reserve(count);
  for (int k = 0; k < count; ++k) {
    nalvex::ContactRecord r;
    r.company = std::string("南京金陵电子科技有限公司"_gbk) + std::to_string(k);
    r.address = std::string("江苏省南京市玄武区中山路18号德基广场二期3楼"_gbk);
    r.person = std::string("王伟"_gbk);
    r.sex = k % 2;
    r.job = std::string("销售经理"_gbk);
    r.tel = "86-025-84001234";
    r.mobile = "13912345678";
    r.fax = "86-025-84001235";
    r.capital = std::string("100万人民币"_gbk);
    r.regTime = "2003-05-12";
    if (k % 10 == 0) r.company += ", \"Ltd\"";  // some cells the CSV writer quotes
    records.push_back(std::move(r));
  }
  return records;
}

void BM_Export100k(benchmark::State& state) {
  const std::vector<nalvex::ContactRecord> records = Records(100000);
  std::string dir = (std::filesystem::temp_directory_path() / "nalvex-export-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no temp folder");
    return;
  }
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

}  // namespace

BENCHMARK_MAIN();
