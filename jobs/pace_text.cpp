/*
 * Turns a PaceState or a kept pacing record into the phrases shown to the user. An empty result
 * from PaceRateText means no rate to mention, and the callers drop that part. BlocksText serves
 * both the summary and the running text.
 */
#include "jobs/pace_text.h"

#include <cstdio>

#include "jobs/job_directory.h"

namespace nalvex {

std::string PaceProgressText(const PaceState& state) {
  const std::string rate = PaceRateText(state);
  return rate.empty() ? rate : "节奏 " + rate;
}

std::string BlocksText(const PaceState& state) {
  if (state.blocks <= 0) return {};
  // The cast drops the fraction: 125.7 seconds paused reads 2 分 5 秒.
  const long long s = std::chrono::duration_cast<std::chrono::seconds>(state.paused).count();
  char part[128];
  std::snprintf(part, sizeof part, "名录拒绝访问 %d 次，共暂停 %lld 分 %lld 秒", state.blocks, s / 60, s % 60);
  return part;
}

std::string PaceSummaryText(const PaceState& state) {
  const std::string rate = PaceRateText(state);
  if (state.blocks == 0 && rate.empty()) return {};
  std::string text;
  if (state.blocks > 0) text = BlocksText(state) + "，";
  return text + "达到的节奏：" + (rate.empty() ? std::string("正常") : rate);
}

std::string KeptPacingText(const std::string& record) {
  if (record.empty()) return {};
  const JobPace pace = ParsePaceRecord(record);
  // A name other than normal and none reads as 自适应.
  std::string text = pace.name == "normal" ? "正常（固定间隔）" : pace.name == "none" ? "不限速" : "自适应";
  if (pace.maxRate > 0) text += "，每分钟至多 " + std::to_string(pace.maxRate) + " 次";
  if (pace.hours) text += "，" + std::to_string(pace.hours->first) + "–" + std::to_string(pace.hours->second) + " 点";
  return text;
}

std::string RunningPaceText(const std::string& record, const PaceState& running) {
  // Without a record, the name of the mode in force is parsed in its place, so the text still
  // opens with a pacing.
  std::string text = KeptPacingText(record.empty() ? PacingName(running.mode) : record);
  const std::string rate = PaceRateText(running);
  if (!rate.empty()) text += "；" + rate;
  if (running.hoursOpenAt) text += "；等待采集时段";
  const std::string blocks = BlocksText(running);
  if (!blocks.empty()) text += "；" + blocks;
  return text;
}

}  // namespace nalvex
