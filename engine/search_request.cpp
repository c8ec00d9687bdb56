// The search request and the result-page URLs built from it.
#include <cstdlib>
#include <cstring>

#include "engine/search_engine.h"

namespace nalvex {

namespace {
// Every piece after the keyword carries its own leading underscore, so the builders join them with
// no separator of their own.
constexpr std::string_view kKeywordPath = "/company/k-";
constexpr std::string_view kPagePiece = "_p-";
constexpr std::string_view kPlainSuffix = "_isCreditFlag-false_pageSize-40_n-y.html";
constexpr std::string_view kRegionSuffixHead = "_isCreditFlag-false_pageSize-40_province-";
constexpr std::string_view kRegionSuffixTail = "_n-y.html";
constexpr std::string_view kCityPiece = "_city-";

// Compares byte ranges rather than calling isalnum, so the locale has no say. '~' is not in the
// set and goes out as %7E.
bool Unreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_';
}
}  // namespace

// Works byte by byte, so the text must already be in the encoding the directory expects. "a b/"
// gives "a+b%2F".
std::string UrlEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Worst case: each byte becomes three characters.
  out.reserve(bytes.size() * 3);
  // Unsigned, so that bytes from 0x80 up give a kHex index of 0 to 15: 0xC4 gives 12 and 4, "%C4".
  for (unsigned char b : bytes) {
    if (b == ' ') {
      out += '+';
    } else if (Unreserved(b)) {
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// Sets only the fields its mode uses; the others keep their earlier values. An unknown mode
// changes mode alone.
void CSearchEngine::SetRequest(std::string keyword_, std::string province_, std::string city_,
                               std::int32_t mode_) {
  mode = mode_;
  switch (mode_) {
    case 0:
      keyword = std::move(keyword_);
      break;
    case 1:
      keyword = std::move(keyword_);
      province = std::move(province_);
      break;
    case 2:
      keyword = std::move(keyword_);
      province = std::move(province_);
      city = std::move(city_);
      break;
    default:
      break;
  }
}

void CSearchEngine::BuildKeywordUrl() {
  const std::string k = UrlEncode(keyword);
  urlPrefix = settings.searchBase;
  urlPrefix.append(kKeywordPath).append(k).append(kPagePiece);
  urlSuffix = kPlainSuffix;
}

void CSearchEngine::BuildProvinceUrl() {
  const std::string k = UrlEncode(keyword);
  const std::string p = UrlEncode(province);
  urlPrefix = settings.searchBase;
  urlPrefix.append(kKeywordPath).append(k).append(kPagePiece);
  urlSuffix.assign(kRegionSuffixHead).append(p).append(kRegionSuffixTail);
}

// The city goes ahead of the region suffix:
// "_city-C_isCreditFlag-false_pageSize-40_province-P_n-y.html".
void CSearchEngine::BuildCityUrl() {
  const std::string k = UrlEncode(keyword);
  const std::string p = UrlEncode(province);
  const std::string c = UrlEncode(city);
  urlPrefix = settings.searchBase;
  urlPrefix.append(kKeywordPath).append(k).append(kPagePiece);
  urlSuffix.assign(kCityPiece).append(c).append(kRegionSuffixHead).append(p).append(kRegionSuffixTail);
}

// Needs one of the Build calls first, for the prefix and suffix. refinement goes in unencoded,
// right after the number: keyword "a b", page 2 gives searchBase + "/company/k-a+b_p-2" +
// refinement + urlSuffix.
std::string CSearchEngine::PageUrl(std::int32_t n, std::string_view refinement) const {
  std::string url = urlPrefix;
  url.append(std::to_string(n)).append(refinement).append(urlSuffix);
  return url;
}

}  // namespace nalvex
