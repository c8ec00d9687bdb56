// Reading every stored record back out of a store, for exports.
//
// A StoreReader streams the rows of table data in the order they were
// stored (data.mdb: by rowid; PostgreSQL: by the hidden id column), one at
// a time, never holding more than a small batch. Only what the filter asks
// for comes out:
//   job      the rows linked to the job of that name (data_links.job_id);
//   keyword  the rows harvested by a job's search with exactly that keyword
//            (the job entry that stored the row, through job_searches);
//   province, city  the same for the search's region: rows harvested by a
//            search of that province (any of its cities, or the whole
//            province) and, with a city, of that city;
//   since    the rows stored at or after that time (data_links.stored_at).
//   changedSince  the rows a refresh found changed at or after that time
//            (store/job_store.h, "Refreshes"); each comes with the fields
//            changed since then (StoredRecord::changedFields);
//   goneSince  the rows whose company a refresh found gone at or after that
//            time and that no later refresh found again;
//   lastRun  the rows first stored by the job's last run (needs job): since
//            the job was made, or since its searches were last walked again
//            (JobStore::WalkAgain). With changedSince the two are joined by
//            OR (what a scheduled run exports: what is new and what changed),
//            every other filter by AND.
// Rows stored outside a job (before jobs existed, or by a plain harvest)
// have no link: they carry no job, keyword or time, so any filter leaves
// them out; without a filter every row comes out. A store without the job
// tables (an old data.mdb) is read the same way: every row is unlinked.
//
// Text. The store holds UTF-8; records come out as GBK, as everywhere in the
// core, with '?' for each character GBK cannot represent. Filter texts are
// UTF-8. Nothing in the store is ever written.
//
// Consistency. One ForEach reads one snapshot of the store (an SQLite read
// transaction, a PostgreSQL REPEATABLE READ transaction), so rows stored by
// a harvest that runs meanwhile are not included; in data.mdb's WAL mode the
// harvest is never blocked by the export.
//
// Threads. A reader belongs to one thread at a time. No call throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "store/job_store.h"

namespace nalvex {

struct RecordFilter {
  std::string job;                          // UTF-8 job name; empty: no job filter
  std::string keyword;                      // UTF-8; empty: no keyword filter
  std::string province;                     // UTF-8; empty: no region filter
  std::string city;                         // UTF-8; empty: any city (needs province)
  std::optional<std::int64_t> storedSince;  // ms since the Unix epoch; unset: no time filter
  std::optional<std::int64_t> changedSince;  // ms since the Unix epoch; unset: no such filter
  std::optional<std::int64_t> goneSince;     // ms since the Unix epoch; unset: no such filter
  bool lastRun = false;                      // only with job

  bool BySearch() const { return !keyword.empty() || !province.empty(); }
  bool ByRefresh() const { return changedSince.has_value() || goneSince.has_value(); }
  bool Any() const { return !job.empty() || BySearch() || storedSince.has_value() || ByRefresh() || lastRun; }
};

// One row of table data as read back.
struct StoredRecord {
  std::int64_t id = 0;        // rowid / id: the stored order
  std::int64_t jobId = 0;     // 0 for an unlinked row
  std::int64_t storedAt = 0;  // ms since the Unix epoch; 0 for an unlinked row
  ContactRecord record;       // GBK
  // With RecordFilter::changedSince: the columns (kRecordColumns' names) a
  // refresh found changed since then, each once, in no particular order.
  std::vector<std::string> changedFields;
};

// Called with each row; false stops the stream (ForEach then succeeds).
using StoredRecordSink = std::function<bool(const StoredRecord&)>;

class StoreReader {
 public:
  virtual ~StoreReader() = default;
  // Calls sink with each row the filter lets through, in stored order.
  // The number of rows handed to sink. NotFound (with a UTF-8 reason naming
  // it) when filter.job names no job of the store; Failed when the store
  // cannot be read (lost server, corrupt file, busy past the time-out).
  virtual Result<std::int64_t> ForEach(const RecordFilter& filter, const StoredRecordSink& sink) = 0;
  // Where the store is, for messages (a path, or a URL without password).
  virtual std::string Location() const = 0;
};

// Opens data.mdb at path for reading only (never created, never written).
// Failed with a reason naming the path when the file is missing, is not a
// database, or has no table data.
Result<std::unique_ptr<StoreReader>> OpenSqliteStoreReader(const std::string& path);

// "person,mobile" as {"person", "mobile"} ("" as none): the changed fields
// as the readers get them from their database.
std::vector<std::string> SplitFields(std::string_view text);

// The shared reason for an unknown job name.
std::string NoSuchJobReason(const std::string& job, const std::string& location);

// UTF-8 from a store to GBK; each character GBK lacks in its GB18030
// four-byte form (core/gb18030.h), '?' for the few without one and for
// bytes that are not UTF-8.
std::string StoreTextToGbk(std::string_view utf8);

}  // namespace nalvex
