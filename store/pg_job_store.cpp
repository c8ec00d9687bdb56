#include "store/pg_job_store.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/gbk.h"
#include "store/job_store_common.h"
#include "store/job_store_sql.h"
#include "store/pg_store.h"
#include "store/record_columns.h"

namespace nalvex {

namespace {

// A failed statement inside a step; caught at the step's boundary and
// turned into its Status, never thrown out of the store.
struct PgFailure {
  pg::Error error;
};

// Runs statements on a connection, throwing PgFailure on failure.
//
// A BEGIN is held back and sent with the transaction's first statement in
// one pipeline, so that opening a transaction costs no round trip of its
// own; a transaction that sends nothing sends neither BEGIN nor its end.
class Q {
 public:
  // autocommit: BEGIN, COMMIT and ROLLBACK are not sent; each statement is
  // its own transaction.
  explicit Q(pg::Connection& conn, bool autocommit = false) : conn_(conn), autocommit_(autocommit) {}
  pg::Result operator()(std::string_view sql, std::initializer_list<pg::Param> params = {}) {
    pg::Error error;
    auto rows = Exec(sql, std::span<const pg::Param>(params.begin(), params.size()), &error);
    if (!rows) throw PgFailure{error};
    return std::move(*rows);
  }
  // As operator(), but a failure is returned, not thrown.
  std::optional<pg::Result> Try(std::string_view sql, std::initializer_list<pg::Param> params,
                                pg::Error* error) {
    return Exec(sql, std::span<const pg::Param>(params.begin(), params.size()), error);
  }
  pg::Result operator()(const pg::Statement& st) {
    pg::Error error;
    auto rows = Exec(st.sql, st.params, &error);
    if (!rows) throw PgFailure{error};
    return std::move(*rows);
  }
  std::optional<pg::Result> Try(const pg::Statement& st, pg::Error* error) { return Exec(st.sql, st.params, error); }
  void Run(std::string_view sql) {
    if (autocommit_ && (sql == "BEGIN" || sql == "COMMIT" || sql == "ROLLBACK")) return;
    if (sql == "BEGIN") {
      beginHeld_ = true;
      return;
    }
    if (beginHeld_ && (sql == "COMMIT" || sql == "ROLLBACK")) {
      beginHeld_ = false;
      return;
    }
    pg::Error error;
    if (beginHeld_) {
      if (!Exec(sql, {}, &error)) throw PgFailure{error};
      return;
    }
    if (!conn_.Run(sql, &error)) throw PgFailure{error};
  }
  bool Exists(std::string_view sql, std::initializer_list<pg::Param> params) {
    return (*this)(sql, params).Rows() > 0;
  }

 private:
  std::optional<pg::Result> Exec(std::string_view sql, std::span<const pg::Param> params, pg::Error* error) {
    if (!beginHeld_) return conn_.Exec(sql, params, error);
    beginHeld_ = false;
    const pg::Statement both[] = {{"BEGIN", {}}, {std::string(sql), {params.begin(), params.end()}}};
    std::vector<std::optional<pg::Result>> rows = conn_.Pipeline(both, error);
    if (error->Failed()) return std::nullopt;
    return std::move(rows[1]);
  }

  pg::Connection& conn_;
  const bool autocommit_;
  bool beginHeld_ = false;
};

// A data exception or a broken constraint of table data: the record can
// never be stored as it is (a NUL refused before sending has no state).
bool IsRefusal(const pg::Error& e) {
  return e.kind == pg::ErrorKind::kOther &&
         (e.sqlstate.empty() || e.sqlstate.starts_with("22") || e.sqlstate.starts_with("23"));
}

pg::Param Id(std::int64_t v) { return pg::Param(v); }

// Where the columns added to the job tables since they were first made
// begin in the schema.
constexpr std::string_view kAddedColumnsMarker = "-- Added columns";

// One harvested entry's record in one statement: first the link to the job
// under a data id taken from the table's sequence, so that a company the
// job holds already (the unique key on (job_id, contact_url)) stores no row
// at all; then the row, the entry's mark and the harvester's count. Answers
// whether the entry exists, its state before, and whether it was linked.
// %COLUMNS% and %VALUES% stand for the record's columns (StoreRecordSql).
constexpr const char* kStoreRecord =
    "WITH e AS (SELECT id, state, contact_url, nextval(pg_get_serial_sequence('data', 'id')) AS data_id"
    "  FROM job_entries WHERE id = $1 AND job_id = $2 FOR UPDATE),"
    " l AS (INSERT INTO data_links (data_id, job_id, contact_url, stored_at)"
    "  SELECT data_id, $2::bigint, contact_url, $13::bigint FROM e"
    "  ON CONFLICT (job_id, contact_url) DO NOTHING RETURNING data_id),"
    " d AS (INSERT INTO data (%COLUMNS%, id) OVERRIDING SYSTEM VALUE SELECT %VALUES%, data_id FROM l),"
    " u AS (UPDATE job_entries AS j SET lease_owner = NULL, lease_until = NULL,"
    "  state = CASE WHEN EXISTS (SELECT 1 FROM l) THEN 'harvested' ELSE 'duplicate' END"
    "  FROM e WHERE j.id = e.id AND (EXISTS (SELECT 1 FROM l) OR e.state IN ('queued', 'claimed'))),"
    " h AS (UPDATE harvesters SET records = records + 1, last_seen = $13::bigint"
    "  WHERE owner = $14 AND EXISTS (SELECT 1 FROM l))"
    " SELECT (SELECT count(*) FROM e), (SELECT state FROM e), (SELECT count(*) FROM l)";

// kStoreRecord with the record's columns and their values ($3...$12).
const std::string& StoreRecordSql() {
  static const std::string sql = [] {
    std::string values;
    for (std::size_t i = 0; i < kRecordColumns.size(); ++i)
      values += (i > 0 ? ", $" : "$") + std::to_string(3 + i) + (i == kRecordSexColumn ? "::integer" : "::text");
    std::string out = kStoreRecord;
    out.replace(out.find("%COLUMNS%"), 9, RecordColumnList());
    out.replace(out.find("%VALUES%"), 8, values);
    return out;
  }();
  return sql;
}

constexpr const char* kFailEntry =
    "UPDATE job_entries SET state = 'failed', fetch_result = $1, retries = retries + $5, lease_owner = NULL,"
    " lease_until = NULL WHERE id = $2 AND job_id = $3 AND state = 'claimed' AND lease_owner = $4";

// Up to $5 free entries of the job, lowest ids first (queued ones and
// claimed ones whose lease ran out; rows other claimants are taking are
// skipped), claimed in one statement. Those whose contact URL the job holds
// already are marked 'duplicate' on the way, and with skip_known those any
// job holds 'known'. One row each, in id order.
constexpr const char* kClaimEntries =
    "WITH q AS (SELECT id FROM job_entries WHERE job_id = $1 AND state = 'queued'"
    "  ORDER BY id LIMIT $5 FOR UPDATE SKIP LOCKED),"
    " x AS (SELECT id FROM job_entries WHERE job_id = $1 AND state = 'claimed'"
    "  AND (lease_owner IS NULL OR lease_until <= $4) ORDER BY id LIMIT $5 FOR UPDATE SKIP LOCKED),"
    " c AS (SELECT id FROM q UNION ALL SELECT id FROM x ORDER BY id LIMIT $5),"
    " v AS (SELECT e.id, e.search_seq, e.company, e.kind, e.contact_url, e.capital, e.reg_time,"
    "  CASE WHEN EXISTS (SELECT 1 FROM data_links l WHERE l.job_id = $1 AND l.contact_url = e.contact_url)"
    "   THEN 'duplicate'"
    "   WHEN (SELECT skip_known FROM jobs WHERE id = $1)"
    "    AND EXISTS (SELECT 1 FROM data_links l WHERE l.contact_url = e.contact_url) THEN 'known'"
    "   ELSE 'claimed' END AS verdict,"
    "  EXISTS (SELECT 1 FROM job_entries f WHERE f.job_id = $1 AND f.contact_url = e.contact_url"
    "   AND f.state = 'failed') AS failed_before"
    "  FROM job_entries e JOIN c ON c.id = e.id),"
    " u AS (UPDATE job_entries AS e SET state = v.verdict,"
    "  lease_owner = CASE WHEN v.verdict = 'claimed' THEN $2 END,"
    "  lease_until = CASE WHEN v.verdict = 'claimed' THEN $3::bigint END FROM v WHERE e.id = v.id)"
    " SELECT id, search_seq, company, kind, contact_url, capital, reg_time, verdict, failed_before"
    " FROM v ORDER BY id";

// Whether the job's crawl goes on, whether entries wait or are being
// harvested, and the owners on this host ($3: "host:") that hold units
// with a live lease, one per line; when neither goes on the job is marked
// finished in the same statement. No row: no such job.
constexpr const char* kEntryWaitState =
    "WITH s AS (SELECT EXISTS (SELECT 1 FROM job_searches WHERE job_id = $1 AND NOT finished) AS crawling,"
    "  EXISTS (SELECT 1 FROM job_entries WHERE job_id = $1 AND state IN ('queued', 'claimed')) AS pending"
    "  FROM jobs WHERE id = $1),"
    " f AS (UPDATE jobs SET state = 'finished' WHERE id = $1 AND state <> 'finished'"
    "  AND EXISTS (SELECT 1 FROM s WHERE NOT crawling AND NOT pending) RETURNING 1)"
    " SELECT crawling, pending, (SELECT count(*) FROM f),"
    "  (SELECT string_agg(DISTINCT o.lease_owner, E'\\n') FROM ("
    "   SELECT lease_owner, lease_until FROM job_searches WHERE job_id = $1 AND NOT finished"
    "    AND NOT refinements_read AND lease_owner IS NOT NULL"
    "   UNION ALL SELECT lease_owner, lease_until FROM job_refinements WHERE job_id = $1 AND lease_owner IS NOT NULL"
    "   UNION ALL SELECT lease_owner, lease_until FROM job_pages WHERE job_id = $1 AND state = 'claimed'"
    "    AND lease_owner IS NOT NULL"
    "   UNION ALL SELECT lease_owner, lease_until FROM job_entries WHERE job_id = $1 AND state = 'claimed'"
    "    AND lease_owner IS NOT NULL) AS o"
    "   WHERE o.lease_until > $2::bigint AND left(o.lease_owner, length($3::text)) = $3::text)"
    " FROM s";

// A store made before the claims' indexes gets them when a harvester opens
// it (each made once, quickly while the job tables are small). Without the
// right to make them (not the tables' owner) the claims work as before,
// only slower on a long job.
void AddClaimIndexes(pg::Connection& conn, const std::string& missing) {
  static constexpr std::pair<const char*, const char*> kIndexes[] = {
      {"job_searches_unfinished",
       "CREATE INDEX IF NOT EXISTS job_searches_unfinished ON job_searches (job_id, seq) WHERE NOT finished"},
      {"job_pages_claimed",
       "CREATE INDEX IF NOT EXISTS job_pages_claimed ON job_pages (job_id, search_seq, ref_seq, page)"
       " WHERE state = 'claimed'"},
  };
  for (const auto& [name, sql] : kIndexes) {
    if (missing.find(name) == std::string::npos) continue;
    pg::Error error;
    conn.Run(sql, &error);
  }
}

}  // namespace

class PgJobStore::Impl {
 public:
  Impl(std::unique_ptr<pg::Session> first, PgJobStoreOptions options, std::int64_t serverMs,
       std::chrono::steady_clock::time_point serverMsAt)
      : url_(first->GetUrl()),
        options_(std::move(options)),
        host_(HostName()),
        serverMs_(serverMs),
        serverMsAt_(serverMsAt) {
    idle_.push_back(std::move(first));
  }

  std::string Location() const { return pg::Location(url_); }

  // The server's clock: read once when the store was opened and carried on
  // by this machine's steady clock, so no statement is spent on it.
  std::int64_t Now() const {
    if (options_.clock) return options_.clock();
    return serverMs_ + std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - serverMsAt_)
                           .count();
  }
  std::int64_t Now(Q&) const { return Now(); }

  // Runs work on a session of this call's own: an idle one of the store's,
  // or a new one. Calls from several threads (the crawler, the harvester,
  // its writer, a progress line) so never wait for each other's round trips.
  pg::Error OnSession(const std::function<pg::Error(pg::Connection&)>& work) {
    std::unique_ptr<pg::Session> session;
    {
      std::lock_guard lock(poolMutex_);
      if (!idle_.empty()) {
        session = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (session == nullptr) session = std::make_unique<pg::Session>(url_, options_.connect, options_.retry);
    const pg::Error error = session->Run(work);
    std::lock_guard lock(poolMutex_);
    idle_.push_back(std::move(session));
    return error;
  }
  int BackendPid() {
    std::lock_guard lock(poolMutex_);
    if (idle_.empty() || idle_.back()->Current() == nullptr) return 0;
    return idle_.back()->Current()->BackendPid();
  }

  static bool Retried(const pg::Error& error, int attempt) {
    if ((error.sqlstate != "40P01" && error.sqlstate != "40001") || attempt >= 6) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10) * (1 << attempt));
    return true;
  }
  Status Failure(const pg::Error& error) const {
    if (error.kind == pg::ErrorKind::kUniqueViolation) return Status::Error(StatusCode::Exists, error.reason);
    return Status::Error(StatusCode::Failed, "数据库出错（" + Location() + "）：" + error.reason);
  }

  // Sends body as one transaction in one round trip (BEGIN, body, COMMIT
  // pipelined), then hands the rows of body's statements to read, with
  // again set when the transaction was sent before (the connection was
  // lost, maybe after the commit). A lost connection runs it again as Tx
  // does; on a failure *failure says which.
  Status Pipelined(const std::vector<pg::Statement>& body,
                   const std::function<void(std::vector<std::optional<pg::Result>>&, bool again)>& read,
                   pg::Error* failure) {
    std::vector<pg::Statement> all;
    all.reserve(body.size() + 2);
    all.push_back({"BEGIN", {}});
    all.insert(all.end(), body.begin(), body.end());
    all.push_back({"COMMIT", {}});
    int sent = 0;
    for (int attempt = 0;; ++attempt) {
      const pg::Error error = OnSession([&](pg::Connection& conn) -> pg::Error {
        pg::Error e;
        ++sent;
        std::vector<std::optional<pg::Result>> rows = conn.Pipeline(all, &e);
        if (e.Failed()) {
          Rollback(conn);
          return e;
        }
        std::vector<std::optional<pg::Result>> bodyRows(std::make_move_iterator(rows.begin() + 1),
                                                        std::make_move_iterator(rows.end() - 1));
        read(bodyRows, sent > 1);
        return {};
      });
      if (!error.Failed()) return Status::Ok();
      if (Retried(error, attempt)) continue;
      *failure = error;
      return Failure(error);
    }
  }

  // Runs one statement on its own (its own transaction: one round trip).
  Status Single(const pg::Statement& st, std::optional<pg::Result>& rows) {
    for (int attempt = 0;; ++attempt) {
      const pg::Error error = OnSession([&](pg::Connection& conn) -> pg::Error {
        pg::Error e;
        rows = conn.Exec(st.sql, st.params, &e);
        return e;
      });
      if (!error.Failed()) return Status::Ok();
      if (Retried(error, attempt)) continue;
      return Failure(error);
    }
  }

  pg::Statement RecordStatement(const EntryUnit& unit, const std::string& owner, const ContactRecord& r,
                                std::int64_t now) const {
    pg::Statement st{StoreRecordSql(), {Id(unit.id), Id(unit.jobId)}};
    ForEachRecordField(
        r, [&](const std::string& text) { st.params.emplace_back(ToUtf8(text)); },
        [&](std::int32_t number) { st.params.emplace_back(number); });
    st.params.emplace_back(Id(now));
    st.params.emplace_back(owner);
    return st;
  }
  static pg::Statement FailStatement(const EntryUnit& unit, const std::string& owner, std::int32_t result,
                                     std::int32_t retries) {
    return {kFailEntry, {result, Id(unit.id), Id(unit.jobId), owner, retries}};
  }
  static pg::Statement TouchStatement(std::int64_t jobId, std::int64_t now) {
    return {"UPDATE jobs SET last_activity = $1 WHERE id = $2 AND last_activity <= $3",
            {Id(now), Id(jobId), Id(now - 1000)}};
  }
  // A step's answer from its statement's rows. again: the transaction runs
  // again after a lost connection, so an entry found harvested may be this
  // very step's, committed the first time.
  Result<EntryStored> StepAnswer(const EntryStep& step, const pg::Result& rows, bool again) const {
    Result<EntryStored> answer;
    if (!step.record) {
      if (rows.Affected() != 1) answer.status = LostLease();
      return answer;
    }
    if (rows.Int(0, 0) == 0) {
      answer.status = Status::Error(StatusCode::Invalid, "任务中没有这个条目。");
    } else if (rows.Int(0, 2) == 0 && !(again && rows.Text(0, 1) == "harvested")) {
      answer.value = EntryStored{EntryOutcome::Duplicate, {}};
    }
    return answer;
  }
  std::int64_t Lease() const { return options_.lease.count(); }

  // Runs body(q) in one transaction on the session (autocommit: each
  // statement its own), committing when it returns Ok and rolling back
  // otherwise. A lost connection is retried by
  // the session (the whole transaction again), a deadlock or serialization
  // failure here, a few times.
  template <typename Body>
  Status Tx(Body&& body, bool autocommit = false) {
    for (int attempt = 0;; ++attempt) {
      Status status;
      std::string unexpected;
      pg::Error error = OnSession([&](pg::Connection& conn) -> pg::Error {
        Q q(conn, autocommit);
        try {
          q.Run("BEGIN");
          status = body(q);
          q.Run(status.ok() ? "COMMIT" : "ROLLBACK");
          return {};
        } catch (const PgFailure& f) {
          Rollback(conn);
          return f.error;
        } catch (const std::exception& e) {
          Rollback(conn);
          unexpected = e.what();
          return {};
        }
      });
      if (!unexpected.empty()) return Status::Error(StatusCode::Failed, "数据库操作失败：" + unexpected);
      if (!error.Failed()) return status;
      if (Retried(error, attempt)) continue;
      return Failure(error);
    }
  }

  static void Rollback(pg::Connection& conn) {
    if (!conn.Ok()) return;
    pg::Error ignored;
    conn.Run("ROLLBACK", &ignored);
  }

  bool Alive(const std::string& owner) const {
    return OwnerMayBeAlive(owner, host_);
  }

  // The shared reports' statements, run on q.
  static sql::Reader ReaderOf(Q& q) {
    return [&q](const char* text, const std::vector<sql::Param>& params) {
      return RowsOf(q(StatementOf(text, params)));
    };
  }
  static pg::Statement StatementOf(const char* text, const std::vector<sql::Param>& params) {
    pg::Statement st{text, {}};
    for (const sql::Param& v : params) {
      if (const auto* n = std::get_if<std::int64_t>(&v)) {
        st.params.emplace_back(*n);
      } else if (const auto* t = std::get_if<std::string>(&v)) {
        st.params.emplace_back(*t);
      } else {
        st.params.emplace_back(nullptr);
      }
    }
    return st;
  }
  static sql::Rows RowsOf(const pg::Result& rows) {
    sql::Rows out;
    out.affected = rows.Affected();
    for (int r = 0; r < rows.Rows(); ++r) {
      auto& row = out.cells.emplace_back();
      for (int c = 0; c < rows.Columns(); ++c)
        row.push_back(rows.IsNull(r, c) ? std::nullopt : std::optional<std::string>(rows.Text(r, c)));
    }
    return out;
  }

  // The units of the job held now, one row (owner, lease_until, entry) each.
  static constexpr const char* kHeldUnits =
      "SELECT lease_owner, lease_until, 0 AS entry FROM job_searches"
      "  WHERE job_id = $1 AND NOT finished AND NOT refinements_read AND lease_owner IS NOT NULL"
      " UNION ALL SELECT lease_owner, lease_until, 0 FROM job_refinements"
      "  WHERE job_id = $1 AND page_count IS NULL AND lease_owner IS NOT NULL"
      " UNION ALL SELECT lease_owner, lease_until, 0 FROM job_pages"
      "  WHERE job_id = $1 AND state = 'claimed' AND lease_owner IS NOT NULL"
      " UNION ALL SELECT lease_owner, lease_until, 1 FROM job_entries"
      "  WHERE job_id = $1 AND state = 'claimed' AND lease_owner IS NOT NULL";

  // Ends now the leases of owners on this host whose process is gone, in
  // the job: their units are then free as if the leases had run out. Asked
  // only when a claim finds nothing free, so it costs nothing while there
  // is work. True when it freed something.
  bool FreeGoneOwners(Q& q, std::int64_t jobId, std::int64_t now) {
    auto owners = q(std::string("SELECT string_agg(DISTINCT lease_owner, E'\\n') FROM (") + kHeldUnits +
                        ") AS u WHERE lease_until > $2 AND left(lease_owner, length($3::text)) = $3::text",
                    {Id(jobId), Id(now), host_ + ":"});
    return FreeGone(q, jobId, now, owners.Text(0, 0));
  }
  // Of owners (one per line), those whose process is gone lose their
  // leases in the job, one statement each. True when one did.
  bool FreeGone(Q& q, std::int64_t jobId, std::int64_t now, const std::string& owners) {
    bool freed = false;
    std::size_t at = 0;
    while (at < owners.size()) {
      std::size_t end = owners.find('\n', at);
      if (end == std::string::npos) end = owners.size();
      const std::string gone = owners.substr(at, end - at);
      at = end + 1;
      if (gone.empty() || Alive(gone)) continue;
      q("WITH s AS (UPDATE job_searches SET lease_until = $3 WHERE job_id = $1 AND lease_owner = $2"
        "  AND NOT finished),"
        " r AS (UPDATE job_refinements SET lease_until = $3 WHERE job_id = $1 AND lease_owner = $2),"
        " p AS (UPDATE job_pages SET lease_until = $3 WHERE job_id = $1 AND lease_owner = $2 AND state = 'claimed')"
        " UPDATE job_entries SET lease_until = $3 WHERE job_id = $1 AND lease_owner = $2 AND state = 'claimed'",
        {Id(jobId), gone, Id(now)});
      ForgetCrawlState();
      freed = true;
    }
    return freed;
  }

  // Crawl units ----------------------------------------------------------------
  // A claim runs without a transaction of its own: each statement that
  // takes a unit checks the unit's state as it is then and takes it
  // atomically (SKIP LOCKED, or the atomic advance of next_page), and a
  // search is marked finished only by a statement that finds every unit of
  // it done. So the state is read once and a claim costs two round trips.
  Status ClaimCrawl(Q& q, std::int64_t jobId, const std::string& owner, CrawlClaim& claim) {
    claim = CrawlClaim{};
    const std::int64_t now = Now(q);
    std::optional<sql::Rows> kept = TakeCrawlState(jobId, owner);
    const bool fromKept = kept.has_value();
    if (!ClaimCrawlIn(q, jobId, owner, now, claim, std::move(kept))) return NoSuchJob(Location(), jobId);
    // A state read before the claim only picks a unit: finding none there
    // is asked again of the state as it is now.
    if (fromKept && claim.state != ClaimState::Claimed && !ClaimCrawlIn(q, jobId, owner, now, claim, std::nullopt))
      return NoSuchJob(Location(), jobId);
    // Units of an owner that died on this host are free at once.
    if (claim.state == ClaimState::Wait && FreeGoneOwners(q, jobId, now))
      ClaimCrawlIn(q, jobId, owner, now, claim, std::nullopt);
    return Status::Ok();
  }

  // The searches still to walk are read a few at a time, in order, through
  // their index: a claim reads the searches in hand, never the whole job.
  static constexpr std::int64_t kSearchChunk = 16;

  // The searches in hand after search $2, each with every refinement and
  // what it offers: its page count, whether pages wait to be made, whether
  // a page was given back or left by a dead owner, whether any page is
  // claimed, whether the refinement's own claim is free (free: as of $3).
  // One row per refinement (one for a search whose refinements are not
  // read); no row: no such job.
  static constexpr const char* kCrawlState =
      "SELECT s.seq, s.keyword, s.province, s.city, s.refinements_read,"
      " s.lease_owner IS NULL OR s.lease_until <= $3, r.ref_seq, r.refinement, r.page_count,"
      " r.page_count IS NOT NULL AND r.next_page <= r.page_count,"
      " EXISTS (SELECT 1 FROM job_pages p WHERE p.job_id = r.job_id AND p.search_seq = r.search_seq"
      "  AND p.ref_seq = r.ref_seq AND p.state = 'claimed' AND (p.lease_owner IS NULL OR p.lease_until <= $3)),"
      " EXISTS (SELECT 1 FROM job_pages p WHERE p.job_id = r.job_id AND p.search_seq = r.search_seq"
      "  AND p.ref_seq = r.ref_seq AND p.state = 'claimed'),"
      " r.lease_owner IS NULL OR r.lease_until <= $3"
      " FROM jobs j LEFT JOIN LATERAL (SELECT * FROM job_searches WHERE job_id = j.id AND NOT finished"
      "  AND seq > $2 ORDER BY seq LIMIT $4) AS s ON true"
      " LEFT JOIN job_refinements r ON r.job_id = s.job_id AND r.search_seq = s.seq"
      " WHERE j.id = $1 ORDER BY s.seq, r.ref_seq";

  // The crawl state from the start, read at the end of a step that
  // completed a crawl unit of jobId or entered owner as its harvester (in
  // its batch: no round trip of its own), for owner's next claim in the
  // job: taken once, only while fresh,
  // and forgotten when this store writes anything else (a unit given back
  // or freed here goes first). The claim's own statements check every
  // unit again as it is then, so a state a moment old picks a unit but
  // never grants one, and a claim that finds none there reads again.
  static sql::Statement CrawlStateStatement(std::int64_t jobId, std::int64_t now) {
    return {kCrawlState, {jobId, std::int64_t{-1}, now, kSearchChunk}};
  }
  void KeepCrawlState(std::int64_t jobId, const std::string& owner, sql::Rows rows) {
    std::lock_guard lock(keptMutex_);
    kept_ = KeptState{jobId, owner, std::move(rows), std::chrono::steady_clock::now()};
  }
  void ForgetCrawlState() {
    std::lock_guard lock(keptMutex_);
    kept_.reset();
  }
  std::optional<sql::Rows> TakeCrawlState(std::int64_t jobId, const std::string& owner) {
    constexpr auto kFresh = std::chrono::seconds(10);
    std::lock_guard lock(keptMutex_);
    std::optional<KeptState> kept = std::move(kept_);
    kept_.reset();
    if (!kept || kept->jobId != jobId || kept->owner != owner ||
        std::chrono::steady_clock::now() - kept->at > kFresh)
      return std::nullopt;
    return std::move(kept->rows);
  }

  // False when there is no such job. kept: the state kept by the last
  // step, standing for the first read.
  bool ClaimCrawlIn(Q& q, std::int64_t jobId, const std::string& owner, std::int64_t now, CrawlClaim& claim,
                    std::optional<sql::Rows> kept) {
    claim = CrawlClaim{};
    const std::int64_t until = now + Lease();
    bool unfinished = false;
    std::int64_t after = -1;
    for (bool more = true; more;) {
      const sql::Rows rows =
          kept ? *std::exchange(kept, std::nullopt)
               : RowsOf(q(kCrawlState, {Id(jobId), Id(after), Id(now), Id(kSearchChunk)}));
      if (rows.Count() == 0) return false;
      int searches = 0;
      for (int i = 0; i < rows.Count();) {
        if (rows.IsNull(i, 0)) break;  // no search left
        ++searches;
        const std::int32_t seq = static_cast<std::int32_t>(rows.Int(i, 0));
        after = seq;
        int end = i;
        while (end < rows.Count() && rows.Int(end, 0) == seq) ++end;
        CrawlUnit unit;
        unit.jobId = jobId;
        unit.searchSeq = seq;
        unit.search = SearchRequest{ToGbk(rows.Text(i, 1)), ToGbk(rows.Text(i, 2)), ToGbk(rows.Text(i, 3))};
        if (rows.Text(i, 4) != "t") {
          unfinished = true;
          const bool free = rows.Text(i, 5) == "t";
          i = end;
          if (!free) continue;
          // Rows another claimant is deciding on are skipped, not waited for;
          // the lease is checked again on the row as it is now.
          auto got =
              q("UPDATE job_searches SET lease_owner = $3, lease_until = $4"
                " WHERE (job_id, seq) = (SELECT job_id, seq FROM job_searches"
                "  WHERE job_id = $1 AND seq = $2 AND NOT refinements_read AND NOT finished"
                "  AND (lease_owner IS NULL OR lease_until <= $5) FOR UPDATE SKIP LOCKED)"
                " RETURNING seq",
                {Id(jobId), seq, owner, Id(until), Id(now)});
          if (got.Rows() == 0) continue;
          unit.step = CrawlStep::Refinements;
          claim = CrawlClaim{ClaimState::Claimed, std::move(unit)};
          return true;
        }
        bool complete = true;
        for (int r = i; r < end; ++r) {
          if (rows.IsNull(r, 6)) continue;
          const std::int32_t refSeq = static_cast<std::int32_t>(rows.Int(r, 6));
          unit.refSeq = refSeq;
          unit.refinement = ToGbk(rows.Text(r, 7));
          if (rows.IsNull(r, 8)) {
            complete = false;
            if (rows.Text(r, 12) != "t") continue;
            auto got =
                q("UPDATE job_refinements SET lease_owner = $4, lease_until = $5"
                  " WHERE (job_id, search_seq, ref_seq) = (SELECT job_id, search_seq, ref_seq FROM "
                  "job_refinements"
                  "  WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 AND page_count IS NULL"
                  "  AND (lease_owner IS NULL OR lease_until <= $6) FOR UPDATE SKIP LOCKED)"
                  " RETURNING ref_seq",
                  {Id(jobId), seq, refSeq, owner, Id(until), Id(now)});
            if (got.Rows() == 0) continue;
            unit.step = CrawlStep::PageCount;
            claim = CrawlClaim{ClaimState::Claimed, std::move(unit)};
            return true;
          }
          unit.step = CrawlStep::Page;
          unit.pageCount = rows.Int(r, 8);
          const bool newPages = rows.Text(r, 9) == "t";
          if (newPages || rows.Text(r, 11) == "t") complete = false;
          // A page given back or left by a dead owner goes before new pages.
          if (rows.Text(r, 10) == "t") {
            auto reclaimed = q(
                "UPDATE job_pages SET lease_owner = $4, lease_until = $5"
                " WHERE (job_id, search_seq, ref_seq, page) = (SELECT job_id, search_seq, ref_seq, page FROM "
                "job_pages"
                "  WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 AND state = 'claimed'"
                "  AND (lease_owner IS NULL OR lease_until <= $6) ORDER BY page LIMIT 1 FOR UPDATE SKIP LOCKED)"
                " RETURNING page",
                {Id(jobId), seq, refSeq, owner, Id(until), Id(now)});
            if (reclaimed.Rows() > 0) {
              unit.page = reclaimed.Int(0, 0);
              claim = CrawlClaim{ClaimState::Claimed, std::move(unit)};
              return true;
            }
          }
          if (!newPages) continue;
          // A new page: one atomic advance, so two claimants get two pages.
          // The page row is made only now, so a huge page count costs nothing.
          auto next =
              q("WITH n AS (UPDATE job_refinements SET next_page = next_page + 1"
                "  WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 AND next_page <= page_count"
                "  RETURNING next_page - 1 AS page)"
                " INSERT INTO job_pages (job_id, search_seq, ref_seq, page, state, lease_owner, lease_until)"
                " SELECT $1::bigint, $2::integer, $3::integer, page, 'claimed', $4, $5::bigint FROM n"
                " RETURNING page",
                {Id(jobId), seq, refSeq, owner, Id(until)});
          if (next.Rows() > 0) {
            unit.page = next.Int(0, 0);
            claim = CrawlClaim{ClaimState::Claimed, std::move(unit)};
            return true;
          }
          // Another claimant made the last page just now: it is claimed.
          complete = false;
        }
        i = end;
        // Marked finished only when, as the statement finds it, every
        // refinement is counted and every page made and done.
        if (complete) {
          // Not marked (another claimant's page or a unit put back
          // meanwhile, or another claimant marked it): asked again next time.
          unfinished |= q("UPDATE job_searches s SET finished = true WHERE job_id = $1 AND seq = $2 AND NOT finished"
            " AND refinements_read AND NOT EXISTS (SELECT 1 FROM job_refinements r WHERE r.job_id = $1"
            "  AND r.search_seq = $2 AND (r.page_count IS NULL OR r.next_page <= r.page_count))"
            " AND NOT EXISTS (SELECT 1 FROM job_pages p WHERE p.job_id = $1 AND p.search_seq = $2"
            "  AND p.state = 'claimed')",
                          {Id(jobId), seq})
                            .Affected() == 0;
        } else {
          unfinished = true;
        }
      }
      more = searches == kSearchChunk;
    }
    claim.state = unfinished ? ClaimState::Wait : ClaimState::Done;
    return true;
  }

  // Entries --------------------------------------------------------------------
  // The claim of one entry: the batch claim of one, passing over those it
  // marks on the way; when nothing is free, one statement tells Wait from
  // Done (finishing the job) and names the owners on this host that hold
  // units, whose processes are then checked.
  // claimFirst false: the caller found nothing free just now, so the wait
  // state is asked first.
  // known: the wait state, read just now with a claim that found nothing
  // free (then nothing is sent unless a gone owner's units are freed).
  Status ClaimEntry(Q& q, std::int64_t jobId, const std::string& owner, EntryClaim& claim, bool claimFirst = true,
                    std::optional<pg::Result> known = std::nullopt) {
    claim = EntryClaim{};
    const std::int64_t now = Now(q);
    bool freedGone = false;
    for (bool claimNow = claimFirst && !known;; claimNow = true) {
      std::optional<pg::Result> rows;
      if (claimNow) rows.emplace(q(kClaimEntries, {Id(jobId), owner, Id(now + Lease()), Id(now), Id(std::int64_t{1})}));
      if (rows && rows->Rows() > 0) {
        const pg::Result& row = *rows;
        const std::string verdict = row.Text(0, 7);
        if (verdict != "claimed") {
          ++(verdict == "duplicate" ? claim.skippedDuplicate : claim.skippedKnown);
          continue;
        }
        claim.state = ClaimState::Claimed;
        claim.unit = EntryFromRow(row, 0, jobId);
        return Status::Ok();
      }
      pg::Result state = known ? std::move(*std::exchange(known, std::nullopt)) : q(WaitStateStatement(jobId, now));
      if (state.Rows() == 0) return NoSuchJob(Location(), jobId);
      if (!freedGone) {
        freedGone = true;
        if (FreeGone(q, jobId, now, state.Text(0, 3))) continue;
      }
      claim.state = state.Text(0, 0) == "t" || state.Text(0, 1) == "t" ? ClaimState::Wait : ClaimState::Done;
      return Status::Ok();
    }
  }

  pg::Statement WaitStateStatement(std::int64_t jobId, std::int64_t now) const {
    return {kEntryWaitState, {Id(jobId), Id(now), host_ + ":"}};
  }

  static EntryUnit EntryFromRow(const pg::Result& rows, int i, std::int64_t jobId) {
    EntryUnit unit;
    unit.id = rows.Int(i, 0);
    unit.jobId = jobId;
    unit.searchSeq = static_cast<std::int32_t>(rows.Int(i, 1));
    unit.entry.company = ToGbk(rows.Text(i, 2));
    unit.entry.kind = static_cast<std::int32_t>(rows.Int(i, 3));
    unit.entry.contactUrl = ToGbk(rows.Text(i, 4));
    unit.entry.capital = ToGbk(rows.Text(i, 5));
    unit.entry.regTime = ToGbk(rows.Text(i, 6));
    unit.failedBefore = rows.Text(i, 8) == "t";
    return unit;
  }

  const pg::Url url_;
  const PgJobStoreOptions options_;
  const std::string host_;
  const std::int64_t serverMs_;  // the server's clock at serverMsAt_
  const std::chrono::steady_clock::time_point serverMsAt_;
  bool keepsPaces = true;  // set once at open

 private:
  struct KeptState {
    std::int64_t jobId;
    std::string owner;
    sql::Rows rows;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex keptMutex_;
  std::optional<KeptState> kept_;  // keptMutex_
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<pg::Session>> idle_;  // poolMutex_
};

Result<std::unique_ptr<PgJobStore>> PgJobStore::Open(const std::string& url, PgJobStoreOptions options) {
  using R = Result<std::unique_ptr<PgJobStore>>;
  std::string why;
  auto parsed = pg::ParseUrl(url, &why);
  if (!parsed) return R{Status::Error(StatusCode::Invalid, why)};
  auto session = std::make_unique<pg::Session>(*parsed, options.connect, options.retry);
  pg::Error error;
  if (!session->Connect(&error)) return R{Status::Error(StatusCode::Failed, error.reason)};
  // The tables, the columns added since, the claims' indexes and the
  // server's clock in one round trip; the clock taken as of its middle.
  PgStoreFacts facts;
  const auto asked = std::chrono::steady_clock::now();
  error = CheckPgTables(*session->Current(), session->Location(), &facts);
  const auto answered = std::chrono::steady_clock::now();
  if (error.Failed()) {
    return R{Status::Error(error.Retryable() ? StatusCode::Failed : StatusCode::Invalid, error.reason)};
  }
  // A store made before the columns added since gets them now; looked for
  // first, so that an open of a store that has them takes no table lock.
  if (!facts.hasAddedColumns) {
    const std::string_view schema = PgSchemaSql();
    const std::size_t added = schema.find(kAddedColumnsMarker);
    if (added == std::string_view::npos)
      return R{Status::Error(StatusCode::Failed, "程序内置的数据库结构不完整。")};
    if (!session->Current()->Run(schema.substr(added), &error))
      return R{Status::Error(StatusCode::Failed, "无法给 " + session->Location() + " 的任务表添加列：" + error.reason)};
  }
  if (!facts.missingIndexes.empty()) AddClaimIndexes(*session->Current(), facts.missingIndexes);
  auto impl = std::make_unique<Impl>(std::move(session), std::move(options), facts.serverMs,
                                     asked + (answered - asked) / 2);
  impl->keepsPaces = facts.hasPaces;
  return R{Status::Ok(), std::unique_ptr<PgJobStore>(new PgJobStore(std::move(impl)))};
}

PgJobStore::PgJobStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PgJobStore::~PgJobStore() = default;

std::string PgJobStore::Location() const { return impl_->Location(); }

int PgJobStore::BackendPid() { return impl_->BackendPid(); }

Result<CrawlClaim> PgJobStore::ClaimCrawlUnit(std::int64_t jobId, const std::string& owner) {
  Result<CrawlClaim> out;
  // Each statement its own transaction (see Impl::ClaimCrawl).
  out.status = impl_->Tx([&](Q& q) { return impl_->ClaimCrawl(q, jobId, owner, out.value); }, true);
  return out;
}

Result<EntryClaim> PgJobStore::ClaimEntry(std::int64_t jobId, const std::string& owner) {
  Result<EntryClaim> out;
  // Each statement its own transaction: the claim takes its entry
  // atomically, and the job is finished by the statement that finds nothing
  // left.
  out.status = impl_->Tx([&](Q& q) { return impl_->ClaimEntry(q, jobId, owner, out.value); }, true);
  return out;
}

std::vector<Result<EntryStored>> PgJobStore::CompleteEntries(const std::vector<EntryStep>& steps,
                                                             const std::string& owner) {
  if (auto refreshed = CompleteRefreshSteps(steps, owner)) return std::move(*refreshed);
  std::vector<Result<EntryStored>> out(steps.size());
  if (steps.empty()) return out;
  const std::int64_t now = impl_->Now();
  std::vector<pg::Statement> body;
  std::set<std::int64_t> jobIds;
  for (const EntryStep& step : steps) {
    body.push_back(step.record ? impl_->RecordStatement(step.unit, owner, *step.record, now)
                               : Impl::FailStatement(step.unit, owner, step.fetchResult, step.retries));
    jobIds.insert(step.unit.jobId);
  }
  for (const std::int64_t jobId : jobIds) body.push_back(Impl::TouchStatement(jobId, now));
  pg::Error failure;
  Status status = impl_->Pipelined(
      body,
      [&](std::vector<std::optional<pg::Result>>& rows, bool again) {
        for (std::size_t i = 0; i < steps.size(); ++i) out[i] = impl_->StepAnswer(steps[i], *rows[i], again);
      },
      &failure);
  if (!status.ok() && IsRefusal(failure)) {
    // A record the store refuses (a value too long) fails the whole
    // pipeline. The steps are then written one at a time in one
    // transaction: the refused record is that step's answer alone (its
    // entry done as failed), the others are written.
    int runs = 0;
    status = impl_->Tx([&](Q& q) {
      ++runs;
      for (std::size_t i = 0; i < steps.size(); ++i) {
        q.Run("SAVEPOINT step");
        pg::Error refused;
        std::optional<pg::Result> rows = q.Try(body[i], &refused);
        if (rows) {
          out[i] = impl_->StepAnswer(steps[i], *rows, runs > 1);
          continue;
        }
        if (!steps[i].record || !IsRefusal(refused)) throw PgFailure{refused};
        q.Run("ROLLBACK TO SAVEPOINT step");
        const auto marked =
            q("UPDATE job_entries SET state = 'failed', fetch_result = NULL, lease_owner = NULL, lease_until "
              "= NULL"
              " WHERE id = $1 AND job_id = $2",
              {Id(steps[i].unit.id), Id(steps[i].unit.jobId)});
        out[i] = Result<EntryStored>{};
        if (marked.Affected() == 0) {
          out[i].status = Status::Error(StatusCode::Invalid, "任务中没有这个条目。");
        } else {
          out[i].value = EntryStored{EntryOutcome::Refused, "数据库拒绝了这条记录：" + refused.reason};
        }
      }
      for (std::size_t i = steps.size(); i < body.size(); ++i) q(body[i]);
      return Status::Ok();
    });
  }
  if (!status.ok())
    for (Result<EntryStored>& r : out) r = Result<EntryStored>{status, {}};
  return out;
}

Result<std::vector<EntryClaim>> PgJobStore::ClaimEntries(std::int64_t jobId, const std::string& owner,
                                                         int most) {
  Result<std::vector<EntryClaim>> out;
  const std::int64_t now = impl_->Now();
  const pg::Statement st{kClaimEntries,
                         {Id(jobId), owner, Id(now + impl_->Lease()), Id(now),
                          Id(static_cast<std::int64_t>(std::max(most, 1)))}};
  // The wait state goes with the claims (one round trip), for when they
  // find nothing free; it finishes the job only when nothing is left, so
  // claims made just before it keep the job going.
  std::optional<pg::Result> rows, state;
  pg::Error failure;
  out.status = impl_->Pipelined(
      {st, impl_->WaitStateStatement(jobId, now)},
      [&](std::vector<std::optional<pg::Result>>& results, bool) {
        rows = std::move(results[0]);
        state = std::move(results[1]);
      },
      &failure);
  if (!out.ok()) return out;
  EntryClaim pending;  // the skipped entries before the next claim
  for (int i = 0; i < rows->Rows(); ++i) {
    const std::string verdict = rows->Text(i, 7);
    if (verdict != "claimed") {
      ++(verdict == "duplicate" ? pending.skippedDuplicate : pending.skippedKnown);
      continue;
    }
    pending.state = ClaimState::Claimed;
    pending.unit = Impl::EntryFromRow(*rows, i, jobId);
    out.value.push_back(std::move(pending));
    pending = EntryClaim{};
  }
  if (!out.value.empty()) {
    // Skipped after the last claim: told with it.
    out.value.back().skippedDuplicate += pending.skippedDuplicate;
    out.value.back().skippedKnown += pending.skippedKnown;
    return out;
  }
  // Nothing claimed: one claim the careful way, which also tells Wait from
  // Done (and finishes the job), and frees the claims of a local owner that
  // is gone; when nothing at all was free, it starts from the wait state
  // read with the claims.
  Result<EntryClaim> one;
  const bool nothingFree = rows->Rows() == 0;
  one.status = impl_->Tx(
      [&](Q& q) {
        return impl_->ClaimEntry(q, jobId, owner, one.value, !nothingFree,
                                 nothingFree ? std::move(state) : std::nullopt);
      },
      true);
  out.status = one.status;
  if (!one.ok()) return out;
  one.value.skippedDuplicate += pending.skippedDuplicate;
  one.value.skippedKnown += pending.skippedKnown;
  out.value.push_back(std::move(one.value));
  return out;
}

Status PgJobStore::Run(Txn kind, const char*, const Body& body) {
  if (kind == Txn::Write || kind == Txn::WriteEach) impl_->ForgetCrawlState();
  return impl_->Tx([&](Q& q) { return body(Impl::ReaderOf(q)); },
                   kind == Txn::ReadEach || kind == Txn::WriteEach);
}

Status PgJobStore::RunAll(const std::vector<sql::Statement>& statements, std::vector<sql::Rows>* rows,
                          const char*, Txn kind) {
  if (kind == Txn::Write) impl_->ForgetCrawlState();
  std::vector<pg::Statement> body;
  for (const sql::Statement& st : statements) body.push_back(Impl::StatementOf(st.text, st.params));
  pg::Error failure;
  return impl_->Pipelined(
      body,
      [&](std::vector<std::optional<pg::Result>>& results, bool) {
        if (rows == nullptr) return;
        rows->clear();
        for (const std::optional<pg::Result>& r : results) rows->push_back(Impl::RowsOf(*r));
      },
      &failure);
}

std::int64_t PgJobStore::Now() const { return impl_->Now(); }
std::int64_t PgJobStore::LeaseMs() const { return impl_->Lease(); }
bool PgJobStore::Alive(const std::string& owner) const { return impl_->Alive(owner); }
bool PgJobStore::KeepsPaces(const sql::Reader&) { return impl_->keepsPaces; }
std::vector<sql::Statement> PgJobStore::AfterCrawlStep(std::int64_t jobId) {
  return {Impl::CrawlStateStatement(jobId, impl_->Now())};
}
void PgJobStore::KeepAfterCrawlStep(std::int64_t jobId, const std::string& owner, std::vector<sql::Rows> rows) {
  impl_->KeepCrawlState(jobId, owner, std::move(rows.front()));
}

}  // namespace nalvex
