// nalvex-cli export: the records of a store written to a file.
//
//   nalvex-cli export [--db FILE | --store URL] --out FILE [--job NAME] [--keyword K]
//                     [--since YYYY-MM-DD] [--unique] [--mobile-only]
//                     [--phones as-is|e164] [--encoding gbk|utf-8-bom] [--new] [--split-rows N]
//                     [--changed-since YYYY-MM-DD] [--gone-since YYYY-MM-DD] [--last-run]
//
// --changed-since keeps the records a refresh (cli/refresh_command.h) found
// changed from that day on, with their current values; a workbook fills
// the cells of the fields that changed. --gone-since keeps those whose
// company a refresh found gone from that day on (and no later refresh
// found again), with their last values. --last-run (with --job) keeps the
// companies first stored by the job's last run (since it was made, or since
// `resume NAME --again`); with --changed-since, those of either: what is new
// and what changed (store/store_reader.h).
// The store's records are only read, never written. Each export is
// remembered in the store (store/export_log.h), so that --new leaves out
// what an earlier export with the same filters held; a store that cannot
// be written still exports, with a warning (with --new: exit 1, the file in
// place). Without --db or --store the store is the data folder's data.mdb
// (never created here: a missing store cannot be exported). --store takes a
// postgresql:// URL or a file path. The format follows --out's extension
// (.csv, .txt, .xlsx, .vcf: export/export_formats.h); the encoding applies
// to CSV and text (a workbook and a card file are always UTF-8).
// --split-rows N writes files of at most N records each (list-001.xlsx,
// list-002.xlsx, ...). A text longer than a workbook cell holds (32,767
// characters) is cut there, and each such cell is said on stderr: the
// file, its row and record, the column and the length (exit code 0: the
// file is what the format can hold).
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

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nalvex::cli {

struct ExportArgs {
  std::string db, store, out, job, keyword, since, changedSince, goneSince;
  std::string phones = "as-is";
  std::string encoding = "gbk";
  bool unique = false;
  bool mobileOnly = false;
  bool onlyNew = false;
  bool lastRun = false;
  std::int64_t splitRows = 0;
};

// Adds the export subcommand to app, filling args when parsed.
CLI::App* AddExportCommand(CLI::App& app, ExportArgs& args);

// Runs the export; the exit code. stop, set by another thread (Ctrl-C),
// ends it between two records with nothing written (exit 1).
int RunExport(const ExportArgs& args, const std::atomic<bool>* stop = nullptr);

// Local midnight of a day written YYYY-MM-DD, in ms since the Unix epoch;
// nullopt when text is not such a day (2026-02-30 is not).
std::optional<std::int64_t> ParseDay(const std::string& text);
// A day as ParseDay takes it, or a local moment of it:
// YYYY-MM-DDTHH:MM[:SS[.mmm]] (what a scheduled run passes to
// --changed-since: the moment its last export began).
std::optional<std::int64_t> ParseMoment(const std::string& text);

}  // namespace nalvex::cli
