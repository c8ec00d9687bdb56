// Exporting 100,000 stored records from data.mdb (goal: within 2 s for each
// of CSV and the workbook, medians): the store reader's stream through an
// ExportWriter, as `nalvex-cli export` does it.
//
// The store is made once per process in a temp folder: 100,000 rows of
// table data with realistic texts, every second one linked to a job (so the
// read joins data_links as a real store needs). BM_StoreExport100k/csv and
// /xlsx export everything; /unique adds --unique (two reads of the store)
// and /keyword filters on one job's keyword, for comparison; /e164 is the
// CSV with --phones e164 (goal: within 1.5x of /csv, medians). The numbers
// come in the shapes the directory writes them: a fifth of the telephones
// as "86-571-...", a seventh of the mobiles with blanks.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/export_store.h"
#include "export/store_export.h"
#include "store/ado_database.h"
#include "store/store_reader.h"

namespace {

namespace fs = std::filesystem;

using nalvex::bench::kRecords;
const std::string& Folder() { return nalvex::bench::Folder("nalvex-store-export"); }
const std::string& Store() { return nalvex::bench::Store("nalvex-store-export"); }

enum Variant { kCsv, kXlsx, kUnique, kKeyword, kE164 };

void BM_StoreExport100k(benchmark::State& state) {
  const Variant variant = static_cast<Variant>(state.range(0));
  auto reader = nalvex::OpenSqliteStoreReader(Store());
  if (!reader.ok()) {
    state.SkipWithError(reader.status.reason.c_str());
    return;
  }
  nalvex::StoreExportOptions options;
  options.unique = variant == kUnique;
  if (variant == kKeyword) options.filter.keyword = "机床";
  if (variant == kE164) options.format.phones = nalvex::PhoneStyle::E164;
  const std::string out = Folder() + (variant == kXlsx ? "/out.xlsx" : "/out.csv");
  std::int64_t written = 0;
  for (auto _ : state) {
    const nalvex::StoreExportResult result = nalvex::ExportStoredRecords(*reader.value, out, options);
    if (!result.ok()) {
      state.SkipWithError(result.file.message.c_str());
      return;
    }
    written = result.file.records;
  }
  state.counters["records"] = static_cast<double>(written);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_StoreExport100k)
    ->ArgName("csv0_xlsx1_unique2_keyword3_e164csv4")
    ->DenseRange(kCsv, kE164)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
