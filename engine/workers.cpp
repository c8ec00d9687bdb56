// The two worker threads of a search: the listing crawler (producer) and the
// detail harvester (consumer).
#include <vector>

#include "engine/search_engine.h"
#include "scrape/parsers.h"

namespace nalvex {

void CSearchEngine::WaitWhilePaused() {
  bool isRunning;
  {
    std::lock_guard<std::mutex> lock(pauseLock);
    isRunning = running;
  }
  if (!isRunning) resumeEvent.Wait();
}

void CSearchEngine::CrawlListings() {
  const Pacing pacing = settings.pacing;
  const std::string& base = settings.searchBase;
  auto crawlEnded = [this] {
    if (listener) listener->OnCrawlEnded();
  };

  std::vector<std::string> refinements;
  ReadRefinements(pages, ResultPageUrl(base, request, 1), refinements);
  if (refinements.empty()) refinements.emplace_back();

  for (const std::string& refinement : refinements) {
    std::int32_t pageCount = 0;
    if (ReadPageCount(pages, ResultPageUrl(base, request, 1, refinement), pageCount) != 1) {
      if (listener) listener->OnResultPageVisited(false, 0, 0);
      return crawlEnded();
    }
    // 64-bit page numbers: a page count of INT32_MAX must not overflow.
    const std::int64_t pageTotal = pageCount;
    for (std::int64_t n = 1; n <= pageTotal; ++n) {
      {
        std::lock_guard<std::mutex> lock(queueLock);
        if (stopped) return;
      }
      WaitWhilePaused();

      std::vector<ListingEntry> entries;
      const int result =
          ParseListingPage(pages, ResultPageUrl(base, request, n, refinement), settings.companyHost, entries);
      const bool productive = result == 1 && !entries.empty();
      const int queued = productive ? static_cast<int>(entries.size()) : 0;
      if (productive) {
        std::lock_guard<std::mutex> lock(queueLock);
        if (entryQueue.empty()) entriesEvent.Set();
        for (ListingEntry& e : entries) entryQueue.push_back(std::move(e));
      }
      if (listener) listener->OnResultPageVisited(productive, queued, result);
      env.Sleep(productive ? pacing.productivePage : pacing.otherPage);
    }
  }
  crawlEnded();
}

void CSearchEngine::HarvestDetails() {
  const Pacing pacing = settings.pacing;
  for (;;) {
    WaitWhilePaused();

    ListingEntry entry;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(queueLock);
      if (stopped) return;
      if (entryQueue.empty()) {
        entriesEvent.Reset();
        harvesterWaiting = true;
      } else {
        entry = std::move(entryQueue.front());
        entryQueue.pop_front();
        found = true;
        harvesterWaiting = false;
      }
    }
    if (!found) {
      if (listener) listener->OnHarvesterIdle();
      entriesEvent.Wait();
      env.Sleep(pacing.contactPage);
      continue;
    }

    ContactRecord record;
    int fetchResult = kFetchOk;
    if (ParseContactPage(entry, pages, record, &fetchResult) != 1) {
      if (listener) listener->OnContactFailed(entry, fetchResult);
      env.Sleep(pacing.contactPage);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(resultsLock);
      pendingRecords.push_back(record);
    }
    // Delivered, shown and counted whether the store took it or not.
    const StoreResult stored = store.Insert(record);
    if (listener) listener->OnRecordHarvested(record, stored);
    env.Sleep(pacing.contactPage);
  }
}

}  // namespace nalvex
