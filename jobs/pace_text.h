// The words for a job's pace (engine/pacer.h), said the same by the window
// and nalvex-cli: the pace in force while it is below normal, the blocks
// and time paused, the pacing a job keeps, and the summary's line.
#pragma once

#include <string>

#include "engine/pacer.h"

namespace nalvex {

// "节奏 每分钟 N 次" while a rate applies (learned or --max-rate); empty at
// normal's pace.
std::string PaceProgressText(const PaceState& state);

// "名录拒绝访问 N 次，共暂停 M 分 S 秒，达到的节奏：每分钟 R 次" (or "……：正常");
// empty when there was no block and no rate applies.
std::string PaceSummaryText(const PaceState& state);

// "名录拒绝访问 2 次，共暂停 1 分 5 秒"; empty without a block.
std::string BlocksText(const PaceState& state);

// The pacing a job keeps (its JobDirectory::pacing record) in words:
// "自适应", "正常（固定间隔）", "不限速", with its own ceiling and hours
// ("自适应，每分钟至多 60 次，3–4 点"); empty for a job that keeps none.
std::string KeptPacingText(const std::string& record);

// A running job's pace: the pacing it keeps, then the rate in force, the
// hours waited for and the blocks ("自适应；每分钟 12 次；名录拒绝访问 1 次，
// 共暂停 1 分 0 秒"). The same first words as KeptPacingText, so a job reads
// the same running and stopped.
std::string RunningPaceText(const std::string& record, const PaceState& running);

}  // namespace nalvex
