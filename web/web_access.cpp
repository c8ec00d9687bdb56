// Placeholder until the libcurl client lands.
#include "web/web_access.h"

namespace DUZI {
CWebAccess::CWebAccess(std::string, unsigned long, unsigned long, const char*, const char*, unsigned long) {}
CWebAccess::~CWebAccess() = default;
int CWebAccess::FetchPage(std::string, std::string&) { return -20; }
void SplitUrl(const std::string&, std::string&, std::string&) {}
}  // namespace DUZI
