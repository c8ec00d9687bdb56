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
                                                        const std::optional<std::string>& knownGood, bool probe,
                                                        FetchedPage* checked) {
  if (!knownGood || *knownGood == failed) return GoodCheck::None;
  gate->Before(PageKind::Summary);
  if (PauseBegun(probe)) return GoodCheck::Aborted;
  const FetchedPage check = FetchResultPage(pages, *knownGood);
  if (check.fetchResult == kFetchAborted) return GoodCheck::Aborted;
  gate->After({PageKind::Summary, check.fetchResult, check.info, false, false, std::chrono::milliseconds(0)});
  std::int32_t n = 0;
  const bool good = check.ok() && ReadPageCountFromText(check.Text(), n) == 1;
  if (checked) *checked = check;
  return good ? GoodCheck::Good : GoodCheck::Failed;
}

// One crawl unit's visit (crawler thread): its fetches through the gates,
// what the outage watch and the block detector make of them, and its step
// in the store.
class CSearchEngine::CrawlVisit {
 public:
  CrawlVisit(CSearchEngine& engine, const CrawlUnit& unit, std::optional<std::string>& lastGood, bool probe,
             std::uint64_t epoch, bool outageProbe)
      : e(engine), unit(unit), lastGood(lastGood), probe(probe), epoch(epoch), outageProbe(outageProbe) {}

  void Run() {
    switch (unit.step) {
      case CrawlStep::Refinements:
        return Refinements();
      case CrawlStep::PageCount:
        return PageCount();
      case CrawlStep::Page:
        return Listing();
    }
  }

 private:
  // A suspect page as Suspect tells it.
  enum class Odd { Read, AsItIs, Refused, Unrecognised };

  void Refinements();
  void PageCount();
  void Listing();

  // The probes granted go back: no fetch follows after all.
  void ReturnProbes() {
    if (probe) e.blocks.ReturnProbe();
    if (outageProbe) e.outage.ReturnProbe();
    probe = outageProbe = false;
  }
  // The last result page that read well (its page count or its entries).
  void ReadWell(const std::string& url) {
    lastGood = url;
    std::lock_guard<std::mutex> lock(e.queueLock);
    e.knownGoodResult = url;
  }
  // Fetches url into page, latency set to how long it took (for the pace).
  void Timed(const std::string& url) {
    ++fetches;
    const auto start = e.env.Now();
    page = FetchResultPage(e.pages, url);
    latency = std::chrono::duration_cast<std::chrono::milliseconds>(e.env.Now() - start);
  }
  void SummaryRead() { e.gate->After({PageKind::Summary, page.fetchResult, page.info, false, false, latency}); }
  int Fetch(const std::string& url, PageKind kind);
  bool Aborted(int result);
  bool Refused(int result, int entries, bool promised, const FetchInfo& info);
  Odd Suspect(const std::string& url);
  // The block of a suspect page, as p (the page or its check) answered.
  Odd Block(const FetchedPage& p);

  CSearchEngine& e;
  const CrawlUnit& unit;
  std::optional<std::string>& lastGood;
  bool probe;            // this fetch is the block's probe
  const std::uint64_t epoch;
  bool outageProbe;      // this fetch is the outage's probe
  FetchedPage page;
  std::chrono::milliseconds latency{0};
  // Fetches of the unit's page in this visit (tries in place, a suspect
  // page's second fetch); those after the first are the retries a failure
  // of the unit adds to its retry count.
  int fetches = 0;
  int Retries() const { return fetches > 1 ? fetches - 1 : 0; }
};

// Fetches url; the gate hears of it once it is read. A page the directory
// failed to give (MayBeAway) is sorted out by SortFailure: the directory
// away (kFetchAborted: the unit goes back, to be visited after the outage),
// or the page's own failure, fetched again up to Settings::retry and then
// returned as it failed.
int CSearchEngine::CrawlVisit::Fetch(const std::string& url, PageKind kind) {
  for (int tries = 0;; ++tries) {
    e.gate->Before(kind);
    if (e.PauseBegun(probe)) return kFetchAborted;
    Timed(url);
    const int r = page.fetchResult;
    if (r == kFetchAborted || !MayBeAway(r, true)) {
      if (r != kFetchAborted) {
        e.OutageAnswered();
        outageProbe = false;  // answered: the outage, if any, is over
      }
      return r;
    }
    const FetchInfo info = page.info;
    const Away away = e.SortFailure(r, outageProbe, [&] { return e.CheckResultPage(url, lastGood, probe); });
    outageProbe = false;
    if (away != Away::PagesOwn) return kFetchAborted;
    if (tries >= e.settings.retry.tries) return r;
    if (kind == PageKind::Listing) e.gate->After({kind, r, info, false, false, latency});
    if (!e.PauseFor(e.RetryPause(tries))) return kFetchAborted;
  }
}

// A fetch cut short by Stop says nothing about the directory, nor does a
// page the directory could not give while it was away: the unit goes back
// (and the probes, if it was one).
bool CSearchEngine::CrawlVisit::Aborted(int result) {
  if (result != kFetchAborted) return false;
  ReturnProbes();
  e.GiveBack(unit);
  return true;
}

// The page's outcome to the detector; true when the directory refused it:
// the unit goes back, to be visited again after the pause.
bool CSearchEngine::CrawlVisit::Refused(int result, int entries, bool promised, const FetchInfo& info) {
  const ResultVerdict v = e.blocks.OnResultPage(result, info, entries, promised, epoch);
  e.TellBlock(v.block, v.resumed);
  if (!v.revisit) return false;
  e.GiveBack(unit);
  return true;
}

CSearchEngine::CrawlVisit::Odd CSearchEngine::CrawlVisit::Block(const FetchedPage& p) {
  // As the page answered (a 429 with its Retry-After...); one that is no
  // refusal by itself is the block of a suspect page.
  if (!Refused(p.fetchResult, 0, true, p.info)) Refused(kFetchOk, 0, true, page.info);
  return Odd::Refused;
}

// A suspect page (SuspectPage: a redirect, or a 200 answer without the page
// count every result page shows, 0 included): the directory's own "no
// results" page or a page it cannot serve, or a login page in its place. A
// page that read well, fetched at once, tells which: read well, the page is
// fetched once more (a pause may have ended in between) and, still suspect,
// taken as it is (AsItIs: no results, or a page that cannot be read, failed
// with its reason); refused too, it is a block and the unit goes back
// (Refused); not answered at all, the directory is away: an outage, and the
// unit goes back. With no such page yet the page itself tells: one that asks for
// a login is a block; any other is fetched once more after a moment and,
// still suspect, taken as it is. Read: fetched again, the page is no longer
// suspect; the caller reads it as usual. The detector hears the outcome (a
// probe's included) except for Read.
CSearchEngine::CrawlVisit::Odd CSearchEngine::CrawlVisit::Suspect(const std::string& url) {
  auto asItIs = [&] {
    Refused(kFetchOk, 0, false, FetchInfo{200, std::nullopt, false, ""});
    return Odd::AsItIs;
  };
  // The directory answers, with pages the program cannot read at all: no
  // refusal (the detector hears an answer), and nothing to wait for.
  auto unrecognised = [&] {
    Refused(kFetchOk, 0, false, FetchInfo{200, std::nullopt, false, ""});
    if (e.listener) e.listener->OnPageUnrecognised();
    return Odd::Unrecognised;
  };
  // A pause under way (the other worker's block): no fetch now.
  if (e.PauseBegun(probe)) return Block(page);
  FetchedPage checked;
  switch (e.CheckResultPage(url, lastGood, probe, &checked)) {
    case GoodCheck::Good:
      // The directory answers now; the page may have been refused by a
      // pause that ended in between: fetched once more, it tells.
      if (Aborted(Fetch(url, PageKind::Summary))) return Odd::Refused;
      SummaryRead();
      if (!SuspectPage(page)) return Odd::Read;
      return asItIs();
    case GoodCheck::Aborted:
      Aborted(kFetchAborted);
      return Odd::Refused;
    case GoodCheck::Failed:
      if (MayBeAway(checked.fetchResult, true)) {
        // No answer to the check either: the directory is away, not
        // refusing. An outage (the unit goes back), not a block.
        e.OutageLost(checked.fetchResult, outageProbe);
        outageProbe = false;
        Aborted(kFetchAborted);
        return Odd::Refused;
      }
      // The page that read well before reads no better, and neither holds
      // anything the program knows nor asks for a login: the directory's
      // pages changed their layout, and waiting would not help.
      if (UnrecognisedPage(checked) && UnrecognisedPage(page)) return unrecognised();
      return Block(checked);
    case GoodCheck::None:
      break;
  }
  if (AsksForLogin(page)) return Block(page);
  if (!e.PauseFor(e.settings.block.probeRecheck)) {
    Aborted(kFetchAborted);
    return Odd::Refused;
  }
  // Fetched again as any page: one the directory fails to give there is
  // sorted out as the directory's absence or the page's own failure.
  if (Aborted(Fetch(url, PageKind::Summary))) return Odd::Refused;
  SummaryRead();
  if (!SuspectPage(page)) return Odd::Read;
  if (AsksForLogin(page)) return Block(page);
  // No page read well yet to compare with: the page itself tells. One that
  // holds nothing the program knows and does not say that nothing was found
  // is no "no results" page.
  if (UnrecognisedPage(page)) return unrecognised();
  return asItIs();
}

void CSearchEngine::CrawlVisit::Refinements() {
  const std::string url = ResultPageUrl(e.settings.searchBase, unit.search, 1);
  if (Aborted(Fetch(url, PageKind::Summary))) return;
  SummaryRead();
  const Odd odd = SuspectPage(page) ? Suspect(url) : Odd::Read;
  if (odd == Odd::Refused) return;
  // (An unrecognised first page reads as a search without refinements:
  // its page count step fails the search.)
  const int result = page.fetchResult;  // (fetched once more by Suspect, perhaps)
  if (odd == Odd::Read && Refused(result, 0, false, page.info)) return;
  std::int32_t n = 0;
  if (result == kFetchOk && ReadPageCountFromText(page.Text(), n) == 1) ReadWell(url);
  // An unreadable first page reads as a search without refinements, whose
  // page count then decides.
  std::vector<std::string> refinements;
  if (result == kFetchOk) ReadRefinementsFromText(page.Text(), refinements);
  e.CompletedOrReleased(e.jobs.CompleteRefinements(unit, e.owner, refinements), unit);
}

void CSearchEngine::CrawlVisit::PageCount() {
  const std::string url = ResultPageUrl(e.settings.searchBase, unit.search, 1, unit.refinement);
  if (Aborted(Fetch(url, PageKind::Summary))) return;
  SummaryRead();
  const Odd odd = SuspectPage(page) ? Suspect(url) : Odd::Read;
  if (odd == Odd::Refused) return;
  const int result = page.fetchResult;
  if (odd == Odd::Read && Refused(result, 0, false, page.info)) return;
  if (odd == Odd::Unrecognised) {
    e.CompletedOrReleased(e.jobs.FailPageCount(unit, e.owner, Retries()), unit);
    return;
  }
  std::int32_t pageCount = 0;
  if (result == kFetchOk && ReadPageCountFromText(page.Text(), pageCount) == 1) {
    ReadWell(url);
    e.CompletedOrReleased(e.jobs.CompletePageCount(unit, e.owner, pageCount < 0 ? 0 : pageCount), unit);
  } else if (odd == Odd::AsItIs && result == kFetchOk) {
    // The directory's "no results" page: a search that found nothing,
    // ended as one whose count is 0.
    e.CompletedOrReleased(e.jobs.CompletePageCount(unit, e.owner, 0), unit);
  } else {  // ends this search, as a plain crawl ends there
    // Reported as a result page that could not be read, so that a search
    // that could not be read differs from one that found nothing.
    if (e.listener) e.listener->OnResultPageVisited(false, 0, result == kFetchOk ? 0 : result);
    // Kept with its reason when the page could not be had, so that a
    // resume tries it again.
    e.CompletedOrReleased(
        result == kFetchOk ? e.jobs.FailPageCount(unit, e.owner, Retries())
                           : e.jobs.FailCrawlUnit(unit, e.owner, result, Retries()),
        unit);
  }
}

void CSearchEngine::CrawlVisit::Listing() {
  const std::string url = ResultPageUrl(e.settings.searchBase, unit.search, unit.page, unit.refinement);
  int result = Fetch(url, PageKind::Listing);
  if (Aborted(result)) return;
  std::vector<ListingEntry> entries;
  if (result == kFetchOk) ParseListingText(page.Text(), e.settings.companyHost, entries);
  // The page count promised this page. A page without entries that still
  // shows the page count is the directory's own (an emptied page: the walk
  // goes on to the next); any other suspect page is told by Suspect.
  std::int32_t n = 0;
  const bool emptied = result == kFetchOk && entries.empty() && ReadPageCountFromText(page.Text(), n) == 1;
  Odd odd = Odd::Read;
  if (!emptied && entries.empty() && SuspectPage(page)) {
    odd = Suspect(url);
    if (odd == Odd::Refused) return;
    if (odd == Odd::Unrecognised) {
      e.CompletedOrReleased(e.jobs.FailCrawlUnit(unit, e.owner, kFetchOk, Retries()), unit);
      e.gate->After({PageKind::Listing, kFetchOk, page.info, false, false, latency});
      return;
    }
    result = page.fetchResult;
    if (result == kFetchOk) ParseListingText(page.Text(), e.settings.companyHost, entries);
  }
  const bool promised = !emptied && odd == Odd::Read;
  const FetchInfo info = page.info;
  if (odd == Odd::Read && Refused(result, static_cast<int>(entries.size()), promised, info)) {
    e.gate->After({PageKind::Listing, result, info, false, true, latency});
    return;
  }
  const bool productive = !entries.empty();
  if (productive) ReadWell(url);
  const int queued = static_cast<int>(entries.size());
  // A page that could not be had is kept failed with its reason (the walk
  // goes on to the next page); a resume tries it again.
  const Status done =
      result == kFetchOk ? e.jobs.CompletePage(unit, e.owner, entries)
                         : e.jobs.FailCrawlUnit(unit, e.owner, result, Retries());
  e.CompletedOrReleased(done, unit);
  if (done.ok()) e.entriesAhead += queued;
  if (done.ok() && productive) e.WakeHarvester();
  if (e.listener) e.listener->OnResultPageVisited(productive && done.ok(), done.ok() ? queued : 0, result);
  e.gate->After({PageKind::Listing, result, info, productive, false, latency});
}

void CSearchEngine::CrawlListings() {
  // The last result page that read well in this run.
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
    CrawlVisit(*this, unit, lastGoodResult, probe, epoch, outageProbe).Run();
  }
}

}  // namespace nalvex
