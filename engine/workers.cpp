// The two worker threads of a search: the listing crawler (producer) and the
// detail harvester (consumer).
#include <vector>

#include "engine/search_engine.h"
#include "scrape/parsers.h"

namespace nalvex {

std::int32_t CSearchEngine::CrawlListings() {
  const Pacing pacing = settings.pacing;
  auto crawlEnded = [this] {
    if (listener) listener->OnCrawlEnded();
    return 1;
  };

  ReadRefinements(*webClient, urlPrefix, urlSuffix, refinements);
  if (refinements.empty()) refinements.emplace_back();

  for (std::size_t r = 0; r < refinements.size(); ++r) {
    currentRefinement = refinements[r];
    if (ReadPageCount(*webClient, urlPrefix, currentRefinement, urlSuffix, pageCount) != 1)
      return crawlEnded();
    // 64-bit page numbers: a page count of INT32_MAX must not overflow.
    const std::int64_t pages = pageCount;
    for (std::int64_t n = 1; n <= pages; ++n) {
      {
        std::lock_guard<std::mutex> lock(queueLock);
        if (stopped) return -1;
      }
      bool isRunning;
      {
        std::lock_guard<std::mutex> lock(pauseLock);
        isRunning = running;
      }
      if (!isRunning) resumeEvent->Wait();

      std::string url = urlPrefix;
      url.append(std::to_string(n)).append(currentRefinement).append(urlSuffix);
      std::vector<ListingEntry> entries;
      const int result = ParseListingPage(*webClient, url, settings.companyHost, entries);
      const bool productive = result == 1 && !entries.empty();
      if (productive) {
        std::lock_guard<std::mutex> lock(queueLock);
        if (entryQueue.empty()) entriesEvent->Set();
        for (ListingEntry& e : entries) entryQueue.push_back(std::move(e));
      }
      if (listener) {
        listener->OnResultPageVisited(productive, static_cast<int>(productive ? entries.size() : 0));
        if (productive) listener->OnEntriesQueued(static_cast<int>(entries.size()));
      }
      Sleep(productive ? pacing.productivePage : pacing.otherPage);
    }
  }
  return crawlEnded();
}

std::int32_t CSearchEngine::HarvestDetails() {
  const Pacing pacing = settings.pacing;
  for (;;) {
    bool isRunning;
    {
      std::lock_guard<std::mutex> lock(pauseLock);
      isRunning = running;
    }
    if (!isRunning) resumeEvent->Wait();

    ListingEntry entry;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(queueLock);
      if (stopped) return 1;
      if (entryQueue.empty()) {
        entriesEvent->Reset();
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
      entriesEvent->Wait();
      Sleep(pacing.contactPage);
      continue;
    }

    ContactRecord record;
    if (ParseContactPage(entry, *webClient, record) != 1) {
      if (listener) listener->OnContactFailed();
      Sleep(pacing.contactPage);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(resultsLock);
      pendingRecords.push_back(record);
    }
    InsertContact(database, record);  // shown and counted whether stored or not
    dialogWindow->PostRecordAdded();
    Sleep(pacing.contactPage);
  }
}

}  // namespace nalvex
