/*
 * Generates an imaginary business directory from a seed: searches, companies, GBK pages and the
 * records that a harvester should get from them. MakeSearch turns a key into categories and a
 * total, CompanyIdAt gives the id at an index, CompanyById rebuilds the company from that id, and
 * ListingBlock, ContactPage and ExpectedRecord render it. Company data is not stored but drawn
 * again from hashes of the seed, so adding or moving a draw changes the pages that follow from it.
 * Two maps, the rosters of epoch 2 and the companies that left, are filled on demand under their
 * own locks.
 */
#include "tools/directory_model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "core/gbk.h"
#include "core/search_request.h"
#include "store/record_columns.h"
#include "tools/word_lists.h"

namespace nalvex::sample {

// ---------------------------------------------------------------------------
// Small helpers

std::uint64_t Rng::Next() {
  // One SplitMix64 step: the state moves on by a fixed odd constant, and the shifts and
  // multiplications scramble a copy of it. The arithmetic is unsigned and wraps, so one starting
  // state gives the same sequence on every platform.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Gives 0 to n - 1. For n of 1 or less it returns 0 without drawing, so the state does not move
// and the draws after it stay the same.
int Rng::Below(int n) { return n <= 1 ? 0 : static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

// Both ends count: Between(4, 8) is 4 + Below(5). With hi below lo it gives lo.
int Rng::Between(int lo, int hi) { return lo + Below(hi - lo + 1); }

// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
// lies in [0, 1) and cannot round up to 1, so Chance(0) never holds and Chance(1) always does.
double Rng::Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

bool Rng::Chance(double p) { return Unit() < p; }

// Derives a new seed from two numbers, which gives each purpose a stream of its own. The arguments
// cannot be swapped, because b alone is multiplied. The first output is thrown away and the second
// returned.
std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  Rng r(a ^ (b * 0xD6E8FEB86659FD93ull));
  r.Next();
  return r.Next();
}

std::uint64_t HashText(std::uint64_t h, std::string_view bytes) {
  // FNV-1a over the bytes, then mixed with the running hash and the length,
  // so that ("ab", "c") and ("a", "bc") differ.
  std::uint64_t f = 0xCBF29CE484222325ull;
  for (unsigned char b : bytes) {
    f ^= b;
    f *= 0x100000001B3ull;
  }
  return Mix(Mix(h, f), bytes.size());
}

namespace {

// Compares byte values rather than asking the C library, so the locale has no say and the high
// bytes of GBK text are never taken for letters.
bool Unreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_';
}

// Works byte by byte on GBK text, so a two-byte character may come out half escaped: the bytes
// 0x81 0x41 give "%81A". A space becomes '+', and with underscore false '_' becomes "%5F".
std::string Encode(std::string_view bytes, bool underscore) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char b : bytes) {
    if (b == ' ') {
      out += '+';
    } else if (Unreserved(b) && (underscore || b != '_')) {
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// Gives -1 for a character that is no hex digit, on which UrlDecode refuses the whole text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string UrlEncode(std::string_view bytes) { return Encode(bytes, true); }

// Escapes '_' as well, so that an encoded keyword or place name cannot contain URL pieces such as
// "_p-" or "_c-".
std::string UrlEncodeStrict(std::string_view bytes) { return Encode(bytes, false); }

// Undoes both encodings. The result is raw bytes that are not checked for being valid GBK; nullopt
// means a broken escape, while an empty text decodes to an empty string.
std::optional<std::string> UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two characters must follow the '%'. At i = 0 the text "%4" gives 2 >= 2 and is refused,
      // while "%41" gives 2 >= 3 and goes on to 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Can go byte by byte through GBK text, because the second byte of a GBK character is 0x40 or
// higher and so is never one of these blanks.
std::string StripBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  return out;
}

// Accepts ASCII and pairs whose lead is 0xA1 to 0xF7 and whose second byte is 0xA1 to 0xFE. A pair
// such as 0x81 0x40, which GBK allows, gives false, as does a lead byte at the very end. Empty
// text passes.
bool IsGb2312(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) continue;
    if (b < 0xA1 || b > 0xF7 || i + 1 >= bytes.size()) return false;
    auto t = static_cast<unsigned char>(bytes[++i]);
    if (t < 0xA1 || t > 0xFE) return false;
  }
  return true;
}

namespace {

using Words = std::vector<std::string>;

// Drops empty parts, so "a##b" gives two words and not three, and a trailing separator adds
// nothing. Lists that are matched by position must therefore not leave a place empty to mark a
// gap.
Words Split(std::string_view text, char sep) {
  Words out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(sep, pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) out.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Compares whole words of the list, so that a code which is merely the beginning of a longer one
// does not count as found.
bool IsEightDigitArea(const std::string& area) {
  for (std::size_t at = 0; at < words::kEightDigitAreas.size();) {
    std::size_t end = words::kEightDigitAreas.find(' ', at);
    if (end == std::string_view::npos) end = words::kEightDigitAreas.size();
    if (words::kEightDigitAreas.substr(at, end - at) == area) return true;
    at = end + 1;
  }
  return false;
}

// The lists cities, cityFullNames and areaCodes run in parallel: one city number indexes all
// three. The region's own position in Tables::regions is the province number that goes into
// company ids, so reordering regions or cities changes what an id means.
struct Region {
  std::string name;  // UTF-8
  Words cities;
  std::string fullName;  // as written in addresses
  Words cityFullNames;
  Words areaCodes;  // city by city: "0571", or "+852" outside the mainland
};

struct Tables {
  std::vector<Region> regions;
  Words surnames, maleGiven, femaleGiven, brandChars, industries, forms, jobs, districts, roads, buildings,
      products, capitalUnits, memberStatus;
  std::vector<std::pair<std::string, std::string>> categories;  // id, name
};

// The table holds "name:full name" pairs between blanks. A name without a pair gets the suffix, so
// the table needs to list just the irregular ones.
std::string LookupFullName(std::string_view table, const std::string& name, std::string_view suffix) {
  for (const std::string& pair : Split(table, ' ')) {
    std::size_t colon = pair.find(':');
    if (pair.substr(0, colon) == name) return pair.substr(colon + 1);
  }
  return name + std::string(suffix);
}

// The word lists are split once, on the first call; the language makes that initialization of a
// local static happen once even with several threads. Callers share the tables read-only and may
// keep references into them.
const Tables& T() {
  static const Tables tables = [] {
    Tables t;
    for (const std::string& line : Split(words::kRegions, '\n')) {
      Region r;
      // A line is the region's name, a '*' and its cities with '#' between them: "A*B#C" is region
      // A with cities B and C.
      std::size_t star = line.find('*');
      r.name = line.substr(0, star);
      r.cities = Split(std::string_view(line).substr(star + 1), '#');
      r.fullName = LookupFullName(words::kProvinceFullNames, r.name, "省");
      for (const std::string& c : r.cities)
        r.cityFullNames.push_back(LookupFullName(words::kCityFullNames, c, "市"));
      t.regions.push_back(std::move(r));
    }
    // Area codes find their region by name, so the two lists may be ordered differently. Within a
    // line the codes must follow the order of the cities, because MakeCompany looks them up by
    // city number.
    for (const std::string& line : Split(words::kAreaCodes, '\n')) {
      const std::size_t star = line.find('*');
      for (Region& r : t.regions)
        if (r.name == line.substr(0, star)) r.areaCodes = Split(std::string_view(line).substr(star + 1), '#');
    }
    t.surnames = Split(words::kSurnames, ' ');
    t.maleGiven = Split(words::kMaleGiven, ' ');
    t.femaleGiven = Split(words::kFemaleGiven, ' ');
    t.brandChars = Split(words::kBrandChars, ' ');
    t.industries = Split(words::kIndustries, ' ');
    t.forms = Split(words::kForms, ' ');
    t.jobs = Split(words::kJobs, ' ');
    t.districts = Split(words::kDistricts, ' ');
    t.roads = Split(words::kRoads, ' ');
    t.buildings = Split(words::kBuildings, ' ');
    t.products = Split(words::kProducts, ' ');
    t.capitalUnits = Split(words::kCapitalUnits, ' ');
    t.memberStatus = Split(words::kMemberStatus, ' ');
    for (const std::string& pair : Split(words::kCategories, ' ')) {
      std::size_t colon = pair.find(':');
      t.categories.emplace_back(pair.substr(0, colon), pair.substr(colon + 1));
    }
    return t;
  }();
  return tables;
}

// The list must not be empty: Below gives 0 for a size of 0, and the index would then point past
// the end. The reference stays valid as long as the list does.
const std::string& Pick(Rng& r, const Words& w) {
  return w[static_cast<std::size_t>(r.Below(static_cast<int>(w.size())))];
}

// Texts are built in UTF-8 and converted at the end. A character outside GBK means that a word
// list or a template is wrong, hence a logic_error rather than a replacement character.
std::string ToGbk(std::string_view utf8) {
  std::optional<std::string> g = gbk::Utf8ToGbk(utf8);
  if (!g) throw std::logic_error("sample directory text outside GBK");
  return *g;
}

// Leading zeros can occur, so callers that need a first digit other than 0 put one in front
// themselves.
std::string Digits(Rng& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + r.Below(10));
  return s;
}

// Pads to two places, 7 giving "07". The length of an id depends on it, since the check digits are
// written this way.
std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Splits UTF-8 text into its characters.
Words Characters(std::string_view text) {
  Words out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length: 0xE7 & 0xF0 is 0xE0, so three bytes. The text must be valid
    // UTF-8 that starts on a character boundary, as nothing here looks at the continuation bytes.
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Bits to be combined with |, choosing the kinds of filler that Sprinkle may use.
enum Blanks : unsigned { kSpaces = 1, kNbsp = 2, kBreaks = 4 };

// Puts blanks between the characters of a clean value, as the directory's
// pages do: the program removes them all, so the value it stores is the
// clean one.
std::string Sprinkle(Rng& r, std::string_view clean, double rate, unsigned kinds) {
  // At least one kind has to be set, because Pick below needs a filler to choose from.
  std::vector<std::string> fillers;
  if (kinds & kSpaces) fillers.insert(fillers.end(), {" ", "  ", "\t"});
  if (kinds & kNbsp) fillers.insert(fillers.end(), {"&nbsp;", "&nbsp;&nbsp;", " &nbsp;"});
  if (kinds & kBreaks) fillers.insert(fillers.end(), {"\n", "\r\n    "});
  std::string out;
  Words chars = Characters(clean);
  // Runs one step past the last character, so a value of n characters has n + 1 places for a
  // filler, before the first and after the last included. Fillers go between whole characters and
  // never split one.
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    if (r.Chance(rate)) out += Pick(r, fillers);
    if (i < chars.size()) out += chars[i];
  }
  return out;
}

// Text around a value in a listing: nothing, or the indentation of the
// surrounding markup.
std::string Indent(Rng& r) {
  switch (r.Below(3)) {
    case 0:
      return "";
    case 1:
      return " ";
    default:
      return "\n          ";
  }
}

// Decides whether a keyword or place name may be printed on a page. It must be 1 to 40 bytes of
// ASCII letters, digits, '-', '.', blanks and two-byte characters from 0xB0 up, with something
// other than blanks among them. Markup characters such as '<' or '&' fail, so the text can go into
// the HTML unescaped.
bool Displayable(std::string_view gbk) {
  if (gbk.empty() || gbk.size() > 40) return false;
  bool visible = false;
  for (std::size_t i = 0; i < gbk.size(); ++i) {
    auto b = static_cast<unsigned char>(gbk[i]);
    if (b >= 0xB0 && b <= 0xF7) {
      if (i + 1 >= gbk.size()) return false;
      auto t = static_cast<unsigned char>(gbk[++i]);
      if (t < 0xA1 || t > 0xFE) return false;
      visible = true;
    } else if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
               b == '.') {
      visible = true;
    } else if (b != ' ') {
      return false;
    }
  }
  return visible;
}

// Companies on one result page. ResultPage cuts its pages with this size and PlaceOf computes the
// page of an index with it, so the expected records match the rendered pages just as long as both
// use it.
constexpr int kPageSize = 40;
// New companies of epoch 2 carry their province's number plus this: no
// company of epoch 1 has such an id.
constexpr int kNewProvinceOffset = 50;
constexpr std::uint64_t kSerialSpan = 10000000;  // 7 digits
constexpr std::uint64_t kSerialStep = 3571429;   // coprime with kSerialSpan: serials never repeat

const char* const kHtmlHead =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />\n";

// Two digits derived from the seed and the number. They let CompanyById turn down ids that this
// directory did not make: an invented pair matches in about one case of a hundred.
std::string CheckDigits(std::uint64_t seed, std::uint64_t number) {
  return TwoDigits(static_cast<int>(Mix(seed ^ 0xC4ECull, number) % 100));
}

}  // namespace

// ---------------------------------------------------------------------------
// Searches and companies

Directory::Directory(std::uint64_t seed, int companiesPerSearch, std::string companyHost, bool overlapping)
    : seed_(seed),
      perSearch_(std::clamp(companiesPerSearch, 0, 1000000)),
      host_(std::move(companyHost)),
      overlapping_(overlapping) {}

// Builds the whole description of a search from its key, with no page rendered. First come the
// hash and the texts to show, then the place in the tables, then the categories with their index
// ranges, and for epoch 2 the roster that replaces total and counts.
Search Directory::MakeSearch(const SearchKey& key, int epoch) const {
  const Tables& t = T();
  Search s;
  s.key = key;
  // Any epoch from 2 up is treated as 2, and anything lower as 1.
  s.epoch = epoch >= 2 ? 2 : 1;
  // A city means nothing without its province, so it is dropped before hashing; two keys that
  // differ in such a city give the same search.
  if (s.key.province.empty()) s.key.city.clear();
  // The hash covers the seed, the keyword and the region but not the epoch. Both states of a
  // search therefore have the same categories in the same order, and the roster can be stored
  // under this hash.
  std::uint64_t h = Mix(seed_, 0x5EA4C4ull);
  h = HashText(h, s.key.keyword);
  h = HashText(h, s.key.province);
  h = HashText(h, s.key.city);
  s.hash = h;
  s.total = perSearch_;
  if (Displayable(s.key.keyword)) s.shownKeyword = gbk::GbkToUtf8(s.key.keyword);

  if (!s.key.province.empty() && gbk::IsValidGbk(s.key.province)) {
    std::string prov = gbk::GbkToUtf8(s.key.province);
    // A province or city that the tables do not know leaves its number at the default, while its
    // text still counts in the hash. Such a search has results, but SharedCompanyIdAt declines to
    // place them.
    for (std::size_t p = 0; p < t.regions.size(); ++p) {
      if (t.regions[p].name != prov) continue;
      s.province = static_cast<int>(p);
      if (!s.key.city.empty() && gbk::IsValidGbk(s.key.city)) {
        std::string city = gbk::GbkToUtf8(s.key.city);
        const Words& cities = t.regions[p].cities;
        auto it = std::find(cities.begin(), cities.end(), city);
        if (it != cities.end()) s.city = static_cast<int>(it - cities.begin());
      }
    }
    if (Displayable(s.key.province) && (s.key.city.empty() || Displayable(s.key.city)))
      s.shownRegion =
          gbk::GbkToUtf8(s.key.province) + (s.key.city.empty() ? "" : " " + gbk::GbkToUtf8(s.key.city));
  }

  // Without companies there are no categories and no roster either, so later code has to cope with
  // both being absent.
  if (s.total == 0) return s;
  Rng r(Mix(h, 1));
  // No more categories than companies, so that each can get at least one.
  const int k = std::min(s.total, r.Between(4, 8));
  // A shuffle that stops after k places: step i swaps in one of the entries from i on. The first k
  // entries of order are then k different categories.
  std::vector<int> order(t.categories.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  for (int i = 0; i < k; ++i)
    std::swap(order[static_cast<std::size_t>(i)],
              order[static_cast<std::size_t>(i + r.Below(static_cast<int>(order.size()) - i))]);
  // With more than three categories at least one stays hidden, which gives the page an entry of
  // the "c-hidden" class.
  const int visible = k <= 3 ? k : std::min(k - 1, r.Between(3, 5));
  std::vector<int> weights(static_cast<std::size_t>(k));
  int weightSum = 0;
  for (int& w : weights) weightSum += (w = r.Between(1, 10));
  int first = 0;
  // Each category gets 1 company plus its weighted part of the spare ones, rounded down. With a
  // total of 10 and weights 1, 2, 3, 4 the spare is 6, the parts are 0, 1, 1, 2 and the counts 1,
  // 2, 2, 3, which makes 8.
  const int spare = s.total - k;
  std::vector<int> counts(static_cast<std::size_t>(k));
  int assigned = 0;
  for (int i = 0; i < k; ++i) {
    // The product is taken in 64 bits, then divided; dividing first would round the parts to 0.
    counts[static_cast<std::size_t>(i)] =
        1 +
        static_cast<int>(static_cast<long long>(spare) * weights[static_cast<std::size_t>(i)] / weightSum);
    assigned += counts[static_cast<std::size_t>(i)];
  }
  // Rounding down loses fewer than k companies, which are handed out from the first category on.
  // In the example above two are left, and the counts become 2, 3, 2, 3.
  for (int i = 0; assigned < s.total; i = (i + 1) % k, ++assigned) ++counts[static_cast<std::size_t>(i)];
  for (int i = 0; i < k; ++i) {
    const auto& cat = t.categories[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
    Category c;
    c.piece = "_c-" + cat.first;
    c.name = cat.second;
    c.visible = i < visible;
    // Categories take consecutive index ranges that begin at 0 and end at total. PlaceOf and
    // RosterOf depend on there being no gap and no overlap.
    c.first = first;
    c.count = counts[static_cast<std::size_t>(i)];
    first += c.count;
    s.categories.push_back(std::move(c));
  }
  if (epoch >= 2) {
    // The same refinements, holding the companies that are there now.
    s.roster = RosterOf(s);
    // The ranges are laid out anew from the roster's counts. A category whose companies have all
    // gone keeps its place with a count of 0.
    s.total = static_cast<int>(s.roster->members.size());
    int at = 0;
    for (std::size_t i = 0; i < s.categories.size(); ++i) {
      s.categories[i].first = at;
      s.categories[i].count = s.roster->counts[i];
      at += s.categories[i].count;
    }
  }
  return s;
}

namespace {

std::uint64_t Gcd(std::uint64_t a, std::uint64_t b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

// A step through n positions that visits each once (coprime with n),
// chosen by h.
std::uint64_t CoprimeStep(std::uint64_t h, std::uint64_t n) {
  // For n of 1 there is just one position, and any step will do.
  if (n <= 1) return 1;
  // Starts at a step from 1 to n and goes up, wrapping from n to 1. For h = 5 and n = 6 it begins
  // at 6, which shares a factor with 6, and wraps to 1. The search ends because 1 is coprime with
  // everything.
  std::uint64_t step = 1 + h % n;
  while (Gcd(step, n) != 1) step = step % n + 1;
  return step;
}

// The first cell number of each province: cells are (province, city) pairs
// numbered province by province.
const std::vector<int>& CellStarts() {
  // Regions with 3 and 2 cities give 0, 3, 5. The last entry is the number of cells, so starts[p +
  // 1] - starts[p] is the number of cities for the last province too.
  static const std::vector<int> starts = [] {
    std::vector<int> v;
    int n = 0;
    for (const auto& region : T().regions) {
      v.push_back(n);
      n += static_cast<int>(region.cities.size());
    }
    v.push_back(n);
    return v;
  }();
  return starts;
}

}  // namespace

// Overlapping searches. Every keyword has, in each cell (a province's city),
// one sequence of companies: slot 0, 1, 2, ... A search walks the cells of
// its region round-robin in an order of its own, taking the next slot of a
// cell each time it comes back to it, so the companies it lists in a cell
// are that cell's first slots. A narrower search visits fewer cells and so
// goes deeper into each: a keyword search's companies in a province are
// among the province search's, and those in a city among the city search's.
std::optional<std::string> Directory::SharedCompanyIdAt(const Search& s, int index) const {
  // A region that the tables do not know has no cells to walk. Then, and in a directory without
  // overlap, nullopt sends CompanyIdAt to its own numbering.
  const bool known = s.key.province.empty() || (s.province >= 0 && (s.key.city.empty() || s.city >= 0));
  if (!overlapping_ || !known) return std::nullopt;
  const std::vector<int>& starts = CellStarts();
  // Hashes the keyword without the region. That is what lets a province search and a city search
  // for one keyword meet the same companies in a cell.
  const std::uint64_t kw = HashText(Mix(seed_, 0x0E4A11ull), s.key.keyword);
  int first = 0, cells = starts.back();
  if (s.province >= 0) {
    first = starts[static_cast<std::size_t>(s.province)];
    // A city search has the single cell of that city, a province search the cells of its cities,
    // and a search without a region starts from cell 0 and covers them all.
    cells = s.city >= 0 ? 1 : starts[static_cast<std::size_t>(s.province) + 1] - first;
    if (s.city >= 0) first += s.city;
  }
  const auto n = static_cast<std::uint64_t>(cells);
  const auto i = static_cast<std::uint64_t>(index);
  const std::uint64_t step = CoprimeStep(Mix(s.hash, 3), n);
  // i % n picks the cell within a round and i / n the slot. With n = 3 index 7 is the second cell
  // of the third round, so slot 2. The step is coprime with n, so a round visits each cell once.
  const int cell = first + static_cast<int>((Mix(s.hash, 4) + (i % n) * step) % n);
  const std::uint64_t slot = i / n;
  // Finds the province that holds the cell, as the last start not above it. With starts 0, 3, 5
  // cell 3 has its upper bound at position 2, so p = 1 and c = 0.
  const auto upper = std::upper_bound(starts.begin(), starts.end(), cell);
  const int p = static_cast<int>(upper - starts.begin()) - 1;
  const int c = cell - starts[static_cast<std::size_t>(p)];
  // Each cell begins at a serial of its own and moves on by kSerialStep per slot, so the slots of
  // one cell have different serials until the span is used up.
  const std::uint64_t serial =
      (Mix(kw, static_cast<std::uint64_t>(cell)) % kSerialSpan + slot * kSerialStep) % kSerialSpan;
  // The number has 12 digits: a 1, two for the province, two for the city and seven for the
  // serial. Province 3, city 12 and serial 45 give 103120000045. CompanyById takes it apart again,
  // so the two must change together.
  const std::uint64_t number = 100000000000ull + static_cast<std::uint64_t>(p) * 1000000000ull +
                               static_cast<std::uint64_t>(c) * kSerialSpan + serial;
  return std::to_string(number) + CheckDigits(seed_, number);
}

// Maps an index of the search to a company id. The index has to lie below s.total; with a roster,
// at() throws on one that does not.
std::string Directory::CompanyIdAt(const Search& s, int index) const {
  if (s.roster) {
    const std::int32_t member = s.roster->members.at(static_cast<std::size_t>(index));
    // New companies are stored as -1, -2, ... so that they differ from index 0. Member -1 becomes
    // new company 0 and -2 new company 1.
    if (member < 0) return NewCompanyId(s, -(member + 1));
    index = member;  // the rest of the search is epoch 1's
  }
  if (std::optional<std::string> shared = SharedCompanyIdAt(s, index)) return *shared;
  const Tables& t = T();
  // Draws a place for this index where the search leaves it open. Seeding with the index keeps the
  // result independent of which other indices were asked for.
  Rng r(Mix(s.hash, 1000 + static_cast<std::uint64_t>(index)));
  int p = s.province, c = s.city;
  if (p < 0) p = r.Below(static_cast<int>(t.regions.size()));
  if (c < 0) c = r.Below(static_cast<int>(t.regions[static_cast<std::size_t>(p)].cities.size()));
  // Different indices below kSerialSpan have different serials, because the step is coprime with
  // it. So the companies of one search have different ids, wherever they are placed.
  const std::uint64_t serial =
      (Mix(s.hash, 2) % kSerialSpan + static_cast<std::uint64_t>(index) * kSerialStep) % kSerialSpan;
  const std::uint64_t number = 100000000000ull + static_cast<std::uint64_t>(p) * 1000000000ull +
                               static_cast<std::uint64_t>(c) * kSerialSpan + serial;
  return std::to_string(number) + CheckDigits(seed_, number);
}

// Rebuilds a company from its id, with no search needed, or gives nullopt when the id is not one
// that this seed makes or belongs to the other state. A company that is due to leave is still
// returned for epoch 2; FateOf tells what becomes of it.
std::optional<Company> Directory::CompanyById(std::string_view id, int epoch) const {
  if (id.size() != 14 || id[0] != '1') return std::nullopt;
  for (char ch : id)
    if (ch < '0' || ch > '9') return std::nullopt;
  // The length and the digits are checked above, so stoull gets exactly 12 digits and cannot
  // throw.
  const std::uint64_t number = std::stoull(std::string(id.substr(0, 12)));
  if (CheckDigits(seed_, number) != id.substr(12)) return std::nullopt;
  int p = static_cast<int>(number / 1000000000ull % 100);
  const int c = static_cast<int>(number / kSerialSpan % 100);
  // The province digits do two jobs: from kNewProvinceOffset up they mark a company new in epoch
  // 2, and the rest is the real province. This needs fewer regions than the offset.
  const bool fresh = p >= kNewProvinceOffset;
  if (fresh) {
    if (epoch < 2) return std::nullopt;
    p -= kNewProvinceOffset;
  }
  const Tables& t = T();
  if (p >= static_cast<int>(t.regions.size()) ||
      c >= static_cast<int>(t.regions[static_cast<std::size_t>(p)].cities.size()))
    return std::nullopt;
  // Gets the number as it is in the id, offset included, so a new company's draws differ from
  // those of an old one with the same place and serial.
  Company company = MakeCompany(number, p, c);
  // Has to come before the call of Changed, which reads the number back out of the id.
  company.id = std::string(id);
  // Changed gives nullopt when its tries bring no visible change, and the company then stays as it
  // was. FateOf reaches its answer by the same test.
  if (epoch >= 2 && !fresh && DrawnFate(number) == Fate::Changed)
    if (std::optional<Company> changed = Changed(company)) return changed;
  return company;
}

// Draws the company's data from the seed and the number, and leaves the id to the caller.
// Inserting, removing or reordering a draw changes the fields drawn after it for companies
// throughout the directory.
Company Directory::MakeCompany(std::uint64_t number, int province, int city) const {
  const Tables& t = T();
  const Region& region = t.regions[static_cast<std::size_t>(province)];
  Rng r(Mix(seed_, number));
  Company c;
  c.province = province;
  c.city = city;
  const double k = r.Unit();
  // About 45 percent have a site of their own, 35 percent a detail page, and the remaining 20
  // percent are unverified.
  c.kind = k < 0.45 ? CompanySite : k < 0.80 ? DetailPage : Unverified;
  c.detailLink = r.Chance(0.5);
  std::string b1 = Pick(r, t.brandChars), b2 = Pick(r, t.brandChars);
  while (b2 == b1) b2 = Pick(r, t.brandChars);
  c.brand = b1 + b2;
  c.industry = Pick(r, t.industries);
  c.form = Pick(r, t.forms);
  c.status = r.Chance(0.6) ? "[诚信通第" + std::to_string(r.Between(1, 9)) + "年]" : Pick(r, t.memberStatus);
  static const int kAmounts[] = {3, 10, 30, 50, 100, 150, 200, 300, 500, 800, 1000, 2000, 5000};
  c.capital =
      std::to_string(kAmounts[r.Below(13)]) + (r.Chance(0.6) ? t.capitalUnits[0] : Pick(r, t.capitalUnits));
  // Days stop at 28, so the date exists in February as well.
  c.regTime = std::to_string(r.Between(1988, 2011)) + "-" + TwoDigits(r.Between(1, 12)) + "-" +
              TwoDigits(r.Between(1, 28));

  c.male = r.Chance(0.7);
  c.person = Pick(r, t.surnames) + Pick(r, c.male ? t.maleGiven : t.femaleGiven);
  if (r.Chance(0.6)) c.person += Pick(r, c.male ? t.maleGiven : t.femaleGiven);
  c.job = Pick(r, t.jobs);

  // A code that starts with 0 is a mainland one; codes such as "+852" do not, and get eight local
  // digits and no country prefix.
  const std::string& area = region.areaCodes[static_cast<std::size_t>(city)];
  const bool mainland = area[0] == '0';
  // Local numbers of seven digits outside the largest cities.
  const std::size_t localDigits = mainland && !IsEightDigitArea(area) ? 7 : 8;
  // Eight digits are drawn and cut to the wanted length, so both lengths use the same number of
  // draws. The first digit is 2 to 8.
  const std::string local = (std::to_string(r.Between(2, 8)) + Digits(r, 7)).substr(0, localDigits);
  const bool countryFirst = r.Chance(0.2);  // "86-571-..." on the mainland
  // With the country code in front the area's leading 0 goes: "0571" gives "86-571-" and then the
  // local number.
  c.tel = mainland ? (countryFirst ? "86-" + area.substr(1) : area) + "-" + local : area + "-" + local;
  c.fax = r.Chance(0.3) ? c.tel
                        : area + "-" + (std::to_string(r.Between(2, 8)) + Digits(r, 7)).substr(0, localDigits);
  static const int kMobilePrefixes[] = {130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 150, 151,
                                        152, 153, 155, 156, 157, 158, 159, 186, 187, 188, 189};
  c.mobile = std::to_string(kMobilePrefixes[r.Below(23)]) + Digits(r, 8);
  c.address = region.fullName + region.cityFullNames[static_cast<std::size_t>(city)] + Pick(r, t.districts) +
              Pick(r, t.roads) + std::to_string(r.Between(1, 999)) + "号";
  if (r.Chance(0.4)) c.address += Pick(r, t.buildings) + std::to_string(r.Between(1, 20)) + "楼";
  // Stays between 100000 and 899999, so it has six digits: the middle part is at most 799 * 1000
  // and the last at most 999. Companies of one city share the first three digits.
  c.zip = std::to_string(100000 + (province * 97 + city * 13) % 800 * 1000 + r.Below(1000));

  // Which fields the contact page shows is drawn apart from their values. A field that is not
  // shown still has a value, so ContactPage and ExpectedRecord must both look at the flag.
  c.hasPerson = r.Chance(0.95);
  c.hasJob = r.Chance(0.88);
  c.hasTel = r.Chance(0.9);
  c.hasMobile = r.Chance(0.88);
  c.mobileDash = r.Chance(0.15);
  c.titleMobile = r.Chance(0.6);
  c.hasFax = r.Chance(0.8);
  c.hasAddress = r.Chance(0.92);
  c.phoneIsMobile = r.Chance(0.4);
  // The seed for how the company is written. ListingBlock and ContactPage mix different numbers
  // into it, so the layout of the one does not move with the draws of the other.
  c.style = r.Next();
  return c;
}

// An unverified company can be at either kind of address, decided by detailLink. CompanyForPath
// repeats this condition and has to agree with it.
std::string Directory::ContactUrl(const Company& c) const {
  const bool detail = c.kind == DetailPage || (c.kind == Unverified && c.detailLink);
  if (detail) return "http://" + host_ + "/company/detail/" + c.id + ".html";
  return "http://" + host_ + "/site/" + c.id + "/contactinfo.htm";
}

bool Directory::ContactFails(const Company& c, double share, int& status) const {
  if (share <= 0) return false;
  // Drawn from the id, so a contact gives the same answer however often it is asked for. A contact
  // that fails at one share also fails at a larger one, as the draw does not depend on the share.
  Rng r(Mix(seed_ ^ 0xFA17ull, std::stoull(c.id)));
  const bool fails = r.Unit() < share;
  // Set whenever share is above 0, whether or not the contact fails; the return value says if it
  // counts.
  status = (r.Next() & 1) ? 404 : 500;
  return fails;
}

// The same for a URL. An address on another host, an unknown path and a company's home page do not
// fail.
bool Directory::ContactFails(std::string_view contactUrl, double share, int& status) const {
  const std::string prefix = "http://" + host_;
  if (contactUrl.substr(0, prefix.size()) != prefix) return false;
  bool home = false;
  // The fault depends on the id alone: any company of either state.
  std::optional<Company> c = CompanyForPath(contactUrl.substr(prefix.size()), home, 2);
  return c && !home && ContactFails(*c, share, status);
}

// Accepts the three shapes of address: a site's contact page, its home page as "/" or
// "/index.htm", and a detail page. homePage is reset first, so it has a meaning after a nullopt
// too.
std::optional<Company> Directory::CompanyForPath(std::string_view path, bool& homePage, int epoch) const {
  homePage = false;
  std::string_view id;
  bool site = false;
  constexpr std::string_view kSite = "/site/", kDetail = "/company/detail/";
  if (path.substr(0, kSite.size()) == kSite) {
    std::string_view rest = path.substr(kSite.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    id = rest.substr(0, slash);
    std::string_view page = rest.substr(slash);
    if (page == "/contactinfo.htm") {
      site = true;
    } else if (page == "/" || page == "/index.htm") {
      site = true;
      homePage = true;
    } else {
      return std::nullopt;
    }
  } else if (path.substr(0, kDetail.size()) == kDetail) {
    std::string_view rest = path.substr(kDetail.size());
    constexpr std::string_view kHtml = ".html";
    // The size test also refuses a bare ".html", which would leave an empty id.
    if (rest.size() <= kHtml.size() || rest.substr(rest.size() - kHtml.size()) != kHtml) return std::nullopt;
    id = rest.substr(0, rest.size() - kHtml.size());
  } else {
    return std::nullopt;
  }
  std::optional<Company> c = CompanyById(id, epoch);
  if (!c) return std::nullopt;
  const bool detail = c->kind == DetailPage || (c->kind == Unverified && c->detailLink);
  // A company lives at one kind of address. Asking for a detail page under /site/, or the other
  // way round, is answered like an unknown id.
  if (detail == site) return std::nullopt;
  return c;
}

// ---------------------------------------------------------------------------
// Result pages

struct Directory::Block {
  std::string html;  // UTF-8
  ListingEntry entry;
};

// Makes the list item and, from the same draws, the entry that a reader should extract from it.
// The html keeps the markup and the entry has the plain text with its blanks, so a change to one
// side needs the matching change to the other.
Directory::Block Directory::ListingBlock(const Search& s, const Company& c) const {
  const Tables& t = T();
  Rng r(Mix(c.style, 7));
  Block b;
  const std::string& city =
      t.regions[static_cast<std::size_t>(c.province)].cities[static_cast<std::size_t>(c.city)];
  // Without a keyword to show, the && skips the draw, so the draws after it differ from those of a
  // search with one. html and entry shift together.
  const bool highlight = !s.shownKeyword.empty() && r.Chance(0.85);
  const std::string lead = r.Chance(0.3) ? "\n            " : "";
  const std::string trail = r.Chance(0.3) ? "\n          " : "";
  const std::string head = Sprinkle(r, city + c.brand, 0.04, kSpaces);
  const std::string tail = Sprinkle(r, c.form, 0.04, kSpaces);
  // A highlighted name carries the search keyword where the industry would stand, so the listed
  // name of one company can differ from search to search.
  const std::string middle = highlight ? s.shownKeyword : c.industry;
  const std::string nameHtml =
      lead + head + (highlight ? "<font color=red>" + middle + "</font>" : middle) + tail + trail;
  const std::string nameText = lead + head + middle + tail + trail;

  std::string capitalHtml, capitalText;
  const std::string capital = Sprinkle(r, c.capital, 0.03, kSpaces);
  switch (r.Below(3)) {
    case 0:
      capitalHtml = "注册资本：<a href=\"javascript:void(0)\" title=\"注册资本\">" + capital + "</a>";
      capitalText = capital;
      break;
    case 1:
      capitalText = capitalHtml = Indent(r) + capital + Indent(r);
      break;
    default:
      capitalHtml = "\n          <a href=\"javascript:void(0)\">" + capital + "</a>\n        ";
      capitalText = capital;
      break;
  }
  std::string regHtml, regText;
  const std::string reg = Sprinkle(r, c.regTime, 0.02, kSpaces);
  if (r.Chance(0.5)) {
    regHtml = "成立时间：<a href=\"javascript:void(0)\">" + reg + "</a>";
    regText = reg;
  } else {
    regText = regHtml = Indent(r) + reg + Indent(r);
  }

  const std::string contactUrl = ContactUrl(c);
  const bool detail = c.kind == DetailPage || (c.kind == Unverified && c.detailLink);
  const std::string nameUrl = detail ? contactUrl : "http://" + host_ + "/site/" + c.id + "/";
  const std::string contactAnchor =
      r.Chance(0.5) ? "<a href=\"" + contactUrl + "\" target=\"_blank\" title=\"查看联系方式\">联系方式</a>"
                    : "<a href=\"" + contactUrl +
                          "\" target=\"_blank\"><img src=\"/img/contact.gif\" alt=\"\" />联系方式</a>";
  const std::string products = (s.shownKeyword.empty() ? c.industry : s.shownKeyword) + Pick(r, t.products) +
                               "、" + c.industry + Pick(r, t.products);

  b.html =
      "<li class=\"company-item\">\n"
      "  <div class=\"sm-company-title\">\n"
      "    <a href=\"" +
      nameUrl + "\" target=\"_blank\" class=\"l\">" + nameHtml +
      "</a>\n"
      "    <span class=\"gray s_14 pd_2h\">" +
      (c.kind == Unverified ? std::string("[外网信息未核实]") : c.status) +
      "</span>\n"
      "  </div>\n"
      "  <div class=\"sm-company-info\">\n"
      "    <div class=\"address\">" +
      capitalHtml +
      "</div>\n"
      "    <div class=\"type\">" +
      regHtml +
      "</div>\n"
      "    <div class=\"main-product\">主营产品：" +
      products +
      "</div>\n"
      "  </div>\n"
      "  <div class=\"sm-company-contact\">" +
      contactAnchor +
      "</div>\n"
      "</li>\n";
  b.entry.company = ToGbk(nameText);
  b.entry.kind = c.kind;
  b.entry.contactUrl = contactUrl;
  b.entry.capital = ToGbk(capitalText);
  b.entry.regTime = ToGbk(regText);
  return b;
}

// Gives null for a piece that the search does not have. The pointer leads into s.categories and is
// good as long as s lives unchanged.
const Category* Directory::FindCategory(const Search& s, std::string_view piece) const {
  for (const Category& c : s.categories)
    if (c.piece == piece) return &c;
  return nullptr;
}

std::string Directory::SearchLink(const Search& s, int page, std::string_view piece) const {
  // The program's URL shape, with the directory's own stricter encoding.
  const ResultPageUrlPieces& u = ResultPageUrlShape();
  std::string url = BaseUrl();
  url.append(u.keywordPath)
      .append(UrlEncodeStrict(s.key.keyword))
      .append(u.page)
      .append(std::to_string(page));
  // The refinement comes right after the page number, then the city, and the province last after
  // the fixed piece. ParseResultPath reads the parts back in this arrangement.
  url += piece;
  if (s.key.province.empty()) return url.append(u.fixed).append(u.tail);
  if (!s.key.city.empty()) url.append(u.city).append(UrlEncodeStrict(s.key.city));
  return url.append(u.fixed).append(u.province).append(UrlEncodeStrict(s.key.province)).append(u.tail);
}

// An unknown refinement counts 0 companies and so has 0 pages.
int Directory::PageCount(const Search& s, std::string_view refinement) const {
  int count = 0;
  if (refinement.empty()) {
    count = s.total;
  } else if (const Category* c = FindCategory(s, refinement)) {
    count = c->count;
  }
  // Rounds up: 40 companies make (40 + 39) / 40 = 1 page and 41 make 2.
  return (count + kPageSize - 1) / kPageSize;
}

// Renders one page of a search or of one of its categories. An unknown refinement or a page beyond
// the last gives a page with the "no-result" item, still with header, categories and navigation.
std::string Directory::ResultPage(const Search& s, int page, std::string_view refinement) const {
  const Category* cat = refinement.empty() ? nullptr : FindCategory(s, refinement);
  int first = 0, count = 0;
  if (refinement.empty()) {
    count = s.total;
  } else if (cat) {
    first = cat->first;
    count = cat->count;
  }
  const int pages = (count + kPageSize - 1) / kPageSize;
  const std::string keyword = s.shownKeyword.empty() ? std::string("公司") : s.shownKeyword;

  std::string html = kHtmlHead;
  html +=
      "<title>" + keyword + (cat ? " - " + cat->name : std::string()) + " - 公司库 - 样本商务目录</title>\n";
  html += "<link rel=\"stylesheet\" type=\"text/css\" href=\"/css/search.css\" />\n</head>\n<body>\n";
  html +=
      "<div id=\"header\">\n  <div class=\"logo\"><a href=\"" + BaseUrl() + "/\">样本商务目录</a></div>\n";
  html += "  <form class=\"search-bar\" action=\"" + BaseUrl() +
          "/company/search\" method=\"get\">\n    <input type=\"text\" name=\"keywords\" value=\"" +
          s.shownKeyword + "\" />\n    <input type=\"submit\" value=\"搜 索\" />\n  </form>\n</div>\n";
  html +=
      "<div id=\"content\">\n<div class=\"sc-filter\">\n  <div class=\"sc-item-title\">按类目筛选：</div>\n";
  html += "  <div class=\"sc-item-list\">\n  <ul>\n";
  for (const Category& c : s.categories) {
    html += c.visible ? "    <li><a href=\"" : "    <li class=\"c-hidden\"><a href=\"";
    html += SearchLink(s, 1, c.piece) + "\" title=\"" + c.name + "\">" + c.name +
            "</a><span class=\"num\">(" + std::to_string(c.count) + ")</span></li>\n";
  }
  html +=
      "    <li class=\"c-op\"><a href=\"javascript:void(0)\" class=\"more\">更多类目</a></li>\n  </ul>\n  "
      "</div>\n";
  if (!s.shownRegion.empty()) html += "  <div class=\"sc-region\">所在地区：" + s.shownRegion + "</div>\n";
  html += "</div>\n";
  html += "<div class=\"sm-sorter\">找到相关公司 <em>" + std::to_string(count) +
          "</em> 家 <span class=\"total-page\">共<b>" + std::to_string(pages) + "</b>页</span></div>\n";
  html += "<ul class=\"sm-company-list\">\n";
  const int begin = (page - 1) * kPageSize;
  // An emptied page drops its companies but keeps the counts and the page links, so the listing
  // looks as if it went on.
  if (page >= 1 && begin < count && !PageEmptied(s, refinement, page)) {
    // The last page may be short: with 95 companies page 3 begins at 80 and ends at 95.
    const int end = std::min(count, begin + kPageSize);
    for (int i = begin; i < end; ++i) {
      // first + i turns a position in the category into an index of the search. The id comes from
      // the same search and epoch, so the lookup is dereferenced without a test.
      std::optional<Company> c = CompanyById(CompanyIdAt(s, first + i), s.epoch);
      html += ListingBlock(s, *c).html;
    }
  } else {
    html += "<li class=\"no-result\">没有找到相关的公司，请换个关键字试试。</li>\n";
  }
  html += "</ul>\n<div class=\"page-nav\">\n";
  if (page > 1 && page <= pages)
    html += "  <a href=\"" + SearchLink(s, page - 1, refinement) + "\" class=\"prev\">上一页</a>\n";
  // Shows up to ten page numbers beginning four before the current one: page 12 of 30 has links 8
  // to 17, and page 2 has 1 to 10.
  for (int n = std::max(1, page - 4); n <= std::min(pages, std::max(1, page - 4) + 9); ++n) {
    if (n == page)
      html += "  <span class=\"current\">" + std::to_string(n) + "</span>\n";
    else
      html += "  <a href=\"" + SearchLink(s, n, refinement) + "\">" + std::to_string(n) + "</a>\n";
  }
  if (page < pages)
    html += "  <a href=\"" + SearchLink(s, page + 1, refinement) + "\" class=\"next\">下一页</a>\n";
  html +=
      "</div>\n</div>\n<div id=\"footer\">样本商务目录 版权所有 "
      "本目录内容由程序生成，仅供试用</div>\n</body>\n</html>\n";
  return ToGbk(html);
}

std::vector<std::string> Directory::Refinements(const Search& s) const {
  std::vector<std::string> out;
  if (NoResults(s)) return out;
  for (const Category& c : s.categories) out.push_back(c.piece);
  return out;
}

// The entries that a walk through the categories' pages would list, in index order. Those on
// emptied pages are left out, so the result can be shorter than s.total.
std::vector<ListingEntry> Directory::Entries(const Search& s) const {
  std::vector<ListingEntry> out;
  if (NoResults(s)) return out;
  out.reserve(static_cast<std::size_t>(s.total));
  std::string piece;
  int page = 0, slot = 0;
  for (int i = 0; i < s.total; ++i) {
    PlaceOf(s, i, piece, page, slot);
    if (PageEmptied(s, piece, page)) continue;
    out.push_back(ListingBlock(s, *CompanyById(CompanyIdAt(s, i), s.epoch)).entry);
  }
  return out;
}

std::vector<ContactRecord> Directory::Records(const Search& s) const {
  // Drops the places of companies whose contact page is gone, so positions here no longer line up
  // with Entries.
  std::vector<ContactRecord> out;
  for (std::optional<ContactRecord>& r : RecordsByEntry(s))
    if (r) out.push_back(std::move(*r));
  return out;
}

// Has one element per element of Entries, in the same order, since both skip the same pages.
// nullopt stands for a company whose contact page answers 404.
std::vector<std::optional<ContactRecord>> Directory::RecordsByEntry(const Search& s) const {
  std::vector<std::optional<ContactRecord>> out;
  if (NoResults(s)) return out;
  out.reserve(static_cast<std::size_t>(s.total));
  std::string piece;
  int page = 0, slot = 0;
  for (int i = 0; i < s.total; ++i) {
    PlaceOf(s, i, piece, page, slot);
    if (PageEmptied(s, piece, page)) continue;
    Company c = *CompanyById(CompanyIdAt(s, i), s.epoch);
    bool gone = false;
    // A run covers the first slots of a page, so slot is compared with its length; a length of 0
    // matches none.
    if (slot < LeftRun(s, piece, page, gone)) {
      // Records the status of these companies here as well, so that LeftCompanyStatus knows them
      // even when the page itself was not asked for.
      NoteLeftCompanies(s, piece, page);
      if (gone) {
        out.push_back(std::nullopt);
        continue;
      }
      // The contact fields go, while kind, style and address stay. ListingBlock therefore produces
      // the same entry as on the result page.
      c = WithoutContactData(std::move(c));
    }
    out.push_back(ExpectedRecord(c, ListingBlock(s, c).entry));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Contact pages

namespace {

// The name on the contact page uses the industry, whereas the listing may show the keyword in its
// place.
std::string CompanyName(const Company& c) {
  const Region& region = T().regions[static_cast<std::size_t>(c.province)];
  return region.cities[static_cast<std::size_t>(c.city)] + c.brand + c.industry + c.form;
}

// A label with "&nbsp;" padding between its two characters, now and then.
std::string Label(Rng& r, const std::string& first, const std::string& second) {
  return first + (r.Chance(0.5) ? "&nbsp;&nbsp;" : "") + second;
}

std::string Nbsp(Rng& r) { return r.Chance(0.3) ? "&nbsp;" : ""; }

std::string Title(Rng& r, const Company& c, const std::string& what) {
  std::string title = CompanyName(c) + " - " + what;
  // With titleMobile set, both forms of title contain the number, which ExpectedRecord counts on
  // when the page shows a dash for the mobile.
  if (c.titleMobile) title += r.Chance(0.5) ? " 手机 " + c.mobile : " - " + c.person + " " + c.mobile;
  return title;
}

std::string Footer() {
  return "<div id=\"footer\">样本商务目录 版权所有 本页内容由程序生成，仅供试用</div>\n</body>\n</html>\n";
}

}  // namespace

// Renders one of three layouts, by kind. The flags decide which lines appear, and ExpectedRecord
// has to state what can be read from exactly these lines, so the two must be edited together.
std::string Directory::ContactPage(const Company& c) const {
  Rng r(Mix(c.style, 11));
  const std::string name = CompanyName(c);
  const std::string person = Sprinkle(r, c.person, 0.12, kSpaces | kNbsp);
  const std::string job = Sprinkle(r, c.job, 0.05, kSpaces | kNbsp);
  const std::string salutation = c.male ? "先生" : "女士";
  const std::string tel = Sprinkle(r, c.tel, 0.03, kSpaces | kNbsp);
  // With mobileDash the line is there but holds a dash instead of a number.
  const std::string mobile =
      c.mobileDash ? Nbsp(r) + "—" + Nbsp(r) : Sprinkle(r, c.mobile, 0.03, kSpaces | kNbsp);
  const std::string fax = Sprinkle(r, c.fax, 0.03, kSpaces | kNbsp);
  const std::string address = Sprinkle(r, c.address, 0.04, kSpaces | kNbsp);
  std::string html = kHtmlHead;

  // The layout of a company's own site, where the salutation and the bracketed position follow the
  // linked name.
  if (c.kind == CompanySite) {
    const std::string site = "http://" + host_ + "/site/" + c.id + "/";
    html += "<title>" + Title(r, c, "联系方式") + "</title>\n</head>\n<body>\n";
    html += "<div id=\"site-header\">\n  <h1>" + name + "</h1>\n  <ul class=\"site-menu\">\n";
    html += "    <li><a href=\"" + site + "\">首页</a></li>\n";
    html += "    <li class=\"current\"><a href=\"" + site +
            "contactinfo.htm\" onclick=\"return "
            "aliclick(this,'?tracelog=website_menu_contact')\">联系方式</a></li>\n";
    html +=
        "  </ul>\n</div>\n<div class=\"contact-info\">\n  <h3>联系方式</h3>\n  <dl>\n    <dt>联系人：</dt>\n";
    if (c.hasPerson) {
      // With a position the salutation runs up to its brackets; without one
      // nothing on the rest of the page may hold a bracket.
      html += "    <dd><a href=\"" + site +
              "contactinfo.htm\" target=\"_self\" onclick=\"return "
              "aliclick(this,'?tracelog=website_menu_contact')\">" +
              person + "</a>" + Nbsp(r) + salutation;
      if (c.hasJob) html += Nbsp(r) + "（" + job + "）";
      html += "</dd>\n";
    } else {
      html += "    <dd>暂未公开</dd>\n";
    }
    html += "  </dl>\n  <div class=\"contcat-desc\">\n  <ul>\n";
    // Label may put padding between the two characters of a label, while "移动电话" and "邮编" have a
    // fixed spelling.
    if (c.hasTel) html += "    <li >" + Label(r, "电", "话") + "：" + tel + "</li>\n";
    if (c.hasMobile) html += "    <li >移动电话：" + mobile + "</li>\n";
    if (c.hasFax) html += "    <li >" + Label(r, "传", "真") + "：" + fax + "</li>\n";
    if (c.hasAddress) html += "    <li >" + Label(r, "地", "址") + "：" + address + "</li>\n";
    html += "    <li >邮&nbsp;&nbsp;编：" + c.zip + "</li>\n";
    html += "    <li >公司主页：<a href=\"" + site + "\">" + site + "</a></li>\n";
    html += "  </ul>\n  </div>\n</div>\n";
  } else if (c.kind == DetailPage) {
    const std::string self = "http://" + host_ + "/company/detail/" + c.id + ".html";
    html += "<title>" + Title(r, c, "公司档案") + "</title>\n</head>\n<body>\n";
    html += "<div id=\"header\"><a href=\"http://" + host_ +
            "/\">样本商务目录</a> &gt; 公司库 &gt; 公司档案</div>\n";
    html += "<div class=\"company-detail\">\n  <h1 class=\"company-name\">" + name + "</h1>\n";
    html += "  <div class=\"contact-card\">\n";
    if (c.hasPerson) {
      html += "    <div class=\"person\">\n      <a href=\"" + self +
              "#contact\" class=\"uol\" target=\"_blank\">" + person + "</a><sup>" + Nbsp(r) + salutation +
              Nbsp(r) + "</sup>\n";
      if (c.hasJob) html += "      <span class=\"role\">" + job + "</span>\n";
      html += "    </div>\n";
    }
    html += "    <dl class=\"contact-list\">\n";
    if (c.hasAddress)
      html += "      <dt><abbr title=\"地址\">" + Label(r, "地", "址") +
              "：</abbr><span class=\"value\" title=\"\">" + address + "</span></dt>\n";
    if (c.hasTel)
      html += "      <dt><abbr title=\"电话\">" + Label(r, "电", "话") + "：</abbr><span class=\"value\">" +
              tel + "</span></dt>\n";
    if (c.hasMobile)
      html += "      <dt><abbr title=\"移动电话\">移动电话：</abbr><span class=\"value\">" + mobile +
              "</span></dt>\n";
    if (c.hasFax)
      html += "      <dt><abbr title=\"传真\">" + Label(r, "传", "真") + "：</abbr><span class=\"value\">" +
              fax + "</span></dt>\n";
    html += "      <dt><abbr title=\"邮编\">邮&nbsp;&nbsp;编：</abbr><span class=\"value\">" + c.zip +
            "</span></dt>\n";
    html += "    </dl>\n  </div>\n</div>\n";
  } else {
    // This layout has a single telephone line. It shows the mobile or the landline by
    // phoneIsMobile and appears when hasMobile is set, whatever hasTel says.
    const std::string phone = Sprinkle(r, c.phoneIsMobile ? c.mobile : c.tel, 0.03, kSpaces | kNbsp);
    html += "<title>" + name + " - 样本商务目录</title>\n</head>\n<body>\n";
    html += "<div id=\"header\">样本商务目录</div>\n";
    html += "<div class=\"notice\">该公司的外网信息尚未核实，交易前请仔细确认。</div>\n";
    html += "<div class=\"contact-box\">\n  <h2>" + name + "</h2>\n  <div class=\"contact-main\">\n";
    if (c.hasPerson) {
      html += "    <span class=\"c\">" + person;
      if (c.hasJob) html += "（" + job + "）";
      html += "</span><br>\n";
    }
    if (c.hasMobile)
      html +=
          "    " + std::string(r.Chance(0.3) ? "联系" : "") + Label(r, "电", "话") + "：" + phone + "<br>\n";
    if (c.hasFax) html += "    " + Label(r, "传", "真") + "：" + fax + "<br>\n";
    if (c.hasAddress) html += "    " + Label(r, "地", "址") + "：" + address;
    html += "</div>\n</div>\n";
  }
  html += Footer();
  return ToGbk(html);
}

std::string Directory::HomePage(const Company& c) const {
  const std::string site = "http://" + host_ + "/site/" + c.id + "/";
  std::string html = kHtmlHead;
  html += "<title>" + CompanyName(c) + " - 首页</title>\n</head>\n<body>\n";
  html += "<div id=\"site-header\">\n  <h1>" + CompanyName(c) + "</h1>\n  <ul class=\"site-menu\">\n";
  html += "    <li class=\"current\"><a href=\"" + site + "\">首页</a></li>\n";
  html += "    <li><a href=\"" + site +
          "contactinfo.htm\" onclick=\"return "
          "aliclick(this,'?tracelog=website_menu_contact')\">联系方式</a></li>\n";
  html += "  </ul>\n</div>\n<div class=\"intro\">本公司主营" + c.industry + "产品，欢迎来电咨询。</div>\n";
  html += Footer();
  return ToGbk(html);
}

std::string Directory::NotFoundPage() const {
  // Built afresh on each call and the same for every path.
  return ToGbk(std::string(kHtmlHead) +
               "<title>页面不存在 - 样本商务目录</title>\n</head>\n<body>\n<h1>404</h1>\n"
               "<p>您访问的页面不存在。</p>\n</body>\n</html>\n");
}

// States what should be read from the listing entry and the contact page together. The three
// listing fields lose their blanks; the others come from the clean company values, under the same
// flags that ContactPage uses. A field that is not shown stays empty.
ContactRecord Directory::ExpectedRecord(const Company& c, const ListingEntry& entry) const {
  ContactRecord rec;
  rec.company = StripBlanks(entry.company);
  rec.capital = StripBlanks(entry.capital);
  rec.regTime = StripBlanks(entry.regTime);
  const std::string mobileRaw = c.mobileDash ? "—" : c.mobile;
  // The number the program puts in place of a "—" mobile.
  const std::string dashMobile = c.titleMobile ? c.mobile : "";
  std::string person, job, tel, mobile, fax, address;
  // The value that remains when no salutation is found.
  int sex = 1;
  switch (c.kind) {
    case CompanySite:
      if (c.hasPerson) {
        person = c.person;
        if (c.hasJob) {
          job = c.job;
          sex = c.male ? 1 : 0;
        } else {
          sex = 0;  // the salutation runs to the end of the page
        }
      }
      if (c.hasTel) tel = c.tel;
      if (c.hasMobile) mobile = c.mobileDash ? dashMobile : c.mobile;
      if (c.hasFax) fax = c.fax;
      if (c.hasAddress) address = c.address;
      break;
    case DetailPage:
      if (c.hasPerson) {
        person = c.person;
        sex = c.male ? 1 : 0;
        if (c.hasJob) job = c.job;
      }
      if (c.hasAddress) address = c.address;
      if (c.hasTel) {
        tel = c.tel;
        if (c.hasMobile) mobile = c.mobileDash ? dashMobile : c.mobile;
      } else if (c.hasMobile) {
        // With no telephone line on the page, the mobile's value ends up in tel and mobile stays
        // empty. With mobileDash that value is the dash itself.
        tel = mobileRaw;  // the telephone label matches inside the mobile label
      }
      if (c.hasFax) fax = c.fax;
      break;
    default:
      // The unverified layout gives a name just when the position stands in brackets after it, so
      // a person without a job yields neither. Its one telephone line goes into mobile, and tel
      // stays empty.
      if (c.hasPerson && c.hasJob) {
        person = c.person;
        job = c.job;
      }
      if (c.hasMobile) mobile = c.phoneIsMobile ? c.mobile : c.tel;
      if (c.hasFax) fax = c.fax;
      if (c.hasAddress) address = c.address;
      break;
  }
  rec.person = ToGbk(person);
  rec.sex = sex;
  rec.job = ToGbk(job);
  rec.tel = ToGbk(tel);
  rec.mobile = ToGbk(mobile);
  rec.fax = ToGbk(fax);
  rec.address = ToGbk(address);
  return rec;
}

// ---------------------------------------------------------------------------
// Targets and faults

std::optional<Directory::ResultTarget> Directory::ParseResultPath(std::string_view path) {
  // Takes a result URL's path apart with the same pieces that SearchLink builds it from. nullopt
  // means that the path is no result page, or has a broken escape or an empty keyword.
  const ResultPageUrlPieces& u = ResultPageUrlShape();
  const std::string_view kHead = u.keywordPath, kTail = u.tail, kFixed = u.fixed, kProvince = u.province,
                         kCity = u.city, kPage = u.page;
  constexpr std::string_view kRefinement = "_c-";
  // The length is checked first, so that head and tail cannot overlap and the subtraction below
  // cannot wrap.
  if (path.size() < kHead.size() + kTail.size() || path.substr(0, kHead.size()) != kHead ||
      path.substr(path.size() - kTail.size()) != kTail)
    return std::nullopt;
  std::string_view body = path.substr(kHead.size(), path.size() - kHead.size() - kTail.size());
  // Searched from the right, so an earlier occurrence of the piece, inside the keyword for
  // instance, is passed over.
  const std::size_t fixed = body.rfind(kFixed);
  if (fixed == std::string_view::npos) return std::nullopt;
  std::string_view after = body.substr(fixed + kFixed.size());
  std::string_view before = body.substr(0, fixed);
  ResultTarget out;
  if (!after.empty()) {
    // What follows the fixed piece has to be a province with at least one character; nothing at
    // all means a search without a region.
    if (after.substr(0, kProvince.size()) != kProvince || after.size() == kProvince.size())
      return std::nullopt;
    std::optional<std::string> prov = UrlDecode(after.substr(kProvince.size()));
    if (!prov) return std::nullopt;
    out.key.province = *prov;
  }
  // The keyword may hold "_p-" itself: take the first page piece after which
  // the rest has the expected shape.
  for (std::size_t at = before.find(kPage, 1); at != std::string_view::npos;
       at = before.find(kPage, at + 1)) {
    std::string_view rest = before.substr(at + kPage.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // At most 9 digits fit an int, so stoi cannot overflow. A leading 0 is refused, which also
    // rules out page 0.
    if (digits == 0 || digits > 9 || rest[0] == '0') continue;
    const int page = std::stoi(std::string(rest.substr(0, digits)));
    rest.remove_prefix(digits);
    std::string refinement;
    // The refinement runs up to the next '_' or to the end and is kept with its "_c-", the form in
    // which Category::piece holds it.
    if (rest.substr(0, kRefinement.size()) == kRefinement) {
      std::size_t end = rest.find('_', kRefinement.size());
      if (end == std::string_view::npos) end = rest.size();
      refinement = std::string(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    std::string city;
    if (!rest.empty()) {
      // Anything left must be a city, and a city needs a province. If not, this was no page piece
      // but part of the keyword, and the loop tries the next one.
      if (rest.substr(0, kCity.size()) != kCity || rest.size() == kCity.size() || out.key.province.empty())
        continue;
      std::optional<std::string> decoded = UrlDecode(rest.substr(kCity.size()));
      if (!decoded) continue;
      city = *decoded;
    }
    std::optional<std::string> keyword = UrlDecode(before.substr(0, at));
    if (!keyword || keyword->empty()) return std::nullopt;
    out.key.keyword = *keyword;
    out.key.city = city;
    out.page = page;
    out.refinement = refinement;
    return out;
  }
  return std::nullopt;
}

namespace {

// Pairs of a text that the page templates use and a replacement that differs from it. They are
// converted to GBK once, because pages are changed after conversion.
const std::vector<std::pair<std::string, std::string>>& MarkerReplacements() {
  static const std::vector<std::pair<std::string, std::string>> table = [] {
    const std::pair<const char*, const char*> utf8[] = {
        {"<div class=\"sc-item-list\">", "<div class=\"sc-items\">"},
        {"<li class=\"c-op\">", "<li class=\"c-more\">"},
        {"class=\"total-page\">", "class=\"page-total\">"},
        {"class=\"l\">", "class=\"lnk\">"},
        {"class=\"gray s_14 pd_2h\">", "class=\"gray s_14\">"},
        {"联系方式</a>", "联系我们</a>"},
        {"class=\"address\">", "class=\"addr\">"},
        {"class=\"type\">", "class=\"kind\">"},
        {"tracelog=website_menu_contact", "tracelog=website_contact"},
        {"<li >", "<li>"},
        {"class=\"uol\"", "class=\"person-name\""},
        {"class=\"role\">", "class=\"position\">"},
        {"<span class=\"c\">", "<span class=\"contact-name\">"},
        {"：", ":"},
    };
    std::vector<std::pair<std::string, std::string>> t;
    for (const auto& [from, to] : utf8) t.emplace_back(ToGbk(from), ToGbk(to));
    return t;
  }();
  return table;
}

// Replaces every occurrence of from that starts on a character boundary of
// the GBK text.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // The replacement is not scanned again, so a pair whose new text contains the old one cannot
    // loop. from must not be empty, or i would not move.
    if (text.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
      continue;
    }
    // Moves by whole characters. The second byte of a GBK character can equal an ASCII letter such
    // as the 'c' of "class", and a plain search could then match half a character.
    const std::size_t n = static_cast<unsigned char>(text[i]) >= 0x81 && i + 1 < text.size() ? 2 : 1;
    out.append(text, i, n);
    i += n;
  }
  text = std::move(out);
}

}  // namespace

// A page as it would look after a redesign: the content stays while the texts around the values
// change. The pairs are applied one after another, each to the result of the one before.
std::string Directory::WithoutMarkers(std::string_view page) {
  std::string text(page);
  for (const auto& [from, to] : MarkerReplacements()) ReplaceAll(text, from, to);
  return text;
}

// Appends a zero byte and, behind it, plausible markup with false values. A reader that does not
// stop at the zero byte would show it by picking up the invented company or the extra fields.
std::string Directory::WithNulTail(std::string_view page, PageClass cls) const {
  std::string tail;
  const std::string fake = "http://" + host_ + "/site/10000000000000/contactinfo.htm";
  if (cls == PageClass::Result) {
    tail = "<li class=\"company-item\"><a href=\"" + fake +
           "\" class=\"l\">零字节之后的公司</a><span class=\"gray s_14 pd_2h\">[普通会员]</span>"
           "<div class=\"address\">1万元</div><div class=\"type\">2000-01-01</div><a href=\"" +
           fake + "\">联系方式</a></li><span class=\"total-page\">共<b>999</b>页</span>";
  } else {
    tail =
        "<dt>联系人：</dt><a onclick=\"return "
        "aliclick(this,'?tracelog=website_menu_contact')\">零后</a>先生（零后）"
        "<li >电话：0</li><li >移动电话：0</li><li >传真：0</li><li >地址：零后</li>"
        "<a class=\"uol\" target=\"_blank\">零后</a><sup>先生</sup><span class=\"role\">零后</span>"
        "地址：</abbr><span class=\"value\" title=\"\">零后</span>电话：</abbr><span class=\"value\">0</span>"
        "移动电话：</abbr><span class=\"value\">0</span>传真：</abbr><span class=\"value\">0</span>"
        "<span class=\"c\">零后（零后）</span>电话：0<br>传真：0<br>地址：零后</div>";
  }
  std::string out(page);
  // Added as a single char, because the byte would end a C string and get lost in a literal.
  out += '\0';
  out += ToGbk(tail);
  return out;
}

// Blows a page up to exactly size bytes with blank lines. A page that is already that long is
// returned as it is, never cut.
std::string Directory::Padded(std::string_view page, std::size_t size) {
  if (page.size() >= size) return std::string(page);
  std::size_t at = page.rfind("</body>");
  // The filler goes before the last "</body>", so the page still ends properly; without that tag
  // it goes to the end.
  if (at == std::string_view::npos) at = page.size();
  std::string out;
  out.reserve(size);
  out.append(page.substr(0, at));
  // For a page of 1000 bytes with the tag at 980 and a size of 1200 the filler is 200. Three lines
  // of 64 lead from 980 to 1172, 8 blanks to 1180, and the last 20 bytes make 1200.
  const std::size_t filler = size - page.size();
  static const std::string kLine = std::string(63, ' ') + "\n";
  while (out.size() + kLine.size() <= at + filler) out += kLine;
  out.append(at + filler - out.size(), ' ');
  out.append(page.substr(at));
  return out;
}

// ---------------------------------------------------------------------------
// Genuine odd pages

namespace {

// A number in [0, 1) for one choice about a search's page, its own per salt.
double PageDraw(const Search& s, std::uint64_t salt, std::string_view refinement, int page) {
  // The salt separates the questions, so whether a page is emptied has no bearing on whether it
  // has a run. Refinement and page are both hashed, and the same question gets the same answer
  // each time.
  Rng r(Mix(HashText(Mix(s.hash, salt), refinement), static_cast<std::uint64_t>(page)));
  return r.Unit();
}

}  // namespace

// Decided once for the whole search from its hash, so its pages and refinements agree, and so do
// both epochs.
bool Directory::NoResults(const Search& s) const {
  if (genuine_.noResultShare <= 0) return false;
  return Rng(Mix(s.hash, 0x0E5017ull)).Unit() < genuine_.noResultShare;
}

bool Directory::PageEmptied(const Search& s, std::string_view refinement, int page) const {
  // Pages outside the range are not called emptied; they have no companies to lose.
  if (genuine_.emptyPageShare <= 0 || page < 1 || page > PageCount(s, refinement)) return false;
  return PageDraw(s, 0xE3F7ull, refinement, page) < genuine_.emptyPageShare;
}

// Gives the number of companies at the start of the page whose contact data is gone, or 0. gone is
// set on each return and tells whether their pages answer 404 or come without data.
int Directory::LeftRun(const Search& s, std::string_view refinement, int page, bool& gone) const {
  gone = false;
  if (genuine_.missingRunShare <= 0 || genuine_.missingRunLength <= 0 || PageEmptied(s, refinement, page))
    return 0;
  // Runs are drawn on the pages the walk visits: the unrefined search's only
  // when the search has no refinements (its companies are the same).
  if (refinement.empty() && !s.categories.empty()) return 0;
  const double draw = PageDraw(s, 0x1EF7ull, refinement, page);
  if (draw >= genuine_.missingRunShare) return 0;
  // Every other run answers 404: the draw's half decides.
  gone = draw < genuine_.missingRunShare / 2;
  return genuine_.missingRunLength;
}

// Finds where a walk through the refinements meets the company at an index. If the category starts
// at 50, index 95 has offset 45 and so lies on page 2, slot 5. Without categories piece stays
// empty and the index itself is the offset.
void Directory::PlaceOf(const Search& s, int index, std::string& piece, int& page, int& slot) const {
  int offset = index;
  piece.clear();
  for (const Category& c : s.categories) {
    if (index >= c.first && index < c.first + c.count) {
      piece = c.piece;
      offset = index - c.first;
      break;
    }
  }
  page = offset / kPageSize + 1;
  slot = offset % kPageSize;
}

void Directory::NoteLeftCompanies(const Search& s, std::string_view refinement, int page) const {
  bool gone = false;
  const int run = LeftRun(s, refinement, page, gone);
  if (run <= 0 || page < 1) return;
  int first = 0, count = 0;
  if (refinement.empty()) {
    count = s.total;
  } else if (const Category* cat = FindCategory(s, refinement)) {
    first = cat->first;
    count = cat->count;
  }
  const int begin = (page - 1) * kPageSize;
  // The run ends with the page and with the category: page 2 of 45 companies with a run of 10
  // covers 40 to 44.
  const int end = std::min({count, begin + kPageSize, begin + run});
  // left_ is shared by calls from several threads, though this method is const. A company that
  // appears in runs of two searches keeps the status that was noted last.
  std::lock_guard<std::mutex> g(leftLock_);
  for (int i = begin; i < end; ++i) left_[CompanyIdAt(s, first + i)] = gone ? 404 : 200;
}

// Gives 404 or 200 for a company noted by NoteLeftCompanies, and 0 for one that was not. The
// answer thus depends on the page, or the expected records, having been asked for before.
int Directory::LeftCompanyStatus(std::string_view id) const {
  std::lock_guard<std::mutex> g(leftLock_);
  const auto it = left_.find(std::string(id));
  return it == left_.end() ? 0 : it->second;
}

// titleMobile goes too, because the title would otherwise still give away a number.
Company Directory::WithoutContactData(Company c) {
  c.hasPerson = c.hasJob = c.hasTel = c.hasMobile = c.hasFax = c.hasAddress = false;
  c.mobileDash = c.titleMobile = false;
  return c;
}

// The short page for a search without results: it has no filter, no company list and no page
// links, unlike the emptied page from ResultPage.
std::string Directory::NoResultsPage(const Search& s) const {
  const std::string keyword = s.shownKeyword.empty() ? std::string("公司") : s.shownKeyword;
  std::string html = kHtmlHead;
  html += "<title>" + keyword + " - 公司库 - 样本商务目录</title>\n</head>\n<body>\n";
  html += "<div id=\"header\">\n  <div class=\"logo\"><a href=\"" + BaseUrl() + "/\">样本商务目录</a></div>\n</div>\n";
  html += "<div id=\"content\">\n<div class=\"no-result-box\">\n";
  html += "  <p>抱歉，没有找到与“" + keyword + "”相关的公司。</p>\n";
  html += "  <p>建议您：检查输入是否正确，或换个关键字试试。</p>\n</div>\n</div>\n";
  html += "<div id=\"footer\">样本商务目录 版权所有 本目录内容由程序生成，仅供试用</div>\n</body>\n</html>\n";
  return ToGbk(html);
}

// ---------------------------------------------------------------------------
// The second state

namespace {

// The number without its check digits. The id must have at least 12 characters, all digits at the
// front, or stoull throws.
std::uint64_t NumberOf(std::string_view id) { return std::stoull(std::string(id.substr(0, 12))); }

// A record's fields in the columns' order, as texts (sex as "1" or "0").
std::vector<std::string> FieldTexts(const ContactRecord& r) {
  std::vector<std::string> out;
  ForEachRecordField(
      r, [&](const std::string& text) { out.push_back(text); },
      [&](std::int32_t number) { out.push_back(std::to_string(number)); });
  return out;
}

// A draw that differs from old (up to a few tries; the tables are large).
template <typename Make>
std::string Other(const std::string& old, Make make) {
  // After the first draw up to 16 more are made. The old value can still come back, so Changed
  // compares whole records afterwards.
  std::string v = make();
  for (int i = 0; i < 16 && v == old; ++i) v = make();
  return v;
}

}  // namespace

Fate Directory::DrawnFate(std::uint64_t number) const {
  // New companies belong to epoch 2 alone and have nothing to change from.
  if (static_cast<int>(number / 1000000000ull % 100) >= kNewProvinceOffset) return Fate::Kept;
  // One draw splits [0, 1) into consecutive parts: half of kLeaveShare answers not found, the
  // other half loses its data, the next kChangeShare changes, and the rest is kept.
  const double u = Rng(Mix(seed_ ^ 0xE90C2ull, number)).Unit();
  if (u < kLeaveShare / 2) return Fate::GoneNotFound;
  if (u < kLeaveShare) return Fate::GoneNoData;
  if (u < kLeaveShare + kChangeShare) return Fate::Changed;
  return Fate::Kept;
}

Fate Directory::FateOf(std::string_view id) const {
  // An id that epoch 1 does not know counts as kept, which covers new companies and invented ids.
  const std::optional<Company> c = CompanyById(id, 1);
  if (!c) return Fate::Kept;
  const Fate f = DrawnFate(NumberOf(id));
  // A change that would not show in the record is not made.
  if (f == Fate::Changed && !Changed(*c)) return Fate::Kept;
  return f;
}

// Gives the company as epoch 2 shows it, or nullopt if none of the tries shows in the record. The
// id must be set. Since the draws depend on the id and the seed, repeated calls agree.
std::optional<Company> Directory::Changed(const Company& c) const {
  const Tables& t = T();
  Rng r(Mix(seed_ ^ 0xC4A26Eull, NumberOf(c.id)));
  // Compared with an empty listing entry on both sides, so that the contact fields alone decide.
  const ContactRecord before = ExpectedRecord(c, {});
  // A few draws of which fields change (person, telephone, mobile; one or
  // more); the first whose record differs is the change.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The three bits of 1 to 7 choose person, telephone and mobile: 5 changes person and mobile.
    // Since 0 is left out, at least one is chosen.
    const int which = r.Between(1, 7);
    Company d = c;
    if (which & 1) {
      d.male = r.Chance(0.7);
      d.person = Other(c.person, [&] {
        std::string name = Pick(r, t.surnames) + Pick(r, d.male ? t.maleGiven : t.femaleGiven);
        if (r.Chance(0.6)) name += Pick(r, d.male ? t.maleGiven : t.femaleGiven);
        return name;
      });
      d.job = Pick(r, t.jobs);
    }
    if (which & 2) {
      // The same area, another local number of the same length.
      const std::size_t dash = c.tel.rfind('-');
      // Keeps everything up to the last dash, so "86-571-" stays whole.
      const std::string area = c.tel.substr(0, dash + 1);
      const std::size_t digits = c.tel.size() - area.size();
      d.tel = Other(
          c.tel, [&] { return area + (std::to_string(r.Between(2, 8)) + Digits(r, 7)).substr(0, digits); });
    }
    if (which & 4) {
      d.mobile = Other(c.mobile, [&] {
        static const int kPrefixes[] = {133, 135, 138, 139, 150, 152, 158, 159, 186, 188, 189};
        return std::to_string(kPrefixes[r.Below(11)]) + Digits(r, 8);
      });
    }
    // A changed value may not be visible, for example a new mobile when hasMobile is false. The
    // next attempt then starts again from c, while the draws go on.
    if (!(ExpectedRecord(d, {}) == before)) return d;
  }
  return std::nullopt;
}

// The id of the j-th new company of a search, built like the others but with the province raised
// by kNewProvinceOffset, so it cannot equal an id of epoch 1.
std::string Directory::NewCompanyId(const Search& s, int j) const {
  const Tables& t = T();
  Rng r(Mix(s.hash ^ 0x4E3Cull, static_cast<std::uint64_t>(j)));
  int p = s.province, c = s.city;
  if (p < 0) p = r.Below(static_cast<int>(t.regions.size()));
  if (c < 0) c = r.Below(static_cast<int>(t.regions[static_cast<std::size_t>(p)].cities.size()));
  const std::uint64_t serial =
      (Mix(s.hash, 0x4E3D) % kSerialSpan + static_cast<std::uint64_t>(j) * kSerialStep) % kSerialSpan;
  const std::uint64_t number = 100000000000ull +
                               static_cast<std::uint64_t>(p + kNewProvinceOffset) * 1000000000ull +
                               static_cast<std::uint64_t>(c) * kSerialSpan + serial;
  return std::to_string(number) + CheckDigits(seed_, number);
}

// Lists what a search holds in epoch 2. It has to be given the search as epoch 1 has it, still
// without a roster, because CompanyIdAt would otherwise answer with ids of epoch 2.
std::shared_ptr<const Roster> Directory::RosterOf(const Search& first) const {
  {
    std::lock_guard<std::mutex> g(rosterLock_);
    // The lock is released while the roster is built, so that a long build does not hold up other
    // searches.
    if (auto it = rosters_.find(first.hash); it != rosters_.end()) return it->second;
  }
  auto roster = std::make_shared<Roster>();
  int fresh = 0;
  // Categories hold consecutive indices from 0: a company that stays keeps
  // its category, a new one joins the category of the company it follows.
  for (const Category& cat : first.categories) {
    const std::size_t before = roster->members.size();
    for (int i = cat.first; i < cat.first + cat.count; ++i) {
      // The drawn fate is enough here, since a change that does not show keeps the company just as
      // a visible one does.
      const Fate f = DrawnFate(NumberOf(CompanyIdAt(first, i)));
      if (f != Fate::GoneNotFound && f != Fate::GoneNoData) roster->members.push_back(i);
      // Drawn whether or not the company before it stays, so a new company can take the place of
      // one that left. The numbers count down from -1 through the whole search.
      if (Rng(Mix(first.hash ^ 0x4E3Eull, static_cast<std::uint64_t>(i))).Chance(kNewShare))
        roster->members.push_back(-(++fresh));
    }
    roster->counts.push_back(static_cast<int>(roster->members.size() - before));
  }
  std::lock_guard<std::mutex> g(rosterLock_);
  // Rosters that searches already hold live on through their shared_ptr; dropped ones are built
  // again with the same content.
  if (rosters_.size() >= 256) rosters_.clear();  // a bound for long-running servers
  // If another thread stored this roster meanwhile, emplace keeps that one and it is returned.
  return rosters_.emplace(first.hash, std::move(roster)).first->second;
}

// Lists the companies of the epoch 1 search whose records differ in epoch 2, with the fields that
// differ. Those on emptied pages are skipped, because a walk would not have met them.
std::vector<CompanyChange> Directory::Changes(const SearchKey& key) const {
  std::vector<CompanyChange> out;
  const Search s = MakeSearch(key, 1);
  if (NoResults(s)) return out;
  std::string piece;
  int page = 0, slot = 0;
  for (int i = 0; i < s.total; ++i) {
    PlaceOf(s, i, piece, page, slot);
    if (PageEmptied(s, piece, page)) continue;
    const std::string id = CompanyIdAt(s, i);
    if (FateOf(id) != Fate::Changed) continue;
    const Company before = *CompanyById(id, 1), after = *CompanyById(id, 2);
    // Both records use the listing entry from before, so the differences found are those of the
    // contact page.
    const ListingEntry entry = ListingBlock(s, before).entry;
    const ContactRecord was = ExpectedRecord(before, entry), now = ExpectedRecord(after, entry);
    const std::vector<std::string> a = FieldTexts(was), b = FieldTexts(now);
    CompanyChange change{was.company, ContactUrl(before), {}};
    // The texts and kRecordColumns must be in the same order, since the position alone links a
    // value to its column name.
    for (std::size_t f = 0; f < a.size(); ++f)
      if (a[f] != b[f]) change.fields.push_back({std::string(kRecordColumns[f]), a[f], b[f]});
    out.push_back(std::move(change));
  }
  return out;
}

std::vector<GoneCompany> Directory::Gone(const SearchKey& key) const {
  std::vector<GoneCompany> out;
  const Search s = MakeSearch(key, 1);
  if (NoResults(s)) return out;
  std::string piece;
  int page = 0, slot = 0;
  for (int i = 0; i < s.total; ++i) {
    PlaceOf(s, i, piece, page, slot);
    if (PageEmptied(s, piece, page)) continue;
    const std::string id = CompanyIdAt(s, i);
    const Fate f = FateOf(id);
    // Uses the same walk as Changes, so a company is reported by at most one of the two.
    if (f != Fate::GoneNotFound && f != Fate::GoneNoData) continue;
    const Company c = *CompanyById(id, 1);
    out.push_back({ExpectedRecord(c, ListingBlock(s, c).entry).company, ContactUrl(c),
                   f == Fate::GoneNotFound ? GoneCompany::NotFound : GoneCompany::NoData});
  }
  return out;
}

std::vector<ContactRecord> Directory::NewRecords(const SearchKey& key) const {
  std::vector<ContactRecord> out;
  const Search s = MakeSearch(key, 2);
  // A search with a total of 0 returns from MakeSearch before a roster is made, hence the second
  // test.
  if (NoResults(s) || !s.roster) return out;
  std::string piece;
  int page = 0, slot = 0;
  for (int i = 0; i < s.total; ++i) {
    // Negative members are the new companies; the index i still counts the others, so PlaceOf
    // gives the page on which epoch 2 lists them.
    if (s.roster->members[static_cast<std::size_t>(i)] >= 0) continue;
    PlaceOf(s, i, piece, page, slot);
    if (PageEmptied(s, piece, page)) continue;
    const Company c = *CompanyById(CompanyIdAt(s, i), 2);
    out.push_back(ExpectedRecord(c, ListingBlock(s, c).entry));
  }
  return out;
}

}  // namespace nalvex::sample
