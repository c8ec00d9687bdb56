#include "engine/listing_crawler.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/fetch_read.h"
#include "engine/retry_book.h"
#include "scrape/parsers.h"

namespace nalvex {

ListingCrawler::ListingCrawler(const Settings& settings_, JobStore& jobs_, FetchDoor& door_,
                               BlockDetector& blocks_, CrawlerLink& link_, StopContext stop_,
                               IEngineListener* listener_, std::int64_t jobId_, std::string owner_)
    : settings(settings_),
      jobs(jobs_),
      door(door_),
      blocks(blocks_),
      link(link_),
      stop(std::move(stop_)),
      listener(listener_),
      jobId(jobId_),
      owner(std::move(owner_)) {}

std::chrono::milliseconds ListingCrawler::RetryPause(int tries) const {
  return settings.retry.firstPause * (1 << std::min(tries, 10));
}

void ListingCrawler::CompletedOrReleased(const Status& status, const CrawlUnit& unit) {
  link.NoteStoreStatus(status);
  if (status.ok() || status.code == StatusCode::LeaseLost) return;
  // The store did not take the step (busy, failing): the unit goes back and
  // is done again after a pause, rather than held until the next resume.
  GiveBack(unit);
  stop.env->Sleep(settings.claimPoll);
}

void ListingCrawler::GiveBack(const CrawlUnit& unit) {
  const Status status = jobs.ReleaseCrawlUnit(unit, owner);
  // A unit the store could not take back stays claimed by this owner: a
  // stop gives it back (ReleaseOwner), a killed process's lease runs out.
  if (status.code != StatusCode::LeaseLost) link.NoteStoreStatus(status);
}

// One crawl unit's visit (crawler thread): its fetches through the door,
// what the block detector makes of them, and its step in the store.
class ListingCrawler::Visit {
 public:
  Visit(ListingCrawler& crawler, const CrawlUnit& unit, FetchTurn& turn, PageRetryBook& retries, Tries tries)
      : e(crawler), unit(unit), turn(turn), retries(retries), tries(tries) {}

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

  // The last result page that read well (its page count or its entries).
  void ReadWell(const std::string& url) { e.door.ResultReadWell(url); }
  void SummaryRead() { e.door.After(PageKind::Summary, fetched, false); }
  int Fetch(const std::string& url, PageKind kind);
  bool Aborted(int result);
  bool Refused(int result, int entries, bool promised, const FetchInfo& info);
  Odd Suspect(const std::string& url);
  // The block of a suspect page, as p (the page or its check) answered.
  Odd Block(const FetchedPage& p);

  ListingCrawler& e;
  const CrawlUnit& unit;
  FetchTurn& turn;
  PageRetryBook& retries;
  const Tries tries;
  Fetched fetched;   // the last fetch of the unit's page, as it came
  FetchedPage page;  // the same, as the readers take it
  // Fetches of the unit's page in this visit (tries in place, a suspect
  // page's second fetch); those after the first, and the later tries the
  // retry book gave it, are the retries a failure of the unit adds to its
  // retry count.
  int fetches = 0;
  int Retries() const { return (fetches > 1 ? fetches - 1 : 0) + retries.Tries(unit); }
};

// Fetches url through the door. A page the directory failed to give with
// the directory away comes back as kFetchAborted (the unit goes back, to be
// visited after the outage). A page read for its refinements or page count
// that failed for a reason that may pass is fetched again in place up to
// Settings::retry (the search cannot go on without it); a listing page is
// returned as it failed, and its visit hands it to the retry book.
int ListingCrawler::Visit::Fetch(const std::string& url, PageKind kind) {
  for (int n = 0;; ++n) {
    ++fetches;
    fetched = e.door.Fetch(turn, kind, url, n > 0 || tries == Tries::Again ? Tries::Again : Tries::First);
    page.fetchResult = fetched.result();
    page.info = fetched.info;
    page.body = fetched.body;
    if (fetched.away) return kFetchAborted;
    const int r = fetched.result();
    if (kind == PageKind::Listing || !PageRetryBook::MayRetry(r) || n >= e.settings.retry.tries) return r;
    if (!e.stop.PauseFor(e.RetryPause(n))) return kFetchAborted;
  }
}

// A fetch cut short by Stop says nothing about the directory, nor does a
// page the directory could not give while it was away: the unit goes back
// (and the probes, if it was one).
bool ListingCrawler::Visit::Aborted(int result) {
  if (result != kFetchAborted) return false;
  e.door.Leave(turn);
  e.GiveBack(unit);
  return true;
}

// The page's outcome to the detector; true when the directory refused it:
// the unit goes back, to be visited again after the pause.
bool ListingCrawler::Visit::Refused(int result, int entries, bool promised, const FetchInfo& info) {
  const ResultVerdict v = e.blocks.OnResultPage(result, info, entries, promised, turn.epoch);
  e.door.TellBlock(v.block, v.resumed);
  if (!v.revisit) return false;
  e.GiveBack(unit);
  return true;
}

ListingCrawler::Visit::Odd ListingCrawler::Visit::Block(const FetchedPage& p) {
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
// unit goes back. On a walk the check covers the run of suspect pages
// after it: until a page reads well again, each further listing page is
// taken as it is at once (unless it asks for a login). With no such page yet the page itself
// tells: one that asks for a login is a block; any other is fetched once
// more after a moment and, still suspect, taken as it is. Read: fetched
// again, the page is no longer suspect; the caller reads it as usual. The
// detector hears the outcome (a probe's included) except for Read.
ListingCrawler::Visit::Odd ListingCrawler::Visit::Suspect(const std::string& url) {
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
  if (e.door.PauseBegun(turn)) return Block(page);
  if (unit.step == CrawlStep::Page && !turn.blockProbe && e.door.RunChecked(PageKind::Listing)) {
    if (AsksForLogin(page)) return Block(page);
    return asItIs();
  }
  Fetched checkedPage;
  const GoodCheck c = e.door.Check(turn, PageKind::Summary, url, &checkedPage);
  FetchedPage checked{checkedPage.result(), checkedPage.info, std::move(checkedPage.body)};
  switch (c) {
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
      if (checkedPage.outcome.kind == FetchKind::MayPass) {
        // No answer to the check either: the directory is away, not
        // refusing. An outage (the unit goes back), not a block.
        e.door.Lost(turn, checked.fetchResult);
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
  if (!e.stop.PauseFor(e.settings.block.probeRecheck)) {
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

void ListingCrawler::Visit::Refinements() {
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

void ListingCrawler::Visit::PageCount() {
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
    e.CompletedOrReleased(result == kFetchOk ? e.jobs.FailPageCount(unit, e.owner, Retries())
                                             : e.jobs.FailCrawlUnit(unit, e.owner, result, Retries()),
                          unit);
  }
}

void ListingCrawler::Visit::Listing() {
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
      e.door.After({PageKind::Listing, kFetchOk, page.info, false, false, fetched.latency});
      return;
    }
    result = page.fetchResult;
    if (result == kFetchOk) ParseListingText(page.Text(), e.settings.companyHost, entries);
  }
  const bool promised = !emptied && odd == Odd::Read;
  const FetchInfo info = page.info;
  if (odd == Odd::Read && Refused(result, static_cast<int>(entries.size()), promised, info)) {
    e.door.After({PageKind::Listing, fetched.result(), fetched.info, false, true, fetched.latency});
    return;
  }
  // A page that failed for a reason that may pass is tried again later in
  // the run (still claimed) while the walk goes on.
  if (result != kFetchOk && retries.Add(unit, result, e.stop.env->Now())) {
    e.door.After(PageKind::Listing, fetched, false);
    return;
  }
  const bool productive = !entries.empty();
  if (productive) ReadWell(url);
  const int queued = static_cast<int>(entries.size());
  // A page that could not be had is kept failed with its reason (the walk
  // goes on to the next page); a resume tries it again.
  const Status done = result == kFetchOk ? e.jobs.CompletePage(unit, e.owner, entries)
                                         : e.jobs.FailCrawlUnit(unit, e.owner, result, Retries());
  e.CompletedOrReleased(done, unit);
  if (done.ok()) e.link.EntriesQueued(queued);
  if (e.listener) e.listener->OnResultPageVisited(productive && done.ok(), done.ok() ? queued : 0, result);
  e.door.After(PageKind::Listing, fetched, productive);
}

void ListingCrawler::Run() {
  // Result pages waiting for another try, still claimed.
  PageRetryBook retries(settings.retry);
  auto giveBackWaiting = [&] {
    for (const CrawlUnit& u : retries.TakeAll()) GiveBack(u);
  };
  for (;;) {
    if (link.Stopped()) return giveBackWaiting();
    link.WaitWhilePaused();
    if (link.Stopped()) return giveBackWaiting();
    link.RenewIfDue();
    if (link.CrawlerAhead()) {
      stop.env->Sleep(settings.claimPoll);
      continue;
    }
    // An outage and a block are waited out before claiming, so nothing is
    // held meanwhile.
    FetchTurn turn;
    if (!door.Enter(turn)) return giveBackWaiting();
    // A page whose next try is due goes before the units after it.
    if (std::optional<CrawlUnit> due = retries.TakeDue(stop.env->Now())) {
      Visit(*this, *due, turn, retries, Tries::Again).Run();
      continue;
    }
    const Result<CrawlClaim> claim = jobs.ClaimCrawlUnit(jobId, owner);
    link.NoteStoreStatus(claim.status);
    if (!claim.ok() || claim.value.state == ClaimState::Wait) {
      door.Leave(turn);
      // Nothing free: the next try of a page waiting for one, or another
      // owner's units.
      const auto next = stop.env->Now() + settings.claimPoll;
      SleepSlice(*stop.env, std::min(retries.NextDue().value_or(next), next), stop.Waits());
      continue;
    }
    if (claim.value.state == ClaimState::Done) {
      door.Leave(turn);
      link.CrawlEnded();
      return;
    }
    const CrawlUnit& unit = claim.value.unit;
    // The stop flag is looked at before every fetch.
    if (link.Stopped()) {
      door.Leave(turn);
      GiveBack(unit);
      return giveBackWaiting();
    }
    Visit(*this, unit, turn, retries, Tries::First).Run();
  }
}

}  // namespace nalvex
