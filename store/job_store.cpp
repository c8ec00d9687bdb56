#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>

#include "core/gb18030.h"
#include "store/job_store_common.h"

namespace nalvex {

namespace {

// A character GBK lacks, as its GB18030 four-byte form (core/gb18030.h).
bool AppendFourByteForm(std::string_view utf8, std::string& out) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[k])); };
  char32_t cp = 0;
  if (utf8.size() == 2 && (b(1) & 0xC0) == 0x80) {
    cp = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  } else if (utf8.size() == 3 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    cp = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  } else if (utf8.size() == 4 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80 && (b(3) & 0xC0) == 0x80) {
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

bool OwnerMayBeAlive(std::string_view owner, const std::string& host) {
  const OwnerParts parts = ParseOwner(owner);
  if (parts.host != host || parts.pid <= 0) return true;
  const pid_t pid = static_cast<pid_t>(parts.pid);
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  // The state follows the command's closing parenthesis: Z (zombie) or X
  // (dead) is a process that has ended. Unreadable: taken as alive.
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return true;
  char buffer[512];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
  std::fclose(stat);
  const std::string_view line(buffer, n);
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos || close + 2 >= line.size()) return true;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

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
    if (c < '0' || c > '9' || value > INT32_MAX / 10) return OwnerParts{parts.host, 0};
    value = value * 10 + (c - '0');
  }
  parts.pid = value;
  return parts;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::string MakeOwnerId() {
  std::random_device rd;
  char random[9];
  std::snprintf(random, sizeof random, "%08x", static_cast<unsigned>(rd()));
  return HostName() + ":" + std::to_string(getpid()) + ":" + random;
}

bool FetchMayPass(std::int32_t fetchResult) {
  // Kept in step with kMayPassSql (store/job_store_common.h).
  if (fetchResult == 0 || fetchResult == -20 || fetchResult == -21) return true;
  if (fetchResult == 408 || fetchResult == 429 || (fetchResult >= 500 && fetchResult <= 599)) return true;
  // Transport failures: 12000 + the client's error code. Not an unsupported
  // scheme (1), a malformed URL (3) or a page too large (63).
  if (fetchResult >= 12000)
    return fetchResult != 12001 && fetchResult != 12003 && fetchResult != 12063;
  return false;
}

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
    out.value.push_back(std::move(claim.value));
    if (!claimed) break;
  }
  return out;
}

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
      Result<EntryStored> r;
      r.status = FailEntry(step.unit, owner, step.fetchResult, step.retries);
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace nalvex
