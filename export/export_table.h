// The export: collected records as a table of GBK cells, written as CSV or
// plain text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace nalvex {

// Row number -> cells. Rows are visited in ascending numeric order.
using ExportTable = std::map<std::int32_t, std::vector<std::string>>;

// Row 0: the nine titles; row k: the k-th record's nine cells, in the order
// 公司, 手机号码, 姓名, 性别 ("男" for sex 1, "女" for any other value),
// 职位, 传真, 注册资金, 注册时间, 地址. The telephone is not exported.
ExportTable BuildExportTable(const std::vector<ContactRecord>& records);

// What ExportRecords writes for path: by the bytes after its last '.'
// (the whole path when it has none), exactly "csv" or "txt".
enum class ExportFormat { None, Csv, Text };
// The bytes after the last '.' of path, or the whole path when it has none.
std::string_view ExportExtension(std::string_view path);
ExportFormat ExportFormatFor(const std::string& path);

// Builds the table and writes it by ExportFormatFor(path); anything else
// writes nothing. Returns the writer's result, or 0 when nothing was written
// for lack of a known extension.
int ExportRecords(const std::vector<ContactRecord>& records, const std::string& path);

// Writes table as plain text: one line per row in ascending row order, the
// cells joined by ",", nothing quoted or escaped. Line ends and bytes as
// FileSerialize::WriteLines writes them. A table without rows gives an empty
// file. 1 when written, 0 when the file cannot be created or written.
int WriteTextTable(const ExportTable& table, const std::string& path);

}  // namespace nalvex
