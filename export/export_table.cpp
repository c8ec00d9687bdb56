/*
 * Lays records out as numbered rows and hands tables or records on for writing. BuildExportTable
 * fills the map from kRecordColumns, and WriteTextTable joins each row and passes the lines to
 * WriteLines. ExportRecords skips the table and reduces the ExportWriter result to 1 or 0.
 */
#include "export/export_table.h"

#include <string_view>

#include "core/gbk.h"
#include "core/record_columns.h"
#include "export/csv_serialize.h"
#include "export/export_writer.h"

namespace nalvex {

using namespace gbk_literals;

ExportTable BuildExportTable(const std::vector<ContactRecord>& records) {
  ExportTable table;
  std::vector<std::string>& titles = table[0];
  for (const RecordColumn& c : kRecordColumns) titles.emplace_back(c.title);
  std::int32_t row = 0;
  for (const ContactRecord& r : records) {
    std::vector<std::string>& cells = table[++row];
    for (const RecordColumn& c : kRecordColumns) cells.emplace_back(c.text(r));
  }
  return table;
}

int ExportRecords(const std::vector<ContactRecord>& records, const std::string& path) {
  return ExportRecords(records, path, ExportOptions{.columns = ExportColumns::FirstVersion}).ok ? 1 : 0;
}

int WriteTextTable(const ExportTable& table, const std::string& path, ExportResult* outcome) {
  FileSerialize::LineMap lines;
  for (const auto& [row, cells] : table) {
    // This creates the entry even for a row without cells, which then comes out as an empty line.
    std::string& line = lines[row];
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += ',';
      line += cells[i];
    }
  }
  return FileSerialize::WriteLines(lines, path, outcome);
}

}  // namespace nalvex
