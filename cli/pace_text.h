// The command-line harvester's words for the pace (engine/pacer.h): the
// part of the progress line that shows it while it is below normal, and the
// summary's line of the pace reached (the blocks and the time paused are
// said once, on the summary's "暂停：" line).
#pragma once

#include <string>

#include "engine/pacer.h"

namespace nalvex::cli {

// "节奏 每分钟 N 次" while a rate applies (learned or --max-rate); empty at
// normal's pace.
std::string PaceProgressText(const PaceState& state);

// "达到的节奏：每分钟 R 次", or "……：正常" (after a block, at normal's pace),
// or "……：不停顿（--pacing none）"; empty when there was no block and no
// rate applies.
std::string PaceSummaryText(const PaceState& state);

}  // namespace nalvex::cli
