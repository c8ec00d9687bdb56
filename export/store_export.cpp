#include "export/store_export.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "export/cell_text.h"

namespace nalvex {

namespace {

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The phone as compared: E.164 when the library reads one, else as written.
std::string PhoneKey(std::string_view text) {
  std::string e164 = E164Phone(text);
  return e164.empty() ? std::string(Trimmed(text)) : e164;
}

bool Passes(const StoreExportOptions& options, const ContactRecord& record) {
  return !options.mobileOnly || !StandardizePhones(record).mobile.empty();
}

}  // namespace

std::string ExportFilterKey(const StoreExportOptions& options) {
  const RecordFilter& f = options.filter;
  // The region only when given, so that keys remembered before it existed
  // still match.
  const std::string region = f.province.empty() ? std::string() : "\nprovince=" + f.province + "\ncity=" + f.city;
  return "job=" + f.job + "\nkeyword=" + f.keyword + region +
         "\nsince=" + (f.storedSince ? std::to_string(*f.storedSince) : std::string()) +
         "\nmobile-only=" + (options.mobileOnly ? "1" : "0") + "\nunique=" + (options.unique ? "1" : "0") +
         // Only when given, as the region.
         (f.changedSince ? "\nchanged-since=" + std::to_string(*f.changedSince) : std::string()) +
         (f.goneSince ? "\ngone-since=" + std::to_string(*f.goneSince) : std::string()) +
         (f.lastRun ? "\nlast-run=1" : "");
}

std::string CompanyKey(const ContactRecord& record) {
  std::string key(Trimmed(record.company));
  // '\0' cannot occur in a stored text, so the parts cannot run together.
  key += '\0';
  if (!Trimmed(record.mobile).empty()) {
    key += 'M';
    key += PhoneKey(record.mobile);
  } else {
    key += 'T';
    key += PhoneKey(record.tel);
  }
  return key;
}

StoreExportResult ExportStoredRecords(StoreReader& reader, const std::string& path,
                                      const StoreExportOptions& options) {
  StoreExportResult out;
  // onlyNew: the rows earlier exports with the same filters held, ascending.
  std::vector<std::int64_t> earlier;
  const std::string filterKey = ExportFilterKey(options);
  if (options.onlyNew) {
    if (options.log == nullptr) {
      out.read = Status::Error(StatusCode::Invalid, "an export of what is new needs the store's export log");
      out.file.message = out.read.reason;
      return out;
    }
    Result<std::vector<std::int64_t>> held = options.log->ExportedRecords(filterKey);
    if (!held.ok()) {
      out.read = held.status;
      out.file.message = held.status.reason;
      return out;
    }
    earlier = std::move(held.value);
  }
  const auto isNew = [&](std::int64_t id) {
    return !options.onlyNew || !std::binary_search(earlier.begin(), earlier.end(), id);
  };
  // unique: the last stored row of each company, as sorted row numbers.
  const auto stopped = [&] {
    if (options.stop == nullptr || !options.stop->load()) return false;
    out.interrupted = true;
    return true;
  };
  const auto interrupted = [&] {
    out.read = Status::Error(StatusCode::Failed, "导出已中断，没有写出文件（" + path + " 保持原样）");
    out.file.message = out.read.reason;
    return out;
  };
  std::vector<std::int64_t> kept;
  if (options.unique) {
    std::unordered_map<std::string, std::int64_t> last;
    Result<std::int64_t> keys = reader.ForEach(options.filter, [&](const StoredRecord& row) {
      if (stopped()) return false;
      if (isNew(row.id) && Passes(options, row.record)) last[CompanyKey(row.record)] = row.id;
      return true;
    });
    if (!keys.ok()) {
      out.read = keys.status;
      out.file.message = keys.status.reason;
      return out;
    }
    if (out.interrupted) return interrupted();
    kept.reserve(last.size());
    for (const auto& [key, id] : last) kept.push_back(id);
    std::sort(kept.begin(), kept.end());
  }

  ExportWriter writer(path, options.format);
  // A writer that failed at its start (unknown extension, unwritable
  // folder) is reported without reading the store.
  if (!writer.Error().empty()) {
    out.file = writer.Finish();
    return out;
  }
  std::vector<std::int64_t> written;
  std::int64_t taken = 0;  // rows the writer wrote
  std::size_t next = 0;  // into kept: rows come in stored order, as kept is sorted
  Result<std::int64_t> rows = reader.ForEach(options.filter, [&](const StoredRecord& row) {
    if (stopped()) return false;
    if (options.unique) {
      while (next < kept.size() && kept[next] < row.id) ++next;
      if (next == kept.size() || kept[next] != row.id) return true;
    } else if (!isNew(row.id) || !Passes(options, row.record)) {
      return true;
    }
    if (!writer.Add(row.record, row.changedFields)) return false;
    if (writer.LastWritten()) ++taken;
    if (options.log != nullptr && writer.LastWritten()) written.push_back(row.id);
    return true;
  });
  if (!rows.ok()) {
    out.read = rows.status;  // the writer is dropped: the target stays as it was
    out.file.message = rows.status.reason;
    return out;
  }
  // Stopped between two records: the writer is dropped unfinished.
  if (out.interrupted || stopped()) return interrupted();
  if (options.noEmptyFile && taken == 0) {
    out.file.ok = true;  // the writer is dropped unfinished: nothing is written
    return out;
  }
  out.file = writer.Finish(options.stop);
  if (!out.file.ok && stopped()) return interrupted();
  out.files = writer.Files();
  if (out.file.ok && options.log != nullptr) {
    RememberedExport remembered;
    remembered.madeAt = options.now != 0 ? options.now
                                         : std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count();
    remembered.filters = filterKey;
    remembered.file = out.files.empty() ? path : out.files.front();
    remembered.records = std::move(written);
    out.remembered = options.log->Remember(remembered);
  }
  return out;
}

}  // namespace nalvex
