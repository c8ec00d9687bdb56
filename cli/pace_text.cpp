/*
 * Words a PaceState in Chinese; both functions take the rate from PaceRateText and treat an empty
 * answer as normal pace.
 */
#include "cli/pace_text.h"

#include <cstdio>

namespace nalvex::cli {

std::string PaceProgressText(const PaceState& state) {
  const std::string rate = PaceRateText(state);
  return rate.empty() ? rate : "节奏 " + rate;
}

std::string PaceSummaryText(const PaceState& state) {
  const std::string rate = PaceRateText(state);
  // A run that was blocked still gets its line once no rate applies, ending in 正常.
  if (state.blocks == 0 && rate.empty()) return {};
  std::string text;
  if (state.blocks > 0) {
    const long long s = std::chrono::duration_cast<std::chrono::seconds>(state.paused).count();
    char part[128];
    std::snprintf(part, sizeof part, "名录拒绝访问 %d 次，共暂停 %lld 分 %lld 秒，", state.blocks, s / 60,
                  s % 60);
    text = part;
  }
  return text + "达到的节奏：" + (rate.empty() ? std::string("正常") : rate);
}

}  // namespace nalvex::cli
