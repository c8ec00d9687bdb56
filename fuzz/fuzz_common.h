// Shared pieces of the parser fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/page_source.h"

namespace nalvex::fuzz {

// Serves the fuzzer's bytes as the body of every page, so the fetching forms
// (and their cut at the first NUL) are exercised too.
class BytesSource : public PageSource {
 public:
  explicit BytesSource(std::string_view body) : body_(body) {}
  int FetchPage(std::string, std::string& page) override {
    page.assign(body_);
    return kFetchOk;
  }

 private:
  std::string_view body_;
};

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline bool HasBlank(std::string_view s) { return s.find_first_of("\n\t\r ") != std::string_view::npos; }

// A broken invariant is a finding: stop with a crash the fuzzer records.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace nalvex::fuzz
