#include "engine/fetch_door.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/fetch_read.h"
#include "scrape/markup.h"
#include "scrape/parsers.h"

namespace nalvex {

namespace {

bool ResultKind(PageKind kind) { return kind != PageKind::Contact; }

}  // namespace

bool MayBeAway(int fetchResult, PageKind kind) {
  // A result page is one the directory always serves: its front answering
  // in trouble is as telling as no answer.
  const FetchOutcome o = OutcomeOf(fetchResult);
  return o.NoAnswer() || (ResultKind(kind) && o.ServerInTrouble());
}

std::string OriginOf(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string origin(url.substr(0, url.find_first_of("/?#", colon + 3)));
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* implied : {"http://", "https://"}) {
    const std::string port = std::string(implied) == "http://" ? ":80" : ":443";
    if (origin.starts_with(implied) && origin.ends_with(port)) origin.resize(origin.size() - port.size());
  }
  return origin;
}

bool StopContext::PauseFor(std::chrono::milliseconds d) const {
  const auto until = env->Now() + d;
  const GateWaits waits = Waits();
  while (env->Now() < until) {
    if (Stopped()) return false;
    SleepSlice(*env, until, waits);
  }
  return !Stopped();
}

std::string_view Fetched::Text() const { return TextUpToNul(body); }

FetchDoor::FetchDoor(const Settings& s, PageSource& p, BlockDetector& b, OutageWatch& o, PageGate& g,
                     Pacer& pc, StopContext st)
    : settings(s),
      pages(p),
      blocks(b),
      outage(o),
      gate(g),
      pace(pc),
      stop(std::move(st)),
      ownBase(OriginOf(s.searchBase)),
      ownCompany(OriginOf("http://" + s.companyHost)) {}

void FetchDoor::Reset() {
  std::lock_guard<std::mutex> guard(knownLock);
  knownResult.clear();
  knownContact.reset();
  resultRunChecked = contactRunChecked = false;
}

bool FetchDoor::OwnPage(std::string_view url) const {
  const std::string origin = OriginOf(url);
  return !origin.empty() && (origin == ownBase || origin == ownCompany);
}

bool FetchDoor::WaitAtGate(const std::function<Gate()>& ask, Gate& passed) {
  const GateWaits waits = stop.Waits();
  for (;;) {
    if (stop.Stopped()) return false;
    passed = ask();
    if (passed.kind != Gate::Wait) return true;
    // Slices of at most a second: a Stop or a Resume (which ends the pause)
    // is seen promptly, and the claims held meanwhile keep their leases.
    SleepSlice(*stop.env, passed.until, waits);
  }
}

bool FetchDoor::Enter(FetchTurn& turn) {
  turn = FetchTurn{};
  // An outage is waited out before anything else; its probe is a page known
  // to hold data, so no page of a company (or of another host) can keep the
  // search waiting, and the wait always asks.
  for (;;) {
    Gate g;
    if (!WaitAtGate([this] { return outage.Before(); }, g)) return false;
    if (g.kind != Gate::Probe) break;
    const GoodCheck probed = ProbeOutage();
    if (probed == GoodCheck::None) {
      turn.outageProbe = true;  // this turn's own fetch tells
      break;
    }
    if (probed == GoodCheck::Good) break;
    if (probed == GoodCheck::Aborted) {
      // A block's pause under way (or a stop): the block gate waits first;
      // the probe is asked for again after it.
      outage.ReturnProbe();
      if (stop.Stopped()) return false;
      break;
    }
  }
  Gate g;
  if (!WaitAtGate([this] { return blocks.Before(); }, g)) {
    Leave(turn);
    return false;
  }
  turn.blockProbe = g.kind == Gate::Probe;
  turn.epoch = g.epoch;
  if (stop.Stopped()) {
    Leave(turn);
    return false;
  }
  return true;
}

void FetchDoor::Leave(FetchTurn& turn) {
  if (turn.blockProbe) blocks.ReturnProbe();
  if (turn.outageProbe) outage.ReturnProbe();
  turn.blockProbe = turn.outageProbe = false;
}

Fetched FetchDoor::FetchAsIs(const FetchTurn& turn, PageKind kind, const std::string& url) {
  Fetched f;
  gate.Before(kind);
  if (PauseBegun(turn) || stop.Stopped()) {
    f.outcome = OutcomeOf(kFetchAborted);
    return f;
  }
  const auto start = stop.env->Now();
  f.outcome = OutcomeOf(pages.FetchPageInfo(url, f.body, f.info));
  f.latency = std::chrono::duration_cast<std::chrono::milliseconds>(stop.env->Now() - start);
  return f;
}

Fetched FetchDoor::Fetch(FetchTurn& turn, PageKind kind, const std::string& url, Tries tries) {
  Fetched f = FetchAsIs(turn, kind, url);
  if (f.outcome.aborted()) return f;
  const bool own = OwnPage(url);
  // The page's own outcome, which says nothing about the directory: a
  // probe handed over goes back for a page that tells.
  auto itsOwn = [&] {
    if (turn.outageProbe) outage.ReturnProbe();
    turn.outageProbe = false;
    return f;
  };
  if (!MayBeAway(f.outcome.result, kind)) {
    // The directory answered (or, as the outage's probe, the network did).
    if (!own && !turn.outageProbe) return f;
    Answered();
    turn.outageProbe = false;
    return f;
  }
  // A pause under way: the page began before it, or the other worker's
  // probe is out.
  if (outage.Down() && !turn.outageProbe) {
    f.away = true;
    return f;
  }
  // An answer (a 5xx) from a directory already found answering in this run
  // of failures, or from a page that failed so before: the page's own.
  if (f.outcome.answered() && (tries == Tries::Again || RunChecked(kind))) return itsOwn();
  Fetched checked;
  switch (Check(turn, kind, url, &checked)) {
    case GoodCheck::Aborted:
      if (turn.outageProbe) outage.ReturnProbe();
      turn.outageProbe = false;
      f.away = true;
      return f;
    case GoodCheck::None:
      // Nothing to compare with: an answer is the page's own, and so is
      // another host's silence; the directory's own silence says it is
      // away.
      if (f.outcome.answered() || !own) return itsOwn();
      break;
    case GoodCheck::Good:
      Answered();
      return itsOwn();
    case GoodCheck::Failed:
      // The check came, though not as it did before: the directory is
      // there, and the page's failure its own.
      if (!MayBeAway(checked.outcome.result, PageKind::Summary)) {
        Answered();
        return itsOwn();
      }
      break;
  }
  Lost(turn, f.outcome.result);
  f.away = true;
  return f;
}

GoodCheck FetchDoor::FetchKnownGood(const FetchTurn& turn, PageKind kind, const std::string& url,
                                    const std::optional<ListingEntry>& entry, Fetched* checked) {
  Fetched f = FetchAsIs(turn, kind, url);
  if (f.outcome.aborted()) return GoodCheck::Aborted;
  bool good = false;
  if (ResultKind(kind)) {
    // A result page shows its page count; a listing page may show only
    // its companies.
    std::int32_t n = 0;
    std::vector<ListingEntry> entries;
    good = f.ok() && (ReadPageCountFromText(f.Text(), n) == 1 ||
                      (ParseListingText(f.Text(), settings.companyHost, entries), !entries.empty()));
  } else {
    ContactRecord record;
    ListingEntry e = *entry;
    good = f.ok() && ParseContactPage(e, f.body, record, nullptr) == 1 && !IsEmptyRecord(record);
  }
  gate.After({kind, f.outcome.result, f.info, good, false, f.latency});
  if (checked) *checked = std::move(f);
  return good ? GoodCheck::Good : GoodCheck::Failed;
}

GoodCheck FetchDoor::Check(const FetchTurn& turn, PageKind kind, const std::string& failedUrl,
                           Fetched* checked) {
  std::string result;
  std::optional<ListingEntry> contact;
  {
    std::lock_guard<std::mutex> guard(knownLock);
    result = knownResult;
    contact = knownContact;
  }
  if (result == failedUrl) result.clear();
  if (contact && contact->contactUrl == failedUrl) contact.reset();
  // The page of the failing worker's own kind first: it was read well the
  // way this one was to be.
  const bool useResult = !result.empty() && (ResultKind(kind) || !contact);
  GoodCheck c = GoodCheck::None;
  if (useResult)
    c = FetchKnownGood(turn, PageKind::Summary, result, std::nullopt, checked);
  else if (contact)
    c = FetchKnownGood(turn, PageKind::Contact, contact->contactUrl, contact, checked);
  if (c == GoodCheck::Good) {
    std::lock_guard<std::mutex> guard(knownLock);
    (ResultKind(kind) ? resultRunChecked : contactRunChecked) = true;
  }
  return c;
}

bool FetchDoor::RunChecked(PageKind kind) {
  std::lock_guard<std::mutex> guard(knownLock);
  return ResultKind(kind) ? resultRunChecked : contactRunChecked;
}

GoodCheck FetchDoor::ProbeOutage() {
  std::string result;
  std::optional<ListingEntry> contact;
  {
    std::lock_guard<std::mutex> guard(knownLock);
    result = knownResult;
    contact = knownContact;
  }
  if (result.empty() && !contact) return GoodCheck::None;
  if (blocks.Blocked()) return GoodCheck::Aborted;  // the block's pause first
  FetchTurn probe;
  probe.outageProbe = true;
  Fetched f;
  const GoodCheck c = !result.empty() ? FetchKnownGood(probe, PageKind::Summary, result, std::nullopt, &f)
                                      : FetchKnownGood(probe, PageKind::Contact, contact->contactUrl, contact, &f);
  // Any answer but one that says the directory is away ends the outage.
  if (c == GoodCheck::Good || (c == GoodCheck::Failed && !MayBeAway(f.outcome.result, PageKind::Summary))) {
    Answered();
    return GoodCheck::Good;
  }
  if (c == GoodCheck::Failed) Lost(probe, f.outcome.result);
  return c;
}

void FetchDoor::ResultReadWell(const std::string& url) {
  std::lock_guard<std::mutex> guard(knownLock);
  knownResult = url;
  resultRunChecked = false;
}

void FetchDoor::ContactReadWell(const ListingEntry& entry) {
  std::lock_guard<std::mutex> guard(knownLock);
  knownContact = entry;
  contactRunChecked = false;
}

std::string FetchDoor::KnownGoodResult() {
  std::lock_guard<std::mutex> guard(knownLock);
  return knownResult;
}

std::optional<ListingEntry> FetchDoor::KnownGoodContact() {
  std::lock_guard<std::mutex> guard(knownLock);
  return knownContact;
}

void FetchDoor::Answered() {
  std::lock_guard<std::mutex> guard(tellLock);
  if (outage.Answered() && listener) listener->OnDirectoryBack();
}

void FetchDoor::Lost(FetchTurn& turn, int fetchResult) {
  {
    std::lock_guard<std::mutex> guard(tellLock);
    const std::optional<OutageNotice> notice = outage.Lost(fetchResult, turn.outageProbe);
    if (notice && listener)
      listener->OnDirectoryLost(notice->fetchResult,
                                WallTimeOf(notice->until, stop.env->Now(), std::chrono::system_clock::now()));
  }
  turn.outageProbe = false;
}

void FetchDoor::TellBlock(const std::optional<BlockNotice>& block, bool resumed, int refused) {
  if (block) {
    pace.OnBlock(*block, refused);
    if (savePace) savePace();
  }
  if (resumed) pace.OnResumed();
  if (listener == nullptr) return;
  if (block)
    listener->OnBlocked(*block, WallTimeOf(block->until, stop.env->Now(), std::chrono::system_clock::now()));
  if (resumed) listener->OnBlockResumed();
}

}  // namespace nalvex
