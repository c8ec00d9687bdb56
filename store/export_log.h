// The exports a store remembers: when each was made, with which filters, to
// which file and which records it held (tables exports and exported_records,
// made on first use in a store that predates them). An export of "only what
// is new" asks which records earlier exports with the same filters held.
//
// Filters are compared as one text (ExportFilterKey in
// export/store_export.h), exactly. Record ids are those of StoredRecord (the
// rowid of data.mdb, the id of a PostgreSQL store's data).
//
// Threads. A log belongs to one thread at a time. No call throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/job_store.h"

namespace nalvex {

struct RememberedExport {
  std::int64_t madeAt = 0;  // ms since the Unix epoch
  std::string filters;      // the filter text
  std::string file;         // the file written (the first part of a split export), UTF-8 as given
  std::vector<std::int64_t> records;
};

class ExportLog {
 public:
  virtual ~ExportLog() = default;
  // The ids of the records any remembered export with exactly these filters
  // held, ascending, each once.
  virtual Result<std::vector<std::int64_t>> ExportedRecords(const std::string& filters) = 0;
  // Remembers one export, all of it or nothing (one transaction).
  virtual Status Remember(const RememberedExport& exported) = 0;
};

// The log of data.mdb at path (opened for writing; never created).
Result<std::unique_ptr<ExportLog>> OpenSqliteExportLog(const std::string& path);
// The log of the PostgreSQL store at url.
Result<std::unique_ptr<ExportLog>> OpenPgExportLog(const std::string& url);

}  // namespace nalvex
