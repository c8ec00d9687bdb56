/*
 * Joins fixed text pieces with the percent-encoded keyword, province and city into result-page
 * addresses. The builder and the function that hands out the pieces draw on the same constants, so
 * code that reads addresses back stays in step with those built here.
 */
#include "core/search_request.h"

namespace nalvex {

namespace {
constexpr std::string_view kKeywordPath = "/company/k-";
constexpr std::string_view kPagePiece = "_p-";
constexpr std::string_view kFixedPiece = "_isCreditFlag-false_pageSize-40";
constexpr std::string_view kProvincePiece = "_province-";
constexpr std::string_view kTail = "_n-y.html";
constexpr std::string_view kCityPiece = "_city-";

bool Unreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_';
}
}  // namespace

std::string UrlEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes for each input byte is the worst case, so the loop needs no further
  // allocation.
  out.reserve(bytes.size() * 3);
  // Unsigned bytes keep the shift below in range: 0xB9 gives digits 11 and 9, so "%B9", where a
  // negative char would index before kHex.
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

std::string ResultPageUrl(std::string_view searchBase, const SearchRequest& request, std::int64_t page,
                          std::string_view refinement) {
  std::string url(searchBase);
  url.append(kKeywordPath).append(UrlEncode(request.keyword)).append(kPagePiece);
  // The refinement goes in as it stands, unencoded, so it must arrive in URL form.
  url.append(std::to_string(page)).append(refinement);
  switch (request.Form()) {
    case SearchForm::Keyword:
      url.append(kFixedPiece).append(kTail);
      break;
    case SearchForm::Province:
      url.append(kFixedPiece).append(kProvincePiece).append(UrlEncode(request.province)).append(kTail);
      break;
    case SearchForm::City:
      url.append(kCityPiece).append(UrlEncode(request.city));
      url.append(kFixedPiece).append(kProvincePiece).append(UrlEncode(request.province)).append(kTail);
      break;
  }
  return url;
}

const ResultPageUrlPieces& ResultPageUrlShape() {
  static constexpr ResultPageUrlPieces kPieces{kKeywordPath,   kPagePiece, kFixedPiece,
                                               kProvincePiece, kCityPiece, kTail};
  return kPieces;
}

}  // namespace nalvex
