// The sample directory: a local stand-in for the outside business directory.
//
// An HTTP server on 127.0.0.1 that serves a deterministic, generated company
// directory in GBK: company-search result pages for any keyword, province and
// city, and the companies' contact pages in the three layouts the program
// reads. Tests start it in-process on a free port; people run the
// nalvex-sample-directory executable.
//
// Result pages. The server answers the result-page URLs the program builds
// (ResultPageUrl, core/search_request.h), keyword, province and city
// percent-encoded GBK ("+" for a blank; '_' may stand unencoded in them),
// {fixed} the flags and page size every such URL carries:
//   /company/k-{kw}_p-{n}{ref}{fixed}_n-y.html
//   /company/k-{kw}_p-{n}{ref}{fixed}_province-{prov}_n-y.html
//   /company/k-{kw}_p-{n}{ref}_city-{city}{fixed}_province-{prov}_n-y.html
// {n} is a page number from 1 (no leading zero), {ref} empty or "_c-<id>".
// A search holds Options::companiesPerSearch companies, split into category
// refinements listed on every result page (visible items, then hidden items,
// then the "c-op" item); 40 companies per page. The unrefined search lists
// all of them in crawl order. A refinement the search does
// not have, or a page behind the last one, is a result page without
// companies. Anything else under /company/k- (an empty keyword, a city
// without a province, a page 0, a bad %-escape) is 404.
//
// Contact pages. Every company has a numeric id with a check part; its
// contact link is
//   http://HOST/site/<id>/contactinfo.htm     company site page (kind 0), and
//                                             some unverified companies (kind 2)
//   http://HOST/company/detail/<id>.html      company-detail page (kind 1), and
//                                             the other unverified companies
// where HOST is CompanyHost(). The page's layout follows the company's kind
// (kind 2 pages are the short unverified layout whatever the link looks
// like). An id with a bad check part, or a link of the wrong form for its
// company, is 404. http://HOST/site/<id>/ is the company site's home page.
//
// Pages are valid GBK (every character inside GB2312) and are sent as
// "Content-Type: text/html; charset=gbk". The same URL always gives the same
// bytes for the same seed and options (and the same port, which contact
// links carry). Methods GET and POST, HTTP/1.0 and 1.1.
//
// Fixed routes, always present (GET or POST):
//   /echo                 200, text/plain: the request line, then each
//                         header as "Name: value", then "body-length: N".
//   /fault/status/<code>  answers with that status (200..599), a short body.
//   /fault/empty          200 with an empty body.
//   /fault/drop           200 announcing 100000 bytes; the connection closes
//                         after the first 50000.
//   /fault/nul            200, body "before" NUL "after" NUL "end" (16 bytes).
//   /fault/big?mb=N       200 with N MiB (default 20, at most 256) of lines
//                         of 16 bytes: 15 digits giving the line's byte offset,
//                         then '\n'.
//   /fault/slow?ms=N      200 "slow" after N ms (default 5000); Stop cuts the
//                         wait short.
//   /fault/silent         accepts the request and never answers; the
//                         connection closes at Stop (or when the client
//                         gives up).
//   /fault/redirect?to=P  302 to BaseUrl() + P (P a plain path; default /fault/empty).
//
// Ground truth. ExpectedEntries, ExpectedRecords and ExpectedRefinements give,
// for a search, what a correct crawl yields: the refinements in list order,
// and for each refinement its companies page by page (every company belongs
// to exactly one refinement, every company block is well-formed, so nothing
// is duplicated or skipped). The records follow the program's cleaning rules
// for contact pages, including its documented quirks: a company-site page
// whose person has no position reads as female with no position; a detail
// page without its telephone line gives the mobile line's text as the
// telephone and an empty mobile; an unverified page whose person has no
// position gives neither person nor position. A mobile shown as "—" is the
// number of the page title, or empty when the title holds none. Every entry
// leads to a record (no page lacks its contact block) unless a fault is on.
//
// Faults are off by default and can be switched at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.h"

namespace nalvex::sample {

struct Faults {
  // This share (0..1) of companies' contact pages answers 404 or 500
  // (chosen per company, so the same pages fail every time; a larger share
  // keeps the failures of a smaller one).
  double contactErrorShare = 0;
  // Every answer is delayed by this many milliseconds (Stop cuts it short).
  int delayMs = 0;
  // Result and contact pages announce their full length, send the first
  // half and close the connection.
  bool dropMidBody = false;
  // Result and contact pages carry a NUL byte after their markup, followed
  // by markup that would change what a parser reads if it looked past the
  // NUL (an extra company block, extra contact lines).
  bool nulInBody = false;
  // Result pages are padded to 20 MiB (blank filler before </body>).
  bool oversizedPages = false;
  // Result and contact pages come without the markers the program reads
  // (no category list, page count, company blocks, contact anchor or labels).
  bool missingMarkers = false;
  // Every request is accepted and never answered; the connection closes at
  // Stop, when the client gives up, or when this fault is switched off.
  bool silent = false;
};

struct Options {
  std::string host = "127.0.0.1";  // address to bind
  int port = 0;                    // 0 = any free port
  std::uint64_t seed = 1;          // changes every generated directory
  int companiesPerSearch = 300;    // 0 .. 1000000
  Faults faults;
};

// A search as the program sends it. GBK bytes. An empty province is the
// keyword form (city ignored); an empty city is the province form.
struct SearchKey {
  std::string keyword, province, city;
};

// What the server has answered since Start (or ResetCounters).
struct Counters {
  std::uint64_t requests = 0;       // every request read, fault routes included
  std::uint64_t resultPages = 0;    // result-page URLs answered (any status)
  std::uint64_t contactPages = 0;   // contact-page URLs answered (any status)
  std::uint64_t contactErrors = 0;  // of those, the ones answered 404/500 by contactErrorShare
  std::uint64_t notFound = 0;       // unknown paths (404)
};

// One request as the server read it.
struct RequestInfo {
  std::string method;   // "POST", "GET", ...
  std::string target;   // path and query, as sent (still percent-encoded)
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t bodyLength = 0;
};

// An answer computed without the network (see Answer).
struct Page {
  int status = 404;
  std::string contentType;
  std::string body;
};

class Directory;  // the generated directory (tools/directory_model.h)

class SampleDirectory {
 public:
  explicit SampleDirectory(Options options = {});
  ~SampleDirectory();  // stops
  SampleDirectory(const SampleDirectory&) = delete;
  SampleDirectory& operator=(const SampleDirectory&) = delete;

  // Binds and starts serving on a background thread; true when it is
  // listening. False when the address cannot be bound or it already runs.
  bool Start();
  // Stops serving and closes every open connection (silent and slow ones
  // included); returns promptly. Start may be called again afterwards.
  void Stop();
  bool Running() const;

  // The port bound by Start (Options::port before it).
  int Port() const;
  // "http://127.0.0.1:PORT": the program's search base. The host is
  // Options::host, or 127.0.0.1 when that is 0.0.0.0.
  std::string BaseUrl() const;
  // "127.0.0.1:PORT": the program's company host (contact links of detail
  // pages start with "http://" + CompanyHost() + "/company/detail").
  std::string CompanyHost() const;

  void SetFaults(const Faults& faults);
  Faults GetFaults() const;

  // ---- Ground truth (contact links carry CompanyHost(): call after Start) ----

  // Refinement pieces ("_c-<id>") in the order the program reads them from
  // page 1 of the unrefined search.
  std::vector<std::string> ExpectedRefinements(const SearchKey& key) const;
  // The page count shown under a refinement ("" = unrefined search; an
  // unknown refinement shows 0).
  int ExpectedPageCount(const SearchKey& key, std::string_view refinement) const;
  // Listing entries in crawl order, as the listing parser yields them
  // (highlight removed, texts uncleaned).
  std::vector<ListingEntry> ExpectedEntries(const SearchKey& key) const;
  // The records a correct harvest stores, in crawl order (without faults).
  std::vector<ContactRecord> ExpectedRecords(const SearchKey& key) const;
  // The result-page URL the program builds for page n under a refinement.
  std::string SearchUrl(const SearchKey& key, int page, std::string_view refinement = {}) const;
  // True when contactErrorShare (as now set) makes this contact link fail.
  bool ContactPageFails(std::string_view contactUrl) const;

  // The answer to a request target (path and query, e.g. "/company/k-..."),
  // computed without the network. Applies the faults that change a page's
  // content (contactErrorShare, nulInBody, oversizedPages, missingMarkers)
  // but not those of the connection (delay, drop, silent); fault routes other
  // than /fault/status, /fault/empty, /fault/nul and /fault/big are 404 here.
  Page Answer(std::string_view target) const;

  Counters GetCounters() const;
  void ResetCounters();
  // The last requests read (at most 10000, oldest first).
  std::vector<RequestInfo> Requests() const;

 private:
  struct Server;

  Options options_;
  std::unique_ptr<Directory> directory_;
  std::unique_ptr<Server> server_;
};

}  // namespace nalvex::sample
