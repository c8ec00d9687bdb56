// The sample directory's second state (epoch 2): its ground truth of changed,
// gone and new companies agrees with itself and with what the program's own
// parsers read from the pages served over HTTP; companies that stay keep
// their pages byte for byte; a running server switches state for the next
// request; everything follows the seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "core/search_request.h"
#include "scrape/parsers.h"
#include "store/record_columns.h"
#include "tests/scrape/print_records.h"
#include "tests/support/posix_only.h"
#include "tests/tools/http_client.h"
#include "tests/tools/server_pages.h"
#include "tools/sample_directory.h"

extern char** environ;

namespace nalvex::sample {
namespace {

using namespace nalvex::gbk_literals;
using testing::Post;
using testing::ServerPages;
using testing::TargetOf;

// The walk a harvest makes of one search: refinements from page 1, each
// one's pages, each company's contact page; entries with their records.
struct Walked {
  std::vector<ListingEntry> entries;
  std::vector<ContactRecord> records;
};

Walked Walk(SampleDirectory& dir, const SearchKey& key) {
  ServerPages web(dir);
  Walked w;
  const SearchRequest request{key.keyword, key.province, key.city};
  std::vector<std::string> refinements;
  ReadRefinements(web, ResultPageUrl(dir.BaseUrl(), request, 1), refinements);
  if (refinements.empty()) refinements.push_back("");
  for (const std::string& piece : refinements) {
    std::int32_t count = 0;
    EXPECT_EQ(ReadPageCount(web, ResultPageUrl(dir.BaseUrl(), request, 1, piece), count), 1);
    EXPECT_EQ(count, dir.ExpectedPageCount(key, piece));
    for (int n = 1; n <= count; ++n) {
      std::vector<ListingEntry> page;
      EXPECT_EQ(
          ParseListingPage(web, ResultPageUrl(dir.BaseUrl(), request, n, piece), dir.CompanyHost(), page), 1);
      for (ListingEntry& e : page) {
        w.entries.push_back(e);  // as listed (the contact reader cleans its texts)
        std::string body;
        ContactRecord r;
        EXPECT_EQ(web.FetchPage(e.contactUrl, body), kFetchOk) << e.contactUrl;
        EXPECT_EQ(ParseContactPage(e, body, r), 1) << e.contactUrl;
        w.records.push_back(r);
      }
    }
  }
  return w;
}

// A record's field by its column name (sex as "1" or "0").
std::string Field(const ContactRecord& r, std::string_view column) {
  std::vector<std::string> texts;
  ForEachRecordField(
      r, [&](const std::string& t) { texts.push_back(t); },
      [&](std::int32_t n) { texts.push_back(std::to_string(n)); });
  for (std::size_t i = 0; i < kRecordColumns.size(); ++i)
    if (kRecordColumns[i] == column) return texts[i];
  ADD_FAILURE() << "no column " << column;
  return {};
}

// A record as one line of text (its fields in the columns' order).
std::string Text(const ContactRecord& r) {
  std::string out;
  for (std::string_view c : kRecordColumns) out += Field(r, c) + "|";
  return out;
}

void SetField(ContactRecord& r, std::string_view column, const std::string& value) {
  std::size_t at = 0;
  ForEachRecordField(
      r,
      [&](std::string& t) {
        if (kRecordColumns[at++] == column) t = value;
      },
      [&](std::int32_t& n) {
        if (kRecordColumns[at++] == column) n = std::stoi(value);
      });
}

std::map<std::string, ContactRecord> ByUrl(const std::vector<ListingEntry>& entries,
                                           const std::vector<ContactRecord>& records) {
  EXPECT_EQ(entries.size(), records.size());
  std::map<std::string, ContactRecord> out;
  for (std::size_t i = 0; i < entries.size() && i < records.size(); ++i)
    EXPECT_TRUE(out.emplace(entries[i].contactUrl, records[i]).second)
        << "listed twice: " << entries[i].contactUrl;
  return out;
}

struct StateCase {
  const char* name;
  std::uint64_t seed;
  int companies;
  bool overlap;
  SearchKey key;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

const StateCase kCases[] = {
    {"keyword", 7, 300, false, {std::string("阀门"_gbk), "", ""}},
    {"province", 8, 250, false, {std::string("钢管"_gbk), std::string("江苏"_gbk), ""}},
    {"city", 9, 120, false, {std::string("水泵"_gbk), std::string("浙江"_gbk), std::string("宁波"_gbk)}},
    {"overlapping_province", 10, 260, true, {std::string("轴承"_gbk), std::string("广东"_gbk), ""}},
    {"few", 12, 7, false, {std::string("电缆"_gbk), "", ""}},
};

class SampleSecondState : public ::testing::TestWithParam<StateCase> {
 protected:
  Options MakeOptions() const {
    Options o;
    o.seed = GetParam().seed;
    o.companiesPerSearch = GetParam().companies;
    o.overlappingSearches = GetParam().overlap;
    return o;
  }
};

// Epoch 1's companies are exactly the changed, the gone and the unchanged
// ones; epoch 2 lists the unchanged, the changed (their new values) and the
// new ones, and nothing else.
TEST_P(SampleSecondState, GroundTruthAddsUp) {
  SampleDirectory dir(MakeOptions());
  ASSERT_TRUE(dir.Start());
  const SearchKey& key = GetParam().key;
  const std::vector<CompanyChange> changes = dir.ExpectedChanges(key);
  const std::vector<GoneCompany> gone = dir.ExpectedGone(key);
  const std::vector<ContactRecord> fresh = dir.ExpectedNew(key);
  ASSERT_EQ(dir.Epoch(), 1);
  const std::vector<ListingEntry> entries1 = dir.ExpectedEntries(key);
  const std::map<std::string, ContactRecord> first = ByUrl(entries1, dir.ExpectedRecords(key));
  dir.SetEpoch(2);
  ASSERT_EQ(dir.Epoch(), 2);
  const std::vector<ListingEntry> entries2 = dir.ExpectedEntries(key);
  const std::vector<ContactRecord> records2 = dir.ExpectedRecords(key);
  const std::map<std::string, ContactRecord> second = ByUrl(entries2, records2);
  // The truth of the change does not depend on the epoch in force.
  EXPECT_EQ(dir.ExpectedNew(key), fresh);
  EXPECT_EQ(dir.ExpectedGone(key).size(), gone.size());

  std::set<std::string> unchanged;
  for (const auto& [url, rec] : first) unchanged.insert(url);
  for (const CompanyChange& c : changes) {
    SCOPED_TRACE(c.contactUrl);
    ASSERT_EQ(unchanged.erase(c.contactUrl), 1u) << "a changed company of epoch 1, once";
    const ContactRecord& before = first.at(c.contactUrl);
    EXPECT_EQ(c.company, before.company);
    ASSERT_FALSE(c.fields.empty());
    ContactRecord after = before;
    for (const FieldChange& f : c.fields) {
      EXPECT_TRUE(f.field == "person" || f.field == "sex" || f.field == "job" || f.field == "tel" ||
                  f.field == "mobile")
          << f.field;
      EXPECT_NE(f.oldValue, f.newValue) << f.field;
      EXPECT_EQ(Field(before, f.field), f.oldValue) << f.field;
      SetField(after, f.field, f.newValue);
    }
    ASSERT_EQ(second.count(c.contactUrl), 1u) << "still listed";
    EXPECT_EQ(second.at(c.contactUrl), after);
  }
  for (const GoneCompany& g : gone) {
    SCOPED_TRACE(g.contactUrl);
    ASSERT_EQ(first.count(g.contactUrl), 1u);
    EXPECT_EQ(g.company, first.at(g.contactUrl).company);
    EXPECT_EQ(unchanged.erase(g.contactUrl), 1u) << "gone, and neither changed nor gone twice";
    EXPECT_EQ(second.count(g.contactUrl), 0u) << "no longer listed";
  }
  for (const std::string& url : unchanged) {
    ASSERT_EQ(second.count(url), 1u) << url;
    EXPECT_EQ(second.at(url), first.at(url)) << url;
  }
  // What epoch 2 lists beyond epoch 1's companies is exactly the new ones,
  // in its crawl order.
  std::vector<ContactRecord> extra;
  for (std::size_t i = 0; i < entries2.size(); ++i)
    if (first.count(entries2[i].contactUrl) == 0) extra.push_back(records2[i]);
  EXPECT_EQ(extra, fresh);
  EXPECT_EQ(second.size(), first.size() - gone.size() + fresh.size());
  // A job of the search twice holds it once.
  EXPECT_EQ(dir.ExpectedJobNew({key, key}), fresh);
  EXPECT_EQ(dir.ExpectedJobChanges({key, key}).size(), changes.size());
  EXPECT_EQ(dir.ExpectedJobGone({key, key}).size(), gone.size());
  if (GetParam().companies >= 100) {
    // Modest shares, each of them there.
    const double n = static_cast<double>(first.size());
    EXPECT_GT(changes.size(), 0u);
    EXPECT_LT(static_cast<double>(changes.size()), 2 * kChangeShare * n);
    EXPECT_GT(gone.size(), 0u);
    EXPECT_LT(static_cast<double>(gone.size()), 2.5 * kLeaveShare * n);
    EXPECT_GT(fresh.size(), 0u);
    EXPECT_LT(static_cast<double>(fresh.size()), 2 * kNewShare * n);
  }
}

// What the server answers in epoch 2, read by the program's parsers, is the
// truth: the walk stores ExpectedRecords, a changed company's page gives its
// new values, a gone company's URL answers as said, a new company's URL is
// unknown in epoch 1, and the pages of companies that stay do not change.
TEST_P(SampleSecondState, ServedPagesAreTheTruth) {
  SampleDirectory dir(MakeOptions());
  ASSERT_TRUE(dir.Start());
  const SearchKey& key = GetParam().key;
  ServerPages web(dir);
  const Walked before = Walk(dir, key);
  EXPECT_EQ(before.entries, dir.ExpectedEntries(key));
  EXPECT_EQ(before.records, dir.ExpectedRecords(key));

  // The running server, the same address: the next request is epoch 2's.
  const int port = dir.Port();
  dir.SetEpoch(2);
  const Walked after = Walk(dir, key);
  EXPECT_EQ(dir.Port(), port);
  EXPECT_EQ(after.entries, dir.ExpectedEntries(key));
  ASSERT_EQ(after.records.size(), dir.ExpectedRecords(key).size());
  EXPECT_EQ(after.records, dir.ExpectedRecords(key));

  std::map<std::string, ListingEntry> listed;
  for (const ListingEntry& e : before.entries) listed[e.contactUrl] = e;
  for (const CompanyChange& c : dir.ExpectedChanges(key)) {
    SCOPED_TRACE(c.contactUrl);
    std::string body;
    ASSERT_EQ(web.FetchPage(c.contactUrl, body), kFetchOk);
    ContactRecord r;
    ASSERT_EQ(ParseContactPage(listed.at(c.contactUrl), body, r), 1);
    for (const FieldChange& f : c.fields) EXPECT_EQ(Field(r, f.field), f.newValue) << f.field;
  }
  int notFound = 0, noData = 0;
  for (const GoneCompany& g : dir.ExpectedGone(key)) {
    SCOPED_TRACE(g.contactUrl);
    const testing::Reply reply = Post(port, TargetOf(g.contactUrl));
    if (g.kind == GoneCompany::NotFound) {
      ++notFound;
      EXPECT_EQ(reply.status, 404);
      continue;
    }
    ++noData;
    ASSERT_EQ(reply.status, 200);
    ContactRecord r;
    ASSERT_EQ(ParseContactPage(listed.at(g.contactUrl), reply.body, r), 1);
    EXPECT_TRUE(r.person.empty() && r.job.empty() && r.tel.empty() && r.mobile.empty() && r.fax.empty() &&
                r.address.empty())
        << gbk::GbkToUtf8(Text(r));
    EXPECT_EQ(r.company, g.company);
  }
  if (GetParam().companies >= 100) {
    EXPECT_GT(notFound, 0);
    EXPECT_GT(noData, 0);
  }

  // Pages of companies that stay, in both epochs, byte for byte; new ones
  // are unknown in epoch 1.
  std::set<std::string> moved;
  for (const CompanyChange& c : dir.ExpectedChanges(key)) moved.insert(c.contactUrl);
  for (const GoneCompany& g : dir.ExpectedGone(key)) moved.insert(g.contactUrl);
  std::vector<std::string> staying, fresh;
  for (const ListingEntry& e : after.entries)
    (listed.count(e.contactUrl) ? staying : fresh).push_back(e.contactUrl);
  EXPECT_EQ(fresh.size(), dir.ExpectedNew(key).size());
  std::map<std::string, std::string> pages2;
  for (const std::string& url : staying) pages2[url] = dir.Answer(TargetOf(url)).body;
  for (const std::string& url : fresh) EXPECT_EQ(Post(port, TargetOf(url)).status, 200) << url;
  dir.SetEpoch(1);
  for (const std::string& url : staying) {
    if (moved.count(url)) continue;
    EXPECT_EQ(dir.Answer(TargetOf(url)).body, pages2[url]) << url;
    const std::string home = url.substr(0, url.rfind('/') + 1);
    if (home.find("/site/") != std::string::npos) {
      const std::string homeBody = dir.Answer(TargetOf(home)).body;
      dir.SetEpoch(2);
      EXPECT_EQ(dir.Answer(TargetOf(home)).body, homeBody) << home;
      dir.SetEpoch(1);
    }
  }
  for (const std::string& url : fresh) EXPECT_EQ(Post(port, TargetOf(url)).status, 404) << url;
  // Back in epoch 1, the walk is epoch 1's again.
  const Walked again = Walk(dir, key);
  EXPECT_EQ(again.records, before.records);
}

INSTANTIATE_TEST_SUITE_P(Searches, SampleSecondState, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The change follows the seed: the same seed gives the same change, another
// seed another; epoch 1 served by a server made for epoch 2 and switched
// back is the plain directory's, byte for byte.
TEST(SampleSecondStateSeed, SameSeedSameChangeAndEpochOneUntouched) {
  const SearchKey key{std::string("阀门"_gbk), "", ""};
  auto summary = [&](std::uint64_t seed, int epoch) {
    Options o;
    o.seed = seed;
    o.port = 0;
    o.epoch = epoch;
    SampleDirectory dir(o);
    EXPECT_TRUE(dir.Start());
    std::string out;
    for (const CompanyChange& c : dir.ExpectedChanges(key)) {
      out += "C " + TargetOf(c.contactUrl);
      for (const FieldChange& f : c.fields) out += " " + f.field + ":" + f.oldValue + ">" + f.newValue;
      out += "\n";
    }
    for (const GoneCompany& g : dir.ExpectedGone(key))
      out += "G " + TargetOf(g.contactUrl) + (g.kind == GoneCompany::NotFound ? " 404\n" : " nodata\n");
    for (const ContactRecord& r : dir.ExpectedNew(key)) out += "N " + Text(r) + "\n";
    // Served pages, without the port the links carry.
    auto page = [&](const std::string& target) {
      std::string body = dir.Answer(target).body;
      const std::string host = dir.CompanyHost();
      for (std::size_t at; (at = body.find(host)) != std::string::npos;)
        body.replace(at, host.size(), "HOST");
      return body;
    };
    const std::vector<std::string> refinements = dir.ExpectedRefinements(key);
    out += page(TargetOf(dir.SearchUrl(key, 1)));
    out += page(TargetOf(dir.SearchUrl(key, 2, refinements.at(0))));
    out += page(TargetOf(dir.ExpectedEntries(key).at(3).contactUrl));
    return out;
  };
  EXPECT_EQ(summary(5, 2), summary(5, 2));
  EXPECT_NE(summary(5, 2), summary(6, 2));
  // Epoch 1 pages: a default server's, and one started in epoch 2 then
  // switched back (checked page by page over a whole walk).
  Options o;
  o.seed = 5;
  o.epoch = 2;
  SampleDirectory switched(o);
  ASSERT_TRUE(switched.Start());
  Options plainOptions;
  plainOptions.seed = 5;
  SampleDirectory plain(plainOptions);
  ASSERT_TRUE(plain.Start());
  (void)switched.ExpectedRecords(key);  // epoch 2's truth computed first
  switched.SetEpoch(1);
  const Walked a = Walk(switched, key), b = Walk(plain, key);
  EXPECT_EQ(a.records, b.records);
  const std::vector<ListingEntry> entries = plain.ExpectedEntries(key);
  for (int page = 1; page <= plain.ExpectedPageCount(key, ""); ++page) {
    std::string x = switched.Answer(TargetOf(switched.SearchUrl(key, page))).body;
    std::string y = plain.Answer(TargetOf(plain.SearchUrl(key, page))).body;
    const std::string hx = switched.CompanyHost(), hy = plain.CompanyHost();
    for (std::size_t at; (at = x.find(hx)) != std::string::npos;) x.replace(at, hx.size(), "HOST");
    for (std::size_t at; (at = y.find(hy)) != std::string::npos;) y.replace(at, hy.size(), "HOST");
    EXPECT_EQ(x, y) << page;
  }
}

// nalvex-sample-directory --epoch 2 serves the second state; other values
// are refused.
TEST(SampleSecondStateExecutable, EpochFlag) {
  NALVEX_SKIP_WITHOUT_POSIX("posix_spawn and SIGTERM");
  const SearchKey key{std::string("手机"_gbk), "", ""};
  Options truthOptions;
  truthOptions.companiesPerSearch = 200;
  truthOptions.epoch = 2;
  SampleDirectory truth(truthOptions);
  ASSERT_TRUE(truth.Start());
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {
      const_cast<char*>(NALVEX_SAMPLE_EXE), const_cast<char*>("--companies"), const_cast<char*>("200"),
      const_cast<char*>("--epoch"),         const_cast<char*>("2"),           nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, NALVEX_SAMPLE_EXE, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
  const int port = std::stoi(line.substr(17));
  // Its result page lists what the in-process truth of epoch 2 lists.
  const testing::Reply page = Post(port, TargetOf(truth.SearchUrl(key, 1)));
  ASSERT_EQ(page.status, 200);
  const std::string served = std::to_string(truth.ExpectedEntries(key).size());
  EXPECT_NE(page.body.find("<em>" + served + "</em>"), std::string::npos) << served;
  truth.SetEpoch(1);
  EXPECT_NE(truth.ExpectedEntries(key).size(), std::stoul(served)) << "epoch 1 lists another number";
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  for (const char* bad : {"--epoch=0", "--epoch=3", "--epoch=x"}) {
    char* args[] = {const_cast<char*>(NALVEX_SAMPLE_EXE), const_cast<char*>(bad), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pid, NALVEX_SAMPLE_EXE, &quiet, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << bad;
  }
}

}  // namespace
}  // namespace nalvex::sample
