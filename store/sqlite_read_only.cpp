#include "store/sqlite_read_only.h"

#include <sqlite3.h>

#include <cstdio>

namespace nalvex {

namespace {

// A file: URI for path with the query given; '%', '?' and '#' escaped.
std::string UriFor(const std::string& path, const char* query) {
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      uri += hex;
    } else {
      uri += c;
    }
  }
  return uri + "?" + query;
}

// Opens name with flags (SQLITE_OPEN_READONLY unless given READWRITE) and
// reads the schema once (which is where a WAL store without its index
// fails); nullptr with error when either fails.
sqlite3* TryOpen(const std::string& name, int flags, std::string& error) {
  sqlite3* db = nullptr;
  if ((flags & SQLITE_OPEN_READWRITE) == 0) flags |= SQLITE_OPEN_READONLY;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // Opened to write only so that it can tidy up after itself (below): it
  // never changes what the file holds.
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_READWRITE) != 0)
    rc = sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return db;
  error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  sqlite3_close_v2(db);
  return nullptr;
}

}  // namespace

std::string SqliteFileName(const std::string& path) {
  if (path.rfind("file:", 0) == 0) return "./" + path;
  return path;
}

sqlite3* OpenSqliteForReading(const std::string& path, std::string& error) {
  // Where the file can be written, a connection that may write but does
  // not: the last connection to close then folds the log into the file and
  // removes the log and its index, as a writer's does, where a read-only
  // one leaves both beside a store that was only read.
  if (sqlite3* db = TryOpen(SqliteFileName(path), SQLITE_OPEN_READWRITE, error)) {
    if (sqlite3_db_readonly(db, "main") == 0) return db;
    sqlite3_close_v2(db);
  }
  if (sqlite3* db = TryOpen(SqliteFileName(path), 0, error)) return db;
  // The usual way failed: its log index cannot be made here, or the file
  // is not a database at all (then this fails the same way).
  std::string immutableError;
  if (sqlite3* db = TryOpen(UriFor(path, "immutable=1"), SQLITE_OPEN_URI, immutableError)) return db;
  return nullptr;
}

}  // namespace nalvex
