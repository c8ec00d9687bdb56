#include "cli/pace_text.h"

namespace nalvex::cli {

std::string PaceProgressText(const PaceState& state) {
  const std::string rate = PaceRateText(state);
  return rate.empty() ? rate : "节奏 " + rate;
}

std::string PaceSummaryText(const PaceState& state) {
  const std::string rate = PaceRateText(state);
  if (state.blocks == 0 && rate.empty()) return {};
  // The blocks and the time paused are the summary's "暂停：" line.
  if (!rate.empty()) return "达到的节奏：" + rate;
  return state.mode == PacingMode::None ? "达到的节奏：不停顿（--pacing none）" : "达到的节奏：正常";
}

}  // namespace nalvex::cli
