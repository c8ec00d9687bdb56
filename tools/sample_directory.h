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
//   /fault/drip?bps=N&bytes=M
//                         200, sending the lines of /fault/big at N bytes per
//                         second (default 1, at most 100000000): M bytes
//                         announced by Content-Length, or without bytes a
//                         chunked body that never ends. Stop cuts it off;
//                         a client that goes away ends it.
//   /fault/endless        200, a chunked body of those lines sent as fast as
//                         the client reads, never ending; Stop cuts it off.
//   /login                200, the login page that blocks show (never blocked).
//
// Pushback. Like a real directory, the server can refuse a harvester that
// asks too much (Options::pushback, SetPushback): once blockAfter requests
// for result and contact pages have been answered within a sliding minute,
// the next such request starts a block of blockSeconds, and every result or
// contact page asked for during it is refused in the block's mode:
//   Login     200, a login/verification page (text/html; charset=gbk) that
//             holds none of the markers the program reads;
//   Redirect  302 to BaseUrl() + "/login?from=" + the percent-encoded target;
//   TooManyRequests
//             429 with "Retry-After: S", S the block's seconds left rounded
//             up (so it counts down), and a short page without markers.
// Only result and contact pages are refused (not home pages, /fault/*,
// /echo, /login or unknown paths); only they count towards blockAfter, and
// refused ones do not. A block starts the minute afresh: after it ends
// blockAfter requests are answered again before the next. Blocks never
// change the ground truth: a refused answer is never a company's page. Tests
// start and lift blocks at will (SetBlock, LiftBlock) and move the server's
// clock (SetClock, AdvanceClock) rather than wait.
//
// Overlapping searches (Options::overlappingSearches, off by default, which
// keeps every search exactly as without it). Searches of one keyword then
// share companies as a real directory's do: each keyword has one sequence
// of companies per city, and a search takes its companies from the cities
// of its region in turn, each time the next of that city's sequence. So
// with companiesPerSearch at least 21 (the most cities a province has):
//   - every company the keyword search lists in a province is listed by the
//     province search for that province too, and
//   - every company the province search lists in a city is listed by the
//     city search for that city,
// with the same contact URL, listing texts and record (a company's entry
// depends only on the company and the keyword). A narrower search goes
// deeper into its region: a province search's companies are its cities'
// first ones, the keyword search's fewer still. Refinements still partition
// each search. Searches with a province or city the region table does not
// know keep their own companies. ExpectedJobEntries/ExpectedJobRecords give
// the truth for a list of searches harvested as one job, each company once.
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
// Genuine odd pages (Options::genuine) are part of the directory, and the
// ground truth is what the plain walk stores from it: a search with no
// results ends at its first page without a page count (no refinements, no
// entries); an emptied page lists nothing and the walk goes on to the next;
// a company that left is still listed (its entry is there), but a 404
// contact page gives no record and a page without contact data gives the
// record of the listing's texts alone (every contact field empty, sex 1),
// as the contact page reader reads it.
//
// The second state (Options::epoch, SetEpoch). The same directory some
// weeks later, derived from the seed alone. Epoch 1 is the directory as
// described above. In epoch 2, of the companies of epoch 1 (each decided
// once by its id, so a company listed by several searches fares alike):
//   - kChangeShare change their person (name, sex and position), their
//     telephone or their mobile, one or more of these; only changes that
//     show in the stored record are made (a company whose change would not
//     show keeps its page);
//   - kLeaveShare leave: half of them (kind NotFound) answer 404 at their
//     contact URL, the other half (kind NoData) answer their layout without
//     any contact line, the page without data the contact reader knows;
//     neither is listed any more;
//   - the others keep their contact and home pages byte for byte.
// After each listed company of epoch 1, with the chance kNewShare, a new
// company follows in the same refinement; new companies have ids (and so
// contact URLs) that no company of epoch 1 has, answer 404 in epoch 1, and
// are listed by one search only, also when searches overlap. Result pages
// of epoch 2 list the current companies in that order, 40 a page, with the
// refinements' counts and page counts as they now are. The ground truth of
// the change (ExpectedChanges, ExpectedGone, ExpectedNew) holds for any
// epoch in force; it is meant for a directory without genuine odd pages
// (their draws fall on epoch 2's pages as they are, and are not part of it).
// Changing the epoch of a running server takes effect for the next request;
// links of epoch 1 stay valid (those of gone companies answer as said).
//
// Faults are off by default and can be switched at run time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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
  // Result and contact pages are sent at this many bytes per second
  // (0 = at once), announcing their full length; with dropMidBody the
  // connection closes after the first half. Stop cuts them off.
  int dripBytesPerSecond = 0;
};

// Pages a real directory serves every day that hold less than a harvester
// hopes for; off by default. Which searches, pages and companies are odd
// is chosen from the seed, so the same ones are odd every time.
struct GenuinePages {
  // This share (0..1) of searches finds nothing: every result page of it
  // is the directory's "no results" page, which shows neither categories
  // nor a page count.
  double noResultShare = 0;
  // This share (0..1) of the result pages inside a page count lists no
  // company (the "no results" line in its place; categories and page count
  // as usual). The companies that would stand on it are not listed at all.
  double emptyPageShare = 0;
  // This share (0..1) of result pages (not emptied) begins with a run of
  // missingRunLength companies (fewer when the page holds fewer) that left
  // the directory: their contact pages answer 404 (in every other run) or
  // show the company's layout without any contact data.
  double missingRunShare = 0;
  int missingRunLength = 10;
};

// How a block refuses a page (see "Pushback" above).
enum class BlockMode { Login, Redirect, TooManyRequests };

struct Pushback {
  // A block starts at the first result or contact page asked for after this
  // many were answered within a minute; 0 = never by itself.
  int blockAfter = 0;
  BlockMode mode = BlockMode::Login;
  int blockSeconds = 60;  // how long a block lasts (at least 1)
};

struct Options {
  std::string host = "127.0.0.1";  // address to bind
  int port = 0;                    // 0 = any free port
  std::uint64_t seed = 1;          // changes every generated directory
  int companiesPerSearch = 300;    // 0 .. 1000000
  Faults faults;
  Pushback pushback;
  bool overlappingSearches = false;  // searches of one keyword share companies
  // Genuine odd pages (the ground truth follows them; meant for searches
  // that do not overlap).
  GenuinePages genuine;
  // "host:port" that contact links (and CompanyHost, BaseUrl) name instead of
  // the server's own address: a relay in front of it (a delaying proxy).
  std::string advertisedHost;
  // The state served: 1, or 2 for the directory some weeks later (see
  // "The second state" above). Other values are taken as the nearest.
  int epoch = 1;
};

// The shares of the second state, of epoch 1's companies (new ones: per
// company listed in epoch 1).
inline constexpr double kChangeShare = 0.15;
inline constexpr double kLeaveShare = 0.08;
inline constexpr double kNewShare = 0.10;

// One field of a changed company's record: the column name that holds it
// ("person", "sex", "job", "tel", "mobile", as kRecordColumns spells them),
// the value stored in epoch 1 and the one stored in epoch 2, as a correct
// harvest cleans and stores them (GBK; sex as "1" or "0").
struct FieldChange {
  std::string field;
  std::string oldValue, newValue;
  friend bool operator==(const FieldChange&, const FieldChange&) = default;
};

// A company whose record differs between epochs 1 and 2.
struct CompanyChange {
  std::string company;              // its record's company name (GBK, as stored)
  std::string contactUrl;           // the same in both epochs
  std::vector<FieldChange> fields;  // in the columns' order, at least one
};

// A company of epoch 1 that left in epoch 2.
struct GoneCompany {
  enum Kind { NotFound, NoData };
  std::string company;  // its record's company name in epoch 1 (GBK)
  std::string contactUrl;
  Kind kind = NotFound;  // 404, or its page without contact data
};

// A search as the program sends it. GBK bytes. An empty province is the
// keyword form (city ignored); an empty city is the province form.
struct SearchKey {
  std::string keyword, province, city;
};

// What the server has answered since Start (or ResetCounters).
struct Counters {
  std::uint64_t requests = 0;        // every request read, fault routes included
  std::uint64_t resultPages = 0;     // result-page URLs answered (any status)
  std::uint64_t contactPages = 0;    // contact-page URLs answered (any status)
  std::uint64_t contactErrors = 0;   // of those, the ones answered 404/500 by contactErrorShare
  std::uint64_t notFound = 0;        // unknown paths (404)
  std::uint64_t blockedAnswers = 0;  // result and contact pages refused by a block (counted only here)
  std::uint64_t blocks = 0;          // blocks started (by blockAfter or SetBlock)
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

  // ---- Pushback (any thread) ----

  // Changes the limit, the mode and the length of future blocks; a block
  // under way keeps its mode and end.
  void SetPushback(const Pushback& pushback);
  Pushback GetPushback() const;
  // Starts a block now (replacing any under way) that lasts length (> 0)
  // from the server's clock's now, and counts it in Counters::blocks.
  void SetBlock(BlockMode mode, std::chrono::milliseconds length);
  // Ends a block under way now and starts the minute afresh.
  void LiftBlock();
  bool Blocked() const;
  // What is left of the block under way (zero when there is none).
  std::chrono::milliseconds BlockLeft() const;
  // The clock that blocks and the sliding minute run on: now() (called on
  // the server's threads, under its lock, so it must be thread-safe and
  // must not call back into this object), or steady_clock when empty.
  void SetClock(std::function<std::chrono::steady_clock::time_point()> now);
  // Moves the server's clock forward (on top of any clock set).
  void AdvanceClock(std::chrono::milliseconds by);

  // Stops serving (as Stop) now, and starts again on the same port after
  // `down`, on a thread of its own, as a directory that goes away for a
  // while. Nothing else changes (counters, faults, blocks). False when it
  // is not running or an outage is under way.
  bool StopFor(std::chrono::milliseconds down);
  // Waits for the end of an outage started by StopFor; true when it
  // listens again (on its old port).
  bool WaitOutageOver();
  // Starts again on the port of the last Start (after Stop): the contact
  // links it served before stay valid. False when it runs or cannot bind.
  bool Restart();

  // ---- The second state (any thread) ----

  // Serves epoch (1 or 2; other values are taken as the nearest) from the
  // next request on. The ground truth below follows it.
  void SetEpoch(int epoch);
  int Epoch() const;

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
  // The status contactErrorShare (as now set) makes this contact link
  // answer with: 404 or 500, or 0 when it does not fail.
  int ContactErrorStatus(std::string_view contactUrl) const;
  // Whether a search finds nothing (GenuinePages::noResultShare).
  bool ExpectedNoResults(const SearchKey& key) const;
  // A job's truth: the searches harvested in the order given, each in crawl
  // order, and each company (by contact URL) only where it comes first.
  std::vector<ListingEntry> ExpectedJobEntries(const std::vector<SearchKey>& searches) const;
  std::vector<ContactRecord> ExpectedJobRecords(const std::vector<SearchKey>& searches) const;

  // The change from epoch 1 to epoch 2 of a search's companies, whatever the
  // epoch in force, each list in epoch 1's crawl order (new ones: epoch 2's).
  // The companies of epoch 1 are exactly the changed, the gone and the
  // unchanged ones; epoch 2's records are the unchanged, the changed (with
  // their new values) and the new ones.
  std::vector<CompanyChange> ExpectedChanges(const SearchKey& key) const;
  std::vector<GoneCompany> ExpectedGone(const SearchKey& key) const;
  // The records of the companies new in epoch 2, as a harvest stores them.
  std::vector<ContactRecord> ExpectedNew(const SearchKey& key) const;
  // The same for a job's searches: each company (by contact URL) once, where
  // it comes first.
  std::vector<CompanyChange> ExpectedJobChanges(const std::vector<SearchKey>& searches) const;
  std::vector<GoneCompany> ExpectedJobGone(const std::vector<SearchKey>& searches) const;
  std::vector<ContactRecord> ExpectedJobNew(const std::vector<SearchKey>& searches) const;

  // The answer to a request target (path and query, e.g. "/company/k-..."),
  // computed without the network. Applies the faults that change a page's
  // content (contactErrorShare, nulInBody, oversizedPages, missingMarkers)
  // but not those of the connection (delay, drop, drip, silent) nor blocks;
  // fault routes other than /fault/status, /fault/empty, /fault/nul and
  // /fault/big are 404 here.
  Page Answer(std::string_view target) const;

  Counters GetCounters() const;
  // Clears the counters and the path counts (not the request log).
  void ResetCounters();
  // How often each path (the target without its query, as sent, still
  // percent-encoded) of a result, contact or home page was answered with
  // status 200 and its page (a drop or drip fault may still cut the body);
  // refused and failing answers are not counted.
  std::map<std::string, std::uint64_t> PathCounts() const;
  // The count of one path; an absolute URL ("http://host/path") or a target
  // with a query is reduced to its path.
  std::uint64_t CountFor(std::string_view targetOrUrl) const;
  // The last requests read (at most 10000, oldest first).
  std::vector<RequestInfo> Requests() const;

 private:
  struct Server;

  Options options_;
  std::unique_ptr<Directory> directory_;
  std::unique_ptr<Server> server_;
};

}  // namespace nalvex::sample
