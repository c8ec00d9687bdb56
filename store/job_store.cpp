/*
 * Holds what job stores have in common: text conversion to GBK, owner ids, and one-call-at-a-time
 * defaults for the batch and refresh operations of JobStore. MakeOwnerId writes an id that
 * ParseOwner takes apart again, and OwnerMayBeAlive uses the parts to tell whether a claim's
 * holder has ended. The batch defaults only loop over the single-unit virtual calls, so each unit
 * stands or fails alone and a failure midway undoes nothing done before it.
 */
#include <climits>
#include <cstdio>
#include <random>

#include "core/gb18030.h"
#include "platform/process.h"
#include "store/job_store_common.h"

namespace nalvex {

namespace {

// A character GBK lacks, as its GB18030 four-byte form (core/gb18030.h).
bool AppendFourByteForm(std::string_view utf8, std::string& out) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[k])); };
  char32_t cp = 0;
  // The caller picks the length from the lead byte alone, so the continuation bytes are checked
  // here before their bits are used.
  if (utf8.size() == 2 && (b(1) & 0xC0) == 0x80) {
    cp = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  } else if (utf8.size() == 3 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    cp = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  } else if (utf8.size() == 4 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80 && (b(3) & 0xC0) == 0x80) {
    // For example F0 9F 98 80 gives 0x1F000 + 0x600 = U+1F600.
    cp = (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  } else {
    return false;
  }
  // Overlong forms and surrogates are no characters.
  if ((utf8.size() == 2 && cp < 0x80) || (utf8.size() == 3 && cp < 0x800) || (utf8.size() == 4 && cp < 0x10000) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return false;
  return gb18030::AppendFourByte(cp, out);
}

}  // namespace

std::string ToGbk(std::string_view utf8) {
  // Text that converts as a whole takes this path; one refused character sends the text through
  // the loop, where the others still convert normally.
  if (auto whole = gbk::Utf8ToGbk(utf8)) return *whole;
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::size_t len = lead < 0x80           ? 1
                      : (lead >> 5) == 0x6  ? 2
                      : (lead >> 4) == 0xE  ? 3
                      : (lead >> 3) == 0x1E ? 4
                                            : 1;
    // A sequence cut off by the end of the text is taken one byte at a time, so the loop never
    // steps past the end.
    if (i + len > utf8.size()) len = 1;
    if (auto piece = gbk::Utf8ToGbk(utf8.substr(i, len))) {
      out += *piece;
    } else if (!AppendFourByteForm(utf8.substr(i, len), out)) {
      out += '?';
    }
    i += len;
  }
  return out;
}

// False only for a positive pid on this host whose process has ended. An id that cannot be read,
// or one from another host, counts as alive, so its units are not taken early.
bool OwnerMayBeAlive(std::string_view owner, const std::string& host) {
  const OwnerParts parts = ParseOwner(owner);
  if (parts.host != host || parts.pid <= 0) return true;
  // A process that has ended (one not yet reaped by its parent included)
  // holds nothing; one the system will not tell about is taken as alive.
  return platform::StateOfProcess(parts.pid) != platform::ProcessState::Ended;
}

// "box:4321:0a1b2c3d" gives host "box" and pid 4321. Without a colon both parts stay unset; pid 0
// means no usable process number.
OwnerParts ParseOwner(std::string_view owner) {
  OwnerParts parts;
  const std::size_t first = owner.find(':');
  if (first == std::string_view::npos) return parts;
  parts.host = std::string(owner.substr(0, first));
  const std::size_t second = owner.find(':', first + 1);
  const std::string_view pid =
      owner.substr(first + 1, second == std::string_view::npos ? owner.npos : second - first - 1);
  std::int64_t value = 0;
  for (char c : pid) {
    // The size is tested before the multiplication, so a long run of digits ends as pid 0 instead
    // of overflowing.
    if (c < '0' || c > '9' || value > INT32_MAX / 10) return OwnerParts{parts.host, 0};
    value = value * 10 + (c - '0');
  }
  parts.pid = value;
  return parts;
}

std::string HostName() { return platform::HostName(); }

std::string MakeOwnerId() {
  std::random_device rd;
  // Eight hex digits and the terminating zero.
  char random[9];
  std::snprintf(random, sizeof random, "%08x", static_cast<unsigned>(rd()));
  return HostName() + ":" + std::to_string(platform::CurrentProcessId()) + ":" + random;
}

bool FetchMayPass(std::int32_t fetchResult) { return FetchRetriedOnResume(fetchResult); }

Result<std::vector<EntryClaim>> JobStore::ClaimEntries(std::int64_t jobId, const std::string& owner, int most) {
  Result<std::vector<EntryClaim>> out;
  for (int i = 0; i < most; ++i) {
    Result<EntryClaim> claim = ClaimEntry(jobId, owner);
    if (!claim.ok()) {
      // The claims made so far stand: they go back with ReleaseEntry.
      if (out.value.empty()) out.status = claim.status;
      break;
    }
    const bool claimed = claim.value.state == ClaimState::Claimed;
    // A Wait or Done claim is kept too, as the last element: it tells the caller why the batch
    // ended and carries its skip counts.
    out.value.push_back(std::move(claim.value));
    if (!claimed) break;
  }
  return out;
}

// A failed release does not stop the loop, so the remaining units still go back; the first failure
// is what the caller sees.
Status JobStore::ReleaseEntries(const std::vector<EntryUnit>& units, const std::string& owner) {
  Status first = Status::Ok();
  for (const EntryUnit& unit : units) {
    const Status s = ReleaseEntry(unit, owner);
    if (first.ok() && !s.ok()) first = s;
  }
  return first;
}

std::vector<Result<EntryStored>> JobStore::CompleteEntries(const std::vector<EntryStep>& steps,
                                                           const std::string& owner) {
  std::vector<Result<EntryStored>> out;
  out.reserve(steps.size());
  for (const EntryStep& step : steps) {
    if (step.record) {
      out.push_back(CompleteEntry(step.unit, owner, *step.record));
    } else {
      // The value keeps its default outcome, Stored, even though no record was written; callers
      // must look at whether the step had a record.
      Result<EntryStored> r;
      r.status = FailEntry(step.unit, owner, step.fetchResult, step.retries);
      out.push_back(std::move(r));
    }
  }
  return out;
}

namespace {
Status NoRefreshes() { return Status::Error(StatusCode::Invalid, "这个数据库不能刷新已采集的公司。"); }
}  // namespace

Result<Job> JobStore::CreateRefreshJob(const std::string&, const RefreshScope&) {
  return {NoRefreshes(), {}};
}
// The lookups answer Ok with nothing found, while creating or counting a refresh is refused as
// Invalid.
Result<std::optional<Job>> JobStore::UnfinishedRefresh(const RefreshScope&) {
  return {Status::Ok(), std::nullopt};
}
Result<RefreshCounts> JobStore::CountRefresh(std::int64_t) { return {NoRefreshes(), {}}; }
Result<std::vector<CompanyRefresh>> JobStore::RefreshFindings(std::int64_t) { return {Status::Ok(), {}}; }
Result<std::vector<CompanyRefresh>> JobStore::CompanyHistory(std::int64_t) { return {Status::Ok(), {}}; }
Result<std::optional<LastRefresh>> JobStore::LastRefreshOf(std::int64_t) {
  return {Status::Ok(), std::nullopt};
}

}  // namespace nalvex
