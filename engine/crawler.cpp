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
                                                        const std::optional<std::string>& knownGood,
                                                        FetchedPage* checked) {
  if (!knownGood || *knownGood == failed) return GoodCheck::None;
  gate->Before(PageKind::Summary);
  const FetchedPage check = FetchResultPage(pages, *knownGood);
  if (check.fetchResult == kFetchAborted) return GoodCheck::Aborted;
  gate->After({PageKind::Summary, check.fetchResult, check.info, false, false, std::chrono::milliseconds(0)});
  std::int32_t n = 0;
  const bool good = check.ok() && ReadPageCountFromText(check.Text(), n) == 1;
  if (checked) *checked = check;
  return good ? GoodCheck::Good : GoodCheck::Failed;
}

void CSearchEngine::CrawlListings() {
  const std::string& base = settings.searchBase;
  // The last result page that read well (its page count or its entries).
  std::optional<std::string> lastGoodResult;
  auto readWell = [&](const std::string& url) {
    lastGoodResult = url;
    std::lock_guard<std::mutex> lock(queueLock);
    knownGoodResult = url;
  };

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
    // A suspect page (SuspectPage: a redirect, or a 200 answer without the
    // page count every result page shows, 0 included): the directory's own
    // "no results" page or a page it cannot serve, or a login page in its
    // place. A page that read well, fetched at once, tells which: read well,
    // the page is taken as it is (AsItIs: no results, or a page that cannot
    // be read, failed with its reason); refused too, it is a block and the
    // unit goes back (Refused). With no such page yet the page itself
    // tells: one that asks for a login is a block; any other is fetched once
    // more after a moment and, still suspect, taken as it is. Read: fetched
    // again, the page is no longer suspect; the caller reads it as usual.
    // The detector hears the outcome (a probe's included) except for Read.
    enum class Odd { Read, AsItIs, Refused };
    auto suspect = [&](const std::string& url) {
      auto block = [&](const FetchedPage& p) {
        // As the page answered (a 429 with its Retry-After...); one that is
        // no refusal by itself is the block of a suspect page.
        if (!refused(p.fetchResult, 0, true, p.info)) refused(kFetchOk, 0, true, page.info);
        return Odd::Refused;
      };
      auto asItIs = [&] {
        refused(kFetchOk, 0, false, FetchInfo{200, std::nullopt, false, ""});
        return Odd::AsItIs;
      };
      // A pause under way (the other worker's block): no fetch now.
      if (blocks.Blocked() && !probe) return block(page);
      FetchedPage checked;
      switch (CheckResultPage(url, lastGoodResult, &checked)) {
        case GoodCheck::Good:
          return asItIs();
        case GoodCheck::Aborted:
          aborted(kFetchAborted);
          return Odd::Refused;
        case GoodCheck::Failed:
          return block(checked);
        case GoodCheck::None:
          break;
      }
      if (AsksForLogin(page)) return block(page);
      if (!PauseFor(settings.block.probeRecheck)) {
        aborted(kFetchAborted);
        return Odd::Refused;
      }
      gate->Before(PageKind::Summary);
      page = timed(url);
      if (aborted(page.fetchResult)) return Odd::Refused;
      gate->After({PageKind::Summary, page.fetchResult, page.info, false, false, latency});
      if (!SuspectPage(page)) return Odd::Read;
      if (AsksForLogin(page)) return block(page);
      return asItIs();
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
          if (r != kFetchAborted) {
            TellOutage(std::nullopt, outage.Answered());
            outageProbe = false;  // answered: the outage, if any, is over
          }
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
        if (aborted(fetch(url, PageKind::Summary))) continue;
        summaryRead();
        const Odd odd = SuspectPage(page) ? suspect(url) : Odd::Read;
        if (odd == Odd::Refused) continue;
        const int result = page.fetchResult;  // (fetched once more by suspect, perhaps)
        if (odd == Odd::Read && refused(result, 0, false, page.info)) continue;
        std::int32_t n = 0;
        if (result == kFetchOk && ReadPageCountFromText(page.Text(), n) == 1) readWell(url);
        // An unreadable first page reads as a search without refinements,
        // whose page count then decides.
        std::vector<std::string> refinements;
        if (result == kFetchOk) ReadRefinementsFromText(page.Text(), refinements);
        CompletedOrReleased(jobs.CompleteRefinements(unit, owner, refinements), unit);
        break;
      }
      case CrawlStep::PageCount: {
        const std::string url = ResultPageUrl(base, unit.search, 1, unit.refinement);
        if (aborted(fetch(url, PageKind::Summary))) continue;
        summaryRead();
        const Odd odd = SuspectPage(page) ? suspect(url) : Odd::Read;
        if (odd == Odd::Refused) continue;
        const int result = page.fetchResult;
        if (odd == Odd::Read && refused(result, 0, false, page.info)) continue;
        std::int32_t pageCount = 0;
        if (result == kFetchOk && ReadPageCountFromText(page.Text(), pageCount) == 1) {
          readWell(url);
          CompletedOrReleased(jobs.CompletePageCount(unit, owner, pageCount < 0 ? 0 : pageCount), unit);
        } else if (odd == Odd::AsItIs && result == kFetchOk) {
          // The directory's "no results" page: a search that found nothing,
          // ended as one whose count is 0.
          CompletedOrReleased(jobs.CompletePageCount(unit, owner, 0), unit);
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
        int result = fetch(url, PageKind::Listing);
        if (aborted(result)) continue;
        std::vector<ListingEntry> entries;
        if (result == kFetchOk) ParseListingText(page.Text(), settings.companyHost, entries);
        // The page count promised this page. A page without entries that
        // still shows the page count is the directory's own (an emptied
        // page: the walk goes on to the next); one without the count is
        // told as noCount tells a summary page.
        std::int32_t n = 0;
        const bool emptied = result == kFetchOk && entries.empty() && ReadPageCountFromText(page.Text(), n) == 1;
        Odd odd = Odd::Read;
        if (!emptied && entries.empty() && SuspectPage(page)) {
          odd = suspect(url);
          if (odd == Odd::Refused) continue;
          result = page.fetchResult;
          if (result == kFetchOk) ParseListingText(page.Text(), settings.companyHost, entries);
        }
        const bool promised = !emptied && odd == Odd::Read;
        const FetchInfo info = page.info;
        if (odd == Odd::Read && refused(result, static_cast<int>(entries.size()), promised, info)) {
          gate->After({PageKind::Listing, result, info, false, true, latency});
          continue;
        }
        const bool productive = !entries.empty();
        if (productive) readWell(url);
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
