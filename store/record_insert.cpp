#include "store/record_insert.h"

#include <sqlite3.h>

#include <thread>
#include <vector>

#include "store/record_columns.h"

namespace nalvex {

namespace {

const std::string kInsertContact =
    "INSERT INTO data (" + RecordColumnList() + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

std::unique_ptr<SqliteRecordInserter> SqliteRecordInserter::Open(const std::string& path, std::string* message) {
  SqliteStore::Opened opened = SqliteStore::Open(path);
  if (!opened.store) {
    if (message != nullptr) *message = opened.message;
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot be used here.
  return std::unique_ptr<SqliteRecordInserter>(new SqliteRecordInserter(std::move(opened.store)));
}

StoreResult SqliteRecordInserter::Insert(const ContactRecord& record) {
  StoreResult result;
  try {
    std::vector<DbValue> values;
    ForEachRecordField(
        record, [&](const std::string& text) { values.emplace_back(text); },
        [&](std::int32_t number) { values.emplace_back(number); });
    std::lock_guard<std::mutex> guard(mutex_);
    CADODatabase& database = store_->Database();
    std::chrono::milliseconds pause = busyRetry_.firstPause;
    for (int attempt = 1;; ++attempt) {
      result.stored = database.Execute(kInsertContact, values, &result.reason) == 1;
      // Only a lock held by another program is worth waiting for; any other
      // failure would fail the same way again.
      if (result.stored || (database.LastCode() & 0xFF) != SQLITE_BUSY || attempt >= busyRetry_.tries) break;
      std::this_thread::sleep_for(pause);
      pause *= 2;
    }
  } catch (...) {
    result.stored = false;
    result.reason = "out of memory";
  }
  if (result.stored) result.reason.clear();
  return result;
}

}  // namespace nalvex
