// The parsers against the sample directory over real HTTP: refinements, page
// counts, every listing page and every contact page of a search, read with
// the system's own web client, must give exactly the directory's ground
// truth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gbk.h"
#include "scrape/parsers.h"
#include "tests/scrape/print_records.h"
#include "tools/sample_directory.h"
#include "web/web_access.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;
using nalvex::sample::SampleDirectory;
using nalvex::sample::SearchKey;

namespace {

struct Harvest {
  std::vector<std::string> refinements;
  std::vector<std::int32_t> pageCounts;
  std::vector<ListingEntry> entries;
  std::vector<ContactRecord> records;
};

// Walks a search as the crawler and harvester do: refinements from page 1,
// then per refinement its page count and pages, then each entry's contact
// page.
Harvest Walk(PageSource& web, const SampleDirectory& dir, const SearchKey& key) {
  Harvest h;
  EXPECT_EQ(ReadRefinements(web, dir.SearchUrl(key, 1), h.refinements), 1);
  std::vector<std::string> walked = h.refinements;
  if (walked.empty()) walked.push_back("");
  for (const auto& refinement : walked) {
    std::int32_t pageCount = -1;
    EXPECT_EQ(ReadPageCount(web, dir.SearchUrl(key, 1, refinement), pageCount), 1) << refinement;
    h.pageCounts.push_back(pageCount);
    for (std::int32_t n = 1; n <= pageCount; ++n) {
      const std::string url = dir.SearchUrl(key, n, refinement);
      EXPECT_EQ(ParseListingPage(web, url, dir.CompanyHost(), h.entries), 1) << url;
    }
  }
  for (const auto& queued : h.entries) {
    ListingEntry entry = queued;
    ContactRecord record;
    std::string body;
    EXPECT_EQ(web.FetchPage(entry.contactUrl, body), kFetchOk) << entry.contactUrl;
    EXPECT_EQ(ParseContactPage(entry, body, record), 1) << entry.contactUrl;
    h.records.push_back(record);
  }
  return h;
}

void ExpectTruth(const Harvest& h, const SampleDirectory& dir, const SearchKey& key) {
  const auto refinements = dir.ExpectedRefinements(key);
  EXPECT_EQ(h.refinements, refinements);
  std::vector<std::int32_t> counts;
  for (const auto& r : refinements.empty() ? std::vector<std::string>{""} : refinements)
    counts.push_back(dir.ExpectedPageCount(key, r));
  EXPECT_EQ(h.pageCounts, counts);

  const auto entries = dir.ExpectedEntries(key);
  ASSERT_EQ(h.entries.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(h.entries[i], entries[i]) << "entry " << i;

  const auto records = dir.ExpectedRecords(key);
  ASSERT_EQ(h.records.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(h.records[i], records[i]) << "record " << i << " from " << h.entries[i].contactUrl;
}

const SearchKey kKeys[] = {
    {std::string("钢管"_gbk), "", ""},
    {std::string("手机"_gbk), std::string("江苏"_gbk), ""},
    {std::string("电子 元件"_gbk), std::string("浙江"_gbk), std::string("杭州"_gbk)},
};

TEST(SampleDirectoryWalk, EverySearchFormGivesTheGroundTruth) {
  SampleDirectory dir;
  ASSERT_TRUE(dir.Start());
  DUZI::CWebAccess web;
  for (const auto& key : kKeys) {
    SCOPED_TRACE(gbk::GbkToUtf8(key.keyword + "/" + key.province + "/" + key.city));
    const Harvest h = Walk(web, dir, key);
    ExpectTruth(h, dir, key);
    // All three layouts were read.
    bool kinds[3] = {};
    for (const auto& e : h.entries)
      if (e.kind >= 0 && e.kind < 3) kinds[e.kind] = true;
    EXPECT_TRUE(kinds[CompanySite] && kinds[DetailPage] && kinds[Unverified]);
  }
}

// Markup behind a NUL byte in a body is never read.
TEST(SampleDirectoryWalk, BodiesEndAtTheirFirstNul) {
  sample::Options options;
  options.companiesPerSearch = 120;
  options.faults.nulInBody = true;
  SampleDirectory dir(options);
  ASSERT_TRUE(dir.Start());
  DUZI::CWebAccess web;
  const Harvest h = Walk(web, dir, kKeys[0]);
  ExpectTruth(h, dir, kKeys[0]);
}

}  // namespace
