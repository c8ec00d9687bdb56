// Genuine odd pages of the sample directory (searches without results,
// emptied result pages, runs of companies that left) and its outages: the
// ground truth is what the plain walk, read by the program's own parsers,
// stores from the pages the server answers; an outage serves again on the
// same port.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "core/search_request.h"
#include "scrape/parsers.h"
#include "tests/scrape/print_records.h"
#include "tests/tools/http_client.h"
#include "tests/tools/server_pages.h"
#include "tools/sample_directory.h"

namespace nalvex::sample {
namespace {

using namespace nalvex::gbk_literals;
using testing::Post;
using testing::ServerPages;
using testing::TargetOf;

// The plain walk of one search: refinements from page 1, each one's page
// count (the walk ends at the first it cannot read), its pages in order,
// each company's contact page as it comes; a page that yields no company
// is passed over.
struct Walk {
  std::vector<ListingEntry> entries;
  std::vector<ContactRecord> records;
  int emptyPages = 0;     // pages inside a count that listed no company
  int failedContacts = 0;  // contact pages that gave no record
  int longestFailedRun = 0;
  int countsUnread = 0;
};

Walk PlainWalk(SampleDirectory& dir, const SearchKey& key) {
  ServerPages web(dir);
  Walk w;
  const SearchRequest request{key.keyword, key.province, key.city};
  std::vector<std::string> refinements;
  ReadRefinements(web, ResultPageUrl(dir.BaseUrl(), request, 1), refinements);
  if (refinements.empty()) refinements.push_back("");
  int run = 0;
  for (const std::string& piece : refinements) {
    std::int32_t count = 0;
    if (ReadPageCount(web, ResultPageUrl(dir.BaseUrl(), request, 1, piece), count) != 1) {
      ++w.countsUnread;
      break;
    }
    for (int n = 1; n <= count; ++n) {
      std::vector<ListingEntry> page;
      EXPECT_EQ(ParseListingPage(web, ResultPageUrl(dir.BaseUrl(), request, n, piece), dir.CompanyHost(), page), 1);
      if (page.empty()) ++w.emptyPages;
      for (ListingEntry& e : page) {
        w.entries.push_back(e);
        ContactRecord r;
        std::string body;
        if (web.FetchPage(e.contactUrl, body) == kFetchOk && ParseContactPage(e, body, r) == 1) {
          w.records.push_back(r);
          // A company without contact data counts with the failed pages:
          // what a harvester sees as a run of nothing.
          const bool nothing = r.person.empty() && r.tel.empty() && r.mobile.empty() && r.fax.empty() &&
                               r.address.empty();
          run = nothing ? run + 1 : 0;
        } else {
          ++w.failedContacts;
          ++run;
        }
        w.longestFailedRun = std::max(w.longestFailedRun, run);
      }
    }
  }
  return w;
}

const SearchKey kKeys[] = {
    {std::string("阀门"_gbk), "", ""},
    {std::string("钢管"_gbk), std::string("江苏"_gbk), ""},
    {std::string("水泵"_gbk), std::string("浙江"_gbk), std::string("宁波"_gbk)},
    {std::string("手机"_gbk), "", ""},
    {std::string("轴承"_gbk), "", ""},
    {std::string("电缆"_gbk), "", ""},
};

struct GenuineCase {
  const char* name;
  GenuinePages genuine;
};
void PrintTo(const GenuineCase& c, std::ostream* os) { *os << c.name; }

class SampleGenuine : public ::testing::TestWithParam<GenuineCase> {};

TEST_P(SampleGenuine, TheTruthIsWhatThePlainWalkStoresFromTheServedPages) {
  Options options;
  options.seed = 11;
  options.companiesPerSearch = 250;
  options.genuine = GetParam().genuine;
  SampleDirectory dir(options);
  ASSERT_TRUE(dir.Start());
  int noResults = 0, emptyPages = 0, leftRuns = 0, records = 0;
  std::vector<ContactRecord> walked;  // every search's, in order
  for (const SearchKey& key : kKeys) {
    SCOPED_TRACE(gbk::GbkToUtf8(key.keyword));
    const Walk w = PlainWalk(dir, key);
    EXPECT_EQ(w.entries, dir.ExpectedEntries(key));
    const std::vector<ContactRecord> truth = dir.ExpectedRecords(key);
    ASSERT_EQ(w.records.size(), truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) EXPECT_EQ(w.records[i], truth[i]) << i;
    // A search without results ends at its first page, which has no count.
    EXPECT_EQ(w.countsUnread, dir.ExpectedNoResults(key) ? 1 : 0);
    EXPECT_EQ(dir.ExpectedRefinements(key).empty(), dir.ExpectedNoResults(key));
    noResults += dir.ExpectedNoResults(key) ? 1 : 0;
    emptyPages += w.emptyPages;
    leftRuns += w.longestFailedRun >= 8 ? 1 : 0;
    records += static_cast<int>(w.records.size());
    walked.insert(walked.end(), w.records.begin(), w.records.end());
  }
  // The truth of the searches as one job (they share no company): each
  // record with its own company, none for those that left.
  const std::vector<ContactRecord> job =
      dir.ExpectedJobRecords(std::vector<SearchKey>(std::begin(kKeys), std::end(kKeys)));
  ASSERT_EQ(job.size(), walked.size());
  for (std::size_t i = 0; i < job.size(); ++i) EXPECT_EQ(job[i], walked[i]) << i;
  const GenuinePages& g = GetParam().genuine;
  // Each switch shows in these searches, and only when on.
  EXPECT_EQ(noResults > 0, g.noResultShare > 0);
  EXPECT_LT(noResults, static_cast<int>(std::size(kKeys)));
  EXPECT_EQ(emptyPages > 0, g.emptyPageShare > 0);
  EXPECT_EQ(leftRuns > 0, g.missingRunShare > 0);
  EXPECT_GT(records, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SampleGenuine,
    ::testing::Values(GenuineCase{"none", {}}, GenuineCase{"no_results", {0.4, 0, 0, 10}},
                      GenuineCase{"empty_pages", {0, 0.25, 0, 10}}, GenuineCase{"missing_runs", {0, 0, 0.3, 10}},
                      GenuineCase{"all", {0.3, 0.2, 0.3, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

// The "no results" page holds neither categories nor a page count; an
// emptied page keeps both.
TEST(SampleGenuinePages, NoResultsPageHasNoCountAndAnEmptiedPageKeepsIt) {
  Options options;
  options.genuine.noResultShare = 1;
  SampleDirectory none(options);
  ASSERT_TRUE(none.Start());
  const Page page = none.Answer(TargetOf(none.SearchUrl(kKeys[0], 1)));
  EXPECT_EQ(page.status, 200);
  std::int32_t count = -1;
  EXPECT_EQ(ReadPageCountFromText(page.body, count), 0);
  std::vector<std::string> refinements;
  ReadRefinementsFromText(page.body, refinements);
  EXPECT_TRUE(refinements.empty());
  EXPECT_NE(gbk::GbkToUtf8(page.body).find("没有找到"), std::string::npos);

  options.genuine = {0, 1, 0, 10};
  SampleDirectory emptied(options);
  ASSERT_TRUE(emptied.Start());
  const std::string piece = emptied.ExpectedRefinements(kKeys[0]).at(0);
  const Page second = emptied.Answer(TargetOf(emptied.SearchUrl(kKeys[0], 1, piece)));
  EXPECT_EQ(ReadPageCountFromText(second.body, count), 1);
  EXPECT_EQ(count, emptied.ExpectedPageCount(kKeys[0], piece));
  std::vector<ListingEntry> entries;
  ParseListingText(second.body, emptied.CompanyHost(), entries);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(emptied.ExpectedEntries(kKeys[0]).empty());
}

// Stopped for a while, the directory serves again on its port: links it
// gave before still lead to their pages.
TEST(SampleOutage, StopForServesAgainOnTheSamePort) {
  SampleDirectory dir;
  ASSERT_TRUE(dir.Start());
  const int port = dir.Port();
  const std::string contact = dir.ExpectedEntries(kKeys[0]).at(0).contactUrl;
  ASSERT_EQ(Post(port, TargetOf(contact)).status, 200);
  ASSERT_TRUE(dir.StopFor(std::chrono::milliseconds(600)));
  EXPECT_FALSE(dir.StopFor(std::chrono::milliseconds(10))) << "an outage is under way";
  EXPECT_FALSE(dir.Running());
  EXPECT_FALSE(Post(port, TargetOf(contact)).connected);
  ASSERT_TRUE(dir.WaitOutageOver());
  EXPECT_TRUE(dir.Running());
  EXPECT_EQ(dir.Port(), port);
  EXPECT_EQ(Post(port, TargetOf(contact)).status, 200);
  // Stopped by hand, it starts again on the same port too.
  dir.Stop();
  ASSERT_TRUE(dir.Restart());
  EXPECT_EQ(dir.Port(), port);
  EXPECT_FALSE(dir.Restart()) << "already running";
}

}  // namespace
}  // namespace nalvex::sample
