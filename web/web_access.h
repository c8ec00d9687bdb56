// The system's one HTTP client, over libcurl.
#pragma once

#include <string>

#include "web/page_source.h"

namespace DUZI {

class CWebAccess : public nalvex::PageSource {
 public:
  // The six values of the session; the engine passes "", 1, 0 (the
  // system's proxy settings), no proxy, no bypass list, no flags.
  explicit CWebAccess(std::string agent = "", unsigned long context = 1, unsigned long accessType = 0,
                      const char* proxyName = nullptr, const char* proxyBypass = nullptr,
                      unsigned long flags = 0);
  ~CWebAccess() override;

  int FetchPage(std::string url, std::string& page) override;
};

// Splits an http URL into host and object path (without the leading '/').
void SplitUrl(const std::string& url, std::string& host, std::string& objectPath);

}  // namespace DUZI
