#include "store/store_identity.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>

#include <vector>

#include "store/store_result.h"

namespace nalvex {

namespace {

// One short-lived connection of its own: it never shares the run's cache,
// so what it reads is what the file (and its log) hold now.
class Connection {
 public:
  // Read and write, never create: a file that went is not made anew.
  // wait: whether a statement waits for another program's lock.
  explicit Connection(const std::string& path, bool wait = true) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    rc_ = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc_ == SQLITE_OK && wait) sqlite3_busy_timeout(db_, static_cast<int>(kStoreBusyTimeout.count()));
  }
  ~Connection() { sqlite3_close(db_); }
  bool ok() const { return rc_ == SQLITE_OK; }
  std::string Error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc_); }
  bool Exec(const char* sql) {
    return (rc_ = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)) == SQLITE_OK;
  }
  // The rows of sql (one text bound), each row's columns as integers;
  // false on any error.
  bool Query(const char* sql, const std::string& bound, std::vector<std::vector<long long>>& rows) {
    sqlite3_stmt* st = nullptr;
    rc_ = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    if (rc_ != SQLITE_OK) return false;
    if (!bound.empty()) sqlite3_bind_text(st, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
    while ((rc_ = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<long long> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) row.push_back(sqlite3_column_int64(st, i));
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    if (rc_ == SQLITE_DONE) rc_ = SQLITE_OK;
    return rc_ == SQLITE_OK;
  }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_OK;
};

std::string NewToken() {
  std::random_device random;
  char text[33];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
  return text;
}

// Folds the log into the file; true when every frame reached it. wait:
// for readers of an older snapshot to finish (up to the busy time-out);
// without waiting, such a reader leaves the frames after its snapshot, the
// mark's among them, in the log, where a file written over still reads
// whole.
bool Fold(Connection& c, bool wait) {
  std::vector<std::vector<long long>> rows;
  if (!c.Query(wait ? "PRAGMA wal_checkpoint(FULL)" : "PRAGMA wal_checkpoint(PASSIVE)", "", rows) ||
      rows.size() != 1 || rows[0].size() != 3)
    return false;
  return rows[0][0] == 0 && rows[0][1] == rows[0][2];
}

}  // namespace

StoreIdentity::StoreIdentity(StoreIdentity&&) noexcept = default;
StoreIdentity& StoreIdentity::operator=(StoreIdentity&&) noexcept = default;
StoreIdentity::~StoreIdentity() = default;

Result<StoreIdentity> StoreIdentity::Mark(const std::string& path) {
  Result<StoreIdentity> out;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return {Status::Error(StatusCode::Failed, "无法读取数据库文件：" + path), {}};
  Connection c(path);
  const std::string token = NewToken();
  // The mark's table holds nothing else and is written once per run, so
  // its page stays as folded until the run takes its mark out.
  const std::string insert =
      "INSERT INTO store_marks (token, made) VALUES ('" + token + "', strftime('%s','now'))";
  if (!c.ok() ||
      !c.Exec("CREATE TABLE IF NOT EXISTS store_marks (token TEXT PRIMARY KEY, made INTEGER NOT NULL)") ||
      !c.Exec(insert.c_str()))
    return {Status::Error(StatusCode::Failed,
                          "无法在数据库文件中写入本次运行的标记：" + path + "（" + c.Error() + "）"),
            {}};
  out.value.path_ = path;
  out.value.token_ = token;
  out.value.device_ = st.st_dev;
  out.value.inode_ = st.st_ino;
  out.value.marked_ = true;
  out.value.folded_ = Fold(c, true);
  return out;
}

Status StoreIdentity::Check() {
  if (!marked_ || moved_) return Status::Ok();
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
    moved_ = true;
    return Status::Ok();
  }
  Connection c(path_);
  std::vector<std::vector<long long>> rows;
  if (!c.ok() || !c.Query("SELECT count(*) FROM store_marks WHERE token = ?", token_, rows) ||
      rows.size() != 1)
    return Status::Error(StatusCode::Failed,
                         "数据库文件 " + path_ + " 已损坏或在运行中被改写（" + c.Error() + "）");
  if (rows[0][0] != 1)
    return Status::Error(
        StatusCode::Failed,
        "数据库文件 " + path_ + " 在运行中被另一个文件的内容覆盖（已不是本次运行打开的文件）");
  // A mark still only in the log says nothing of the file: fold it in as
  // soon as no reader holds it back.
  if (!folded_) folded_ = Fold(c, false);
  return Status::Ok();
}

void StoreIdentity::Remove() {
  if (!marked_ || moved_) return;
  // Never waits: a run that ends (Ctrl-C included) while another program
  // holds the write lock leaves its mark behind rather than wait for it.
  Connection c(path_, false);
  if (c.ok()) {
    const std::string remove = "DELETE FROM store_marks WHERE token = '" + token_ + "'";
    (void)c.Exec(remove.c_str());  // a mark left behind is one small row, harmless
  }
  marked_ = false;
}

}  // namespace nalvex
