// The two worker threads of a job: the listing crawler and the detail
// harvester, each working through the job store's claims.
#include <vector>

#include "engine/search_engine.h"
#include "scrape/markup.h"
#include "scrape/parsers.h"

namespace nalvex {

bool CSearchEngine::Stopped() {
  std::lock_guard<std::mutex> lock(queueLock);
  return stopped;
}

void CSearchEngine::RenewIfDue() {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(env.Now().time_since_epoch()).count();
  std::int64_t last = lastRenewal.load();
  if (now - last < settings.leaseRenewal.count()) return;
  // One of the two workers renews; the other goes on.
  if (!lastRenewal.compare_exchange_strong(last, now)) return;
  jobs.RenewLeases(owner);
}

void CSearchEngine::WaitWhilePaused() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(pauseLock);
      if (running) return;
    }
    // A long pause keeps the claims: the leases are renewed meanwhile.
    if (resumeEvent.WaitFor(settings.leaseRenewal)) return;
    RenewIfDue();
  }
}

void CSearchEngine::WakeHarvester() {
  std::lock_guard<std::mutex> lock(queueLock);
  ++crawlGeneration;
  harvesterWaiting = false;
  entriesEvent.Set();
}

void CSearchEngine::CompletedOrReleased(const Status& status, const CrawlUnit& unit) {
  NoteStoreStatus(status);
  if (status.ok() || status.code == StatusCode::LeaseLost) return;
  // The store did not take the step (busy, failing): the unit goes back and
  // is done again after a pause, rather than held until the next resume.
  jobs.ReleaseCrawlUnit(unit, owner);
  env.Sleep(settings.claimPoll);
}

void CSearchEngine::CrawlListings() {
  const Pacing pacing = settings.pacing;
  const std::string& base = settings.searchBase;

  for (;;) {
    if (Stopped()) return;
    WaitWhilePaused();
    if (Stopped()) return;
    RenewIfDue();

    const Result<CrawlClaim> claim = jobs.ClaimCrawlUnit(jobId, owner);
    NoteStoreStatus(claim.status);
    if (!claim.ok() || claim.value.state == ClaimState::Wait) {
      env.Sleep(settings.claimPoll);
      continue;
    }
    if (claim.value.state == ClaimState::Done) {
      {
        std::lock_guard<std::mutex> lock(queueLock);
        crawlEnded = true;
      }
      WakeHarvester();
      if (listener) listener->OnCrawlEnded();
      return;
    }
    const CrawlUnit& unit = claim.value.unit;
    // The stop flag is looked at before every fetch.
    if (Stopped()) {
      jobs.ReleaseCrawlUnit(unit, owner);
      return;
    }

    std::string body;
    switch (unit.step) {
      case CrawlStep::Refinements: {
        const int result = pages.FetchPage(ResultPageUrl(base, unit.search, 1), body);
        if (result == kFetchAborted) {
          jobs.ReleaseCrawlUnit(unit, owner);
          continue;
        }
        // An unreadable first page reads as a search without refinements,
        // whose page count then decides.
        std::vector<std::string> refinements;
        if (result == kFetchOk) ReadRefinementsFromText(TextUpToNul(body), refinements);
        CompletedOrReleased(jobs.CompleteRefinements(unit, owner, refinements), unit);
        break;
      }
      case CrawlStep::PageCount: {
        const int result = pages.FetchPage(ResultPageUrl(base, unit.search, 1, unit.refinement), body);
        if (result == kFetchAborted) {
          jobs.ReleaseCrawlUnit(unit, owner);
          continue;
        }
        std::int32_t pageCount = 0;
        if (result == kFetchOk && ReadPageCountFromText(TextUpToNul(body), pageCount) == 1)
          CompletedOrReleased(jobs.CompletePageCount(unit, owner, pageCount < 0 ? 0 : pageCount), unit);
        else {  // ends this search, as a plain crawl ends there
          // Reported as a result page that could not be read, so that a
          // search that could not be read differs from one that found nothing.
          if (listener) listener->OnResultPageVisited(false, 0, result == kFetchOk ? 0 : result);
          CompletedOrReleased(jobs.FailPageCount(unit, owner), unit);
        }
        break;
      }
      case CrawlStep::Page: {
        const int result =
            pages.FetchPage(ResultPageUrl(base, unit.search, unit.page, unit.refinement), body);
        if (result == kFetchAborted) {
          jobs.ReleaseCrawlUnit(unit, owner);
          continue;
        }
        std::vector<ListingEntry> entries;
        if (result == kFetchOk) ParseListingText(TextUpToNul(body), settings.companyHost, entries);
        const bool productive = !entries.empty();
        const int queued = static_cast<int>(entries.size());
        const Status done = jobs.CompletePage(unit, owner, entries);
        CompletedOrReleased(done, unit);
        if (done.ok() && productive) WakeHarvester();
        if (listener) listener->OnResultPageVisited(productive && done.ok(), done.ok() ? queued : 0, result);
        env.Sleep(productive ? pacing.productivePage : pacing.otherPage);
        break;
      }
    }
  }
}

void CSearchEngine::HarvestDetails() {
  const Pacing pacing = settings.pacing;
  EntryClaim next;
  bool have = false;
  auto reportSkipped = [this](const EntryClaim& c) {
    if ((c.skippedDuplicate > 0 || c.skippedKnown > 0) && listener)
      listener->OnEntriesSkipped(c.skippedDuplicate, c.skippedKnown);
  };

  for (;;) {
    if (Stopped()) break;
    WaitWhilePaused();
    if (Stopped()) break;
    RenewIfDue();

    if (!have) {
      std::uint64_t generation;
      {
        std::lock_guard<std::mutex> lock(queueLock);
        generation = crawlGeneration;
      }
      const Result<EntryClaim> claim = jobs.ClaimEntry(jobId, owner);
      NoteStoreStatus(claim.status);
      if (!claim.ok()) {
        env.Sleep(settings.claimPoll);
        continue;
      }
      reportSkipped(claim.value);
      if (claim.value.state == ClaimState::Claimed) {
        next = claim.value;
        have = true;
        std::lock_guard<std::mutex> lock(queueLock);
        harvesterWaiting = false;
      } else {
        // Nothing free. Done: the job is finished, wait for the stop. Wait
        // while the crawl goes on: wait for its next page. Wait after the
        // crawl ended: another owner holds entries; ask again shortly.
        bool waitForEvent = false;
        {
          std::lock_guard<std::mutex> lock(queueLock);
          if (stopped) break;
          if (generation != crawlGeneration) continue;  // a page came meanwhile
          harvesterWaiting = true;
          if (claim.value.state == ClaimState::Done || !crawlEnded) {
            entriesEvent.Reset();
            waitForEvent = true;
          }
        }
        if (listener) listener->OnHarvesterIdle();
        if (waitForEvent) {
          // Woken by this engine's crawler; after claimPoll it asks again
          // anyway, as another harvester's crawler may have queued entries.
          if (entriesEvent.WaitFor(settings.claimPoll)) env.Sleep(pacing.contactPage);
        } else {
          env.Sleep(settings.claimPoll);
        }
        continue;
      }
    }

    const EntryUnit unit = next.unit;
    have = false;
    // The stop flag is looked at before every fetch.
    if (Stopped()) {
      jobs.ReleaseEntry(unit, owner);
      break;
    }
    ListingEntry entry = unit.entry;
    ContactRecord record;
    int fetchResult = kFetchOk;
    if (ParseContactPage(entry, pages, record, &fetchResult) != 1) {
      if (fetchResult == kFetchAborted) {
        // Stopped in the middle: fetched again on resume, not a failure.
        jobs.ReleaseEntry(unit, owner);
        continue;
      }
      NoteStoreStatus(jobs.FailEntry(unit, owner, fetchResult));
      if (listener) listener->OnContactFailed(entry, fetchResult);
      env.Sleep(pacing.contactPage);
      continue;
    }

    EntryClaim following;
    const Result<EntryStored> stored = jobs.CompleteEntryAndClaim(unit, owner, record, following);
    NoteStoreStatus(stored.status);
    if (stored.ok() && stored.value.outcome == EntryOutcome::Duplicate) {
      // Another harvester stored this company first.
      if (listener) listener->OnEntriesSkipped(1, 0);
    } else {
      StoreResult result;
      if (!stored.ok()) {
        // Nothing written: counted as refused, and the entry goes back to
        // the queue so that a resume fetches it again.
        result = {false, stored.status.reason};
        jobs.ReleaseEntry(unit, owner);
      } else if (stored.value.outcome == EntryOutcome::Refused) {
        result = {false, stored.value.reason};
      } else {
        result = {true, ""};
      }
      // Delivered, shown and counted whether the store took it or not.
      if (keepRecords) {
        std::lock_guard<std::mutex> lock(resultsLock);
        pendingRecords.push_back(record);
      }
      if (listener) listener->OnRecordHarvested(record, result);
    }
    if (stored.ok()) {
      reportSkipped(following);
      if (following.state == ClaimState::Claimed) {
        next = following;
        have = true;
      }
    }
    env.Sleep(pacing.contactPage);
  }
  if (have) jobs.ReleaseEntry(next.unit, owner);
}

}  // namespace nalvex
