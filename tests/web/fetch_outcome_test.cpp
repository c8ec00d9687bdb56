// What a fetch came to (FetchKind), decided once: the kinds of the results
// the client gives, the resume rule and its SQL, which must say the same
// for every result, and a scheme the client does not fetch failing at once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "tools/sample_directory.h"
#include "web/fetch_outcome.h"
#include "web/web_access.h"

namespace nalvex {
namespace {

TEST(FetchKind, EachResultHasTheKindItsReadersActOn) {
  const struct Case {
    int result;
    FetchKind kind;
    int status;  // FetchOutcome::status
  } cases[] = {
      {kFetchOk, FetchKind::Read, 200},
      {kFetchAborted, FetchKind::Aborted, 0},
      {404, FetchKind::Gone, 404},
      {410, FetchKind::Gone, 410},
      {403, FetchKind::Gone, 403},
      {302, FetchKind::Gone, 302},
      {429, FetchKind::Refused, 429},
      {503, FetchKind::Refused, 503},
      {500, FetchKind::MayPass, 500},
      {502, FetchKind::MayPass, 502},
      {599, FetchKind::MayPass, 599},
      {408, FetchKind::MayPass, 408},
      {DUZI::kStatusUnreadable, FetchKind::MayPass, 0},
      {DUZI::kNoHandle, FetchKind::MayPass, 0},
      {0, FetchKind::MayPass, 0},
      {DUZI::kTransportErrorBase + 6, FetchKind::MayPass, 0},   // a name that did not resolve
      {DUZI::kTransportErrorBase + 7, FetchKind::MayPass, 0},   // refused
      {DUZI::kTransportErrorBase + 28, FetchKind::MayPass, 0},  // timed out
      {DUZI::kTransportErrorBase + 56, FetchKind::MayPass, 0},  // reset
      {DUZI::kTransportErrorBase + 1, FetchKind::Unreadable, 0},
      {DUZI::kTransportErrorBase + 3, FetchKind::Unreadable, 0},
      {DUZI::kUnaskedEncoding, FetchKind::Unreadable, 0},
      {DUZI::kPageTooLarge, FetchKind::TooLarge, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    const FetchOutcome o = OutcomeOf(c.result);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.result, c.result) << "the result is kept for messages";
    EXPECT_EQ(o.status(), c.status);
    EXPECT_EQ(o.failed(), c.kind != FetchKind::Read && c.kind != FetchKind::Aborted);
  }
  // No server answered at all, or one answered in trouble: what may say
  // that a directory is away.
  for (int r : {12006, 12007, 12028, 12056}) EXPECT_TRUE(OutcomeOf(r).NoAnswer()) << r;
  for (int r : {12001, 12003, 12061, 12063, 500, -21, -20, 404, 1, -22})
    EXPECT_FALSE(OutcomeOf(r).NoAnswer()) << r;
  for (int r : {500, 502, 599, -21}) EXPECT_TRUE(OutcomeOf(r).ServerInTrouble()) << r;
  for (int r : {503, 429, 404, 408, 12007, 1}) EXPECT_FALSE(OutcomeOf(r).ServerInTrouble()) << r;
}

// The SQL the stores filter a resume with is made from the same table as
// the predicate: evaluated by SQLite, it agrees with it on every result the
// client can give and around every edge of the table, and takes NULL (an
// unknown reason) as one to try again.
TEST(FetchKind, TheResumeFilterSqlSaysWhatThePredicateSays) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const std::string sql =
      "SELECT " + FetchRetriedOnResumeSql("fetch_result") + " FROM (SELECT ? AS fetch_result)";
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  auto sqlSays = [&](const int* result) {
    sqlite3_reset(st);
    if (result)
      sqlite3_bind_int(st, 1, *result);
    else
      sqlite3_bind_null(st, 1);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    return sqlite3_column_int(st, 0) != 0;
  };
  int disagreements = 0;
  for (int r = -40; r <= 13100; ++r) {
    if (sqlSays(&r) != FetchRetriedOnResume(r)) {
      ADD_FAILURE() << "the SQL and the predicate disagree on " << r;
      if (++disagreements > 5) break;
    }
  }
  EXPECT_TRUE(sqlSays(nullptr)) << "an unknown reason is tried again";
  for (int r : {500, 429, 503, 12007, 0, -21}) EXPECT_TRUE(FetchRetriedOnResume(r)) << r;
  for (int r : {1, 404, 410, 12001, 12061, 12063, -22}) EXPECT_FALSE(FetchRetriedOnResume(r)) << r;
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A link of a scheme the client does not fetch fails at once with 12001
// and sends nothing anywhere; http keeps its way, and so does a link
// without a scheme (fetched as http).
TEST(FetchKind, ASchemeTheClientDoesNotFetchFailsAtOnceWithoutARequest) {
  sample::SampleDirectory directory;
  ASSERT_TRUE(directory.Start());
  DUZI::CWebAccess web("", 1, DUZI::kAccessDirect);
  const std::string hostPort = directory.BaseUrl().substr(std::string("http://").size());
  for (const std::string url :
       {std::string("file:///etc/hostname"), std::string("FILE:/etc/hostname"), "ftp://" + hostPort + "/echo",
        "gopher://" + hostPort + "/echo", std::string("javascript:void(0)")}) {
    SCOPED_TRACE(url);
    std::string page = "unchanged";
    EXPECT_EQ(web.FetchPage(url, page), DUZI::kTransportErrorBase + 1);
    EXPECT_EQ(KindOfFetch(DUZI::kTransportErrorBase + 1), FetchKind::Unreadable);
    EXPECT_EQ(page, "unchanged");
  }
  EXPECT_EQ(directory.GetCounters().requests, 0u) << "no request for any of them";
  for (const std::string url : {directory.BaseUrl() + "/echo", hostPort + "/echo"}) {
    std::string page;
    EXPECT_EQ(web.FetchPage(url, page), kFetchOk) << url;
  }
  EXPECT_EQ(directory.GetCounters().requests, 2u);
  for (const char* url : {"localhost:8080/x", "127.0.0.1:1/x", "http://a/b", "HTTPS://a/", "a/b:c"})
    EXPECT_FALSE(DUZI::NamesAnotherScheme(url)) << url;
}

}  // namespace
}  // namespace nalvex
