#include "store/job_store_sql.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <variant>

#include "store/job_store_common.h"
#include "store/record_columns.h"

namespace nalvex::sql {

std::string Rows::Text(int row, int col) const {
  const auto& cell = cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  return cell ? *cell : std::string();
}

std::int64_t Rows::Int(int row, int col) const {
  const auto& cell = cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  return cell ? std::strtoll(cell->c_str(), nullptr, 10) : 0;
}

bool Rows::Bool(int row, int col) const {
  const std::string t = Text(row, col);
  return t == "t" || t == "1" || t == "true";
}

std::optional<Job> JobFrom(const Rows& rows) {
  if (rows.Count() == 0) return std::nullopt;
  Job job;
  job.id = rows.Int(0, 0);
  job.name = rows.Text(0, 1);
  job.created = rows.Int(0, 2);
  job.lastActivity = rows.Int(0, 3);
  job.state = ParseState(rows.Text(0, 4));
  job.skipKnown = rows.Bool(0, 5);
  for (int i = 0; i < rows.Count(); ++i)
    if (!rows.IsNull(i, 6))
      job.searches.push_back(
          SearchRequest{ToGbk(rows.Text(i, 6)), ToGbk(rows.Text(i, 7)), ToGbk(rows.Text(i, 8))});
  return job;
}

// The job with its searches in order: one statement.
Statement JobByIdStatement(std::int64_t id) {
  return {"SELECT j.id, j.name, j.created, j.last_activity, j.state, j.skip_known, s.keyword, s.province, s.city"
          " FROM jobs j LEFT JOIN job_searches s ON s.job_id = j.id WHERE j.id = $1 ORDER BY s.seq",
          {id}};
}

std::optional<Job> JobById(const Reader& read, std::int64_t id) {
  const Statement st = JobByIdStatement(id);
  return JobFrom(read(st.text, st.params));
}

std::optional<Job> JobByName(const Reader& read, const std::string& name) {
  return JobFrom(read(
      "SELECT j.id, j.name, j.created, j.last_activity, j.state, j.skip_known, s.keyword, s.province, s.city"
      " FROM jobs j LEFT JOIN job_searches s ON s.job_id = j.id WHERE j.name = $1 ORDER BY s.seq",
      {name}));
}

std::vector<JobListing> ListJobsOf(const Reader& read, std::int64_t now, std::int64_t leaseMs,
                                   const std::function<bool(const std::string&)>& alive) {
  std::vector<JobListing> out;
  const Rows ids = read("SELECT id FROM jobs ORDER BY created, id", {});
  for (int i = 0; i < ids.Count(); ++i) {
    std::optional<Job> job = JobById(read, ids.Int(i, 0));
    if (!job) continue;
    JobListing listing;
    listing.progress = ProgressOf(read, *job);
    listing.missing = MissingOf(read, job->id);
    listing.claims = ClaimsOf(read, job->id, now, alive);
    const Rows hs = read(
        "SELECT owner, host, pid, started, last_seen, records, pages FROM harvesters WHERE job_id = $1"
        " ORDER BY started, owner",
        {job->id});
    for (int h = 0; h < hs.Count(); ++h) {
      HarvesterInfo info{hs.Text(h, 0), hs.Text(h, 1), hs.Int(h, 2), hs.Int(h, 3),
                         hs.Int(h, 4),  hs.Int(h, 5),  hs.Int(h, 6), 0};
      // Only one that holds its claims now: seen within a lease, and alive.
      if (info.lastSeen + leaseMs <= now || !alive(info.owner)) continue;
      const double seconds = static_cast<double>(info.lastSeen - info.started) / 1000.0;
      info.recordsPerSecond = seconds > 0 ? static_cast<double>(info.records) / seconds : 0;
      listing.harvesters.push_back(std::move(info));
    }
    listing.job = std::move(*job);
    out.push_back(std::move(listing));
  }
  return out;
}

std::optional<UnfinishedJob> NewestUnfinishedOf(const Reader& read) {
  const Rows rows = read(
      "SELECT j.id, j.name, (SELECT keyword FROM job_searches WHERE job_id = j.id ORDER BY seq LIMIT 1),"
      " (SELECT count(*) FROM data_links WHERE job_id = j.id)"
      " FROM jobs j WHERE j.state <> 'finished' ORDER BY j.created DESC, j.id DESC LIMIT 1",
      {});
  if (rows.Count() == 0) return std::nullopt;
  return UnfinishedJob{rows.Int(0, 0), rows.Text(0, 1), ToGbk(rows.Text(0, 2)), rows.Int(0, 3)};
}

RequeuedUnits RequeueFailedIn(const Reader& run, std::int64_t jobId, bool everything) {
  // The statements of both kinds, made once (a store may keep them by
  // address). An entry without a reason is one whose record the store
  // refused: it would be refused again.
  struct Texts {
    std::string searches, pages, entries;
  };
  auto make = [](const std::string& cond) {
    return Texts{
        "UPDATE job_searches SET finished = false, failed = false, fetch_result = NULL,"
        " retries = retries + 1, lease_owner = NULL, lease_until = NULL"
        " WHERE job_id = $1 AND failed AND " +
            cond,
        "UPDATE job_pages SET state = 'claimed', fetch_result = NULL, retries = retries + 1,"
        " lease_owner = NULL, lease_until = NULL"
        " WHERE job_id = $1 AND state = 'done' AND fetch_result IS NOT NULL AND " +
            cond,
        "UPDATE job_entries SET state = 'queued', retries = retries + 1, lease_owner = NULL,"
        " lease_until = NULL WHERE job_id = $1 AND state = 'failed' AND fetch_result IS NOT NULL AND " +
            cond};
  };
  static const Texts kAll = make("1 = 1");
  static const Texts kMayPass = make(kMayPassSql);
  const Texts& texts = everything ? kAll : kMayPass;
  RequeuedUnits out;
  out.searches = run(texts.searches.c_str(), {jobId}).affected;
  out.pages = run(texts.pages.c_str(), {jobId}).affected;
  out.entries = run(texts.entries.c_str(), {jobId}).affected;
  if (out.pages > 0)
    run("UPDATE job_searches SET finished = false WHERE job_id = $1 AND finished AND seq IN"
        " (SELECT search_seq FROM job_pages WHERE job_id = $1 AND state = 'claimed')",
        {jobId});
  if (out.total() > 0) run("UPDATE jobs SET state = 'active' WHERE id = $1", {jobId});
  return out;
}

std::optional<std::int64_t> LinkedRecordsOf(const Reader& read, std::int64_t jobId) {
  const Rows rows =
      read("SELECT (SELECT count(*) FROM data_links WHERE job_id = $1) FROM jobs WHERE id = $1", {jobId});
  if (rows.Count() == 0) return std::nullopt;
  return rows.Int(0, 0);
}

std::int64_t AllRecordsOf(const Reader& read) {
  const Rows rows = read("SELECT count(*) FROM data", {});
  return rows.Count() > 0 ? rows.Int(0, 0) : 0;
}

std::optional<JobDirectory> DirectoryOf(const Reader& read, std::int64_t jobId) {
  const Rows rows = read("SELECT search_base, company_host, pacing FROM jobs WHERE id = $1", {jobId});
  if (rows.Count() == 0) return std::nullopt;
  return JobDirectory{rows.Text(0, 0), rows.Text(0, 1), rows.Text(0, 2)};
}

bool SetDirectoryIn(const Reader& run, std::int64_t jobId, const JobDirectory& directory) {
  return run("UPDATE jobs SET search_base = $1, company_host = $2, pacing = $3 WHERE id = $4",
             {directory.searchBase, directory.companyHost, directory.pacing, jobId})
             .affected == 1;
}

std::optional<LearnedPace> PaceOf(const Reader& read, const std::string& searchBase,
                                  const std::string& host) {
  const Rows rows = read(
      "SELECT host, rate_per_hour, ceiling_per_hour, updated, last_block_s FROM paces WHERE search_base = $1"
      " ORDER BY host = $2 DESC, updated DESC LIMIT 1",
      {searchBase, host});
  if (rows.Count() == 0) return std::nullopt;
  return LearnedPace{rows.Int(0, 1), rows.Int(0, 2), rows.Text(0, 0), rows.Int(0, 3), rows.Int(0, 4)};
}

void SavePaceIn(const Reader& run, const std::string& searchBase, const std::string& host,
                const LearnedPace& pace, std::int64_t now) {
  run("INSERT INTO paces (search_base, host, rate_per_hour, ceiling_per_hour, updated, last_block_s)"
      " VALUES ($1, $2, $3, $4, $5, $6)"
      " ON CONFLICT (search_base, host) DO UPDATE SET rate_per_hour = excluded.rate_per_hour,"
      " ceiling_per_hour = excluded.ceiling_per_hour, updated = excluded.updated,"
      " last_block_s = excluded.last_block_s",
      {searchBase, host, pace.ratePerHour, pace.ceilingPerHour, now, pace.lastBlockSeconds});
}

JobProgress ProgressOf(const Reader& read, const Job& job) {
  const Statement st = ProgressStatement(job.id);
  return ProgressFrom(read(st.text, st.params), job);
}

// One statement: the searches, then one row per entry state; the finished
// searches whose companies still wait are found through the waiting
// companies (few), not by a pass over every search.
Statement ProgressStatement(std::int64_t jobId) {
  return {
      "SELECT s.total, s.done, s.failed, s.current, e.state, e.n,"
      " (SELECT count(*) FROM job_pages WHERE job_id = $1 AND state = 'done'),"
      " (SELECT count(DISTINCT w.search_seq) FROM job_entries w JOIN job_searches f"
      "  ON f.job_id = w.job_id AND f.seq = w.search_seq"
      "  WHERE w.job_id = $1 AND w.state IN ('queued', 'claimed') AND f.finished),"
      " (SELECT count(*) FROM job_searches c WHERE c.job_id = $1 AND (c.finished OR (c.refinements_read"
      "  AND NOT EXISTS (SELECT 1 FROM job_refinements r WHERE r.job_id = c.job_id AND r.search_seq = c.seq"
      "  AND r.page_count IS NULL)))),"
      " (SELECT coalesce(sum(page_count), 0) FROM job_refinements WHERE job_id = $1),"
      " (SELECT count(*) FROM data_links WHERE job_id = $1)"
      " FROM (SELECT count(*) AS total, count(*) FILTER (WHERE finished) AS done,"
      "  count(*) FILTER (WHERE failed) AS failed, min(seq) FILTER (WHERE NOT finished) AS current"
      "  FROM job_searches WHERE job_id = $1) AS s"
      " LEFT JOIN (SELECT state, count(*) AS n FROM job_entries WHERE job_id = $1 GROUP BY state) AS e ON 1 "
      "= 1",
      {jobId}};
}

JobProgress ProgressFrom(const Rows& rows, const Job& job) {
  JobProgress p;
  p.lastActivity = job.lastActivity;
  p.state = job.state;
  if (rows.Count() == 0) return p;
  p.searchesTotal = static_cast<std::int32_t>(rows.Int(0, 0));
  p.searchesDone = static_cast<std::int32_t>(rows.Int(0, 1));
  p.searchesFailed = static_cast<std::int32_t>(rows.Int(0, 2));
  p.currentSearch = rows.IsNull(0, 3) ? -1 : static_cast<std::int32_t>(rows.Int(0, 3));
  for (int i = 0; i < rows.Count(); ++i)
    if (!rows.IsNull(i, 4)) CountEntries(p, rows.Text(i, 4), rows.Int(i, 5));
  p.pagesDone = rows.Int(0, 6);
  p.searchesComplete = p.searchesDone - static_cast<std::int32_t>(rows.Int(0, 7));
  p.searchesCounted = static_cast<std::int32_t>(rows.Int(0, 8));
  p.pagesPromised = rows.Int(0, 9);
  p.recordsStored = rows.Int(0, 10);
  return p;
}

std::vector<SearchProgress> SearchProgressesOf(const Reader& read, std::int64_t jobId) {
  std::vector<SearchProgress> out;
  const Rows searches = read(
      "SELECT seq, keyword, province, city, refinements_read, finished, failed FROM job_searches"
      " WHERE job_id = $1 ORDER BY seq",
      {jobId});
  for (int i = 0; i < searches.Count(); ++i) {
    SearchProgress p;
    p.seq = static_cast<std::int32_t>(searches.Int(i, 0));
    p.search =
        SearchRequest{ToGbk(searches.Text(i, 1)), ToGbk(searches.Text(i, 2)), ToGbk(searches.Text(i, 3))};
    p.refinementsRead = searches.Bool(i, 4);
    p.finished = searches.Bool(i, 5);
    p.failed = searches.Bool(i, 6);
    out.push_back(std::move(p));
  }
  // Searches are numbered 0..n-1 in the job, so seq indexes the list.
  auto at = [&](std::int64_t seq) -> SearchProgress* {
    return seq >= 0 && static_cast<std::size_t>(seq) < out.size() ? &out[static_cast<std::size_t>(seq)]
                                                                  : nullptr;
  };
  // The refinements, pages done and entries by state of every search: one
  // statement, a row per (kind, search, state).
  const Rows counts = read(
      "SELECT 0, search_seq, '', count(*), count(page_count), coalesce(sum(page_count), 0) FROM "
      "job_refinements"
      " WHERE job_id = $1 GROUP BY search_seq"
      " UNION ALL SELECT 1, search_seq, '', count(*), 0, 0 FROM job_pages WHERE job_id = $1 AND state = "
      "'done'"
      " GROUP BY search_seq"
      " UNION ALL SELECT 2, search_seq, state, count(*), 0, 0 FROM job_entries WHERE job_id = $1"
      " GROUP BY search_seq, state",
      {jobId});
  for (int i = 0; i < counts.Count(); ++i) {
    SearchProgress* p = at(counts.Int(i, 1));
    if (p == nullptr) continue;
    switch (counts.Int(i, 0)) {
      case 0:
        p->refinements = static_cast<std::int32_t>(counts.Int(i, 3));
        p->refinementsCounted = static_cast<std::int32_t>(counts.Int(i, 4));
        p->pagesPromised = counts.Int(i, 5);
        break;
      case 1:
        p->pagesDone = counts.Int(i, 3);
        break;
      default:
        CountEntries(*p, counts.Text(i, 2), counts.Int(i, 3));
    }
  }
  return out;
}

JobMissing MissingOf(const Reader& read, std::int64_t jobId) {
  const Statement st = MissingStatement(jobId);
  return MissingFrom(read(st.text, st.params));
}

Statement MissingStatement(std::int64_t jobId) {
  return {
      "SELECT 0, coalesce(fetch_result, 0), count(*), max(retries) FROM job_searches"
      " WHERE job_id = $1 AND failed GROUP BY 2"
      " UNION ALL SELECT 1, fetch_result, count(*), max(retries) FROM job_pages"
      " WHERE job_id = $1 AND state = 'done' AND fetch_result IS NOT NULL GROUP BY 2"
      " UNION ALL SELECT 2, coalesce(fetch_result, 0), count(*), max(retries) FROM job_entries"
      " WHERE job_id = $1 AND state = 'failed' GROUP BY 2 ORDER BY 1, 2",
      {jobId}};
}

JobMissing MissingFrom(const Rows& rows) {
  JobMissing out;
  for (int i = 0; i < rows.Count(); ++i) {
    const std::int64_t kind = rows.Int(i, 0);
    std::vector<MissingGroup>& into = kind == 0 ? out.searches : kind == 1 ? out.pages : out.entries;
    into.push_back(MissingGroup{static_cast<std::int32_t>(rows.Int(i, 1)), rows.Int(i, 2),
                                static_cast<std::int32_t>(rows.Int(i, 3))});
  }
  return out;
}

std::vector<ClaimHolder> ClaimsOf(const Reader& read, std::int64_t jobId, std::int64_t now,
                                  const std::function<bool(const std::string&)>& alive) {
  std::vector<ClaimHolder> holders;
  const Rows rows = read(
      "SELECT lease_owner, sum(entry), sum(1 - entry), max(lease_until) FROM ("
      " SELECT lease_owner, lease_until, 0 AS entry FROM job_searches"
      "  WHERE job_id = $1 AND NOT finished AND NOT refinements_read AND lease_owner IS NOT NULL"
      " UNION ALL SELECT lease_owner, lease_until, 0 FROM job_refinements"
      "  WHERE job_id = $1 AND page_count IS NULL AND lease_owner IS NOT NULL"
      " UNION ALL SELECT lease_owner, lease_until, 0 FROM job_pages"
      "  WHERE job_id = $1 AND state = 'claimed' AND lease_owner IS NOT NULL"
      " UNION ALL SELECT lease_owner, lease_until, 1 FROM job_entries"
      "  WHERE job_id = $1 AND state = 'claimed' AND lease_owner IS NOT NULL) AS u"
      " GROUP BY lease_owner ORDER BY lease_owner",
      {jobId});
  for (int i = 0; i < rows.Count(); ++i) {
    ClaimHolder h;
    h.owner = rows.Text(i, 0);
    const OwnerParts parts = ParseOwner(h.owner);
    h.host = parts.host;
    h.pid = parts.pid;
    h.entries = rows.Int(i, 1);
    h.crawlUnits = rows.Int(i, 2);
    h.leaseUntil = rows.Int(i, 3);
    h.gone = h.leaseUntil <= now || !alive(h.owner);
    holders.push_back(std::move(h));
  }
  return holders;
}

}  // namespace nalvex::sql

namespace nalvex {

using sql::Reader;
using sql::Rows;

Status NoSuchJob(const std::string& location, std::int64_t jobId) {
  return Status::Error(StatusCode::NotFound, "找不到任务 #" + std::to_string(jobId) + "：" + location);
}

Status LostLease() {
  return Status::Error(StatusCode::LeaseLost, "这项工作已不属于本采集进程（租约已过期并被接管，或已完成）。");
}

Status SqlJobStore::NoJob(std::int64_t jobId) const { return NoSuchJob(Location(), jobId); }

constexpr const char* kJobExists = "SELECT 1 FROM jobs WHERE id = $1";

bool SqlJobStore::JobExists(const Reader& run, std::int64_t jobId) { return run(kJobExists, {jobId}).Count() > 0; }

void SqlJobStore::Touch(const Reader& run, std::int64_t jobId) const {
  const std::int64_t now = Now();
  run("UPDATE jobs SET last_activity = $1 WHERE id = $2 AND last_activity <= $3", {now, jobId, now - 1000});
}

Status SqlJobStore::CheckNewJob(const NewJob& newJob) {
  if (newJob.name.empty()) return Status::Error(StatusCode::Invalid, "任务名称不能为空。");
  if (newJob.searches.empty()) return Status::Error(StatusCode::Invalid, "任务中没有搜索。");
  for (const SearchRequest& s : newJob.searches)
    if (s.keyword.empty()) return Status::Error(StatusCode::Invalid, "关键字不能为空！");
  return Status::Ok();
}

Status SqlJobStore::RunAll(const std::vector<sql::Statement>& statements, std::vector<Rows>* rows,
                           const char* step, Txn kind) {
  return Run(kind, step, [&](const Reader& run) {
    if (rows != nullptr) rows->clear();
    for (const sql::Statement& st : statements) {
      Rows r = run(st.text, st.params);
      if (rows != nullptr) rows->push_back(std::move(r));
    }
    return Status::Ok();
  });
}

// The job's row first: a name taken breaks the unique key and the batch
// writes nothing. The searches find their job by its name.
Result<Job> SqlJobStore::CreateJob(const NewJob& newJob) {
  if (Status bad = CheckNewJob(newJob); !bad.ok()) return {bad};
  const std::int64_t now = Now();
  std::vector<sql::Statement> batch{
      {"INSERT INTO jobs (name, created, last_activity, state, skip_known) VALUES ($1, $2, $2, 'active', $3)",
       {newJob.name, now, std::int64_t{newJob.skipKnown ? 1 : 0}}}};
  Job job;
  job.name = newJob.name;
  job.skipKnown = newJob.skipKnown;
  job.created = job.lastActivity = now;
  for (std::size_t i = 0; i < newJob.searches.size(); ++i) {
    const SearchRequest& s = newJob.searches[i];
    batch.push_back(
        {"INSERT INTO job_searches (job_id, seq, keyword, province, city)"
         " SELECT id, $2, $3, $4, $5 FROM jobs WHERE name = $1",
         {newJob.name, static_cast<std::int64_t>(i), ToUtf8(s.keyword), ToUtf8(s.province), ToUtf8(s.city)}});
    // As the store will give them back (a text GBK lacks reads as '?').
    job.searches.push_back(
        SearchRequest{ToGbk(ToUtf8(s.keyword)), ToGbk(ToUtf8(s.province)), ToGbk(ToUtf8(s.city))});
  }
  batch.push_back({"SELECT id FROM jobs WHERE name = $1", {newJob.name}});
  std::vector<Rows> rows;
  Result<Job> out;
  out.status = RunAll(batch, &rows);
  if (out.status.code == StatusCode::Exists) out.status.reason = "任务“" + newJob.name + "”已存在。";
  if (!out.ok()) return out;
  job.id = rows.back().Int(0, 0);
  out.value = std::move(job);
  return out;
}

// A crawl unit's row as the step completing it sees it: held selects it
// while it is the caller's claim (its key's values and the owner as $1 to
// $params), row whatever its state. Texts made once, kept for the
// program's life (a backend may key its prepared statements by address).
struct SqlJobStore::HeldUnit {
  HeldUnit(const char* table, const std::string& key, const std::string& hold, int params)
      : held(std::string("SELECT 1 FROM ") + table + " WHERE " + key + " AND " + hold),
        locked(held + " FOR UPDATE"),
        ifHeld(" AND EXISTS (" + held + ")"),
        whereHeld(" WHERE EXISTS (" + held + ")"),
        row(std::string("SELECT 1 FROM ") + table + " WHERE " + key),
        touch("UPDATE jobs SET last_activity = $" + std::to_string(params + 1) +
              " WHERE id = $1 AND last_activity <= $" + std::to_string(params + 2) + ifHeld),
        releaseHead(std::string("UPDATE ") + table + " SET "),
        releaseTail(" WHERE " + key + " AND " + hold) {}
  std::string Release(const std::string& set) const { return releaseHead + set + releaseTail; }
  const std::string held, locked, ifHeld, whereHeld, row, touch;

 private:
  const std::string releaseHead, releaseTail;
};

namespace {

std::vector<sql::Param> Joined(const std::vector<sql::Param>& head, std::vector<sql::Param> tail) {
  std::vector<sql::Param> out = head;
  out.insert(out.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
  return out;
}

const std::string kSearchKey = "job_id = $1 AND seq = $2";
const std::string kRefinementKey = "job_id = $1 AND search_seq = $2 AND ref_seq = $3";
const std::string kPageKey = kRefinementKey + " AND page = $4";

}  // namespace

// The unit's row is locked first (where rows are locked) and stays as it
// is to the commit, so every later statement finds it held or not alike;
// the job's row comes after it, as in every step.
Status SqlJobStore::CompleteUnit(const char* step, const HeldUnit& u, const std::vector<sql::Param>& key,
                                 std::vector<sql::Statement> writes, const std::string& release,
                                 const std::vector<sql::Param>& releaseParams, bool tellsNoJob) {
  const std::int64_t now = Now();
  std::vector<sql::Statement> batch{{(LocksRows() ? u.locked : u.held).c_str(), key}};
  for (sql::Statement& w : writes) batch.push_back({w.text, Joined(key, std::move(w.params))});
  batch.push_back({u.touch.c_str(), Joined(key, {now, now - 1000})});
  batch.push_back({release.c_str(), Joined(key, releaseParams)});
  if (tellsNoJob) batch.push_back({u.row.c_str(), {key.begin(), key.end() - 1}});  // the key without owner
  const std::int64_t jobId = std::get<std::int64_t>(key.front());
  const std::vector<sql::Statement> after = AfterCrawlStep(jobId);
  batch.insert(batch.end(), after.begin(), after.end());
  std::vector<Rows> rows;
  if (Status s = RunAll(batch, &rows, step); !s.ok()) return s;
  const std::vector<Rows> afterRows(std::make_move_iterator(rows.end() - static_cast<std::ptrdiff_t>(after.size())),
                                    std::make_move_iterator(rows.end()));
  rows.resize(rows.size() - after.size());
  if (rows.front().Count() > 0) {
    if (!after.empty()) KeepAfterCrawlStep(jobId, std::get<std::string>(key.back()), afterRows);
    return Status::Ok();
  }
  return tellsNoJob && rows.back().Count() == 0 ? NoJob(std::get<std::int64_t>(key.front())) : LostLease();
}

Status SqlJobStore::CompleteRefinements(const CrawlUnit& unit, const std::string& owner,
                                        const std::vector<std::string>& refinements) {
  if (unit.step != CrawlStep::Refinements)
    return Status::Error(StatusCode::Invalid, "不是读取分类的工作单元。");
  static const HeldUnit kSearch("job_searches", kSearchKey, "NOT refinements_read AND lease_owner = $3", 3);
  static const std::string kInsert =
      "INSERT INTO job_refinements (job_id, search_seq, ref_seq, refinement) SELECT $1, $2, $4, $5" +
      kSearch.whereHeld;
  static const std::string kRelease =
      kSearch.Release("refinements_read = true, lease_owner = NULL, lease_until = NULL");
  // A search without refinements is walked as one refinement of no name.
  const std::vector<std::string> none{std::string()};
  const std::vector<std::string>& list = refinements.empty() ? none : refinements;
  std::vector<sql::Statement> writes;
  for (std::size_t i = 0; i < list.size(); ++i)
    writes.push_back({kInsert.c_str(), {static_cast<std::int64_t>(i), ToUtf8(list[i])}});
  return CompleteUnit("CompleteRefinements", kSearch, {unit.jobId, std::int64_t{unit.searchSeq}, owner},
                      std::move(writes), kRelease, {}, true);
}

Status SqlJobStore::CompletePageCount(const CrawlUnit& unit, const std::string& owner,
                                      std::int64_t pageCount) {
  if (pageCount < 0) return Status::Error(StatusCode::Invalid, "页数不能为负数。");
  if (unit.step != CrawlStep::PageCount)
    return Status::Error(StatusCode::Invalid, "不是读取页数的工作单元。");
  static const HeldUnit kRefinement("job_refinements", kRefinementKey,
                                    "page_count IS NULL AND lease_owner = $4", 4);
  static const std::string kRelease =
      kRefinement.Release("page_count = $5, lease_owner = NULL, lease_until = NULL");
  return CompleteUnit("CompletePageCount", kRefinement,
                      {unit.jobId, std::int64_t{unit.searchSeq}, std::int64_t{unit.refSeq}, owner}, {},
                      kRelease, {pageCount}, true);
}

// The page's entries are queued in order, after every entry queued before.
Status SqlJobStore::CompletePage(const CrawlUnit& unit, const std::string& owner,
                                 const std::vector<ListingEntry>& entries) {
  if (unit.step != CrawlStep::Page) return Status::Error(StatusCode::Invalid, "不是结果页的工作单元。");
  static const HeldUnit kPage("job_pages", kPageKey, "state = 'claimed' AND lease_owner = $5", 5);
  static const std::string kInsert =
      "INSERT INTO job_entries (job_id, search_seq, ref_seq, page, company, kind, contact_url, capital, "
      "reg_time)"
      " SELECT $1, $2, $3, $4, $6, $7, $8, $9, $10" +
      kPage.whereHeld;
  static const std::string kCounted =
      "UPDATE harvesters SET pages = pages + 1 WHERE owner = $5" + kPage.ifHeld;
  static const std::string kRelease = kPage.Release("state = 'done', lease_owner = NULL, lease_until = NULL");
  std::vector<sql::Statement> writes;
  for (const ListingEntry& e : entries)
    writes.push_back({kInsert.c_str(),
                      {ToUtf8(e.company), std::int64_t{e.kind}, ToUtf8(e.contactUrl), ToUtf8(e.capital),
                       ToUtf8(e.regTime)}});
  writes.push_back({kCounted.c_str(), {}});
  return CompleteUnit("CompletePage", kPage,
                      {unit.jobId, std::int64_t{unit.searchSeq}, std::int64_t{unit.refSeq}, unit.page, owner},
                      std::move(writes), kRelease, {}, false);
}

// One statement: the job's existence is the row it inserts from.
// The crawl's state goes with it where the backend reads one for the
// owner's first claim (see AfterCrawlStep).
Status SqlJobStore::RegisterHarvester(const std::string& owner, std::int64_t jobId) {
  const OwnerParts parts = ParseOwner(owner);
  std::vector<sql::Statement> batch{
      {"INSERT INTO harvesters AS h (owner, host, pid, job_id, started, last_seen)"
       " SELECT $1, $2, $3, id, $5, $5 FROM jobs WHERE id = $4"
       " ON CONFLICT (owner) DO UPDATE SET"
       " started = CASE WHEN h.job_id = excluded.job_id THEN h.started ELSE excluded.started END,"
       " records = CASE WHEN h.job_id = excluded.job_id THEN h.records ELSE 0 END,"
       " pages = CASE WHEN h.job_id = excluded.job_id THEN h.pages ELSE 0 END,"
       " job_id = excluded.job_id, last_seen = excluded.last_seen",
       {owner, parts.host, parts.pid, jobId, Now()}}};
  const std::vector<sql::Statement> after = AfterCrawlStep(jobId);
  batch.insert(batch.end(), after.begin(), after.end());
  std::vector<Rows> rows;
  if (Status s = RunAll(batch, &rows); !s.ok()) return s;
  if (rows.front().affected != 1) return NoJob(jobId);
  if (!after.empty()) KeepAfterCrawlStep(jobId, owner, {rows.begin() + 1, rows.end()});
  return Status::Ok();
}

// Renewing and giving back are one batch each, whatever the owner holds.
Status SqlJobStore::RenewLeases(const std::string& owner) {
  const std::int64_t now = Now();
  const std::int64_t until = now + LeaseMs();
  return RunAll(
      {{"UPDATE job_searches SET lease_until = $1 WHERE lease_owner = $2", {until, owner}},
       {"UPDATE job_refinements SET lease_until = $1 WHERE lease_owner = $2", {until, owner}},
       {"UPDATE job_pages SET lease_until = $1 WHERE lease_owner = $2 AND state = 'claimed'", {until, owner}},
       {"UPDATE job_entries SET lease_until = $1 WHERE lease_owner = $2 AND state = 'claimed'",
        {until, owner}},
       {"UPDATE harvesters SET last_seen = $1 WHERE owner = $2", {now, owner}}},
      nullptr);
}

Status SqlJobStore::ReleaseOwner(const std::string& owner) {
  return RunAll(
      {{"UPDATE job_searches SET lease_owner = NULL, lease_until = NULL WHERE lease_owner = $1", {owner}},
       {"UPDATE job_refinements SET lease_owner = NULL, lease_until = NULL WHERE lease_owner = $1", {owner}},
       {"UPDATE job_pages SET lease_owner = NULL, lease_until = NULL WHERE lease_owner = $1 AND state = "
        "'claimed'",
        {owner}},
       {"UPDATE job_entries SET state = 'queued', lease_owner = NULL, lease_until = NULL"
        " WHERE lease_owner = $1 AND state = 'claimed'",
        {owner}},
       {"DELETE FROM harvesters WHERE owner = $1", {owner}}},
      nullptr);
}

Result<std::optional<Job>> SqlJobStore::FindJob(const std::string& name) {
  Result<std::optional<Job>> out;
  if (!HasJobTables()) return out;
  out.status = Run(Txn::ReadEach, nullptr, [&](const Reader& read) {
    out.value = sql::JobByName(read, name);
    return Status::Ok();
  });
  return out;
}

Result<std::optional<Job>> SqlJobStore::FindJobById(std::int64_t jobId) {
  Result<std::optional<Job>> out;
  if (!HasJobTables()) return out;
  out.status = Run(Txn::ReadEach, nullptr, [&](const Reader& read) {
    out.value = sql::JobById(read, jobId);
    return Status::Ok();
  });
  return out;
}

// The job and its position read in one batch (one round trip to a team
// store): what the position needs of the job is its id.
Result<JobProgress> SqlJobStore::Progress(std::int64_t jobId) {
  if (!HasJobTables()) return {NoJob(jobId)};
  std::vector<Rows> rows;
  Result<JobProgress> out;
  out.status = RunAll({sql::JobByIdStatement(jobId), sql::ProgressStatement(jobId)}, &rows, nullptr, Txn::Read);
  if (!out.ok()) return out;
  const std::optional<Job> job = sql::JobFrom(rows[0]);
  if (!job) return {NoJob(jobId)};
  out.value = sql::ProgressFrom(rows[1], *job);
  return out;
}

Result<std::vector<JobListing>> SqlJobStore::ListJobs() {
  Result<std::vector<JobListing>> out;
  if (!HasJobTables()) return out;
  out.status = Run(Txn::Read, nullptr, [&](const Reader& read) {
    out.value =
        sql::ListJobsOf(read, Now(), LeaseMs(), [&](const std::string& owner) { return Alive(owner); });
    return Status::Ok();
  });
  return out;
}

Result<std::optional<UnfinishedJob>> SqlJobStore::NewestUnfinishedJob() {
  Result<std::optional<UnfinishedJob>> out;
  out.status = Run(Txn::ReadEach, nullptr, [&](const Reader& read) {
    out.value = sql::NewestUnfinishedOf(read);
    return Status::Ok();
  });
  return out;
}

Status SqlJobStore::HoldsRefinement(const Reader& run, const CrawlUnit& u, const std::string& owner) const {
  if (u.step != CrawlStep::PageCount) return Status::Error(StatusCode::Invalid, "不是读取页数的工作单元。");
  const Rows row = run(LocksRows() ? "SELECT page_count, lease_owner FROM job_refinements"
                                     " WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 FOR UPDATE"
                                   : "SELECT page_count, lease_owner FROM job_refinements"
                                     " WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3",
                       {u.jobId, std::int64_t{u.searchSeq}, std::int64_t{u.refSeq}});
  if (row.Count() == 0) return NoJob(u.jobId);
  if (!row.IsNull(0, 0) || row.IsNull(0, 1) || row.Text(0, 1) != owner) return LostLease();
  return Status::Ok();
}

Status SqlJobStore::HoldsPage(const Reader& run, const CrawlUnit& u, const std::string& owner) const {
  if (u.step != CrawlStep::Page) return Status::Error(StatusCode::Invalid, "不是结果页的工作单元。");
  const Rows row =
      run(LocksRows() ? "SELECT state, lease_owner FROM job_pages WHERE job_id = $1 AND search_seq = $2"
                        " AND ref_seq = $3 AND page = $4 FOR UPDATE"
                      : "SELECT state, lease_owner FROM job_pages WHERE job_id = $1 AND search_seq = $2"
                        " AND ref_seq = $3 AND page = $4",
          {u.jobId, std::int64_t{u.searchSeq}, std::int64_t{u.refSeq}, u.page});
  if (row.Count() == 0) return LostLease();
  if (row.Text(0, 0) != "claimed" || row.IsNull(0, 1) || row.Text(0, 1) != owner) return LostLease();
  return Status::Ok();
}

Status SqlJobStore::EndSearchFailed(const Reader& run, const CrawlUnit& unit, const std::string& owner,
                                    sql::Param fetchResult, std::int32_t retries) const {
  if (Status held = HoldsRefinement(run, unit, owner); !held.ok()) return held;
  run("UPDATE job_refinements SET lease_owner = NULL, lease_until = NULL"
      " WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3",
      {unit.jobId, std::int64_t{unit.searchSeq}, std::int64_t{unit.refSeq}});
  run("UPDATE job_searches SET finished = true, failed = true, fetch_result = $3, retries = retries + $4,"
      " lease_owner = NULL, lease_until = NULL WHERE job_id = $1 AND seq = $2",
      {unit.jobId, std::int64_t{unit.searchSeq}, std::move(fetchResult), std::int64_t{retries}});
  Touch(run, unit.jobId);
  return Status::Ok();
}

Status SqlJobStore::FailPageCount(const CrawlUnit& unit, const std::string& owner, std::int32_t retries) {
  return Run(Txn::Write, "FailPageCount",
             [&](const Reader& run) { return EndSearchFailed(run, unit, owner, nullptr, retries); });
}

Status SqlJobStore::FailCrawlUnit(const CrawlUnit& unit, const std::string& owner, std::int32_t fetchResult,
                                  std::int32_t retries) {
  if (unit.step == CrawlStep::Refinements)
    return Status::Error(StatusCode::Invalid,
                         "读取分类的工作单元不会失败：读不出的第一页按没有分类的搜索处理。");
  return Run(Txn::Write, "FailCrawlUnit", [&](const Reader& run) {
    if (unit.step == CrawlStep::PageCount)
      return EndSearchFailed(run, unit, owner, std::int64_t{fetchResult}, retries);
    if (Status held = HoldsPage(run, unit, owner); !held.ok()) return held;
    run("UPDATE job_pages SET state = 'done', fetch_result = $5, retries = retries + $6, lease_owner = NULL,"
        " lease_until = NULL WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 AND page = $4",
        {unit.jobId, std::int64_t{unit.searchSeq}, std::int64_t{unit.refSeq}, unit.page,
         std::int64_t{fetchResult}, std::int64_t{retries}});
    Touch(run, unit.jobId);
    return Status::Ok();
  });
}

Status SqlJobStore::ReleaseCrawlUnit(const CrawlUnit& unit, const std::string& owner) {
  return Run(Txn::Write, nullptr, [&](const Reader& run) {
    std::int64_t changed = 0;
    switch (unit.step) {
      case CrawlStep::Refinements:
        changed = run("UPDATE job_searches SET lease_owner = NULL, lease_until = NULL"
                      " WHERE job_id = $1 AND seq = $2 AND lease_owner = $3 AND NOT refinements_read",
                      {unit.jobId, std::int64_t{unit.searchSeq}, owner})
                      .affected;
        break;
      case CrawlStep::PageCount:
        changed = run("UPDATE job_refinements SET lease_owner = NULL, lease_until = NULL"
                      " WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 AND lease_owner = $4"
                      " AND page_count IS NULL",
                      {unit.jobId, std::int64_t{unit.searchSeq}, std::int64_t{unit.refSeq}, owner})
                      .affected;
        break;
      case CrawlStep::Page:
        // The row stays, unowned: the claim finds it before any new page.
        changed =
            run("UPDATE job_pages SET lease_owner = NULL, lease_until = NULL"
                " WHERE job_id = $1 AND search_seq = $2 AND ref_seq = $3 AND page = $4 AND lease_owner = $5"
                " AND state = 'claimed'",
                {unit.jobId, std::int64_t{unit.searchSeq}, std::int64_t{unit.refSeq}, unit.page, owner})
                .affected;
        break;
    }
    return changed == 1 ? Status::Ok() : LostLease();
  });
}

Result<EntryStored> SqlJobStore::CompleteEntry(const EntryUnit& unit, const std::string& owner,
                                               const ContactRecord& record) {
  return CompleteEntries({EntryStep{unit, record, 0}}, owner).front();
}

Status SqlJobStore::FailEntry(const EntryUnit& unit, const std::string& owner, std::int32_t fetchResult,
                              std::int32_t retries) {
  return CompleteEntries({EntryStep{unit, std::nullopt, fetchResult, retries}}, owner).front().status;
}

constexpr const char* kReleaseEntry =
    "UPDATE job_entries SET state = 'queued', lease_owner = NULL, lease_until = NULL"
    " WHERE id = $1 AND job_id = $2 AND state = 'claimed' AND lease_owner = $3";

// Every unit is given back that is still owner's; one that is not is a
// lost lease, told once.
Status SqlJobStore::ReleaseEntries(const std::vector<EntryUnit>& units, const std::string& owner) {
  if (units.empty()) return Status::Ok();
  std::vector<sql::Statement> batch;
  for (const EntryUnit& u : units) batch.push_back({kReleaseEntry, {u.id, u.jobId, owner}});
  std::vector<Rows> rows;
  if (Status s = RunAll(batch, &rows); !s.ok()) return s;
  for (const Rows& r : rows)
    if (r.affected != 1) return LostLease();
  return Status::Ok();
}

Status SqlJobStore::ReleaseEntry(const EntryUnit& unit, const std::string& owner) {
  return Run(Txn::Write, nullptr, [&](const Reader& run) {
    return run(kReleaseEntry, {unit.id, unit.jobId, owner}).affected == 1 ? Status::Ok() : LostLease();
  });
}

Result<std::int64_t> SqlJobStore::ForEachRecord(std::int64_t jobId, const RecordSink& sink) {
  // Kept for the program's life: a backend may key its prepared statements
  // by the text's address.
  static const std::string byRowid = "SELECT l.data_id, " + RecordColumnList("d.") +
                                     " FROM data_links AS l JOIN data AS d ON d.rowid = l.data_id"
                                     " WHERE l.job_id = $1 AND l.data_id > $2 ORDER BY l.data_id LIMIT 512";
  static const std::string byId = "SELECT l.data_id, " + RecordColumnList("d.") +
                                  " FROM data_links AS l JOIN data AS d ON d.id = l.data_id"
                                  " WHERE l.job_id = $1 AND l.data_id > $2 ORDER BY l.data_id LIMIT 512";
  const std::string& text = std::string_view(DataKey()) == "rowid" ? byRowid : byId;
  constexpr int kBatch = 512;  // as the statement's LIMIT
  Result<std::int64_t> out;
  std::int64_t after = 0;  // data_id of the last record handed over
  for (bool first = true;; first = false) {
    // One batch at a time, so the store is free for the harvest between;
    // the first with the job's existence, in one round trip.
    std::vector<Rows> rows;
    if (first) {
      out.status = RunAll({{kJobExists, {jobId}}, {text.c_str(), {jobId, std::int64_t{-1}}}}, &rows, nullptr,
                          Txn::Read);
      if (out.ok() && rows[0].Count() == 0) out.status = NoJob(jobId);
      if (out.ok()) rows.erase(rows.begin());
    } else {
      out.status = Run(Txn::ReadEach, nullptr, [&](const Reader& read) {
        rows = {read(text.c_str(), {jobId, after})};
        return Status::Ok();
      });
    }
    if (!out.ok()) return out;
    const Rows& batch = rows.front();
    for (int i = 0; i < batch.Count(); ++i) {
      ContactRecord r;
      ReadRecordFields(
          r, 1, [&](int c) { return ToGbk(batch.Text(i, c)); }, [&](int c) { return batch.Int(i, c); });
      ++out.value;
      if (!sink(r)) return out;
    }
    // A batch short of the limit is the last.
    if (batch.Count() < kBatch) return out;
    after = batch.Int(batch.Count() - 1, 0);
  }
}

Result<std::int64_t> SqlJobStore::CountRecords(std::int64_t jobId) {
  Result<std::int64_t> out;
  out.status = Run(Txn::ReadEach, nullptr, [&](const Reader& read) {
    const std::optional<std::int64_t> n = sql::LinkedRecordsOf(read, jobId);
    if (!n) return NoJob(jobId);
    out.value = *n;
    return Status::Ok();
  });
  return out;
}

Result<std::int64_t> SqlJobStore::CountAllRecords() {
  Result<std::int64_t> out;
  out.status = Run(Txn::ReadEach, nullptr, [&](const Reader& read) {
    out.value = sql::AllRecordsOf(read);
    return Status::Ok();
  });
  return out;
}

Result<std::vector<SearchProgress>> SqlJobStore::SearchProgresses(std::int64_t jobId) {
  Result<std::vector<SearchProgress>> out;
  if (!HasJobTables()) return {NoJob(jobId)};
  out.status = Run(Txn::Read, nullptr, [&](const Reader& read) {
    if (!JobExists(read, jobId)) return NoJob(jobId);
    out.value = sql::SearchProgressesOf(read, jobId);
    return Status::Ok();
  });
  return out;
}

Status SqlJobStore::DeleteJob(std::int64_t jobId, bool withRecords) {
  return Run(Txn::Write, nullptr, [&](const Reader& run) {
    if (!JobExists(run, jobId)) return NoJob(jobId);
    if (withRecords)
      run(std::string_view(DataKey()) == "rowid"
              ? "DELETE FROM data WHERE rowid IN (SELECT data_id FROM data_links WHERE job_id = $1)"
              : "DELETE FROM data WHERE id IN (SELECT data_id FROM data_links WHERE job_id = $1)",
          {jobId});
    for (const char* text :
         {"DELETE FROM data_links WHERE job_id = $1", "DELETE FROM job_entries WHERE job_id = $1",
          "DELETE FROM job_pages WHERE job_id = $1", "DELETE FROM job_refinements WHERE job_id = $1",
          "DELETE FROM job_searches WHERE job_id = $1", "DELETE FROM harvesters WHERE job_id = $1",
          "DELETE FROM jobs WHERE id = $1"})
      run(text, {jobId});
    return Status::Ok();
  });
}

Status SqlJobStore::SetJobDirectory(std::int64_t jobId, const JobDirectory& directory) {
  return Run(Txn::WriteEach, nullptr, [&](const Reader& run) {
    return sql::SetDirectoryIn(run, jobId, directory) ? Status::Ok() : NoJob(jobId);
  });
}

Result<JobDirectory> SqlJobStore::JobDirectoryOf(std::int64_t jobId) {
  Result<JobDirectory> out;
  out.status = Run(Txn::ReadEach, nullptr, [&](const Reader& read) {
    const std::optional<JobDirectory> kept = sql::DirectoryOf(read, jobId);
    if (!kept) return NoJob(jobId);
    out.value = *kept;
    return Status::Ok();
  });
  return out;
}

Result<JobMissing> SqlJobStore::Missing(std::int64_t jobId) {
  std::vector<Rows> rows;
  Result<JobMissing> out;
  out.status = RunAll({{kJobExists, {jobId}}, sql::MissingStatement(jobId)}, &rows, nullptr, Txn::Read);
  if (!out.ok()) return out;
  if (rows[0].Count() == 0) return {NoJob(jobId)};
  out.value = sql::MissingFrom(rows[1]);
  return out;
}

Result<RequeuedUnits> SqlJobStore::RequeueFailed(std::int64_t jobId, bool everything) {
  Result<RequeuedUnits> out;
  out.status = Run(Txn::Write, nullptr, [&](const Reader& run) {
    if (!JobExists(run, jobId)) return NoJob(jobId);
    out.value = sql::RequeueFailedIn(run, jobId, everything);
    return Status::Ok();
  });
  return out;
}

Result<bool> SqlJobStore::WalkAgain(std::int64_t jobId) {
  Result<bool> out;
  out.status = Run(Txn::Write, nullptr, [&](const Reader& run) {
    out.value = false;
    const Rows job =
        run(LocksRows() ? "SELECT state, name, refresh_scope IS NOT NULL FROM jobs WHERE id = $1 FOR UPDATE"
                        : "SELECT state, name, refresh_scope IS NOT NULL FROM jobs WHERE id = $1",
            {jobId});
    if (job.Count() == 0) return NoJob(jobId);
    // A refresh has no searches of its own to walk (its one search is the
    // refreshed job's, kept for its directory).
    if (job.Bool(0, 2))
      return Status::Error(
          StatusCode::Invalid,
          "任务“" + job.Text(0, 1) + "”是一次刷新，不能再次搜索；再次刷新请运行 refresh 和它所刷新的任务名");
    // A finished job holds no claim and nothing queued: only its walk's
    // marks and its failures go. Pages before refinements (they refer to
    // them).
    if (job.Text(0, 0) != "finished") return Status::Ok();
    for (const char* text :
         {"DELETE FROM job_pages WHERE job_id = $1", "DELETE FROM job_refinements WHERE job_id = $1",
          "DELETE FROM job_entries WHERE job_id = $1 AND state = 'failed'",
          "UPDATE job_searches SET refinements_read = false, finished = false, failed = false,"
          " fetch_result = NULL, retries = 0, lease_owner = NULL, lease_until = NULL WHERE job_id = $1",
          "UPDATE jobs SET state = 'active' WHERE id = $1"})
      run(text, {jobId});
    // The new walk is the job's last run: what it stores is what is new.
    // Past every row the job holds, though one was stored in this very
    // millisecond.
    run("UPDATE jobs SET run_started = CAST($2 AS bigint) WHERE id = $1", {jobId, Now()});
    run("UPDATE jobs SET run_started = (SELECT max(stored_at) + 1 FROM data_links WHERE job_id = $1)"
        " WHERE id = $1 AND run_started <= (SELECT max(stored_at) FROM data_links WHERE job_id = $1)",
        {jobId});
    out.value = true;
    return Status::Ok();
  });
  return out;
}

Result<std::optional<LearnedPace>> SqlJobStore::LoadPace(const std::string& searchBase,
                                                         const std::string& host) {
  Result<std::optional<LearnedPace>> out;
  out.status = Run(Txn::ReadEach, nullptr, [&](const Reader& read) {
    if (KeepsPaces(read)) out.value = sql::PaceOf(read, searchBase, host);
    return Status::Ok();
  });
  return out;
}

Status SqlJobStore::SavePace(const std::string& searchBase, const std::string& host,
                             const LearnedPace& pace) {
  return Run(Txn::Write, nullptr, [&](const Reader& run) {
    if (!KeepsPaces(run))
      return Status::Error(StatusCode::NotFound, "数据库 " + Location() + " 中没有保存节奏的表 paces");
    sql::SavePaceIn(run, searchBase, host, pace, Now());
    return Status::Ok();
  });
}

}  // namespace nalvex
