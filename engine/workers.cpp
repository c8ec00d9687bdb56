// The two worker threads of a job: the listing crawler and the detail
// harvester, each working through the job store's claims.
#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "engine/record_writer.h"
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
    bool paused;
    {
      std::lock_guard<std::mutex> lock(pauseLock);
      if (running && storeReachable) return;
      paused = !running;
    }
    if (!paused) {
      // The store is out of reach: no fetch until it is back (or a stop).
      env.Sleep(std::chrono::milliseconds(100));
      if (Stopped()) return;
      continue;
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

bool CSearchEngine::PassBlockGate(bool& probe, std::uint64_t& epoch) {
  probe = false;
  for (;;) {
    if (Stopped()) return false;
    const Gate g = blocks.Before();
    if (g.kind != Gate::Wait) {
      probe = g.kind == Gate::Probe;
      epoch = g.epoch;
      if (probe && Stopped()) {
        blocks.ReturnProbe();
        return false;
      }
      return true;
    }
    // Slices of at most a second: a Stop or a Resume (which ends the pause)
    // is seen promptly, and the claims held meanwhile keep their leases.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(g.until - env.Now());
    env.Sleep(std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(1000)));
    RenewIfDue();
  }
}

void CSearchEngine::TellBlock(const std::optional<BlockNotice>& block, bool resumed) {
  if (listener == nullptr) return;
  if (block)
    listener->OnBlocked(*block, WallTimeOf(block->until, env.Now(), std::chrono::system_clock::now()));
  if (resumed) listener->OnBlockResumed();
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
  // The last result page that read well (its page count or its entries).
  std::optional<std::string> lastGoodResult;

  for (;;) {
    if (Stopped()) return;
    WaitWhilePaused();
    if (Stopped()) return;
    RenewIfDue();
    // A block is waited out before claiming, so nothing is held meanwhile.
    bool probe = false;
    std::uint64_t epoch = 0;
    if (!PassBlockGate(probe, epoch)) return;

    const Result<CrawlClaim> claim = jobs.ClaimCrawlUnit(jobId, owner);
    NoteStoreStatus(claim.status);
    if (!claim.ok() || claim.value.state == ClaimState::Wait) {
      if (probe) blocks.ReturnProbe();
      env.Sleep(settings.claimPoll);
      continue;
    }
    if (claim.value.state == ClaimState::Done) {
      if (probe) blocks.ReturnProbe();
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
      if (probe) blocks.ReturnProbe();
      jobs.ReleaseCrawlUnit(unit, owner);
      return;
    }

    std::string body;
    FetchInfo info;
    // A fetch cut short by Stop says nothing about the directory: the unit
    // goes back (and the probe, if it was one).
    auto aborted = [&](int result) {
      if (result != kFetchAborted) return false;
      if (probe) blocks.ReturnProbe();
      jobs.ReleaseCrawlUnit(unit, owner);
      return true;
    };
    // The page's outcome to the detector; true when the directory refused
    // it: the unit goes back, to be visited again after the pause.
    auto refused = [&](int result, int entries, bool promised) {
      const ResultVerdict v = blocks.OnResultPage(result, info, entries, promised, epoch);
      TellBlock(v.block, v.resumed);
      if (!v.revisit) return false;
      jobs.ReleaseCrawlUnit(unit, owner);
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
      if (result != kFetchOk || ReadPageCountFromText(TextUpToNul(body), n) == 1) return false;
      if (!lastGoodResult) return refused(kFetchOk, 0, true);
      std::string checkBody;
      const int check = pages.FetchPageInfo(*lastGoodResult, checkBody, info);
      if (check == kFetchAborted ||
          (check == kFetchOk && ReadPageCountFromText(TextUpToNul(checkBody), n) == 1))
        return false;
      return refused(check, 0, true);
    };
    switch (unit.step) {
      case CrawlStep::Refinements: {
        const std::string url = ResultPageUrl(base, unit.search, 1);
        const int result = pages.FetchPageInfo(url, body, info);
        if (aborted(result) || refused(result, 0, false) || notAResultPage(result)) continue;
        std::int32_t n = 0;
        if (result == kFetchOk && ReadPageCountFromText(TextUpToNul(body), n) == 1) lastGoodResult = url;
        // An unreadable first page reads as a search without refinements,
        // whose page count then decides.
        std::vector<std::string> refinements;
        if (result == kFetchOk) ReadRefinementsFromText(TextUpToNul(body), refinements);
        CompletedOrReleased(jobs.CompleteRefinements(unit, owner, refinements), unit);
        break;
      }
      case CrawlStep::PageCount: {
        const std::string url = ResultPageUrl(base, unit.search, 1, unit.refinement);
        const int result = pages.FetchPageInfo(url, body, info);
        if (aborted(result) || refused(result, 0, false) || notAResultPage(result)) continue;
        std::int32_t pageCount = 0;
        if (result == kFetchOk && ReadPageCountFromText(TextUpToNul(body), pageCount) == 1) {
          lastGoodResult = url;
          CompletedOrReleased(jobs.CompletePageCount(unit, owner, pageCount < 0 ? 0 : pageCount), unit);
        } else {  // ends this search, as a plain crawl ends there
          // Reported as a result page that could not be read, so that a
          // search that could not be read differs from one that found nothing.
          if (listener) listener->OnResultPageVisited(false, 0, result == kFetchOk ? 0 : result);
          CompletedOrReleased(jobs.FailPageCount(unit, owner), unit);
        }
        break;
      }
      case CrawlStep::Page: {
        const std::string url = ResultPageUrl(base, unit.search, unit.page, unit.refinement);
        const int result = pages.FetchPageInfo(url, body, info);
        if (aborted(result)) continue;
        std::vector<ListingEntry> entries;
        if (result == kFetchOk) ParseListingText(TextUpToNul(body), settings.companyHost, entries);
        // The page count promised this page: without entries it is a refusal.
        if (refused(result, static_cast<int>(entries.size()), true)) continue;
        const bool productive = !entries.empty();
        if (productive) lastGoodResult = url;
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
  // Unpaced, with a store that makes one transaction of several, entries
  // are claimed a few at a time and their outcomes written behind the
  // fetches (RecordWriter on its own thread). Otherwise one at a time, each
  // written before the next fetch (a store that cannot be reached then
  // holds the harvester, so it stops fetching too).
  const bool behind = pacing.contactPage.count() <= 0 && jobs.WritesInBatches();
  const int batch = std::max(settings.harvestBatch, 1);
  // Two batches' worth of claims at a time: one claim transaction for every
  // two written.
  const int claimAhead = behind ? 2 * batch : 1;
  std::deque<EntryUnit> ahead;  // claimed, not yet fetched, in claim order
  // Writing behind: the contact URLs fetched last, newest at the back. A
  // company listed twice may be claimed again before its first outcome is
  // committed (the store's claim passes over only what it holds), and is
  // then not fetched a second time. Those further back were committed
  // before any entry still ahead was claimed.
  std::deque<std::string> recentUrls;
  const std::size_t recentLimit = static_cast<std::size_t>(claimAhead) * 4 + 4;
  auto reportSkipped = [this](const EntryClaim& c) {
    if ((c.skippedDuplicate > 0 || c.skippedKnown > 0) && listener)
      listener->OnEntriesSkipped(c.skippedDuplicate, c.skippedKnown);
  };
  // The store's answer for each outcome, on the writer's thread: a record is
  // reported with it (shown and counted whether the store took it or not), a
  // failed page as failed.
  RecordWriter writer(
      jobs, owner,
      [this](const EntryStep& step, const Result<EntryStored>& stored) {
        NoteStoreStatus(stored.status);
        if (!step.record) {
          if (listener) listener->OnContactFailed(step.unit.entry, step.fetchResult);
          return;
        }
        if (stored.ok() && stored.value.outcome == EntryOutcome::Duplicate) {
          // Another harvester stored this company first.
          if (listener) listener->OnEntriesSkipped(1, 0);
          return;
        }
        StoreResult result;
        if (!stored.ok()) {
          // Nothing written: counted as refused, and the entry goes back to
          // the queue so that a resume fetches it again.
          result = {false, stored.status.reason};
          jobs.ReleaseEntry(step.unit, owner);
        } else if (stored.value.outcome == EntryOutcome::Refused) {
          result = {false, stored.value.reason};
        } else {
          result = {true, ""};
        }
        if (keepRecords) {
          std::lock_guard<std::mutex> lock(resultsLock);
          pendingRecords.push_back(*step.record);
        }
        if (listener) listener->OnRecordHarvested(*step.record, result);
      },
      static_cast<std::size_t>(batch), settings.harvestLinger);
  if (behind) writer.Start(env);  // without a thread of its own it writes at once

  // Every claim made ahead goes back, so that the next claim starts again
  // at the lowest free entry (an entry given back comes first).
  // back: entries to give back with them (one store call for all).
  auto releaseAhead = [&](std::vector<EntryUnit> back = {}) {
    back.insert(back.end(), ahead.begin(), ahead.end());
    ahead.clear();
    for (const EntryClaim& c : writer.DropClaims()) {
      reportSkipped(c);
      if (c.state == ClaimState::Claimed) back.push_back(c.unit);
    }
    jobs.ReleaseEntries(back, owner);
  };

  // The contact pages are fetched through this, so the detector sees each
  // answer's status, redirect and Retry-After.
  ObservedPageSource observed(pages);
  // The claims of the entries whose outcomes the detector holds back, by
  // entry id (the detector's tag): still claimed, neither done nor failed.
  std::map<std::int64_t, EntryUnit> heldUnits;
  // The last contact page that gave a record with contact data: fetched as
  // the probe after a pause, and as the check on a run still held when the
  // job runs out of entries (a page known to hold data tells a refusal from
  // companies that have none).
  std::optional<ListingEntry> lastGood;
  auto take = [&heldUnits](std::int64_t id) {
    const auto it = heldUnits.find(id);
    const EntryUnit unit = it->second;
    heldUnits.erase(it);
    return unit;
  };
  // Outcomes the detector lets go, in order, to the writer. Outcomes with
  // tag 0 are the check page's: nothing to store or give back.
  auto deliver = [&](const std::vector<HeldContact>& release) {
    for (const HeldContact& h : release) {
      if (h.tag == 0) continue;
      if (h.record && listener) listener->OnRecordRead();
      writer.Add(EntryStep{take(h.tag), h.record, h.fetchResult});
    }
  };
  auto settle = [&](const ContactVerdict& v) {
    TellBlock(v.block, v.resumed);
    if (!v.refetch.empty()) {
      std::vector<EntryUnit> back;
      for (const HeldContact& h : v.refetch)
        if (h.tag != 0) back.push_back(take(h.tag));
      releaseAhead(std::move(back));
    }
    deliver(v.release);
  };
  // Fetches lastGood and reports it (tag 0).
  auto check = [&](bool probe, std::uint64_t epoch) {
    ListingEntry e = *lastGood;
    ContactRecord r;
    int result = kFetchOk;
    bool labels = false;
    const bool ok = ParseContactPage(e, observed, r, &result, &labels) == 1;
    if (result == kFetchAborted && probe) blocks.ReturnProbe();
    return blocks.OnContactPage(e, result, observed.Last(), ok ? &r : nullptr, 0, epoch, labels);
  };

  for (;;) {
    if (Stopped()) break;
    WaitWhilePaused();
    if (Stopped()) break;
    RenewIfDue();

    if (ahead.empty()) {
      std::uint64_t generation;
      {
        std::lock_guard<std::mutex> lock(queueLock);
        generation = crawlGeneration;
      }
      // Outcomes being written hold their entries, so a claim made
      // meanwhile may find nothing free while the job is all but done.
      const bool writing = writer.Pending();
      const Result<std::vector<EntryClaim>> claims = writer.Claims(jobId, claimAhead);
      NoteStoreStatus(claims.status);
      if (!claims.ok() || claims.value.empty()) {
        env.Sleep(settings.claimPoll);
        continue;
      }
      for (const EntryClaim& c : claims.value) {
        reportSkipped(c);
        if (c.state == ClaimState::Claimed) ahead.push_back(c.unit);
      }
      if (!ahead.empty()) {
        std::lock_guard<std::mutex> lock(queueLock);
        harvesterWaiting = false;
      } else {
        // Written, the job may be done: ask again.
        if (writing || writer.Pending()) {
          writer.Flush();
          continue;
        }
        const ClaimState state = claims.value.back().state;
        // Nothing free and every search walked: no page can come to break
        // a held run (shorter than a block's), so its pages are what they
        // look like, companies without contact data or failed pages.
        bool ended;
        {
          std::lock_guard<std::mutex> lock(queueLock);
          ended = crawlEnded;
        }
        if (ended && !heldUnits.empty()) {
          if (!lastGood || !blocks.HeldLooksRefused()) {
            // Failed pages and companies without contact data are what
            // they look like; a page that looks refused gets its second
            // chance.
            settle(blocks.ReleaseHeld());
            continue;
          }
          // A page that looks refused: one fetch of a page known to hold
          // data tells. Good, the run is released (with the second
          // chance); else it joins the run (eight make a block, and the
          // run goes back).
          bool probe = false;
          std::uint64_t epoch = 0;
          if (!PassBlockGate(probe, epoch)) break;
          settle(check(probe, epoch));
          env.Sleep(pacing.contactPage);
          continue;
        }
        // Nothing free. Done: the job is finished, wait for the stop. Wait
        // while the crawl goes on: wait for its next page. Wait after the
        // crawl ended: another owner holds entries (renewed, or until its
        // lease runs out or its process is found gone); ask again shortly.
        // Only Done makes the harvester idle: a job is never ended while
        // another harvester's claim may still come back to the queue.
        bool waitForEvent = false;
        {
          std::lock_guard<std::mutex> lock(queueLock);
          if (stopped) break;
          if (generation != crawlGeneration) continue;  // a page came meanwhile
          harvesterWaiting = state == ClaimState::Done;
          if (state == ClaimState::Done || !crawlEnded) {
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

    const EntryUnit unit = ahead.front();
    ahead.pop_front();
    // The next claims are made while these pages are fetched.
    if (claimAhead > 1 && ahead.size() == static_cast<std::size_t>(claimAhead) / 2)
      writer.RequestClaims(jobId, claimAhead);
    // The stop flag is looked at before every fetch; a block is waited out
    // with the entries claimed (their leases renewed).
    bool probe = false;
    std::uint64_t epoch = 0;
    if (Stopped() || !PassBlockGate(probe, epoch)) {
      jobs.ReleaseEntry(unit, owner);
      break;
    }
    if (probe && lastGood) {
      // The probe is a page known to hold data, so a company without
      // contact data (or whose page always fails) cannot keep the search
      // paused. The entry goes back (with those claimed after it) and is
      // claimed again, after any the verdict gives back.
      releaseAhead({unit});
      settle(check(probe, epoch));
      env.Sleep(pacing.contactPage);
      continue;
    }
    if (behind) {
      const auto seen = std::find(recentUrls.begin(), recentUrls.end(), unit.entry.contactUrl);
      if (seen != recentUrls.end()) {
        // Fetched just before: once its outcome is written, the store's
        // claim passes this entry over as already harvested (or, when that
        // page failed, gives it to be fetched as any other).
        recentUrls.erase(seen);
        if (probe) blocks.ReturnProbe();
        writer.Flush();
        releaseAhead({unit});
        continue;
      }
      recentUrls.push_back(unit.entry.contactUrl);
      if (recentUrls.size() > recentLimit) recentUrls.pop_front();
    }
    ListingEntry entry = unit.entry;
    ContactRecord record;
    int fetchResult = kFetchOk;
    bool labels = false;
    const bool read = ParseContactPage(entry, observed, record, &fetchResult, &labels) == 1;
    if (fetchResult == kFetchAborted) {
      // Stopped in the middle: fetched again on resume, not a failure.
      if (probe) blocks.ReturnProbe();
      jobs.ReleaseEntry(unit, owner);
      continue;
    }

    if (read && fetchResult == kFetchOk && !IsEmptyRecord(record)) lastGood = unit.entry;
    heldUnits[unit.id] = unit;
    settle(blocks.OnContactPage(entry, fetchResult, observed.Last(), read ? &record : nullptr, unit.id, epoch,
                                labels, unit.failedBefore));
    env.Sleep(pacing.contactPage);
  }
  // What was fetched is written; what was claimed ahead, and a run still
  // held, are fetched again next time.
  std::vector<EntryUnit> held;
  for (const HeldContact& h : blocks.TakeHeld())
    if (h.tag != 0) held.push_back(take(h.tag));
  releaseAhead(std::move(held));
  writer.Finish();
}

}  // namespace nalvex
