// The record store: one SQLite connection to data.mdb, kept for the life of
// the process in the process-wide database slot.
//
// data.mdb is an SQLite 3 file holding the table data (data/schema.sql).
// The program never creates the file or the table: a missing file, a file
// that is not a database or a store without the table fails the open.
// CreateStore is the one way to make a new store (the command-line
// harvester's init-db).
//
// Text. Every text the core hands over is GBK; the store holds UTF-8. Each
// text value is converted when it is bound. A byte sequence that is not valid
// GBK becomes U+FFFD (one per offending byte), so a scraped value with a
// stray byte is still stored, never refused for its encoding.
//
// Sharing. The store may be read by another program while a search runs:
// the connection works in WAL journal mode with synchronous NORMAL, so a
// reader never blocks an insert. A writer that holds the file longer than
// the busy time-out (5 s unless set otherwise), or a file that cannot be
// written, makes that insert fail, and the next insert tries again. An insert
// that finds the file read-only (write-protected, or deleted or replaced
// while the program ran) reopens the file and tries once more; while no
// store is at the path, inserts fail, and once one is put back in place it
// receives the rows again.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/records.h"

struct sqlite3;

namespace nalvex {

// A value bound to a statement placeholder: GBK text or a 32-bit integer.
using DbValue = std::variant<std::string, std::int32_t>;

class CADODatabase {
 public:
  static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

  CADODatabase();
  virtual ~CADODatabase();
  CADODatabase(const CADODatabase&) = delete;
  CADODatabase& operator=(const CADODatabase&) = delete;

  // Opens the database named by connectionString (closing it first when
  // open). True only on plain success: the string names a "Data Source" that
  // is an existing store with table data and its ten columns, and carries no
  // database password (an SQLite file has none to check, so a non-empty one
  // is refused rather than ignored). The file is never created.
  bool Open();
  // Runs one statement that returns no rows, with values bound in order
  // (texts converted from GBK to UTF-8, never part of the statement text).
  // Rows a statement might return are stepped over unread. 1 on success, 0 on
  // any failure (no connection, bad statement, placeholder count different
  // from the number of values, constraint, busy, read-only); the connection
  // stays usable. The connection is serialized, so a call from another
  // thread than the opening one is safe; the program makes them from the
  // detail harvester only.
  int Execute(const std::string& statement, const std::vector<DbValue>& values);
  // Closes the connection when it is open.
  void Close();
  bool IsOpen() const { return connection != nullptr; }

  // How long an insert waits for another program's write lock before it
  // fails. Applies at once, and to later opens.
  void SetBusyTimeout(std::chrono::milliseconds timeout);

  std::string connectionString;

 private:
  // A new connection from connectionString, checked and set up; null on
  // any failure.
  sqlite3* OpenConnection() const;
  // After a read-only failure: closes the connection (so that nothing of a
  // file deleted or replaced meanwhile stays in use) and opens the file
  // again. True when the new connection can write.
  bool Reopen();
  // Prepares, binds and steps statement; the SQLite result code.
  int Run(const std::string& statement, const std::vector<DbValue>& values);

  sqlite3* connection = nullptr;
  std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout;
  // A reopen found no usable file: the next Execute tries to open again.
  bool reopenPending = false;
};

// The process-wide cell that owns the open database, or holds null.
using DatabaseSlot = std::unique_ptr<CADODatabase>;
DatabaseSlot& ProcessDatabaseSlot();

// Builds the connection string
//   "Provider=MSDataShape;Data Provider=Microsoft.Jet.OLEDB.4.0;Data Source="
//   + path + ";Jet OLEDB:Database Password=" + password
// and opens the database into slot. path is the file's name as the file
// system spells it. 1 when slot holds an open database afterwards (also when
// it already held one: that one is kept and nothing is opened), 0 when it is
// empty afterwards.
int OpenDatabase(DatabaseSlot& slot, const std::string& path, const std::string& password);
std::string BuildConnectionString(const std::string& path, const std::string& password);

// The "Key=Value;Key=Value" pairs of a connection string. Keys are trimmed
// of blanks and lower-cased ("data source"); values are kept as written,
// except that a value enclosed in double or single quotes loses them (a
// doubled quote inside stands for one). A segment without '=' belongs to the
// value before it, so an unquoted file name holding ';' survives. A repeated
// key keeps its last value.
std::map<std::string, std::string> ParseConnectionString(std::string_view text);

// Stores record as one new row of table data. 1 when stored, 0 otherwise
// (no slot or no database in it, or the row was rejected).
int InsertContact(DatabaseSlot* slot, const ContactRecord& record);

// The statements that make an empty store (the text of data/schema.sql).
const char* StoreSchemaSql();

// Creates a new store at path from StoreSchemaSql(). Refuses (0) when
// anything exists at path already, and leaves nothing behind when it fails;
// 1 on success.
int CreateStore(const std::string& path);

}  // namespace nalvex
