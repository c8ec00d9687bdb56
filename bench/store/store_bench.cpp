// Inserting harvested records into a store, one thread, with the settings
// the program runs with (WAL journal, synchronous NORMAL). Goal: at least
// 5,000 rows per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/gbk.h"
#include "store/ado_database.h"
#include "store/record_insert.h"

namespace {

using namespace nalvex::gbk_literals;

// A filled-in contact record with its Chinese fields in GBK, so an insert binds text of about the
// length a real row has.
nalvex::ContactRecord Record() {
  nalvex::ContactRecord r;
  r.company = std::string("南京金陵电子科技有限公司"_gbk);
  r.address = std::string("江苏省南京市玄武区中山路18号德基广场二期3楼"_gbk);
  r.person = std::string("王伟"_gbk);
  r.sex = 1;
  r.job = std::string("销售经理"_gbk);
  r.tel = "86-025-84001234";
  r.mobile = "13912345678";
  r.fax = "86-025-84001235";
  r.capital = std::string("100万人民币"_gbk);
  r.regTime = "2003-05-12";
  return r;
}

void BM_InsertContact(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "nalvex-store-bench-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so dir must be a writable string and afterwards holds
  // the real folder name.
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no temp folder");
    return;
  }
  const std::string store = dir + "/data.mdb";
  std::unique_ptr<nalvex::SqliteRecordInserter> slot;
  // CreateStore returns 1 on success. If either step fails, slot stays null and the one check
  // below covers both.
  if (nalvex::CreateStore(store) == 1) slot = nalvex::SqliteRecordInserter::Open(store);
  if (!slot) {
    state.SkipWithError("no store");
    std::filesystem::remove_all(dir);
    return;
  }
  nalvex::ContactRecord record = Record();
  std::int64_t stored = 0;
  for (auto _ : state) {
    // The same record goes in each time. A row that is not stored ends the run, so refused inserts
    // cannot raise the rate.
    if (!slot->Insert(record).stored) {
      state.SkipWithError("insert failed");
      break;
    }
    ++stored;
  }
  // kIsRate divides by the elapsed time, wall time under UseRealTime: 12,000 rows in 2 s show as
  // 6,000.
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
  // Destroys the inserter before its folder is deleted.
  slot.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InsertContact)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
