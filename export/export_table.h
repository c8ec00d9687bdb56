// The export: collected records as a table of GBK cells, written as CSV or
// plain text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scrape/records.h"

namespace nalvex {

// Row number -> cells. Rows are visited in ascending numeric order.
using ExportTable = std::map<std::int32_t, std::vector<std::string>>;

// Row 0: the nine titles; row k: the k-th record's nine cells.
ExportTable BuildExportTable(const std::vector<ContactRecord>& records);

// What ExportRecords writes for path: by the bytes after its last '.'
// (the whole path when it has none), exactly "csv" or "txt".
enum class ExportFormat { None, Csv, Text };
ExportFormat ExportFormatFor(const std::string& path);

// Builds the table and writes it by ExportFormatFor(path); anything else
// writes nothing. Returns the writer's result, or 0 when nothing was written
// for lack of a known extension.
int ExportRecords(const std::vector<ContactRecord>& records, const std::string& path);

}  // namespace nalvex
