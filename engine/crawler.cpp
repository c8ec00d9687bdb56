// The listing crawler: claims the job's crawl units in order, fetches each
// result page through the PageGate and FetchResultPage, reads it with the
// text parsers and completes the unit in the store.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/fetch_read.h"
#include "engine/search_engine.h"
#include "scrape/parsers.h"

namespace nalvex {

void CSearchEngine::CompletedOrReleased(const Status& status, const CrawlUnit& unit) {
  NoteStoreStatus(status);
  if (status.ok() || status.code == StatusCode::LeaseLost) return;
  // The store did not take the step (busy, failing): the unit goes back and
  // is done again after a pause, rather than held until the next resume.
  GiveBack(unit);
  env.Sleep(settings.claimPoll);
}

void CSearchEngine::GiveBack(const CrawlUnit& unit) {
  const Status status = jobs.ReleaseCrawlUnit(unit, owner);
  // A unit the store could not take back stays claimed by this owner: a
  // stop gives it back (ReleaseOwner), a killed process's lease runs out.
  if (status.code != StatusCode::LeaseLost) NoteStoreStatus(status);
}

CSearchEngine::GoodCheck CSearchEngine::CheckResultPage(const std::string& failed,
                                                    const std::optional<std::string>& knownGood) {
  if (!knownGood || *knownGood == failed) return GoodCheck::None;
  gate->Before(PageKind::Summary);
  const FetchedPage check = FetchResultPage(pages, *knownGood);
  if (check.fetchResult == kFetchAborted) return GoodCheck::Aborted;
  gate->After({PageKind::Summary, check.fetchResult, check.info, false, false, std::chrono::milliseconds(0)});
  std::int32_t n = 0;
  return check.ok() && ReadPageCountFromText(check.Text(), n) == 1 ? GoodCheck::Good : GoodCheck::Failed;
}

void CSearchEngine::CrawlListings() {
  const std::string& base = settings.searchBase;
  // The last result page that read well (its page count or its entries).
  std::optional<std::string> lastGoodResult;

  for (;;) {
    if (Stopped()) return;
    WaitWhilePaused();
    if (Stopped()) return;
    RenewIfDue();
    if (CrawlerAhead()) {
      env.Sleep(settings.claimPoll);
      continue;
    }
    // An outage and a block are waited out before claiming, so nothing is
    // held meanwhile.
    bool outageProbe = false;
    if (!PassOutageGate(outageProbe)) return;
    bool probe = false;
    std::uint64_t epoch = 0;
    if (!PassBlockGate(probe, epoch)) {
      if (outageProbe) outage.ReturnProbe();
      return;
    }
    // No fetch follows after all: the probes go back.
    auto returnProbes = [&] {
      if (probe) blocks.ReturnProbe();
      if (outageProbe) outage.ReturnProbe();
      probe = outageProbe = false;
    };

    const Result<CrawlClaim> claim = jobs.ClaimCrawlUnit(jobId, owner);
    NoteStoreStatus(claim.status);
    if (!claim.ok() || claim.value.state == ClaimState::Wait) {
      returnProbes();
      env.Sleep(settings.claimPoll);
      continue;
    }
    if (claim.value.state == ClaimState::Done) {
      returnProbes();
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
      returnProbes();
      GiveBack(unit);
      return;
    }

    FetchedPage page;
    // How long the page took to come (for the pace).
    std::chrono::milliseconds latency{0};
    auto timed = [&](const std::string& url) {
      const auto start = env.Now();
      FetchedPage fetched = FetchResultPage(pages, url);
      latency = std::chrono::duration_cast<std::chrono::milliseconds>(env.Now() - start);
      return fetched;
    };
    // A fetch cut short by Stop says nothing about the directory, nor does
    // a page the directory could not give while it was away: the unit goes
    // back (and the probes, if it was one).
    auto aborted = [&](int result) {
      if (result != kFetchAborted) return false;
      returnProbes();
      GiveBack(unit);
      return true;
    };
    // The page's outcome to the detector; true when the directory refused
    // it: the unit goes back, to be visited again after the pause.
    auto refused = [&](int result, int entries, bool promised, const FetchInfo& info) {
      const ResultVerdict v = blocks.OnResultPage(result, info, entries, promised, epoch);
      TellBlock(v.block, v.resumed);
      if (!v.revisit) return false;
      GiveBack(unit);
      return true;
    };
    // A 200 answer without a page count is no result page (each shows its
    // count, 0 included): a login page in place of one, or a directory whose
    // pages lack the count. One fetch of a page that read well tells which;
    // refused too, it is a block and the unit is visited again. Before any
    // page has read well in this run (a job started or resumed while the
    // directory refuses) there is nothing to tell by: it is taken as a
    // block, so that the search is not ended as one without results. Never
    // reached while the directory answers as it should.
    auto notAResultPage = [&](int result) {
      std::int32_t n = 0;
      if (result != kFetchOk || ReadPageCountFromText(page.Text(), n) == 1) return false;
      if (!lastGoodResult) return refused(kFetchOk, 0, true, page.info);
      gate->Before(PageKind::Summary);
      const FetchedPage check = timed(*lastGoodResult);
      if (check.fetchResult == kFetchAborted) return false;
      gate->After({PageKind::Summary, check.fetchResult, check.info, false, false, latency});
      if (check.ok() && ReadPageCountFromText(check.Text(), n) == 1) return false;
      return refused(check.fetchResult, 0, true, check.info);
    };
    // Fetches url; the gate hears of it once it is read. A page the
    // directory failed to give (MayBeAway) is sorted out by PageAway: the
    // directory away (kFetchAborted: the unit goes back, to be visited after
    // the outage), or the page's own failure, fetched again up to
    // Settings::retry and then returned as it failed.
    auto fetch = [&](const std::string& url, PageKind kind) {
      for (int tries = 0;; ++tries) {
        gate->Before(kind);
        page = timed(url);
        const int r = page.fetchResult;
        if (r == kFetchAborted || !MayBeAway(r, true)) {
          if (r != kFetchAborted) TellOutage(std::nullopt, outage.Answered());
          return r;
        }
        const FetchInfo info = page.info;
        const Away away = SortFailure(r, outageProbe, [&] { return CheckResultPage(url, lastGoodResult); });
        outageProbe = false;
        if (away != Away::PagesOwn) return kFetchAborted;
        if (tries >= settings.retry.tries) return r;
        if (kind == PageKind::Listing) gate->After({kind, r, info, false, false, latency});
        if (!PauseFor(RetryPause(tries))) return kFetchAborted;
      }
    };
    auto summaryRead = [&] {
      gate->After({PageKind::Summary, page.fetchResult, page.info, false, false, latency});
    };
    switch (unit.step) {
      case CrawlStep::Refinements: {
        const std::string url = ResultPageUrl(base, unit.search, 1);
        const int result = fetch(url, PageKind::Summary);
        if (aborted(result)) continue;
        summaryRead();
        if (refused(result, 0, false, page.info) || notAResultPage(result)) continue;
        std::int32_t n = 0;
        if (result == kFetchOk && ReadPageCountFromText(page.Text(), n) == 1) lastGoodResult = url;
        // An unreadable first page reads as a search without refinements,
        // whose page count then decides.
        std::vector<std::string> refinements;
        if (result == kFetchOk) ReadRefinementsFromText(page.Text(), refinements);
        CompletedOrReleased(jobs.CompleteRefinements(unit, owner, refinements), unit);
        break;
      }
      case CrawlStep::PageCount: {
        const std::string url = ResultPageUrl(base, unit.search, 1, unit.refinement);
        const int result = fetch(url, PageKind::Summary);
        if (aborted(result)) continue;
        summaryRead();
        if (refused(result, 0, false, page.info) || notAResultPage(result)) continue;
        std::int32_t pageCount = 0;
        if (result == kFetchOk && ReadPageCountFromText(page.Text(), pageCount) == 1) {
          lastGoodResult = url;
          CompletedOrReleased(jobs.CompletePageCount(unit, owner, pageCount < 0 ? 0 : pageCount), unit);
        } else {  // ends this search, as a plain crawl ends there
          // Reported as a result page that could not be read, so that a
          // search that could not be read differs from one that found nothing.
          if (listener) listener->OnResultPageVisited(false, 0, result == kFetchOk ? 0 : result);
          // Kept with its reason when the page could not be had, so that a
          // resume tries it again.
          CompletedOrReleased(result == kFetchOk ? jobs.FailPageCount(unit, owner)
                                                 : jobs.FailCrawlUnit(unit, owner, result),
                              unit);
        }
        break;
      }
      case CrawlStep::Page: {
        const std::string url = ResultPageUrl(base, unit.search, unit.page, unit.refinement);
        const int result = fetch(url, PageKind::Listing);
        if (aborted(result)) continue;
        std::vector<ListingEntry> entries;
        if (result == kFetchOk) ParseListingText(page.Text(), settings.companyHost, entries);
        const FetchInfo info = page.info;
        // The page count promised this page: without entries it is a refusal.
        if (refused(result, static_cast<int>(entries.size()), true, info)) {
          gate->After({PageKind::Listing, result, info, false, true, latency});
          continue;
        }
        const bool productive = !entries.empty();
        if (productive) lastGoodResult = url;
        const int queued = static_cast<int>(entries.size());
        // A page that could not be had is kept failed with its reason (the
        // walk goes on to the next page); a resume tries it again.
        const Status done =
            result == kFetchOk ? jobs.CompletePage(unit, owner, entries) : jobs.FailCrawlUnit(unit, owner, result);
        CompletedOrReleased(done, unit);
        if (done.ok()) entriesAhead += queued;
        if (done.ok() && productive) WakeHarvester();
        if (listener) listener->OnResultPageVisited(productive && done.ok(), done.ok() ? queued : 0, result);
        gate->After({PageKind::Listing, result, info, productive, false, latency});
        break;
      }
    }
  }
}

}  // namespace nalvex
