// Temp folders and a second SQLite connection for the store tests.
#pragma once

#include <sqlite3.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace nalvex::testing {

// Another program's connection to a store: opened read-write (creating the
// file when asked), closed on destruction.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path, bool create = false) {
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~OtherConnection() { sqlite3_close(db_); }
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;

  bool Ok() const { return db_ != nullptr; }
  // Runs sql; true on success.
  bool Exec(const std::string& sql) {
    return db_ != nullptr && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // The first column of the first row of query as text ("" when none).
  std::string Text(const std::string& query) {
    std::string out;
    sqlite3_stmt* st = nullptr;
    if (db_ != nullptr && sqlite3_prepare_v2(db_, query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      if (text != nullptr) out.assign(reinterpret_cast<const char*>(text), sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace nalvex::testing
