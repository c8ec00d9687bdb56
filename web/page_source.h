// Where the parsers get their pages from.
#pragma once

#include <string>

namespace nalvex {

// Result of a successful fetch; every other value is a failure (an HTTP
// status, -20, -21, or a transport error of 12000 and up).
inline constexpr int kFetchOk = 1;

// A source of web pages. The engine's one web client implements it; tests
// substitute their own. FetchPage must be safe to call from two threads at
// once: the listing crawler and the detail harvester fetch concurrently.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // Fetches url. Returns 1 when the server answered 200 and the whole body
  // was read; page then holds exactly the body's bytes. On other results see
  // the implementation's contract.
  virtual int FetchPage(std::string url, std::string& page) = 0;
};

}  // namespace nalvex
