// The SQLite store: data.mdb, opened by its file path.
//
// CADODatabase is the connection (open, execute, reopen); SqliteStore wraps
// one connection to check, before a search, that the store can take records.
// The records themselves are written through the job store
// (store/sqlite_job_store.h), which opens its own connection. The window and
// the command-line harvester each open their own; nothing is kept for the
// process. Tests and benchmarks insert single records through
// store/record_insert.h, which is not linked into the programs.
//
// data.mdb is an SQLite 3 file holding the table data (data/schema.sql).
// The program never creates the file or the table: a missing file, a file
// that is not a database or a store without the table fails the open.
// CreateStore is the one way to make a new store (the command-line
// harvester's init-db). The path is handed to SQLite as it is, so a path
// holding ';' or '=' opens like any other.
//
// Text. Every text the core hands over is GBK; the store holds UTF-8. Each
// text value is converted when it is bound. A byte sequence that is not valid
// GBK becomes U+FFFD (one per offending byte), so a scraped value with a
// stray byte is still stored, never refused for its encoding.
//
// Sharing. The store may be read by another program while a search runs:
// the connection works in WAL journal mode with synchronous NORMAL, so a
// reader never blocks a writer. A writer that holds the file longer than
// the busy time-out (kStoreBusyTimeout unless set otherwise) makes that
// statement fail as busy. A statement that finds the file read-only
// (write-protected, or deleted or replaced while the program ran) reopens
// the file and tries once more; while no store is at the path, statements
// fail, and once one is put back in place the next one goes into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/store_result.h"

struct sqlite3;

namespace nalvex {

// A value bound to a statement placeholder: GBK text or a 32-bit integer.
using DbValue = std::variant<std::string, std::int32_t>;

class CADODatabase {
 public:
  static constexpr std::chrono::milliseconds kDefaultBusyTimeout = kStoreBusyTimeout;

  CADODatabase();
  virtual ~CADODatabase();
  CADODatabase(const CADODatabase&) = delete;
  CADODatabase& operator=(const CADODatabase&) = delete;

  // Opens the store at path, the file's name as the file system spells it
  // (closing the connection first when open). True only on plain success:
  // path is an existing store with table data and its ten columns. The file
  // is never created.
  bool Open(const std::string& path);
  // Runs one statement that returns no rows, with values bound in order
  // (texts converted from GBK to UTF-8, never part of the statement text).
  // Rows a statement might return are stepped over unread. 1 on success, 0 on
  // any failure (no connection, bad statement, placeholder count different
  // from the number of values, constraint, busy, read-only); the connection
  // stays usable. The connection is serialized, so a call from another
  // thread than the opening one is safe. The programs themselves only open
  // and probe; the single-record inserts of tests and benchmarks
  // (store/record_insert.h) run here.
  // error, when given, receives SQLite's message for a failure (UTF-8).
  int Execute(const std::string& statement, const std::vector<DbValue>& values, std::string* error = nullptr);
  // Closes the connection when it is open.
  void Close();
  bool IsOpen() const { return connection != nullptr; }

  // How long a statement waits for another program's write lock before it
  // fails. Applies at once, and to later opens.
  void SetBusyTimeout(std::chrono::milliseconds timeout);

  // The path of the last Open (empty before).
  const std::string& Path() const { return path; }

  // The SQLite result code of the last Execute or ProbeWrite (extended
  // codes; SQLITE_DONE after success, -1 for a failure found before SQLite
  // ran, such as no connection).
  int LastCode() const { return lastCode; }

  // Whether the store can take a row now, without writing one: starts a
  // write transaction (BEGIN IMMEDIATE, which takes the write lock and makes
  // the write-ahead log) and rolls it back. 1 when it could; 0 with the
  // reason (UTF-8) when the file or its folder cannot be written, the file
  // is gone, or another program held the write lock past the busy time-out
  // (LastCode tells busy apart). A full file system is not found this way.
  int ProbeWrite(std::string* error = nullptr);

 private:
  // A new connection to path, checked and set up; null on any failure.
  sqlite3* OpenConnection() const;
  // After a read-only failure: closes the connection (so that nothing of a
  // file deleted or replaced meanwhile stays in use) and opens the file
  // again. True when the new connection can write.
  bool Reopen();
  // Prepares, binds and steps statement; the SQLite result code.
  int Run(const std::string& statement, const std::vector<DbValue>& values);

  std::string path;
  sqlite3* connection = nullptr;
  std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout;
  // A reopen found no usable file: the next Execute tries to open again.
  bool reopenPending = false;
  int lastCode = -1;
};

// An open store whose writability can be checked before a search. Used from
// one thread at a time.
class SqliteStore {
 public:
  enum class OpenError {
    None,
    NotAStore,  // missing, not a database, no table data, not readable/writable
  };
  struct Opened {
    std::unique_ptr<SqliteStore> store;  // null on failure
    OpenError error = OpenError::None;
    std::string message;  // UTF-8, names the path; empty on success
  };

  // Opens the existing store at path.
  static Opened Open(const std::string& path);

  // Where the store is, for messages: its file path.
  std::string Location() const { return database.Path(); }

  // The connection, for settings such as the busy time-out.
  CADODatabase& Database() { return database; }

  // Checked before a search starts: true when a row could be written now
  // (CADODatabase::ProbeWrite), or when another program merely holds the
  // write lock (the search's writes wait for it). Otherwise false and
  // message says, in UTF-8 and naming the path, why the store cannot take
  // records.
  bool CheckWritable(std::string* message);

 private:
  SqliteStore() = default;

  CADODatabase database;
};

// The statements that make an empty store (the text of data/schema.sql).
const char* StoreSchemaSql();

// Creates a new store at path from StoreSchemaSql(). Refuses (0) when
// anything exists at path already, and leaves nothing behind when it fails;
// 1 on success.
int CreateStore(const std::string& path);

}  // namespace nalvex
