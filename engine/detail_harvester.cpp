#include "engine/detail_harvester.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "engine/page_gate.h"
#include "scrape/parsers.h"

namespace nalvex {

namespace {
int Batch(const Settings& s) { return std::max(s.harvestBatch, 1); }
}  // namespace

DetailHarvester::DetailHarvester(HarvesterParts parts)
    : e(std::move(parts)),
      writer(
          e.jobs, e.owner,
          [this](const EntryStep& step, const Result<EntryStored>& stored) { e.link.Reported(step, stored); },
          static_cast<std::size_t>(Batch(e.settings)), e.settings.harvestLinger,
          static_cast<std::size_t>(std::max(e.settings.harvestInFlight, 1))),
      // Two batches' worth of claims at a time: one claim transaction for
      // every two written.
      feed(
          e.jobs, writer, e.owner, e.jobId, 2 * Batch(e.settings),
          [this](const EntryClaim& c) {
            // Entries of this crawl the harvester has taken (see CrawlerAhead).
            e.link.EntriesTaken((c.state == ClaimState::Claimed ? 1 : 0) + c.skippedDuplicate +
                                c.skippedKnown);
            if ((c.skippedDuplicate > 0 || c.skippedKnown > 0) && e.listener)
              e.listener->OnEntriesSkipped(c.skippedDuplicate, c.skippedKnown);
          },
          [this](const Status& status) { e.link.NoteStoreStatus(status); }),
      hold(e.blocks),
      retries(e.settings.retry) {}

void DetailHarvester::Settle(const ContactVerdict& v) {
  // The pages taken as refusals (the run given back) tell the pacer what
  // the directory allowed.
  e.door.TellBlock(v.block, v.resumed, std::max(static_cast<int>(v.refetch.size()), 1));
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
    if (!h.record) {
      // Failing again it is no news about the directory (see BlockDetector).
      EntryUnit again = unit;
      again.failedBefore = true;
      if (retries.Add(std::move(again), h.fetchResult, e.stop.env->Now())) continue;
    }
    // A failed page's retry count grows by the tries this run made of it.
    const int tries = retries.Tries(unit);
    writer.Add(EntryStep{std::move(unit), h.record, h.fetchResult, tries});
  }
}

ContactRead DetailHarvester::Plain(const FetchTurn& turn, const ListingEntry& entry, Fetched& fetched) {
  fetched = e.door.FetchAsIs(turn, PageKind::Contact, entry.contactUrl);
  return ReadContact(entry, fetched.result(), fetched.info, fetched.body);
}

void DetailHarvester::Check(FetchTurn& turn) {
  const std::optional<ListingEntry> good = LastGood();
  if (!good) return;
  Fetched fetched;
  const ContactRead read = Plain(turn, *good, fetched);
  if (read.aborted()) {
    // Asked again after the pause (or the stop).
    if (turn.blockProbe) e.blocks.ReturnProbe();
    turn.blockProbe = false;
    return;
  }
  turn.blockProbe = false;
  Settle(hold.OnContactPage({HeldContact{read.entry, 0, read.fetchResult, read.record, read.labels, false},
                             read.info, turn.epoch}));
  e.door.After(PageKind::Contact, fetched, read.Good());
}

bool DetailHarvester::Fetch(const EntryUnit& unit, Tries tries) {
  // The stop flag is looked at before every fetch; no fetch starts while
  // the writer is full or stuck in a store call; a block is waited out with
  // the entries claimed (their leases renewed).
  auto stopped = [this] { return e.link.Stopped(); };
  if (!writer.WaitForRoom(stopped)) {
    feed.GiveBack({unit});
    return false;
  }
  if (feed.AfterFailedBatch({unit})) {
    e.stop.env->Sleep(e.settings.claimPoll);
    return true;
  }
  FetchTurn turn;
  if (e.link.Stopped() || !e.door.Enter(turn)) {
    feed.GiveBack({unit});
    return false;
  }
  if (turn.blockProbe && LastGood()) {
    // The probe is a page known to hold data, so a company without contact
    // data (or whose page always fails) cannot keep the search paused. The
    // entry goes back (with those claimed after it) and is claimed again,
    // after any the verdict gives back; the outage's probe, if any, waits
    // for the next fetch.
    FetchTurn outageProbe;
    outageProbe.outageProbe = turn.outageProbe;
    e.door.Leave(outageProbe);
    turn.outageProbe = false;
    feed.GiveBack({unit});
    Check(turn);
    return true;
  }
  if (tries == Tries::First && feed.FetchedBefore(unit)) {
    // Fetched just before: once its outcome is written, the store's claim
    // passes this entry over as already harvested (or, when that page
    // failed, gives it to be fetched as any other).
    e.door.Leave(turn);
    writer.Flush();
    feed.GiveBack({unit});
    return true;
  }
  const Fetched fetched = e.door.Fetch(turn, PageKind::Contact, unit.entry.contactUrl, tries);
  if (fetched.outcome.aborted() || fetched.away) {
    // Stopped in the middle, a block's pause begun, or the directory away:
    // fetched again later (on resume, after the pause, once the directory
    // is back), never a failure. The page goes back (with those claimed
    // after it).
    e.door.Leave(turn);
    feed.GiveBack({unit});
    return true;
  }
  Deliver(unit, ReadContact(unit.entry, fetched.result(), fetched.info, fetched.body), fetched, turn.epoch);
  return true;
}

void DetailHarvester::Deliver(const EntryUnit& unit, const ContactRead& read, const Fetched& fetched,
                              std::uint64_t epoch) {
  if (read.Good()) e.door.ContactReadWell(unit.entry);
  feed.Hold(unit);
  const ContactVerdict v = hold.OnContactPage(
      {HeldContact{read.entry, unit.id, read.fetchResult, read.record, read.labels, unit.failedBefore},
       read.info, epoch, true});
  Settle(v);
  e.door.After(PageKind::Contact, fetched, read.Good());
  if (v.check) CheckRun();
}

void DetailHarvester::CheckRun() {
  // A contact page that gave data, else a result page that read well, else
  // (a job resumed with only contact pages left) page 1 of its first
  // search, which shows a page count when the directory serves it.
  bool good = false;
  FetchInfo info;
  const FetchTurn turn;  // not a probe: a pause begun stops it
  Fetched fetched;
  if (const std::optional<ListingEntry> known = LastGood()) {
    const ContactRead read = Plain(turn, *known, fetched);
    good = read.Good();
  } else {
    std::string url = e.door.KnownGoodResult();
    if (url.empty()) url = ResultPageUrl(e.settings.searchBase, e.firstSearch, 1);
    fetched = e.door.FetchAsIs(turn, PageKind::Summary, url);
    std::int32_t n = 0;
    good = fetched.ok() && ReadPageCountFromText(fetched.Text(), n) == 1;
  }
  if (e.link.Stopped()) return;  // the run is given back with the stop
  if (fetched.outcome.aborted()) {
    // A block declared meanwhile (by the crawler) gives the run back.
    Settle(hold.OnCheck(false, FetchInfo{}));
    return;
  }
  info = fetched.info;
  e.door.After(LastGood() ? PageKind::Contact : PageKind::Summary, fetched, good);
  Settle(hold.OnCheck(good, info));
}

bool DetailHarvester::Dry(ClaimState state, std::uint64_t generation) {
  // Nothing free and every search walked: no page can come to break a held
  // run (shorter than a block's), so its pages are what they look like,
  // companies without contact data or failed pages.
  if (e.link.CrawlIsOver() && hold.Held() > 0) {
    if (!LastGood() || !hold.HeldLooksRefused()) {
      // Failed pages and companies without contact data are what they look
      // like; a page that looks refused gets its second chance.
      Settle(hold.ReleaseHeld());
      return true;
    }
    // A page that looks refused: one fetch of a page known to hold data
    // tells. Good, the run is released (with the second chance); else it
    // joins the run (eight make a block, and the run goes back).
    FetchTurn turn;
    if (!e.door.Enter(turn)) return false;
    Check(turn);
    e.door.Leave(turn);  // an outage's probe not taken
    return true;
  }
  // Pages waiting for another try: the next one is waited for (the
  // entries stay claimed, so the job cannot be Done meanwhile).
  if (const std::optional<RetryBook::TimePoint> due = retries.NextDue()) {
    SleepSlice(*e.stop.env, std::min(*due, e.stop.env->Now() + e.settings.claimPoll), e.stop.Waits());
    return !e.link.Stopped();
  }
  // Nothing free. Done: the job is finished, wait for the stop. Wait while
  // the crawl goes on: wait for its next page. Wait after the crawl ended:
  // another owner holds entries (renewed, or until its lease runs out or its
  // process is found gone); ask again shortly. Only Done makes the harvester
  // idle: a job is never ended while another harvester's claim may still
  // come back to the queue.
  return e.link.Idle(state, generation);
}

void DetailHarvester::Run() {
  // Without a thread of its own the writer writes each outcome at once.
  writer.Start(*e.stop.env);
  for (;;) {
    if (e.link.Stopped()) break;
    e.link.WaitWhilePaused();
    if (e.link.Stopped()) break;
    e.link.RenewIfDue();

    const std::uint64_t generation = e.link.CrawlGeneration();
    // A page whose next try is due goes before the entries queued.
    if (const std::optional<EntryUnit> due = retries.TakeDue(e.stop.env->Now())) {
      if (!Fetch(*due, Tries::Again)) break;
      continue;
    }
    const EntryFeed::Next next = feed.Take();
    if (next.got == EntryFeed::Got::Failed) {
      e.stop.env->Sleep(e.settings.claimPoll);
      continue;
    }
    if (next.got == EntryFeed::Got::Nothing) {
      if (!Dry(next.state, generation)) break;
      continue;
    }
    e.link.Working();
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

}  // namespace nalvex
