// Where the parsers get their pages from.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace nalvex {

// Result of a successful fetch; every other value is a failure (an HTTP
// status, -20, -21, kFetchAborted, or a transport error of 12000 and up).
inline constexpr int kFetchOk = 1;
// Result of a fetch cut short by Abort (or started while the source was
// aborted); page is left unchanged. It says nothing about the page itself, so
// callers do not count it as a failed page.
inline constexpr int kFetchAborted = -22;

// What a fetch learnt about the answer beyond the page, for telling a
// directory that pushes back (FetchPageInfo).
struct FetchInfo {
  // The answer's HTTP status (200, 302, 429, 503, ...); 0 when no status was
  // read (a transport failure, an abort, no handle).
  int status = 0;
  // The answer's Retry-After, as a wait from when the answer came: given as
  // delta-seconds, or as an HTTP-date (then measured against the answer's
  // Date header, else the local clock; a date already past gives zero).
  // Empty when the answer had none or it could not be read.
  std::optional<std::chrono::seconds> retryAfter;
  // A 3xx answer: the server sent the fetch elsewhere (redirects are never
  // followed). location is its Location header, as sent ("" when none).
  bool redirect = false;
  std::string location;
};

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
  // The same fetch, also describing the answer in info (cleared first).
  // Same results and thread rules as FetchPage. The default calls FetchPage
  // and fills in what its result tells: the status (200 for kFetchOk, the
  // result itself for 100..999) and redirect for 3xx, never a Retry-After or
  // a location. The web client overrides it with the answer's headers.
  virtual int FetchPageInfo(std::string url, std::string& page, FetchInfo& info) {
    info = FetchInfo{};
    const int result = FetchPage(std::move(url), page);
    if (result == kFetchOk) info.status = 200;
    if (result >= 100 && result <= 999) info.status = result;
    info.redirect = info.status >= 300 && info.status <= 399;
    return result;
  }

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
