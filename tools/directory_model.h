// The generated directory behind the sample server: searches, companies,
// their pages and the records a correct harvest takes from them.
//
// Everything is a pure function of the seed, the number of companies per
// search and the host the links carry, so the same request always gives the
// same page. Text is composed in UTF-8 and turned into GBK once per page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "tools/sample_directory.h"

namespace nalvex::sample {

// splitmix64: small, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  int Below(int n);             // 0 .. n-1 (n > 0)
  int Between(int lo, int hi);  // lo .. hi
  bool Chance(double p);        // true with probability p
  double Unit();                // [0, 1)

 private:
  std::uint64_t state_;
};

std::uint64_t Mix(std::uint64_t a, std::uint64_t b);
std::uint64_t HashText(std::uint64_t h, std::string_view bytes);

// The percent-encoding of the program's result-page URLs: blank -> '+',
// letters, digits, '-', '.', '_' unchanged, every other byte %XX.
std::string UrlEncode(std::string_view bytes);
// The same but '_' is encoded too; the directory's own links use it, so a
// keyword can never put a "_c-" piece into them.
std::string UrlEncodeStrict(std::string_view bytes);
// '+' -> blank, %XX -> byte (either case); nullopt on a bad escape.
std::optional<std::string> UrlDecode(std::string_view text);

// Removes line feeds, tabs, carriage returns and blanks.
std::string StripBlanks(std::string_view text);

// Strict GB2312 check: ASCII, or a lead byte A1..F7 followed by A1..FE.
bool IsGb2312(std::string_view bytes);

struct Category {
  std::string piece;  // "_c-<id>"
  std::string name;   // UTF-8
  bool visible = true;
  int first = 0;  // index of its first company in the search
  int count = 0;
};

// A search's companies in epoch 2.
struct Roster {
  // By index, in order: i >= 0 is the company at index i in epoch 1,
  // -(j + 1) the search's j-th new company.
  std::vector<std::int32_t> members;
  std::vector<int> counts;  // per category, in the search's order
};

struct Search {
  SearchKey key;  // province empty -> city empty too
  std::uint64_t hash = 0;
  int total = 0;
  std::vector<Category> categories;  // the order the program reads them
  std::string shownKeyword;          // UTF-8; empty when the keyword is not shown in names
  std::string shownRegion;           // UTF-8 text of province and city, when displayable
  int province = -1;                 // index in the region table, when known
  int city = -1;
  // The state it is listed in (1 or 2).
  int epoch = 1;
  // Epoch 2 only: who stands where (null in epoch 1, where the index is
  // the company's).
  std::shared_ptr<const Roster> roster;
};

// What becomes of a company of epoch 1 in epoch 2.
enum class Fate { Kept, Changed, GoneNotFound, GoneNoData };

struct Company {
  std::string id;
  int kind = CompanySite;
  bool detailLink = false;  // unverified companies: which link form they use
  int province = 0, city = 0;
  std::string brand, industry, form, status, capital, regTime;  // UTF-8, clean
  std::string person, job;                                      // UTF-8, clean
  bool male = true;
  std::string tel, mobile, fax, address, zip;  // UTF-8, clean
  bool phoneIsMobile = false;                  // unverified layout: its one phone line
  bool hasPerson = true, hasJob = true, hasTel = true, hasMobile = true, hasFax = true, hasAddress = true;
  bool mobileDash = false;   // the mobile line reads "—"
  bool titleMobile = false;  // the page title carries the mobile number
  std::uint64_t style = 0;   // seed of the markup variations
};

enum class PageClass { Result, Contact, Other, NotFound };

class Directory {
 public:
  // overlapping: searches of one keyword share their companies (see
  // Options::overlappingSearches).
  Directory(std::uint64_t seed, int companiesPerSearch, std::string companyHost, bool overlapping = false);

  const std::string& CompanyHost() const { return host_; }
  std::string BaseUrl() const { return "http://" + host_; }

  // The search as listed in epoch (1 or 2).
  Search MakeSearch(const SearchKey& key, int epoch = 1) const;
  std::string CompanyIdAt(const Search& s, int index) const;
  // The company as it is in epoch: changed in epoch 2 when its fate says
  // so; a new company's id is unknown in epoch 1. A gone company is still
  // returned as it was (its fate says how its contact page answers).
  std::optional<Company> CompanyById(std::string_view id, int epoch = 1) const;
  // The fate of a company in epoch 2 (new companies are Kept).
  Fate FateOf(std::string_view id) const;
  std::string ContactUrl(const Company& c) const;

  // Result page n (from 1) of a search under a refinement piece ("" = none);
  // GBK.
  std::string ResultPage(const Search& s, int page, std::string_view refinement) const;
  // The contact page of a company (its layout follows its kind); GBK.
  std::string ContactPage(const Company& c) const;
  // A company site's home page; GBK.
  std::string HomePage(const Company& c) const;
  std::string NotFoundPage() const;

  // Ground truth.
  std::vector<std::string> Refinements(const Search& s) const;
  int PageCount(const Search& s, std::string_view refinement) const;
  std::vector<ListingEntry> Entries(const Search& s) const;
  std::vector<ContactRecord> Records(const Search& s) const;
  // The same, one for each of Entries(s), in step: none for a company whose
  // contact page answers 404 (it left the directory).
  std::vector<std::optional<ContactRecord>> RecordsByEntry(const Search& s) const;
  ContactRecord ExpectedRecord(const Company& c, const ListingEntry& entry) const;

  // The change from epoch 1 to 2 of a search's companies (the key's
  // search in each epoch).
  std::vector<CompanyChange> Changes(const SearchKey& key) const;
  std::vector<GoneCompany> Gone(const SearchKey& key) const;
  std::vector<ContactRecord> NewRecords(const SearchKey& key) const;

  // Parses a result-page target path; nullopt when it is not one.
  struct ResultTarget {
    SearchKey key;
    int page = 0;
    std::string refinement;
  };
  static std::optional<ResultTarget> ParseResultPath(std::string_view path);
  // Parses a contact or home page path: the company and whether the path is
  // the right one for it.
  std::optional<Company> CompanyForPath(std::string_view path, bool& homePage, int epoch = 1) const;

  // Whether the contact page of this company answers an error for the given
  // share, and which (404 or 500).
  bool ContactFails(const Company& c, double share, int& status) const;
  bool ContactFails(std::string_view contactUrl, double share, int& status) const;

  // ---- Genuine odd pages (GenuinePages; off unless set) ----
  void SetGenuinePages(const GenuinePages& genuine) { genuine_ = genuine; }
  bool NoResults(const Search& s) const;
  bool PageEmptied(const Search& s, std::string_view refinement, int page) const;
  // The directory's "no results" page of a search: no categories, no page
  // count; GBK.
  std::string NoResultsPage(const Search& s) const;
  // Notes the companies that left among those of a result page, so that
  // their contact pages answer as such (a company is known to have left
  // once a page listing it was served or its truth computed).
  void NoteLeftCompanies(const Search& s, std::string_view refinement, int page) const;
  // 404 when the company left and its contact page answers 404, 200 when it
  // left and its page shows no contact data, 0 when it did not leave.
  int LeftCompanyStatus(std::string_view id) const;
  // The company as its page shows it once it left without a 404: no
  // contact line at all.
  static Company WithoutContactData(Company c);

  // Fault decorations of a GBK page.
  static std::string WithoutMarkers(std::string_view page);
  std::string WithNulTail(std::string_view page, PageClass cls) const;
  static std::string Padded(std::string_view page, std::size_t size);

 private:
  struct Block;
  Block ListingBlock(const Search& s, const Company& c) const;
  const Category* FindCategory(const Search& s, std::string_view piece) const;
  std::string SearchLink(const Search& s, int page, std::string_view piece) const;
  Company MakeCompany(std::uint64_t number, int province, int city) const;
  // The draw of a company's fate, before its change is checked to show.
  Fate DrawnFate(std::uint64_t number) const;
  // The company of epoch 1 as it is in epoch 2 when its drawn change shows
  // in its record; nullopt when none would.
  std::optional<Company> Changed(const Company& c) const;
  std::string NewCompanyId(const Search& s, int j) const;
  // The roster of an epoch-1 search in epoch 2 (made once, then kept).
  std::shared_ptr<const Roster> RosterOf(const Search& first) const;
  // The company at index of a search whose region is known, when searches
  // overlap; empty for a search outside that scheme.
  std::optional<std::string> SharedCompanyIdAt(const Search& s, int index) const;

  // The run of companies that left on a result page: how many from its top
  // (0: none), and whether their pages answer 404.
  int LeftRun(const Search& s, std::string_view refinement, int page, bool& gone) const;
  // Where the company at index of a search stands: its refinement piece and
  // page (from 1) and its place on the page (from 0).
  void PlaceOf(const Search& s, int index, std::string& piece, int& page, int& slot) const;

  GenuinePages genuine_;
  mutable std::mutex leftLock_;
  mutable std::map<std::string, int> left_;  // company id -> LeftCompanyStatus

  mutable std::mutex rosterLock_;
  mutable std::map<std::uint64_t, std::shared_ptr<const Roster>> rosters_;  // by search hash

  std::uint64_t seed_;
  int perSearch_;
  std::string host_;
  bool overlapping_ = false;
};

}  // namespace nalvex::sample
