#include "engine/settings.h"

#include <cstdlib>

namespace nalvex {

namespace {
void FromEnv(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (v != nullptr && *v != '\0') value = v;
}
}  // namespace

Settings Settings::FromEnvironment() {
  Settings s;
  // The program's runs try a page that failed for a passing reason again.
  s.retry.tries = 3;
  FromEnv("NALVEX_SEARCH_BASE", s.searchBase);
  FromEnv("NALVEX_COMPANY_HOST", s.companyHost);
  FromEnv("NALVEX_PROXY", s.proxy);
  return s;
}

}  // namespace nalvex
