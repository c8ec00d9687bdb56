// Opening an SQLite store only to read it, also where nothing may be
// written: a file or a folder the user cannot write, a read-only medium.
//
// A store in WAL mode is read through its shared-memory index, which the
// reader makes beside the file when it is missing; where it cannot be made,
// the file is opened as immutable instead (SQLite then reads the database
// file alone, without locks, taking it to be unchanging: what a log beside
// it holds that was never folded into the file is not seen).
//
// Where the file can be written the connection is opened read-write with
// query_only set: it reads alone, and being the last to close it folds the
// log into the file and removes the log and its index as a writer does,
// so that a store only read is left as a writer would leave it, without
// -wal and -shm files beside it.
#pragma once

#include <string>

struct sqlite3;

namespace nalvex {

// The connection (no mutex: the caller serialises), or nullptr
// with error saying why (UTF-8, without the path). Never creates the file.
sqlite3* OpenSqliteForReading(const std::string& path, std::string& error);

// The name SQLite is given for a plain file: a relative name that looks
// like a URI stays a plain file name.
std::string SqliteFileName(const std::string& path);

}  // namespace nalvex
