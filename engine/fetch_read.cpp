#include "engine/fetch_read.h"

#include "core/gbk.h"
#include "engine/block_detector.h"
#include "scrape/markup.h"
#include "scrape/parsers.h"

namespace nalvex {

std::string_view FetchedPage::Text() const { return TextUpToNul(body); }

FetchedPage FetchResultPage(PageSource& pages, const std::string& url) {
  FetchedPage page;
  page.fetchResult = pages.FetchPageInfo(url, page.body, page.info);
  return page;
}

bool AsksForLogin(std::string_view pageText) {
  using namespace gbk_literals;
  // Lowered in a copy: a GBK character's second byte can lie in A to Z, so the Chinese words are
  // searched in the untouched text.
  std::string lower(pageText);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("password") != std::string::npos || pageText.find("验证码"_gbk) != std::string_view::npos ||
         pageText.find("安全验证"_gbk) != std::string_view::npos;
}

bool AsksForLogin(const FetchedPage& page) {
  if (page.info.redirect || (page.fetchResult >= 300 && page.fetchResult <= 399)) {
    std::string to = page.info.location;
    for (char& c : to)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* word : {"login", "passport", "verify"})
      if (to.find(word) != std::string::npos) return true;
    // A redirect is judged by its address alone, never by its body.
    return false;
  }
  return page.ok() && AsksForLogin(page.Text());
}

bool SuspectPage(const FetchedPage& page) {
  if (page.info.redirect || (page.fetchResult >= 300 && page.fetchResult <= 399)) return true;
  std::int32_t n = 0;
  // A failed fetch that is no redirect, such as a time-out, is not suspect.
  return page.ok() && ReadPageCountFromText(page.Text(), n) != 1;
}

bool UnrecognisedPage(const FetchedPage& page) {
  if (!page.ok() || page.info.redirect) return false;
  const std::string_view text = page.Text();
  return !HasResultPageMarkers(text) && !AsksForLogin(text) && !SaysNothingFound(text);
}

bool ContactRead::Good() const { return fetchResult == kFetchOk && record && !IsEmptyRecord(*record); }

ContactRead ReadContact(const ListingEntry& entry, int fetchResult, const FetchInfo& info,
                        const std::string& body) {
  ContactRead read;
  read.entry = entry;
  read.fetchResult = fetchResult;
  read.info = info;
  ContactRecord record;
  if (read.fetchResult != kFetchOk) {
    StartContactRecord(read.entry, record);
    return read;
  }
  if (ParseContactPage(read.entry, body, record, &read.labels) == 1) read.record = std::move(record);
  return read;
}

ContactRead FetchContact(PageSource& pages, const ListingEntry& entry) {
  FetchInfo info;
  std::string body;
  const int result = pages.FetchPageInfo(entry.contactUrl, body, info);
  return ReadContact(entry, result, info, body);
}

}  // namespace nalvex
