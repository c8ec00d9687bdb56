// The page source of a run, for the window and nalvex-cli alike: libcurl
// through settings.proxy when one is set (the window's 设置, or
// NALVEX_PROXY), else with the environment's proxy (DUZI::CWebAccess's
// kAccessPreconfig). Made on the main or UI thread before any worker runs
// (libcurl's process set-up).
#pragma once

#include <memory>

#include "engine/settings.h"
#include "web/page_source.h"

namespace nalvex {

std::unique_ptr<PageSource> MakePageSource(const Settings& settings);

}  // namespace nalvex
