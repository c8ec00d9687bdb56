// Where harvested records go: the interface the engine stores through.
//
// The SQLite store (data.mdb, the default) and the PostgreSQL store (a team's
// shared store) both implement it.
#pragma once

#include <chrono>
#include <string>

#include "core/records.h"

namespace nalvex {

// How long an insert waits for another program's lock on the store before
// it fails (every store, and every reader the program opens on one).
inline constexpr std::chrono::milliseconds kStoreBusyTimeout{5000};

// What the store said about one record.
struct StoreResult {
  bool stored = false;
  std::string reason;  // UTF-8; empty when stored, else why the store refused the row
};

class RecordStore {
 public:
  virtual ~RecordStore() = default;
  // Stores record as one new row of table data. Safe to call from any
  // thread. stored is true only when the row is durably in the store.
  virtual StoreResult Insert(const ContactRecord& record) = 0;
  // Where the store is, for messages: a file path, or a URL without its
  // password (UTF-8).
  virtual std::string Location() const = 0;
};

}  // namespace nalvex
