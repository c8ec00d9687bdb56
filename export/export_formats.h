// The formats an export can be written in: one table that the file dialog,
// the command line (`export --out`, `harvest --out`) and the writer all read,
// so a format added here is offered, accepted and written everywhere.
//
// A file's format follows the bytes after the last '.' of its name (the whole
// name when it has none), compared exactly: "list.csv" is CSV, "list.CSV" is
// no known format.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace nalvex {

enum class ExportKind { None, Csv, Text, Xlsx, Vcf };

struct ExportOptions;  // export/export_writer.h
class ExportSink;      // export/export_writer.h

struct ExportFormat {
  ExportKind kind;
  std::string_view name;          // shown in messages and help: "CSV", "TXT", "XLSX", "VCF"
  std::string_view extension;     // without the dot: "csv"
  std::string_view dialogFilter;  // the save dialog's entry (UTF-8), e.g. "CSV Files (*.csv)"
  // Opens the format's writer for path (the file appears at its Finish).
  std::unique_ptr<ExportSink> (*writer)(const std::string& path, const ExportOptions& options);
};

// In the order the save dialog offers them; the first is the default.
extern const std::array<ExportFormat, 4> kExportFormats;

// The bytes after the last '.' of path, or the whole path when it has none.
std::string_view ExportExtension(std::string_view path);

// The format of path by its extension; nullptr when it has no known one.
const ExportFormat* ExportFormatFor(std::string_view path);
// The table's entry of kind; nullptr for ExportKind::None.
const ExportFormat* ExportFormatOf(ExportKind kind);
// ExportFormatFor(path)'s kind, or ExportKind::None.
ExportKind ExportKindFor(std::string_view path);

// The known extensions for a message, each with its dot: ".csv、.txt、.xlsx 或 .vcf".
std::string ExportExtensionsText();

}  // namespace nalvex
