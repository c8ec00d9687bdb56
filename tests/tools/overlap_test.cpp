// Overlapping searches: searches of one keyword share companies across
// province and city, and the truth of a job lists each company once.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "core/gbk.h"
#include "scrape/parsers.h"
#include "tests/tools/http_client.h"
#include "tools/directory_model.h"
#include "tools/sample_directory.h"

namespace nalvex::sample {
namespace {

using testing::Post;
using testing::Reply;
using testing::TargetOf;

std::string Gbk(std::string_view utf8) { return *gbk::Utf8ToGbk(utf8); }

const std::string kKeyword = Gbk("阀门");
const std::string kProvince = Gbk("江苏");
const SearchKey kWide{kKeyword, "", ""};
const SearchKey kProvinceKey{kKeyword, kProvince, ""};

SearchKey City(std::string_view utf8) { return {kKeyword, kProvince, Gbk(utf8)}; }

struct Listed {
  ListingEntry entry;
  ContactRecord record;
  Company company;
};

// A search's companies by contact URL, checking each is listed once.
std::map<std::string, Listed> Companies(const Directory& dir, const SearchKey& key) {
  const Search s = dir.MakeSearch(key);
  const std::vector<ListingEntry> entries = dir.Entries(s);
  const std::vector<ContactRecord> records = dir.Records(s);
  std::map<std::string, Listed> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool home = false;
    std::optional<Company> c = dir.CompanyForPath(TargetOf(entries[i].contactUrl), home);
    EXPECT_TRUE(c && !home) << entries[i].contactUrl;
    if (!c) continue;
    out.emplace(entries[i].contactUrl, Listed{entries[i], records[i], *c});
  }
  EXPECT_EQ(out.size(), entries.size()) << "a company listed twice in one search";
  return out;
}

// Every company of wide located where keep says is listed by narrow too,
// with the same entry and record; returns how many.
int ExpectContained(const std::map<std::string, Listed>& wide, const std::map<std::string, Listed>& narrow,
                    const std::function<bool(const Company&)>& keep) {
  int shared = 0;
  for (const auto& [url, w] : wide) {
    if (!keep(w.company)) continue;
    auto it = narrow.find(url);
    if (it == narrow.end()) {
      ADD_FAILURE() << url << " missing from the narrower search";
      continue;
    }
    EXPECT_EQ(it->second.entry, w.entry);
    EXPECT_EQ(it->second.record, w.record);
    ++shared;
  }
  return shared;
}

TEST(SampleOverlap, NarrowerSearchesListTheWiderSearchesCompaniesOfTheirRegion) {
  // 21 is the least number of companies per search for which this holds.
  for (int perSearch : {21, 100, 400}) {
    SCOPED_TRACE(perSearch);
    Directory dir(7, perSearch, "127.0.0.1:8080", true);
    const int province = dir.MakeSearch(kProvinceKey).province;
    ASSERT_GE(province, 0);
    const auto wide = Companies(dir, kWide);
    const auto inProvince = Companies(dir, kProvinceKey);
    for (const auto& [url, l] : inProvince) EXPECT_EQ(l.company.province, province);
    const int fromWide =
        ExpectContained(wide, inProvince, [&](const Company& c) { return c.province == province; });
    EXPECT_GE(fromWide, perSearch / 100);

    int fromProvince = 0;
    for (const char* name : {"南京", "连云港", "徐州"}) {
      const SearchKey key = City(name);
      const int city = dir.MakeSearch(key).city;
      ASSERT_GE(city, 0);
      const auto inCity = Companies(dir, key);
      for (const auto& [url, l] : inCity) EXPECT_EQ(l.company.city, city);
      fromProvince += ExpectContained(inProvince, inCity, [&](const Company& c) { return c.city == city; });
    }
    // The province's 13 cities share its companies about evenly.
    EXPECT_GE(fromProvince, 3 * (perSearch / 13));
  }

  // Off, the same searches share nothing.
  Directory plain(7, 100, "127.0.0.1:8080");
  const auto wide = Companies(plain, kWide);
  const auto inProvince = Companies(plain, kProvinceKey);
  for (const auto& [url, l] : inProvince) EXPECT_EQ(wide.count(url), 0u);
  // A region the table does not know keeps companies of its own.
  Directory shared(7, 100, "127.0.0.1:8080", true);
  const auto unknown = Companies(shared, {kKeyword, kProvince, "x"});
  for (const auto& [url, l] : Companies(shared, kProvinceKey)) EXPECT_EQ(unknown.count(url), 0u);
}

// A job crawled over HTTP with the program's parsers, each company fetched
// once, yields the job truth; no contact page is fetched twice.
TEST(SampleOverlap, AJobCrawledWithTheParsersGivesTheJobTruth) {
  Options o;
  o.companiesPerSearch = 100;
  o.overlappingSearches = true;
  SampleDirectory dir(o);
  ASSERT_TRUE(dir.Start());
  const std::vector<SearchKey> job = {kWide, kProvinceKey, City("南京"), City("苏州"), kProvinceKey};

  std::vector<ListingEntry> entries;
  std::vector<ContactRecord> records;
  std::set<std::string> seen;
  int listed = 0;
  // Contact pages are read as the harvester reads them.
  struct Posting : PageSource {
    int port = 0;
    int FetchPage(std::string url, std::string& page) override {
      Reply r = Post(port, TargetOf(url));
      EXPECT_EQ(r.status, 200) << url;
      page = r.body;
      return r.status == 200 ? kFetchOk : r.status;
    }
  } contactPages;
  contactPages.port = dir.Port();
  for (const SearchKey& key : job) {
    auto body = [&](const std::string& url) {
      Reply r = Post(dir.Port(), TargetOf(url));
      EXPECT_EQ(r.status, 200) << url;
      return r.body;
    };
    std::vector<std::string> refinements;
    ReadRefinementsFromText(body(dir.SearchUrl(key, 1)), refinements);
    ASSERT_FALSE(refinements.empty());
    for (const std::string& piece : refinements) {
      std::int32_t pages = 0;
      ASSERT_EQ(ReadPageCountFromText(body(dir.SearchUrl(key, 1, piece)), pages), 1);
      for (int n = 1; n <= pages; ++n) {
        std::vector<ListingEntry> found;
        ParseListingText(body(dir.SearchUrl(key, n, piece)), dir.CompanyHost(), found);
        listed += static_cast<int>(found.size());
        for (ListingEntry& e : found) {
          if (!seen.insert(e.contactUrl).second) continue;
          entries.push_back(e);
          ContactRecord rec;
          std::string page;
          ASSERT_EQ(contactPages.FetchPage(e.contactUrl, page), kFetchOk) << e.contactUrl;
          ASSERT_EQ(ParseContactPage(e, page, rec), 1) << e.contactUrl;
          records.push_back(rec);
        }
      }
    }
  }
  EXPECT_EQ(listed, 500);
  EXPECT_EQ(entries, dir.ExpectedJobEntries(job));
  EXPECT_EQ(records, dir.ExpectedJobRecords(job));
  // The repeated province search adds nothing, the cities repeat part of it.
  EXPECT_LE(entries.size(), 400u - 2 * (100u / 13));
  std::size_t contactPaths = 0;
  for (const auto& [path, n] : dir.PathCounts())
    if (path.rfind("/company/k-", 0) != 0) {
      EXPECT_EQ(n, 1u) << path;
      ++contactPaths;
    }
  EXPECT_EQ(contactPaths, entries.size());
}

}  // namespace
}  // namespace nalvex::sample
