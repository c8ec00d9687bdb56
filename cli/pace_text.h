// The command-line harvester's words for the pace (engine/pacer.h): the
// part of the progress line that shows it while it is below normal, and the
// summary's line of blocks, time paused and the pace reached.
#pragma once

#include <string>

#include "engine/pacer.h"

namespace nalvex::cli {

// "节奏 每分钟 N 次" while a rate applies (learned or --max-rate); empty at
// normal's pace.
std::string PaceProgressText(const PaceState& state);

// "名录拒绝访问 N 次，共暂停 M 分 S 秒，达到的节奏：每分钟 R 次" (or "……：正常");
// empty when there was no block and no rate applies.
std::string PaceSummaryText(const PaceState& state);

}  // namespace nalvex::cli
