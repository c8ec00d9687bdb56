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
#include <vector>

#include "core/gbk.h"
#include "store/job_store_common.h"
#include "store/pg_store.h"

namespace nalvex {

namespace {

// A failed statement inside a step; caught at the step's boundary and
// turned into its Status, never thrown out of the store.
struct PgFailure {
  pg::Error error;
};

// Runs statements on a connection, throwing PgFailure on failure.
class Q {
 public:
  explicit Q(pg::Connection& conn) : conn_(conn) {}
  pg::Result operator()(std::string_view sql, std::initializer_list<pg::Param> params = {}) {
    pg::Error error;
    auto rows = conn_.Exec(sql, params, &error);
    if (!rows) throw PgFailure{error};
    return std::move(*rows);
  }
  // As operator(), but a failure is returned, not thrown.
  std::optional<pg::Result> Try(std::string_view sql, std::initializer_list<pg::Param> params,
                                pg::Error* error) {
    return conn_.Exec(sql, params, error);
  }
  pg::Result operator()(const pg::Statement& st) {
    pg::Error error;
    auto rows = conn_.Exec(st.sql, st.params, &error);
    if (!rows) throw PgFailure{error};
    return std::move(*rows);
  }
  std::optional<pg::Result> Try(const pg::Statement& st, pg::Error* error) {
    return conn_.Exec(st.sql, st.params, error);
  }
  void Run(std::string_view sql) {
    pg::Error error;
    if (!conn_.Run(sql, &error)) throw PgFailure{error};
  }
  bool Exists(std::string_view sql, std::initializer_list<pg::Param> params) {
    return (*this)(sql, params).Rows() > 0;
  }

 private:
  pg::Connection& conn_;
};

// A data exception or a broken constraint of table data: the record can
// never be stored as it is (a NUL refused before sending has no state).
bool IsRefusal(const pg::Error& e) {
  return e.kind == pg::ErrorKind::kOther &&
         (e.sqlstate.empty() || e.sqlstate.starts_with("22") || e.sqlstate.starts_with("23"));
}

pg::Param Id(std::int64_t v) { return pg::Param(v); }

// The job's failed units, grouped by reason (inside a transaction).
JobMissing MissingOf(Q& q, std::int64_t jobId) {
  JobMissing out;
  auto groups = [&](const pg::Result& rows, std::vector<MissingGroup>& into) {
    for (int i = 0; i < rows.Rows(); ++i)
      into.push_back(MissingGroup{static_cast<std::int32_t>(rows.Int(i, 0)), rows.Int(i, 1),
                                  static_cast<std::int32_t>(rows.Int(i, 2))});
  };
  groups(q("SELECT coalesce(fetch_result, 0), count(*), max(retries) FROM job_searches"
           " WHERE job_id = $1 AND failed GROUP BY 1 ORDER BY 1",
           {Id(jobId)}),
         out.searches);
  groups(q("SELECT fetch_result, count(*), max(retries) FROM job_pages"
           " WHERE job_id = $1 AND state = 'done' AND fetch_result IS NOT NULL GROUP BY 1 ORDER BY 1",
           {Id(jobId)}),
         out.pages);
  groups(q("SELECT coalesce(fetch_result, 0), count(*), max(retries) FROM job_entries"
           " WHERE job_id = $1 AND state = 'failed' GROUP BY 1 ORDER BY 1",
           {Id(jobId)}),
         out.entries);
  return out;
}

// Where the columns added to the job tables since they were first made
// begin in the schema.
constexpr std::string_view kAddedColumnsMarker = "-- Added columns";
// A PostgreSQL array literal of texts ({"a","b"}), for one parameter
// holding many values.
std::string TextArray(const std::vector<std::string>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}
std::string IntArray(const std::vector<std::int64_t>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i > 0 ? "," : "") + std::to_string(values[i]);
  return out + "}";
}

// One harvested entry's record in one statement: first the link to the job
// under a data id taken from the table's sequence, so that a company the
// job holds already (the unique key on (job_id, contact_url)) stores no row
// at all; then the row, the entry's mark and the harvester's count. Answers
// whether the entry exists, its state before, and whether it was linked.
constexpr const char* kStoreRecord =
    "WITH e AS (SELECT id, state, contact_url, nextval(pg_get_serial_sequence('data', 'id')) AS data_id"
    "  FROM job_entries WHERE id = $1 AND job_id = $2 FOR UPDATE),"
    " l AS (INSERT INTO data_links (data_id, job_id, contact_url, stored_at)"
    "  SELECT data_id, $2::bigint, contact_url, $13::bigint FROM e"
    "  ON CONFLICT (job_id, contact_url) DO NOTHING RETURNING data_id),"
    " d AS (INSERT INTO data (campany, regtime, cap, addr, person, sex, job, tel, mobile, fax, id)"
    "  OVERRIDING SYSTEM VALUE SELECT $3::text, $4::text, $5::text, $6::text, $7::text, $8::integer,"
    "  $9::text, $10::text, $11::text, $12::text, data_id FROM l),"
    " u AS (UPDATE job_entries AS j SET lease_owner = NULL, lease_until = NULL,"
    "  state = CASE WHEN EXISTS (SELECT 1 FROM l) THEN 'harvested' ELSE 'duplicate' END"
    "  FROM e WHERE j.id = e.id AND (EXISTS (SELECT 1 FROM l) OR e.state IN ('queued', 'claimed'))),"
    " h AS (UPDATE harvesters SET records = records + 1, last_seen = $13::bigint"
    "  WHERE owner = $14 AND EXISTS (SELECT 1 FROM l))"
    " SELECT (SELECT count(*) FROM e), (SELECT state FROM e), (SELECT count(*) FROM l)";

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

// A result page's entries queued (in order, after every entry queued
// before) and the page marked done, in one statement, when the page is
// still owner's claim. Answers 1 when it was.
constexpr const char* kCompletePage =
    "WITH held AS (SELECT 1 FROM job_pages WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3"
    "  AND page = $4 AND state = 'claimed' AND lease_owner = $5 FOR UPDATE),"
    " ins AS (INSERT INTO job_entries (job_id, search_seq, ref_seq, page, company, kind, contact_url,"
    "  capital, reg_time)"
    "  SELECT $1::bigint, $2::integer, $3::integer, $4::bigint, t.company, t.kind, t.contact_url, t.capital,"
    "  t.reg_time FROM unnest($6::text[], $7::integer[], $8::text[], $9::text[], $10::text[])"
    "  WITH ORDINALITY AS t(company, kind, contact_url, capital, reg_time, n)"
    "  WHERE EXISTS (SELECT 1 FROM held) ORDER BY t.n),"
    " done AS (UPDATE job_pages SET state = 'done', lease_owner = NULL, lease_until = NULL"
    "  WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 AND page = $4 AND EXISTS (SELECT 1 FROM held)),"
    " h AS (UPDATE harvesters SET pages = pages + 1 WHERE owner = $5 AND EXISTS (SELECT 1 FROM held)),"
    " t AS (UPDATE jobs SET last_activity = $11::bigint WHERE id = $1 AND last_activity <= $11::bigint - 1000"
    "  AND EXISTS (SELECT 1 FROM held))"
    " SELECT count(*) FROM held";

// A store made before the claims' indexes gets them when a harvester opens
// it (each made once, quickly while the job tables are small). Without the
// right to make them (not the tables' owner) the claims work as before,
// only slower on a long job.
void AddClaimIndexes(pg::Connection& conn) {
  static constexpr std::pair<const char*, const char*> kIndexes[] = {
      {"job_searches_unfinished",
       "CREATE INDEX IF NOT EXISTS job_searches_unfinished ON job_searches (job_id, seq) WHERE NOT finished"},
      {"job_pages_claimed",
       "CREATE INDEX IF NOT EXISTS job_pages_claimed ON job_pages (job_id, search_seq, ref_seq, page)"
       " WHERE state = 'claimed'"},
  };
  for (const auto& [name, sql] : kIndexes) {
    pg::Error error;
    auto found = conn.Exec("SELECT to_regclass(quote_ident(current_schema()) || '.' || $1) IS NOT NULL",
                           {pg::Param(name)}, &error);
    if (!found || found->Text(0, 0) == "t") continue;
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
    return {kStoreRecord,
            {Id(unit.id), Id(unit.jobId), ToUtf8(r.company), ToUtf8(r.regTime), ToUtf8(r.capital),
             ToUtf8(r.address), ToUtf8(r.person), r.sex, ToUtf8(r.job), ToUtf8(r.tel), ToUtf8(r.mobile),
             ToUtf8(r.fax), Id(now), owner}};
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
      if (rows.Affected() != 1) answer.status = LeaseLost();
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

  // Runs body(q) in one transaction on the session, committing when it
  // returns Ok and rolling back otherwise. A lost connection is retried by
  // the session (the whole transaction again), a deadlock or serialization
  // failure here, a few times.
  template <typename Body>
  Status Tx(Body&& body) {
    for (int attempt = 0;; ++attempt) {
      Status status;
      std::string unexpected;
      pg::Error error = OnSession([&](pg::Connection& conn) -> pg::Error {
        Q q(conn);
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

  // Jobs ---------------------------------------------------------------------
  std::optional<Job> LoadJob(Q& q, const pg::Result& rows) {
    if (rows.Rows() == 0) return std::nullopt;
    Job job;
    job.id = rows.Int(0, 0);
    job.name = rows.Text(0, 1);
    job.created = rows.Int(0, 2);
    job.lastActivity = rows.Int(0, 3);
    job.state = ParseState(rows.Text(0, 4));
    job.skipKnown = rows.Text(0, 5) == "t";
    auto searches =
        q("SELECT keyword, province, city FROM job_searches WHERE job_id = $1 ORDER BY seq", {Id(job.id)});
    for (int i = 0; i < searches.Rows(); ++i) {
      job.searches.push_back(
          SearchRequest{ToGbk(searches.Text(i, 0)), ToGbk(searches.Text(i, 1)), ToGbk(searches.Text(i, 2))});
    }
    return job;
  }
  std::optional<Job> JobByName(Q& q, const std::string& name) {
    return LoadJob(
        q, q("SELECT id, name, created, last_activity, state, skip_known FROM jobs WHERE name = $1", {name}));
  }
  std::optional<Job> JobById(Q& q, std::int64_t id) {
    return LoadJob(
        q, q("SELECT id, name, created, last_activity, state, skip_known FROM jobs WHERE id = $1", {Id(id)}));
  }
  Status NoJob(std::int64_t id) const {
    return Status::Error(StatusCode::NotFound, "找不到任务 #" + std::to_string(id) + "：" + Location());
  }
  bool JobExists(Q& q, std::int64_t id) { return q.Exists("SELECT 1 FROM jobs WHERE id = $1", {Id(id)}); }
  // Marks the job active now, at most once a second: the job row is the
  // one every step shares, and an UPDATE whose condition fails takes no
  // lock, so harvesters do not queue on it. Last in each step's transaction.
  void Touch(Q& q, std::int64_t jobId) {
    const std::int64_t now = Now(q);
    q("UPDATE jobs SET last_activity = $1 WHERE id = $2 AND last_activity <= $3",
      {Id(now), Id(jobId), Id(now - 1000)});
  }
  static Status LeaseLost() {
    return Status::Error(StatusCode::LeaseLost,
                         "这项工作已不属于本采集进程（租约已过期并被接管，或已完成）。");
  }

  std::int64_t LinkedRecords(Q& q, std::int64_t jobId) {
    return q("SELECT count(*) FROM data_links WHERE job_id = $1", {Id(jobId)}).Int(0, 0);
  }

  JobProgress ProgressOf(Q& q, const Job& job) {
    JobProgress p;
    p.lastActivity = job.lastActivity;
    p.state = job.state;
    auto s =
        q("SELECT count(*), count(*) FILTER (WHERE finished), count(*) FILTER (WHERE failed),"
          " min(seq) FILTER (WHERE NOT finished) FROM job_searches WHERE job_id = $1",
          {Id(job.id)});
    p.searchesTotal = static_cast<std::int32_t>(s.Int(0, 0));
    p.searchesDone = static_cast<std::int32_t>(s.Int(0, 1));
    p.searchesFailed = static_cast<std::int32_t>(s.Int(0, 2));
    p.currentSearch = s.IsNull(0, 3) ? -1 : static_cast<std::int32_t>(s.Int(0, 3));
    p.pagesDone =
        q("SELECT count(*) FROM job_pages WHERE job_id = $1 AND state = 'done'", {Id(job.id)}).Int(0, 0);
    auto e = q("SELECT state, count(*) FROM job_entries WHERE job_id = $1 GROUP BY state", {Id(job.id)});
    for (int i = 0; i < e.Rows(); ++i) {
      CountEntries(p, e.Text(i, 0), e.Int(i, 1));
    }
    // Finished searches with companies still waiting: found through the
    // waiting companies (few), not by a pass over every search.
    p.searchesComplete =
        p.searchesDone -
        static_cast<std::int32_t>(q("SELECT count(DISTINCT e.search_seq) FROM job_entries e JOIN job_searches s"
                                    " ON s.job_id = e.job_id AND s.seq = e.search_seq"
                                    " WHERE e.job_id = $1 AND e.state IN ('queued', 'claimed') AND s.finished",
                                    {Id(job.id)})
                                      .Int(0, 0));
    p.searchesCounted = static_cast<std::int32_t>(
        q("SELECT count(*) FROM job_searches s WHERE s.job_id = $1 AND (s.finished OR (s.refinements_read"
          " AND NOT EXISTS (SELECT 1 FROM job_refinements r WHERE r.job_id = s.job_id AND r.search_seq = s.seq"
          " AND r.page_count IS NULL)))",
          {Id(job.id)})
            .Int(0, 0));
    p.pagesPromised =
        q("SELECT coalesce(sum(page_count), 0) FROM job_refinements WHERE job_id = $1", {Id(job.id)}).Int(0, 0);
    p.recordsStored = LinkedRecords(q, job.id);
    return p;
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

  std::vector<ClaimHolder> ClaimsOf(Q& q, std::int64_t jobId, std::int64_t now) {
    std::vector<ClaimHolder> holders;
    auto rows = q(std::string("SELECT lease_owner, sum(entry), sum(1 - entry), max(lease_until) FROM (") +
                      kHeldUnits + ") AS u GROUP BY lease_owner ORDER BY lease_owner",
                  {Id(jobId)});
    for (int i = 0; i < rows.Rows(); ++i) {
      ClaimHolder h;
      h.owner = rows.Text(i, 0);
      const OwnerParts parts = ParseOwner(h.owner);
      h.host = parts.host;
      h.pid = parts.pid;
      h.entries = rows.Int(i, 1);
      h.crawlUnits = rows.Int(i, 2);
      h.leaseUntil = rows.Int(i, 3);
      h.gone = h.leaseUntil <= now || !Alive(h.owner);
      holders.push_back(std::move(h));
    }
    return holders;
  }

  // Ends now the leases of owners on this host whose process is gone, in
  // the job: their units are then free as if the leases had run out. Asked
  // only when a claim finds nothing free, so it costs nothing while there
  // is work. True when it freed something.
  bool FreeGoneOwners(Q& q, std::int64_t jobId, std::int64_t now) {
    auto owners = q(std::string("SELECT DISTINCT lease_owner FROM (") + kHeldUnits +
                        ") AS u WHERE lease_until > $2 AND left(lease_owner, length($3::text)) = $3::text",
                    {Id(jobId), Id(now), host_ + ":"});
    bool freed = false;
    for (int i = 0; i < owners.Rows(); ++i) {
      const std::string gone = owners.Text(i, 0);
      if (Alive(gone)) continue;
      for (const char* sql :
           {"UPDATE job_searches SET lease_until = $3 WHERE job_id = $1 AND lease_owner = $2 AND NOT "
            "finished",
            "UPDATE job_refinements SET lease_until = $3 WHERE job_id = $1 AND lease_owner = $2",
            "UPDATE job_pages SET lease_until = $3 WHERE job_id = $1 AND lease_owner = $2 AND state = "
            "'claimed'",
            "UPDATE job_entries SET lease_until = $3 WHERE job_id = $1 AND lease_owner = $2 AND state = "
            "'claimed'"}) {
        q(sql, {Id(jobId), gone, Id(now)});
      }
      freed = true;
    }
    return freed;
  }

  // Crawl units ----------------------------------------------------------------
  Status ClaimCrawl(Q& q, std::int64_t jobId, const std::string& owner, CrawlClaim& claim) {
    claim = CrawlClaim{};
    if (!JobExists(q, jobId)) return NoJob(jobId);
    const std::int64_t now = Now(q);
    ClaimCrawlIn(q, jobId, owner, now, claim);
    // Units of an owner that died on this host are free at once.
    if (claim.state == ClaimState::Wait && FreeGoneOwners(q, jobId, now))
      ClaimCrawlIn(q, jobId, owner, now, claim);
    return Status::Ok();
  }

  // The searches still to walk are read a few at a time, in order, through
  // their index: a claim reads the searches in hand, never the whole job.
  static constexpr int kSearchChunk = 16;

  void ClaimCrawlIn(Q& q, std::int64_t jobId, const std::string& owner, std::int64_t now, CrawlClaim& claim) {
    claim = CrawlClaim{};
    const std::int64_t until = now + Lease();
    bool unfinished = false;
    std::int64_t after = -1;
    for (bool more = true; more;) {
      auto searches =
          q("SELECT seq, keyword, province, city, refinements_read FROM job_searches"
            " WHERE job_id = $1 AND NOT finished AND seq > $2 ORDER BY seq LIMIT $3",
            {Id(jobId), Id(after), kSearchChunk});
      more = searches.Rows() == kSearchChunk;
      for (int i = 0; i < searches.Rows(); ++i) {
        const std::int32_t seq = static_cast<std::int32_t>(searches.Int(i, 0));
        after = seq;
        CrawlUnit unit;
        unit.jobId = jobId;
        unit.searchSeq = seq;
        unit.search =
            SearchRequest{ToGbk(searches.Text(i, 1)), ToGbk(searches.Text(i, 2)), ToGbk(searches.Text(i, 3))};
        if (searches.Text(i, 4) != "t") {
          unfinished = true;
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
          return;
        }
        auto refs =
            q("SELECT ref_seq, refinement, page_count FROM job_refinements"
              " WHERE job_id = $1 AND search_seq = $2 ORDER BY ref_seq",
              {Id(jobId), seq});
        bool complete = true;
        for (int r = 0; r < refs.Rows(); ++r) {
          const std::int32_t refSeq = static_cast<std::int32_t>(refs.Int(r, 0));
          unit.refSeq = refSeq;
          unit.refinement = ToGbk(refs.Text(r, 1));
          if (refs.IsNull(r, 2)) {
            complete = false;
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
            return;
          }
          unit.step = CrawlStep::Page;
          unit.pageCount = refs.Int(r, 2);
          // A page given back or left by a dead owner goes before new pages.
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
            return;
          }
          // A new page: one atomic advance, so two claimants get two pages.
          // The page row is made only now, so a huge page count costs nothing.
          auto next =
              q("UPDATE job_refinements SET next_page = next_page + 1"
                " WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 AND next_page <= page_count"
                " RETURNING next_page - 1",
                {Id(jobId), seq, refSeq});
          if (next.Rows() > 0) {
            unit.page = next.Int(0, 0);
            q("INSERT INTO job_pages (job_id, search_seq, ref_seq, page, state, lease_owner, lease_until)"
              " VALUES ($1, $2, $3, $4, 'claimed', $5, $6)",
              {Id(jobId), seq, refSeq, Id(unit.page), owner, Id(until)});
            claim = CrawlClaim{ClaimState::Claimed, std::move(unit)};
            return;
          }
          // Read after the advance, so a page another claimant made just now
          // is seen: the refinement is complete only with every page done.
          if (q.Exists("SELECT 1 FROM job_pages WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3"
                       " AND state = 'claimed' LIMIT 1",
                       {Id(jobId), seq, refSeq})) {
            complete = false;
          }
        }
        if (complete) {
          q("UPDATE job_searches SET finished = true WHERE job_id = $1 AND seq = $2 AND NOT finished",
            {Id(jobId), seq});
        } else {
          unfinished = true;
        }
      }
    }
    claim.state = unfinished ? ClaimState::Wait : ClaimState::Done;
  }

  // The unit's row locked, and held by owner (checks as the SQLite store).
  Status HoldsSearch(Q& q, const CrawlUnit& u, const std::string& owner) {
    if (u.step != CrawlStep::Refinements)
      return Status::Error(StatusCode::Invalid, "不是读取分类的工作单元。");
    auto row =
        q("SELECT refinements_read, lease_owner FROM job_searches WHERE job_id = $1 AND seq = $2 FOR UPDATE",
          {Id(u.jobId), u.searchSeq});
    if (row.Rows() == 0) return NoJob(u.jobId);
    if (row.Text(0, 0) == "t" || row.IsNull(0, 1) || row.Text(0, 1) != owner) return LeaseLost();
    return Status::Ok();
  }
  // Ends the search of a PageCount unit as failed, with its reason (NULL
  // when not known).
  Status EndSearchFailed(Q& q, const CrawlUnit& unit, const std::string& owner, pg::Param fetchResult,
                         std::int32_t retries) {
    if (Status held = HoldsRefinement(q, unit, owner); !held.ok()) return held;
    q("UPDATE job_refinements SET lease_owner = NULL, lease_until = NULL"
      " WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3",
      {Id(unit.jobId), unit.searchSeq, unit.refSeq});
    q("UPDATE job_searches SET finished = true, failed = true, fetch_result = $3, retries = retries + $4,"
      " lease_owner = NULL, lease_until = NULL WHERE job_id = $1 AND seq = $2",
      {Id(unit.jobId), unit.searchSeq, fetchResult, retries});
    Touch(q, unit.jobId);
    return Status::Ok();
  }
  Status HoldsRefinement(Q& q, const CrawlUnit& u, const std::string& owner) {
    if (u.step != CrawlStep::PageCount) return Status::Error(StatusCode::Invalid, "不是读取页数的工作单元。");
    auto row =
        q("SELECT page_count, lease_owner FROM job_refinements WHERE job_id = $1 AND search_seq = $2 AND "
          "ref_seq = $3"
          " FOR UPDATE",
          {Id(u.jobId), u.searchSeq, u.refSeq});
    if (row.Rows() == 0) return NoJob(u.jobId);
    if (!row.IsNull(0, 0) || row.IsNull(0, 1) || row.Text(0, 1) != owner) return LeaseLost();
    return Status::Ok();
  }
  Status HoldsPage(Q& q, const CrawlUnit& u, const std::string& owner) {
    if (u.step != CrawlStep::Page) return Status::Error(StatusCode::Invalid, "不是结果页的工作单元。");
    auto row =
        q("SELECT state, lease_owner FROM job_pages WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3"
          " AND page = $4 FOR UPDATE",
          {Id(u.jobId), u.searchSeq, u.refSeq, Id(u.page)});
    if (row.Rows() == 0) return LeaseLost();
    if (row.Text(0, 0) != "claimed" || row.IsNull(0, 1) || row.Text(0, 1) != owner) return LeaseLost();
    return Status::Ok();
  }

  // Entries --------------------------------------------------------------------
  Status ClaimEntry(Q& q, std::int64_t jobId, const std::string& owner, EntryClaim& claim) {
    claim = EntryClaim{};
    auto job = q("SELECT skip_known FROM jobs WHERE id = $1", {Id(jobId)});
    if (job.Rows() == 0) return NoJob(jobId);
    const bool skipKnown = job.Text(0, 0) == "t";
    const std::int64_t now = Now(q);
    bool freedGone = false;
    for (;;) {
      // The lowest free id of the queued ones and of the claimed ones whose
      // lease ran out; rows other claimants are taking are skipped.
      std::int64_t candidate = 0;
      auto queued =
          q("SELECT id FROM job_entries WHERE job_id = $1 AND state = 'queued' ORDER BY id LIMIT 1"
            " FOR UPDATE SKIP LOCKED",
            {Id(jobId)});
      if (queued.Rows() > 0) candidate = queued.Int(0, 0);
      auto expired =
          q("SELECT id FROM job_entries WHERE job_id = $1 AND state = 'claimed'"
            " AND (lease_owner IS NULL OR lease_until <= $2) ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED",
            {Id(jobId), Id(now)});
      if (expired.Rows() > 0 && (candidate == 0 || expired.Int(0, 0) < candidate))
        candidate = expired.Int(0, 0);
      if (candidate == 0) {
        // An owner that died on this host holds its entries no longer.
        if (!freedGone && FreeGoneOwners(q, jobId, now)) {
          freedGone = true;
          continue;
        }
        const bool crawling =
            q.Exists("SELECT 1 FROM job_searches WHERE job_id = $1 AND NOT finished LIMIT 1", {Id(jobId)});
        const bool pending =
            q.Exists("SELECT 1 FROM job_entries WHERE job_id = $1 AND state IN ('queued', 'claimed') LIMIT 1",
                     {Id(jobId)});
        if (crawling || pending) {
          claim.state = ClaimState::Wait;
        } else {
          q("UPDATE jobs SET state = 'finished' WHERE id = $1 AND state <> 'finished'", {Id(jobId)});
          claim.state = ClaimState::Done;
        }
        return Status::Ok();
      }
      auto row =
          q("SELECT search_seq, company, kind, contact_url, capital, reg_time FROM job_entries WHERE id = $1",
            {Id(candidate)});
      EntryUnit unit;
      unit.id = candidate;
      unit.jobId = jobId;
      unit.searchSeq = static_cast<std::int32_t>(row.Int(0, 0));
      unit.entry.company = ToGbk(row.Text(0, 1));
      unit.entry.kind = static_cast<std::int32_t>(row.Int(0, 2));
      const std::string urlUtf8 = row.Text(0, 3);
      unit.entry.contactUrl = ToGbk(urlUtf8);
      unit.entry.capital = ToGbk(row.Text(0, 4));
      unit.entry.regTime = ToGbk(row.Text(0, 5));
      const char* skipAs = nullptr;
      if (q.Exists("SELECT 1 FROM data_links WHERE job_id = $1 AND contact_url = $2", {Id(jobId), urlUtf8})) {
        skipAs = "duplicate";
      } else if (skipKnown &&
                 q.Exists("SELECT 1 FROM data_links WHERE contact_url = $1 LIMIT 1", {urlUtf8})) {
        skipAs = "known";
      }
      if (skipAs != nullptr) {
        q("UPDATE job_entries SET state = $1, lease_owner = NULL, lease_until = NULL WHERE id = $2",
          {skipAs, Id(candidate)});
        ++(skipAs[0] == 'd' ? claim.skippedDuplicate : claim.skippedKnown);
        continue;
      }
      unit.failedBefore =
          q.Exists("SELECT 1 FROM job_entries WHERE job_id = $1 AND contact_url = $2 AND state = 'failed' LIMIT 1",
                   {Id(jobId), urlUtf8});
      q("UPDATE job_entries SET state = 'claimed', lease_owner = $1, lease_until = $2 WHERE id = $3",
        {owner, Id(now + Lease()), Id(candidate)});
      claim.state = ClaimState::Claimed;
      claim.unit = std::move(unit);
      return Status::Ok();
    }
  }

  const pg::Url url_;
  const PgJobStoreOptions options_;
  const std::string host_;
  const std::int64_t serverMs_;  // the server's clock at serverMsAt_
  const std::chrono::steady_clock::time_point serverMsAt_;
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
  error = CheckPgTables(*session->Current(), session->Location());
  if (error.Failed()) {
    return R{Status::Error(error.Retryable() ? StatusCode::Failed : StatusCode::Invalid, error.reason)};
  }
  // A store made before the columns added since gets them now; looked for
  // first, so that an open of a store that has them takes no table lock.
  {
    auto has = session->Current()->Exec(
        "SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
        " AND table_name = 'job_entries' AND column_name = 'retries'",
        {}, &error);
    if (!has) return R{Status::Error(StatusCode::Failed, error.reason)};
    if (has->Rows() == 0) {
      const std::string_view schema = PgSchemaSql();
      const std::size_t added = schema.find(kAddedColumnsMarker);
      if (added == std::string_view::npos)
        return R{Status::Error(StatusCode::Failed, "程序内置的数据库结构不完整。")};
      if (!session->Current()->Run(schema.substr(added), &error))
        return R{Status::Error(StatusCode::Failed, "无法给 " + session->Location() + " 的任务表添加列：" + error.reason)};
    }
  }
  AddClaimIndexes(*session->Current());
  // The server's clock, taken as of the middle of the round trip.
  const auto asked = std::chrono::steady_clock::now();
  auto clock = session->Current()->Exec("SELECT (extract(epoch FROM clock_timestamp()) * 1000)::bigint",
                                        std::initializer_list<pg::Param>{}, &error);
  if (!clock) return R{Status::Error(StatusCode::Failed, error.reason)};
  const auto answered = std::chrono::steady_clock::now();
  auto impl = std::make_unique<Impl>(std::move(session), std::move(options), clock->Int(0, 0),
                                     asked + (answered - asked) / 2);
  return R{Status::Ok(), std::unique_ptr<PgJobStore>(new PgJobStore(std::move(impl)))};
}

PgJobStore::PgJobStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PgJobStore::~PgJobStore() = default;

std::string PgJobStore::Location() const { return impl_->Location(); }

int PgJobStore::BackendPid() { return impl_->BackendPid(); }

Result<Job> PgJobStore::CreateJob(const NewJob& wanted) {
  if (wanted.name.empty()) return {Status::Error(StatusCode::Invalid, "任务名称不能为空。")};
  if (wanted.searches.empty()) return {Status::Error(StatusCode::Invalid, "任务中没有搜索。")};
  for (const SearchRequest& s : wanted.searches) {
    if (s.keyword.empty()) return {Status::Error(StatusCode::Invalid, "关键字不能为空！")};
  }
  Result<Job> out;
  out.status = impl_->Tx([&](Q& q) {
    if (q.Exists("SELECT 1 FROM jobs WHERE name = $1", {wanted.name})) {
      return Status::Error(StatusCode::Exists, "任务“" + wanted.name + "”已存在。");
    }
    const std::int64_t now = impl_->Now(q);
    auto row = q(
        "INSERT INTO jobs (name, created, last_activity, state, skip_known) VALUES ($1, $2, $2, 'active', $3)"
        " RETURNING id",
        {wanted.name, Id(now), wanted.skipKnown});
    Job job;
    job.id = row.Int(0, 0);
    job.name = wanted.name;
    job.skipKnown = wanted.skipKnown;
    job.created = job.lastActivity = now;
    for (std::size_t i = 0; i < wanted.searches.size(); ++i) {
      const SearchRequest& s = wanted.searches[i];
      q("INSERT INTO job_searches (job_id, seq, keyword, province, city) VALUES ($1, $2, $3, $4, $5)",
        {Id(job.id), Id(static_cast<std::int64_t>(i)), ToUtf8(s.keyword), ToUtf8(s.province),
         ToUtf8(s.city)});
      // As the store will give them back (a text GBK lacks reads as '?').
      job.searches.push_back(
          SearchRequest{ToGbk(ToUtf8(s.keyword)), ToGbk(ToUtf8(s.province)), ToGbk(ToUtf8(s.city))});
    }
    out.value = std::move(job);
    return Status::Ok();
  });
  // Two processes creating the same name at once: the unique key decides.
  if (out.status.code == StatusCode::Exists) out.status.reason = "任务“" + wanted.name + "”已存在。";
  return out;
}

Result<std::optional<Job>> PgJobStore::FindJob(const std::string& name) {
  Result<std::optional<Job>> out;
  out.status = impl_->Tx([&](Q& q) {
    out.value = impl_->JobByName(q, name);
    return Status::Ok();
  });
  return out;
}

Result<std::optional<Job>> PgJobStore::FindJobById(std::int64_t jobId) {
  Result<std::optional<Job>> out;
  out.status = impl_->Tx([&](Q& q) {
    out.value = impl_->JobById(q, jobId);
    return Status::Ok();
  });
  return out;
}

Result<JobProgress> PgJobStore::Progress(std::int64_t jobId) {
  Result<JobProgress> out;
  out.status = impl_->Tx([&](Q& q) {
    std::optional<Job> job = impl_->JobById(q, jobId);
    if (!job) return impl_->NoJob(jobId);
    out.value = impl_->ProgressOf(q, *job);
    return Status::Ok();
  });
  return out;
}

Result<std::vector<JobListing>> PgJobStore::ListJobs() {
  Result<std::vector<JobListing>> out;
  out.status = impl_->Tx([&](Q& q) {
    out.value.clear();
    auto ids = q("SELECT id FROM jobs ORDER BY created, id");
    const std::int64_t now = impl_->Now(q);
    for (int i = 0; i < ids.Rows(); ++i) {
      std::optional<Job> job = impl_->JobById(q, ids.Int(i, 0));
      if (!job) continue;
      JobListing listing;
      listing.progress = impl_->ProgressOf(q, *job);
      listing.missing = MissingOf(q, job->id);
      listing.claims = impl_->ClaimsOf(q, job->id, now);
      auto hs =
          q("SELECT owner, host, pid, started, last_seen, records, pages FROM harvesters WHERE job_id = $1"
            " ORDER BY started, owner",
            {Id(job->id)});
      for (int h = 0; h < hs.Rows(); ++h) {
        HarvesterInfo info{hs.Text(h, 0), hs.Text(h, 1), hs.Int(h, 2), hs.Int(h, 3),
                           hs.Int(h, 4),  hs.Int(h, 5),  hs.Int(h, 6), 0};
        // Only one that holds its claims now: seen within a lease (and, on
        // this host, running).
        if (info.lastSeen + impl_->Lease() <= now || !impl_->Alive(info.owner)) continue;
        const double seconds = static_cast<double>(info.lastSeen - info.started) / 1000.0;
        info.recordsPerSecond = seconds > 0 ? static_cast<double>(info.records) / seconds : 0;
        listing.harvesters.push_back(std::move(info));
      }
      listing.job = std::move(*job);
      out.value.push_back(std::move(listing));
    }
    return Status::Ok();
  });
  return out;
}

Result<std::optional<UnfinishedJob>> PgJobStore::NewestUnfinishedJob() {
  Result<std::optional<UnfinishedJob>> out;
  out.status = impl_->Tx([&](Q& q) {
    out.value.reset();
    auto row =
        q("SELECT id, name FROM jobs WHERE state <> 'finished' ORDER BY created DESC, id DESC LIMIT 1");
    if (row.Rows() == 0) return Status::Ok();
    UnfinishedJob u;
    u.jobId = row.Int(0, 0);
    u.name = row.Text(0, 1);
    auto kw = q("SELECT keyword FROM job_searches WHERE job_id = $1 ORDER BY seq LIMIT 1", {Id(u.jobId)});
    if (kw.Rows() > 0) u.keyword = ToGbk(kw.Text(0, 0));
    u.storedRecords = impl_->LinkedRecords(q, u.jobId);
    out.value = std::move(u);
    return Status::Ok();
  });
  return out;
}

Status PgJobStore::RegisterHarvester(const std::string& owner, std::int64_t jobId) {
  return impl_->Tx([&](Q& q) {
    if (!impl_->JobExists(q, jobId)) return impl_->NoJob(jobId);
    const OwnerParts parts = ParseOwner(owner);
    q("INSERT INTO harvesters AS h (owner, host, pid, job_id, started, last_seen) VALUES ($1, $2, $3, $4, "
      "$5, $5)"
      " ON CONFLICT (owner) DO UPDATE SET"
      " started = CASE WHEN h.job_id = excluded.job_id THEN h.started ELSE excluded.started END,"
      " records = CASE WHEN h.job_id = excluded.job_id THEN h.records ELSE 0 END,"
      " pages = CASE WHEN h.job_id = excluded.job_id THEN h.pages ELSE 0 END,"
      " job_id = excluded.job_id, last_seen = excluded.last_seen",
      {owner, parts.host, Id(parts.pid), Id(jobId), Id(impl_->Now(q))});
    return Status::Ok();
  });
}

Status PgJobStore::RenewLeases(const std::string& owner) {
  return impl_->Tx([&](Q& q) {
    const std::int64_t now = impl_->Now(q);
    const std::int64_t until = now + impl_->Lease();
    q("UPDATE job_searches SET lease_until = $1 WHERE lease_owner = $2", {Id(until), owner});
    q("UPDATE job_refinements SET lease_until = $1 WHERE lease_owner = $2", {Id(until), owner});
    q("UPDATE job_pages SET lease_until = $1 WHERE lease_owner = $2 AND state = 'claimed'",
      {Id(until), owner});
    q("UPDATE job_entries SET lease_until = $1 WHERE lease_owner = $2 AND state = 'claimed'",
      {Id(until), owner});
    q("UPDATE harvesters SET last_seen = $1 WHERE owner = $2", {Id(now), owner});
    return Status::Ok();
  });
}

Status PgJobStore::ReleaseOwner(const std::string& owner) {
  return impl_->Tx([&](Q& q) {
    q("UPDATE job_searches SET lease_owner = NULL, lease_until = NULL WHERE lease_owner = $1", {owner});
    q("UPDATE job_refinements SET lease_owner = NULL, lease_until = NULL WHERE lease_owner = $1", {owner});
    q("UPDATE job_pages SET lease_owner = NULL, lease_until = NULL WHERE lease_owner = $1 AND state = "
      "'claimed'",
      {owner});
    q("UPDATE job_entries SET state = 'queued', lease_owner = NULL, lease_until = NULL"
      " WHERE lease_owner = $1 AND state = 'claimed'",
      {owner});
    q("DELETE FROM harvesters WHERE owner = $1", {owner});
    return Status::Ok();
  });
}

Result<CrawlClaim> PgJobStore::ClaimCrawlUnit(std::int64_t jobId, const std::string& owner) {
  Result<CrawlClaim> out;
  out.status = impl_->Tx([&](Q& q) { return impl_->ClaimCrawl(q, jobId, owner, out.value); });
  return out;
}

Status PgJobStore::CompleteRefinements(const CrawlUnit& unit, const std::string& owner,
                                       const std::vector<std::string>& refinements) {
  return impl_->Tx([&](Q& q) {
    if (Status held = impl_->HoldsSearch(q, unit, owner); !held.ok()) return held;
    const std::vector<std::string> none{std::string()};
    const std::vector<std::string>& list = refinements.empty() ? none : refinements;
    for (std::size_t i = 0; i < list.size(); ++i) {
      q("INSERT INTO job_refinements (job_id, search_seq, ref_seq, refinement) VALUES ($1, $2, $3, $4)",
        {Id(unit.jobId), unit.searchSeq, Id(static_cast<std::int64_t>(i)), ToUtf8(list[i])});
    }
    q("UPDATE job_searches SET refinements_read = true, lease_owner = NULL, lease_until = NULL"
      " WHERE job_id = $1 AND seq = $2",
      {Id(unit.jobId), unit.searchSeq});
    impl_->Touch(q, unit.jobId);
    return Status::Ok();
  });
}

Status PgJobStore::CompletePageCount(const CrawlUnit& unit, const std::string& owner,
                                     std::int64_t pageCount) {
  if (pageCount < 0) return Status::Error(StatusCode::Invalid, "页数不能为负数。");
  return impl_->Tx([&](Q& q) {
    if (Status held = impl_->HoldsRefinement(q, unit, owner); !held.ok()) return held;
    q("UPDATE job_refinements SET page_count = $1, lease_owner = NULL, lease_until = NULL"
      " WHERE job_id = $2 AND search_seq = $3 AND ref_seq = $4",
      {Id(pageCount), Id(unit.jobId), unit.searchSeq, unit.refSeq});
    impl_->Touch(q, unit.jobId);
    return Status::Ok();
  });
}

Status PgJobStore::FailPageCount(const CrawlUnit& unit, const std::string& owner, std::int32_t retries) {
  return impl_->Tx([&](Q& q) { return impl_->EndSearchFailed(q, unit, owner, nullptr, retries); });
}

Status PgJobStore::CompletePage(const CrawlUnit& unit, const std::string& owner,
                                const std::vector<ListingEntry>& entries) {
  if (unit.step != CrawlStep::Page) return Status::Error(StatusCode::Invalid, "不是结果页的工作单元。");
  std::vector<std::string> companies, urls, capitals, regTimes;
  std::vector<std::int64_t> kinds;
  for (const ListingEntry& e : entries) {
    companies.push_back(ToUtf8(e.company));
    kinds.push_back(e.kind);
    urls.push_back(ToUtf8(e.contactUrl));
    capitals.push_back(ToUtf8(e.capital));
    regTimes.push_back(ToUtf8(e.regTime));
  }
  const pg::Statement st{
      kCompletePage,
      {Id(unit.jobId), unit.searchSeq, unit.refSeq, Id(unit.page), owner, TextArray(companies),
       IntArray(kinds), TextArray(urls), TextArray(capitals), TextArray(regTimes), Id(impl_->Now())}};
  std::optional<pg::Result> rows;
  const Status status = impl_->Single(st, rows);
  if (!status.ok()) return status;
  return rows->Int(0, 0) == 1 ? Status::Ok() : impl_->LeaseLost();
}

Status PgJobStore::ReleaseCrawlUnit(const CrawlUnit& unit, const std::string& owner) {
  return impl_->Tx([&](Q& q) {
    std::int64_t changed = 0;
    switch (unit.step) {
      case CrawlStep::Refinements:
        changed = q("UPDATE job_searches SET lease_owner = NULL, lease_until = NULL"
                    " WHERE job_id = $1 AND seq = $2 AND lease_owner = $3 AND NOT refinements_read",
                    {Id(unit.jobId), unit.searchSeq, owner})
                      .Affected();
        break;
      case CrawlStep::PageCount:
        changed = q("UPDATE job_refinements SET lease_owner = NULL, lease_until = NULL"
                    " WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 AND lease_owner = $4"
                    " AND page_count IS NULL",
                    {Id(unit.jobId), unit.searchSeq, unit.refSeq, owner})
                      .Affected();
        break;
      case CrawlStep::Page:
        // The row stays, unowned: the claim finds it before any new page.
        changed =
            q("UPDATE job_pages SET lease_owner = NULL, lease_until = NULL"
              " WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 AND page = $4 AND lease_owner = $5"
              " AND state = 'claimed'",
              {Id(unit.jobId), unit.searchSeq, unit.refSeq, Id(unit.page), owner})
                .Affected();
        break;
    }
    return changed == 1 ? Status::Ok() : impl_->LeaseLost();
  });
}

Result<EntryClaim> PgJobStore::ClaimEntry(std::int64_t jobId, const std::string& owner) {
  Result<EntryClaim> out;
  out.status = impl_->Tx([&](Q& q) { return impl_->ClaimEntry(q, jobId, owner, out.value); });
  return out;
}

Result<EntryStored> PgJobStore::CompleteEntry(const EntryUnit& unit, const std::string& owner,
                                              const ContactRecord& record) {
  return CompleteEntries({EntryStep{unit, record, 0}}, owner).front();
}

Status PgJobStore::FailEntry(const EntryUnit& unit, const std::string& owner, std::int32_t fetchResult,
                             std::int32_t retries) {
  return CompleteEntries({EntryStep{unit, std::nullopt, fetchResult, retries}}, owner).front().status;
}

std::vector<Result<EntryStored>> PgJobStore::CompleteEntries(const std::vector<EntryStep>& steps,
                                                             const std::string& owner) {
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
  std::optional<pg::Result> rows;
  out.status = impl_->Single(st, rows);
  if (!out.ok()) return out;
  EntryClaim pending;  // the skipped entries before the next claim
  for (int i = 0; i < rows->Rows(); ++i) {
    const std::string verdict = rows->Text(i, 7);
    if (verdict != "claimed") {
      ++(verdict == "duplicate" ? pending.skippedDuplicate : pending.skippedKnown);
      continue;
    }
    pending.state = ClaimState::Claimed;
    EntryUnit& unit = pending.unit;
    unit.id = rows->Int(i, 0);
    unit.jobId = jobId;
    unit.searchSeq = static_cast<std::int32_t>(rows->Int(i, 1));
    unit.entry.company = ToGbk(rows->Text(i, 2));
    unit.entry.kind = static_cast<std::int32_t>(rows->Int(i, 3));
    unit.entry.contactUrl = ToGbk(rows->Text(i, 4));
    unit.entry.capital = ToGbk(rows->Text(i, 5));
    unit.entry.regTime = ToGbk(rows->Text(i, 6));
    unit.failedBefore = rows->Text(i, 8) == "t";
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
  // is gone.
  Result<EntryClaim> one = ClaimEntry(jobId, owner);
  out.status = one.status;
  if (!one.ok()) return out;
  one.value.skippedDuplicate += pending.skippedDuplicate;
  one.value.skippedKnown += pending.skippedKnown;
  out.value.push_back(std::move(one.value));
  return out;
}

Status PgJobStore::ReleaseEntries(const std::vector<EntryUnit>& units, const std::string& owner) {
  if (units.empty()) return Status::Ok();
  std::vector<std::int64_t> ids;
  for (const EntryUnit& u : units) ids.push_back(u.id);
  const pg::Statement st{
      "UPDATE job_entries SET state = 'queued', lease_owner = NULL, lease_until = NULL"
      " WHERE id = ANY ($1::bigint[]) AND state = 'claimed' AND lease_owner = $2",
      {IntArray(ids), owner}};
  std::optional<pg::Result> rows;
  const Status status = impl_->Single(st, rows);
  if (!status.ok()) return status;
  return rows->Affected() == static_cast<std::int64_t>(ids.size()) ? Status::Ok() : impl_->LeaseLost();
}

Status PgJobStore::ReleaseEntry(const EntryUnit& unit, const std::string& owner) {
  return impl_->Tx([&](Q& q) {
    const auto changed = q("UPDATE job_entries SET state = 'queued', lease_owner = NULL, lease_until = NULL"
                           " WHERE id = $1 AND job_id = $2 AND state = 'claimed' AND lease_owner = $3",
                           {Id(unit.id), Id(unit.jobId), owner})
                             .Affected();
    return changed == 1 ? Status::Ok() : impl_->LeaseLost();
  });
}

Result<std::int64_t> PgJobStore::ForEachRecord(std::int64_t jobId, const RecordSink& sink) {
  Result<std::int64_t> out;
  std::int64_t after = -1;  // data_id of the last record handed over
  for (;;) {
    std::vector<ContactRecord> batch;
    std::int64_t batchEnd = after;  // set by the transaction; kept only once it succeeded
    {
      // One batch at a time, so the store is free for the harvest between.
      out.status = impl_->Tx([&](Q& q) {
        batch.clear();
        batchEnd = after;
        if (after < 0 && !impl_->JobExists(q, jobId)) return impl_->NoJob(jobId);
        auto rows =
            q("SELECT l.data_id, d.campany, d.regtime, d.cap, d.addr, d.person, d.sex, d.job, d.tel, "
              "d.mobile, d.fax"
              " FROM data_links AS l JOIN data AS d ON d.id = l.data_id"
              " WHERE l.job_id = $1 AND l.data_id > $2 ORDER BY l.data_id LIMIT 512",
              {Id(jobId), Id(after)});
        for (int i = 0; i < rows.Rows(); ++i) {
          ContactRecord r;
          r.company = ToGbk(rows.Text(i, 1));
          r.regTime = ToGbk(rows.Text(i, 2));
          r.capital = ToGbk(rows.Text(i, 3));
          r.address = ToGbk(rows.Text(i, 4));
          r.person = ToGbk(rows.Text(i, 5));
          r.sex = static_cast<std::int32_t>(rows.Int(i, 6));
          r.job = ToGbk(rows.Text(i, 7));
          r.tel = ToGbk(rows.Text(i, 8));
          r.mobile = ToGbk(rows.Text(i, 9));
          r.fax = ToGbk(rows.Text(i, 10));
          batch.push_back(std::move(r));
        }
        if (rows.Rows() > 0) batchEnd = rows.Int(rows.Rows() - 1, 0);
        return Status::Ok();
      });
      if (!out.ok()) return out;
    }
    after = std::max<std::int64_t>(batchEnd, 0);
    if (batch.empty()) return out;
    for (const ContactRecord& r : batch) {
      ++out.value;
      if (!sink(r)) return out;
    }
  }
}

Result<std::int64_t> PgJobStore::CountRecords(std::int64_t jobId) {
  Result<std::int64_t> out;
  out.status = impl_->Tx([&](Q& q) {
    if (!impl_->JobExists(q, jobId)) return impl_->NoJob(jobId);
    out.value = impl_->LinkedRecords(q, jobId);
    return Status::Ok();
  });
  return out;
}

Result<std::int64_t> PgJobStore::CountAllRecords() {
  Result<std::int64_t> out;
  out.status = impl_->Tx([&](Q& q) {
    out.value = q("SELECT count(*) FROM data").Int(0, 0);
    return Status::Ok();
  });
  return out;
}

Status PgJobStore::DeleteJob(std::int64_t jobId, bool withRecords) {
  return impl_->Tx([&](Q& q) {
    if (!impl_->JobExists(q, jobId)) return impl_->NoJob(jobId);
    if (withRecords) q("DELETE FROM data WHERE id IN (SELECT data_id FROM data_links WHERE job_id = $1)", {Id(jobId)});
    // Searches, refinements and pages go with the job (ON DELETE CASCADE).
    q("DELETE FROM data_links WHERE job_id = $1", {Id(jobId)});
    q("DELETE FROM job_entries WHERE job_id = $1", {Id(jobId)});
    q("DELETE FROM harvesters WHERE job_id = $1", {Id(jobId)});
    q("DELETE FROM jobs WHERE id = $1", {Id(jobId)});
    return Status::Ok();
  });
}

Result<std::vector<SearchProgress>> PgJobStore::SearchProgresses(std::int64_t jobId) {
  Result<std::vector<SearchProgress>> out;
  out.status = impl_->Tx([&](Q& q) {
    out.value.clear();
    if (!impl_->JobExists(q, jobId)) return impl_->NoJob(jobId);
    auto searches = q(
        "SELECT seq, keyword, province, city, refinements_read, finished, failed FROM job_searches"
        " WHERE job_id = $1 ORDER BY seq",
        {Id(jobId)});
    for (int i = 0; i < searches.Rows(); ++i) {
      SearchProgress p;
      p.seq = static_cast<std::int32_t>(searches.Int(i, 0));
      p.search = SearchRequest{ToGbk(searches.Text(i, 1)), ToGbk(searches.Text(i, 2)), ToGbk(searches.Text(i, 3))};
      p.refinementsRead = searches.Text(i, 4) == "t";
      p.finished = searches.Text(i, 5) == "t";
      p.failed = searches.Text(i, 6) == "t";
      out.value.push_back(std::move(p));
    }
    // Searches are numbered 0..n-1 in the job, so seq indexes the list.
    auto at = [&](std::int64_t seq) -> SearchProgress* {
      return seq >= 0 && static_cast<std::size_t>(seq) < out.value.size() ? &out.value[static_cast<std::size_t>(seq)]
                                                                           : nullptr;
    };
    auto refs = q(
        "SELECT search_seq, count(*), count(page_count), coalesce(sum(page_count), 0) FROM job_refinements"
        " WHERE job_id = $1 GROUP BY search_seq",
        {Id(jobId)});
    for (int i = 0; i < refs.Rows(); ++i)
      if (SearchProgress* p = at(refs.Int(i, 0))) {
        p->refinements = static_cast<std::int32_t>(refs.Int(i, 1));
        p->refinementsCounted = static_cast<std::int32_t>(refs.Int(i, 2));
        p->pagesPromised = refs.Int(i, 3);
      }
    auto pages = q(
        "SELECT search_seq, count(*) FROM job_pages WHERE job_id = $1 AND state = 'done' GROUP BY search_seq",
        {Id(jobId)});
    for (int i = 0; i < pages.Rows(); ++i)
      if (SearchProgress* p = at(pages.Int(i, 0))) p->pagesDone = pages.Int(i, 1);
    auto entries = q(
        "SELECT search_seq, state, count(*) FROM job_entries WHERE job_id = $1 GROUP BY search_seq, state",
        {Id(jobId)});
    for (int i = 0; i < entries.Rows(); ++i)
      if (SearchProgress* p = at(entries.Int(i, 0))) CountEntries(*p, entries.Text(i, 1), entries.Int(i, 2));
    return Status::Ok();
  });
  return out;
}

// --- Missing units -----------------------------------------------------------

Status PgJobStore::SetJobDirectory(std::int64_t jobId, const JobDirectory& directory) {
  return impl_->Tx([&](Q& q) {
    auto changed = q("UPDATE jobs SET search_base = $1, company_host = $2, pacing = $3 WHERE id = $4",
                     {directory.searchBase, directory.companyHost, directory.pacing, Id(jobId)});
    return changed.Affected() == 1 ? Status::Ok() : impl_->NoJob(jobId);
  });
}

Result<JobDirectory> PgJobStore::JobDirectoryOf(std::int64_t jobId) {
  Result<JobDirectory> out;
  out.status = impl_->Tx([&](Q& q) {
    auto row = q("SELECT search_base, company_host, pacing FROM jobs WHERE id = $1", {Id(jobId)});
    if (row.Rows() == 0) return impl_->NoJob(jobId);
    out.value = JobDirectory{row.Text(0, 0), row.Text(0, 1), row.Text(0, 2)};
    return Status::Ok();
  });
  return out;
}

Status PgJobStore::FailCrawlUnit(const CrawlUnit& unit, const std::string& owner, std::int32_t fetchResult,
                                 std::int32_t retries) {
  if (unit.step == CrawlStep::Refinements)
    return Status::Error(StatusCode::Invalid, "读取分类的工作单元不会失败：读不出的第一页按没有分类的搜索处理。");
  return impl_->Tx([&](Q& q) {
    if (unit.step == CrawlStep::PageCount) return impl_->EndSearchFailed(q, unit, owner, fetchResult, retries);
    if (Status held = impl_->HoldsPage(q, unit, owner); !held.ok()) return held;
    q("UPDATE job_pages SET state = 'done', fetch_result = $5, retries = retries + $6, lease_owner = NULL,"
      " lease_until = NULL WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 AND page = $4",
      {Id(unit.jobId), unit.searchSeq, unit.refSeq, Id(unit.page), fetchResult, retries});
    impl_->Touch(q, unit.jobId);
    return Status::Ok();
  });
}

Result<JobMissing> PgJobStore::Missing(std::int64_t jobId) {
  Result<JobMissing> out;
  out.status = impl_->Tx([&](Q& q) {
    if (!impl_->JobExists(q, jobId)) return impl_->NoJob(jobId);
    out.value = MissingOf(q, jobId);
    return Status::Ok();
  });
  return out;
}

Result<RequeuedUnits> PgJobStore::RequeueFailed(std::int64_t jobId, bool everything) {
  // An entry without a reason is one whose record the store refused: it
  // would be refused again.
  const std::string cond = everything ? "true" : kMayPassSql;
  const std::string entryCond = "fetch_result IS NOT NULL AND " + cond;
  Result<RequeuedUnits> out;
  out.status = impl_->Tx([&](Q& q) {
    if (!impl_->JobExists(q, jobId)) return impl_->NoJob(jobId);
    out.value = RequeuedUnits{};
    out.value.searches =
        q("UPDATE job_searches SET finished = false, failed = false, fetch_result = NULL, retries = retries + 1,"
          " lease_owner = NULL, lease_until = NULL WHERE job_id = $1 AND failed AND " +
              cond,
          {Id(jobId)})
            .Affected();
    out.value.pages = q("UPDATE job_pages SET state = 'claimed', fetch_result = NULL, retries = retries + 1,"
                        " lease_owner = NULL, lease_until = NULL"
                        " WHERE job_id = $1 AND state = 'done' AND fetch_result IS NOT NULL AND " +
                            cond,
                        {Id(jobId)})
                          .Affected();
    out.value.entries = q("UPDATE job_entries SET state = 'queued', retries = retries + 1, lease_owner = NULL,"
                          " lease_until = NULL WHERE job_id = $1 AND state = 'failed' AND " +
                              entryCond,
                          {Id(jobId)})
                            .Affected();
    if (out.value.pages > 0)
      q("UPDATE job_searches SET finished = false WHERE job_id = $1 AND finished AND seq IN"
        " (SELECT search_seq FROM job_pages WHERE job_id = $1 AND state = 'claimed')",
        {Id(jobId)});
    if (out.value.total() > 0) q("UPDATE jobs SET state = 'active' WHERE id = $1", {Id(jobId)});
    return Status::Ok();
  });
  return out;
}

// A store made before paces were kept has no table for them (a harvester
// never alters the tables): nothing is found there, and nothing kept. One
// made before blocks' lengths were kept keeps the paces without them.
namespace {
bool HasLastBlock(Q& q) {
  return q("SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema()"
           " AND table_name = 'paces' AND column_name = 'last_block_s'")
             .Int(0, 0) > 0;
}
}  // namespace

Result<std::optional<LearnedPace>> PgJobStore::LoadPace(const std::string& searchBase, const std::string& host) {
  Result<std::optional<LearnedPace>> out;
  out.status = impl_->Tx([&](Q& q) {
    if (q("SELECT to_regclass('paces') IS NOT NULL").Text(0, 0) != "t") return Status::Ok();
    const std::string lastBlock = HasLastBlock(q) ? "last_block_s" : "0";
    const pg::Result rows = q(
        "SELECT host, rate_per_hour, ceiling_per_hour, updated, " + lastBlock +
            " FROM paces WHERE search_base = $1 ORDER BY host = $2 DESC, updated DESC LIMIT 1",
        {searchBase, host});
    if (rows.Rows() > 0)
      out.value = LearnedPace{rows.Int(0, 1), rows.Int(0, 2), rows.Text(0, 0), rows.Int(0, 3), rows.Int(0, 4)};
    return Status::Ok();
  });
  return out;
}

Status PgJobStore::SavePace(const std::string& searchBase, const std::string& host, const LearnedPace& pace) {
  return impl_->Tx([&](Q& q) {
    if (q("SELECT to_regclass('paces') IS NOT NULL").Text(0, 0) != "t")
      return Status::Error(StatusCode::NotFound, "数据库 " + impl_->Location() + " 中没有保存节奏的表 paces");
    const std::int64_t now = impl_->Now(q);
    if (!HasLastBlock(q)) {
      q("INSERT INTO paces (search_base, host, rate_per_hour, ceiling_per_hour, updated) VALUES ($1, $2, $3, $4, $5)"
        " ON CONFLICT (search_base, host) DO UPDATE SET rate_per_hour = excluded.rate_per_hour,"
        " ceiling_per_hour = excluded.ceiling_per_hour, updated = excluded.updated",
        {searchBase, host, Id(pace.ratePerHour), Id(pace.ceilingPerHour), Id(now)});
      return Status::Ok();
    }
    q("INSERT INTO paces (search_base, host, rate_per_hour, ceiling_per_hour, updated, last_block_s)"
      " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (search_base, host) DO UPDATE SET"
      " rate_per_hour = excluded.rate_per_hour, ceiling_per_hour = excluded.ceiling_per_hour,"
      " updated = excluded.updated, last_block_s = excluded.last_block_s",
      {searchBase, host, Id(pace.ratePerHour), Id(pace.ceilingPerHour), Id(now), Id(pace.lastBlockSeconds)});
    return Status::Ok();
  });
}


}  // namespace nalvex
