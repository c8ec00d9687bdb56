// Refreshes of stored companies and their history, the same statements
// over either database (see JobStore's "Refreshes").
#include <map>
#include <mutex>
#include <set>

#include "store/job_store_common.h"
#include "store/job_store_sql.h"
#include "store/record_columns.h"
#include "web/page_source.h"

namespace nalvex {

using sql::Param;
using sql::Reader;
using sql::Rows;

namespace {

// How a scope is kept with its refresh job, so that the same refresh asked
// again resumes it: "job:7", "all", each with ";before:MS" when limited.
std::string ScopeText(const RefreshScope& scope) {
  std::string out = scope.jobId != 0 ? "job:" + std::to_string(scope.jobId) : std::string("all");
  if (scope.seenBefore) out += ";before:" + std::to_string(*scope.seenBefore);
  return out;
}

// Statements that name the data table's key (rowid or id) are made once per
// key and live as long as the program: a store keeps them by address.
const char* Keyed(const char* pattern, const char* key) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::string> made;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = made.find({pattern, key});
  if (it == made.end()) {
    std::string text(pattern);
    for (std::size_t at = text.find("{key}"); at != std::string::npos; at = text.find("{key}", at))
      text.replace(at, 5, key);
    it = made.emplace(std::make_pair(std::string(pattern), std::string(key)), std::move(text)).first;
  }
  return it->second.c_str();
}

// The record's fields in column order, as the store keeps them (UTF-8; sex
// as its number).
std::vector<std::string> StoredValues(const ContactRecord& record) {
  std::vector<std::string> out;
  ForEachRecordField(
      record, [&](const std::string& text) { out.push_back(ToUtf8(text)); },
      [&](std::int32_t number) { out.push_back(std::to_string(number)); });
  return out;
}

std::size_t Characters(const std::string& utf8) {
  std::size_t n = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Why the store would refuse these values, or "" (the schemas' widths).
std::string Refusal(const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (kRecordColumnWidths[i] == 0) continue;
    if (values[i].find('\0') != std::string::npos || Characters(values[i]) > kRecordColumnWidths[i])
      return "数据库拒绝了这条记录：" + std::string(kRecordColumns[i]) + " 超过 " +
             std::to_string(kRecordColumnWidths[i]) + " 个字符";
  }
  return {};
}

// A page that shows none of the company's contact data: no person, no
// number, no address (what the contact page reader gives for a company
// that left without its page going).
bool WithoutContactData(const std::vector<std::string>& v) {
  return v[3].empty() && v[4].empty() && v[7].empty() && v[8].empty() && v[9].empty();
}

RefreshOutcome OutcomeFrom(const std::string& text) {
  if (text == "changed") return RefreshOutcome::Changed;
  if (text == "gone") return RefreshOutcome::Gone;
  return RefreshOutcome::Unchanged;
}

// History lines from rows of (id, data_id, job_id, company, contact_url,
// outcome, fetch_result, at) and their changes from rows of (history_id,
// field, old_value, new_value), both by history id.
std::vector<CompanyRefresh> HistoryFrom(const Rows& lines, const Rows& changes) {
  std::vector<CompanyRefresh> out;
  std::map<std::int64_t, std::size_t> at;
  for (int i = 0; i < lines.Count(); ++i) {
    CompanyRefresh r;
    r.dataId = lines.Int(i, 1);
    r.refreshId = lines.Int(i, 2);
    r.company = lines.Text(i, 3);
    r.contactUrl = lines.Text(i, 4);
    r.outcome = OutcomeFrom(lines.Text(i, 5));
    r.fetchResult = static_cast<std::int32_t>(lines.Int(i, 6));
    r.at = lines.Int(i, 7);
    at[lines.Int(i, 0)] = out.size();
    out.push_back(std::move(r));
  }
  for (int i = 0; i < changes.Count(); ++i) {
    auto it = at.find(changes.Int(i, 0));
    if (it == at.end()) continue;
    out[it->second].changes.push_back(
        FieldChange{changes.Text(i, 1), changes.Text(i, 2), changes.Text(i, 3)});
  }
  // In column order, whatever order the database gave them.
  auto rank = [](const std::string& field) {
    for (std::size_t c = 0; c < kRecordColumns.size(); ++c)
      if (kRecordColumns[c] == field) return c;
    return kRecordColumns.size();
  };
  for (CompanyRefresh& r : out)
    std::stable_sort(r.changes.begin(), r.changes.end(), [&](const FieldChange& a, const FieldChange& b) {
      return rank(a.field) < rank(b.field);
    });
  return out;
}

constexpr const char* kHistoryColumns =
    "SELECT h.id, h.data_id, h.job_id, d.campany, h.contact_url, h.outcome, h.fetch_result, h.at"
    " FROM record_history h LEFT JOIN data d ON d.{key} = h.data_id";

// The counts of rows of (outcome, fetch_result, count).
void AddCounts(RefreshCounts& c, const Rows& rows) {
  for (int i = 0; i < rows.Count(); ++i) {
    const std::string outcome = rows.Text(i, 0);
    const std::int64_t n = rows.Int(i, 2);
    if (outcome == "unchanged") c.unchanged += n;
    if (outcome == "changed") c.changed += n;
    if (outcome == "gone") (rows.Int(i, 1) == kFetchOk ? c.goneEmpty : c.goneMissing) += n;
  }
}

}  // namespace

Result<Job> SqlJobStore::CreateRefreshJob(const std::string& name, const RefreshScope& scope) {
  if (name.empty()) return {Status::Error(StatusCode::Invalid, "任务名称不能为空。"), {}};
  if (!HasJobTables()) return {Status::Error(StatusCode::Invalid, "数据库中没有任务。"), {}};
  Result<Job> out;
  out.status = Run(Txn::Write, nullptr, [&](const Reader& run) {
    if (run("SELECT 1 FROM jobs WHERE name = $1", {name}).Count() > 0)
      return Status::Error(StatusCode::Exists, "任务“" + name + "”已存在。");
    // The job whose first search and directory the refresh takes: the
    // scope's, else the newest job that is not a refresh.
    std::int64_t source = scope.jobId;
    if (source != 0) {
      if (!JobExists(run, source)) return NoJob(source);
      // A refresh's companies are the job's it refreshed: refreshed through it.
      const Rows kind = run("SELECT name FROM jobs WHERE id = $1 AND refresh_scope IS NOT NULL", {source});
      if (kind.Count() > 0)
        return Status::Error(
            StatusCode::Invalid,
            "任务“" + kind.Text(0, 0) + "”是一次刷新，不能再刷新；请刷新它所刷新的任务，或用 --all");
    } else {
      const Rows newest =
          run("SELECT id FROM jobs WHERE refresh_scope IS NULL AND EXISTS (SELECT 1 FROM job_searches"
              " WHERE job_id = jobs.id) ORDER BY created DESC, id DESC LIMIT 1",
              {});
      if (newest.Count() == 0)
        return Status::Error(StatusCode::Invalid, "数据库中没有已采集的公司可以刷新。");
      source = newest.Int(0, 0);
    }
    const std::int64_t now = Now();
    const Rows made = run(
        "INSERT INTO jobs (name, created, last_activity, refresh_scope) VALUES ($1, $2, $2, $3) RETURNING id",
        {name, now, ScopeText(scope)});
    const std::int64_t id = made.Int(0, 0);
    run("INSERT INTO job_searches (job_id, seq, keyword, province, city, refinements_read, finished)"
        " SELECT $1, 0, keyword, province, city, true, true FROM job_searches WHERE job_id = $2 AND seq = 0",
        {id, source});
    // One entry per stored row, with the listing texts of the entry that
    // stored it (so the page reads as it did), else the row's own.
    const Rows entries =
        run(Keyed("INSERT INTO job_entries (job_id, search_seq, ref_seq, page, company, kind, contact_url,"
                  " capital, reg_time, data_id)"
                  " SELECT $1, -1, 0, 0, coalesce(e.company, d.campany), coalesce(e.kind, 0), l.contact_url,"
                  " coalesce(e.capital, d.cap), coalesce(e.reg_time, d.regtime), l.data_id"
                  " FROM data_links l JOIN data d ON d.{key} = l.data_id"
                  " LEFT JOIN job_entries e ON e.id = (SELECT min(f.id) FROM job_entries f"
                  "  WHERE f.job_id = l.job_id AND f.contact_url = l.contact_url AND f.state = 'harvested')"
                  // CAST: PostgreSQL would take a bare "$3 < 0" for an integer.
                  " WHERE (CAST($2 AS bigint) = 0 OR l.job_id = $2) AND (CAST($3 AS bigint) < 0 OR"
                  "  coalesce((SELECT max(h.at) FROM record_history h"
                  "  WHERE h.data_id = l.data_id AND h.outcome <> 'gone'), l.stored_at) < CAST($3 AS bigint))"
                  " ORDER BY l.data_id",
                  DataKey()),
            {id, scope.jobId, scope.seenBefore.value_or(-1)});
    if (entries.affected == 0)
      return Status::Error(StatusCode::Invalid, "没有符合条件的已采集公司可以刷新。");
    if (const std::optional<JobDirectory> directory = sql::DirectoryOf(run, source);
        directory && !directory->empty())
      sql::SetDirectoryIn(run, id, *directory);
    std::optional<Job> job = sql::JobById(run, id);
    if (!job) return Status::Error(StatusCode::Failed, "刷新任务没有建成。");
    out.value = std::move(*job);
    return Status::Ok();
  });
  return out;
}

Result<std::optional<Job>> SqlJobStore::UnfinishedRefresh(const RefreshScope& scope) {
  Result<std::optional<Job>> out;
  if (!HasJobTables()) return out;
  out.status = Run(Txn::Read, nullptr, [&](const Reader& read) {
    if (!KeepsHistory(read)) return Status::Ok();
    const Rows rows = read(
        "SELECT id FROM jobs WHERE refresh_scope = $1 AND state <> 'finished' ORDER BY created DESC, id DESC"
        " LIMIT 1",
        {ScopeText(scope)});
    if (rows.Count() > 0) out.value = sql::JobById(read, rows.Int(0, 0));
    return Status::Ok();
  });
  return out;
}

Result<RefreshCounts> SqlJobStore::CountRefresh(std::int64_t refreshId) {
  Result<RefreshCounts> out;
  if (!HasJobTables()) return {NoJob(refreshId), {}};
  out.status = Run(Txn::Read, nullptr, [&](const Reader& read) {
    if (!JobExists(read, refreshId)) return NoJob(refreshId);
    if (!KeepsHistory(read)) return Status::Ok();
    AddCounts(out.value, read("SELECT outcome, fetch_result, count(*) FROM record_history WHERE job_id = $1"
                              " GROUP BY outcome, fetch_result",
                              {refreshId}));
    const Rows states =
        read("SELECT state, count(*) FROM job_entries WHERE job_id = $1 AND search_seq = -1 GROUP BY state",
             {refreshId});
    for (int i = 0; i < states.Count(); ++i) {
      const std::string state = states.Text(i, 0);
      if (state == "failed") out.value.failed += states.Int(i, 1);
      if (state == "queued" || state == "claimed") out.value.waiting += states.Int(i, 1);
    }
    return Status::Ok();
  });
  return out;
}

Result<std::vector<CompanyRefresh>> SqlJobStore::RefreshFindings(std::int64_t refreshId) {
  Result<std::vector<CompanyRefresh>> out;
  if (!HasJobTables()) return out;
  out.status = Run(Txn::Read, nullptr, [&](const Reader& read) {
    if (!KeepsHistory(read)) return Status::Ok();
    static const std::string lines = std::string(kHistoryColumns) + " WHERE h.job_id = $1 ORDER BY h.id";
    out.value =
        HistoryFrom(read(Keyed(lines.c_str(), DataKey()), {refreshId}),
                    read("SELECT c.history_id, c.field, c.old_value, c.new_value FROM record_changes c"
                         " JOIN record_history h ON h.id = c.history_id WHERE h.job_id = $1",
                         {refreshId}));
    return Status::Ok();
  });
  return out;
}

Result<std::vector<CompanyRefresh>> SqlJobStore::CompanyHistory(std::int64_t dataId) {
  Result<std::vector<CompanyRefresh>> out;
  if (!HasJobTables()) return out;
  out.status = Run(Txn::Read, nullptr, [&](const Reader& read) {
    if (!KeepsHistory(read)) return Status::Ok();
    static const std::string lines =
        std::string(kHistoryColumns) + " WHERE h.data_id = $1 ORDER BY h.at, h.id";
    out.value =
        HistoryFrom(read(Keyed(lines.c_str(), DataKey()), {dataId}),
                    read("SELECT c.history_id, c.field, c.old_value, c.new_value FROM record_changes c"
                         " JOIN record_history h ON h.id = c.history_id WHERE h.data_id = $1",
                         {dataId}));
    return Status::Ok();
  });
  return out;
}

Result<std::optional<LastRefresh>> SqlJobStore::LastRefreshOf(std::int64_t jobId) {
  Result<std::optional<LastRefresh>> out;
  if (!HasJobTables()) return {NoJob(jobId), {}};
  out.status = Run(Txn::Read, nullptr, [&](const Reader& read) {
    if (!JobExists(read, jobId)) return NoJob(jobId);
    if (!KeepsHistory(read)) return Status::Ok();
    const Rows last = read(
        // A refresh job deleted since leaves its lines, not a last refresh.
        "SELECT max(h.job_id) FROM data_links l JOIN record_history h ON h.data_id = l.data_id"
        " JOIN jobs j ON j.id = h.job_id WHERE l.job_id = $1",
        {jobId});
    if (last.Count() == 0 || last.IsNull(0, 0)) return Status::Ok();
    LastRefresh r;
    r.refreshId = last.Int(0, 0);
    const Rows job = read("SELECT name, created FROM jobs WHERE id = $1", {r.refreshId});
    if (job.Count() > 0) {
      r.name = job.Text(0, 0);
      r.at = job.Int(0, 1);
    }
    AddCounts(r.counts, read("SELECT h.outcome, h.fetch_result, count(*) FROM record_history h"
                             " JOIN data_links l ON l.data_id = h.data_id"
                             " WHERE h.job_id = $1 AND l.job_id = $2 GROUP BY h.outcome, h.fetch_result",
                             {r.refreshId, jobId}));
    r.storedSince = read(
                        "SELECT count(*) FROM data_links l JOIN jobs j ON j.id = l.job_id"
                        " WHERE l.job_id = $1 AND l.stored_at >= coalesce(j.run_started, j.created)",
                        {jobId})
                        .Int(0, 0);
    out.value = std::move(r);
    return Status::Ok();
  });
  return out;
}

std::optional<std::vector<Result<EntryStored>>> SqlJobStore::CompleteRefreshSteps(
    const std::vector<EntryStep>& steps, const std::string& owner) {
  if (steps.empty() || steps.front().unit.searchSeq != kRefreshSeq) return std::nullopt;
  std::vector<Result<EntryStored>> out(steps.size());
  const char* entryRow = LocksRows() ? "SELECT data_id, state, lease_owner, contact_url FROM job_entries"
                                       " WHERE id = $1 AND job_id = $2 FOR UPDATE"
                                     : "SELECT data_id, state, lease_owner, contact_url FROM job_entries"
                                       " WHERE id = $1 AND job_id = $2";
  const Status status = Run(Txn::Write, "CompleteEntry", [&](const Reader& run) {
    const std::int64_t now = Now();
    std::int64_t stored = 0;
    std::set<std::int64_t> jobIds;
    // One line of history and the entry done with it, in this transaction.
    auto record = [&](const EntryUnit& unit, std::int64_t dataId, const std::string& url, const char* outcome,
                      Param fetchResult) {
      const Rows line =
          run("INSERT INTO record_history (data_id, job_id, entry_id, contact_url, outcome, fetch_result, at)"
              " VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id",
              {dataId, unit.jobId, unit.id, url, std::string(outcome), fetchResult, now});
      run("UPDATE job_entries SET state = 'harvested', fetch_result = $2, lease_owner = NULL, lease_until = "
          "NULL"
          " WHERE id = $1",
          {unit.id, fetchResult});
      return line.Int(0, 0);
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const EntryStep& step = steps[i];
      Result<EntryStored>& answer = out[i];
      answer = Result<EntryStored>{};
      if (step.unit.searchSeq != kRefreshSeq) {
        answer.status = Status::Error(StatusCode::Invalid, "刷新与采集的条目不能一起写入。");
        continue;
      }
      const Rows entry = run(entryRow, {step.unit.id, step.unit.jobId});
      if (entry.Count() == 0) {
        answer.status = Status::Error(StatusCode::Invalid, "任务中没有这个条目。");
        continue;
      }
      const std::int64_t dataId = entry.Int(0, 0);
      const std::string state = entry.Text(0, 1);
      const std::string url = entry.Text(0, 3);
      if (!step.record) {
        // As FailEntry: the claim must be the caller's still.
        if (state != "claimed" || entry.Text(0, 2) != owner) {
          answer.status = LostLease();
          continue;
        }
        // Not there (404...), or read well without any record: the page
        // without the company's data of a layout that then has no contact
        // block at all.
        if (KindOfFetch(step.fetchResult) == FetchKind::Gone || step.fetchResult == kFetchOk) {
          record(step.unit, dataId, url, "gone", std::int64_t{step.fetchResult});
        } else {
          run("UPDATE job_entries SET state = 'failed', fetch_result = $2, retries = retries + $3,"
              " lease_owner = NULL, lease_until = NULL WHERE id = $1",
              {step.unit.id, std::int64_t{step.fetchResult}, std::int64_t{step.retries}});
        }
        jobIds.insert(step.unit.jobId);
        continue;
      }
      // A record: the entry done already (a second call, or an owner that
      // raced) keeps what was found first.
      jobIds.insert(step.unit.jobId);
      if (state != "queued" && state != "claimed") {
        answer.value = EntryStored{EntryOutcome::Duplicate, {}};
        continue;
      }
      const std::vector<std::string> after = StoredValues(*step.record);
      static const std::string selectRow = "SELECT " + RecordColumnList() + " FROM data WHERE {key} = $1";
      const Rows row = run(Keyed(selectRow.c_str(), DataKey()), {dataId});
      std::string refused = Refusal(after);
      if (row.Count() == 0) refused = "这家公司的记录已不在数据库中";
      if (!refused.empty()) {
        run("UPDATE job_entries SET state = 'failed', fetch_result = NULL, lease_owner = NULL, lease_until = "
            "NULL"
            " WHERE id = $1",
            {step.unit.id});
        answer.value = EntryStored{EntryOutcome::Refused, refused};
        continue;
      }
      std::vector<std::string> before;
      for (std::size_t c = 0; c < kRecordColumns.size(); ++c)
        before.push_back(row.Text(0, static_cast<int>(c)));
      ++stored;
      if (WithoutContactData(after) && !WithoutContactData(before)) {
        record(step.unit, dataId, url, "gone", std::int64_t{kFetchOk});
        continue;
      }
      std::vector<std::size_t> changed;
      for (std::size_t c = 0; c < kRecordColumns.size(); ++c)
        if (before[c] != after[c]) changed.push_back(c);
      if (changed.empty()) {
        record(step.unit, dataId, url, "unchanged", nullptr);
        continue;
      }
      static const std::string update = [] {
        std::string text = "UPDATE data SET ";
        for (std::size_t c = 0; c < kRecordColumns.size(); ++c)
          text += (c > 0 ? ", " : "") + std::string(kRecordColumns[c]) + " = $" + std::to_string(c + 1);
        return text + " WHERE {key} = $11";
      }();
      std::vector<Param> values;
      for (std::size_t c = 0; c < kRecordColumns.size(); ++c) {
        if (c == kRecordSexColumn) {
          values.emplace_back(std::int64_t{step.record->sex});
        } else {
          values.emplace_back(after[c]);
        }
      }
      values.emplace_back(dataId);
      run(Keyed(update.c_str(), DataKey()), values);
      const std::int64_t line = record(step.unit, dataId, url, "changed", nullptr);
      for (const std::size_t c : changed)
        run("INSERT INTO record_changes (history_id, field, old_value, new_value) VALUES ($1, $2, $3, $4)",
            {line, std::string(kRecordColumns[c]), before[c], after[c]});
    }
    if (stored > 0)
      run("UPDATE harvesters SET records = records + $1, last_seen = $2 WHERE owner = $3",
          {stored, now, owner});
    for (const std::int64_t jobId : jobIds) Touch(run, jobId);
    return Status::Ok();
  });
  if (!status.ok())
    for (Result<EntryStored>& r : out) r = Result<EntryStored>{status, {}};
  return out;
}

}  // namespace nalvex
