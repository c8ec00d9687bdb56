/*
 * Turns typed limits and an export path into an empty string when acceptable or a finished Chinese
 * message when not, and judges or prints a run's tallies, keeping no state between calls.
 */
#include "cli/harvest_checks.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "export/whole_file.h"

namespace nalvex::cli {

std::string CheckCap(const std::string& text, double limit, bool whole) {
  // strtod takes "nan", "inf" and hexadecimal forms; each is judged by value.
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno on overflow but never clears it, so an ERANGE left by an earlier call would
  // refuse a good number.
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (text.empty() || end == begin || *end != '\0') return "“" + text + "”不是数字";
  if (!std::isfinite(value) || errno == ERANGE) return "“" + text + "”不是有限的数";
  // Must follow the finiteness test: nan compares false with everything and would slip past both
  // range tests.
  if (value <= 0) return "“" + text + "”必须大于 0";
  if (value > limit) {
    char max[32];
    std::snprintf(max, sizeof max, "%.0f", limit);
    return "“" + text + "”太大，最大为 " + max;
  }
  // 1e3 passes as 1000; 2.5 is refused.
  if (whole && value != std::floor(value)) return "“" + text + "”必须是整数";
  return {};
}

std::string CheckExportTarget(const std::string& out, const std::string& storePath) {
  if (out.empty() || !ExportTargetIsStore(out, storePath)) return {};
  return "导出文件 " + out + " 就是数据库 " + storePath +
         "（或它的 -wal、-shm、-journal 文件），不会覆盖它。";
}

bool NothingRead(const HarvestCounters& counters) {
  return counters.resultPages > 0 && counters.pagesRead == 0;
}

void PrintRefusals(std::FILE* to, const std::map<std::string, std::uint64_t>& refusals,
                   const std::string& storeLocation) {
  for (const auto& [reason, count] : refusals)
    std::fprintf(to, "数据库 %s 拒收了 %llu 条记录：%s\n", storeLocation.c_str(),
                 static_cast<unsigned long long>(count), reason.c_str());
}

}  // namespace nalvex::cli
