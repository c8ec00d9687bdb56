// The streaming export: records in, one whole file out.
//
//   ExportOptions options;                      // format by extension, GBK, phones as-is
//   options.phones = PhoneStyle::E164;
//   ExportWriter writer("/home/u/list.xlsx", options);
//   for (each stored record) if (!writer.Add(record)) break;   // false: failed, stop feeding
//   ExportResult result = writer.Finish();      // result.ok, result.message, result.records
//
// Records are written as they come (a CSV or text line each, a workbook row
// each in libxlsxwriter's constant-memory mode), so an export of any size
// holds one record at a time. The file appears whole at Finish or not at all
// (see WholeFile): a writer destroyed without Finish, or one that failed,
// leaves the target as it was.
//
// Columns: the nine titles 公司, 手机号码, 姓名, 性别, 职位, 传真, 注册资金,
// 注册时间, 地址 (the record's fields as harvested, sex shown as 男 for 1 and
// 女 otherwise; the telephone is not among them), and with PhoneStyle::E164
// three more, 手机(标准), 电话(标准), 传真(标准), holding StandardizePhones.
// Every data cell goes through FormulaSafe (a leading apostrophe on a cell a
// spreadsheet would compute), in every format.
//
// Formats:
//   Csv   the line format of FileSerialize::JoinCsvLine, CR LF line ends.
//   Text  cells joined by ",", nothing quoted, CR LF line ends.
//   Xlsx  one sheet, every cell a text cell (never a number, date or
//         formula), the title row bold and frozen, an auto-filter over the
//         title row, column widths from the longest text of each column (a
//         wide CJK character counts two). At most 1,048,575 records (the
//         sheet's row limit); a longer text than a cell holds (32,767
//         characters) is cut there.
// Encoding (Csv and Text): Gbk writes the bytes as harvested, no mark;
// Utf8Bom writes EF BB BF and then every cell converted to UTF-8. A
// workbook is always UTF-8 inside.
//
// One writer belongs to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/records.h"
#include "export/export_table.h"
#include "export/whole_file.h"

namespace nalvex {

enum class ExportEncoding { Gbk, Utf8Bom };
enum class PhoneStyle { AsIs, E164 };

struct ExportOptions {
  // None: chosen by the path's extension (ExportFormatFor: "csv", "txt",
  // "xlsx", exactly); a path with another extension fails at Finish with a
  // message and writes nothing.
  ExportFormat format = ExportFormat::None;
  ExportEncoding encoding = ExportEncoding::Gbk;
  PhoneStyle phones = PhoneStyle::AsIs;
};

// The title row for these options (GBK): nine titles, or twelve with E164.
std::vector<std::string> ExportTitles(PhoneStyle phones);

// One record's data cells (GBK), formula-safe, in the order of ExportTitles.
std::vector<std::string> ExportRowCells(const ContactRecord& record, PhoneStyle phones);

class ExportWriter {
 public:
  // Opens the temporary file beside path and writes the title row. A
  // failure here (unknown extension, unwritable folder, ...) is kept and
  // reported by Finish; Add then writes nothing.
  explicit ExportWriter(const std::string& path, const ExportOptions& options = {});
  // Without Finish the file is abandoned: the target stays as it was.
  ~ExportWriter();
  ExportWriter(const ExportWriter&) = delete;
  ExportWriter& operator=(const ExportWriter&) = delete;

  // Writes one record. false once the export has failed (the reason comes
  // with Finish); feeding more records is then pointless.
  bool Add(const ContactRecord& record);

  // Completes the file and puts it in place. ok with the number of records
  // written, or the reason, with the target untouched. Call once; later
  // calls return the same result.
  ExportResult Finish();

  // The failure so far, empty while all is well.
  const std::string& Error() const;

  class Sink;  // one per format, in export_writer.cpp

 private:
  std::unique_ptr<Sink> sink_;
  ExportOptions options_;
  std::int64_t records_ = 0;
  bool finished_ = false;
  ExportResult result_;
};

// Writes records to path in one go through an ExportWriter.
ExportResult ExportRecords(const std::vector<ContactRecord>& records, const std::string& path,
                           const ExportOptions& options);

}  // namespace nalvex
