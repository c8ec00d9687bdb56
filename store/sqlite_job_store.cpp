#include "store/sqlite_job_store.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "core/gbk.h"
#include "store/ado_database.h"
#include "store/job_store_common.h"
#include "store/job_store_sql.h"
#include "store/record_columns.h"
#include "store/sqlite_read_only.h"

namespace nalvex {

namespace {

// A failed SQLite call inside a step; caught at the step's boundary and
// turned into its Status, never thrown out of the store.
struct DbError {
  // May be an extended result code, since Open turns those on; tests against a primary code mask
  // it with 0xFF first.
  int rc;
  std::string message;
};

// The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xFF is 5, SQLITE_BUSY. Comparing the whole code would miss such cases and their retry.
bool IsBusyCode(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// The busy handler of a store with SqliteJobStoreOptions::giveUp: waits in
// sleeps of 10 ms up to the busy time-out, and not at all once giveUp says so.
int OnBusy(void* arg, int count) {
  const auto* options = static_cast<const SqliteJobStoreOptions*>(arg);
  constexpr int kStepMs = 10;
  if (options->giveUp && options->giveUp()) return 0;
  // SQLite passes how often it has already called the handler for this lock, so count times 10 ms
  // is roughly the time waited: a time-out of 5000 ms ends at count 500. Returning 0 makes the
  // call fail as busy, returning 1 makes SQLite try again.
  if (static_cast<std::int64_t>(count) * kStepMs >= options->busyTimeout.count()) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  return 1;
}

}  // namespace

// A prepared statement from the cache, reset and unbound when it goes out
// of scope so that the next use starts clean.
class Stmt {
 public:
  // Borrows a statement that stays owned by the cache. Two live objects made from the same SQL
  // text would share one cursor and one set of values, so a Stmt has to go out of scope before the
  // same text is prepared again.
  Stmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  ~Stmt() {
    // Reset reports the error of the last step once more; it is ignored because Step has already
    // thrown it. A statement left without a reset would keep its read open.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  // A copy would reset the shared statement a second time, perhaps in the middle of another read.
  // Prepare can still return a Stmt by value, because C++17 builds it directly in the caller's
  // place.
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(std::int64_t v) {
    Check(sqlite3_bind_int64(st_, ++index_, v));
    return *this;
  }
  Stmt& Bind(std::string_view text) {
    Check(sqlite3_bind_text64(st_, ++index_, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
  }
  Stmt& Bind(const char* text) { return Bind(std::string_view(text)); }
  Stmt& Bind(const std::string& text) { return Bind(std::string_view(text)); }
  Stmt& BindNull() {
    Check(sqlite3_bind_null(st_, ++index_));
    return *this;
  }
  // True with a row to read, false when done; throws on failure.
  bool Step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError{rc, sqlite3_errmsg(db_)};
  }
  void Run() {
    while (Step()) {
    }
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
  int Columns() const { return sqlite3_column_count(st_); }
  bool ReadOnly() const { return sqlite3_stmt_readonly(st_) != 0; }
  bool IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  std::string Text(int col) const {
    const unsigned char* p = sqlite3_column_text(st_, col);
    return p == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, col));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw DbError{rc, sqlite3_errmsg(db_)};
  }
  sqlite3* db_;
  sqlite3_stmt* st_;
  int index_ = 0;
};

class SqliteJobStore::Impl {
 public:
  // Takes over the open connection and closes it in the destructor. The methods of Impl lock
  // nothing: they rely on the mutex held by the method of SqliteJobStore that calls them.
  Impl(std::string path, SqliteJobStoreOptions options, sqlite3* db)
      : path_(std::move(path)), options_(std::move(options)), db_(db), host_(HostName()) {}
  ~Impl() {
    // The statements must go before the connection: sqlite3_close refuses to close one that still
    // has unfinalized statements.
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  std::int64_t Now() const {
    // A clock in the options replaces the system's, and leases, activity times and stored times
    // all follow it. Times are milliseconds since 1970.
    if (options_.clock) return options_.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t LeaseEnd() const { return Now() + options_.lease.count(); }

  Stmt Prepare(const char* sql) {
    // The cache compares the address of the text, not its characters. Callers therefore pass
    // string literals or strings that live as long as the program; the address of a short-lived
    // string could later hold other SQL and bring back the wrong statement.
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      sqlite3_stmt* st = nullptr;
      // The persistent flag tells SQLite that the statement will be kept for long, so that it
      // takes its memory from the general heap rather than from the small pool for short-lived
      // ones.
      const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        throw DbError{rc, sqlite3_errmsg(db_)};
      }
      it = cache_.emplace(sql, st).first;
    }
    return Stmt(db_, it->second);
  }

  void Exec(const char* sql) {
    char* message = nullptr;
    // Runs a text of one or many statements without the cache, which suits BEGIN, COMMIT and the
    // schema. The message is copied into the error before SQLite's buffer is freed.
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      DbError error{rc, message != nullptr ? message : sqlite3_errmsg(db_)};
      sqlite3_free(message);
      throw error;
    }
  }

  Status ToStatus(const DbError& e) const {
    const int primary = e.rc & 0xFF;
    if (IsBusyCode(e.rc)) return Status::Error(StatusCode::Busy, "数据库被其他程序占用，等待超时：" + path_);
    // A unique key a step's row breaks: what it would make is there already.
    if (e.rc == SQLITE_CONSTRAINT_UNIQUE) return Status::Error(StatusCode::Exists, e.message);
    if (primary == SQLITE_READONLY || primary == SQLITE_PERM)
      return Status::Error(StatusCode::ReadOnly, "数据库文件不可写：" + path_);
    if (primary == SQLITE_FULL)
      return Status::Error(StatusCode::Failed, "磁盘已满，无法写入数据库：" + path_);
    return Status::Error(StatusCode::Failed, "数据库出错（" + path_ + "）：" + e.message);
  }

  // Runs body in one transaction (IMMEDIATE for writes, so two writers never
  // deadlock on an upgrade), committing when it returns Ok and rolling back
  // otherwise. A busy store is retried from the start with growing pauses.
  template <typename Body>
  Status Transaction(bool write, const char* step, Body&& body) {
    // A store moved away, deleted or replaced under the connection would
    // take the step into a file the user no longer has at the path.
    if (write && HasMoved()) {
      // Once: the write-ahead log (named after the path) is folded into the
      // open file, which thus holds every step committed, and emptied, so
      // that a store put back at the path never reads those steps as its
      // own. (Leaving WAL mode is refused for a moved file and would break
      // reading it.)
      if (!movedSeen_) {
        movedSeen_ = true;
        sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
      }
      return Status::Error(StatusCode::Failed, "数据库文件 " + path_ + " 已被移走或替换");
    }
    // The first attempt is number 0, so the body runs at most busyRetries + 1 times. Because it
    // can run more than once, it has to set its results afresh each time and must have no effect
    // outside the database that a rollback would not undo.
    for (int attempt = 0;; ++attempt) {
      try {
        Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
        // A body that returns an error undoes its own writes with it. To keep some writes despite
        // a failure, as CompleteEntries does, it must return Ok and pass the failure out another
        // way.
        Status s = body();
        if (!s.ok()) {
          Rollback();
          return s;
        }
        // Called with the writes made but not yet committed, and just for steps that have a name;
        // claims, releases and renewals pass none.
        if (step != nullptr && options_.beforeCommit) options_.beforeCommit(step);
        Exec("COMMIT");
        return Status::Ok();
      } catch (const DbError& e) {
        Rollback();
        if (IsBusyCode(e.rc) && attempt < options_.busyRetries && !(options_.giveUp && options_.giveUp())) {
          // The pauses double from 50 ms: 50, 100, 200 and so on, on top of the time the busy
          // handler has already waited. Once giveUp says so there is no further attempt and the
          // caller gets Busy.
          std::this_thread::sleep_for(std::chrono::milliseconds(50) * (1 << attempt));
          continue;
        }
        return ToStatus(e);
      } catch (const std::exception& e) {
        // Covers failures that do not come from SQLite, such as running out of memory or an error
        // in a callback, so that the transaction is never left open behind the caller's back.
        Rollback();
        return Status::Error(StatusCode::Failed, std::string("数据库操作失败：") + e.what());
      }
    }
  }
  template <typename Body>
  Status Write(const char* step, Body&& body) {
    return Transaction(true, step, std::forward<Body>(body));
  }
  template <typename Body>
  Status Read(Body&& body) {
    // A plain BEGIN takes its snapshot at the first read and keeps it, so several queries in one
    // body agree with each other.
    return Transaction(false, nullptr, std::forward<Body>(body));
  }

  // The busy handler's options moved here with the store: point it at them.
  void KeepBusyHandler() {
    // SQLite keeps the bare pointer, so it must point at the copy in Impl, which lives as long as
    // the connection. The cast drops const just to fit SQLite's signature; OnBusy does not change
    // the options.
    if (options_.giveUp) sqlite3_busy_handler(db_, &OnBusy, const_cast<SqliteJobStoreOptions*>(&options_));
  }

  // True when the path no longer names the file the connection has open
  // (SQLite compares the inode at the path with the open file's).
  bool HasMoved() {
    int moved = 0;
    return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
  }

  void Rollback() {
    // SQLite rolls back by itself after some errors, and BEGIN may have failed before a
    // transaction existed. Autocommit is off only inside a transaction, so the test avoids a
    // ROLLBACK with nothing to undo.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  // Whether owner's process may still be running. Only an owner on this
  // host can be checked; any other is taken as alive (its lease decides).
  bool Alive(const std::string& owner) const {
    return OwnerMayBeAlive(owner, host_);
  }
  // A unit can be taken when it has no owner, when its lease is over, or when its owner's process
  // is known to be gone. A lease that ends exactly now is over. The owner's process is looked up
  // last, and only if the first two tests leave the matter open.
  bool Free(const Stmt& row, int ownerCol, int untilCol, std::int64_t now) const {
    if (row.IsNull(ownerCol)) return true;
    if (row.Int(untilCol) <= now) return true;
    return !Alive(row.Text(ownerCol));
  }

  bool JobExists(std::int64_t id) {
    Stmt st = Prepare("SELECT 1 FROM jobs WHERE id = ?");
    st.Bind(id);
    return st.Step();
  }
  // Marks the job active now. Written at most once a second, so that a
  // record's transaction does not rewrite the jobs table every time.
  void Touch(std::int64_t jobId) {
    const std::int64_t now = Now();
    Prepare("UPDATE jobs SET last_activity = ? WHERE id = ? AND last_activity <= ?")
        .Bind(now)
        .Bind(jobId)
        .Bind(now - 1000)
        .Run();
  }

  // The shared reports' statements ($1... as SQLite's ?1...), prepared once
  // each: the rewritten texts are kept, so their addresses key the cache.
  sql::Rows Query(const char* text, const std::vector<sql::Param>& params) {
    auto it = rewritten_.find(text);
    if (it == rewritten_.end()) {
      std::string own(text);
      for (std::size_t i = 0; i + 1 < own.size(); ++i)
        if (own[i] == '$' && own[i + 1] >= '0' && own[i + 1] <= '9') own[i] = '?';
      it = rewritten_.emplace(text, std::move(own)).first;
    }
    Stmt st = Prepare(it->second.c_str());
    for (const sql::Param& v : params) {
      if (const auto* n = std::get_if<std::int64_t>(&v)) {
        st.Bind(*n);
      } else if (const auto* t = std::get_if<std::string>(&v)) {
        st.Bind(*t);
      } else {
        st.BindNull();
      }
    }
    sql::Rows out;
    while (st.Step()) {
      auto& row = out.cells.emplace_back();
      for (int c = 0; c < st.Columns(); ++c)
        row.push_back(st.IsNull(c) ? std::nullopt : std::optional<std::string>(st.Text(c)));
    }
    if (!st.ReadOnly()) out.affected = sqlite3_changes(db_);
    return out;
  }
  sql::Reader Reader() {
    return [this](const char* text, const std::vector<sql::Param>& params) { return Query(text, params); };
  }

  // Crawl units --------------------------------------------------------------
  struct SearchRow {
    std::int32_t seq;
    SearchRequest search;
    bool read;
    bool free;
  };
  struct RefRow {
    std::int32_t refSeq;
    std::string refinement;
    bool hasCount;
    std::int64_t pageCount;
    std::int64_t nextPage;
    bool free;
  };

  Status ClaimCrawl(std::int64_t jobId, const std::string& owner, CrawlClaim& claim) {
    claim = CrawlClaim{};
    if (!JobExists(jobId)) return NoSuchJob(path_, jobId);
    const std::int64_t now = Now();
    const std::int64_t until = now + options_.lease.count();
    bool unfinished = false;
    // The searches still to walk are read a few at a time, in order, through
    // their index: a claim reads the searches in hand, never the whole job.
    constexpr int kChunk = 16;
    std::int64_t after = -1;
    for (bool more = true; more;) {
      std::vector<SearchRow> searches;
      {
        Stmt st = Prepare(
            "SELECT seq, keyword, province, city, refinements_read, lease_owner, lease_until "
            "FROM job_searches INDEXED BY job_searches_unfinished "
            "WHERE job_id = ? AND finished = 0 AND seq > ? ORDER BY seq LIMIT ?");
        st.Bind(jobId).Bind(after).Bind(std::int64_t{kChunk});
        while (st.Step()) {
          searches.push_back(SearchRow{static_cast<std::int32_t>(st.Int(0)),
                                       SearchRequest{ToGbk(st.Text(1)), ToGbk(st.Text(2)), ToGbk(st.Text(3))},
                                       st.Int(4) != 0, Free(st, 5, 6, now)});
        }
      }
      more = searches.size() == kChunk;
      for (const SearchRow& s : searches) {
        after = s.seq;
        CrawlUnit unit;
        unit.jobId = jobId;
        unit.searchSeq = s.seq;
        unit.search = s.search;
        if (!s.read) {
          unfinished = true;
          if (!s.free) continue;
          Prepare("UPDATE job_searches SET lease_owner = ?, lease_until = ? WHERE job_id = ? AND seq = ?")
              .Bind(owner)
              .Bind(until)
              .Bind(jobId)
              .Bind(s.seq)
              .Run();
          unit.step = CrawlStep::Refinements;
          claim = CrawlClaim{ClaimState::Claimed, std::move(unit)};
          return Status::Ok();
        }
        std::vector<RefRow> refs;
        {
          Stmt st = Prepare(
              "SELECT ref_seq, refinement, page_count, next_page, lease_owner, lease_until "
              "FROM job_refinements WHERE job_id = ? AND search_seq = ? ORDER BY ref_seq");
          st.Bind(jobId).Bind(s.seq);
          while (st.Step()) {
            refs.push_back(RefRow{static_cast<std::int32_t>(st.Int(0)), ToGbk(st.Text(1)), !st.IsNull(2),
                                  st.Int(2), st.Int(3), Free(st, 4, 5, now)});
          }
        }
        bool complete = true;
        for (const RefRow& r : refs) {
          unit.refSeq = r.refSeq;
          unit.refinement = r.refinement;
          if (!r.hasCount) {
            complete = false;
            if (!r.free) continue;
            Prepare(
                "UPDATE job_refinements SET lease_owner = ?, lease_until = ? "
                "WHERE job_id = ? AND search_seq = ? AND ref_seq = ?")
                .Bind(owner)
                .Bind(until)
                .Bind(jobId)
                .Bind(s.seq)
                .Bind(r.refSeq)
                .Run();
            unit.step = CrawlStep::PageCount;
            claim = CrawlClaim{ClaimState::Claimed, std::move(unit)};
            return Status::Ok();
          }
          unit.step = CrawlStep::Page;
          unit.pageCount = r.pageCount;
          // A page given back or left by a dead owner goes before new pages.
          std::int64_t reclaim = 0;
          {
            Stmt st = Prepare(
                "SELECT page, lease_owner, lease_until FROM job_pages INDEXED BY job_pages_claimed "
                "WHERE job_id = ? AND search_seq = ? AND ref_seq = ? AND state = 'claimed' ORDER BY page");
            st.Bind(jobId).Bind(s.seq).Bind(r.refSeq);
            while (st.Step()) {
              complete = false;
              if (Free(st, 1, 2, now)) {
                reclaim = st.Int(0);
                break;
              }
            }
          }
          if (reclaim > 0) {
            Prepare(
                "UPDATE job_pages SET lease_owner = ?, lease_until = ? "
                "WHERE job_id = ? AND search_seq = ? AND ref_seq = ? AND page = ?")
                .Bind(owner)
                .Bind(until)
                .Bind(jobId)
                .Bind(s.seq)
                .Bind(r.refSeq)
                .Bind(reclaim)
                .Run();
            unit.page = reclaim;
            claim = CrawlClaim{ClaimState::Claimed, std::move(unit)};
            return Status::Ok();
          }
          if (r.nextPage <= r.pageCount) {
            // The page row is made only now, so a huge page count costs nothing.
            Prepare(
                "INSERT INTO job_pages (job_id, search_seq, ref_seq, page, state, lease_owner, lease_until) "
                "VALUES (?, ?, ?, ?, 'claimed', ?, ?)")
                .Bind(jobId)
                .Bind(s.seq)
                .Bind(r.refSeq)
                .Bind(r.nextPage)
                .Bind(owner)
                .Bind(until)
                .Run();
            Prepare(
                "UPDATE job_refinements SET next_page = next_page + 1 "
                "WHERE job_id = ? AND search_seq = ? AND ref_seq = ?")
                .Bind(jobId)
                .Bind(s.seq)
                .Bind(r.refSeq)
                .Run();
            unit.page = r.nextPage;
            claim = CrawlClaim{ClaimState::Claimed, std::move(unit)};
            return Status::Ok();
          }
        }
        if (complete) {
          Prepare("UPDATE job_searches SET finished = 1 WHERE job_id = ? AND seq = ?")
              .Bind(jobId)
              .Bind(s.seq)
              .Run();
        } else {
          unfinished = true;
        }
      }
    }
    claim.state = unfinished ? ClaimState::Wait : ClaimState::Done;
    return Status::Ok();
  }

  // Entries -----------------------------------------------------------------
  // Where a run of claims in one transaction has got to: every entry up to
  // `after` is claimed, held or done, so the next claim looks only beyond
  // it; `held` says whether any of them is held (by anyone, the claimer
  // too).
  struct ClaimCursor {
    std::int64_t after = 0;
    bool held = false;
    std::optional<bool> skipKnown;  // the job's, once read
  };

  Status ClaimEntry(std::int64_t jobId, const std::string& owner, EntryClaim& claim) {
    ClaimCursor cursor;
    return ClaimEntry(jobId, owner, claim, cursor);
  }
  Status ClaimEntry(std::int64_t jobId, const std::string& owner, EntryClaim& claim, ClaimCursor& cursor) {
    claim = EntryClaim{};
    if (!cursor.skipKnown) {
      Stmt st = Prepare("SELECT skip_known FROM jobs WHERE id = ?");
      st.Bind(jobId);
      if (!st.Step()) return NoSuchJob(path_, jobId);
      cursor.skipKnown = st.Int(0) != 0;
    }
    const bool skipKnown = *cursor.skipKnown;
    const std::int64_t now = Now();
    // The entry in the current row of st (search_seq, company, kind,
    // contact_url, capital, reg_time from column `first` on).
    EntryUnit unit;
    std::string urlUtf8;
    auto load = [&](const Stmt& st, int first, std::int64_t id) {
      unit = EntryUnit{};
      unit.id = id;
      unit.jobId = jobId;
      unit.searchSeq = static_cast<std::int32_t>(st.Int(first));
      unit.entry.company = ToGbk(st.Text(first + 1));
      unit.entry.kind = static_cast<std::int32_t>(st.Int(first + 2));
      urlUtf8 = st.Text(first + 3);
      unit.entry.contactUrl = ToGbk(urlUtf8);
      unit.entry.capital = ToGbk(st.Text(first + 4));
      unit.entry.regTime = ToGbk(st.Text(first + 5));
    };
    for (;;) {
      // The lowest free id: the first queued entry, or a claimed one whose
      // lease ran out or whose owner is gone, whichever comes first.
      std::int64_t candidate = 0;
      bool loaded = false;
      {
        Stmt st = Prepare(
            "SELECT id, search_seq, company, kind, contact_url, capital, reg_time FROM job_entries "
            "WHERE job_id = ? AND state = 'queued' AND id > ? ORDER BY id LIMIT 1");
        st.Bind(jobId).Bind(cursor.after);
        if (st.Step()) {
          candidate = st.Int(0);
          load(st, 1, candidate);
          loaded = true;
        }
      }
      {
        Stmt st = Prepare(
            "SELECT id, lease_owner, lease_until FROM job_entries WHERE job_id = ? AND state = 'claimed' "
            "AND id > ? ORDER BY id");
        st.Bind(jobId).Bind(cursor.after);
        while (st.Step()) {
          if (candidate != 0 && st.Int(0) > candidate) break;
          // The caller's own claims (those it fetches now, or whose outcome
          // it is writing) are held, without asking whether it is alive.
          if (!st.IsNull(1) && st.Text(1) == owner && st.Int(2) > now) {
            cursor.held = true;
            continue;
          }
          if (Free(st, 1, 2, now)) {
            candidate = st.Int(0);
            loaded = false;
            break;
          }
          cursor.held = true;
        }
      }
      const bool othersHold = cursor.held;
      if (candidate == 0) {
        bool crawling = false;
        {
          Stmt st = Prepare(
              "SELECT 1 FROM job_searches INDEXED BY job_searches_unfinished "
              "WHERE job_id = ? AND finished = 0 LIMIT 1");
          st.Bind(jobId);
          crawling = st.Step();
        }
        if (crawling || othersHold) {
          claim.state = ClaimState::Wait;
        } else {
          Prepare("UPDATE jobs SET state = 'finished' WHERE id = ? AND state <> 'finished'")
              .Bind(jobId)
              .Run();
          claim.state = ClaimState::Done;
        }
        return Status::Ok();
      }
      if (!loaded) {
        Stmt st = Prepare(
            "SELECT search_seq, company, kind, contact_url, capital, reg_time FROM job_entries WHERE id = ?");
        st.Bind(candidate);
        if (!st.Step()) throw DbError{SQLITE_INTERNAL, "entry vanished"};
        load(st, 0, candidate);
      }
      const char* skipAs = nullptr;
      {
        Stmt st = Prepare("SELECT 1 FROM data_links WHERE job_id = ? AND contact_url = ?");
        st.Bind(jobId).Bind(urlUtf8);
        if (st.Step()) skipAs = "duplicate";
      }
      if (skipAs == nullptr && skipKnown) {
        Stmt st = Prepare("SELECT 1 FROM data_links WHERE contact_url = ? LIMIT 1");
        st.Bind(urlUtf8);
        if (st.Step()) skipAs = "known";
      }
      if (skipAs != nullptr) {
        Prepare("UPDATE job_entries SET state = ?, lease_owner = NULL, lease_until = NULL WHERE id = ?")
            .Bind(skipAs)
            .Bind(candidate)
            .Run();
        ++(skipAs[0] == 'd' ? claim.skippedDuplicate : claim.skippedKnown);
        cursor.after = candidate;
        continue;
      }
      {
        Stmt st = Prepare(
            "SELECT 1 FROM job_entries INDEXED BY job_entries_failed "
            "WHERE job_id = ? AND contact_url = ? AND state = 'failed' LIMIT 1");
        st.Bind(jobId).Bind(urlUtf8);
        unit.failedBefore = st.Step();
      }
      Prepare("UPDATE job_entries SET state = 'claimed', lease_owner = ?, lease_until = ? WHERE id = ?")
          .Bind(owner)
          .Bind(now + options_.lease.count())
          .Bind(candidate)
          .Run();
      claim.state = ClaimState::Claimed;
      claim.unit = std::move(unit);
      cursor.after = candidate;
      cursor.held = true;
      return Status::Ok();
    }
  }

  const std::string path_;
  const SqliteJobStoreOptions options_;
  sqlite3* const db_;
  const std::string host_;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;  // keyed by the literal's address
  std::unordered_map<const char*, std::string> rewritten_;  // Query's texts, by the literal's address
  bool movedSeen_ = false;                                // the file was found moved away (its log folded in)
  bool noJobTables_ = false;                              // opened read-only, a store from before jobs
};

namespace {

// Open cuts the schema text from this line to its end. The marker has to match the schema
// character for character, line breaks included, or opening a store for writing fails.
constexpr const char* kJobSchemaMarker = "\n-- Durable jobs\n";

// Columns added to the job tables after they were first made: a store that
// lacks them gets them when it is opened (SQLite cannot add a column only
// when missing).
struct AddedColumn {
  const char* table;
  const char* column;
  const char* declaration;
};
constexpr AddedColumn kAddedColumns[] = {
    {"jobs", "search_base", "TEXT"},
    {"jobs", "company_host", "TEXT"},
    {"jobs", "pacing", "TEXT"},
    {"job_searches", "fetch_result", "INTEGER"},
    {"job_searches", "retries", "INTEGER NOT NULL DEFAULT 0"},
    {"job_pages", "fetch_result", "INTEGER"},
    {"job_pages", "retries", "INTEGER NOT NULL DEFAULT 0"},
    {"job_entries", "retries", "INTEGER NOT NULL DEFAULT 0"},
    {"paces", "last_block_s", "INTEGER NOT NULL DEFAULT 0"},
    {"jobs", "refresh_scope", "TEXT"},
    {"job_entries", "data_id", "INTEGER"},
    {"jobs", "run_started", "INTEGER"},
};

// The columns of table (names as SQLite gives them).
std::set<std::string> ColumnsOf(sqlite3* db, const char* table) {
  std::set<std::string> out;
  sqlite3_stmt* st = nullptr;
  const std::string sql = std::string("PRAGMA table_info(") + table + ")";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    throw DbError{sqlite3_errcode(db), sqlite3_errmsg(db)};
  }
  while (sqlite3_step(st) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  return out;
}

}  // namespace

Result<std::unique_ptr<SqliteJobStore>> SqliteJobStore::Open(const std::string& path,
                                                             SqliteJobStoreOptions options) {
  using R = Result<std::unique_ptr<SqliteJobStore>>;
  if (path.empty() || path.find('\0') != std::string::npos)
    return R{Status::Error(StatusCode::Invalid, "数据库文件名无效。")};
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return R{Status::Error(StatusCode::NotFound, "数据库文件不存在：" + path)};
    return R{
        Status::Error(StatusCode::Failed, "无法访问数据库文件（" + path + "）：" + std::strerror(errno))};
  }

  sqlite3* db = nullptr;
  int rc = SQLITE_OK;
  if (options.readOnly) {
    std::string error;
    db = OpenSqliteForReading(path, error);
    if (db == nullptr) return R{Status::Error(StatusCode::Failed, "无法打开数据库（" + path + "）：" + error)};
  } else {
    // Serialised by the store's own mutex, so the connection needs none.
    rc = sqlite3_open_v2(SqliteFileName(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return R{Status::Error(StatusCode::Failed, "无法打开数据库（" + path + "）：" + message)};
  }
  sqlite3_extended_result_codes(db, 1);
  if (options.giveUp) {
    // The busy time-out in short sleeps, each after a look at giveUp.
    sqlite3_busy_handler(db, &OnBusy, &options);
  } else {
    sqlite3_busy_timeout(db, static_cast<int>(std::min<std::int64_t>(options.busyTimeout.count(), INT_MAX)));
  }
  {
    sqlite3_stmt* probe = nullptr;
    rc = sqlite3_prepare_v2(
        db, "SELECT CAMPANY, REGTIME, CAP, ADDR, PERSON, SEX, JOB, TEL, MOBILE, FAX FROM main.data", -1,
        &probe, nullptr);
    sqlite3_finalize(probe);
    if (rc != SQLITE_OK) {
      const bool busy = IsBusyCode(rc);
      const int primary = rc & 0xFF;
      const std::string why = sqlite3_errmsg(db);
      sqlite3_close(db);
      if (busy) return R{Status::Error(StatusCode::Busy, "数据库被其他程序占用，等待超时：" + path)};
      // A store in WAL mode cannot even be read where its index file cannot
      // be made (a folder that cannot be written): that is not a bad file.
      if (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_PERM)
        return R{Status::Error(StatusCode::ReadOnly, "数据库文件不可写（或它所在的文件夹不可写）：" + path + "（" + why + "）")};
      if (primary == SQLITE_IOERR || primary == SQLITE_NOMEM)
        return R{Status::Error(StatusCode::Failed, "无法读取数据库（" + path + "）：" + why)};
      return R{Status::Error(StatusCode::Invalid, "不是有效的数据库文件（缺少 data 表）：" + path)};
    }
  }
  if (options.readOnly) {
    sqlite3_stmt* probe = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'jobs'", -1,
                            &probe, nullptr);
    const bool withJobs = rc == SQLITE_OK && sqlite3_step(probe) == SQLITE_ROW && sqlite3_column_int64(probe, 0) == 1;
    sqlite3_finalize(probe);
    std::unique_ptr<SqliteJobStore> store(new SqliteJobStore(path, std::move(options), db));
    store->impl_->noJobTables_ = !withJobs;
    store->impl_->KeepBusyHandler();
    return R{Status::Ok(), std::move(store)};
  }
  // SQLite falls back to reading when the file cannot be written; a job
  // store that cannot record its steps is of no use, so say so now.
  if (sqlite3_db_readonly(db, "main") == 1) {
    sqlite3_close(db);
    return R{Status::Error(StatusCode::ReadOnly, "数据库文件不可写：" + path)};
  }
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);

  std::unique_ptr<SqliteJobStore> store(new SqliteJobStore(path, std::move(options), db));
  store->impl_->KeepBusyHandler();
  // The job tables, from the part of the store's schema that creates them
  // only when missing.
  const std::string_view schema = StoreSchemaSql();
  const std::size_t marker = schema.find(kJobSchemaMarker);
  if (marker == std::string_view::npos)
    return R{Status::Error(StatusCode::Failed, "程序内置的数据库结构不完整。")};
  const std::string jobTables(schema.substr(marker));
  Status s = store->impl_->Write(nullptr, [&] {
    store->impl_->Exec(jobTables.c_str());
    for (const AddedColumn& c : kAddedColumns)
      if (ColumnsOf(db, c.table).count(c.column) == 0)
        store->impl_->Exec(
            (std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " + c.declaration).c_str());
    // On an added column, so made after it: one unfinished refresh per
    // scope, whoever makes it (the others join it).
    store->impl_->Exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS jobs_one_open_refresh ON jobs (refresh_scope) WHERE state = "
        "'active'");
    return Status::Ok();
  });
  if (!s.ok()) return R{std::move(s)};
  return R{Status::Ok(), std::move(store)};
}

SqliteJobStore::SqliteJobStore(std::string path, SqliteJobStoreOptions options, sqlite3* db)
    : path_(path), impl_(std::make_unique<Impl>(std::move(path), std::move(options), db)) {}

// Defined here, where Impl is complete; the compiler needs its full definition to destroy the
// pointer to it.
SqliteJobStore::~SqliteJobStore() = default;

Result<CrawlClaim> SqliteJobStore::ClaimCrawlUnit(std::int64_t jobId, const std::string& owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  Result<CrawlClaim> out;
  // The claim is written straight into the result; ClaimCrawl empties it first, so a second run
  // after a busy error starts afresh.
  out.status = impl_->Write(nullptr, [&] { return impl_->ClaimCrawl(jobId, owner, out.value); });
  return out;
}

Result<EntryClaim> SqliteJobStore::ClaimEntry(std::int64_t jobId, const std::string& owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  Result<EntryClaim> out;
  out.status = impl_->Write(nullptr, [&] { return impl_->ClaimEntry(jobId, owner, out.value); });
  return out;
}

Status SqliteJobStore::StoreOne(const EntryUnit& unit, const ContactRecord& record, EntryStored& out) {
  out = EntryStored{};
  std::string url;
  {
    Stmt st = impl_->Prepare("SELECT contact_url FROM job_entries WHERE id = ? AND job_id = ?");
    st.Bind(unit.id).Bind(unit.jobId);
    if (!st.Step()) return Status::Error(StatusCode::Invalid, "任务中没有这个条目。");
    url = st.Text(0);
  }
  try {
    // Kept for the store's life: statements are cached by the text's address.
    static const std::string insert =
        "INSERT INTO data (" + RecordColumnList() + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    Stmt st = impl_->Prepare(insert.c_str());
    ForEachRecordField(
        record, [&](const std::string& text) { st.Bind(ToUtf8(text)); },
        [&](std::int32_t number) { st.Bind(std::int64_t{number}); });
    st.Run();
  } catch (const DbError& e) {
    if ((e.rc & 0xFF) != SQLITE_CONSTRAINT) throw;
    // The row breaks a check of table data (a value too long): the record
    // cannot be stored, ever, so the entry is done as failed.
    impl_
        ->Prepare(
            "UPDATE job_entries SET state = 'failed', fetch_result = NULL, lease_owner = NULL, "
            "lease_until = NULL WHERE id = ?")
        .Bind(unit.id)
        .Run();
    out = EntryStored{EntryOutcome::Refused, "数据库拒绝了这条记录：" + e.message};
    return Status::Ok();
  }
  const std::int64_t dataId = sqlite3_last_insert_rowid(impl_->db_);
  const std::int64_t now = impl_->Now();
  try {
    impl_->Prepare("INSERT INTO data_links (data_id, job_id, contact_url, stored_at) VALUES (?, ?, ?, ?)")
        .Bind(dataId)
        .Bind(unit.jobId)
        .Bind(url)
        .Bind(now)
        .Run();
  } catch (const DbError& e) {
    if ((e.rc & 0xFF) != SQLITE_CONSTRAINT) throw;
    // The job holds this company already: the row just inserted goes, and
    // the entry, if still waiting, counts as already harvested.
    impl_->Prepare("DELETE FROM data WHERE rowid = ?").Bind(dataId).Run();
    impl_
        ->Prepare(
            "UPDATE job_entries SET state = 'duplicate', lease_owner = NULL, lease_until = NULL "
            "WHERE id = ? AND state IN ('queued', 'claimed')")
        .Bind(unit.id)
        .Run();
    out = EntryStored{EntryOutcome::Duplicate, {}};
    return Status::Ok();
  }
  impl_
      ->Prepare(
          "UPDATE job_entries SET state = 'harvested', lease_owner = NULL, lease_until = NULL WHERE id = ?")
      .Bind(unit.id)
      .Run();
  return Status::Ok();
}

Status SqliteJobStore::FailOne(const EntryUnit& unit, const std::string& owner, std::int32_t fetchResult,
                               std::int32_t retries) {
  impl_
      ->Prepare(
          "UPDATE job_entries SET state = 'failed', fetch_result = ?, retries = retries + ?, lease_owner = NULL, "
          "lease_until = NULL "
          "WHERE id = ? AND job_id = ? AND state = 'claimed' AND lease_owner = ?")
      .Bind(fetchResult)
      .Bind(retries)
      .Bind(unit.id)
      .Bind(unit.jobId)
      .Bind(owner)
      .Run();
  if (sqlite3_changes(impl_->db_) != 1) return LostLease();
  return Status::Ok();
}

std::vector<Result<EntryStored>> SqliteJobStore::CompleteEntries(const std::vector<EntryStep>& steps,
                                                                 const std::string& owner) {
  if (auto refreshed = CompleteRefreshSteps(steps, owner)) return std::move(*refreshed);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Result<EntryStored>> out(steps.size());
  const Status status = impl_->Write("CompleteEntry", [&] {
    // The harvester's count and the jobs' last activity once for the lot.
    std::int64_t stored = 0;
    std::set<std::int64_t> jobIds;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      out[i] = Result<EntryStored>{};
      // A step's own failure (a lease lost, an entry gone) is its answer
      // alone; the others are written.
      out[i].status = steps[i].record ? StoreOne(steps[i].unit, *steps[i].record, out[i].value)
                                      : FailOne(steps[i].unit, owner, steps[i].fetchResult, steps[i].retries);
      if (!out[i].ok()) continue;
      jobIds.insert(steps[i].unit.jobId);
      if (steps[i].record && out[i].value.outcome == EntryOutcome::Stored) ++stored;
    }
    if (stored > 0)
      impl_->Prepare("UPDATE harvesters SET records = records + ?, last_seen = ? WHERE owner = ?")
          .Bind(stored)
          .Bind(impl_->Now())
          .Bind(owner)
          .Run();
    for (const std::int64_t jobId : jobIds) impl_->Touch(jobId);
    return Status::Ok();
  });
  if (!status.ok())
    for (Result<EntryStored>& r : out) r = Result<EntryStored>{status, {}};
  return out;
}

Result<std::vector<EntryClaim>> SqliteJobStore::ClaimEntries(std::int64_t jobId, const std::string& owner,
                                                              int most) {
  std::lock_guard<std::mutex> lock(mutex_);
  Result<std::vector<EntryClaim>> out;
  out.status = impl_->Write(nullptr, [&] {
    out.value.clear();
    // Made inside the body, so a second run starts from the first entry again; a cursor kept from
    // a run that was rolled back would skip entries that are free once more.
    Impl::ClaimCursor cursor;
    for (int i = 0; i < most; ++i) {
      EntryClaim claim;
      const Status claimed = impl_->ClaimEntry(jobId, owner, claim, cursor);
      if (!claimed.ok()) return claimed;
      const bool more = claim.state == ClaimState::Claimed;
      // The last element may be a Wait or Done that says why there are no more. With 3 free
      // entries and most at 5 the list holds three claims and one Wait, because the three just
      // claimed are held.
      out.value.push_back(std::move(claim));
      if (!more) break;
    }
    return Status::Ok();
  });
  // A failed commit undoes the claims, so none of them may reach the caller.
  if (!out.ok()) out.value.clear();
  return out;
}

Status SqliteJobStore::CheckIntegrity() {
  std::lock_guard<std::mutex> lock(mutex_);
  // quick_check reads every page of the file (not the indexes' contents):
  // a file cut short or written over in place fails it.
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(impl_->db_, "PRAGMA quick_check", -1, &st, nullptr);
  std::string first;
  bool whole = false;
  if (rc == SQLITE_OK) {
    // A sound file gives a single row saying ok; otherwise each row is a finding, of which the
    // first is kept. The loop can also end with an error code, so rc is tested again below.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      const std::string line = text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
      if (line == "ok") {
        whole = true;
      } else if (first.empty()) {
        first = line;
      }
    }
  }
  if (rc != SQLITE_DONE && first.empty()) first = sqlite3_errmsg(impl_->db_);
  sqlite3_finalize(st);
  // All three must hold: the row ok was seen, nothing else was reported, and the check ran to its
  // end.
  if (whole && first.empty() && rc == SQLITE_DONE) return Status::Ok();
  // The check's first findings, on one line.
  for (char& c : first)
    if (c == '\n') c = ' ';
  // Cut at the last space within the first 161 characters, so no word or multi-byte character is
  // split. If there is no space, rfind finds nothing and the text stays whole.
  if (first.size() > 160) first = first.substr(0, first.rfind(' ', 160)) + " …";
  return Status::Error(StatusCode::Failed, "数据库文件 " + path_ + " 已损坏：" + first);
}

Status SqliteJobStore::Run(Txn kind, const char* step, const Body& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  const sql::Reader read = impl_->Reader();
  const auto inner = [&] { return body(read); };
  return kind == Txn::Read || kind == Txn::ReadEach ? impl_->Read(inner) : impl_->Write(step, inner);
}

std::int64_t SqliteJobStore::Now() const { return impl_->Now(); }
std::int64_t SqliteJobStore::LeaseMs() const { return impl_->options_.lease.count(); }
bool SqliteJobStore::Alive(const std::string& owner) const { return impl_->Alive(owner); }
bool SqliteJobStore::HasJobTables() const { return !impl_->noJobTables_; }
bool SqliteJobStore::KeepsHistory(const sql::Reader& read) {
  // Made with the job tables' additions on every open for writing; a store
  // only read may be older.
  return read("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'record_changes'", {})
             .Int(0, 0) == 1;
}

}  // namespace nalvex
