// nalvex-cli refresh: revisits the contact pages of companies the store
// holds and keeps what each shows now (store/job_store.h, "Refreshes").
//
//   nalvex-cli refresh NAME | --all [--seen-before YYYY-MM-DD]
//                      [--db FILE | --store FILE-OR-URL] [--search-base URL] [--company-host HOST]
//                      [--pacing adaptive|normal|none] [--max-rate N] [--hours H-H]
//                      [--max-seconds S] [--quiet] [--on-block wait|stop]
//
// A refresh is a job of the store (its name is said first: "刷新：NAME"),
// run by the engine as `resume` runs a job: paced, stopped by Ctrl-C,
// resumed by the same command after any stop or a kill (the unfinished
// refresh of the same companies goes on; none is made twice), and shared
// by every harvester that runs it against one PostgreSQL store. It
// harvests the directory the refreshed job keeps, unless the command line
// names another.
//
// Its summary counts the companies: unchanged, changed, gone (the contact
// page not there, or without the company's data), failed (the page could
// not be read: never counted as gone) and not done. Exit codes as resume's
// (cli/exit_codes.h): 0 every company refreshed; 5 some failed or are not
// done; 2 bad input (no such job, bad date, nothing to refresh); 1 the
// store; 3 the directory could not be reached.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace nalvex::cli {

struct RefreshArgs {
  std::string job;  // NAME; empty with --all
  bool all = false;
  std::string seenBefore;  // YYYY-MM-DD; empty: every company
  std::string db, store, searchBase, companyHost, pacing, onBlock = "wait";
  double maxRate = 0;
  std::string hours;
  double maxSeconds = 0;
  bool quiet = false;
};

// The name a refresh job is made with: "刷新-WHAT-YYYYMMDD-HHMMSS" (local
// time of now, ms since the Unix epoch), WHAT the job's name or "全部"
// (with -2, -3... when a refresh made in the same second holds it).
std::string RefreshJobName(const std::string& what, long long nowMs);

// Runs the refresh; the exit code. Ctrl-C and the system's stop end it as
// they end a harvest (the refresh stays resumable).
int RunRefresh(const RefreshArgs& args);

}  // namespace nalvex::cli
