// Page parsers. Every parser walks its page the same way: a working view of
// the page, ExtractBetween always searching from the view's start, and the
// view replaced by its bytes from endPos on after an extraction it consumes.
// The view is advanced with substr, so walking a page costs O(page); texts
// are copied only when they are stored.
#include "scrape/parsers.h"

#include <initializer_list>
#include <limits>
#include <utility>

#include "core/gbk.h"
#include "scrape/markup.h"

namespace nalvex {

using namespace gbk_literals;

namespace {

constexpr auto npos = std::string_view::npos;

// ---- Result-page summary markers ----
constexpr std::string_view kTotalPageStart = "class=\"total-page\">共<b>"_gbk;
constexpr std::string_view kTotalPageEnd = "</b>页"_gbk;
constexpr std::string_view kCategoryListStart = "<div class=\"sc-item-list\">"_gbk;
constexpr std::string_view kCategoryListEnd = "<li class=\"c-op\">"_gbk;
constexpr std::string_view kVisibleItemStart = "<li><a href=\""_gbk;
constexpr std::string_view kHiddenItemStart = "<li class=\"c-hidden\"><a href=\""_gbk;
constexpr std::string_view kItemEnd = "</li>"_gbk;
constexpr std::string_view kPieceStart = "_c-"_gbk;
constexpr std::string_view kPieceEnd = "_"_gbk;

// ---- Listing markers ----
constexpr std::string_view kNameStart = "class=\"l\">"_gbk;
constexpr std::string_view kAnchorEnd = "</a>"_gbk;
constexpr std::string_view kHighlightOpen = "<font color=red>"_gbk;
constexpr std::string_view kHighlightClose = "</font>"_gbk;
constexpr std::string_view kStatusStart = "class=\"gray s_14 pd_2h\">"_gbk;
constexpr std::string_view kSpanEnd = "</span>"_gbk;
constexpr std::string_view kUnverifiedStatus = "[外网信息未核实]"_gbk;
constexpr std::string_view kContactLinkEnd = "联系方式</a>"_gbk;
constexpr std::string_view kLinkOpen = "<a href=\""_gbk;
constexpr std::string_view kQuote = "\""_gbk;
constexpr std::string_view kCapitalStart = "class=\"address\">"_gbk;
constexpr std::string_view kRegTimeStart = "class=\"type\">"_gbk;
constexpr std::string_view kClassPrefix = "class=\""_gbk;  // how the two above begin
constexpr std::string_view kDivEnd = "</div>"_gbk;
constexpr std::string_view kTagEnd = ">"_gbk;
constexpr std::string_view kHttp = "http://"_gbk;
constexpr std::string_view kDetailPath = "/company/detail"_gbk;

// ---- Contact page markers ----
constexpr std::string_view kTitleStart = "<title>"_gbk;
constexpr std::string_view kTitleEnd = "</title>"_gbk;
constexpr std::string_view kMister = "先生"_gbk;
constexpr std::string_view kOpenParen = "（"_gbk;
constexpr std::string_view kCloseParen = "）"_gbk;
constexpr std::string_view kDash = "—"_gbk;

// Company site.
constexpr std::string_view kSiteAnchor = "<dt>联系人：</dt>"_gbk;
constexpr std::string_view kSitePersonStart =
    "\"return aliclick(this,'?tracelog=website_menu_contact')\">"_gbk;
constexpr std::string_view kSiteTel = "<li >电话："_gbk;
constexpr std::string_view kSiteMobile = "<li >移动电话："_gbk;
constexpr std::string_view kSiteFax = "<li >传真："_gbk;
constexpr std::string_view kSiteAddress = "<li >地址："_gbk;
constexpr std::string_view kSiteItemEnd = "</li>"_gbk;

// Company-detail page.
constexpr std::string_view kDetailPersonStart = "class=\"uol\" target=\"_blank\">"_gbk;
constexpr std::string_view kDetailPersonEnd = "</a><sup>"_gbk;
constexpr std::string_view kDetailSupEnd = "</sup>"_gbk;
constexpr std::string_view kDetailRole = "class=\"role\">"_gbk;
constexpr std::string_view kDetailAddress = "地址：</abbr><span class=\"value\" title=\"\">"_gbk;
constexpr std::string_view kDetailTel = "电话：</abbr><span class=\"value\">"_gbk;
constexpr std::string_view kDetailMobile = "移动电话：</abbr><span class=\"value\">"_gbk;
constexpr std::string_view kDetailFax = "传真：</abbr><span class=\"value\">"_gbk;

// Unverified listing.
constexpr std::string_view kShortNameStart = "<span class=\"c\">"_gbk;
constexpr std::string_view kShortPhone = "电话："_gbk;
constexpr std::string_view kShortFax = "传真："_gbk;
constexpr std::string_view kShortAddress = "地址："_gbk;
constexpr std::string_view kLineEnd = "<br>"_gbk;

static_assert(kTotalPageStart.size() == 24 && kTotalPageEnd.size() == 6);
static_assert(kUnverifiedStatus.size() == 16 && kContactLinkEnd.size() == 12);
static_assert(kSiteAnchor.size() == 17 && kSitePersonStart.size() == 57);
static_assert(kDetailAddress.size() == 42 && kDetailMobile.size() == 37);

// True when the page body was obtained.
bool Fetch(PageSource& web, std::string url, std::string& body) {
  return web.FetchPage(std::move(url), body) == kFetchOk;
}

// ---- Result-page summary ----

// Like atoi, without its undefined overflow: leading blanks, an optional
// sign, digits up to the first non-digit; no digits gives 0. A value beyond
// the 32-bit range is clamped to it.
std::int32_t ReadDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int64_t limit = negative ? kMax + 1 : kMax;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

// Appends the "_c-" piece of one category item, if it has one.
void AddRefinementPiece(std::string_view item, std::vector<std::string>& refinements) {
  const std::size_t start = item.find(kPieceStart);
  if (start == npos) return;
  const std::size_t end = item.find(kPieceEnd, start + kPieceStart.size());
  if (end == npos) return;
  refinements.emplace_back(item.substr(start, end - start));
}

// ---- Listing ----

std::size_t Find(std::string_view text, std::string_view marker, std::size_t from = 0) {
  return FindMarker(text, marker, from);
}
// A marker a block's length away (the next company's name, the contact
// link behind the block's texts).
std::size_t FindFar(std::string_view text, std::string_view marker, std::size_t from = 0) {
  return FindMarker(text, marker, from, 0);
}

// The URL of the contact link whose text ends at hit (a "联系方式</a>" in
// block): the last "<a href=\"" before it, at or after floor.
bool ContactLinkBefore(std::string_view block, std::size_t hit, std::size_t floor, std::string_view& url) {
  if (hit == 0 || hit <= floor) return false;
  const std::size_t open = FindMarkerBefore(block, kLinkOpen, hit - 1);
  if (open == npos || open < floor) return false;
  const std::size_t from = open + kLinkOpen.size();
  const std::size_t quote = block.find(kQuote, from);
  if (quote == npos) return false;
  url = block.substr(from, quote - from);
  return true;
}

bool FindContactLinkView(std::string_view block, std::string_view& url) {
  const std::size_t hit = Find(block, kContactLinkEnd);
  return hit != npos && ContactLinkBefore(block, hit, 0, url);
}

bool AnchorTextView(std::string_view block, std::string_view& text) {
  const std::size_t gt = block.find(kTagEnd);
  if (gt == npos) {
    text = block;
    return true;
  }
  const std::size_t from = gt + kTagEnd.size();
  const std::size_t close = block.find(kAnchorEnd, from);
  if (close == npos) return false;
  text = block.substr(from, close - from);
  return true;
}

// The listing's name without the first search-hit highlight pair (its
// content kept); empty when the highlight is opened but never closed.
std::string CompanyName(std::string_view rawName) {
  const std::size_t open = rawName.find(kHighlightOpen);
  if (open == npos) return std::string(rawName);
  const std::size_t inner = open + kHighlightOpen.size();
  const std::size_t close = rawName.find(kHighlightClose, inner);
  if (close == npos) return {};
  std::string name;
  name.reserve(rawName.size() - kHighlightOpen.size() - kHighlightClose.size());
  name.append(rawName.substr(0, open));
  name.append(rawName.substr(inner, close - inner));
  name.append(rawName.substr(close + kHighlightClose.size()));
  return name;
}

// The anchor text of the first block that starts with startMarker and ends
// with "</div>" (an empty block when there is none); empty when the block has
// a tag but no "</a>".
std::string ListingBlockText(std::string_view work, std::string_view startMarker) {
  std::string_view block;
  std::size_t end = 0;
  if (!ExtractBetween(work, startMarker, kDivEnd, block, end)) block = {};
  std::string_view text;
  if (!AnchorTextView(block, text)) return {};
  return std::string(text);
}

// The capital and time blocks after a listing block's status span, as
// ListingBlockText reads each, both found in one pass: their markers share
// "class=\"", so the stretch up to them is searched once, not once each.
void ReadCapitalAndTime(std::string_view afterStatus, ListingEntry& entry) {
  std::size_t capitalAt = npos, timeAt = npos;
  for (std::size_t at = Find(afterStatus, kClassPrefix); at != npos && (capitalAt == npos || timeAt == npos);
       at = Find(afterStatus, kClassPrefix, at + 1)) {
    const std::string_view here = afterStatus.substr(at);
    if (capitalAt == npos && here.starts_with(kCapitalStart)) capitalAt = at;
    if (timeAt == npos && here.starts_with(kRegTimeStart)) timeAt = at;
  }
  entry.capital = capitalAt == npos ? ListingBlockText({}, kCapitalStart)
                                    : ListingBlockText(afterStatus.substr(capitalAt), kCapitalStart);
  entry.regTime = timeAt == npos ? ListingBlockText({}, kRegTimeStart)
                                 : ListingBlockText(afterStatus.substr(timeAt), kRegTimeStart);
}

// ---- Contact pages ----

// Stores a value with every blank removed.
void Store(std::string& field, std::string_view value) {
  field.assign(value);
  RemoveBlanks(field);
}

// A mobile value that holds the dash anywhere stands for the number in the
// page title (possibly none).
void StoreMobile(std::string& mobile, std::string_view value, const std::string& titleMobile) {
  Store(mobile, value.find(kDash) != npos ? std::string_view(titleMobile) : value);
}

// Male only for exactly "先生", nothing before or after it.
std::int32_t SexOf(std::string_view salutation) { return salutation == kMister ? 1 : 0; }

// Extracts the value between start and end from work; on success hands it to
// store and, when advance is set, moves work past the end marker.
template <typename StoreFn>
void ReadValue(std::string_view& work, std::string_view start, std::string_view end, bool advance,
               StoreFn store) {
  std::string_view text;
  std::size_t endPos = 0;
  if (!ExtractBetween(work, start, end, text, endPos)) return;
  store(text);
  if (advance) work = work.substr(endPos);
}

int ReadCompanySite(std::string_view work, const std::string& titleMobile, ContactRecord& record) {
  const std::size_t anchor = work.find(kSiteAnchor);
  if (anchor == npos) return 0;
  work = work.substr(anchor + kSiteAnchor.size());

  std::string_view name;
  std::size_t end = 0;
  if (ExtractBetween(work, kSitePersonStart, kAnchorEnd, name, end)) {
    Store(record.person, name);
    // The salutation and the bracketed position follow the name's link, up
    // to the first closing bracket.
    const std::size_t close = work.find(kCloseParen, end);
    const std::string_view tail = close == npos ? work.substr(end) : work.substr(end, close - end);
    work = work.substr(end);
    const std::size_t open = tail.find(kOpenParen);
    const std::string_view salutation = open == npos ? tail : tail.substr(0, open);
    if (open != npos && close != npos) Store(record.job, tail.substr(open + kOpenParen.size()));
    record.sex = SexOf(salutation);
  }
  ReadValue(work, kSiteTel, kSiteItemEnd, true, [&](std::string_view v) { Store(record.tel, v); });
  ReadValue(work, kSiteMobile, kSiteItemEnd, true,
            [&](std::string_view v) { StoreMobile(record.mobile, v, titleMobile); });
  ReadValue(work, kSiteFax, kSiteItemEnd, true, [&](std::string_view v) { Store(record.fax, v); });
  ReadValue(work, kSiteAddress, kSiteItemEnd, false, [&](std::string_view v) { Store(record.address, v); });
  return 1;
}

void ReadDetailPage(std::string_view work, const std::string& titleMobile, ContactRecord& record) {
  std::string_view name;
  std::size_t end = 0;
  if (ExtractBetween(work, kDetailPersonStart, kDetailPersonEnd, name, end)) {
    Store(record.person, name);
    const std::size_t supEnd = work.find(kDetailSupEnd, end);
    record.sex = SexOf(supEnd == npos ? work.substr(end) : work.substr(end, supEnd - end));
    // Advanced to just behind "</a><sup>", not behind "</sup>".
    work = work.substr(end);
  }
  ReadValue(work, kDetailRole, kSpanEnd, true, [&](std::string_view v) { Store(record.job, v); });
  ReadValue(work, kDetailAddress, kSpanEnd, true, [&](std::string_view v) { Store(record.address, v); });
  // The telephone label is the tail of the mobile label: on a page without
  // its telephone line it matches the mobile line.
  ReadValue(work, kDetailTel, kSpanEnd, true, [&](std::string_view v) { Store(record.tel, v); });
  ReadValue(work, kDetailMobile, kSpanEnd, true,
            [&](std::string_view v) { StoreMobile(record.mobile, v, titleMobile); });
  ReadValue(work, kDetailFax, kSpanEnd, false, [&](std::string_view v) { Store(record.fax, v); });
}

void ReadUnverified(std::string_view work, ContactRecord& record) {
  // "Name（position）"; without both brackets neither field changes.
  ReadValue(work, kShortNameStart, kSpanEnd, true, [&](std::string_view text) {
    const std::size_t open = text.find(kOpenParen);
    if (open == npos) return;
    const std::size_t inner = open + kOpenParen.size();
    const std::size_t close = text.find(kCloseParen, inner);
    if (close == npos) return;
    Store(record.person, text.substr(0, open));
    Store(record.job, text.substr(inner, close - inner));
  });
  // The one phone line goes to the mobile, as it is.
  ReadValue(work, kShortPhone, kLineEnd, true, [&](std::string_view v) { Store(record.mobile, v); });
  ReadValue(work, kShortFax, kLineEnd, true, [&](std::string_view v) { Store(record.fax, v); });
  ReadValue(work, kShortAddress, kDivEnd, false, [&](std::string_view v) { Store(record.address, v); });
}

}  // namespace

// ---- Result-page summary ----

int ReadRefinements(PageSource& web, const std::string& firstPageUrl, std::vector<std::string>& refinements) {
  refinements.clear();
  std::string body;
  if (!Fetch(web, firstPageUrl, body)) return 0;
  ReadRefinementsFromText(TextUpToNul(body), refinements);
  return 1;
}

void ReadRefinementsFromText(std::string_view pageText, std::vector<std::string>& refinements) {
  refinements.clear();
  std::string_view work;
  std::size_t end = 0;
  // The category list, up to its first "c-op" item.
  if (!ExtractBetween(pageText, kCategoryListStart, kCategoryListEnd, work, end)) return;

  std::string_view item;
  if (!ExtractBetween(work, kVisibleItemStart, kItemEnd, item, end)) return;
  do {
    AddRefinementPiece(item, refinements);
    work = work.substr(end);
  } while (ExtractBetween(work, kVisibleItemStart, kItemEnd, item, end));

  // Hidden items after the last visible one.
  while (ExtractBetween(work, kHiddenItemStart, kItemEnd, item, end)) {
    AddRefinementPiece(item, refinements);
    work = work.substr(end);
  }
}

int ReadPageCount(PageSource& web, const std::string& firstPageUrl, std::int32_t& pageCount) {
  std::string body;
  if (!Fetch(web, firstPageUrl, body)) return 0;
  return ReadPageCountFromText(TextUpToNul(body), pageCount);
}

int ReadPageCountFromText(std::string_view pageText, std::int32_t& pageCount) {
  std::string_view text;
  std::size_t end = 0;
  if (!ExtractBetween(pageText, kTotalPageStart, kTotalPageEnd, text, end)) return 0;
  pageCount = ReadDecimal(text);
  return 1;
}

bool HasResultPageMarkers(std::string_view pageText) {
  for (const std::string_view m : {kTotalPageStart, kCategoryListStart, kNameStart, kStatusStart, kContactLinkEnd})
    if (FindMarker(pageText, m) != npos) return true;
  return false;
}

bool SaysNothingFound(std::string_view pageText) {
  for (const std::string_view phrase :
       {"没有找到"_gbk, "未找到"_gbk, "未能找到"_gbk, "找不到"_gbk, "无结果"_gbk, "没有结果"_gbk, "暂无"_gbk,
        "没有符合"_gbk, "没有相关"_gbk, "无相关"_gbk})
    if (FindMarker(pageText, phrase) != npos) return true;
  return false;
}

// ---- Listing entries ----

int ParseListingPage(PageSource& web, const std::string& url, std::string_view companyHost,
                     std::vector<ListingEntry>& entries) {
  std::string body;
  if (!Fetch(web, url, body)) return 0;
  ParseListingText(TextUpToNul(body), companyHost, entries);
  return 1;
}

void ParseListingText(std::string_view pageText, std::string_view companyHost,
                      std::vector<ListingEntry>& entries) {
  std::string detailPrefix;
  detailPrefix.reserve(kHttp.size() + companyHost.size() + kDetailPath.size());
  detailPrefix.append(kHttp).append(companyHost).append(kDetailPath);

  // A company's block runs from its name to the next company's name, and its
  // status span, contact link, capital and time are looked for only there,
  // so a block that lacks one of them yields no entry instead of taking
  // another company's. One exception: a name link between the block's status
  // span and its contact link with no status span of its own before that
  // link (a second link to the company, or to its products) is no company's
  // name: the block goes on past it to its contact link. Each stretch of the
  // page is searched about twice (for the next name and for the block's
  // contact link; the status span, capital and time are near the name).
  std::string_view work = pageText;
  std::string_view rawName;
  std::size_t end = 0;
  if (!ExtractBetween(work, kNameStart, kAnchorEnd, rawName, end)) return;
  for (;;) {
    ListingEntry entry;
    entry.company = CompanyName(rawName);
    work = work.substr(end);
    std::size_t nextName = FindFar(work, kNameStart);
    std::string_view block = work.substr(0, nextName);

    std::string_view status;
    std::size_t spanEnd = 0;
    if (ExtractBetween(block, kStatusStart, kSpanEnd, status, spanEnd)) {
      if (status == kUnverifiedStatus) entry.kind = Unverified;
      std::size_t link = FindFar(block, kContactLinkEnd, spanEnd);
      if (link == npos && nextName != npos) {
        // The name link(s) that follow, up to the page's next contact link:
        // one with a status span of its own before it is a company's.
        const std::size_t further = Find(work, kContactLinkEnd, nextName);
        const std::size_t status2 = further == npos ? npos : Find(work.substr(0, further), kStatusStart, nextName);
        if (further != npos && status2 == npos) {
          link = further;
          nextName = Find(work, kNameStart, further);
          block = work.substr(0, nextName);
        }
      }
      std::string_view url;
      if (link != npos && ContactLinkBefore(block, link, spanEnd, url)) {
        entry.contactUrl.assign(url);
        if (entry.kind != Unverified) entry.kind = url.find(detailPrefix) != npos ? DetailPage : CompanySite;
        const std::string_view afterStatus = block.substr(spanEnd);
        entry.capital = ListingBlockText(afterStatus, kCapitalStart);
        entry.regTime = ListingBlockText(afterStatus, kRegTimeStart);
        entries.push_back(std::move(entry));
      }
    }
    if (nextName == npos) return;
    work = work.substr(nextName);
    if (!ExtractBetween(work, kNameStart, kAnchorEnd, rawName, end)) return;
  }
}

bool FindContactLink(std::string_view block, std::string& url) {
  std::string_view view;
  if (!FindContactLinkView(block, view)) return false;
  url.assign(view);
  return true;
}

bool AnchorText(std::string_view block, std::string& text) {
  std::string_view view;
  if (!AnchorTextView(block, view)) return false;
  text.assign(view);
  return true;
}

// ---- Contact pages ----

namespace {

// A contact page as its labels and values are read: up to its first NUL,
// with every "&nbsp;" gone (the directory spaces its labels out with them:
// "传&nbsp;&nbsp;真：").
std::string ContactWorkText(std::string_view body) {
  std::string page(TextUpToNul(body));
  RemoveNbsp(page);
  return page;
}

bool LabelsIn(std::string_view work, std::int32_t kind) {
  auto any = [work](std::initializer_list<std::string_view> labels) {
    for (const std::string_view l : labels)
      if (work.find(l) != npos) return true;
    return false;
  };
  switch (kind) {
    case CompanySite:
      return any({kSiteAnchor});
    case DetailPage:
      return any({kDetailPersonStart, kDetailRole, kDetailAddress, kDetailTel, kDetailMobile, kDetailFax});
    case Unverified:
      return any({kShortNameStart, kShortPhone, kShortFax, kShortAddress});
    default:
      return true;
  }
}

int ReadContactWork(std::string_view work, std::int32_t kind, ContactRecord& record) {
  // A mobile number in the title stands in for a mobile given as a dash.
  std::string titleMobile;
  std::string_view title;
  std::size_t end = 0;
  if (ExtractBetween(work, kTitleStart, kTitleEnd, title, end) && title.size() >= 11)
    FindMobileNumber(title, titleMobile);

  switch (kind) {
    case CompanySite:
      return ReadCompanySite(work, titleMobile, record);
    case DetailPage:
      ReadDetailPage(work, titleMobile, record);
      return 1;
    case Unverified:
      ReadUnverified(work, record);
      return 1;
    default:
      return 1;
  }
}

}  // namespace

void StartContactRecord(ListingEntry& entry, ContactRecord& record) {
  RemoveBlanks(entry.company);
  RemoveBlanks(entry.capital);
  RemoveBlanks(entry.regTime);
  record.company = entry.company;
  record.capital = entry.capital;
  record.regTime = entry.regTime;
}

int ParseContactPage(ListingEntry& entry, std::string_view body, ContactRecord& record, bool* labels) {
  StartContactRecord(entry, record);
  const std::string page = ContactWorkText(body);
  if (labels != nullptr) *labels = LabelsIn(page, entry.kind);
  const int read = ReadContactWork(page, entry.kind, record);
  if (read == 1 && LooksLikeLoginWall(page, record)) {
    if (labels != nullptr) *labels = false;
    return 0;
  }
  return read;
}

namespace {

constexpr std::string_view kLogin = "登录"_gbk;
constexpr std::string_view kWidePlainStar = "＊"_gbk;
constexpr std::string_view kLoginPrompts[] = {"请登录"_gbk, "登录后查看"_gbk, "登录后可见"_gbk, "会员登录"_gbk};

// A digit followed by three or more stars ('*' or '＊'), as a number with
// its middle hidden shows.
bool HasMaskedNumber(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') continue;
    std::size_t j = i + 1;
    int stars = 0;
    for (;;) {
      if (j < value.size() && value[j] == '*') {
        ++j;
      } else if (value.substr(j, kWidePlainStar.size()) == kWidePlainStar) {
        j += kWidePlainStar.size();
      } else {
        break;
      }
      ++stars;
    }
    if (stars >= 3) return true;
  }
  return false;
}

}  // namespace

bool LooksLikeLoginWall(std::string_view pageText, const ContactRecord& record) {
  const std::string* values[] = {&record.person, &record.job,  &record.tel,
                                 &record.mobile, &record.fax, &record.address};
  bool anyValue = false;
  for (const std::string* v : values) {
    if (v->empty()) continue;
    anyValue = true;
    if (v->find(kLogin) != npos || HasMaskedNumber(*v)) return true;
  }
  if (anyValue) return false;
  const std::string_view text = TextUpToNul(pageText);
  for (const std::string_view prompt : kLoginPrompts)
    if (text.find(prompt) != npos) return true;
  return false;
}

bool HasContactLabels(std::string_view body, std::int32_t kind) { return LabelsIn(ContactWorkText(body), kind); }

int ReadContactText(std::string_view body, std::int32_t kind, ContactRecord& record) {
  return ReadContactWork(ContactWorkText(body), kind, record);
}

}  // namespace nalvex
