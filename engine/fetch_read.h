// Fetching a page and reading it: the one place the workers fetch. Pages
// come through the PageSource with what the answer said (FetchInfo) and are
// read by scrape/'s text parsers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records.h"
#include "web/page_source.h"

namespace nalvex {

// A result page as fetched: the fetch's result, what the answer said and
// the body (read up to its first NUL: Text).
struct FetchedPage {
  int fetchResult = kFetchOk;
  FetchInfo info;
  std::string body;

  bool ok() const { return fetchResult == kFetchOk; }
  std::string_view Text() const;
};

FetchedPage FetchResultPage(PageSource& pages, const std::string& url);

// True when a page (GBK text) asks for a login or a verification rather
// than showing what was asked for: it has a password field, or asks for a
// verification ("验证码", "安全验证"). What a directory that refuses serves in
// place of a result page; its own "no results" page asks for neither.
bool AsksForLogin(std::string_view pageText);
// The same of a result page as fetched: a page that asks so, or a redirect
// to an address that names a login ("login", "passport", "verify").
bool AsksForLogin(const FetchedPage& page);
// A result page that is not what it should be: a redirect, or a page read
// without the page count every result page shows (0 included).
bool SuspectPage(const FetchedPage& page);
// A result page the program cannot read at all, as after a redesign of the
// directory: answered 200 (no redirect), holding none of the markers the
// result-page readers look for (HasResultPageMarkers), neither asking for a
// login nor saying that nothing was found (SaysNothingFound).
bool UnrecognisedPage(const FetchedPage& page);

// A contact page as fetched and read.
struct ContactRead {
  ListingEntry entry;  // as listed, its company, capital and time without blanks
  int fetchResult = kFetchOk;
  FetchInfo info;
  // The record read; empty when the fetch failed or a company site page
  // lacks its contact block.
  std::optional<ContactRecord> record;
  // The page showed its layout's contact labels (false when the fetch
  // failed).
  bool labels = false;

  bool aborted() const { return fetchResult == kFetchAborted; }
  // A record with contact data (a page known to hold some).
  bool Good() const;
};

// Reads a contact page as fetched (fetchResult, info, body) in the layout
// entry.kind names.
ContactRead ReadContact(const ListingEntry& entry, int fetchResult, const FetchInfo& info,
                        const std::string& body);
// Fetches entry.contactUrl and reads it (ReadContact).
ContactRead FetchContact(PageSource& pages, const ListingEntry& entry);

}  // namespace nalvex
