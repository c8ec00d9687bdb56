// Opening the store a program's jobs run in, the window's and nalvex-cli's
// one way: a file (data.mdb, SQLite) or a team's PostgreSQL URL, and what
// went wrong in words that tell a server out of reach from a password that
// is missing or refused, so that nobody is asked for a password while the
// server is down.
//
// Nothing is created here (see store/open_store.h). Plain functions on the
// caller's thread.
#pragma once

#include <memory>
#include <string>

#include "store/ado_database.h"
#include "store/job_store.h"
#include "store/open_store.h"

namespace nalvex {

// Why a store could not be opened.
enum class StoreProblem {
  None,
  BadName,        // a URL that does not parse, a file that is not there
  Unreachable,    // no server answers at the address (down, port closed, no such host, time-out)
  NeedsPassword,  // the server wants a password and none was given
  LoginRefused,   // the server refused the user or password given
  NotPrepared,    // no tables of ours (made by init-db, or the window's "准备数据库")
  Other,          // anything else (rights, a file that is not a store, GBK missing)
};

// The store of a program's jobs.
struct JobsStore {
  std::unique_ptr<JobStore> jobs;
  // A file store's own connection, for its checks before a search
  // (CheckWritable); null for a team store.
  std::unique_ptr<SqliteStore> file;
  bool team = false;
  std::string location;  // the path, or the URL without a password
  StoreProblem problem = StoreProblem::None;
  std::string message;  // UTF-8, for the user; empty on success

  bool ok() const { return problem == StoreProblem::None; }
};

// Opens the store called name (a path or a URL) for running jobs.
JobsStore OpenStoreOfJobs(const std::string& name, const StoreOpenOptions& options = {});

// What a refusal of OpenJobStore/OpenStore means (None when it opened).
StoreProblem ProblemOf(const OpenedStore& opened);

// True when a password may help: the server answered and wants one, or
// refused the one given.
inline bool PasswordMayHelp(StoreProblem p) {
  return p == StoreProblem::NeedsPassword || p == StoreProblem::LoginRefused;
}

}  // namespace nalvex
