// nalvex-cli export: the records of a store written to a file.
//
//   nalvex-cli export [--db FILE | --store URL] --out FILE [--job NAME] [--keyword K]
//                     [--since YYYY-MM-DD] [--unique] [--mobile-only]
//                     [--phones as-is|e164] [--encoding gbk|utf-8-bom]
//
// The store is read only, never written; without --db or --store it is the
// data folder's data.mdb (never created here: a missing store cannot be
// exported). --store takes a postgresql:// URL or a file path. The format
// follows --out's extension (.csv, .txt, .xlsx); the encoding applies to
// CSV and text (a workbook is always UTF-8).
//
// --since counts from local midnight of that day, on the time each row was
// stored; rows stored outside a job have no time and are left out, as they
// are by --job and --keyword (see store/store_reader.h).
//
// Exit codes (cli/exit_codes.h): 0 written (the summary on stdout says how
// many records); 2 bad input (a store that is not there, unknown job, bad
// date, unknown extension, --out naming the store); 1 the store could not be
// read or the file not written (the target then stays as it was). A store
// on a read-only medium is read (see store/sqlite_read_only.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nalvex::cli {

struct ExportArgs {
  std::string db, store, out, job, keyword, since;
  std::string phones = "as-is";
  std::string encoding = "gbk";
  bool unique = false;
  bool mobileOnly = false;
};

// Adds the export subcommand to app, filling args when parsed.
CLI::App* AddExportCommand(CLI::App& app, ExportArgs& args);

// Runs the export; the exit code.
int RunExport(const ExportArgs& args);

// Local midnight of a day written YYYY-MM-DD, in ms since the Unix epoch;
// nullopt when text is not such a day (2026-02-30 is not).
std::optional<std::int64_t> ParseDay(const std::string& text);

}  // namespace nalvex::cli
