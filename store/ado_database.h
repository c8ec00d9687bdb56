// The record store: one SQLite connection to data.mdb, kept for the life of
// the process in the process-wide database slot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "scrape/records.h"

struct sqlite3;

namespace nalvex {

// A value bound to a statement placeholder: GBK text or a 32-bit integer.
using DbValue = std::variant<std::string, std::int32_t>;

class CADODatabase {
 public:
  CADODatabase();
  virtual ~CADODatabase();
  CADODatabase(const CADODatabase&) = delete;
  CADODatabase& operator=(const CADODatabase&) = delete;

  // Opens the database named by connectionString (closing it first when
  // open). True only on plain success.
  bool Open();
  // Runs one statement that returns no rows, with values bound in order.
  // 1 on success, 0 on any failure; the connection stays usable.
  // Called from one thread at a time (the detail harvester).
  int Execute(const std::string& statement, const std::vector<DbValue>& values);
  // Closes the connection when it is open.
  void Close();
  bool IsOpen() const { return connection != nullptr; }

  std::string connectionString;

 private:
  sqlite3* connection = nullptr;
};

// The process-wide cell that owns the open database, or holds null.
using DatabaseSlot = std::unique_ptr<CADODatabase>;
DatabaseSlot& ProcessDatabaseSlot();

// Builds the connection string from path and password and opens the
// database into slot. 1 when slot holds an open database afterwards
// (also when it already held one), 0 when it is empty afterwards.
int OpenDatabase(DatabaseSlot& slot, const std::string& path, const std::string& password);

// Stores record as one new row of table data. 1 when stored, 0 otherwise
// (no database in the slot, or the row was rejected).
int InsertContact(DatabaseSlot* slot, const ContactRecord& record);

}  // namespace nalvex
