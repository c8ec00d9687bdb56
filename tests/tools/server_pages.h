// The sample directory's pages as the program asks for them (over HTTP on
// 127.0.0.1), through the page source the parsers take: a test walks the
// served directory with the real parsers.
#pragma once

#include <string>

#include "tests/tools/http_client.h"
#include "tools/sample_directory.h"
#include "web/page_source.h"

namespace nalvex::sample::testing {

class ServerPages : public PageSource {
 public:
  explicit ServerPages(const SampleDirectory& dir) : dir_(dir) {}
  int FetchPage(std::string url, std::string& page) override {
    const Reply r = Post(dir_.Port(), TargetOf(url));
    if (!r.connected) return 12007;
    if (r.status != 200) return r.status;
    page = r.body;
    return kFetchOk;
  }

 private:
  const SampleDirectory& dir_;
};

}  // namespace nalvex::sample::testing
