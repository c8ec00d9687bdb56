// The detail harvester: entries from the EntryFeed, each contact page
// through the PageGate and FetchContact, its outcome to the HoldQueue, and
// what the queue lets go to the RecordWriter, or to the RetryBook when the
// page failed for a reason that may pass (fetched again when its turn is
// due, before the entries queued).
#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "engine/entry_feed.h"
#include "engine/fetch_read.h"
#include "engine/hold_queue.h"
#include "engine/record_writer.h"
#include "engine/retry_book.h"
#include "engine/search_engine.h"
#include "scrape/parsers.h"

namespace nalvex {

// One run of the harvester (from a start to a stop) and its parts.
struct CSearchEngine::HarvestRun {
  explicit HarvestRun(CSearchEngine& engine);
  void Run();

 private:
  // Fetches unit's contact page and reports it (retry: a further fetch of
  // a page that failed); false: stopped.
  bool Fetch(const EntryUnit& unit, bool retry = false);
  // The outage check of a contact page that failed as a directory out of
  // reach fails: lastGood fetched and read (None: none, or it is that page;
  // Aborted: stopped, or a pause began, see PauseBegun).
  GoodCheck CheckContact(const ListingEntry& failed, bool probe);
  // Nothing free to claim (state: Wait or Done); false: stopped.
  bool Dry(ClaimState state, std::uint64_t generation);
  // A page that failed as a directory out of reach fails, sorted out (see
  // SortFailure): true when the directory is away (the outage declared or
  // going on); else the outage, if any, is over.
  bool DirectoryAway(const EntryUnit& unit, const ContactRead& read, bool probe, bool outageProbe);
  // The page's outcome to the hold queue and what it lets go onwards; the
  // check of a run when the queue asks for one.
  void Deliver(const EntryUnit& unit, const ContactRead& read, std::uint64_t epoch,
               std::chrono::milliseconds latency);
  // The check a run as long as a block's asks for (ContactVerdict::check):
  // a page known to hold data fetched, its outcome to the hold queue.
  void CheckRun();
  // Fetches lastGood (no entry of its own) and reports it.
  void Check(bool probe, std::uint64_t epoch);
  // Does what a verdict says: given back, then delivered to the writer.
  void Settle(const ContactVerdict& v);
  // FetchContact, latency set to how long the page took (for the pace).
  ContactRead Timed(const ListingEntry& entry, std::chrono::milliseconds& latency);

  CSearchEngine& e;
  RecordWriter writer;
  EntryFeed feed;
  HoldQueue hold;
  RetryBook retries;
  // The last contact page that gave a record with contact data: fetched as
  // the probe after a pause, and as the check on a run still held when the
  // job runs out of entries (a page known to hold data tells a refusal from
  // companies that have none).
  std::optional<ListingEntry> lastGood;
};

namespace {
int Batch(const Settings& s) { return std::max(s.harvestBatch, 1); }
}  // namespace

CSearchEngine::HarvestRun::HarvestRun(CSearchEngine& engine)
    : e(engine),
      writer(
          e.jobs, e.owner, [this](const EntryStep& step, const Result<EntryStored>& stored) { e.Reported(step, stored); },
          static_cast<std::size_t>(Batch(e.settings)), e.settings.harvestLinger,
          static_cast<std::size_t>(std::max(e.settings.harvestInFlight, 1))),
      // Two batches' worth of claims at a time: one claim transaction for
      // every two written.
      feed(
          e.jobs, writer, e.owner, e.jobId, 2 * Batch(e.settings),
          [this](const EntryClaim& c) {
            // Entries of this crawl the harvester has taken (see CrawlerAhead).
            e.entriesAhead -= (c.state == ClaimState::Claimed ? 1 : 0) + c.skippedDuplicate + c.skippedKnown;
            if ((c.skippedDuplicate > 0 || c.skippedKnown > 0) && e.listener)
              e.listener->OnEntriesSkipped(c.skippedDuplicate, c.skippedKnown);
          },
          [this](const Status& status) { e.NoteStoreStatus(status); }),
      hold(e.blocks),
      retries(e.settings.retry) {}

void CSearchEngine::HarvestRun::Settle(const ContactVerdict& v) {
  // The pages taken as refusals (the run given back) tell the pacer what
  // the directory allowed.
  e.TellBlock(v.block, v.resumed, std::max(static_cast<int>(v.refetch.size()), 1));
  if (!v.refetch.empty()) {
    std::vector<EntryUnit> back;
    for (const HeldContact& h : v.refetch)
      if (h.tag != 0) back.push_back(feed.TakeHeld(h.tag));
    feed.GiveBack(std::move(back));
  }
  // Outcomes with tag 0 are the check page's: nothing to store or give back.
  for (const HeldContact& h : v.release) {
    if (h.tag == 0) continue;
    if (h.record && e.listener) e.listener->OnRecordRead();
    EntryUnit unit = feed.TakeHeld(h.tag);
    // A page that failed for a reason that may pass waits for another try
    // (still claimed) while it has tries left.
    if (!h.record && retries.Add(unit, h.fetchResult, e.env.Now())) continue;
    // A failed page's retry count grows by the tries this run made of it.
    const int tries = retries.Tries(unit.id);
    writer.Add(EntryStep{std::move(unit), h.record, h.fetchResult, tries});
  }
}

ContactRead CSearchEngine::HarvestRun::Timed(const ListingEntry& entry, std::chrono::milliseconds& latency) {
  const auto start = e.env.Now();
  ContactRead read = FetchContact(e.pages, entry);
  latency = std::chrono::duration_cast<std::chrono::milliseconds>(e.env.Now() - start);
  return read;
}

void CSearchEngine::HarvestRun::Check(bool probe, std::uint64_t epoch) {
  e.gate->Before(PageKind::Contact);
  if (e.PauseBegun(probe)) return;  // asked again after the pause
  std::chrono::milliseconds latency{0};
  const ContactRead read = Timed(*lastGood, latency);
  if (read.aborted() && probe) e.blocks.ReturnProbe();
  Settle(hold.OnContactPage({HeldContact{read.entry, 0, read.fetchResult, read.record, read.labels, false}, read.info,
                             epoch}));
  if (!read.aborted())
    e.gate->After({PageKind::Contact, read.fetchResult, read.info, read.Good(), false, latency});
}

CSearchEngine::GoodCheck CSearchEngine::HarvestRun::CheckContact(const ListingEntry& failed, bool probe) {
  if (!lastGood || lastGood->contactUrl == failed.contactUrl) return GoodCheck::None;
  e.gate->Before(PageKind::Contact);
  if (e.PauseBegun(probe)) return GoodCheck::Aborted;
  std::chrono::milliseconds latency{0};
  const ContactRead read = Timed(*lastGood, latency);
  if (read.aborted()) return GoodCheck::Aborted;
  e.gate->After({PageKind::Contact, read.fetchResult, read.info, read.Good(), false, latency});
  return read.Good() ? GoodCheck::Good : GoodCheck::Failed;
}

bool CSearchEngine::HarvestRun::Fetch(const EntryUnit& unit, bool retry) {
  // The stop flag is looked at before every fetch; no fetch starts while
  // the writer is full or stuck in a store call; a block is waited out with
  // the entries claimed (their leases renewed).
  auto stopped = [this] { return e.Stopped(); };
  if (!writer.WaitForRoom(stopped)) {
    feed.GiveBack({unit});
    return false;
  }
  if (feed.AfterFailedBatch({unit})) {
    e.env.Sleep(e.settings.claimPoll);
    return true;
  }
  bool outageProbe = false;
  if (e.Stopped() || !e.PassOutageGate(outageProbe)) {
    feed.GiveBack({unit});
    return false;
  }
  bool probe = false;
  std::uint64_t epoch = 0;
  if (e.Stopped() || !e.PassBlockGate(probe, epoch)) {
    if (outageProbe) e.outage.ReturnProbe();
    feed.GiveBack({unit});
    return false;
  }
  if (outageProbe && probe && lastGood) {
    // The block's probe goes first; the outage's waits for the next fetch.
    e.outage.ReturnProbe();
    outageProbe = false;
  }
  if (probe && lastGood) {
    // The probe is a page known to hold data, so a company without contact
    // data (or whose page always fails) cannot keep the search paused. The
    // entry goes back (with those claimed after it) and is claimed again,
    // after any the verdict gives back.
    feed.GiveBack({unit});
    Check(probe, epoch);
    return true;
  }
  if (!retry && feed.FetchedBefore(unit)) {
    // Fetched just before: once its outcome is written, the store's claim
    // passes this entry over as already harvested (or, when that page
    // failed, gives it to be fetched as any other).
    if (probe) e.blocks.ReturnProbe();
    if (outageProbe) e.outage.ReturnProbe();
    writer.Flush();
    feed.GiveBack({unit});
    return true;
  }
  e.gate->Before(PageKind::Contact);
  if (e.PauseBegun(probe)) {
    feed.GiveBack({unit});
    if (outageProbe) e.outage.ReturnProbe();
    return true;
  }
  std::chrono::milliseconds latency{0};
  const ContactRead read = Timed(unit.entry, latency);
  if (read.aborted()) {
    // Stopped in the middle: fetched again on resume, not a failure.
    if (probe) e.blocks.ReturnProbe();
    if (outageProbe) e.outage.ReturnProbe();
    feed.GiveBack({unit});
    return true;
  }
  if (DirectoryAway(unit, read, probe, outageProbe)) {
    // The page goes back (with those claimed after it), to be fetched once
    // the directory is back.
    if (probe) e.blocks.ReturnProbe();
    feed.GiveBack({unit});
    return true;
  }
  Deliver(unit, read, epoch, latency);
  return true;
}

bool CSearchEngine::HarvestRun::DirectoryAway(const EntryUnit& unit, const ContactRead& read, bool probe,
                                              bool outageProbe) {
  if (!MayBeAway(read.fetchResult, false)) {
    e.OutageAnswered();
    return false;
  }
  return e.SortFailure(read.fetchResult, outageProbe, [&] { return CheckContact(unit.entry, probe); }) ==
         Away::Directory;
}

void CSearchEngine::HarvestRun::Deliver(const EntryUnit& unit, const ContactRead& read, std::uint64_t epoch,
                                        std::chrono::milliseconds latency) {
  if (read.Good()) lastGood = unit.entry;
  feed.Hold(unit);
  const ContactVerdict v = hold.OnContactPage(
      {HeldContact{read.entry, unit.id, read.fetchResult, read.record, read.labels, unit.failedBefore}, read.info,
       epoch, true});
  Settle(v);
  e.gate->After({PageKind::Contact, read.fetchResult, read.info, read.Good(), false, latency});
  if (v.check) CheckRun();
}

void CSearchEngine::HarvestRun::CheckRun() {
  // A contact page that gave data, else a result page that read well, else
  // (a job resumed with only contact pages left) page 1 of its first
  // search, which shows a page count when the directory serves it.
  bool good = false;
  FetchInfo info;
  // A block declared meanwhile (by the crawler) gives the run back.
  const auto pauseBegun = [this] {
    if (!e.PauseBegun(false)) return false;
    Settle(hold.OnCheck(false, FetchInfo{}));
    return true;
  };
  if (lastGood) {
    e.gate->Before(PageKind::Contact);
    if (pauseBegun()) return;
    std::chrono::milliseconds latency{0};
    const ContactRead read = Timed(*lastGood, latency);
    if (!read.aborted()) e.gate->After({PageKind::Contact, read.fetchResult, read.info, read.Good(), false, latency});
    good = read.Good();
    info = read.info;
  } else {
    e.gate->Before(PageKind::Summary);
    if (pauseBegun()) return;
    std::string url = e.KnownGoodResult();
    if (url.empty()) url = ResultPageUrl(e.settings.searchBase, e.request, 1);
    const FetchedPage page = FetchResultPage(e.pages, url);
    if (page.fetchResult != kFetchAborted)
      e.gate->After({PageKind::Summary, page.fetchResult, page.info, false, false, std::chrono::milliseconds(0)});
    std::int32_t n = 0;
    good = page.ok() && ReadPageCountFromText(page.Text(), n) == 1;
    info = page.info;
  }
  if (e.Stopped()) return;  // the run is given back with the stop
  Settle(hold.OnCheck(good, info));
}

bool CSearchEngine::HarvestRun::Dry(ClaimState state, std::uint64_t generation) {
  // Nothing free and every search walked: no page can come to break a held
  // run (shorter than a block's), so its pages are what they look like,
  // companies without contact data or failed pages.
  bool ended;
  {
    std::lock_guard<std::mutex> lock(e.queueLock);
    ended = e.crawlEnded;
  }
  if (ended && hold.Held() > 0) {
    if (!lastGood || !hold.HeldLooksRefused()) {
      // Failed pages and companies without contact data are what they look
      // like; a page that looks refused gets its second chance.
      Settle(hold.ReleaseHeld());
      return true;
    }
    // A page that looks refused: one fetch of a page known to hold data
    // tells. Good, the run is released (with the second chance); else it
    // joins the run (eight make a block, and the run goes back).
    bool probe = false;
    std::uint64_t epoch = 0;
    if (!e.PassBlockGate(probe, epoch)) return false;
    Check(probe, epoch);
    return true;
  }
  // Pages waiting for another try: the next one is waited for (the
  // entries stay claimed, so the job cannot be Done meanwhile).
  if (const std::optional<RetryBook::TimePoint> due = retries.NextDue()) {
    SleepSlice(e.env, std::min(*due, e.env.Now() + e.settings.claimPoll), e.Waits());
    return !e.Stopped();
  }
  // Nothing free. Done: the job is finished, wait for the stop. Wait while
  // the crawl goes on: wait for its next page. Wait after the crawl ended:
  // another owner holds entries (renewed, or until its lease runs out or its
  // process is found gone); ask again shortly. Only Done makes the harvester
  // idle: a job is never ended while another harvester's claim may still
  // come back to the queue.
  bool waitForEvent = false;
  {
    std::lock_guard<std::mutex> lock(e.queueLock);
    if (e.stopped) return false;
    if (generation != e.crawlGeneration) return true;  // a page came meanwhile
    e.harvesterWaiting = state == ClaimState::Done;
    if (state == ClaimState::Done || !e.crawlEnded) {
      e.entriesEvent.Reset();
      waitForEvent = true;
    }
  }
  if (e.listener) e.listener->OnHarvesterIdle();
  if (waitForEvent) {
    // Woken by this engine's crawler; after claimPoll it asks again anyway,
    // as another harvester's crawler may have queued entries.
    if (e.entriesEvent.WaitFor(e.settings.claimPoll)) e.gate->Woken();
  } else {
    e.env.Sleep(e.settings.claimPoll);
  }
  return true;
}

void CSearchEngine::HarvestRun::Run() {
  // Without a thread of its own the writer writes each outcome at once.
  writer.Start(e.env);
  for (;;) {
    if (e.Stopped()) break;
    e.WaitWhilePaused();
    if (e.Stopped()) break;
    e.RenewIfDue();

    std::uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(e.queueLock);
      generation = e.crawlGeneration;
    }
    // A page whose next try is due goes before the entries queued.
    if (const std::optional<EntryUnit> due = retries.TakeDue(e.env.Now())) {
      if (!Fetch(*due, true)) break;
      continue;
    }
    const EntryFeed::Next next = feed.Take();
    if (next.got == EntryFeed::Got::Failed) {
      e.env.Sleep(e.settings.claimPoll);
      continue;
    }
    if (next.got == EntryFeed::Got::Nothing) {
      if (!Dry(next.state, generation)) break;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(e.queueLock);
      e.harvesterWaiting = false;
    }
    if (!Fetch(next.unit)) break;
  }
  // What was fetched is written; what was claimed ahead, and a run still
  // held, are fetched again next time.
  std::vector<EntryUnit> held;
  for (const HeldContact& h : hold.TakeHeld())
    if (h.tag != 0) held.push_back(feed.TakeHeld(h.tag));
  // So are the pages waiting for another try.
  for (EntryUnit& u : retries.TakeAll()) held.push_back(std::move(u));
  feed.GiveBack(std::move(held));
  writer.Finish();
}

void CSearchEngine::HarvestDetails() {
  HarvestRun run(*this);
  run.Run();
}

// The store's answer for each outcome, on the writer's thread: a record is
// reported with it (shown and counted whether the store took it or not), a
// failed page as failed.
void CSearchEngine::Reported(const EntryStep& step, const Result<EntryStored>& stored) {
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
    // Nothing written: counted as refused, and the entry goes back to the
    // queue so that a resume fetches it again. A store that cannot take it
    // back either leaves it claimed by this owner: a stop gives it back
    // (ReleaseOwner), a killed process's lease runs out.
    result = {false, stored.status.reason};
    (void)jobs.ReleaseEntry(step.unit, owner);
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
}

}  // namespace nalvex
