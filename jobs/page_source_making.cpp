/*
 * Builds a CWebAccess that goes through the configured proxy, or one with default arguments when
 * none is set.
 */
#include "jobs/page_source_making.h"

#include "web/web_access.h"

namespace nalvex {

std::unique_ptr<PageSource> MakePageSource(const Settings& settings) {
  if (settings.proxy.empty()) return std::make_unique<DUZI::CWebAccess>();
  return std::make_unique<DUZI::CWebAccess>("", 1, DUZI::kAccessProxy, settings.proxy.c_str(), "");
}

}  // namespace nalvex
