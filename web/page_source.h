// Where the parsers get their pages from.
#pragma once

#include <string>

namespace nalvex {

// Result of a successful fetch; every other value is a failure (an HTTP
// status, -20, -21, kFetchAborted, or a transport error of 12000 and up).
inline constexpr int kFetchOk = 1;
// Result of a fetch cut short by Abort (or started while the source was
// aborted); page is left unchanged. It says nothing about the page itself, so
// callers do not count it as a failed page.
inline constexpr int kFetchAborted = -22;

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

  // Ends every fetch in flight with kFetchAborted and makes every fetch
  // started afterwards return kFetchAborted at once, until ClearAbort. Safe to
  // call from any thread, also while other threads are inside FetchPage; it
  // does not wait for those fetches to return. The engine calls it when a
  // search is stopped. The default does nothing (a source whose fetches are
  // quick anyway).
  virtual void Abort() {}
  // Lets fetches started afterwards run normally again. A fetch already
  // aborted stays aborted. Safe from any thread; the engine calls it when a
  // search starts.
  virtual void ClearAbort() {}
};

}  // namespace nalvex
