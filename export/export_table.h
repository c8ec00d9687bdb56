// The export: collected records as a table of GBK cells, written as CSV or
// plain text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "export/export_formats.h"

namespace nalvex {

struct ExportResult;  // export/whole_file.h

// Row number -> cells. Rows are visited in ascending numeric order.
using ExportTable = std::map<std::int32_t, std::vector<std::string>>;

// Row 0: the nine titles; row k: the k-th record's nine cells, in the order
// 公司, 手机号码, 姓名, 性别 ("男" for sex 1, "女" for any other value),
// 职位, 传真, 注册资金, 注册时间, 地址. The telephone is not exported.
ExportTable BuildExportTable(const std::vector<ContactRecord>& records);

// Writes the records by ExportFormatFor(path) (export/export_formats.h) in
// the nine columns of BuildExportTable (ExportColumns::FirstVersion; GBK,
// phones as harvested) through an ExportWriter
// (export/export_writer.h), whole or not at all; anything else writes
// nothing. 1 when written; 0 when the file could not be written or nothing
// was written for lack of a known extension. The reason comes with the
// overload taking ExportOptions.
int ExportRecords(const std::vector<ContactRecord>& records, const std::string& path);

// Writes table as plain text: one line per row in ascending row order, the
// cells joined by ",", nothing quoted or escaped. Line ends, bytes and the
// whole-or-nothing replacement as FileSerialize::WriteLines. A table without
// rows gives an empty file. 1 when written, 0 when the file cannot be
// created or written (the reason in *outcome when given).
int WriteTextTable(const ExportTable& table, const std::string& path, ExportResult* outcome = nullptr);

}  // namespace nalvex
