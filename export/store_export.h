// Exporting the records of a store: a StoreReader's stream through an
// ExportWriter, with the choices of `nalvex-cli export` and the window's
// "导出数据库中的全部记录…".
//
// Memory. Records are written as they are read, one at a time. unique reads
// the store twice: first the keys only (company and phone of each row that
// passes the filters), keeping one key and one row number per company, then
// the rows, writing those whose number was kept. The store's records are
// never written; with a log the export itself is remembered (one row, and
// one per record written, in tables of their own).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "export/export_writer.h"
#include "store/export_log.h"
#include "store/store_reader.h"

namespace nalvex {

struct StoreExportOptions {
  RecordFilter filter;
  ExportOptions format;
  // One row per company: rows with the same company name and the same
  // mobile number (or, for rows without one, the same telephone) count as
  // one, and the most recently stored (the last in stored order) is kept.
  // Phones are compared in E.164 form where the phone library reads a valid
  // number, else as written (blanks at the ends ignored). The kept rows come
  // out in their stored order.
  bool unique = false;
  // Only rows with a valid mainland mobile (StandardizePhones(r).mobile not
  // empty); applied before unique.
  bool mobileOnly = false;
  // Only what is new: rows that no export remembered in log with the same
  // filters (ExportFilterKey) held; applied before unique. Needs log.
  bool onlyNew = false;
  // When no row is written (none passed, or a card file took none): no
  // file at all, the target left as it was, nothing remembered; the
  // result is ok with 0 records and no files. Off: such an export writes
  // a file of the title row only.
  bool noEmptyFile = false;
  // Where this export is remembered (when, the filters, the file, the rows
  // written) once its file is in place; null: not remembered.
  ExportLog* log = nullptr;
  // The remembered time: ms since the Unix epoch; 0: now.
  std::int64_t now = 0;
  // Set by another thread to end the export between two records (Ctrl-C):
  // the file is abandoned, the target left as it was. Null: never.
  const std::atomic<bool>* stop = nullptr;
};

// The text under which an export's filters are remembered: the record
// filter, mobileOnly and unique (the format, encoding and phone style do not
// change which rows an export holds).
std::string ExportFilterKey(const StoreExportOptions& options);

struct StoreExportResult {
  // Ok when the file is written; NotFound for an unknown job; Failed when
  // the store could not be read (then nothing is written).
  Status read;
  // The file's outcome (records: rows written); not ok when the store
  // could not be read.
  ExportResult file;
  // The files written (several for a split export).
  std::vector<std::string> files;
  // Ok when the export was remembered or no log was given; otherwise why
  // not (the file is in place all the same).
  Status remembered;
  // Ended by options.stop: nothing written, read says so.
  bool interrupted = false;
  bool ok() const { return read.ok() && file.ok; }
};

StoreExportResult ExportStoredRecords(StoreReader& reader, const std::string& path,
                                      const StoreExportOptions& options);

// The key under which unique counts rows as one company (GBK bytes).
std::string CompanyKey(const ContactRecord& record);

}  // namespace nalvex
