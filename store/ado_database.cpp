#include "store/ado_database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>

#include "core/gbk.h"
#include "platform/files.h"

namespace nalvex {

namespace {

constexpr const char* kColumns[] = {"CAMPANY", "REGTIME", "CAP", "ADDR",   "PERSON",
                                    "SEX",     "JOB",     "TEL", "MOBILE", "FAX"};

// Read-only in every flavour: write-protected file, file deleted or moved
// under the connection, WAL recovery by another process.
bool IsReadOnlyCode(int rc) { return (rc & 0xFF) == SQLITE_READONLY; }

// True when the connection's file was deleted or renamed since it was
// opened, or another file now stands at its name.
bool HasMoved(sqlite3* db) {
  int moved = 0;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

// True when db holds table data (a table, not a view) with the ten columns.
bool HasDataTable(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  bool isTable = false;
  if (sqlite3_prepare_v2(db, "SELECT type FROM main.sqlite_master WHERE name = 'data' COLLATE NOCASE", -1,
                         &st, nullptr) == SQLITE_OK) {
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* type = sqlite3_column_text(st, 0);
      isTable = type != nullptr && std::string_view(reinterpret_cast<const char*>(type)) == "table";
    }
  }
  sqlite3_finalize(st);
  if (!isTable) return false;

  std::string probe = "SELECT ";
  for (const char* column : kColumns) probe.append(column).append(", ");
  probe.resize(probe.size() - 2);
  probe += " FROM main.data";
  st = nullptr;
  bool ok = sqlite3_prepare_v2(db, probe.c_str(), -1, &st, nullptr) == SQLITE_OK;
  sqlite3_finalize(st);
  return ok;
}

// The name SQLite is given for a file: a relative name that looks like a URI
// is kept a plain file name.
std::string FileNameForSqlite(const std::string& path) {
  if (path.rfind("file:", 0) == 0) return "./" + path;
  return path;
}

bool OnlyBlanksOrSemicolons(const char* p) {
  for (; p != nullptr && *p != '\0'; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
  }
  return true;
}

}  // namespace

CADODatabase::CADODatabase() = default;

CADODatabase::~CADODatabase() { Close(); }

sqlite3* CADODatabase::OpenConnection() const {
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(FileNameForSqlite(path).c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(std::min<std::int64_t>(busyTimeout.count(), INT_MAX)));
  if (!HasDataTable(db)) {
    sqlite3_close(db);
    return nullptr;
  }
  // Readers in other programs never block an insert, and an insert does not
  // wait for the disk. Either may fail on a write-protected file; the
  // connection then works in the file's own mode and inserts fail.
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  return db;
}

bool CADODatabase::Open(const std::string& path_) {
  if (connection != nullptr) Close();
  path = path_;
  try {
    connection = OpenConnection();
  } catch (...) {
    connection = nullptr;
  }
  return connection != nullptr;
}

bool CADODatabase::Reopen() {
  sqlite3_close(connection);
  connection = nullptr;
  reopenPending = true;
  connection = OpenConnection();
  if (connection == nullptr) {
    return false;
  }
  reopenPending = false;
  return sqlite3_db_readonly(connection, "main") == 0;
}

int CADODatabase::Run(const std::string& statement, const std::vector<DbValue>& values) {
  if (statement.size() > INT_MAX) return SQLITE_TOOBIG;
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(connection, statement.data(), static_cast<int>(statement.size()), &st, &tail);
  if (rc != SQLITE_OK || st == nullptr) {
    sqlite3_finalize(st);
    return rc != SQLITE_OK ? rc : SQLITE_MISUSE;
  }
  // One statement only: text after it would otherwise be dropped unseen.
  std::string rest(tail, statement.data() + statement.size() - tail);
  if (!OnlyBlanksOrSemicolons(rest.c_str()) ||
      sqlite3_bind_parameter_count(st) != static_cast<int>(values.size())) {
    sqlite3_finalize(st);
    return SQLITE_MISUSE;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    if (const auto* text = std::get_if<std::string>(&values[i])) {
      const std::string utf8 = gbk::GbkToUtf8(*text);
      rc = sqlite3_bind_text64(st, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_int(st, index, std::get<std::int32_t>(values[i]));
    }
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      return rc;
    }
  }
  do {
    rc = sqlite3_step(st);
  } while (rc == SQLITE_ROW);
  sqlite3_finalize(st);
  return rc;
}

int CADODatabase::Execute(const std::string& statement, const std::vector<DbValue>& values,
                          std::string* error) {
  lastCode = -1;
  auto fail = [error](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return 0;
  };
  if (connection == nullptr && !reopenPending) return fail("the store is not open");
  try {
    // A store deleted or replaced under the connection would take the row
    // into a file that no longer has a name: let go of it and open what is
    // at the path now. Leaving WAL mode first folds the write-ahead log into
    // the old file and removes it with its index; closed as it is, the
    // connection would leave both under the store's name, where a new store
    // would read them as its own.
    if (connection != nullptr && HasMoved(connection)) {
      sqlite3_exec(connection, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
      sqlite3_close(connection);
      connection = nullptr;
      reopenPending = true;
    }
    if (connection == nullptr) {
      connection = OpenConnection();
      if (connection == nullptr) return fail("no store can be opened at " + path);
      reopenPending = false;
    }
    int rc = Run(statement, values);
    if (IsReadOnlyCode(rc) && Reopen()) rc = Run(statement, values);
    lastCode = rc;
    if (rc == SQLITE_DONE) return 1;
    if (connection == nullptr) return fail("no store can be opened at " + path);
    // Misuse is this side's own refusal (several statements, a value count
    // that does not match); SQLite's message would not say so.
    if (rc == SQLITE_MISUSE) return fail("statement refused before it ran");
    return fail(sqlite3_errstr(rc) + std::string(": ") + sqlite3_errmsg(connection));
  } catch (...) {
    return fail("out of memory");
  }
}

int CADODatabase::ProbeWrite(std::string* error) {
  lastCode = -1;
  auto fail = [error](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return 0;
  };
  if (connection == nullptr) {
    connection = OpenConnection();
    if (connection == nullptr) return fail("no store can be opened at " + path);
    reopenPending = false;
  }
  // A file opened read-write but write-protected comes back read-only.
  if (sqlite3_db_readonly(connection, "main") == 1) {
    lastCode = SQLITE_READONLY;
    return fail("the file is read-only");
  }
  int rc = sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  lastCode = rc;
  if (rc != SQLITE_OK) {
    std::string why = sqlite3_errstr(rc) + std::string(": ") + sqlite3_errmsg(connection);
    sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    return fail(std::move(why));
  }
  // The journal mode may not have taken at open (a folder that refused the
  // write-ahead log then still refuses it): a store not in WAL mode needs
  // its rollback journal beside it, which the lock alone does not show.
  sqlite3_stmt* st = nullptr;
  std::string mode;
  if (sqlite3_prepare_v2(connection, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    if (text != nullptr) mode = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(st);
  sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  if (mode != "wal" && access((path + "-journal").c_str(), F_OK) != 0) {
    const std::string folder =
        path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    if (access(folder.c_str(), W_OK) != 0) {
      lastCode = SQLITE_CANTOPEN;
      return fail("the folder of the store cannot be written");
    }
  }
  lastCode = SQLITE_DONE;
  return 1;
}

void CADODatabase::Close() {
  reopenPending = false;
  if (connection == nullptr) return;
  sqlite3_close(connection);
  connection = nullptr;
}

void CADODatabase::SetBusyTimeout(std::chrono::milliseconds timeout) {
  busyTimeout = timeout;
  if (connection != nullptr) {
    sqlite3_busy_timeout(connection, static_cast<int>(std::min<std::int64_t>(busyTimeout.count(), INT_MAX)));
  }
}

SqliteStore::Opened SqliteStore::Open(const std::string& path) {
  Opened out;
  std::unique_ptr<SqliteStore> store(new SqliteStore);
  if (!store->database.Open(path)) {
    out.error = OpenError::NotAStore;
    out.message = "无法打开数据库 " + path + "：它不是可读写的 Nalvex 数据库（需要 data 表）。";
    return out;
  }
  out.store = std::move(store);
  return out;
}

bool SqliteStore::CheckWritable(std::string* message) {
  std::string reason;
  if (database.ProbeWrite(&reason) == 1) return true;
  // Held by another program: writable, and the search's writes wait for it.
  if ((database.LastCode() & 0xFF) == SQLITE_BUSY) return true;
  if (message != nullptr)
    *message = "数据库 " + database.Path() + " 无法写入（" + reason + "），搜索没有开始。";
  return false;
}

int CreateStore(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return 0;
  if (platform::InfoOf(path).exists) return 0;

  // Built under a temporary name beside the target and moved into place only
  // when complete, never over a file that appeared meanwhile.
  const platform::TempFile made = platform::CreateTempFileBeside(path, "nalvex-store");
  if (made.fd < 0) return 0;
  close(made.fd);
  const std::string& temp = made.path;

  bool built = false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(FileNameForSqlite(temp).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    built = sqlite3_exec(db, StoreSchemaSql(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  built = sqlite3_close(db) == SQLITE_OK && built;

  bool placed = false;
  if (built) {
    placed = platform::MoveWithoutReplacing(temp, path) == 0;
  }
  if (!placed) platform::RemoveFile(temp);
  return placed ? 1 : 0;
}

}  // namespace nalvex
