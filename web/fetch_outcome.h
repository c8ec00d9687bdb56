// What a fetch came to, decided once, here, from the fetch's result (see
// web/web_access.h for the results and web/page_source.h for kFetchOk and
// kFetchAborted).
//
// Every reader of a fetch's failure reads this: the engine's retries, its
// outage and block watch, the store's choice of what a resume tries again
// (FetchRetriedOnResume and, for its SQL, FetchRetriedOnResumeSql, both made
// from the one table in fetch_outcome.cpp) and the summaries that name a
// failure's reason.
//
// Pure functions of their arguments: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nalvex {

enum class FetchKind {
  Read,        // status 200 and the whole body read (kFetchOk)
  Gone,        // 404, 410 and any other status not named below: the page is
               // not there to be had, and asking again will not change that
  MayPass,     // no answer, or one that may change: a time-out, a refused,
               // reset or lost connection, a host that did not resolve, a
               // 5xx but 503, a 408, a status that could not be read, no
               // request handle, and an unknown reason (0)
  Refused,     // the directory pushing back: 429 and 503 (the block detector
               // may take other answers as refusals by their content)
  TooLarge,    // a body past the fetch's size limit
  Unreadable,  // an answer that cannot be read as a page and never will: a
               // content encoding nobody asked for, a scheme we do not
               // fetch, a URL that cannot be parsed
  Aborted,     // cut short by Stop (kFetchAborted): nothing about the page
};

// One fetch's outcome: its kind and the result it was decided from (an HTTP
// status, a transport error, kFetchOk...), kept for messages and the store.
struct FetchOutcome {
  FetchKind kind = FetchKind::Read;
  int result = 1;

  bool read() const { return kind == FetchKind::Read; }
  bool aborted() const { return kind == FetchKind::Aborted; }
  bool failed() const { return kind != FetchKind::Read && kind != FetchKind::Aborted; }
  // The HTTP status of an answer (100..999), 0 when there was none (a
  // transport failure, an abort) and 200 for a page read.
  int status() const;
  // The answer came from a server (any status), as against no answer at all.
  bool answered() const { return status() != 0; }
  // A failure that may pass in which no server answered at all: a refused,
  // reset or lost connection, a time-out, a name that did not resolve. Not a
  // scheme we do not fetch, a bad URL or a page too large.
  bool NoAnswer() const;
  // A failure that may pass of a server that answered in trouble: a 5xx
  // (not 503, a refusal) or an answer whose status could not be read.
  bool ServerInTrouble() const;
};

FetchKind KindOfFetch(int fetchResult);
inline FetchOutcome OutcomeOf(int fetchResult) { return {KindOfFetch(fetchResult), fetchResult}; }

// Whether a resume tries again a unit that failed with this result: MayPass
// and Refused, which an hour later may well read.
bool FetchRetriedOnResume(std::int32_t fetchResult);
// The same rule as an SQL condition (SQLite and PostgreSQL) on column: true
// where FetchRetriedOnResume is, and where column is NULL (an unknown reason).
std::string FetchRetriedOnResumeSql(std::string_view column);

// The reason of a failed fetch in a word or two (UTF-8), for summaries:
// "404", "超时", "无法连接", "不支持的协议"...
std::string FetchReasonText(int fetchResult);

}  // namespace nalvex
