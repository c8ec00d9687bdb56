// Opening a harvest's store from its name: a file path (data.mdb, SQLite)
// or a URL postgresql://USER@HOST[:PORT]/DB (a team's shared store). Either
// way the caller gets the JobStore it harvests through (records are stored
// with their entries' outcomes, see store/job_store.h).
//
// Nothing is created here: a missing file, a server out of reach, wrong
// credentials or a database without the tables are refused with a message
// (UTF-8, never holding a password). Tables are made only by init-db
// (CreateStore, CreatePgStore).
//
// Losing the PostgreSQL server while harvesting. With an outage object the
// store's calls wait for the server without a time limit, pausing with
// back-off (100 ms doubling up to 5 s); the outage object tells the
// progress display that the store is out of reach and when it is back, and
// StoreOutage::GiveUp (a stop) ends every wait at once with the store's
// error. The engine's workers are simply blocked in the store call meanwhile,
// so fetching pauses; a call that finally succeeds has done its whole
// transaction exactly once (see store/pg_job_store.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "store/export_log.h"
#include "store/job_store.h"
#include "store/store_result.h"
#include "store/store_reader.h"

namespace nalvex {

// The state of a store's connection as the harvester's display shows it.
// Thread-safe: the store's calls report on worker threads, the display
// reads on its own, a stop gives up from any thread.
class StoreOutage {
 public:
  // Called with true when the server is found out of reach (not again for
  // each pause) and with false when it is back; on the calling store
  // thread, with the store's lock held (it must not call the store). Set it
  // before the store is used.
  void SetObserver(std::function<void(bool unreachable)> observer) { observer_ = std::move(observer); }

  // A store call found the server out of reach and pauses (reason: UTF-8).
  void Waiting(const std::string& reason);
  // A call that had paused went through: the server is back.
  void Back();
  // Ends every wait now and from now on (the harvest is stopping): the
  // waiting calls fail with the store's error.
  void GiveUp();

  // True from a Waiting until the next Back.
  bool Unreachable() const { return unreachable_.load(); }
  bool GivingUp() const { return givingUp_.load(); }
  // How many times the server was lost and found again.
  std::int64_t Recoveries() const { return recoveries_.load(); }
  // The last reason given to Waiting.
  std::string Reason() const;

 private:
  std::atomic<bool> unreachable_{false};
  std::atomic<bool> givingUp_{false};
  std::atomic<std::int64_t> recoveries_{0};
  mutable std::mutex mutex_;
  std::string reason_;  // mutex_
  std::function<void(bool)> observer_;
};

// The line a progress display shows while the store is out of reach.
inline constexpr const char* kStoreUnreachableText = "数据库暂时无法连接，正在重试……";

enum class StoreKind { Sqlite, Postgres };

enum class StoreOpenFailure {
  None,
  BadInput,  // not a store name that can be used (a URL that does not parse, a file that is not there)
  Failed,  // the store is there but cannot be used (server out of reach, credentials, no tables, not a store)
};

struct StoreOpenOptions {
  // How long a claim holds without renewal (JobStoreOptions::lease).
  std::chrono::milliseconds lease{120000};
  // PostgreSQL: when set, every store call waits for a lost server without
  // a time limit, reporting here, until outage->GiveUp(). When null, a call
  // waits at most 30 s and then fails. SQLite: outage->GiveUp() also ends a
  // wait for another program's write lock at once (the step fails, nothing
  // written), so that a stop is never held by a locked store.
  std::shared_ptr<StoreOutage> outage;
  // Only to read (listing jobs): a file is opened read-only, also on a
  // read-only medium (see store/sqlite_read_only.h), and nothing is added
  // to it. Writes then fail.
  bool readOnly = false;
};

struct OpenedStore {
  StoreKind kind = StoreKind::Sqlite;
  std::unique_ptr<JobStore> jobs;
  std::string location;  // the path, or the URL without a password
  StoreOpenFailure failure = StoreOpenFailure::None;
  std::string message;  // UTF-8, for the user; empty on success

  bool ok() const { return failure == StoreOpenFailure::None; }
};

// True when name is a PostgreSQL URL rather than a file path.
bool IsStoreUrl(std::string_view name);

// Opens the existing store called name (a path or a URL). Connects once,
// without waiting for a server that is out of reach.
OpenedStore OpenStore(const std::string& name, const StoreOpenOptions& options = {});

// Opens only the job store (for listing jobs), with the same refusals.
OpenedStore OpenJobStore(const std::string& name, const StoreOpenOptions& options = {});

// A store opened for an export: its reader, with the same refusals as
// OpenStore (a file that is not there and a URL that does not parse are
// BadInput); a file is opened read-only, also on a read-only medium.
struct OpenedReader {
  std::unique_ptr<StoreReader> reader;
  StoreOpenFailure failure = StoreOpenFailure::None;
  std::string message;  // UTF-8, for the user; empty on success

  bool ok() const { return failure == StoreOpenFailure::None; }
};
OpenedReader OpenStoreReader(const std::string& name);

// The export log of the store called name (a path or a URL), see
// store/export_log.h.
Result<std::unique_ptr<ExportLog>> OpenExportLog(const std::string& name);

// The name as a user is shown it: the path, or the URL without its
// password ("postgresql://…" for a URL that does not parse).
std::string StoreLocation(const std::string& name);

// Makes the new, empty store called name (init-db): a file, never over
// one that is there and only in a folder that is; or, for a URL, the
// tables of its database (CreatePgStoreAt). ok: message is the line that
// says what was made; else message says why not, and badInput tells a name
// that cannot be used (exit 2) from a failure (exit 1). UTF-8.
struct CreatedStore {
  bool ok = false;
  bool badInput = false;
  std::string message;
};
CreatedStore CreateStoreNamed(const std::string& name);

// Creates every table of a new PostgreSQL store at url (init-db), in one
// transaction; refused when the database holds a table data already.
// Returns "" on success, else the message; *badInput tells a name that is
// not a usable URL (exit 2) from a failure (exit 1).
std::string CreatePgStoreAt(const std::string& url, bool* badInput);

}  // namespace nalvex
