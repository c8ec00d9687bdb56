#include <unistd.h>

#include <climits>
#include <cstdio>
#include <random>

#include "store/job_store_common.h"

namespace nalvex {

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
    } else {
      out += '?';
    }
    i += len;
  }
  return out;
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

}  // namespace nalvex
