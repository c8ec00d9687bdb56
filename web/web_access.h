// The system's one HTTP client, over libcurl.
//
// One client serves every page of the program. Each FetchPage makes its own
// libcurl easy and multi handles and releases them before returning, so no
// handle is ever used by two threads; the only things fetches share are the
// client's DNS cache (a libcurl share object guarded by the client's own
// locks) and its list of fetches in flight, which Abort walks. Network
// connections are not shared or kept between fetches.
//
// Results of FetchPage:
//   1                  status 200 and the whole body read; page holds exactly
//                      the body's bytes (NUL bytes included), empty for an
//                      empty body.
//   100..999           the server's status when it is not 200 (404, 500, a
//                      302: redirects are not followed); page unchanged.
//   kNoHandle (-20)    no request handle could be made; page unchanged.
//   kStatusUnreadable  (-21) the response's status cannot be read; page
//                      unchanged.
//   kFetchAborted      (-22) the fetch was aborted (Abort), or started while
//                      the client was aborted; page unchanged.
//   kPageTooLarge      (12063) status 200, but the body is larger than
//                      FetchLimits::maxPageBytes: announced so by its
//                      Content-Length (the fetch ends before any of the body
//                      is read) or found so while reading it (the fetch ends
//                      as the limit is passed, whether or not the body has an
//                      end). page holds the error's text, as for any
//                      transport failure.
//   kUnaskedEncoding   (12061) status 200, but the body comes in a content
//                      encoding (gzip, br, ...) that was never asked for, so
//                      it cannot be read as the page; page holds the error's
//                      text.
//   12001              a URL that names a scheme other than http and https
//                      (NamesAnotherScheme: file:, ftp://...): no request is
//                      made.
//   12000 + CURLcode   a transport failure (host not found, connection
//                      refused or lost, time-out, ...). page holds the error's
//                      text, at most kMaxErrorText bytes. The range starts
//                      above every HTTP status, so a transport failure never
//                      reads as 1 or as a status.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "web/page_source.h"

namespace DUZI {

inline constexpr int kNoHandle = -20;
inline constexpr int kStatusUnreadable = -21;
// Transport failures are reported as kTransportErrorBase + the CURLcode.
inline constexpr int kTransportErrorBase = 12000;
inline constexpr std::size_t kMaxErrorText = 1022;
// A body larger than FetchLimits::maxPageBytes (CURLE_FILESIZE_EXCEEDED, 63).
inline constexpr int kPageTooLarge = kTransportErrorBase + 63;
// A body in a content encoding nobody asked for (CURLE_BAD_CONTENT_ENCODING, 61).
inline constexpr int kUnaskedEncoding = kTransportErrorBase + 61;

// Access types of the client's construction.
inline constexpr unsigned long kAccessPreconfig = 0;  // the system's proxy settings
inline constexpr unsigned long kAccessDirect = 1;     // never a proxy
inline constexpr unsigned long kAccessProxy = 3;      // the proxy named at construction

// How long a fetch waits before it gives up, and how much it reads. A silent
// server would otherwise hold a worker thread for ever, an endless body would
// fill the memory.
struct FetchLimits {
  // Longest wait for the TCP (and TLS) connection.
  std::chrono::milliseconds connectTimeout{60000};
  // A transfer that receives fewer than lowSpeedLimit bytes per second for
  // lowSpeedTime, response headers included, is abandoned (time-out error).
  long lowSpeedLimit = 1;
  std::chrono::seconds lowSpeedTime{30};
  // The largest body a fetch reads (bytes); a body of exactly this size
  // passes, a larger one ends the fetch with kPageTooLarge. A fetch holds at
  // most this much body memory (plus libcurl's own buffers), however long
  // the server sends. A body up to kBodyInHeapBytes is read into an
  // ordinary string; a larger one moves once into a reservation of this
  // many bytes, of which only what has come in is resident.
  std::uint64_t maxPageBytes = 64ull * 1024 * 1024;
};
// The largest body read into an ordinary string (see maxPageBytes).
inline constexpr std::size_t kBodyInHeapBytes = std::size_t{1} << 20;

class CWebAccess : public nalvex::PageSource {
 public:
  // The six values of the session; the program uses the defaults ("", 1,
  // kAccessPreconfig, no proxy, no bypass list, no flags).
  //
  // With kAccessPreconfig the proxy comes from the environment, read once
  // here: http_proxy / HTTP_PROXY for http URLs, https_proxy / HTTPS_PROXY for
  // https URLs, all_proxy / ALL_PROXY for both (lower case first), and hosts in
  // no_proxy / NO_PROXY are fetched directly. With kAccessProxy, proxyName is
  // the proxy and proxyBypass the hosts fetched directly (comma separated).
  // agent, context and flags have no effect: the user agent the server sees
  // comes from the request's own header and every fetch is synchronous.
  //
  // The first client constructed initialises libcurl for the whole process
  // (curl_global_init, which is not thread-safe). The window and the
  // command-line harvester construct their client before they start an
  // engine's worker threads; anything else
  // that fetches must likewise construct its client before starting threads
  // that use libcurl. libcurl stays initialised until the process ends.
  explicit CWebAccess(std::string agent = "", unsigned long context = 1,
                      unsigned long accessType = kAccessPreconfig, const char* proxyName = nullptr,
                      const char* proxyBypass = nullptr, unsigned long flags = 0);
  ~CWebAccess() override;

  CWebAccess(const CWebAccess&) = delete;
  CWebAccess& operator=(const CWebAccess&) = delete;

  // Fetches url with a POST of an empty body over HTTP/1.0 (see the results
  // above). http URLs are split by SplitUrl; an https URL is fetched over TLS
  // from its own host (port 443 unless it names one). Safe to call from
  // several threads at once.
  int FetchPage(std::string url, std::string& page) override;
  // The same fetch, with the final answer's status, Retry-After (both forms;
  // an HTTP-date is measured against the answer's Date header when it has
  // one, else against the local clock) and, for a 3xx, its Location. Headers
  // of interim (1xx) answers are not taken.
  int FetchPageInfo(std::string url, std::string& page, nalvex::FetchInfo& info) override;

  // Every fetch in flight returns kFetchAborted within milliseconds, whatever
  // its server does (connecting, waiting for headers, a body dripping or
  // never ending), and fetches started afterwards return kFetchAborted
  // without a request, until ClearAbort. Safe from any thread at any time.
  void Abort() override;
  void ClearAbort() override;

  // Replaces the time-outs and the size limit of fetches that start
  // afterwards.
  void SetLimits(const FetchLimits& limits);
  FetchLimits Limits() const;

 private:
  struct Share;
  struct InFlight;

  // Registers a fetch with the client; false (and not registered) while the
  // client is aborted.
  bool Enter(InFlight& fetch);
  void Leave(InFlight& fetch);

  std::unique_ptr<Share> share_;  // DNS cache shared by the fetches
  std::mutex flightLock_;         // guards aborted_ and inFlight_
  bool aborted_ = false;
  InFlight* inFlight_ = nullptr;  // fetches under way, an intrusive list
  std::string proxy_;             // "" = direct
  std::string httpsProxy_;
  std::string noProxy_;
  mutable std::mutex limitsLock_;
  FetchLimits limits_;
};

// Whether url names a scheme the client does not fetch: "scheme://..." of
// any scheme but http and https (in any case), or file:, mailto:,
// javascript:, data:, tel:. A "host:port/path" names none.
bool NamesAnotherScheme(std::string_view url);

// Splits an http URL into host (with its ":port" when it names one) and
// object path (without the leading '/'): when url contains "http" anywhere,
// its first seven characters are dropped; the host runs to the first '/', the
// object path is the rest. A URL that starts with "https://" loses its eight
// characters instead, so its host is kept whole.
void SplitUrl(const std::string& url, std::string& host, std::string& objectPath);

// A Retry-After value as a wait: delta-seconds (digits only; values beyond
// 2^31-1 seconds are capped there), or an HTTP-date in any
// of HTTP's three forms, measured against dateHeader (the answer's Date, an
// HTTP-date) or, when that is empty or unreadable, against now (seconds
// since the epoch). A date at or before the reference gives zero. Empty for
// anything else. Blanks around the value are ignored.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, std::string_view dateHeader,
                                                    std::int64_t now);

}  // namespace DUZI
