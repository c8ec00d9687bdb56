// The streaming export: records in, one whole file out.
//
//   ExportOptions options;                      // format by extension, GBK, phones as-is
//   options.phones = PhoneStyle::E164;
//   ExportWriter writer("/home/u/list.xlsx", options);
//   for (each stored record) if (!writer.Add(record)) break;   // false: failed, stop feeding
//   ExportResult result = writer.Finish();      // result.ok, result.message, result.records
//
// Records are written as they come (a CSV or text line each, a workbook row
// each deflated into a temporary file, export/xlsx_stream.h), so an export
// of any size holds one record at a time. The file appears whole at Finish or not at all
// (see WholeFile): a writer destroyed without Finish, or one that failed,
// leaves the target as it was.
//
// Columns (ExportColumns):
//   Full          公司, 手机号码, 电话, 姓名, 性别, 职位, 传真, 注册资金, 注册时间,
//                 地址: the record's fields as harvested; 性别 is 男 for sex 1,
//                 女 otherwise, and empty for a record without a contact
//                 person (the directory says nothing about a sex then).
//   FirstVersion  the nine columns of the window's export of the records
//                 collected since the program started: 公司, 手机号码, 姓名,
//                 性别, 职位, 传真, 注册资金, 注册时间, 地址 (no telephone, sex
//                 always 男 or 女).
// With PhoneStyle::E164 three more follow, 手机(标准), 电话(标准), 传真(标准),
// holding StandardizePhones: the first holds mainland mobile numbers only (a
// landline written as the mobile goes to 电话(标准)).
// In CSV and text every data cell goes through FormulaSafe (a leading
// apostrophe on a cell a spreadsheet would compute); a workbook's cells are
// text cells that are never computed, so they hold the text exactly as
// harvested.
//
// Formats (export/export_formats.h):
//   Csv   the line format of FileSerialize::JoinCsvLine, CR LF line ends.
//   Text  cells joined by ",", nothing quoted, CR LF line ends.
//   Xlsx  one sheet, every cell a text cell (never a number, date or
//         formula), the title row bold and frozen, an auto-filter over the
//         title row, column widths from the longest text of each column (a
//         wide CJK character counts two). At most 1,048,575 records (the
//         sheet's row limit); a longer text than a cell holds (32,767
//         characters) is cut there, and each such cell is reported with
//         the result (ExportResult::cutCells, CutCellNotes).
//   Vcf   contact cards (vCard 3.0, UTF-8, CR LF, lines folded at 75
//         bytes): one card per record with a mobile or telephone (a record
//         with neither is left out: not counted in records, counted in
//         ExportResult::leftOut): FN the person, or the
//         company when there is none; N the person; ORG the company; TITLE
//         the position; TEL by kind (TYPE=CELL for a mobile, TYPE=WORK,VOICE
//         for a landline, TYPE=WORK,FAX for the fax), each in E.164 form
//         where the phone library reads a valid number, else as harvested;
//         ADR;TYPE=WORK with the address as its street. Columns and phone
//         styles do not apply.
// Encoding (Csv and Text): Gbk writes the bytes as harvested, no mark;
// Utf8Bom writes EF BB BF and then every cell converted to UTF-8. A
// workbook and a card file are always UTF-8 inside. A character GBK lacks
// (one outside the BMP, from a store another program wrote) comes in the
// record as its GB18030 four-byte form (core/gb18030.h): UTF-8 files hold
// the character itself; a GBK file holds the four bytes, so it is a GB18030
// file, byte for byte the GBK file as before wherever the text is GBK.
//
// Split files: with splitRows N > 0 the records go to files of at most N
// records each, named after path with "-001", "-002", ... before the
// extension (list.xlsx: list-001.xlsx, list-002.xlsx), each with its own
// title row; no records still give one file (-001). All of them appear at
// Finish, or none (a part that fails leaves every part out).
//
// One writer belongs to one thread at a time.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"
#include "export/export_formats.h"
#include "export/export_table.h"
#include "export/whole_file.h"

namespace nalvex {

enum class ExportEncoding { Gbk, Utf8Bom };
enum class PhoneStyle { AsIs, E164 };
enum class ExportColumns { Full, FirstVersion };

struct ExportOptions {
  // None: chosen by the path's extension (ExportFormatFor); a path with
  // another extension fails at Finish with a message and writes nothing.
  ExportKind format = ExportKind::None;
  ExportEncoding encoding = ExportEncoding::Gbk;
  PhoneStyle phones = PhoneStyle::AsIs;
  ExportColumns columns = ExportColumns::Full;
  // Records per file; 0: one file holds them all.
  std::int64_t splitRows = 0;
};

// The title row for these options (GBK).
std::vector<std::string> ExportTitles(const ExportOptions& options);

// One record's data cells (GBK) in the order of ExportTitles; formula-safe
// when formulaSafe (CSV and text).
std::vector<std::string> ExportRowCells(const ContactRecord& record, const ExportOptions& options,
                                        bool formulaSafe);

// Which of ExportRowCells' cells show the record's fields named by the
// store's columns (kRecordColumns of store/record_columns.h): those whose
// text follows the field, in order.
std::vector<std::size_t> CellsShowing(const ContactRecord& record, const std::vector<std::string>& fields,
                                      const ExportOptions& options);

// The name of part k (1-based) of a split export of path: "list.xlsx", 2
// gives "list-002.xlsx" (at least three digits).
std::string SplitPartPath(const std::string& path, std::int64_t part);

// One file being written in one format (made by ExportFormat::writer).
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // Writes what comes before the records (the title row). false once failed.
  virtual bool Begin() = 0;
  // Writes one record; *written says whether the format took it (a card
  // file leaves out a record without phone). false once failed.
  virtual bool Add(const ContactRecord& record, bool* written) = 0;
  // The same, with the record's fields a refresh found changed (the
  // store's column names: "person", "mobile", ...): a format that can
  // marks the cells that show them. The default writes it as Add.
  virtual bool AddMarked(const ContactRecord& record, const std::vector<std::string>& changedFields,
                         bool* written) {
    return Add(record, written);
  }
  // Completes the file beside its target without putting it in place.
  virtual bool Close() = 0;
  // Puts the closed file in place, or abandons it after a failure.
  virtual ExportResult Commit() = 0;
  // The failure so far, empty while all is well.
  virtual const std::string& Error() const = 0;
  // The cells the last Add (or Begin) cut to what the format holds; record
  // is left to the caller. Taken: the next call returns only newer ones.
  virtual std::vector<CutCell> TakeCutCells() { return {}; }
};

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
  // The same, the cells showing changedFields marked where the format can
  // (the workbook fills them; the other formats carry the values alone).
  bool Add(const ContactRecord& record, const std::vector<std::string>& changedFields);
  // Whether the last successful Add wrote its record (a card file leaves
  // out records without phone).
  bool LastWritten() const { return lastWritten_; }

  // Completes the file and puts it in place. ok with the number of records
  // written and the cells cut to what the format holds, or the reason, with the target untouched. Call once; later
  // calls return the same result.
  ExportResult Finish();
  // The same, but when stop is set once the files are complete (another
  // thread's Ctrl-C), none is put in place: the result fails and every
  // target stays as it was.
  ExportResult Finish(const std::atomic<bool>* stop);

  // The failure so far, empty while all is well.
  const std::string& Error() const;

  // The files written (one, or the parts of a split export); complete
  // after a successful Finish.
  const std::vector<std::string>& Files() const { return files_; }

 private:
  bool StartPart();
  void TakeCutCells(ExportSink& part);

  std::string path_;
  std::vector<std::unique_ptr<ExportSink>> parts_;
  std::vector<std::string> files_;
  ExportOptions options_;
  const ExportFormat* format_ = nullptr;
  std::string error_;
  std::int64_t records_ = 0;
  std::int64_t inPart_ = 0;
  std::vector<CutCell> cutCells_;
  std::int64_t cutCellCount_ = 0;
  std::int64_t leftOut_ = 0;
  bool lastWritten_ = false;
  bool finished_ = false;
  ExportResult result_;
};

// What the user is told of the cut cells of result (UTF-8, one line each):
// the file, the row and record, the column, and the length before the cut;
// a last line counts those not listed. Empty when nothing was cut.
//   注意：list.xlsx 第 3 行（第 2 条记录）“地址”列有 40000 个字符，超过工作簿
//   单元格能容纳的 32767 个，只写入了前 32767 个。
std::vector<std::string> CutCellNotes(const ExportResult& result);
// Everything the user is told of a successful export beyond its count
// (UTF-8, one line each): the records the format left out and why, then
// CutCellNotes.
//   注意：有 112 条记录没有手机号码或电话，这种格式的文件不收录，没有导出。
std::vector<std::string> ExportNotes(const ExportResult& result);

// Writes records to path in one go through an ExportWriter.
ExportResult ExportRecords(const std::vector<ContactRecord>& records, const std::string& path,
                           const ExportOptions& options);

}  // namespace nalvex
